// The remote methods the cloud calls over the MQTT link, as one table. A row is either a member of the "set"
// method's params (read as its check says, run in table order when present) or a method of its own (the first
// row whose name the request's method text contains). Adding a method is one row and its handler, which
// gets the request and the context of the table's owner (the services it may use) and calls the service
// doing the work. The print facade builds the table and installs it into the link
// (ThreadWorkIOT::setRemoteMethods); the link runs every request through it on the client thread that
// delivered the message.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <vector>

// How a row's parameter is read. A "set" member of another type skips its row instead of acting on an empty
// text or a 0.
enum class RemoteCheck {
    Present,  // the member is there; its value is not read
    Text,     // a string
    Number,   // any number
    Whole,    // a number without a fraction that an int holds
    Method,   // no member: the row is a method of its own, matched by name
};

// What the table's owner gives every handler: the services it may use (defined by the owner; this link
// only hands it on).
struct RemoteContext;

// One request as a row's handler sees it.
struct RemoteCall {
    const QJsonObject &params;  // the request's "params" (empty when it is not an object)
    const QString &payload;     // the whole request text
    RemoteContext *const ctx;   // the table's context (null when its table has none)
    QJsonValue value;           // the row's member, of the type its check asked for
    QJsonObject echo;           // attributes published once every "set" member has run (when not empty)
    QString reply;              // a method's answer: "{"code":0}" unless the handler sets another
    bool answer = true;         // false: the request is not answered at all

    QString text() const { return value.toString(); }
    double number() const { return value.toDouble(); }
    int whole() const { return static_cast<int>(value.toDouble()); }
    // For methods of their own: the member `key` as text (false, *out untouched, when it is not a string),
    // and as a whole number, 0 when it is missing or not whole.
    bool readText(const char *key, QString *out) const;
    int wholeOrZero(const char *key) const;
};

struct RemoteMethod {
    const char *name;  // the "set" member, or the text a method's name contains
    RemoteCheck check;
    std::function<void(RemoteCall &)> handler;
};

struct RemoteMethods {
    std::vector<RemoteMethod> rows;
    // Publishes a "set" request's attribute echo.
    std::function<void(const QJsonObject &)> publishEcho;
    RemoteContext *context = nullptr;
};

// Runs one request through the table: a method containing "set" acknowledges with "{"code":0}" first (through
// `answer`, only when `answered`), runs its members and publishes the echo; another method runs its row and
// then answers with the row's reply (nothing happens for a method no row names).
void runRemoteRequest(const RemoteMethods &methods, const QString &method, const QJsonObject &params,
                      const QString &payload, bool answered, const std::function<void(const QString &)> &answer);
