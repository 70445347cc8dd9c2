/*
 * Keeps the wear-part counters in a JSON file and derives the reminder flag g_maintainStatus from
 * them. An edit reads the file into a JSON object, changes its own keys and writes the object
 * back, so the file stays the only copy of the counters and just the uncounted print seconds live
 * in memory. Start-up creates or completes the file first and may raise the flag. After that,
 * print time enters through addPrintedTime, which takes whole hours off the counters and sets the
 * flag anew, while the two save methods store edited values.
 */
#include "config/maintainset.h"

#include <QDebug>
#include <QFile>
#include <QJsonDocument>
#include <mutex>

#include "devroot_qt.h"
#include "config/jsonfile.h"
#include "config/syncfile.h"
#include "config/uiglobals.h"
#include "config/logcategories.h"

namespace {

// The counters as the file names them; one list serves both the write and the read.
const struct {
    const char *key;
    // A pointer to member, so one loop can reach the field in whichever record it is given, as
    // i.*field.
    int MaintainConfigInfo::*field;
} kCounters[] = {
    {"releaseFilmTime", &MaintainConfigInfo::releaseFilmTime},
    {"airFilterTime", &MaintainConfigInfo::airFilterTime},
    {"feedSystemTime", &MaintainConfigInfo::feedSystemTime},
    {"printScreenTime", &MaintainConfigInfo::printScreenTime},
    {"releaseFilmTimeLeft", &MaintainConfigInfo::releaseFilmTimeLeft},
    {"airFilterTimeLeft", &MaintainConfigInfo::airFilterTimeLeft},
    {"feedSystemTimeLeft", &MaintainConfigInfo::feedSystemTimeLeft},
    {"printScreenTimeLeft", &MaintainConfigInfo::printScreenTimeLeft},
    {"userReleaseFilmTime", &MaintainConfigInfo::userReleaseFilmTime},
    {"userAirFilterTime", &MaintainConfigInfo::userAirFilterTime},
    {"userFeedSystemTime", &MaintainConfigInfo::userFeedSystemTime},
    {"userPrintScreenTime", &MaintainConfigInfo::userPrintScreenTime},
};

// Builds the object from nothing: keys that are neither in kCounters nor maintainEnable are lost
// when it replaces the file. The partial updates below therefore insert into the object they have
// read instead.
QJsonObject toObject(const MaintainConfigInfo &i) {
    QJsonObject o;
    for (const auto &c : kCounters) {
        o.insert(c.key, i.*c.field);
    }
    o.insert("maintainEnable", i.maintainEnable);
    return o;
}

// Less than 1 % of the user's interval left.
bool nearlyRunOut(int left, int interval) { return interval >= 1 && left * 1000 / interval <= 9; }

}  // namespace

// Holds the path as written in the macro; devicePath() is applied at each access.
MaintainSet::MaintainSet() : m_path(MAINTAIN_CONFIG_FILE_PATH) {}

MaintainSet *MaintainSet::getInstance() {
    // Built on first use rather than during static initialisation, so it works in the device root the process
    // was started with; start-up runs the check (startUpCheck) before anything else.
    static MaintainSet *instance = new MaintainSet;
    return instance;
}

void MaintainSet::startUpCheck() {
    // The methods called below take the same lock again, which works only because the mutex is
    // recursive.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // False means the defaults have just been put in place: full intervals and reminders off, so
    // there is nothing to check yet.
    if (!creatMaintainPathFile(m_path)) {
        return;
    }
    // Must come before the parse: absent feed-system keys would read as 0, and an interval of 0
    // never counts as due.
    addObjectToFile("feedSystemTime", MaintainConfigInfo());
    MaintainConfigInfo info;
    // If the read fails, info keeps its defaults, where maintainEnable is false, and the check
    // ends without a reminder.
    parseMaintainConfigFile(info);
    // With the reminders switched off nothing reminds: no title-bar icon, no notice after a print.
    if (!info.maintainEnable) {
        return;
    }
    // Any one item is enough. The print screen takes no part, and its hours are not counted down
    // by setMaintainObjToConfigFile either.
    if (getMaintainTipsState(info.releaseFilmTimeLeft, info.userReleaseFilmTime) ||
        getMaintainTipsState(info.airFilterTimeLeft, info.userAirFilterTime) ||
        getMaintainTipsState(info.feedSystemTimeLeft, info.userFeedSystemTime)) {
        g_maintainStatus = true;
    }
}

