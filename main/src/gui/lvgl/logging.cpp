#include "logging.h"

#include <QFile>
#include <QStringList>

#include "devroot_qt.h"

Q_LOGGING_CATEGORY(lcGui, "tessaron.gui")

QString loadLoggingRules() {
    QFile file(devicePath(kLoggingRulesPath));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        return {};
    }
    // Qt takes every other line for a rule: comments and blank lines would each log a malformed rule.
    QStringList lines;
    for (const QString &line : QString::fromUtf8(file.readAll()).split('\n')) {
        const QString t = line.trimmed();
        if (!t.isEmpty() && !t.startsWith('#') && !t.startsWith(';')) {
            lines << t;
        }
    }
    const QString rules = lines.join('\n');
    QLoggingCategory::setFilterRules(rules);
    return rules;
}
