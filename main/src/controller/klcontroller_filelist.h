// The facade's door to the local print files: the list of them, and the watcher a file list screen runs
// while it is shown, which reports a change of the files on its own thread.
#pragma once

#include <QList>
#include <QObject>
#include <QVariant>

#include <functional>

class KLPrintFileListRefresh;

namespace filelistfront {

QList<QVariant> printFiles();
// Starts a watcher; onChange runs on context's thread (queued) after each change.
KLPrintFileListRefresh *startWatch(QObject *context, std::function<void()> onChange);
// Asks the watcher to end at its next poll, without waiting.
void askToEnd(KLPrintFileListRefresh *watch);
// Silences the watcher, waits for it to end and deletes it.
void endWatch(KLPrintFileListRefresh *watch);

}  // namespace filelistfront
