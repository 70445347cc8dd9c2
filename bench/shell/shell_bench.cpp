// The UI shell's figures: how long the program takes from its start to the first panel flush, how long a
// full redraw of a themed screen takes with its flush through the panel driver (SPI byte stream into the
// panel model) and how much the process's memory grows over the redraws, and how much CPU the idle program
// uses over 10 s.
#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "childprocess.h"
#include "lv_drivers.h"
#include "lvgl.h"
#include "startup.h"
#include "ui_theme.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A device root like run.sh prepares, removed again on destruction.
struct BenchRoot {
    BenchRoot() {
        char tmpl[] = "/tmp/tessaron-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        fs::copy(TESSARON_SIM_ROOTFS, dir, fs::copy_options::recursive);
        for (const char *d : {"/dev/input", "/mnt/UDISK", "/tmp", "/device/config", "/usr/share/fonts"}) {
            fs::create_directories(dir + d);
        }
        std::ofstream(dir + "/dev/spidev1.0");
        std::ofstream(dir + "/dev/lgc_gpio");
        mkfifo((dir + "/dev/input/event0").c_str(), 0600);
        const char *cjk = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";
        fs::create_symlink(cjk, dir + "/usr/share/fonts/msyh.ttc");
        fs::create_symlink(cjk, dir + "/usr/share/fonts/NotoSansKR-Regular.otf");
    }
    ~BenchRoot() { fs::remove_all(dir); }
    std::string dir;
};

// The printer with its board simulator in a fresh root.
struct Printer {
    Printer() {
        board = childprocess::spawn({TESSARON_MOTIONBOARD_SIM, "--link", root.dir + "/dev/ttyS2"}, {}, "");
        while (!fs::exists(root.dir + "/dev/ttyS2")) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        start = Clock::now();
        program = childprocess::spawn({TESSARON_PROGRAM}, {"TESSARON_ROOT=" + root.dir, "product=QX31"}, "");
    }
    ~Printer() {
        childprocess::stopChild(program);
        childprocess::stopChild(board);
    }
    // Waits until the first flush filled the panel; false after 20 s.
    bool waitFirstFlush() {
        const std::string panel = root.dir + "/dev/spidev1.0";
        while (Clock::now() - start < std::chrono::seconds(20)) {
            std::error_code ec;
            if (fs::file_size(panel, ec) >= 240u * 320u * 2u) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    }
    long cpuTicks() const {
        std::ifstream in("/proc/" + std::to_string(program) + "/stat");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream rest(text.substr(text.rfind(')') + 2));
        std::vector<std::string> fields((std::istream_iterator<std::string>(rest)), std::istream_iterator<std::string>());
        return fields.size() > 12 ? std::stol(fields[11]) + std::stol(fields[12]) : 0;  // utime + stime
    }
    BenchRoot root;
    pid_t board = -1;
    pid_t program = -1;
    Clock::time_point start;
};

void BM_StartupToFirstFlush(benchmark::State &state) {
    for (auto _ : state) {
        Printer printer;
        if (!printer.waitFirstFlush()) {
            state.SkipWithError("no panel flush within 20 s");
            return;
        }
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - printer.start).count());
    }
}
BENCHMARK(BM_StartupToFirstFlush)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_IdleCpuOverTenSeconds(benchmark::State &state) {
    for (auto _ : state) {
        Printer printer;
        if (!printer.waitFirstFlush()) {
            state.SkipWithError("no panel flush within 20 s");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const long before = printer.cpuTicks();
        std::this_thread::sleep_for(std::chrono::seconds(10));
        const long used = printer.cpuTicks() - before;
        state.counters["cpu_percent"] = 100.0 * static_cast<double>(used) / (10.0 * sysconf(_SC_CLK_TCK));
    }
}
BENCHMARK(BM_IdleCpuOverTenSeconds)->Unit(benchmark::kSecond)->Iterations(1);

// Resident memory of this process in KiB.
long residentKb() {
    std::ifstream in("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_FullRedrawAndFlush(benchmark::State &state) {
    BenchRoot root;
    setenv("TESSARON_ROOT", root.dir.c_str(), 1);
    lv_init();
    lcd_spidev_init();
    static std::vector<lv_color_t> buffer(240 * 320);
    lv_disp_t *disp = registerPanelDisplay(LV_DISP_ROT_90, buffer.data(), 240, 320);
    ui_theme_style_init(320, 240, 1, 2);
    // A settings-like screen: title bar, body, rows with labels and a slider.
    lv_obj_t *scr = lv_scr_act();
    lv_obj_t *title = lv_label_create(scr);
    lv_obj_add_style(title, &ui_theme_style[0], 0);
    lv_label_set_text(title, "Settings");
    lv_obj_t *body = lv_obj_create(scr);
    lv_obj_add_style(body, &ui_theme_style[2], 0);
    lv_obj_set_y(body, ui_get_header_height(240, true));
    for (int i = 0; i < 4; ++i) {
        lv_obj_t *btn = lv_btn_create(body);
        lv_obj_add_style(btn, &ui_theme_style[5], 0);
        lv_obj_set_size(btn, 280, 36);
        lv_obj_set_pos(btn, 10, 8 + 46 * i);
        lv_obj_t *label = lv_label_create(btn);
        lv_obj_add_style(label, &ui_theme_style[3], 0);
        lv_label_set_text_fmt(label, "Row %d 设置", i + 1);
        lv_obj_center(label);
    }
    lv_refr_now(disp);
    // The program redraws for as long as it runs (a long pre-print wait on the print screen): its memory must
    // not grow with the flushes.
    const long rssBefore = residentKb();
    for (auto _ : state) {
        lv_obj_invalidate(scr);
        lv_refr_now(disp);
    }
    state.counters["rss_growth_kb"] = static_cast<double>(residentKb() - rssBefore);
    lv_disp_remove(disp);
    lcd_spidev_exit();
    lv_deinit();
    unsetenv("TESSARON_ROOT");
}
BENCHMARK(BM_FullRedrawAndFlush)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
