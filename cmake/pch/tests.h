// Precompiled for the test binaries (see the top CMakeLists.txt): GoogleTest, the standard headers and, for a
// binary that builds against Qt, the Qt headers the tests use most.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#if __has_include(<QtCore/qglobal.h>)
#include "qt.h"
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#endif
