#include "logging.h"

#include <QFile>

#include "devroot_qt.h"

Q_LOGGING_CATEGORY(lcGui, "tessaron.gui")

QString loadLoggingRules() {
    QFile file(devicePath(kLoggingRulesPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    const QString rules = QString::fromUtf8(file.readAll());
    QLoggingCategory::setFilterRules(rules);
    return rules;
}
