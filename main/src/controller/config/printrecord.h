// The print parameters in force: while a print runs, its job's own record (the file's values laid over the
// machine's, and the users' and the links' edits made during the print); otherwise g_printParamater. What
// acts during a print besides its loop (the resin and heater checks, the feed, the time-lapse) reads its
// parameters here, so it follows the same record as the loop.
//
// A job attaches the reader of its record for its lifetime (Attachment, a member of the job); the print
// engine marks when a run of a job's loop starts and ends. Any thread.
#pragma once

#include <functional>

#include "config/printparamater.h"

namespace printrecord {

// The record of the running print, or a copy of g_printParamater when no attached job runs.
PrintParamater inForce();

// The print engine's marks of a run of the loop.
void setRunning(bool running);

// Attaches reader as the print's record until it is destroyed. A later attachment replaces an earlier one;
// destroying the replaced one changes nothing. Destruction waits for a read under way, so reader is never
// called after it.
class Attachment {
public:
    explicit Attachment(std::function<PrintParamater()> reader);
    ~Attachment();
    Attachment(const Attachment &) = delete;
    Attachment &operator=(const Attachment &) = delete;
};

}  // namespace printrecord
