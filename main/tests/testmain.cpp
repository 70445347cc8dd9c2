// The main of the controller's test binaries (the screens' and the LAN services' tests bring their own).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QNetworkAccessManager>

#include <string>

#include "klcontroller.h"

#if defined(__SANITIZE_THREAD__)
#define TESSARON_TEST_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARON_TEST_UNDER_TSAN 1
#endif
#endif
#ifdef TESSARON_TEST_UNDER_TSAN
constexpr bool underThreadSanitizer = true;
#else
constexpr bool underThreadSanitizer = false;
#endif

// Qt's network stack starts a thread of its own at its first use (the bearer thread) and hands data between
// it and the first user inside Qt, where the thread sanitizer sees none of its locks. Started here, on the
// main thread before any test, so that no test's thread is the one that starts it. The manager is made one
// call further down, so that a report of this start-up names warmUpQtNetwork as where the call into Qt was made.
__attribute__((noinline)) static void makeNetworkManager() { QNetworkAccessManager manager; }
__attribute__((noinline)) static void warmUpQtNetwork() {
    makeNetworkManager();
    QCoreApplication::processEvents();
}

int main(int argc, char **argv) {
    if (underThreadSanitizer) {
        // Qt's own event loop rather than GLib's: its wake-ups between threads are then named frames of Qt
        // that tests/tsan.supp can list one by one.
        qputenv("QT_NO_GLIB", "1");
    }
    QCoreApplication app(argc, argv);
    if (underThreadSanitizer) {
        // No Qt plugin: the tests need none, and the network bearer plugins would start the system bus
        // connection's thread, whose registrations race every other thread's inside Qt.
        QCoreApplication::setLibraryPaths({});
    }
    // Not while the tests are only listed: that run has no suppressions.
    bool listing = false;
    for (int i = 1; i < argc; ++i) {
        listing = listing || std::string(argv[i]) == "--gtest_list_tests";
    }
    if (!listing) {
        warmUpQtNetwork();
    }
    ::testing::InitGoogleTest(&argc, argv);
    const int failed = RUN_ALL_TESTS();
    // A feeder command or pre-heat reading a test sent last may still wait for its reply; it must end before the
    // statics go.
    KLController::waitForAutoFeed();
    return failed;
}
