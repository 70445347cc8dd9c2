// The print engine against the reference model through its outside doors: sequences of events drawn from fixed
// seeds, and named sequences of the cases users met. A disagreement names the seed (or the sequence), every
// event up to it, what the model allowed and what the engine showed. The long form (many seeds) is the same
// binary with --from and --count (printsequence_main.cpp).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <vector>

#include "sequencedriver.h"

namespace {

using seq::Act;
using seq::Event;

Event ev(Act act, int n = 0, int variant = 0, const char *file = "") {
    Event e;
    e.act = act;
    e.n = n;
    e.variant = variant;
    e.file = file;
    return e;
}

// A request that sets the print moving, held in the move it starts: the next event lands there.
Event held(Act act) {
    Event e = ev(act);
    e.moves = 0;
    return e;
}

// A parameter edit: which parameter (seq::ParamKey) and its value (see Act::ParamSave, Act::CloudParam).
Event param(Act act, int key, int value) {
    Event e = ev(act, key);
    e.value = value;
    return e;
}

class FixedSeed : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FixedSeed, EngineAgreesWithTheModel) {
    seq::Rig &rig = seq::sharedRig();
    ASSERT_TRUE(rig.problem().isEmpty()) << rig.problem().toStdString();
    const seq::Outcome out = rig.runSeed(GetParam(), seq::kEventsPerSequence);
    EXPECT_TRUE(out.ok) << out.report.toStdString();
}

// Seeds whose sequences between them pass through every kind of event but the screen's cancelled stop, which a
// named case has (see docs/testing.md, the sequence test).
INSTANTIATE_TEST_SUITE_P(Seeds, FixedSeed, ::testing::Values(12u, 13u, 33u, 37u, 70u));

struct Named {
    const char *name;
    std::vector<Event> events;
};

void PrintTo(const Named &n, std::ostream *os) { *os << n.name; }

class NamedSequence : public ::testing::TestWithParam<Named> {};

TEST_P(NamedSequence, EngineAgreesWithTheModel) {
    seq::Rig &rig = seq::sharedRig();
    ASSERT_TRUE(rig.problem().isEmpty()) << rig.problem().toStdString();
    const seq::Outcome out = rig.runEvents(GetParam().name, GetParam().events);
    EXPECT_TRUE(out.ok) << out.report.toStdString();
    // Where each event landed and what it settled in, to read beside the case's comment.
    std::printf("%s\n", qPrintable(out.trace));
}

