// Work handed to another thread through Qt's thread pool or event queue. Qt orders the hand-over with its
// own locks, which a ThreadSanitizer build cannot see (the library is not instrumented), so the hand-over
// is announced to the sanitizer here: released by the thread that hands the work over, acquired by the one
// that runs it. Elsewhere the announcements compile to nothing.
#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QRunnable>
#include <QThreadPool>

#include <functional>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define TESSARON_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TESSARON_UNDER_TSAN 1
#endif
#endif

#ifdef TESSARON_UNDER_TSAN
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace handover {

inline void release(void *what) {
#ifdef TESSARON_UNDER_TSAN
    __tsan_release(what);
#else
    (void)what;
#endif
}

inline void acquire(void *what) {
#ifdef TESSARON_UNDER_TSAN
    __tsan_acquire(what);
#else
    (void)what;
#endif
}

// Runs work on the global thread pool.
inline void runInPool(std::function<void()> work) {
    class Task : public QRunnable {
    public:
        explicit Task(std::function<void()> w) : m_work(std::move(w)) {}
        void run() override {
            acquire(this);
            m_work();
        }

    private:
        std::function<void()> m_work;
    };
    auto *task = new Task(std::move(work));
    release(task);
    QThreadPool::globalInstance()->start(task);
}

namespace detail {
// Qt's list of events posted to a thread is grown by the posting thread and compacted by the receiving one
// under a lock of Qt's, in frames of Qt's without a name. The post is made two calls deep under postToThread,
// which does nothing else, so that a thread sanitizer report from inside Qt names it (tests/tsan.supp).
__attribute__((noinline)) inline void postEventOf(QObject *receiver, QEvent *event) {
    QCoreApplication::postEvent(receiver, event);
}
__attribute__((noinline)) inline void postToThread(QObject *receiver, QEvent *event) { postEventOf(receiver, event); }
}  // namespace detail

// An event that carries work to the thread of the object it is posted to; that object's customEvent calls
// take() on it.
class WorkEvent : public QEvent {
public:
    static QEvent::Type type() {
        static const int t = QEvent::registerEventType();
        return static_cast<QEvent::Type>(t);
    }
    explicit WorkEvent(std::function<void()> work) : QEvent(type()), m_work(std::move(work)) {}
    // Posts work to receiver's thread.
    static void post(QObject *receiver, std::function<void()> work) {
        auto *event = new WorkEvent(std::move(work));
        release(event);
        detail::postToThread(receiver, event);
    }
    // Runs the work of a WorkEvent; false for any other event.
    static bool run(QEvent *event) {
        acquire(event);
        if (event->type() != type()) {
            return false;
        }
        static_cast<WorkEvent *>(event)->m_work();
        return true;
    }

private:
    std::function<void()> m_work;
};

}  // namespace handover
