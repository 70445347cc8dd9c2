// Device root: every absolute device path (/usr/bin/Tessaron/..., /device/..., /etc/..., /mnt/UDISK, /tmp/...,
// /dev/...) goes through here. On the printer TESSARON_ROOT is unset and paths are used as they are; on a host
// it names a folder that stands in for "/", so the simulator and the tests never touch the host's own files.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
#include <string>

namespace devroot {

// The folder named by TESSARON_ROOT without a trailing "/", or "" when unset (or "/").
// Read on every call, never cached, so a test can set the variable before it asks.
std::string root();

// Maps an absolute device path into the root. Relative paths and paths already inside the root come back
// unchanged, so mapping twice is harmless.
std::string path(const std::string &devicePath);

}  // namespace devroot

extern "C" {
#endif

// C form for the procedural programs: writes the mapped path into out (NUL-terminated).
// Returns the length of the mapped path; when it is >= outLen the result was cut and should not be used.
size_t devroot_path(const char *devicePath, char *out, size_t outLen);

#ifdef __cplusplus
}
#endif
