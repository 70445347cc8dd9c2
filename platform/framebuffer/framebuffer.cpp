/*
 * Gives one interface to a frame buffer that is either a real device or a regular file, telling
 * them apart with fstat. fbport_open reads a regular file's ".info" once and keeps it under the
 * descriptor's number; fbport_get_info looks there first and asks the driver only when it finds
 * nothing. Descriptors must therefore go back through fbport_close, or a reused number would still
 * answer with the old screen. g_lock guards that map, while the blank counters are atomics that
 * need no open frame buffer.
 */
#include "fbport.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include <fcntl.h>
#include <linux/fb.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::mutex g_lock;
std::map<int, fbport_info> g_fileBacked;  // descriptors of regular files standing in for the device
std::atomic<int> g_blankCount{0};
std::atomic<int> g_lastBlank{-1};

constexpr unsigned long kDispBlank = 12;  // the display driver's blank request

// A failed fstat counts as not regular, which sends the caller down the device path.
bool isRegularFile(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Lines without '=' are skipped, a repeated key keeps its last value, and absent keys get the
// defaults below.
bool readInfoFile(const std::string &path, fbport_info *info) {
    std::ifstream in(path);
    if (!in) {
        return false;
    }
    std::map<std::string, uint32_t> v;
    std::string line;
    while (std::getline(in, line)) {
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        try {
            // stoul throws when no number follows the '=' or it is too large, and one such line
            // fails the whole read.
            v[line.substr(0, eq)] = static_cast<uint32_t>(std::stoul(line.substr(eq + 1)));
        } catch (...) {
            return false;
        }
    }
    auto get = [&v](const char *key, uint32_t def) {
        const auto it = v.find(key);
        return it == v.end() ? def : it->second;
    };
    std::memset(info, 0, sizeof(*info));
    info->xres = get("xres", 0);
    info->yres = get("yres", 0);
    info->bits_per_pixel = get("bits_per_pixel", 32);
    // From here defaults build on fields already set, so the order matters. With only xres=100 and
    // yres=50 given, the depth is 32, a line is 100 * 32 / 8 = 400 bytes and the memory 400 * 50 =
    // 20000.
    info->xres_virtual = get("xres_virtual", info->xres);
    info->yres_virtual = get("yres_virtual", info->yres);
    info->xoffset = get("xoffset", 0);
    info->yoffset = get("yoffset", 0);
    info->line_length = get("line_length", info->xres_virtual * info->bits_per_pixel / 8);
    info->smem_len = get("smem_len", info->line_length * info->yres_virtual);
    // Without colour keys, 24 bits and more are taken as 8-8-8 with red at bit 16, fewer as 5-6-5
    // with red at bit 11.
    const bool wide = info->bits_per_pixel >= 24;
    info->red = {get("red_offset", wide ? 16 : 11), get("red_length", wide ? 8 : 5), 0};
    info->green = {get("green_offset", wide ? 8 : 5), get("green_length", wide ? 8 : 6), 0};
    info->blue = {get("blue_offset", 0), get("blue_length", wide ? 8 : 5), 0};
    return true;
}

}  // namespace

extern "C" int fbport_open(const char *path) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    if (isRegularFile(fd)) {
        fbport_info info {};
        if (!readInfoFile(std::string(path) + ".info", &info)) {
            ::close(fd);
            // Set after the close, which could change errno itself.
            errno = ENODEV;
            return -1;
        }
        std::lock_guard<std::mutex> lock(g_lock);
        g_fileBacked[fd] = info;
    }
    return fd;
}

extern "C" int fbport_get_info(int fd, fbport_info *info) {
    {
        // The lock is held for the lookup only, not during the driver calls below.
        std::lock_guard<std::mutex> lock(g_lock);
        const auto it = g_fileBacked.find(fd);
        if (it != g_fileBacked.end()) {
            *info = it->second;
            return 0;
        }
    }
    struct fb_fix_screeninfo fix {};
    struct fb_var_screeninfo var {};
    if (ioctl(fd, FBIOGET_FSCREENINFO, &fix) != 0) {
        return -1;
    }
    if (ioctl(fd, FBIOGET_VSCREENINFO, &var) != 0) {
        return -2;
    }
    info->xres = var.xres;
    info->yres = var.yres;
    info->xres_virtual = var.xres_virtual;
    info->yres_virtual = var.yres_virtual;
    info->xoffset = var.xoffset;
    info->yoffset = var.yoffset;
    info->bits_per_pixel = var.bits_per_pixel;
    // Lines may be padded, so their length is the driver's figure and is not worked out from xres.
    info->line_length = fix.line_length;
    info->smem_len = fix.smem_len;
    info->red = {var.red.offset, var.red.length, var.red.msb_right};
    info->green = {var.green.offset, var.green.length, var.green.msb_right};
    info->blue = {var.blue.offset, var.blue.length, var.blue.msb_right};
    return 0;
}

