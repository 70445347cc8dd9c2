/*
 * Runs one cloud request against a table of rows, after checking the JSON type of each parameter.
 * A "set" request is answered first, then runs each row whose member passes its check, and ends by
 * publishing the echo those handlers gathered. Another request runs the first row whose name its
 * method text contains, and is answered after the handler returns. All handlers of one request
 * share a single RemoteCall.
 */
#include "mqtt/remotemethods.h"

#include <cmath>

namespace {

const char kAck[] = "{\"code\":0}";
const char kSetMethod[] = "set";

bool readNumber(const QJsonValue &v, double *out) {
    if (!v.isDouble()) {
        return false;
    }
    *out = v.toDouble();
    return true;
}

// Accepts 3.0 but not 3.5. The limit applies to the absolute value, so 2147483648 and -2147483648
// both fail and the casts to int stay in range.
bool isWhole(const QJsonValue &v) {
    double d = 0;
    return readNumber(v, &d) && d == std::floor(d) && std::fabs(d) <= 2147483647.0;
}

bool passes(RemoteCheck check, const QJsonObject &params, const char *key) {
    const QJsonValue v = params.value(key);
    switch (check) {
        case RemoteCheck::Present:
            return params.contains(key);
        case RemoteCheck::Text:
            return v.isString();
        case RemoteCheck::Number:
            return v.isDouble();
        case RemoteCheck::Whole:
            return isWhole(v);
        // A method row has no member to check, so it leads to false.
        case RemoteCheck::Method:
            break;
    }
    return false;
}

}  // namespace

bool RemoteCall::readText(const char *key, QString *out) const {
    const QJsonValue v = params.value(key);
    if (!v.isString()) {
        return false;
    }
    *out = v.toString();
    return true;
}

int RemoteCall::wholeOrZero(const char *key) const {
    const QJsonValue v = params.value(key);
    return isWhole(v) ? static_cast<int>(v.toDouble()) : 0;
}

void runRemoteRequest(const RemoteMethods &methods, const QString &method, const QJsonObject &params,
                      const QString &payload, bool answered, const std::function<void(const QString &)> &answer) {
    // The call holds references to params and payload, so a handler must not keep it beyond the
    // request.
    RemoteCall call{params, payload, methods.context, QJsonValue(), QJsonObject(), kAck, true};
    // This branch takes any method text containing "set" and returns, so a method row with "set"
    // in its own name is never reached.
    if (method.contains(kSetMethod)) {
        // Acknowledged before, and whatever, its members do.
        if (answered) {
            answer(kAck);
        }
        for (const RemoteMethod &row : methods.rows) {
            if (row.check != RemoteCheck::Method && passes(row.check, params, row.name)) {
                call.value = params.value(row.name);
                row.handler(call);
            }
        }
        if (!call.echo.isEmpty() && methods.publishEcho) {
            methods.publishEcho(call.echo);
        }
        return;
    }
    for (const RemoteMethod &row : methods.rows) {
        if (row.check == RemoteCheck::Method && method.contains(row.name)) {
            row.handler(call);
            // A handler that empties the reply still gets the default acknowledgement sent; only
            // clearing call.answer suppresses it.
            if (call.reply.isEmpty()) {
                call.reply = kAck;
            }
            if (answered && call.answer) {
                answer(call.reply);
            }
            return;
        }
    }
}