// Takes no lock itself, so callers must hold m_lock across the read and the write that follows. On
// a parse error *obj stays untouched; valid JSON that is not an object yields an empty object and
// true.
bool MaintainSet::readObject(QJsonObject *obj) {
    QJsonParseError error;
    const QJsonDocument doc = readJsonFile(devicePath(m_path), &error);
    if (error.error != QJsonParseError::NoError) {
        qCWarning(lcConfig) << "parseMaintainConfigFile():" << error.errorString();
        return false;
    }
    *obj = doc.object();
    return true;
}

bool MaintainSet::writeObject(const QJsonObject &obj) {
    // Temporary file, flushed, renamed: a power cut never leaves half a counters file behind.
    return writeFileAtomically(devicePath(m_path), QJsonDocument(obj).toJson(QJsonDocument::Compact));
}

// Returns true only when a usable file was already there, and false after writing the defaults,
// whether or not that write succeeded. The content is not parsed; 2 bytes is merely the length of
// the shortest object, {}.
bool MaintainSet::creatMaintainPathFile(const QString &path) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QFile file(devicePath(path));
    if (file.exists() && file.open(QIODevice::ReadOnly) && file.size() >= 2) {
        return true;
    }
    // A file that opened but was too short is still open here, and it is about to be replaced.
    file.close();
    MaintainConfigInfo defaults;
    setMaintainConfigFile(defaults);
    return false;
}

void MaintainSet::setMaintainConfigFile(MaintainConfigInfo &info) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const QJsonObject obj = toObject(info);
    qCDebug(lcConfig) << "set maintain file para: " << QJsonDocument(obj).toJson(QJsonDocument::Compact);
    if (!writeObject(obj)) {
        qCWarning(lcConfig) << "open WriteOnly file error: " << m_path;
    }
}

// The key only decides whether anything is added: if it is present the file stays as it is, so
// stored hours are not reset. Otherwise all three feed-system values are inserted together.
void MaintainSet::addObjectToFile(const QString &key, MaintainConfigInfo info) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QJsonObject obj;
    if (!readObject(&obj) || obj.contains(key)) {
        return;
    }
    obj.insert("feedSystemTime", info.feedSystemTime);
    obj.insert("feedSystemTimeLeft", info.feedSystemTimeLeft);
    obj.insert("userFeedSystemTime", info.userFeedSystemTime);
    qCDebug(lcConfig) << "add maintain file para: " << key;
    if (!writeObject(obj)) {
        qCWarning(lcConfig) << "open WriteOnly file error: " << m_path;
    }
}

void MaintainSet::parseMaintainConfigFile(MaintainConfigInfo &info) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QJsonObject o;
    if (!readObject(&o)) {
        return;
    }
    for (const auto &c : kCounters) {
        // A key that is missing or holds no whole number becomes 0 here and replaces the value
        // info came with; only a failed read leaves info alone.
        info.*c.field = o.value(c.key).toInt();
    }
    info.maintainEnable = o.value("maintainEnable").toBool();
}

int MaintainSet::setMaintainObjToConfigFile(int hours) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QJsonObject o;
    if (!readObject(&o)) {
        return -1;
    }
    const int userReleaseFilm = o.value("userReleaseFilmTime").toInt();
    const int userAirFilter = o.value("userAirFilterTime").toInt();
    const int userFeedSystem = o.value("userFeedSystemTime").toInt();
    // Stops at 0: with 3 hours left and 5 printed, the result is 0, not -2.
    const int releaseFilmLeft = std::max(o.value("releaseFilmTimeLeft").toInt() - hours, 0);
    const int airFilterLeft = std::max(o.value("airFilterTimeLeft").toInt() - hours, 0);
    const int feedSystemLeft = std::max(o.value("feedSystemTimeLeft").toInt() - hours, 0);
    o.insert("releaseFilmTimeLeft", releaseFilmLeft);
    o.insert("airFilterTimeLeft", airFilterLeft);
    o.insert("feedSystemTimeLeft", feedSystemLeft);
    qCDebug(lcConfig) << "maintain para: " << QJsonDocument(o).toJson(QJsonDocument::Compact);
    // Written before anything is judged, so a due item is reported only for counters that were
    // really saved.
    if (!writeObject(o)) {
        qCWarning(lcConfig) << "open maintain failed : " << m_path;
        return -1;
    }
    int due = 0;
    // Later lines overwrite earlier ones: film and feed system both due gives 3. With an interval
    // of 200, 1 hour left gives 1000 / 200 = 5 and is due, while 2 hours give 10 and are not.
    if (nearlyRunOut(releaseFilmLeft, userReleaseFilm)) due = 1;
    if (nearlyRunOut(airFilterLeft, userAirFilter)) due = 2;
    if (nearlyRunOut(feedSystemLeft, userFeedSystem)) due = 3;
    return due;
}

