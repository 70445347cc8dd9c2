/*
 * Checks the path mapping through a table of cases and the C form through a large and a small
 * buffer. Each test sets TESSARON_ROOT itself and unsets it at the end, as the variable is shared
 * by the whole process.
 */
#include "devroot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

struct Case {
    const char *root;  // nullptr: unset
    const char *in;
    const char *out;
};

TEST(DevRoot, MapsAbsolutePathsIntoTheRoot) {
    const Case cases[] = {
        {nullptr, "/etc/machine.json", "/etc/machine.json"},
        {"", "/etc/machine.json", "/etc/machine.json"},
        {"/", "/etc/machine.json", "/etc/machine.json"},
        {"/tmp/r", "/etc/machine.json", "/tmp/r/etc/machine.json"},
        {"/tmp/r/", "/mnt/UDISK", "/tmp/r/mnt/UDISK"},
        {"/tmp/r", "relative/file", "relative/file"},
        {"/tmp/r", "", ""},
        {"/tmp/r", "/tmp/r/device/x", "/tmp/r/device/x"},  // already mapped
        {"/tmp/r", "/tmp/r", "/tmp/r"},
        {"/tmp/r", "/tmp/rx/y", "/tmp/r/tmp/rx/y"},  // a sibling of the root is a device path
    };
    // The root is read on every call, so changing the variable between cases is enough.
    for (const Case &c : cases) {
        if (c.root) {
            setenv("TESSARON_ROOT", c.root, 1);
        } else {
            unsetenv("TESSARON_ROOT");
        }
        EXPECT_EQ(devroot::path(c.in), c.out) << "root=" << (c.root ? c.root : "(unset)") << " in=" << c.in;
    }
    unsetenv("TESSARON_ROOT");
}

TEST(DevRoot, CFormReportsTruncation) {
    setenv("TESSARON_ROOT", "/tmp/root", 1);
    char buf[64];
    EXPECT_EQ(devroot_path("/dev/fb0", buf, sizeof buf), std::string("/tmp/root/dev/fb0").size());
    EXPECT_STREQ(buf, "/tmp/root/dev/fb0");
    // The mapped path has 17 characters. Eight bytes hold the first seven and the terminating
    // zero, while the return value is still 17.
    char small[8];
    size_t n = devroot_path("/dev/fb0", small, sizeof small);
    EXPECT_GE(n, sizeof small);
    EXPECT_STREQ(small, "/tmp/ro");
    unsetenv("TESSARON_ROOT");
}

}  // namespace
