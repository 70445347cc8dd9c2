// The USB barcode scanner that writes the printer's serial number: its input device read on a thread of its
// own, each code (key releases ended by Enter) written to the serial-number file. The scanner screen decides
// when it runs: it starts the reader when it opens, stops it when it goes, and polls the last code.
#pragma once

#include <string>

namespace scannerreader {

// A scanner is plugged: its input device exists and the USB list names the HID driver.
bool deviceInserted();

// Ends a reader still running, opens the device and starts the reader thread, which keeps trying to open
// the device while it is missing. True when the device opened at once.
bool start();
// Asks the reader to end without waiting for it (it sees the flag within one poll).
void requestStop();
// Ends the reader, waits for its thread and closes the device.
void stop();
// A reader thread was started and not yet joined. The screens' thread only, as start and stop.
bool running();

// What the reader has done so far, kept across readers for the program's life: the last code written and
// synced (empty until one is), and whether a code was refused or its write failed.
struct Reading {
    std::string code;
    bool writeFailed = false;
};
Reading lastReading();

// Tests start each case from program start.
void resetForTests();

}  // namespace scannerreader
