/*
 * Fetches pages of online models in the background and turns them into rows for display. launch()
 * lets one fetch run at a time on m_fetch; the fetch posts for a page, modelDataDeal() parses it,
 * downHttpPictrue() caches the thumbnails, and fetchList() publishes the rows and the outcome.
 * Full records stay in m_modelList, from which getModelInfo() later answers details.
 * g_onlineModelState guards the start of a fetch, g_onlineModeListStatus reports its result,
 * m_listLock covers the member lists, and m_stopRequested with m_waitLoop lets exe_exist() break a
 * network wait before the thread is joined.
 */
#include "cloud/onlinemodel.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

#include "devroot_qt.h"
#include "config/globalfunc.h"
#include "config/machinestates.h"
#include "cloud/klhttpserver.h"
#include "config/printparamater.h"
#include "system/safeunpack.h"
#include "config/logcategories.h"
#include "config/syncfile.h"

OnlineModel *g_pOnlineModel = nullptr;
std::atomic<OnlineModeListStatus> g_onlineModeListStatus{OnlineModeIdle};
std::atomic<int> g_onlineModelState{stateNumber(FetchState::Idle)};

namespace {

const char kCachePrefix[] = "S:../onlineMode/";
const int kOwnPageSize = 8;
const int kOwnBegin = -57152386;

std::mutex g_onlineModelListLock;
QVariantList g_onlineModelList;

QString cacheDir() { return devicePath(ONLINE_MODEL_CACHE_DIR); }

// Page to ask for next, counted from 1. With 8 per page, 0 received gives 1, 8 gives 2 and 16
// gives 3. A partial page counts as used up: 12 gives 12 / 8 + 2 = 3. pageSize must not be 0.
int pageFor(int received, int pageSize) {
    return received % pageSize == 0 ? received / pageSize + 1 : received / pageSize + 2;
}

// One full model record from an element of a reply's "list".
QVariantMap modelRecord(const QJsonObject &e) {
    QVariantMap r;
    r.insert("id", e.value("id").isString() ? e.value("id").toString() : QString());
    r.insert("name", e.value("name").toString());
    // A time past what a date holds (seconds whose milliseconds a qint64 does not hold) gives no date.
    const double added = e.value("addTime").toDouble();
    r.insert("date", std::fabs(added) < 9.2e15
                         ? QDateTime::fromSecsSinceEpoch(static_cast<qint64>(added)).toString("yyyy-MM-dd")
                         : QString());
    r.insert("url", e.value("thumbnail").toString());
    r.insert("modelSize", QString("%1*%2*%3")
                              .arg(QString::number(e.value("x").toDouble(), 'g', 6))
                              .arg(QString::number(e.value("y").toDouble(), 'g', 6))
                              .arg(QString::number(e.value("z").toDouble(), 'g', 6)));
    r.insert("layersNum", QString::number(e.value("layerCount").toVariant().toLongLong()) + " Layer");
    r.insert("fileSize", QString::number(e.value("size").toVariant().toLongLong() / 1045504) + " MB");
    if (e.contains("authorInfo")) {
        r.insert("author", e.value("authorInfo").toObject().value("nickName").toString());
    }
    r.insert("fileDownUrl", e.value("downloadLink").toString());
    if (e.value("covers").isArray()) {
        const QJsonArray covers = e.value("covers").toArray();
        // The covers are numbered from 1, and getModelInfo() rebuilds the same keys. A record
        // without a covers array has no coverNum, which reads as 0 there.
        r.insert("coverNum", covers.size());
        for (int i = 0; i < covers.size(); ++i) {
            r.insert(QString("cover%1").arg(i + 1), covers.at(i).toString());
        }
    }
    return r;
}

}  // namespace

OnlineModeListStatus getOnlineModeListStatus() { return g_onlineModeListStatus; }

void setOnlineModeListStatus(OnlineModeListStatus status) { g_onlineModeListStatus = status; }

