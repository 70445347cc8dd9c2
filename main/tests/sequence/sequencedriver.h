// Drives the real print engine through its outside doors with a sequence of events, and after each one, once
// the engine has settled, compares what it shows with the reference model (printmodel.h). Settled need not be
// at rest: events land while the printer moves. A request that sets the print moving (a pause, a stop, the
// last layer's end) is let on by a drawn number of the board's moves and then held mid-move, so the next event
// lands while the platform goes down, pauses, rises home after a stop or after the last layer; at every
// observation the claim (owner and busy value) and the doors' answers are checked against the model, and the
// machine must never be free while a move of the board is under way.
//
// The doors are the ones the rest of the program uses: the facade calls the screens make (on this, the GUI
// thread; the screen base's pick-up of a remote print and leaving the print screen are the screens' own
// functions, the print screen they open is played here), the LAN bridge's answers to the LAN server (on a thread
// of their own), the cloud's requests published on a private MQTT broker to the program's own link (which
// handles them on its client's thread), the machine claim's state, the print screen's record, what the broker
// delivered to a subscriber on the device topics, the LAN status answer. The cloud-link watchdog does not run
// (the program starts it with its screens): the cloud learns only what the printer tells it at once.
// The motion board is the simulator on a pseudo-terminal. Its moves end only as far as the driver lets them
// (its hold), so an event lands at a chosen point of a print (during the homing, the way down, a given layer,
// the pause's rise, the rise home) whatever the host's load; and it can be made to answer errors or nothing,
// in any of those moments.
//
// One Rig serves a process: the device root, the fake cloud, the broker, the program's link to it and the access
// code are made once; every sequence starts from a fresh board, a printer without a print and two stored files.
#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <vector>

#include "printmodel.h"

namespace seq {

struct Outcome {
    bool ok = true;
    int events = 0;   // events applied
    QString report;   // on a disagreement: the seed or name, every event so far and what differed
    QString trace;    // every event applied, with the time it took to apply and settle
    struct Step {
        Event event;
        QString landed;  // the moment the event landed in (landingName)
        Phase settled;   // the print's state the event settled in
        int layer;       // the layer the print screen showed then
    };
    std::vector<Step> applied;
};

class Rig {
public:
    Rig();
    ~Rig();
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;

    // Why the rig cannot run ("" when it can: the fake cloud and the board simulator started).
    QString problem() const;
    // A sequence of `count` events drawn from the seed.
    Outcome runSeed(uint32_t seed, int count);
    // A sequence given event by event; an event that cannot be applied in the model's state fails it.
    Outcome runEvents(const QString &name, const std::vector<Event> &events);
    // How many events landed in each moment, over every sequence this rig ran, as a table.
    QString landingTable() const;

    class Impl;

private:
    std::unique_ptr<Impl> d;
};

// Events in each drawn sequence (before the ones that bring it to rest).
constexpr int kEventsPerSequence = 14;

// The process's rig, made at first use and freed when the tests end (printsequence_main.cpp).
Rig &sharedRig();
void freeSharedRig();

}  // namespace seq
