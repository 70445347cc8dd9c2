// What the download screen reads of a print-file transfer: plain copies taken from the transfer service.
#pragma once

// One step of a download, taken once: a new percentage, the failure, or the end.
struct PrintFileDownloadEvent {
    enum Kind { None, Progress, Failed, Finished };
    Kind kind = None;
    int progress = 0;  // percent, with Progress
};

// The USB import as last reported by its thread.
struct UsbImportStatus {
    enum State { Created = 0, Copying = 1, Finished = 2, Failed = 3 };
    bool present = false;  // false: none running, or its report was taken away
    int state = Created;
    int progress = 0;      // percent
};
