#include "klcontroller_filelist.h"

#include "print/klprintfilelist.h"

namespace filelistfront {

QList<QVariant> printFiles() { return KLPrintFileListRefresh::getPrintFileList(); }

KLPrintFileListRefresh *startWatch(QObject *context, std::function<void()> onChange) {
    auto *watch = new KLPrintFileListRefresh();
    watch->setExit(false);
    QObject::connect(watch, &KLPrintFileListRefresh::sigPrintFilesListUpdate, context, std::move(onChange),
                     Qt::QueuedConnection);
    watch->start(QThread::InheritPriority);
    return watch;
}

void askToEnd(KLPrintFileListRefresh *watch) { watch->setExit(true); }

void endWatch(KLPrintFileListRefresh *watch) {
    watch->disconnect();
    watch->setExit(true);
    watch->quit();
    watch->wait();  // ends within one 10 ms poll or after the running scan
    delete watch;
}

}  // namespace filelistfront
