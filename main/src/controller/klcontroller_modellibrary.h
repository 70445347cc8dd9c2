// The facade's door to the cloud model library client the model library screens share: made on the first
// screen that needs it, fetching one page (or one model's details) at a time on its own thread, and ended by
// the screen that leaves the library. The fetch state is polled through cloud/onlinemodelstatus.h.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>

#include "cloud/onlinemodelstatus.h"

namespace modellibrary {

bool exists();
// Makes the client with pages of pageSize models when there is none.
void create(int pageSize);
// Stops a fetch in flight, waits for it and ends the client.
void destroy();

// Starts a fetch of the next official or own page, or of one model's details: 0, or 1 when refused (a fetch
// runs). Without a client they are refused.
int fetchOfficial();
int fetchOwn();
int fetchInfo(const QString &modelId);
// Ends the request in flight and waits until the fetch thread has ended.
void stopFetch();
// f runs on context's thread (queued) with the details of each details fetch, until context is gone.
void onModelInfo(QObject *context, std::function<void(const QVariantMap &)> f);

// The page last fetched, and the counts of the official library.
void officialPage(QVariantList &page);
void ownPage(QVariantList &page);
int total();
int officialCount();
void resetAll();
// Back by two pages, so the next official fetch returns the page before the one on show.
void pageUp();

// The model the screens opened, and its details (empty without a client).
QString modelId();
void setModelId(const QString &id);
QVariantMap modelInfo();
void setModelInfo(const QVariantMap &info);

}  // namespace modellibrary
