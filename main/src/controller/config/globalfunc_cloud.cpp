// Cloud endpoints from /etc/machine.json, the common request headers and request ids.
#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>

#include <cmath>
#include <random>

#include "config/cussetting.h"
#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/klparsefilemanager.h"
#include "config/printparamater.h"
#include "config/logcategories.h"

namespace {

// Sent as the device id when the environment has no snum value.
const char kDefaultDuid[] = "NJ77W6648887111192359260";

// The numbers have gaps, 3 and 6 among them, so they are not positions in the list.
struct LanguageNumber {
    const char *name;
    int number;
};

// Display names as the UI settings file holds them; the Russian name starts with a Latin P.
const LanguageNumber kLanguageNumbers[] = {
    {"English", 0},     {"简体中文", 1},  {"繁體", 2},       {"Pусский язык", 4}, {"한글", 5},
    {"Español", 7},     {"Deutsch", 8},   {"Français", 9},   {"日本語", 10},      {"Português", 11},
    {"Nederlands", 13}, {"Italiano", 14}, {"Türkçe", 16},    {"Polski", 19},
};

// Reads /etc/machine.json; false (and a log line naming the caller) when it cannot be opened.
bool readMachineJson(const char *caller, QJsonDocument *doc) {
    QFile file(devicePath(MACHINE_JSON_FILE_PATH));
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcConfig) << caller << "File open error";
        return false;
    }
    *doc = QJsonDocument::fromJson(file.readAll());
    // Text that is not valid JSON also gives true, with a null document, so callers test
    // isObject().
    return true;
}

// Three outcomes: a string under the key gives true; an absent or non-string value gives false but
// puts the fallback into url; an unreadable file gives false and leaves url as it was. The result
// tells where the text came from, not whether there is one.
bool endpoint(const char *caller, const char *key, const char *fallback, QString &url) {
    QJsonDocument doc;
    if (!readMachineJson(caller, &doc)) {
        return false;
    }
    const QJsonValue v = doc.isObject() ? doc.object().value(QLatin1String(key)) : QJsonValue();
    if (v.isString()) {
        url = v.toString();
        return true;
    }
    url = QString::fromLatin1(fallback);
    return false;
}

// The local offset from UTC in whole hours, in seconds, from the local midnight of 2 January 1970.
QByteArray timeZoneText() {
    // At UTC+8 that midnight is 57600 s, or 16 h, and 24 - 16 = 8 gives 28800. At UTC+5:30 it is
    // 18.5 h, floored to 18, which gives 6 h or 21600. The second day keeps t positive east of
    // Greenwich. The offset is the one in force on that 1970 date, so today's summer time does not
    // show.
    const qint64 t = QDateTime(QDate(1970, 1, 2), QTime(0, 0), Qt::LocalTime).toSecsSinceEpoch();
    const qint64 hours = 24 - static_cast<qint64>(std::floor(static_cast<double>(t) / 3600.0));
    return QByteArray::number(hours * 3600);
}

}  // namespace

// The match is exact, so the name must be spelled as in languageTable(). English gives "0", which
// differs from the empty result for an unknown name.
QByteArray getCurtLanguageId(const QString &displayName) {
    for (const LanguageNumber &l : kLanguageNumbers) {
        if (displayName == QString::fromUtf8(l.name)) {
            return QByteArray::number(l.number);
        }
    }
    return QByteArray();
}

QString getQrandData() {
    const QString stamp = QDateTime::currentDateTime().toString("yyyyMMddhhmmsszzz");
    thread_local std::minstd_rand generator;
    // Seeded with the second of the day, so ids made within one second end in the same five digits
    // and the milliseconds in the stamp tell them apart.
    generator.seed(static_cast<std::minstd_rand::result_type>(QTime::currentTime().msecsSinceStartOfDay() / 1000));
    const unsigned long r = generator();
    // The remainder is 0 to 89998, so the suffix runs from 10000 to 99998. With r = 48271 it is
    // 58271.
    return QString::fromStdString(readPrintParamater().TorveMachine) + stamp +
           QString::number(r % 89999 + 10000);
}

// Reads the UI settings, the environment, g_machineInfo and the parameter store at the time of the
// call. The token is whatever the store holds; setHttpRequestHeader may then clear or replace it.
bool setHttpHeaderData(HttpUniHeaderData &data, const QString &requestId) {
    data.brand = "orvantix";
    data.osVer = "v0.0.1";
    {
        QSettings ui(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
        const QString lang = ui.value("currentLang").toString();
        qCDebug(lcConfig) << "currentLang: " << lang;
        data.osLang = getCurtLanguageId(lang);
        // An unknown or missing language is sent with the number of English.
        if (data.osLang.isEmpty()) {
            data.osLang = "0";
        }
    }
    data.platform = "5";
    const QByteArray snum = qgetenv("snum");
    data.appVer = g_machineInfo.version.toUtf8();
    qCDebug(lcConfig) << "snum: " << snum;
    data.duid = snum.isEmpty() ? QByteArray(kDefaultDuid) : snum;
    data.appCh = "orvantix";
    data.appId = "orvantix_model";
    data.requestId = (requestId.isEmpty() ? getQrandData() : requestId).toUtf8();
    data.timeZone = timeZoneText();
    data.jwToken = QByteArray::fromStdString(readPrintParamater().jwtToken);
    return true;
}

// Empty also for an unreadable or malformed machine.json, which lets cloudSslConfiguration keep
// the system certificates.
QString cloudCaFile() {
    QFile file(devicePath(MACHINE_JSON_FILE_PATH));
    if (!file.open(QIODevice::ReadOnly)) {
        return QString();
    }
    const QString ca = QJsonDocument::fromJson(file.readAll()).object().value("ca_file").toString();
    return ca.isEmpty() ? QString() : devicePath(ca);
}

// Works on a copy, so the application's default configuration stays as it is. Certificates from
// the CA file replace the system list rather than extend it.
QSslConfiguration cloudSslConfiguration() {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::TlsV1_2OrLater);
    const QString ca = cloudCaFile();
    if (!ca.isEmpty()) {
        const QList<QSslCertificate> certs = QSslCertificate::fromPath(ca, QSsl::Pem);
        if (certs.isEmpty()) {
            qCWarning(lcConfig) << "cloudSslConfiguration: no certificate in" << ca << ", the system bundle stays";
        } else {
            conf.setCaCertificates(certs);
        }
    }
    return conf;
}

