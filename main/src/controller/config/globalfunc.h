// Free helper functions shared by most of the program: the user machine-parameter file, the factory LED
// current and clear-screen image, cloud endpoints and request headers, firmware versions and packages, and
// file, time and network helpers. Every device path goes through the device-root helper.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>

class PrintParamater;
class QNetworkRequest;
class QSslConfiguration;

#define FACTORY_SETTING_FILE_PATH "/device/factorySetting.ini"
#define PRE_VERSION_CONFIG_FILE_PATH "/device/preVerConfig.json"
#define INSTALL_PKG_DIR "/mnt/UDISK/installPkg/"
#define STM32_FLASH_DONE_FILE_PATH "/usr/share/stm32_flash_done"
#define START_BRING_FLAG_FILE_PATH "/etc/f_start_bring_flag"
#define SAVE_SLICE_LAYER_FILE_PATH "/usr/bin/Tessaron/SaveSliceLayer.ini"
#define PRINT_PICTURE_DIR "/mnt/UDISK/PrintPicture"

// ---- User machine-parameter file ----

// Lays the user file's reading rules (pixel floor, compressed resolution only with compression, a truncated
// buffer size) over g_printParamater, from the store's reading of /device/config/userMachinePara.ini: the file
// is not opened again. For a store that read the user file; keys it lacks leave their members as they are.
void parseUserMachinePara();
// Saves the user print parameters of g_printParamater through the machine-parameter store, so the file the
// store reads and its in-memory map both keep them.
void saveUserMachinePara();

// ---- Factory LED current, clear-screen image, process check ----

// The LED current to start the exposure light with, from /device/factorySetting.ini (or MaxCurrent), held
// within the machine's current limits. Refills g_printParamater from the store.
uint32_t getDefaultCurrent();
// Builds the run-length coded clear-screen image of a rows x cols grid of mask values for the panel size of
// the store and puts it into g_clearBuf; returns g_clearBuf (null when no byte was produced).
unsigned char *changeQspiClearImage(unsigned char *grid, const int &rows, const int &cols);
// True when a running process (other than this one) has the name in its command line.
bool isProcExit(QString name);

// ---- Cloud endpoints and request headers ----

struct HttpUniHeaderData {
    QByteArray brand;
    QByteArray osVer;
    QByteArray osLang;
    QByteArray platform;
    QByteArray duid;
    QByteArray appVer;
    QByteArray appCh;
    QByteArray appId;
    QByteArray requestId;
    QByteArray timeZone;
    QByteArray jwToken;
};

bool setHttpHeaderData(HttpUniHeaderData &data, const QString &requestId);
bool setHttpRequestHeaderData(QNetworkRequest &request, const HttpUniHeaderData &data);
// False (and no header set) when a token is required and none is known.
bool setHttpRequestHeader(QNetworkRequest &request, bool needToken, const QString &requestId, QString token);
// Cloud API base for the region of the UI settings; empty when /etc/machine.json cannot be read.
QString getApiPreUrl(int *area = nullptr);
bool KLWHomeUrl(QString &url);
bool KLWAbroadUrl(QString &url);
bool KLWTestUrl(QString &url);
bool MQTTHomeServerUrl(QString &url);
bool MQTTAbroadServerUrl(QString &url);
bool MQTTTestServerUrl(QString &url);
bool WebrtcUrlFlag(int &flag);
// Cloud language number of an interface language's display name; empty when unknown.
QByteArray getCurtLanguageId(const QString &displayName);
// A new request id: model name, local time to the millisecond and five random digits.
QString getQrandData();
// Host path of the CA file that cloud HTTPS trusts instead of the system bundle ("ca_file" of
// /etc/machine.json, a device path); empty when none is set.
QString cloudCaFile();
// TLS 1.2 or later with the server certificate verified (system CA bundle, or cloudCaFile()).
QSslConfiguration cloudSslConfiguration();

// ---- Firmware versions and packages ----

// Package family of the board: 0 ipk/swu, 1 swr, 2 bin, other swu.
extern int g_coreBoardType;

// 0 when the texts are equal without their "V"/"v"; else numeric per field over the local version's fields:
// 1 at the first field where the package's is higher, -1 where it is lower or when no field differs.
int compareVersion(QString localVersion, QString pkgVersion);
QString getJsonFileVersionCompareResult(QString path);
QString getIniFileVersionCompareResult(const QString &path);
// Writes the version of a package name into /etc/machine.json.
void changeCurrentVersionToIPK(QString pkgName);
// The version a package name carries; "0.0.0" when the name has too few fields for the board's rule.
QString getFirmwarePkgVersion(QString pkgName, bool secondVersion = false);
QString UseFirmwareUpgradeSuffix(QString pkgVersion);
void removeSwuFileAndSignFile();
void savePreviousVersionNumConfig();
// Lower-case hex MD5 of a file; empty for a missing path or a folder.
QString getFileMd5(QString path);
// 0 when both files have the same digest, -6 otherwise.
int checkFileMd5(QString first, QString second);

// ---- File, time and other helpers ----

void removeCache();
QString getExportDn();
QString msecToString(long long msec);
bool judgeMachineType(QString productName);
// Removes the print files (and with withTmp the "*.tmp" files) of a folder.
// spareNames: file names kept even when they match (a running job's file, an upload in progress).
void removeModelFile(QString dir, bool withTmp, const QStringList &spareNames = QStringList());
void removePathFile(QString dir, QString suffix);
void removeConfigureFile();
QString findPathFileExist(QString dir, QString suffix);
qint64 getPathTypeFileSize(QString dir, QString suffix);
unsigned int getDelayMaxArea(unsigned int area, unsigned int layer);
unsigned int getCountdownDelayMaxArea(unsigned int area, unsigned int layer);
// Creates every missing folder of an absolute path and returns the path.
QString createMultipleFolders(QString path);
QString getPictrueFileSuff(QByteArray &head);
void reCreatSavePicPath();
void setSavePicPara(bool &save, int &startLayer, int &endLayer);

// What the network check runs: program -c 1 host, polled every pollMs, ended after maxPauses pauses.
struct NetCheckProbe {
    QString program = "ping";
    QStringList hosts = {"www.tessaron3d.com", "cloud.tessaron3d.com"};
    int pollMs = 1000;
    int maxPauses = 2;
};
void setNetCheckProbe(const NetCheckProbe &probe);
NetCheckProbe netCheckProbe();
// 0 reachable, -1 not, -2 no child process, -3 the probe program cannot be started, -4 it ran too long.
int glob_checkNetIsOk(int hostIndex);
