/*
 * Hands out the print file list and manages the life of a watcher thread, which the caller owns
 * from startWatch() until endWatch() deletes it.
 */
#include "klcontroller_filelist.h"

#include "print/klprintfilelist.h"
#include "config/threadcheck.h"

namespace filelistfront {

QList<QVariant> printFiles() {
    THREAD_GUI();
    return KLPrintFileListRefresh::getPrintFileList();
}

KLPrintFileListRefresh *startWatch(QObject *context, std::function<void()> onChange) {
    THREAD_GUI();
    auto *watch = new KLPrintFileListRefresh();
    watch->setExit(false);
    QObject::connect(watch, &KLPrintFileListRefresh::sigPrintFilesListUpdate, context, std::move(onChange),
                     Qt::QueuedConnection);
    watch->start(QThread::InheritPriority);
    return watch;
}

void askToEnd(KLPrintFileListRefresh *watch) {
    THREAD_GUI();
    watch->setExit(true);
}

void endWatch(KLPrintFileListRefresh *watch) {
    THREAD_GUI();
    // Disconnecting first means no new change reports go out during the shutdown. The wait must
    // come before the delete, since a QThread may not be destroyed while it runs.
    watch->disconnect();
    watch->setExit(true);
    watch->quit();
    watch->wait();  // ends within one 10 ms poll or after the running scan
    delete watch;
}

}  // namespace filelistfront
