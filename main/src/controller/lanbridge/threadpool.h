// Runs a function on Qt's global thread pool and hands its result to a callback on the pool's own thread
// (the thread that first asked for the pool), naming each task by a number.
#pragma once

#include <QHash>
#include <QObject>
#include <QRunnable>
#include <QVariant>

#include <functional>

class ThreadObject : public QObject, public QRunnable {
    Q_OBJECT
public:
    ThreadObject(const std::function<QVariant()> &task, unsigned int id);
    void run() override;

signals:
    void readyResult(QVariant result);
    void finished(unsigned int id);

private:
    std::function<QVariant()> m_task;
    uint32_t m_id;
};

class ThreadPool : public QObject {
    Q_OBJECT
public:
    static ThreadPool *getInstance();

    // Call on the pool's thread only; the callback runs there once the task has ended and events are delivered.
    unsigned int work(const std::function<QVariant()> &task, const std::function<void(QVariant)> &callback);
    // Forgets the id; the task still runs and its result still reaches the callback.
    void cancle(const unsigned int &id);
    bool isPending(unsigned int id) const { return m_tasks.contains(id); }

public slots:
    void onFinished(const unsigned int &id);

private:
    ThreadPool() = default;
    uint32_t m_nextId = 0;
    QHash<uint32_t, ThreadObject *> m_tasks;
};