// A regular file shorter than len is grown to it; a longer one keeps its size.
extern "C" void *fbport_map(int fd, size_t len) {
    struct stat st {};
    // A stand-in file must be as long as the memory it stands for, or writes past its end would fault.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) < len &&
        ftruncate(fd, static_cast<off_t>(len)) != 0) {
        return nullptr;
    }
    // The mapping is shared so that writes reach the device or file. mmap reports failure as
    // MAP_FAILED, which is not null, hence the translation.
    void *map = mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    return map == MAP_FAILED ? nullptr : map;
}

extern "C" void fbport_unmap(void *map, size_t len) {
    if (map != nullptr) {
        munmap(map, len);
    }
}

// A negative descriptor is ignored, so the result of a failed open may be passed in.
extern "C" void fbport_close(int fd) {
    if (fd < 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // Erased before the close: once closed, the number can be handed to another thread's
        // fbport_open, whose fresh entry a later erase would remove.
        g_fileBacked.erase(fd);
    }
    ::close(fd);
}

extern "C" int fbport_blank(const char *dispPath, int mode) {
    // Counted before the open, so requests that fail show up in the count and the last mode too.
    g_blankCount++;
    g_lastBlank = mode;
    const int fd = ::open(dispPath, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    int ret = 0;
    if (isRegularFile(fd)) {
        char line[32];
        // The longest line, for the lowest 32-bit int, is 18 characters, so the buffer holds any
        // mode.
        const int n = std::snprintf(line, sizeof(line), "blank %d\n", mode);
        // Seeking to the end keeps the lines of earlier requests; a short write counts as failure.
        ret = (::lseek(fd, 0, SEEK_END) >= 0 && ::write(fd, line, static_cast<size_t>(n)) == n) ? 0 : -1;
    } else {
        unsigned long args[4] = {0, static_cast<unsigned long>(mode), 0, 0};  // screen 0, blank flag
        ret = ioctl(fd, kDispBlank, args) < 0 ? -1 : 0;
    }
    ::close(fd);
    return ret;
}

extern "C" int fbport_write_switch(const char *path, const char *text) {
    // Without O_CREAT a missing switch gives -1 instead of leaving a new file behind.
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    const size_t len = std::strlen(text);
    // The text goes out in a single write, as a sysfs attribute takes each write as a whole value;
    // a partial one is a failure.
    const int ret = ::write(fd, text, len) == static_cast<ssize_t>(len) ? 0 : -1;
    ::close(fd);
    return ret;
}

extern "C" int fbport_blank_count(void) { return g_blankCount.load(); }
extern "C" int fbport_last_blank(void) { return g_lastBlank.load(); }

namespace fbport {

bool createFileFramebuffer(const std::string &hostPath, uint32_t xres, uint32_t yres, uint32_t bitsPerPixel,
                           uint32_t lineLength) {
    if (lineLength == 0) {
        // 100 pixels at 16 bits make 200 bytes a line.
        lineLength = xres * bitsPerPixel / 8;
    }
    {
        std::ofstream info(hostPath + ".info", std::ios::trunc);
        info << "xres=" << xres << "\nyres=" << yres << "\nbits_per_pixel=" << bitsPerPixel
             << "\nline_length=" << lineLength << "\nsmem_len=" << lineLength * yres << "\n";
        if (!info) {
            return false;
        }
    }
    const int fd = ::open(hostPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        return false;
    }
    // O_TRUNC dropped any old pixels, so the file extended here reads as zeros throughout.
    const bool ok = ftruncate(fd, static_cast<off_t>(lineLength) * yres) == 0;
    ::close(fd);
    return ok;
}

}  // namespace fbport
