// Screen 26, resin pre-heat, against the DSP mailbox peer: the heater commands the peer received, the
// temperature shown, Start heating to the stored target only within ordered limits, the slider's range,
// the switch, reset from the factory copy, and return ending a manual run once.
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "dspmsgbox.h"
#include "klWidgets/deviceautoheatingwidget.h"
#include "klcontroller.h"
#include "motion/klserialmanager.h"
#include "accessoryscreenfixture.h"
#include "ui_header.h"

namespace {

class PreHeatTest : public SettingsAScreenTest {
protected:
    // The base fixture is set up first, then the peer script is installed and the message list
    // cleared, so a test sees only the messages of its own screens.
    void SetUp() override {
        SettingsAScreenTest::SetUp();
        setenv("product", "P-1R", 1);
        // The peer's resin follows the heater's target; 25.5 while it is off.
        dspmsgbox::setPeerScript([this](uint32_t id, const std::string &text) -> std::vector<dspmsgbox::PeerReply> {
            // The script runs on the peer's thread, so the lock covers each read and change of
            // resin.
            std::lock_guard<std::mutex> l(lock);
            if (text.rfind("M105 T", 0) == 0) {
                // The number starts at index 6 and ends at the next space: "M105 T45 ON " gives
                // "45" and resin becomes "45.0". The off command has a space at index 6 and no
                // number, so it is compared first.
                resin = text == "M105 T OFF " ? "25.5" : text.substr(6, text.find(' ', 6) - 6) + ".0";
                return {{id, "M105_OK"}};
            }
            // The bare read command must match in full, and its reply carries the current resin
            // value behind "M105_TA".
            if (text == "M105 ") {
                return {{id, "M105_TA" + resin}};
            }
            return {{id, "OK"}};
        });
        dspmsgbox::clearReceivedMessages();
        // The peer answers from a thread of its own, which a loaded machine can keep past the mailbox's 40 ms.
        KLDsp::getInstance()->setReplyWindowMs(1000);
        curHeatState = false;
    }
    void TearDown() override {
        SettingsAScreenTest::TearDown();
        KLController::uInitAutoFeed();
        // The script holds a pointer to this fixture, so it has to be removed before the fixture
        // is destroyed.
        dspmsgbox::setPeerScript(nullptr);
        KLDsp::getInstance()->setReplyWindowMs(KLDsp::kReplyWindowMs);
        unsetenv("product");
        curHeatState = false;
    }
    void open(const std::string &keys, lv_coord_t w = 800, lv_coord_t h = 480) {
        // The first text is the machine file in use and the second is the factory copy, whose
        // target of 35 is what the reset button brings back.
        useMachineFile("SendImageType=QSPI\n" + keys, "PreHeatTemperature=35\n");
        startScreens(w, h, {});
        show(EN_WIDGET_DEVICE_AUTO_HEATING);
        ASSERT_NE(v().slider, nullptr);
    }
    static DeviceAutoHeatingWidget::View v() { return DeviceAutoHeatingWidget::view(); }
    // The heater commands the peer received (temperature reads left out).
    static std::vector<std::string> heaterCommands() {
        std::vector<std::string> out;
        for (const auto &m : dspmsgbox::receivedMessages()) {
            // The screen keeps reading the temperature while it is open, so the number of reads
            // depends on timing. Leaving them out lets tests compare exact command lists.
            if (m.second != "M105 ") {
                out.push_back(m.second);
            }
        }
        return out;
    }
    std::string saved(const char *key) const { return machineGroup().value(key).toString().toStdString(); }
    void leave() {
        clickObj(btn_return);
        // Waits until the main screen is current, so commands sent on the way out have been given
        // when the caller looks at the list.
        ASSERT_TRUE(runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 5000));
    }

    std::mutex lock;
    std::string resin = "25.5";
};

const char kLimits[] = "PreHeatSwitch=true\nPreHeatMin=20\nPreHeatMax=70\n";

TEST_F(PreHeatTest, StartHeatsToTheStoredTargetAndTheTemperatureFollows) {
    open(std::string(kLimits) + "PreHeatTemperature=45.5\n");
    // Until the first reading has come back from the peer, the label shows a placeholder instead
    // of a number.
    EXPECT_EQ(label(v().temperature), "---");
    EXPECT_TRUE(runUntil([] { return label(v().temperature) == "25.5 \xE2\x84\x83"; }, 10000));
    EXPECT_EQ(label(v().valueLabel), "45") << "whole degrees";
    // The slider moved without OK: Start heats to the stored target.
    clickObj(v().plusBtn);
    clickObj(v().plusBtn);
    EXPECT_EQ(label(v().valueLabel), "47");
    // The label shows 47, but the stored target is still 45.5, so the command must carry 45, cut
    // to whole degrees.
    clickObj(v().startBtn);
    EXPECT_EQ(heaterCommands(), std::vector<std::string>{"M105 T45 ON "});
    EXPECT_TRUE(hidden(v().startBtn));
    EXPECT_FALSE(hidden(v().stopBtn));
    EXPECT_TRUE(runUntil([] { return label(v().temperature) == "45.0 \xE2\x84\x83"; }, 10000));
    clickObj(v().stopBtn);
    // OK stores the 47 from the slider, so the next start sends T47 where the first one sent T45.
    clickObj(v().okBtn);
    EXPECT_EQ(saved("PreHeatTemperature"), "47");
    clickObj(v().startBtn);
    // Return ends the run with one heat-off; a return without a run sends nothing.
    leave();
    EXPECT_EQ(heaterCommands(), (std::vector<std::string>{"M105 T45 ON ", "M105 T OFF ", "M105 T47 ON ", "M105 T OFF "}));
    show(EN_WIDGET_DEVICE_AUTO_HEATING);
    leave();
    // The second visit starts no heating, so the count stays at the four commands already seen.
    EXPECT_EQ(heaterCommands().size(), 4u);
}

