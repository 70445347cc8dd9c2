// The remote-method table on its own: which rows a request runs, in which order, what it answers and echoes.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include "mqtt/remotemethods.h"

namespace {

// A small table whose handlers write what they saw into one log, with the answers and echoes in between.
struct Recorder {
    // The handlers capture this, so a copied Recorder would still write into the log of the one it
    // was copied from; run it where it was built.
    QStringList log;
    // Row order matters, because the first method row that matches wins. "x/" comes after the
    // longer x/ names, so x/list reaches its own row and x/other falls through to "other".
    RemoteMethods methods{
        {
            {"id", RemoteCheck::Text,
             [this](RemoteCall &c) {
                 log << "id " + c.text();
                 c.echo.insert("id", c.text());
             }},
            {"stop", RemoteCheck::Present, [this](RemoteCall &) { log << "stop"; }},
            {"speed", RemoteCheck::Whole, [this](RemoteCall &c) { log << QString("speed %1").arg(c.whole()); }},
            {"time", RemoteCheck::Number, [this](RemoteCall &c) { log << QString("time %1").arg(c.number()); }},
            {"x/list", RemoteCheck::Method,
             [this](RemoteCall &c) {
                 // A page of 3 logs "list 3", while the text "3" is no whole number and logs "list
                 // 0".
                 log << QString("list %1").arg(c.wholeOrZero("page"));
                 // This text replaces the {"code":0} that a request gets when its row sets no
                 // reply.
                 c.reply = "{\"list\":1}";
             }},
            {"x/quiet", RemoteCheck::Method, [this](RemoteCall &c) { c.answer = false; log << "quiet"; }},
            {"x/empty", RemoteCheck::Method, [](RemoteCall &c) { c.reply.clear(); }},
            {"x/", RemoteCheck::Method, [this](RemoteCall &) { log << "other"; }},
        },
        [this](const QJsonObject &echo) {
            // The compact form has no spaces or line breaks, so it can be compared with the
            // literals in the cases.
            log << "echo " + QString::fromUtf8(QJsonDocument(echo).toJson(QJsonDocument::Compact));
        }};

    void run(const char *method, const char *params, bool answered) {
        // Text that does not parse gives an empty object, so a typo in params looks like a request
        // without members.
        const QJsonObject p = QJsonDocument::fromJson(params).object();
        const QString payload = QString("{\"method\":\"%1\"}").arg(method);
        // Answers go into the same log as the handlers, which makes their relative order visible.
        runRemoteRequest(methods, method, p, payload, answered, [this](const QString &text) { log << "answer " + text; });
    }
};

// For set, the answer comes before the rows and the echo after them. For the x/ methods the row
// runs first, since it may change the reply or suppress it.
TEST(RemoteMethodsTest, RowsRunAnswerAndEcho) {
    const struct {
        const char *name;
        const char *method;
        const char *params;
        bool answered;
        QStringList log;
    } cases[] = {
        {"members in table order, acknowledged first, echoed last", "set", R"({"speed":2,"stop":0,"id":"a"})", true,
         {R"(answer {"code":0})", "id a", "stop", "speed 2", R"(echo {"id":"a"})"}},
        {"a member of another type is skipped", "set",
         R"({"id":5,"speed":2.5,"time":"1","stop":null})", true, {R"(answer {"code":0})", "stop"}},
        {"the largest whole an int holds, and one more", "set", R"({"speed":2147483647})", true,
         {R"(answer {"code":0})", "speed 2147483647"}},
        {"one above an int is not whole", "set", R"({"speed":2147483648})", true, {R"(answer {"code":0})"}},
        {"any number", "set", R"({"time":2.5})", true, {R"(answer {"code":0})", "time 2.5"}},
        {"nothing echoed, nothing published", "set", R"({"stop":1})", true, {R"(answer {"code":0})", "stop"}},
        {"not a request: acts, no answer", "set", R"({"id":"b"})", false, {"id b", R"(echo {"id":"b"})"}},
        {"a method containing set is set", "reset", R"({"stop":1})", true, {R"(answer {"code":0})", "stop"}},
        {"a method's own reply", "x/list", R"({"page":3})", true, {"list 3", R"(answer {"list":1})"}},
        {"a wrong page type reads 0", "x/list", R"({"page":"3"})", true, {"list 0", R"(answer {"list":1})"}},
        {"no answer when the row says so", "x/quiet", "{}", true, {"quiet"}},
        {"an empty reply is acknowledged", "x/empty", "{}", true, {R"(answer {"code":0})"}},
        {"the first row that matches wins", "x/other", "{}", true, {"other", R"(answer {"code":0})"}},
        {"a method's reply is not sent without a request", "x/list", "{}", false, {"list 0"}},
        {"a method no row names does nothing", "get", R"({"stop":1})", true, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh Recorder keeps one case's entries out of the next.
        Recorder r;
        r.run(c.method, c.params, c.answered);
        // Comparing the joined text checks order and number of entries at once; an empty log must
        // give an empty string.
        EXPECT_EQ(r.log.join(" | ").toStdString(), c.log.join(" | ").toStdString());
    }
}

}  // namespace
