/*
 * Turns print figures into display text and a bar position, with helpers shared by the time texts
 * and by the progress values.
 */
#include "klWidgets/printformats.h"

namespace printformat {

namespace {

// Seconds are dropped, not rounded, and hours run past 24: 7265 gives "02h01m", 360000 gives
// "100h00m".
QString hoursMinutes(int seconds, bool compact) {
    const QString hours = QString("%1").arg(seconds / 3600, 2, 10, QChar('0'));
    const QString minutes = QString("%1").arg((seconds / 60) % 60, 2, 10, QChar('0'));
    return compact ? QString("%1h%2m").arg(hours, minutes) : QString("%1 h %2 m").arg(hours, minutes);
}

bool printing(int current, int total) { return current > 0 && total > 0; }

}  // namespace

QString thickness(float millimetres) {
    // Whole micrometres decide the decimals: 0.05 gives 50, which divides by 10, so two suffice.
    const int micrometres = static_cast<int>(millimetres * 1000);
    return QString::number(static_cast<double>(millimetres), 'f', micrometres % 10 != 0 ? 3 : 2) + "mm";
}

QString layers(int current, int total) {
    return QString("%1/%2").arg(static_cast<quint16>(current)).arg(static_cast<quint16>(total));
}

int barValue(int current, int total) {
    // The product is taken in 64 bits, as current * 100 could overflow an int. 199 of 200 is cut
    // to 99.
    return printing(current, total) ? static_cast<int>(static_cast<long long>(current) * 100 / total) : 0;
}

QString percentage(int current, int total) {
    const double done = printing(current, total) ? current * 100.0 / total : 0.0;
    return QString::number(done, 'f', 1) + "%";
}

QString volume(float millilitres) { return QString::number(static_cast<double>(millilitres), 'f', 2) + "ml"; }

QString remainingTime(double milliseconds, bool compact) {
    return hoursMinutes(static_cast<int>(milliseconds) / 1000, compact);
}

QString usedTime(double seconds) { return hoursMinutes(static_cast<int>(seconds), true); }

}  // namespace printformat
