#include "transfername.h"

namespace transfername {

namespace {

// Control characters (NUL included) and the marks that reorder text: a name holding them shows the user
// another name than the file has.
bool isHiddenControl(QChar c) {
    const ushort u = c.unicode();
    return c.category() == QChar::Other_Control || u == 0x061c || u == 0x200e || u == 0x200f ||
           (u >= 0x202a && u <= 0x202e) || (u >= 0x2066 && u <= 0x2069);
}

}  // namespace

QStringList defaultPrintSuffixes() {
    return {QStringLiteral("kldlpv4"), QStringLiteral("kldlp"), QStringLiteral("klline"), QStringLiteral("ctb")};
}

bool isAcceptablePrintFileName(const QString &name, const QStringList &suffixes) {
    if (name.isEmpty() || name.toUtf8().size() > 255) {
        return false;
    }
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String(".."))) {
        return false;
    }
    for (const QChar c : name) {
        if (isHiddenControl(c)) {
            return false;
        }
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