int start_OnlineModel() {
    // Ended is not Idle either: after a finished fetch this starts nothing until the state is put
    // back, as cancleGetOnlineModel() does.
    if (stateFromNumber<FetchState>(g_onlineModelState) != FetchState::Idle) {
        return 0;
    }
    if (!g_pOnlineModel) {
        g_pOnlineModel = new OnlineModel(nullptr, 8);
    }
    g_pOnlineModel->run_getOnlineModelList();
    return 1;
}

void cancleGetOnlineModel() {
    if (g_pOnlineModel) {
        OnlineModel *model = g_pOnlineModel;
        // Cleared before the delete, which can wait for a running fetch; meanwhile the pointer no
        // longer leads to a dying object.
        g_pOnlineModel = nullptr;
        delete model;  // waits for its fetch
    }
    // Set after the delete, because the fetch writes Ended as its last step and would overwrite an
    // earlier Idle.
    g_onlineModelState = stateNumber(FetchState::Idle);
}

QVariantList get_OnlineModelList() {
    std::lock_guard<std::mutex> lock(g_onlineModelListLock);
    return g_onlineModelList;
}

void clearOnlineModelData() {
    {
        std::lock_guard<std::mutex> lock(g_onlineModelListLock);
        g_onlineModelList.clear();
    }
    QDir(cacheDir()).removeRecursively();
}

// A page size of 0 or less becomes 8, as pageFor() divides by it.
OnlineModel::OnlineModel(QObject *parent, const int &pageSize)
    : QThread(parent), m_httpServer(new KLHttpServer), m_pageSize(pageSize > 0 ? pageSize : 8) {}

OnlineModel::~OnlineModel() {
    // The fetch thread uses the lists, the cache and m_httpServer, so it has to be over before
    // they go.
    exe_exist();
    clearOnlineModel();
    delete m_httpServer;
}

bool OnlineModel::launch(int status, std::function<void()> body) {
    // The exchange tests and claims in one step, so of two callers at once only one gets past. A
    // refused caller changes nothing, since the state was Running already.
    if (g_onlineModelState.exchange(stateNumber(FetchState::Running)) == stateNumber(FetchState::Running)) {
        return false;
    }
    if (status >= 0) {
        g_onlineModeListStatus = static_cast<OnlineModeListStatus>(status);
    }
    joinFetch();  // the previous fetch has reported its end; let its thread go
    // Reset only after the old thread is gone; earlier, a fetch told to stop could miss the
    // request and go on.
    m_stopRequested = false;
    m_fetch = QThread::create(std::move(body));
    m_fetch->start();
    return true;
}

void OnlineModel::joinFetch() {
    if (m_fetch) {
        m_fetch->wait();
        delete m_fetch;
        m_fetch = nullptr;
    }
}

int OnlineModel::run_getOnlineModelList() {
    if (g_onlineModeListStatus == OnlineModeOfficialFetching) {
        return 1;
    }
    return launch(OnlineModeOfficialFetching, [this] { getModelList(); }) ? 0 : 1;
}

int OnlineModel::run_getOnlineModelList_own() {
    if (g_onlineModeListStatus == OnlineModeOwnFetching) {
        return 1;
    }
    return launch(OnlineModeOwnFetching, [this] { getModelList_own(); }) ? 0 : 1;
}

int OnlineModel::run_getOnlineModelInfo(const QString &modelId) {
    if (stateFromNumber<FetchState>(g_onlineModelState) == FetchState::Running) {
        return 1;
    }
    m_modelId = modelId;
    return launch(-1, [this, modelId] { getModelInfo(modelId); }) ? 0 : 1;
}

void OnlineModel::run() {
    if (g_onlineModeListStatus != OnlineModeOfficialFetching) {
        getModelList();
    }
}

void OnlineModel::exe_exist() {
    // The flag goes up before the lock is taken. request() tests it under the same lock, so it
    // either starts no wait or has already put its loop in m_waitLoop, to be ended here.
    m_stopRequested = true;
    {
        std::lock_guard<std::mutex> lock(m_loopLock);
        if (m_waitLoop) {
            qCDebug(lcCloud) << "exe_exist  quit";
            // Queued, because the loop belongs to the fetch thread, and a direct quit() before
            // exec() would have no effect. The posted event waits until the loop runs.
            QMetaObject::invokeMethod(m_waitLoop, "quit", Qt::QueuedConnection);
        }
    }
    qCDebug(lcCloud) << "exe_exist  wait";
    joinFetch();
    qCDebug(lcCloud) << "exe_exist  out";
}

