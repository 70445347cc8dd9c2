// The main() of a benchmark that needs a Qt application object: Qt's log stays quiet so only the figures show.
#pragma once

#include <QCoreApplication>

#include <benchmark/benchmark.h>

#define TESSARON_QT_BENCHMARK_MAIN()                                                            \
    int main(int argc, char **argv) {                                                           \
        QCoreApplication app(argc, argv);                                                       \
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {}); \
        benchmark::Initialize(&argc, argv);                                                     \
        benchmark::RunSpecifiedBenchmarks();                                                    \
        benchmark::Shutdown();                                                                  \
        return 0;                                                                               \
    }
