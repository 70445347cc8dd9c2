/*
 * Enters the private network first, then runs the tests.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "privatenet.h"

int main(int argc, char **argv) {
    privatenet::enter(argc, argv);
    // Must outlive the tests, which pump its events.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
