/*
 * Guards the shared parameter record with a reader-writer lock and fills it from the
 * machine-parameter store. The member list macro is expanded once for assignment and once for
 * reading, so a member added there is covered by both.
 */
#include "config/printparamater.h"

#include <QDebug>

#include <shared_mutex>

#include "config/klparsefilemanager.h"
#include "config/logcategories.h"

PrintParamater g_printParamater;

namespace {

// A function-local static, so the lock exists as soon as anyone first asks for it, even during
// static initialisation.
std::shared_mutex &printParamaterLock() {
    static std::shared_mutex lock;
    return lock;
}

// Typed reads of one store key into a member; a key the store lacks leaves the member as it is.
struct StoreReader {
    const KLParseFileManager *store;

    bool has(const char *key) const { return store->containsKey(QString::fromLatin1(key)); }

    void INT(const char *key, uint32_t &m) const {
        if (has(key)) m = static_cast<uint32_t>(store->getIntValueFromTorveMachine(key));
    }
    void INT(const char *key, int32_t &m) const {
        if (has(key)) m = store->getIntValueFromTorveMachine(key);
    }
    // Keeps the low 16 bits: 65537 becomes 1.
    void U16(const char *key, uint16_t &m) const {
        if (has(key)) m = static_cast<uint16_t>(store->getIntValueFromTorveMachine(key) & 0xFFFF);
    }
    void FLOAT(const char *key, float &m) const {
        if (has(key)) m = store->getFloatValueFromTorveMachine(key);
    }
    // A stored 25 becomes 2.5.
    void TENTHS(const char *key, float &m) const {
        if (has(key)) m = store->getFloatValueFromTorveMachine(key) / 10.0f;
    }
    void DOUBLE(const char *key, double &m) const {
        if (has(key)) m = store->getDoubleValueFromTorveMachine(key);
    }
    void BOOL(const char *key, bool &m) const {
        if (has(key)) m = store->getBoolValueFromTorveMachine(key);
    }
    void TEXT(const char *key, std::string &m) const {
        if (has(key)) m = store->getStringValueFromTorveMachine(key).toStdString();
    }
};

}  // namespace

// Only members in the macro list are copied, which is what leaves the token members out.
PrintParamater &PrintParamater::operator=(const PrintParamater &other) {
    if (this != &other) {
#define TESSARON_ASSIGN_MEMBER(type, name, def, kind) name = other.name;
        TESSARON_PRINT_PARAMATER_MEMBERS(TESSARON_ASSIGN_MEMBER)
#undef TESSARON_ASSIGN_MEMBER
    }
    return *this;
}

PrintParamater readPrintParamater() {
    std::shared_lock lock(printParamaterLock());
    // The copy is complete before the lock is released.
    return PrintParamater(g_printParamater);
}

void writePrintParamater(const PrintParamater &record) {
    std::unique_lock lock(printParamaterLock());
    g_printParamater = record;
}

void editPrintParamater(const std::function<void(PrintParamater &)> &edit) {
    std::unique_lock lock(printParamaterLock());
    // Runs with the lock held exclusively, and the lock is not recursive: edit must not call the
    // read, write or edit functions here.
    edit(g_printParamater);
}

PrintParamater creatPrintParamaterFromFile() {
    qCDebug(lcConfig) << "enter PrintParamater creatPrintParamaterFromFile";
    PrintParamater result;
    const StoreReader read{KLParseFileManager::getInstance()};
// The kind column names the StoreReader method and the member name doubles as the store key. All
// reading goes into a local record, so the lock is held only for the final assignment.
#define TESSARON_READ_MEMBER(type, name, def, kind) read.kind(#name, result.name);
    TESSARON_PRINT_PARAMATER_MEMBERS(TESSARON_READ_MEMBER)
#undef TESSARON_READ_MEMBER
    writePrintParamater(result);
    return result;
}
