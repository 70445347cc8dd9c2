// The newest firmware the cloud offers for this machine, as the update screens show it.
#pragma once

#include <QMetaType>
#include <QString>
#include <QVariantList>

// The newest firmware as the cloud describes it.
struct MachineLatestBetaInfo {
    QString tag_name;  // dotted numbers without a leading letter
    QString html_url;  // download address of the package
    QString name;
    QString md5sum;  // expected MD5 of the package: the folder that holds it in html_url
    QString created_at;    // "yyyy/MM/dd"
    QString published_at;  // "yyyy/MM/dd"
    QString html_en;
    QString html_zh_cn;
    QVariantList fixed_en;
    QVariantList fixed_zh_cn;
    QVariantList feature_en;
    QVariantList feature_zh_cn;
};
Q_DECLARE_METATYPE(MachineLatestBetaInfo)

// A copy of the last answer of the firmware list (empty before the first).
MachineLatestBetaInfo machineLatestBetaInfo();
