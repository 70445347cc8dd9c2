// Shared set-up of the RF tool tests: the transport pointed at a fake driver, a context opened the way
// the tool's start does it, and a captured standard output.
#pragma once

#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "etf_api.h"
#include "fake_driver.h"
#include "netlink_adapter.h"
#include "stdout_capture.h"

inline int rf_test_no_bt(void) { return 0; }

class RfTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = std::make_unique<FakeDriver>();
        adapter_set_protocol(NETLINK_USERSOCK);
        adapter_set_peer(driver->port());
        etf_set_stop_bt_hook(rf_test_no_bt);
        etf_set_connect_boot_wait(100);
        memset(&g_cli_param, 0, sizeof(g_cli_param));
    }

    void TearDown() override {
        stop();
        driver.reset();
        adapter_set_protocol(-1);
        adapter_set_peer(0xFFFFFFFFu);
    }

    // The tool's start: context, transport, Target layer, API context.
    int start(uint32_t timeout_ms = 1000) {
        ctx = ETF_Create(nullptr, nullptr);
        ETF_SetConnectionType(ctx, 5);
        ETF_SetRequestTimeout(ctx, timeout_ms, 0);
        if (adapter_connect() != 0) return -1;
        etf_target_open(ctx);
        ctx->fw_running.store(0);
        return ETF_GetAPIContext(ctx);
    }

    // Start with the firmware already in test mode.
    void startConnected(uint32_t timeout_ms = 1000) {
        driver->setConnected(true);
        ASSERT_EQ(0, start(timeout_ms));
        ASSERT_EQ(1, ctx->fw_running.load());
    }

    // Start and enter the test firmware through the connect, as a tool run after "connect" finds it.
    void startAndConnect(uint32_t timeout_ms = 1000) {
        ASSERT_EQ(0, start(timeout_ms));
        ASSERT_EQ(0, ETF_Connect(ctx));
    }

    void stop() {
        if (ctx != nullptr) {
            ETF_Stop(ctx);
            ctx = nullptr;
        }
        adapter_disconnect();
    }

    void capture() { m_capture.begin(); }
    std::string captured() { return m_capture.end(); }

    std::unique_ptr<FakeDriver> driver;
    EtfContext *ctx = nullptr;

private:
    StdoutCapture m_capture;
};
