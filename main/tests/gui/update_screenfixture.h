// The fixture of the firmware update screens (16 to 20): the menu fixture with a USB stick in the device
// root, the mode globals reset, the network check driven by its file, and stand-ins for screens outside
// the update flow.
#pragma once

#include <QFile>

#include <mutex>
#include <string>

#include "klWidgets/updatedownloadwidget.h"
#include "klWidgets/updatewidget.h"
#include "klcontroller.h"
#include "localupdate/localupdatetestsupport.h"
#include "menuscreenfixture.h"
#include "wifi/netstate.h"
#include "cloud/remoteupdate.h"
#include "config/uiglobals.h"
#include "config/usercustominfo.h"
#include "wifi/wifistation.h"

class UpdateScreenTest : public MenuScreenTest {
protected:
    void SetUp() override {
        MenuScreenTest::SetUp();
        root.write("/device/.keep", "");
        g_coreBoardType = 1;
        localupdatetest::setRunningVersion("1.0.0");
        resetGlobals();
    }
    void TearDown() override {
        MenuScreenTest::TearDown();
        setNetwork(false);
        resetGlobals();
        // A query made the facade's remote update; the next test starts without one, as the program does.
        KLController::dInitRemoteUpdate();
    }
    static void resetGlobals() {
        g_isRemoteUpdate = false;
        updatePkgName.clear();
        updatePkgVersion.clear();
        g_userCustomInfo = UserCustomInfo();
        g_isDunmarraMachine = false;
        std::lock_guard<std::mutex> lock(g_machineLatestBetaInfoLock);
        g_machineLatestBetaInfo = MachineLatestBetaInfo();
    }
    // A joined Wi-Fi network with the internet behind it, or none; the check runs as the program's would.
    void setNetwork(bool up) {
        {
            std::lock_guard<std::mutex> lock(g_wifiLock);
            g_Ssid = up ? "Workshop" : "";
        }
        if (up) {
            root.write("/tmp/pingnetstate.log", "ok");
        } else {
            root.remove("/tmp/pingnetstate.log");
        }
        glob_checkIsNetwork();
    }
    // A package on the stick (the root's stick), named as the vendor does.
    void stickPackage(const QString &name) {
        root.write(PARTITIONS_FILE_PATH, localupdatetest::kStickDisk);
        root.write((UDISK_ROOT_DIR "/" + name + ".tar.gz").toStdString(), "p");
    }
    static std::string tr(const char *key) { return g_curLangManager.text(key).toStdString(); }
    static std::string text(lv_obj_t *label) { return label != nullptr ? lv_label_get_text(label) : ""; }
    // The text of the newest text box or message box on the top layer ("" when none).
    static std::string topText() {
        lv_obj_t *top = lv_layer_top();
        for (uint32_t i = lv_obj_get_child_cnt(top); i > 0; --i) {
            lv_obj_t *backdrop = lv_obj_get_child(top, static_cast<int32_t>(i - 1));
            std::string found;
            collectLabels(backdrop, found);
            if (!found.empty()) {
                return found;
            }
        }
        return "";
    }
    static void collectLabels(lv_obj_t *obj, std::string &out) {
        if (lv_obj_check_type(obj, &lv_label_class)) {
            out += (out.empty() ? "" : "|") + std::string(lv_label_get_text(obj));
        }
        for (uint32_t i = 0; i < lv_obj_get_child_cnt(obj); ++i) {
            collectLabels(lv_obj_get_child(obj, static_cast<int32_t>(i)), out);
        }
    }
};
