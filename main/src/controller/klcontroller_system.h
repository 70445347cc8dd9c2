// The facade's door to the system services the screens use: restarting the device, the start-up's own
// steps (the boot animation, the exit signals, the machine parameter file) and a few device facts.
#pragma once

#include <QString>
#include <QVariantMap>

namespace systemfront {

// Restarts the device at once and waits for the restart program (its exit status, -1 when it did not run).
int reboot();
// Starts the restart program and returns without waiting for it; false when it could not be started.
bool rebootDetached();
// Ends the boot animation the system shows until the program starts (the program's exit status).
int stopBootAnimation();

// The process takes its exit signals on a waiting thread; takeExitSignal is true when a signal was taken by
// the motion mailbox (released, and the process goes on).
void setExitSignalsWaited();
bool takeExitSignal(int signo);

// The machine parameter file: loaded for a product group at start-up, read by key, and one key set and
// saved at a time.
void loadMachineSettings(const QString &productGroup);
QString machineString(const QString &key);
int machineInt(const QString &key);
bool machineBool(const QString &key);
void saveMachineString(const QString &key, const QString &value);
void saveMachineInt(const QString &key, int value);
void saveMachineBool(const QString &key, bool value);
// A print parameter a screen changes for good: the live record's member of that name (what the next print and
// the running companions read) and the machine file's key, in one call. A key that names no member of its
// kind changes the file only.
void changePrintParamater(const QString &key, int value);
void changePrintParamater(const QString &key, bool value);

// The maintenance file's start-up check: made with the defaults when missing, completed, and the reminder
// raised when a part is nearly due.
void maintenanceStartUpCheck();
// Clears the folders of the stored files of the temporaries replaces a power cut stopped halfway left and of the
// settings locks whose owner the cut killed, and the update's folder of the staging folders of cut unpacks (with
// their random names they would pile up cut after cut) and of the package an ended install staged, before
// anything reads or writes those files.
void removeCutTemporaries();

// What the device-information screen shows (machine name, serial number, versions, contacts, IP address).
QVariantMap deviceDetails();
// The device name shown with the account's QR code.
QString deviceExportName();
// The version in a firmware package name (the second one in the name when second is true).
QString firmwarePackageVersion(const QString &packageName, bool second = false);

// The USB barcode scanner that writes the serial number; its screen decides when the reader runs.
// scannerInserted: its input device exists and the USB list names the HID driver. startScannerReader ends a
// reader still running and starts a new one (true when the device opened at once; a missing device is tried
// again); requestScannerReaderStop only flags the end, stopScannerReader also waits and closes the device.
bool scannerInserted();
bool startScannerReader();
void requestScannerReaderStop();
void stopScannerReader();
// The last code written and synced (empty until one is) and whether a code was refused or not written;
// kept for the program's life.
struct ScannerReading {
    QString code;
    bool writeFailed = false;
};
ScannerReading scannerReading();
void resetScannerReaderForTests();

}  // namespace systemfront
