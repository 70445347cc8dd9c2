// The facade's remote requests (MQTT and LAN slots), firmware-update road, model download and cloud users.
#include "klcontroller.h"
#include "klcontroller_p.h"

void KLController::sltDownProcess(int, int) {}
void KLController::sltRecvRemotePkgInfo(bool, MachineLatestBetaInfo) {}
void KLController::sltIotStopPrint() {}
void KLController::sltIotPausePrint() {}
void KLController::sltIotRebootDevice() {}
void KLController::sltIotSetPrintId(const QString &) {}
void KLController::sltIotSetToken(const QString &) {}
void KLController::sltIotSetBottomExposureLayer(const int &) {}
void KLController::sltIotSetInitExposure(const int &) {}
void KLController::sltIotSetPrintExposure(const double &) {}
void KLController::sltIotSetDelayLight(const int &) {}
void KLController::sltIotSetEleSpeed(const int &) {}
void KLController::sltIotSetPrintHeight(const int &) {}
void KLController::sltDownLoadFileFailed(const int &) {}
void KLController::getUserConfigFileInfo() {}
void KLController::localUserConfigFile() {}
void KLController::klwRemoveOrSigoutSetDisable(int) {}
void KLController::klwMember2CopyToMember1() {}
