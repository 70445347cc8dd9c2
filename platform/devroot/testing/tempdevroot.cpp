/*
 * Creates a private folder, points TESSARON_ROOT at it, and undoes both when the object dies. File
 * helpers go through path(), so they work inside that folder. The variable belongs to the whole
 * process, so nested objects must end in reverse order to restore it properly.
 */
#include "tempdevroot.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDeviceRoot::TempDeviceRoot() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tessaron-root-XXXXXX";
    // mkdtemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + pattern);
    }
    m_dir = buf.data();
    // Remembers whether the variable existed, since an empty value and an unset one are restored
    // differently.
    if (const char *old = std::getenv("TESSARON_ROOT")) {
        m_hadOldRoot = true;
        m_oldRoot = old;
    }
    setenv("TESSARON_ROOT", m_dir.c_str(), 1);
}

TempDeviceRoot::~TempDeviceRoot() {
    if (m_hadOldRoot) {
        setenv("TESSARON_ROOT", m_oldRoot.c_str(), 1);
    } else {
        unsetenv("TESSARON_ROOT");
    }
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_dir, ec);
}

std::string TempDeviceRoot::path(const std::string &devicePath) const {
    return m_dir + (devicePath.empty() || devicePath.front() != '/' ? "/" : "") + devicePath;
}

void TempDeviceRoot::write(const std::string &devicePath, const std::string &content) const {
    const fs::path p = path(devicePath);
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) {
        throw std::runtime_error("cannot write " + p.string());
    }
}

std::string TempDeviceRoot::read(const std::string &devicePath) const {
    std::ifstream in(path(devicePath), std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool TempDeviceRoot::exists(const std::string &devicePath) const { return fs::exists(path(devicePath)); }

void TempDeviceRoot::remove(const std::string &devicePath) const {
    std::error_code ec;
    fs::remove_all(path(devicePath), ec);
}

std::vector<std::string> TempDeviceRoot::files() const {
    std::vector<std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(m_dir)) {
        if (e.is_regular_file()) {
            // Cutting off the root's length leaves the leading slash, as in /etc/x.
            out.push_back(e.path().string().substr(m_dir.size()));
        }
    }
    std::sort(out.begin(), out.end());
    return out;
}
