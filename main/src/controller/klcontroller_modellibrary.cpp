/*
 * Forwards calls to one shared client object behind a global pointer, and gives each call a
 * harmless answer while that pointer is null: fetches return 1, counts 0, texts and maps come back
 * empty, setters do nothing. create() therefore has to come before a fetch or onModelInfo() can
 * have an effect.
 */
#include "klcontroller_modellibrary.h"

#include "cloud/onlinemodel.h"
#include "config/threadcheck.h"

namespace modellibrary {

bool exists() {
    THREAD_GUI();
    return g_pOnlineModel != nullptr;
}

void create(int pageSize) {
    THREAD_GUI();
    // A second create() keeps the existing client and its page size; a new size needs destroy()
    // first.
    if (g_pOnlineModel == nullptr) {
        g_pOnlineModel = new OnlineModel(nullptr, pageSize);
    }
}

void destroy() {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        OnlineModel *client = g_pOnlineModel;
        // The pointer is cleared before the stop, so from here on the other functions see no
        // client while the old one is ended and deleted.
        g_pOnlineModel = nullptr;
        client->exe_exist();
        delete client;
    }
}

int fetchOfficial() { return g_pOnlineModel != nullptr ? g_pOnlineModel->run_getOnlineModelList() : 1; }

int fetchOwn() { return g_pOnlineModel != nullptr ? g_pOnlineModel->run_getOnlineModelList_own() : 1; }

int fetchInfo(const QString &modelId) {
    THREAD_GUI();
    return g_pOnlineModel != nullptr ? g_pOnlineModel->run_getOnlineModelInfo(modelId) : 1;
}

void stopFetch() {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->exe_exist();
    }
}

// The connection belongs to the present client and goes with it, so it has to be made again after
// destroy() and create(). Each call adds another connection, and f then runs once for each of
// them.
void onModelInfo(QObject *context, std::function<void(const QVariantMap &)> f) {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        QObject::connect(g_pOnlineModel, &OnlineModel::sig_getModelInfo_finish, context, std::move(f),
                         Qt::QueuedConnection);
    }
}

// Without a client, page keeps what the caller passed in; the same holds for ownPage().
void officialPage(QVariantList &page) {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->getModelListCurrt_offi(page);
    }
}

void ownPage(QVariantList &page) {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->getModelListCurrt_own(page);
    }
}

// A 0 can mean an empty library or no client; exists() tells the two apart.
int total() { return g_pOnlineModel != nullptr ? g_pOnlineModel->getOnlineModelTotalNumber() : 0; }

int officialCount() { return g_pOnlineModel != nullptr ? g_pOnlineModel->getonlineModelOfficialNumber() : 0; }

void resetAll() {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->resetAllData();
    }
}

void pageUp() {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->turnOnePageUp();
    }
}

QString modelId() {
    THREAD_GUI();
    return g_pOnlineModel != nullptr ? g_pOnlineModel->m_modelId : QString();
}

void setModelId(const QString &id) {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->m_modelId = id;
    }
}

QVariantMap modelInfo() {
    THREAD_GUI();
    return g_pOnlineModel != nullptr ? g_pOnlineModel->m_modelInfo : QVariantMap();
}

void setModelInfo(const QVariantMap &info) {
    THREAD_GUI();
    if (g_pOnlineModel != nullptr) {
        g_pOnlineModel->m_modelInfo = info;
    }
}

}  // namespace modellibrary
