/*
 * Runs functions on Qt's worker threads and brings results back through queued signals, keeping
 * the ids of pending tasks.
 */
#include "lanbridge/threadpool.h"

#include <QMetaType>
#include <QThreadPool>

ThreadObject::ThreadObject(const std::function<QVariant()> &task, unsigned int id) : m_task(task), m_id(id) {
    qRegisterMetaType<uint32_t>("uint32_t");
}

void ThreadObject::run() {
    // Goes out before finished, so the callback runs before onFinished drops the id.
    emit readyResult(m_task());
    emit finished(m_id);
}

ThreadPool *ThreadPool::getInstance() {
    static ThreadPool pool;
    return &pool;
}

unsigned int ThreadPool::work(const std::function<QVariant()> &task, const std::function<void(QVariant)> &callback) {
    const uint32_t id = m_nextId;
    auto *object = new ThreadObject(task, id);
    m_tasks.insert(id, object);
    // The worker deletes the object after run, perhaps before onFinished: rely on the ids in
    // m_tasks, not the pointers.
    object->setAutoDelete(true);
    connect(object, &ThreadObject::readyResult, this, callback);
    connect(object, &ThreadObject::finished, this, &ThreadPool::onFinished);
    QThreadPool::globalInstance()->start(object, 0);
    ++m_nextId;
    return id;
}

void ThreadPool::cancle(const unsigned int &id) { m_tasks.remove(id); }

// After cancle the id is already gone, and remove does nothing.
void ThreadPool::onFinished(const unsigned int &id) { m_tasks.remove(id); }