TEST_F(PreHeatTest, NoHeatOnOutsideOrderedLimitsAndTheSliderRange) {
    struct Case {
        const char *keys;
        const char *heatOn;  // "" for none
        // The limits themselves are allowed, so 20 and 70 both start, while 10 and 80 do not.
        // Limits that are reversed, equal or absent refuse every start and leave the slider at 0
        // to 65535, even when the target would lie between them.
        int sliderMin, sliderMax;
    } cases[] = {
        {"PreHeatMin=20\nPreHeatMax=70\nPreHeatTemperature=70\n", "M105 T70 ON ", 20, 70},
        {"PreHeatMin=20\nPreHeatMax=70\nPreHeatTemperature=20\n", "M105 T20 ON ", 20, 70},
        {"PreHeatMin=20\nPreHeatMax=70\nPreHeatTemperature=80\n", "", 20, 70},
        {"PreHeatMin=20\nPreHeatMax=70\nPreHeatTemperature=10\n", "", 20, 70},
        {"PreHeatMin=70\nPreHeatMax=20\nPreHeatTemperature=45\n", "", 0, 65535},
        {"PreHeatMin=40\nPreHeatMax=40\nPreHeatTemperature=40\n", "", 0, 65535},
        {"PreHeatTemperature=45\n", "", 0, 65535},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.keys);
        // Drops the heat-off that leaving the screen sent in a case that had started, so each case
        // is compared with its own commands alone.
        dspmsgbox::clearReceivedMessages();
        open(std::string("PreHeatSwitch=true\n") + c.keys);
        EXPECT_EQ(lv_slider_get_min_value(v().slider), c.sliderMin);
        EXPECT_EQ(lv_slider_get_max_value(v().slider), c.sliderMax);
        clickObj(v().startBtn);
        const std::vector<std::string> sent = heaterCommands();
        // An empty string marks a case in which no command may go out, so only its first character
        // is tested.
        if (*c.heatOn != 0) {
            EXPECT_EQ(sent, std::vector<std::string>{c.heatOn});
            EXPECT_FALSE(hidden(v().stopBtn));
        } else {
            EXPECT_TRUE(sent.empty());
            EXPECT_FALSE(hidden(v().startBtn)) << "a refused start stays a start";
            EXPECT_FALSE(curHeatState);
        }
        clickObj(btn_return);
        runUntil([] { return BasicWidget::get_currWidget() == EN_WIDGET_MAIN; }, 5000);
    }
}

TEST_F(PreHeatTest, StepsStopAtTheLimitsSwitchSavesAndResetTakesTheFactoryTarget) {
    for (auto size : {std::pair<lv_coord_t, lv_coord_t>{800, 480}, {480, 800}}) {
        SCOPED_TRACE(size.first);
        open(std::string(kLimits) + "PreHeatTemperature=70\n", size.first, size.second);
        // The target already stands at the upper limit of 70, so one more step must leave the
        // label unchanged.
        clickObj(v().plusBtn);
        EXPECT_EQ(label(v().valueLabel), "70");
        snapshot("screen26_" + std::to_string(size.first));
        clickObj(v().resetBtn);
        EXPECT_EQ(label(v().valueLabel), "35");
        // Reset both shows and stores the factory target, with no OK needed. The slider change
        // that follows is not stored.
        EXPECT_EQ(saved("PreHeatTemperature"), "35");
        // Puts the slider straight on the lower limit without animation, so the minus step below
        // has nowhere to go.
        lv_slider_set_value(v().slider, 20, LV_ANIM_OFF);
        clickObj(v().minusBtn);
        EXPECT_EQ(label(v().valueLabel), "20");
        // The state text exists only in the wide layout: it is expected at 800x480 and must be
        // null at 480x800.
        EXPECT_EQ(v().stateText != nullptr, size.first > size.second);
        // The switch is stored as soon as it is tapped, and turning it off hides the items below
        // it. The second tap must undo both, which leaves the switch on for the check after the
        // loop.
        clickObj(v().switchArea);
        EXPECT_EQ(saved("PreHeatSwitch"), "false");
        EXPECT_TRUE(hidden(v().downItem));
        EXPECT_EQ(imgSrc(v().switchIcon), "S:switchIcon_unchecked.png");
        clickObj(v().switchArea);
        EXPECT_EQ(saved("PreHeatSwitch"), "true");
        EXPECT_FALSE(hidden(v().downItem));
    }
    // Without a readable factory copy reset changes nothing.
    root.remove("/usr/bin/Tessaron/torvemachine-bak.ini");
    clickObj(v().resetBtn);
    EXPECT_EQ(label(v().valueLabel), "20");
    EXPECT_EQ(saved("PreHeatTemperature"), "35");
}

}  // namespace
