// One logging category per controller area, so that a service engineer can turn one area up or down with the
// rules file the program reads at start (see the GUI's logging.h): "tessaron.print.debug=false" silences the
// print engine's steps and keeps its failures, which are logged at warning. Per-key dumps of the machine and
// settings files have their own category, "tessaron.config.keys".
#pragma once

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcConfig)
Q_DECLARE_LOGGING_CATEGORY(lcConfigKeys)
Q_DECLARE_LOGGING_CATEGORY(lcSystem)
Q_DECLARE_LOGGING_CATEGORY(lcNetwork)
Q_DECLARE_LOGGING_CATEGORY(lcWifi)
Q_DECLARE_LOGGING_CATEGORY(lcMotion)
Q_DECLARE_LOGGING_CATEGORY(lcDisplay)
Q_DECLARE_LOGGING_CATEGORY(lcMaskCal)
Q_DECLARE_LOGGING_CATEGORY(lcCusCmd)
Q_DECLARE_LOGGING_CATEGORY(lcPrint)
Q_DECLARE_LOGGING_CATEGORY(lcTimelapse)
Q_DECLARE_LOGGING_CATEGORY(lcLan)
Q_DECLARE_LOGGING_CATEGORY(lcMqtt)
Q_DECLARE_LOGGING_CATEGORY(lcCloud)
Q_DECLARE_LOGGING_CATEGORY(lcController)
