// The texts of the print progress screens: layer thickness, layer progress and bar, resin volume, remaining
// and used time, percentage.
#pragma once

#include <QString>

namespace printformat {

// 2 decimals, 3 when the thickness has a finer micrometre part (0.025 -> "0.025mm"), then "mm".
QString thickness(float millimetres);
// "cur/total".
QString layers(int current, int total);
// Bar position 0..100 for a layer; 0 while nothing is printed or the layer count is unknown.
int barValue(int current, int total);
// "1 decimal%" of the layers done; "0.0%" while nothing is printed or the layer count is unknown.
QString percentage(int current, int total);
// "12.50ml".
QString volume(float millilitres);
// Hours and minutes of a time in milliseconds, each at least two digits: "01 h 05 m" (compact: "01h05m").
QString remainingTime(double milliseconds, bool compact);
// Hours and minutes of a time in seconds: "02h01m".
QString usedTime(double seconds);

}  // namespace printformat
