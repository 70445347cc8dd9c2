// Cover pictures of listed print files: the first preview of a kldlpv4 file, written once as a PNG into the
// cache folder /tmp/preivew/ and handed out as a path on the GUI toolkit's "S" drive. A cached picture is
// reused until its print file is newer than it; then it is written again under the same name. Every failure
// (file not readable, preview missing or of the wrong size, PNG not written) gives the built-in placeholder
// and leaves no picture behind, so the next call tries again.
#pragma once

#include <QString>

class KLPreviewImage {
public:
    KLPreviewImage() = default;

    // "S:../../../../tmp/preivew/<picture>" for a file of the list type "local" or "usb", or the
    // placeholder kPlaceholder. Called on the GUI thread while a list page is built.
    static QString getPreviewFromFile(const QString &name, const QString &type);
    // "/mnt/UDISK/" + name for "local", "/mnt/exUDISK/" + name for "usb", "" for any other type.
    static QString getFullPrintFilePath(const QString &name, const QString &type);
    // Creates the cache folder when missing and sets picturePath to "/tmp/preivew/" + name with every
    // ".kldlpv4" replaced by ".png" (case-sensitive); true when no regular file is there yet.
    static bool isNeedCoverImage(const QString &name, QString &picturePath);

    static constexpr const char *kPlaceholder = "S:model.png";
    static constexpr const char *kCacheDir = "/tmp/preivew/";
    // From the "S" drive's root (/usr/bin/Tessaron/resistive_img_png/) up to the root of the file system.
    static constexpr const char *kDriveToRoot = "S:../../../..";
};
