// Waiting on Qt's network objects without running code of ours inside Qt's event delivery. The waiting thread
// lets Qt deliver its pending events once (the replies', the managers' and the timers' of Qt's own), then looks at
// the objects' state from a frame of its own. Nothing of ours is connected to the objects whose events a wait
// delivers: Qt's hand-overs from its HTTP and bearer threads to the waiting thread (the thread's list of posted
// events, grown there and compacted here in unnamed frames of Qt's) then show deliverQtEvents on the stack of a
// thread sanitizer report, which tests/tsan.supp names, while every handler of ours runs outside it and is
// checked.
#pragma once

#include <QEventLoop>
#include <QNetworkReply>

namespace qtpump {

// Delivers the calling thread's pending Qt events and waits for the next one (a post, a timer, a socket, a
// loop.wakeUp() from another thread), 20 ms at the most. A thread that owns objects of ours with queued
// connections must not wait here: their slots would run inside Qt's delivery.
void deliverQtEvents(QEventLoop &loop);

// Waits until the reply has finished or ms have passed; true when it finished.
bool awaitReply(QNetworkReply *reply, int ms);

}  // namespace qtpump
