// Client of the cloud's model library: pages of the official library and of the owner's models, their cover
// pictures (cached in /usr/bin/Tessaron/onlineMode/ and handed out as "S:../onlineMode/<name>" paths) and the
// details of one model. Screens start a fetch with a run_ call and poll the list status until it reports the
// end; each fetch runs on a thread of the instance, one at a time in the process.
//
// Threads: the run_ calls, the getters, exe_exist and deletion belong to the screens' (main) thread. A fetch
// never outlives its instance: exe_exist and the destructor end the request in flight and wait until the
// fetch thread is gone. The page lists are handed over under a lock; the two state values are atomics.
#pragma once

#include <QString>
#include <QThread>
#include <QVariantList>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <mutex>

#include "cloud/onlinemodelstatus.h"

class KLHttpServer;
class QEventLoop;

#define ONLINE_MODEL_CACHE_DIR "/usr/bin/Tessaron/onlineMode/"

class OnlineModel;

// The one instance the screens share.
extern OnlineModel *g_pOnlineModel;
extern std::atomic<OnlineModeListStatus> g_onlineModeListStatus;
// 0 at start and after a cancel, 1 while a fetch thread runs, 2 after a fetch thread has ended.
extern std::atomic<int> g_onlineModelState;

// Creates g_pOnlineModel (page size 8) when needed and starts an official fetch: 1; 0 while a fetch state
// is recorded.
int start_OnlineModel();
// Stops the fetch of g_pOnlineModel, waits for it, deletes and forgets the instance; the state becomes 0.
void cancleGetOnlineModel();
QVariantList get_OnlineModelList();
// Empties the shared list and deletes the picture cache.
void clearOnlineModelData();

class OnlineModel : public QThread {
    Q_OBJECT
public:
    OnlineModel(QObject *parent, const int &pageSize);
    ~OnlineModel() override;

    // 1 (refused) while a fetch runs or this list's fetch is marked running, else 0 and the fetch starts.
    int run_getOnlineModelList();
    int run_getOnlineModelList_own();
    int run_getOnlineModelInfo(const QString &modelId);

    void getModelListCurrt_offi(QVariantList &list);
    void getModelListCurrt_own(QVariantList &list);
    int getOnlineModelTotalNumber() const { return m_totalNumber; }
    int getonlineModelOfficialNumber() const { return m_officialNumber; }
    int getOnlineModelState() const { return g_onlineModelState; }
    // The page the next official or own fetch asks for.
    int nextOfficialPage() const;
    int nextOwnPage() const;

    void resetAllData();
    // Back by two pages, so the next official fetch returns the page before the one on show.
    void turnOnePageUp();
    void clearOnlineModel();
    // Stops a fetch: the request in flight ends, and the call returns when the fetch thread has ended.
    void exe_exist();

    // Written by the screens on the main thread.
    QString m_modelId;
    QVariantMap m_modelInfo;

signals:
    void sig_getModelList_finish(bool ok, QVariantList list);
    void sig_getModelInfo_finish(QVariantMap info);

protected:
    void run() override;

private:
    void getModelList();
    void getModelList_own();
    // The body of both list fetches: the page handed over under the lock, the status unless stopped.
    void fetchList(bool own);
    void getModelInfo(const QString &modelId);
    int getHttpOnlineModelList(QVariantList &page);
    int getHttpOnlineModelList_own(QVariantList &page);
    void modelDataDeal(const QByteArray &data, QVariantList &records);
    void downHttpPictrue(QVariantList &page, const QVariantList &records);
    bool writerReplyPictrue(const QString &url, const QString &dir, const QString &baseName, QString &path);

    // Claims the fetch state (test-and-set), sets the list status unless it is -1 and starts body on the
    // fetch thread; false when a fetch runs.
    bool launch(int status, std::function<void()> body);
    void joinFetch();
    // Runs one request with its event loop registered for exe_exist; false when stopped before it began.
    template <typename Send>
    bool request(Send send);

    std::atomic<bool> m_stopRequested{false};
    KLHttpServer *m_httpServer;
    std::mutex m_loopLock;              // guards m_waitLoop
    QEventLoop *m_waitLoop = nullptr;   // the loop of the request in flight
    std::mutex m_listLock;              // guards the three lists
    QVariantList m_modelList;
    QVariantList m_listCurrt;
    QVariantList m_listCurrt_own;
    std::atomic<int> m_officialNumber{0};
    std::atomic<int> m_ownNumber{0};
    const int m_pageSize;
    std::atomic<int> m_totalNumber{0};
    QThread *m_fetch = nullptr;         // the fetch thread, main thread only
};
