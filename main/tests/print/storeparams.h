// Machine parameters for whole prints, set in the store: a print refills the shared record from the store (the
// LED current is read at its first layer), so a value set only in the record would not last the print.
#pragma once

#include <QVariant>

#include <utility>
#include <vector>

#include "config/klparsefilemanager.h"
#include "config/printparamater.h"

inline void storeParams(const std::vector<std::pair<const char *, QVariant>> &values) {
    KLParseFileManager *store = KLParseFileManager::getInstance();
    for (const auto &kv : values) {
        switch (static_cast<QMetaType::Type>(kv.second.type())) {
        case QMetaType::Bool: store->setBoolValueToTorveMachine(kv.first, kv.second.toBool()); break;
        case QMetaType::Double: store->setDoubleValueToTorveMachine(kv.first, kv.second.toDouble()); break;
        default: store->setIntValueToTorveMachine(kv.first, kv.second.toInt()); break;
        }
    }
    creatPrintParamaterFromFile();
}