bool setHttpRequestHeaderData(QNetworkRequest &request, const HttpUniHeaderData &data) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    request.setRawHeader("__KLW_BRAND_", data.brand);
    request.setRawHeader("__KLW_OS_VER_", data.osVer);
    request.setRawHeader("__KLW_OS_LANG_", data.osLang);
    request.setRawHeader("__KLW_PLATFORM_", data.platform);
    request.setRawHeader("__KLW_DUID_", data.duid);
    request.setRawHeader("__KLW_APP_VER_", data.appVer);
    request.setRawHeader("__KLW_APP_CH_", data.appCh);
    request.setRawHeader("__KLW_APP_ID_", data.appId);
    request.setRawHeader("__KLW_REQUESTID_", data.requestId);
    request.setRawHeader("__KLW_TIMEZONE_", data.timeZone);
    // Without a token the header is left out instead of sent empty.
    if (!data.jwToken.isEmpty()) {
        request.setRawHeader("__KLW_JWTOKEN_", data.jwToken);
    }
    // Built anew for each request, so a changed ca_file applies from the next one.
    request.setSslConfiguration(cloudSslConfiguration());
    // The token itself never goes to the log.
    qCDebug(lcConfig) << "bool setHttpRequestHeaderData(QNetworkRequest&, const HttpUniHeaderData&)"
             << "--out " << data.jwToken.size();
    return true;
}

// A given token wins over the one from the store, which is used when token is empty. With
// needToken false both are ignored. The failing path returns before request is touched.
bool setHttpRequestHeader(QNetworkRequest &request, bool needToken, const QString &requestId, QString token) {
    static const char kSignature[] = "bool setHttpRequestHeader(QNetworkRequest&, bool, const QString&, QString)";
    qCDebug(lcConfig) << kSignature << "--in ";
    HttpUniHeaderData data;
    setHttpHeaderData(data, requestId);
    if (!needToken) {
        data.jwToken.clear();
    } else if (!token.isEmpty()) {
        data.jwToken = token.toUtf8();
    } else if (data.jwToken.isEmpty()) {
        qCWarning(lcConfig) << kSignature << "--out --JwtToken fail " << token.size();
        return false;
    }
    return setHttpRequestHeaderData(request, data);
}

// A missing or non-numeric currentArea counts as 0 and takes the abroad base. The results of the
// two calls are not needed: url may hold the built-in address even when they are false, and it
// stays empty if the file cannot be opened.
QString getApiPreUrl(int *area) {
    QSettings ui(devicePath(TORVE_UI_CONFIG_FILE_PATH), QSettings::IniFormat);
    const int region = ui.value("currentArea").toString().toInt();
    QString url;
    if (region != 0) {
        KLWHomeUrl(url);
    } else {
        KLWAbroadUrl(url);
    }
    if (area) {
        *area = region;
    }
    return url;
}

bool KLWHomeUrl(QString &url) {
    return endpoint("bool KLWHomeUrl(QString&)", "klw_home_url", "https://api.tessaron3d.com/", url);
}

bool KLWAbroadUrl(QString &url) {
    return endpoint("bool KLWAbroadUrl(QString&)", "klw_abroad_url", "https://api-global.tessaron3d.com/", url);
}

bool KLWTestUrl(QString &url) {
    return endpoint("bool KLWTestUrl(QString&)", "klw_test_url", "http://api-test.tessaron3d.com/", url);
}

bool MQTTHomeServerUrl(QString &url) {
    return endpoint("bool MQTTHomeServerUrl(QString&)", "mqtt_home_url", "mqtt.tessaron3d.com:1883", url);
}

bool MQTTAbroadServerUrl(QString &url) {
    return endpoint("bool MQTTAbroadServerUrl(QString&)", "mqtt_abroad_url", "mqtt-global.tessaron3d.com:1883",
                    url);
}

bool MQTTTestServerUrl(QString &url) {
    return endpoint("bool MQTTTestServerUrl(QString&)", "mqtt_test_url", "tcp://127.0.0.1:1883", url);
}

// When the file cannot be opened flag keeps its old value; when the JSON is not an object it
// becomes -1. Both return false.
bool WebrtcUrlFlag(int &flag) {
    QJsonDocument doc;
    if (!readMachineJson("bool WebrtcUrlFlag(int&)", &doc)) {
        return false;
    }
    if (!doc.isObject()) {
        flag = -1;
        return false;
    }
    const QJsonValue v = doc.object().value("webrtc_flag");
    const double d = v.toDouble();
    // JSON numbers are doubles: 1 gives 1, while 1.5, the string "1" and a missing key give -1,
    // still with a true result.
    flag = (v.isDouble() && d == std::floor(d)) ? static_cast<int>(d) : -1;
    return true;
}