// A print stands at the end of its homing once started; Advance 1 takes it to the end of its way down, each
// further move is a layer. In pausing, stopping and finishing, Advance lets that many of the board's moves end
// (the layer under way, the pause's rise, the rise home).
const Named kNamed[] = {
    // Paused on the way down, before the first layer, and resumed: the print holds the machine again, so a cloud
    // print, a LAN start, a vat clean and a light test are refused and the file stays.
    {"EarlyPauseResumeKeepsTheMachine",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 1), ev(Act::ScreenPauseButton),
      ev(Act::ScreenPauseButton), ev(Act::CloudPrint, 0, 0, "cloud1.kldlpv4"), ev(Act::LanStart, 0, 0, "b.kldlpv4"),
      ev(Act::VatClean), ev(Act::LightTest), ev(Act::RunToEnd)}},
    // Each way a print can end before its first layer leaves the machine free, and only then.
    {"StopWhileHoming", {ev(Act::CloudPrint, 0, 0, "cloud1.kldlpv4"), ev(Act::CloudStop), ev(Act::VatClean)}},
    {"ErrorBeforeTheWayDown", {ev(Act::ScreenPrint, 0, 0, "b.kldlpv4"), ev(Act::BoardError), ev(Act::LightTest)}},
    {"TimeOutAtALayer",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 3), ev(Act::BoardTimeout), ev(Act::LanUploadBegin, 0, 0, "lan1.kldlpv4")}},
    // Continued and paused again at once (the button pressed twice): the print pauses again.
    {"ContinueThenPauseAtOnce",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 3), ev(Act::ScreenPauseButton),
      ev(Act::ScreenPauseButton, 0, 1), ev(Act::ScreenPauseButton)}},
    // Paused after the last layer, continued, and paused again before the print has finished: it finishes (or
    // pauses), it is not taken for a stopped print.
    {"PauseAgainAfterTheLastLayer",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 7), ev(Act::ScreenPauseButton),
      ev(Act::ScreenPauseButton), ev(Act::LanPause)}},
    {"EarlyPauseThenStop",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 1), ev(Act::LanPause), ev(Act::LanStop),
      ev(Act::CloudPrint, 0, 1, "cloud1.kldlpv4")}},
    // A print handed to the screens while another door holds the machine is dropped by the claim, not by the
    // print's state (a finished print's screen shows, which a pick-up would quit): the finished print stays shown,
    // the vat clean keeps the machine. Free again, the next one opens and starts.
    {"HandOverWhileAnotherDoorHolds",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::RunToEnd), ev(Act::VatClean),
      ev(Act::HandOver, 0, 0, "b.kldlpv4"), ev(Act::VatCleanEnd), ev(Act::HandOver, 0, 0, "b.kldlpv4")}},
    // A stop asked while the print pauses (its layer and its rise still under way) is answered as taken and
    // taken once paused: the print rises home and ends stopped, holding the machine until it is home. A pause
    // asked again meanwhile is refused.
    {"StopWhilePausingByLan",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 3), held(Act::LanPause), ev(Act::LanPause),
      ev(Act::LanStop), ev(Act::Advance, 1), ev(Act::Advance, 1), ev(Act::CloudPrint, 0, 0, "cloud1.kldlpv4"),
      ev(Act::LanStop), ev(Act::RunToEnd)}},
    {"StopWhilePausingByCloud",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 3), held(Act::CloudPause), ev(Act::CloudPause),
      ev(Act::CloudStop), ev(Act::Advance, 1), ev(Act::Advance, 1), ev(Act::LanStart, 0, 0, "b.kldlpv4"),
      ev(Act::CloudStop), ev(Act::RunToEnd)}},
    // During the rise home after the last layer the print keeps the machine: a print handed to the screens is
    // dropped, the LAN's and the cloud's stop refused; the print screen left drops the job, which ends the print
    // as stopped, stops the board and frees the machine only once the board reports the platform at rest.
    {"JobDroppedDuringTheFinalRise",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 8), ev(Act::HandOver, 0, 0, "b.kldlpv4"),
      ev(Act::LanStop), ev(Act::CloudStop), ev(Act::ScreenReturn), ev(Act::VatClean), ev(Act::VatCleanEnd)}},
    // The board refuses (or never answers) the home move after the last layer: the print fails, it is not
    // taken for finished, and the machine is free only once the board reports the platform at rest.
    {"HomeMoveRefusedAfterTheLastLayer",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 7), ev(Act::BoardError), ev(Act::LightTest)}},
    // Paused at the last layer's end, the board failing before the pause's rise: the print fails from pausing,
    // never told paused, and the light test finds the machine free once the platform rests.
    {"PauseRiseRefusedAtTheLastLayer",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 7), held(Act::LanPause), ev(Act::BoardError),
      ev(Act::LightTest)}},
    // The Z screen's homing holds the machine while its move is under way: every door is refused (a second
    // homing too), and so is homing asked during a print; a stopped homing frees the machine for a print.
    {"HomingHoldsTheMachineAgainstEveryDoor",
     {ev(Act::ZHome), ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::LanStart, 0, 0, "a.kldlpv4"),
      ev(Act::LanUploadBegin, 0, 0, "lan1.kldlpv4"), ev(Act::CloudPrint, 0, 0, "cloud1.kldlpv4"), ev(Act::VatClean),
      ev(Act::LightTest), ev(Act::UsbImport, -1, 0, "usb1.kldlpv4"), ev(Act::ZHomeEnd, 0, 1),
      ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::ZHome), ev(Act::Advance, 3), ev(Act::ZHome)}},
    {"HomeMoveNeverEndsAfterTheLastLayer",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 7), ev(Act::BoardTimeout), ev(Act::LightTest)}},
    // Parameters edited during a print from the screen's editor and the cloud: the next layer takes them, the
    // editor's lift brought into the machine's limits (12 to 10), the cloud's values taken as sent (5 bottom
    // layers, a lift of 12); an edit in the stop question is kept too. A reset while pausing restores every
    // value, the bottom ones too (the next layers are bottom layers again); one while printing keeps the job's
    // bottom exposure and bottom layers. The next print from the screen starts with what the machine file kept.
    {"ParameterEditsTakeTheNextLayer",
     {ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"), ev(Act::Advance, 2), param(Act::ParamSave, seq::kLiftHeight, 12),
      param(Act::CloudParam, seq::kPrintExposure, 3500), held(Act::LanPause), ev(Act::ParamReset),
      ev(Act::RunToEnd), ev(Act::ScreenStopAsk), param(Act::ParamSave, seq::kPrintExposure, 40),
      ev(Act::ScreenStopCancel), ev(Act::ScreenPauseButton), ev(Act::Advance, 2),
      param(Act::CloudParam, seq::kBottomLayers, 5), ev(Act::ParamReset), ev(Act::Advance, 1),
      param(Act::CloudParam, seq::kLiftHeight, 12), ev(Act::Advance, 1), ev(Act::RunToEnd), ev(Act::ScreenReturn),
      ev(Act::ScreenPrint, 0, 0, "b.kldlpv4"), ev(Act::Advance, 4), ev(Act::RunToEnd)}},
    // A print handed over runs on the file's own parameters: the editor's save writes them, with its edit, into
    // the machine file (the bottom layers brought up to 1). The LAN client's lift beyond the limits is refused,
    // one within them taken. A reset gives the job the file's values again and leaves the machine file; without
    // a print the LAN client is refused, and a reset restores the factory values, which the next print takes.
    {"ParameterEditsOfAPrintOnItsFilesParameters",
     {ev(Act::HandOver, 0, 0, "a.kldlpv4"), ev(Act::Advance, 2), param(Act::ParamSave, seq::kBottomLayers, 0),
      ev(Act::Advance, 1), param(Act::LanParam, seq::kLiftHeight, 12), param(Act::LanParam, seq::kLiftHeight, 8),
      ev(Act::Advance, 1), ev(Act::ParamReset), ev(Act::Advance, 2), ev(Act::RunToEnd), ev(Act::ScreenReturn),
      param(Act::LanParam, seq::kPrintExposure, 30), ev(Act::ParamReset), ev(Act::ScreenPrint, 0, 0, "a.kldlpv4"),
      ev(Act::Advance, 4), ev(Act::RunToEnd)}},
};

INSTANTIATE_TEST_SUITE_P(Cases, NamedSequence, ::testing::ValuesIn(kNamed),
                         [](const ::testing::TestParamInfo<Named> &info) { return std::string(info.param.name); });

}  // namespace