void MaintainSet::addPrintedTime(double milliseconds) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // Fractions of a second are dropped on each call. A print of 5400000 ms adds 5400 s: one hour
    // is counted and 1800 s stay, so a further 1800000 ms completes the next hour.
    m_printedSeconds += static_cast<int>(milliseconds) / 1000;
    const int hours = m_printedSeconds / 3600;
    if (hours < 1) {
        return;
    }
    qCDebug(lcConfig) << "maintenance hours counted:" << hours;
    const int due = setMaintainObjToConfigFile(hours);
    m_printedSeconds -= hours * 3600;
    MaintainConfigInfo info;
    parseMaintainConfigFile(info);
    // Set both ways, unlike at start-up: a count that finds nothing due, or returns -1, clears the
    // flag.
    g_maintainStatus = due > 0 && info.maintainEnable;
}

void MaintainSet::forgetPrintedTimeForTests() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_printedSeconds = 0;
}

// The interval test comes first and keeps the division from dividing by 0. The quotient is cut to
// whole percent: of 200 hours, 19 left give 9 and remind, 20 give 10 and do not.
bool MaintainSet::getMaintainTipsState(int left, int interval) {
    return interval >= 1 && left * 100 / interval < 10;
}

// Saves the switch and the hours left; the service intervals and the user's intervals keep what
// the file holds.
void MaintainSet::saveDeviceMaintainPagePara(MaintainConfigInfo info) {
    qCDebug(lcConfig) << "void MaintainSet::saveDeviceMaintainPagePara(MaintainConfigInfo)";
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QJsonObject o;
    if (!readObject(&o)) {
        return;
    }
    o.insert("maintainEnable", info.maintainEnable);
    o.insert("releaseFilmTimeLeft", info.releaseFilmTimeLeft);
    o.insert("airFilterTimeLeft", info.airFilterTimeLeft);
    o.insert("printScreenTimeLeft", info.printScreenTimeLeft);
    o.insert("feedSystemTimeLeft", info.feedSystemTimeLeft);
    if (writeObject(o)) {
        qCDebug(lcConfig) << "save and quit maintain interface";
    } else {
        qCWarning(lcConfig) << "open maintain failed : " << m_path;
    }
}

// Saves the hours left and the user's intervals, leaving maintainEnable and the service intervals
// as stored. An unreadable file is not recreated here; the values are then dropped.
void MaintainSet::saveUserMaintainPagePara(MaintainConfigInfo info) {
    qCDebug(lcConfig) << "void MaintainSet::saveUserMaintainPagePara(MaintainConfigInfo)";
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    QJsonObject o;
    if (!readObject(&o)) {
        return;
    }
    o.insert("releaseFilmTimeLeft", info.releaseFilmTimeLeft);
    o.insert("airFilterTimeLeft", info.airFilterTimeLeft);
    o.insert("feedSystemTimeLeft", info.feedSystemTimeLeft);
    o.insert("printScreenTimeLeft", info.printScreenTimeLeft);
    o.insert("userReleaseFilmTime", info.userReleaseFilmTime);
    o.insert("userAirFilterTime", info.userAirFilterTime);
    o.insert("userFeedSystemTime", info.userFeedSystemTime);
    o.insert("userPrintScreenTime", info.userPrintScreenTime);
    if (writeObject(o)) {
        qCDebug(lcConfig) << "save custom interface para finish";
    } else {
        qCWarning(lcConfig) << "open maintain failed : " << m_path;
    }
}
