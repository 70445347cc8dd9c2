/*
 * Starts a record with mode and camera "0", printStatus 0 and cmdExeStatus 8, the failed code;
 * copies are memberwise.
 */
#include "printstatuspara.h"

PrintStatusPara::PrintStatusPara()
    : mode(QStringLiteral("0")), camera(QStringLiteral("0")), printStatus(0), cmdExeStatus(8) {}

PrintStatusPara::PrintStatusPara(const PrintStatusPara &other) = default;

PrintStatusPara &PrintStatusPara::operator=(const PrintStatusPara &other) = default;

PrintStatusPara::~PrintStatusPara() = default;
