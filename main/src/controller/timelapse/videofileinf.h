// One time-lapse video as the recorder, the upload and the device link pass it around.
#pragma once

#include <QString>
#include <QtGlobal>

struct VideoFileInf {
    bool bUploadRequest = false;  // the cloud asked for this file
    bool bManually = false;       // queued on a cloud request rather than by the recorder
    QString strMd5;               // the file's key everywhere: the digest in its name
    QString strToken;
    QString strName;     // file name in the video folder
    QString strAppName;  // the name it gets in the cloud
    QString strTime;     // last modification, "yyyy-MM-dd hh:mm:ss"
    QString strVideoId;
    QString strState = "0";
    QString strUploadThreadId;
    QString strPrintId;
    int nReserved = 0;
    qint64 nSize = 0;
    qint64 nDuration = 0;
};