template <typename Send>
bool OnlineModel::request(Send send) {
    QEventLoop loop;
    {
        std::lock_guard<std::mutex> lock(m_loopLock);
        if (m_stopRequested) {
            return false;
        }
        m_waitLoop = &loop;
    }
    const bool ok = send(loop);
    std::lock_guard<std::mutex> lock(m_loopLock);
    // Taken back under the lock before the local loop is destroyed, so exe_exist() never posts to
    // a dead one.
    m_waitLoop = nullptr;
    return ok;
}

int OnlineModel::nextOfficialPage() const { return pageFor(m_officialNumber, m_pageSize); }

int OnlineModel::nextOwnPage() const { return pageFor(m_ownNumber, kOwnPageSize); }

void OnlineModel::getModelList() { fetchList(false); }

void OnlineModel::getModelList_own() { fetchList(true); }

void OnlineModel::fetchList(bool own) {
    g_onlineModelState = stateNumber(FetchState::Running);
    QVariantList &shown = own ? m_listCurrt_own : m_listCurrt;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        shown.clear();
    }
    QVariantList page;
    // The page is built in a local list, so m_listLock is not held during the network waits;
    // downHttpPictrue() also takes that lock itself and would block on it.
    const int result = own ? getHttpOnlineModelList_own(page) : getHttpOnlineModelList(page);
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        shown = page;
    }
    if (!m_stopRequested) {
        if (own) {
            g_onlineModeListStatus = result == 0 ? OnlineModeOwnDone : OnlineModeOwnFailed;
        } else {
            g_onlineModeListStatus = result == 0 ? OnlineModeOfficialDone : OnlineModeOfficialFailed;
        }
        qCDebug(lcCloud) << "exe_exist list.count==" << page.size();
    }
    // Has to come last: Ended tells others that rows and status are in place, and launch() then
    // joins this thread without a long wait.
    g_onlineModelState = stateNumber(FetchState::Ended);
}

// Answers 0 for a page, 1 when stopped and -1 when the request failed. An answer without content
// is 0 with an empty page.
int OnlineModel::getHttpOnlineModelList(QVariantList &page) {
    const int n = m_officialNumber;
    const int pageNumber = pageFor(n, m_pageSize);
    QUrl url(getApiPreUrl() + "api/klw/v2/gcode/dlplist");
    qCDebug(lcCloud) << " onLineModelPage:" << pageNumber << "modelNum:" << n << "pageSize:" << m_pageSize;
    const QString machine = QString::fromStdString(readPrintParamater().TorveMachine);
    QJsonObject obj{{"page", pageNumber}, {"pageSize", m_pageSize}, {"printerName", machine}};
    qCDebug(lcCloud) << " g_printParamater.TorveMachine=" << machine;
    QByteArray body = QJsonDocument(obj).toJson();
    QByteArray data;
    const bool ok =
        request([&](QEventLoop &loop) { return m_httpServer->postGetOnlineMode(url, body, pageNumber, data, loop); });
    qCDebug(lcCloud) << " ret=" << ok;
    if (m_stopRequested) {
        return 1;
    }
    if (!ok) {
        return -1;
    }
    if (data.isEmpty()) {
        qCDebug(lcCloud) << "int OnlineModel::getHttpOnlineModelList(QVariantList&)" << "modelData is  null";
        return 0;
    }
    QVariantList records;
    modelDataDeal(data, records);
    if (m_stopRequested) {
        return 1;
    }
    // Counts the records received, not the rows shown. If two pages of 8 showed 3 rows each,
    // counting 6 would ask for page 2 again, while 16 gives page 3.
    m_officialNumber += records.size();
    downHttpPictrue(page, records);
    return 0;
}

