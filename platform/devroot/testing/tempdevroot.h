// A throw-away device root for tests: a fresh folder under $TMPDIR (or /tmp) that TESSARON_ROOT points at
// for the life of the object, removed again afterwards.
#pragma once

#include <string>
#include <vector>

class TempDeviceRoot {
public:
    TempDeviceRoot();
    ~TempDeviceRoot();
    TempDeviceRoot(const TempDeviceRoot &) = delete;
    TempDeviceRoot &operator=(const TempDeviceRoot &) = delete;

    const std::string &dir() const { return m_dir; }
    // Host path of a device path, e.g. path("/etc/machine.json").
    std::string path(const std::string &devicePath) const;
    // Writes a file at a device path, making its folders.
    void write(const std::string &devicePath, const std::string &content) const;
    // Whole content of a file at a device path ("" when missing).
    std::string read(const std::string &devicePath) const;
    bool exists(const std::string &devicePath) const;
    void remove(const std::string &devicePath) const;
    // Every regular file below the root as a device path, sorted.
    std::vector<std::string> files() const;

private:
    std::string m_dir;
    std::string m_oldRoot;
    bool m_hadOldRoot = false;
};
