// Runs the test program inside a network namespace of its own (unshare -rn), where a scan's broadcasts
// and the fixed printer ports reach nothing but the test's own sockets. The namespace gets loopback and
// two veth networks, 10.77.1.0/24 and 10.77.2.0/24, each with an address on one end only.
#pragma once

#include <string>

namespace privatenet {

// Call first thing in main(): re-executes the program inside a new namespace when it is not in one yet, then
// sets the namespace up. Returns without a namespace only when the host lacks unshare, or when gtest merely
// lists the tests. unshare that is there and fails ends the program with what it said.
void enter(int argc, char **argv);

// True when the program runs in its own, prepared namespace. Otherwise why() says what went wrong, and
// hostLacks() whether it is only a tool the host does not have ("host lacks ip").
bool ready();
bool hostLacks();
const std::string &why();

}  // namespace privatenet

// In a test's body or SetUp: skips the test when the host lacks a tool the namespace needs, fails it with what
// the tool said when a tool that is there failed.
#define PRIVATENET_REQUIRE()                            \
    do {                                                \
        if (!privatenet::ready()) {                     \
            if (privatenet::hostLacks()) {              \
                GTEST_SKIP() << privatenet::why();      \
            }                                           \
            FAIL() << privatenet::why();                \
        }                                               \
    } while (0)