int OnlineModel::getHttpOnlineModelList_own(QVariantList &page) {
    const int n = m_ownNumber;
    const int pageNumber = pageFor(n, kOwnPageSize);
    QUrl url(getApiPreUrl() + "api/klw/v2/gcodev2/deviceOwnerList");
    const QString machine = QString::fromStdString(readPrintParamater().TorveMachine);
    QJsonObject obj{{"page", pageNumber}, {"pageSize", kOwnPageSize}, {"begin", kOwnBegin},
                    {"printerInterName", machine}};
    QByteArray body = QJsonDocument(obj).toJson();
    QByteArray data;
    const bool ok = request([&](QEventLoop &loop) { return m_httpServer->postGetHttpData(url, body, data, loop); });
    qCDebug(lcCloud) << " --own ret=" << ok;
    if (m_stopRequested) {
        return 1;
    }
    if (!ok) {
        return -1;
    }
    const QString text = QString::fromUtf8(data);
    if (text.isEmpty()) {
        return 0;
    }
    QVariantList records;
    modelDataDeal(text.toUtf8(), records);
    if (records.isEmpty()) {
        qCDebug(lcCloud) << "reMsg=" << text.left(2000);
    }
    if (m_stopRequested) {
        return 1;
    }
    m_ownNumber += records.size();
    downHttpPictrue(page, records);
    return 0;
}

void OnlineModel::modelDataDeal(const QByteArray &data, QVariantList &records) {
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    // An answer of another shape leaves records empty and the total unchanged, without an error to
    // the caller.
    if (!doc.isObject() || !doc.object().value("result").isObject()) {
        return;
    }
    const QJsonObject result = doc.object().value("result").toObject();
    const QJsonValue list = result.value("list");
    if (list.isArray()) {
        const QJsonArray elements = list.toArray();
        if (elements.isEmpty()) {
            qCDebug(lcCloud) << "network request recv mesg list is null" << data.left(2000);
            // Leaves before "count" is read, so an empty list keeps the earlier total.
            return;
        }
        for (const QJsonValue &e : elements) {
            records.append(modelRecord(e.toObject()));
            if (m_stopRequested) {
                return;
            }
        }
    }
    if (result.value("count").isDouble()) {
        m_totalNumber = result.value("count").toInt();
    }
}

void OnlineModel::downHttpPictrue(QVariantList &page, const QVariantList &records) {
    const QString dir = cacheDir();
    QDir().mkpath(dir);
    for (const QVariant &v : records) {
        QVariantMap record = v.toMap();
        const QString id = record.value("id").toString();
        const QString url = record.value("url").toString();
        // The id becomes a file name, so a record whose id is not a bare name is skipped and the
        // next one tried.
        if (!isBareFileName(id)) {
            qCWarning(lcCloud) << "model id is no bare name, left out:" << id.left(200);
            continue;
        }
        QString path;
        if (!writerReplyPictrue(url, dir, id, path)) {
            qCWarning(lcCloud) << "writerReplyPictrue fail url ==:" << url;
            qCWarning(lcCloud) << "writerReplyPictrue fail filePath ==:" << id;
            // A failed download ends the page, which spares a wait for each remaining record. The
            // rows collected so far are kept, and the caller still reports success.
            break;
        }
        // Only PNG files are listed. Another format stays in the cache without a row.
        if (!path.endsWith(".png")) {
            qCDebug(lcCloud) << "ReplyPictrue can not read url ==:" << url;
            continue;
        }
        record.insert("filePath", kCachePrefix + QFileInfo(path).fileName());
        {
            std::lock_guard<std::mutex> lock(m_listLock);
            m_modelList.append(record);
        }
        QVariantMap shown;
        for (const char *key : {"id", "name", "date", "filePath"}) {
            shown.insert(key, record.value(key));
        }
        page.append(shown);
    }
}

