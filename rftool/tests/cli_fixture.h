// Set-up of the command tests: a fake driver, the command state of a fresh run, a temporary device root
// that is also the working folder (for ./settings.ini), and helpers that run a command or a whole tool run.
#pragma once

#include <limits.h>
#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "cli.h"
#include "rf_fixture.h"
#include "tempdevroot.h"

class CliTest : public RfTest {
protected:
    void SetUp() override {
        RfTest::SetUp();
        root = std::make_unique<TempDeviceRoot>();
        if (getcwd(m_oldCwd, sizeof(m_oldCwd)) == nullptr) m_oldCwd[0] = '\0';
        ASSERT_EQ(0, chdir(root->dir().c_str()));
        cli_reset_state();
        init_test_settings(&g_test_settings);
        cli_set_input(nullptr);
        cli_set_counted_tx_wait_base(10000);
    }

    void TearDown() override {
        g_cli_state.ctx = nullptr;
        if (m_oldCwd[0] != '\0' && chdir(m_oldCwd) != 0) {
        }
        RfTest::TearDown();
        root.reset();
    }

    // A context on a firmware that already runs, handed to the commands.
    void connected() {
        startConnected();
        g_cli_state.ctx = ctx;
        driver->clearRequests();
    }

    // Runs one command handler (argv[1] is the command word); its printed text lands in `out`.
    int cmd(const std::vector<std::string> &words) { return call(dispatch_cmd, words); }

    // A whole tool run: settings, link, block fetch, command, block store.
    int run(const std::vector<std::string> &words) { return call(rfprobe_main, words); }

    // The requests with this id (sequence bits ignored), in order.
    std::vector<std::vector<uint8_t>> sent(uint16_t id) {
        std::vector<std::vector<uint8_t>> r;
        for (auto &q : driver->requests()) {
            if ((q.raw_id & HI_MSG_ID_MASK) == id) r.push_back(q.msg);
        }
        return r;
    }

    std::vector<uint16_t> ids() {
        std::vector<uint16_t> r;
        for (auto &q : driver->requests()) r.push_back(q.raw_id & HI_MSG_ID_MASK);
        return r;
    }

    // The MIB words written (offset, value), in order.
    std::vector<std::pair<uint32_t, uint32_t>> mibWrites() {
        std::vector<std::pair<uint32_t, uint32_t>> r;
        for (auto &m : sent(0x26)) r.push_back({hi_get_u32(m.data(), 4), hi_get_u32(m.data(), 8)});
        return r;
    }

    // The u32 parameter of a set-1 request.
    static uint32_t p1(const std::vector<uint8_t> &m) { return hi_get_u32(m.data(), 8); }

    std::unique_ptr<TempDeviceRoot> root;
    std::string out;

private:
    // Calls `entry` with "rfprobe" and the words as its arguments, capturing what it prints into `out`.
    int call(int (*entry)(int, char **), const std::vector<std::string> &words) {
        std::vector<std::string> all = {"rfprobe"};
        all.insert(all.end(), words.begin(), words.end());
        std::vector<char *> argv;
        for (auto &w : all) argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        capture();
        int rc = entry((int)all.size(), argv.data());
        out = captured();
        return rc;
    }

    char m_oldCwd[PATH_MAX];
};
