// Panel viewer for the simulated printer: shows the GUI panel's frame (the SPI stand-in file
// <root>/dev/spidev1.0, 240 x 320 RGB565 high byte first, panel orientation) in the display's rotation, and
// writes the mouse into the touch FIFO <root>/dev/input/event0 as the touch panel's input events, with raw
// values from the inverse of the touch driver's calibration (axes crossed), one whole batch per write.
//
//   panelview --root DIR [--rotate 0|90] [--scale N]     window (needs a display)
//   panelview --root DIR [--rotate 0|90] --png FILE      saves the frame as PNG, no display needed
//   --event-time 32   the printer program reading the FIFO is a 32-bit board build (./run.sh --board): its
//                     input events carry 32-bit seconds and microseconds, as its kernel would write them
#include <png.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/input.h>
#include <sys/time.h>
#include <unistd.h>

#ifdef PANELVIEW_HAVE_SDL
#include <SDL.h>
#endif

namespace {

constexpr int kPanelW = 240;
constexpr int kPanelH = 320;

struct Options {
    std::string root;
    int rotate = 0;
    int scale = 2;
    std::string png;
    int eventTimeBits = 8 * static_cast<int>(sizeof(long));  // the reader's time fields, as ours by default
};

// The frame in the display's logical orientation as 0xRRGGBB; false when the file is missing or short.
bool readFrame(const Options &o, std::vector<uint32_t> &rgb, int &w, int &h) {
    const std::string path = o.root + "/dev/spidev1.0";
    FILE *f = fopen(path.c_str(), "rb");
    std::vector<uint8_t> raw(kPanelW * kPanelH * 2, 0);
    if (f != nullptr) {
        const size_t got = fread(raw.data(), 1, raw.size(), f);
        (void)got;  // a frame not yet drawn whole stays black where it is missing
        fclose(f);
    }
    const bool turned = o.rotate == 90;
    w = turned ? kPanelH : kPanelW;
    h = turned ? kPanelW : kPanelH;
    rgb.assign(static_cast<size_t>(w) * h, 0);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Software rotation by 90 degrees shows logical (x, y) at panel (y, width - 1 - x).
            const int px = turned ? y : x;
            const int py = turned ? w - 1 - x : y;
            const size_t i = (static_cast<size_t>(py) * kPanelW + px) * 2;
            const uint16_t v = static_cast<uint16_t>(raw[i] << 8 | raw[i + 1]);
            const uint32_t r = (v >> 11) & 0x1F, g = (v >> 5) & 0x3F, b = v & 0x1F;
            rgb[static_cast<size_t>(y) * w + x] = (r * 255 / 31) << 16 | (g * 255 / 63) << 8 | (b * 255 / 31);
        }
    }
    return f != nullptr;
}

