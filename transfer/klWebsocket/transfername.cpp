#include "transfername.h"

namespace transfername {

QStringList defaultPrintSuffixes() {
    return {QStringLiteral("kldlpv4"), QStringLiteral("kldlp"), QStringLiteral("klline"), QStringLiteral("ctb")};
}

bool isAcceptablePrintFileName(const QString &name, const QStringList &suffixes) {
    if (name.isEmpty() || name.toUtf8().size() > 255) {
        return false;
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")) ||
        name.contains(QChar(0))) {
        return false;
    }
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    if (dot <= 0) {
        return false;
    }
    const QString suffix = name.mid(dot + 1).toLower();
    for (const QString &s : suffixes) {
        if (suffix == s.toLower()) {
            return true;
        }
    }
    return false;
}

}  // namespace transfername
