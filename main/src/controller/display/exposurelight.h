// The default LED current, sent to the motion board once per process by the first of its senders that needs it:
// the frame-buffer or QSPI exposure output before its first light, or the print before its first layer. One mark
// says it went out, set only when the board answered it without an error, so a refused or unanswered current
// goes out again with the next light or layer. A current set on purpose later (light level, calibration) stays:
// the mark is not cleared by it. The mark lives here and nowhere else.
#pragma once

namespace exposurelight {

// Who asks, for the log: the frame-buffer exposure output, the QSPI one, or the print before its first layer.
enum class Sender { FrameBufferOutput, QspiOutput, Print };

// Sends the default LED current (getDefaultCurrent) unless it went out already, and logs it after who; true
// when the board took it now. A refused or unanswered command leaves the mark clear, so the next caller sends
// it again. Any thread.
bool sendDefaultCurrentOnce(Sender sender, const char *who);

// Forgets that the default current went out (tests).
void forgetSent();

}  // namespace exposurelight