bool savePng(const std::string &path, const std::vector<uint32_t> &rgb, int w, int h) {
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<uint8_t> row(static_cast<size_t>(w) * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const uint32_t p = rgb[static_cast<size_t>(y) * w + x];
            row[x * 3] = static_cast<uint8_t>(p >> 16);
            row[x * 3 + 1] = static_cast<uint8_t>(p >> 8);
            row[x * 3 + 2] = static_cast<uint8_t>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return fclose(f) == 0;
}

#ifdef PANELVIEW_HAVE_SDL
// Raw touch values of a logical point: the inverse of x = (rawX - 2100) / 10.784483 + 160 and
// y = (rawY - 2000) / -13.0251 + 120, aimed at the pixel's middle so the driver's truncation lands on it.
void rawOf(int x, int y, int &rawX, int &rawY) {
    rawX = static_cast<int>(2100 + (x - 160 + 0.5) * 10.784483);
    rawY = static_cast<int>(2000 + (y - 120 + 0.5) * -13.0251);
}

// One input event as a reader with time fields of timeBits bits lays it out: seconds, microseconds, type,
// code, value.
void appendEvent(std::vector<char> &out, int timeBits, int type, int code, int value) {
    timeval now{};
    gettimeofday(&now, nullptr);
    auto put = [&out](const void *p, size_t n) { out.insert(out.end(), static_cast<const char *>(p), static_cast<const char *>(p) + n); };
    if (timeBits == 32) {
        const int32_t t[2] = {static_cast<int32_t>(now.tv_sec), static_cast<int32_t>(now.tv_usec)};
        put(t, sizeof t);
    } else {
        const int64_t t[2] = {static_cast<int64_t>(now.tv_sec), static_cast<int64_t>(now.tv_usec)};
        put(t, sizeof t);
    }
    const uint16_t tc[2] = {static_cast<uint16_t>(type), static_cast<uint16_t>(code)};
    put(tc, sizeof tc);
    const int32_t v = value;
    put(&v, sizeof v);
}

class TouchFifo {
public:
    TouchFifo(std::string path, int timeBits) : m_path(std::move(path)), m_timeBits(timeBits) {}
    ~TouchFifo() {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }
    // One batch: both axes (ABS_X carries the panel's y), the button when it changed, and a report.
    void send(int x, int y, int button) {
        if (m_fd < 0) {
            m_fd = open(m_path.c_str(), O_WRONLY | O_NONBLOCK);  // fails until the printer reads the FIFO
            if (m_fd < 0) {
                return;
            }
        }
        int rawX = 0, rawY = 0;
        rawOf(x, y, rawX, rawY);
        std::vector<char> batch;
        auto add = [&](int type, int code, int value) { appendEvent(batch, m_timeBits, type, code, value); };
        add(EV_ABS, ABS_Y, rawX);
        add(EV_ABS, ABS_X, rawY);
        if (button != m_button) {
            add(EV_KEY, BTN_TOUCH, button);
            m_button = button;
        }
        add(EV_SYN, SYN_REPORT, 0);
        const ssize_t len = static_cast<ssize_t>(batch.size());
        if (write(m_fd, batch.data(), static_cast<size_t>(len)) != len) {
            close(m_fd);  // the reader went away; open again with the next event
            m_fd = -1;
            m_button = 0;
        }
    }

private:
    std::string m_path;
    int m_timeBits;
    int m_fd = -1;
    int m_button = 0;
};

int runWindow(const Options &o) {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        fprintf(stderr, "panelview: no display (%s); use --png FILE\n", SDL_GetError());
        return 2;
    }
    std::vector<uint32_t> rgb;
    int w = 0, h = 0;
    readFrame(o, rgb, w, h);
    SDL_Window *win = SDL_CreateWindow("Tessaron panel", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, w * o.scale,
                                       h * o.scale, 0);
    SDL_Renderer *ren = win ? SDL_CreateRenderer(win, -1, 0) : nullptr;
    SDL_Texture *tex = ren ? SDL_CreateTexture(ren, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, w, h) : nullptr;
    if (tex == nullptr) {
        fprintf(stderr, "panelview: %s\n", SDL_GetError());
        SDL_Quit();
        return 2;
    }
    TouchFifo touch(o.root + "/dev/input/event0", o.eventTimeBits);
    bool down = false;
    for (bool running = true; running;) {
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
            if (ev.type == SDL_QUIT) {
                running = false;
            } else if (ev.type == SDL_MOUSEBUTTONDOWN && ev.button.button == SDL_BUTTON_LEFT) {
                down = true;
                touch.send(ev.button.x / o.scale, ev.button.y / o.scale, 1);
            } else if (ev.type == SDL_MOUSEBUTTONUP && ev.button.button == SDL_BUTTON_LEFT) {
                down = false;
                touch.send(ev.button.x / o.scale, ev.button.y / o.scale, 0);
            } else if (ev.type == SDL_MOUSEMOTION && down) {
                touch.send(ev.motion.x / o.scale, ev.motion.y / o.scale, 1);
            }
        }
        readFrame(o, rgb, w, h);
        SDL_UpdateTexture(tex, nullptr, rgb.data(), w * 4);
        SDL_RenderClear(ren);
        SDL_RenderCopy(ren, tex, nullptr, nullptr);
        SDL_RenderPresent(ren);
        SDL_Delay(30);
    }
    SDL_DestroyTexture(tex);
    SDL_DestroyRenderer(ren);
    SDL_DestroyWindow(win);
    SDL_Quit();
    return 0;
}
#endif

int usage() {
    fprintf(stderr, "usage: panelview --root DIR [--rotate 0|90] [--scale N] [--png FILE] [--event-time 32|64]\n");
    return 2;
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            return usage();
        }
        const char *v = argv[++i];
        if (a == "--root") {
            o.root = v;
        } else if (a == "--rotate") {
            o.rotate = atoi(v);
        } else if (a == "--scale") {
            o.scale = atoi(v) > 0 ? atoi(v) : 1;
        } else if (a == "--png") {
            o.png = v;
        } else if (a == "--event-time" && (std::string(v) == "32" || std::string(v) == "64")) {
            o.eventTimeBits = atoi(v);
        } else {
            return usage();
        }
    }
    if (o.root.empty() || (o.rotate != 0 && o.rotate != 90)) {
        return usage();
    }
    if (!o.png.empty()) {
        std::vector<uint32_t> rgb;
        int w = 0, h = 0;
        if (!readFrame(o, rgb, w, h)) {
            fprintf(stderr, "panelview: no panel frame under %s\n", o.root.c_str());
            return 1;
        }
        return savePng(o.png, rgb, w, h) ? 0 : 1;
    }
    // A printer that ends (a reboot) closes the FIFO under a write: the write fails instead of ending us.
    signal(SIGPIPE, SIG_IGN);
#ifdef PANELVIEW_HAVE_SDL
    return runWindow(o);
#else
    fprintf(stderr, "panelview: built without SDL2; use --png FILE\n");
    return 2;
#endif
}
