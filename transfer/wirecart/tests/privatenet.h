// Runs the test program inside a network namespace of its own (unshare -rn), where a scan's broadcasts
// and the fixed printer ports reach nothing but the test's own sockets. The namespace gets loopback and
// two veth networks, 10.77.1.0/24 and 10.77.2.0/24, each with an address on one end only.
#pragma once

#include <string>

namespace privatenet {

// Call first thing in main(): re-executes the program inside a new namespace when it is not in one yet
// (returns only when that is impossible), then sets the namespace up.
void enter(int argc, char **argv);

// True when the program runs in its own, prepared namespace; tests that send anything skip otherwise, with
// why() as the reason (what the host lacks).
bool ready();
const std::string &why();

}  // namespace privatenet
