// What the print screen's doors do to the print, apart from drawing: the screen base's pick-up of a print a remote
// client asked for, and leaving the print screen. The screens call these, and so does the sequence test, which
// drives the engine through the same decisions without a screen.
#pragma once

#include <QString>

namespace printdoors {

// Takes the print a remote client handed over, when there is one and the machine is free for it; dropped, with a
// warning, while anything holds it (a print from its selection until its platform rests, a move, a transfer),
// the shown print's job untouched. printScreenShown: the print screen shows a job, which is quit first. On true
// the request's file type is set and the print record starts from layer 0: the print screen is to open for path.
bool takeRemotePrint(bool printScreenShown, QString *path);

// The print screen left: its file forgotten, the engine told, the job quit.
void leavePrint();

}  // namespace printdoors
