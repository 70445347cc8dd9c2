// Tasks on the global pool, results delivered on the pool's thread, ids and cancelling.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

#include "lanbridge/threadpool.h"

namespace {

bool processUntil(const std::function<bool()> &done, int timeoutMs = 5000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return done();
}

TEST(ThreadPoolTest, IdsCallbacksOnThePoolThreadAndCancel) {
    ThreadPool *pool = ThreadPool::getInstance();  // first call here: this thread owns the pool
    ASSERT_EQ(pool->thread(), QThread::currentThread());

    QSemaphore release;
    QThread *taskThread = nullptr;
    QList<QPair<QThread *, int>> results;
    const auto record = [&](QVariant v) { results.append({QThread::currentThread(), v.toInt()}); };

    const unsigned first = pool->work(
        [&] {
            taskThread = QThread::currentThread();
            release.acquire();  // keeps the task running while it is cancelled
            return QVariant(41);
        },
        record);
    const unsigned second = pool->work([] { return QVariant(7); }, record);
    EXPECT_EQ(first, 0u);
    EXPECT_EQ(second, 1u);

    pool->cancle(12345);  // unknown: nothing happens
    EXPECT_TRUE(pool->isPending(first));
    pool->cancle(first);  // running: forgotten, but its result still arrives
    EXPECT_FALSE(pool->isPending(first));
    release.release();

    ASSERT_TRUE(processUntil([&] { return results.size() == 2 && !pool->isPending(second); }));
    EXPECT_NE(taskThread, QThread::currentThread());
    for (const auto &r : results) {
        EXPECT_EQ(r.first, QThread::currentThread());
    }
    QList<int> values{results[0].second, results[1].second};
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, QList<int>({7, 41}));
    EXPECT_EQ(pool->work([] { return QVariant(); }, [](QVariant) {}), 2u);
    QThreadPool::globalInstance()->waitForDone();
    processUntil([&] { return !pool->isPending(2); });
}

}  // namespace
