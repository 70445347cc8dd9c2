// Helpers of the UI shell's tests: a device root prepared like the simulated printer's, the motion-board
// simulator on its serial link, and the program run as a child process.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tempdevroot.h"

// Copies the simulator's seed into the root and adds the panel, GPIO and touch stand-ins.
void seedPrinterRoot(const TempDeviceRoot &root);

// The motion-board simulator linked at <root>/dev/ttyS2, logging to <root>/board.log; stopped on destruction.
class BoardSim {
public:
    explicit BoardSim(const TempDeviceRoot &root);
    ~BoardSim();
    bool ok() const { return m_pid > 0; }

private:
    pid_t m_pid = -1;
};

// The program as a child with TESSARON_ROOT and "product" set; stdout and stderr go to <root>/program.out.
class ProgramRun {
public:
    ProgramRun(const TempDeviceRoot &root, const std::string &product);
    ~ProgramRun();
    pid_t pid() const { return m_pid; }
    // Waits up to ms for the child to end; its exit status, -2 when it is still running, -3 when a signal
    // ended it.
    int waitExit(int ms);
    // Waits up to ms for text to show up in the file (host path).
    static bool waitForText(const std::string &hostPath, const std::string &text, int ms);

private:
    pid_t m_pid = -1;
};

// Whole content of a host file ("" when missing).
std::string readHostFile(const std::string &path);
// Runs python3 with the code and arguments; its exit status.
int runPython(const std::string &code, const std::vector<std::string> &args);
