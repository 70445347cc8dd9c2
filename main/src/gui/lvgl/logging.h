// The screens' logging category and the start-up step that reads the log rules. The rules file holds Qt
// filter rules, one per line ("tessaron.cloud.debug=false", "tessaron.*.warning=true"), and comment lines
// starting with '#' or ';'; without the file every area logs everything, as it always did.
#pragma once

#include <QLoggingCategory>
#include <QString>

Q_DECLARE_LOGGING_CATEGORY(lcGui)

// Where the rules are read from, inside the device root.
constexpr const char *kLoggingRulesPath = "/usr/bin/Tessaron/logging.rules";

// Applies the rules file if there is one; returns the rules applied, comments and blank lines left out
// (empty without a file).
QString loadLoggingRules();
