// The default LED current, sent to the motion board once per process by each of its three senders: the
// frame-buffer exposure output and the QSPI one before their first light, and the print before its first
// layer (the board takes the current it is sent last; each sender makes sure its own first light or layer
// has the default one). The marks of all three live here and nowhere else.
#pragma once

namespace exposurelight {

enum class Sender { FrameBufferOutput, QspiOutput, Print };

// Sends the default LED current (getDefaultCurrent) when sender has not sent it yet in this process, and logs
// it after who; true when it went out now. Any thread.
bool sendDefaultCurrentOnce(Sender sender, const char *who);

// Forgets that sender sent it (tests).
void forgetSent(Sender sender);

}  // namespace exposurelight