bool OnlineModel::writerReplyPictrue(const QString &url, const QString &dir, const QString &baseName,
                                     QString &path) {
    // Joined by hand: QDir takes an id beginning with ":" for a resource path, which would leave the cache.
    const QString base = QDir(dir).path() + QLatin1Char('/') + baseName;
    // The cache goes by name alone: while a file for this id exists, a changed url does not cause
    // a new download.
    for (const char *suffix : {".png", ".jpg"}) {
        if (QFileInfo::exists(base + suffix)) {
            path = base + suffix;
            return true;
        }
    }
    QUrl pictureUrl(url);
    QByteArray data;
    if (!request([&](QEventLoop &loop) { return m_httpServer->getRequestPictrue(pictureUrl, data, loop); })) {
        qCWarning(lcCloud) << "getRequestPictrue fail filePath ==:" << base;
        return false;
    }
    if (m_stopRequested) {
        return false;
    }
    const QString target = base + getPictrueFileSuff(data);
    if (!writeFileAtomically(target, data)) {
        qCWarning(lcCloud) << "ReplyPictrue not written:" << target;
        return false;
    }
    path = target;
    qCDebug(lcCloud) << "ReplyPictrue filePath:" << path;
    return true;
}

void OnlineModel::getModelInfo(const QString &modelId) {
    g_onlineModelState = stateNumber(FetchState::Running);
    QVariantMap record;
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        for (const QVariant &v : m_modelList) {
            if (v.toMap().value("id").toString() == modelId) {
                record = v.toMap();
                break;
            }
        }
    }
    QVariantMap info;
    // An id not among the fetched records gives an empty info, and the signal is still sent.
    if (!record.isEmpty()) {
        for (const char *key : {"id", "name", "date", "modelSize", "fileSize", "layersNum", "fileDownUrl"}) {
            info.insert(key, record.value(key).toString());
        }
        const int coverNum = record.value("coverNum").toInt();
        int counted = 0;
        // With one cover or none nothing is downloaded and the list picture serves as cover1.
        // Cover 2 of model "abc" is cached as "abccover2" plus its suffix.
        if (coverNum > 1 && isBareFileName(modelId)) {
            const QString dir = cacheDir();
            for (int k = 1; k <= coverNum; ++k) {
                const QString key = QString("cover%1").arg(k);
                QString path;
                if (!writerReplyPictrue(record.value(key).toString(), dir, modelId + "cover" + QString::number(k),
                                        path)) {
                    break;
                }
                if (!path.endsWith(".png")) {
                    qCDebug(lcCloud) << "ReplyPictrue can not read url ==:" << record.value(key).toString();
                    continue;
                }
                ++counted;
                info.insert(key, kCachePrefix + QFileInfo(path).fileName());
            }
        }
        if (counted > 1) {
            info.insert("coverNum", counted);
        } else {
            // Also reached when at most one cover could be used: cover1 is then replaced by the
            // list picture.
            info.insert("coverNum", 1);
            info.insert("cover1", record.value("filePath"));
        }
    }
    if (!m_stopRequested) {
        // The state still reads Running here, so a slot that at once asks for another model can
        // get 1 back.
        emit sig_getModelInfo_finish(info);
    }
    g_onlineModelState = stateNumber(FetchState::Ended);
}

void OnlineModel::getModelListCurrt_offi(QVariantList &list) {
    std::lock_guard<std::mutex> lock(m_listLock);
    list = m_listCurrt;
}

void OnlineModel::getModelListCurrt_own(QVariantList &list) {
    std::lock_guard<std::mutex> lock(m_listLock);
    list = m_listCurrt_own;
}

void OnlineModel::resetAllData() {
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_modelList.clear();
        m_listCurrt.clear();
        m_listCurrt_own.clear();
    }
    m_totalNumber = 0;
    m_officialNumber = 0;
}

void OnlineModel::turnOnePageUp() {
    const int n = m_officialNumber;
    // Goes back two pages, the one shown and the one to load again. With 8 per page, 24 becomes 8
    // and the next fetch asks for page 2; a partial 20 becomes 4, which also gives page 2; 16
    // becomes 0, page 1.
    m_officialNumber = n > 2 * m_pageSize ? n - 2 * m_pageSize : 0;
}

void OnlineModel::clearOnlineModel() {
    {
        std::lock_guard<std::mutex> lock(m_listLock);
        m_modelList.clear();
    }
    m_officialNumber = 0;
    QDir(cacheDir()).removeRecursively();
}
