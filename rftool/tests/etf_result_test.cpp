/*
 * Pins the exact text printed for result codes and efuse status codes, with and without a context.
 * Each call is captured from standard output and compared in full, so a change of wording, tab or
 * bracket fails here.
 */
#include <gtest/gtest.h>

#include <string>

#include "etf_api.h"
#include "stdout_capture.h"

namespace {

// Output is captured for just this one call; it is back to normal on return, so the caller may
// print again.
std::string report(EtfContext *ctx, int code, const char *name) {
    StdoutCapture c;
    c.begin();
    etf_report_result(ctx, code, name);
    return c.end();
}

TEST(ResultCodes, TablePrintsNamesAndHints) {
    EtfContext *ctx = ETF_Create(nullptr, nullptr);
    // Indexed by the code itself. Entry 0 is empty because success prints nothing.
    const char *expected[11] = {
        "",
        "Op failed (1:BOOT_ERR_DECODE\tFirmware error!)\n",
        "Op failed (2:BOOT_ERR_CHECKSUM\tFirmware error!)\n",
        "Op failed (3:BOOT_ERR_FILE_SIZE\tFirmware error!)\n",
        "Op failed (4:BOOT_ERR_BAD_OP\tInvalid operation!)\n",
        "Op failed (5:BOOT_ERR_CONNECTED\tETF has already connected!)\n",
        "Op failed (6:BOOT_ERR_WLAN_MODE\tPlease turn off WIFI!)\n",
        "Op failed (7:ETF_ERR_NOT_CONNECT\tPlease connect first!)\n",
        "Op failed (8:ETF_ERR_IO_FAILED\tTry to solve it by reboot!)\n",
        "Op failed (9:ETF_ERR_DRIVER_HANG\tTry to solve it by reboot!)\n",
        "Op failed (10:ETF_ERR_CHECK_VERSION\tPlease upgrade rfprobe version!)\n",
    };
    for (int code = 0; code <= 10; ++code) {
        std::string out = report(ctx, code, "Op");
        EXPECT_EQ(expected[code], out) << code;
        printf("%s", out.c_str());  // the whole table shows in the test log
    }
    EXPECT_EQ("ETF_Connect failed (7:ETF_ERR_NOT_CONNECT\tPlease connect first!)\n", report(ctx, 7, "ETF_Connect"));
    // Codes outside 0 to 10 have no table entry and must fall back to the general text; -1 in
    // particular must not be used as an index.
    EXPECT_EQ("ETF_SetChannel failed (43:unknown error)\n", report(ctx, 43, "ETF_SetChannel"));
    EXPECT_EQ("ETF_SetChannel failed (255:unknown error)\n", report(ctx, 255, "ETF_SetChannel"));
    EXPECT_EQ("ETF_Connect failed (-1:unknown error)\n", report(ctx, -1, "ETF_Connect"));
    ETF_Destroy(ctx);
}

TEST(ResultCodes, WithoutAContext) {
    // Without a context the table codes use a different wording, while an unknown code such as 41
    // keeps the usual one.
    EXPECT_EQ("ETF_API: ERROR: ETF_Connect(): ErrCode:5, BOOT_ERR_CONNECTED\t ETF has already connected!)\n",
              report(nullptr, 5, "ETF_Connect"));
    EXPECT_EQ("X failed (41:unknown error)\n", report(nullptr, 41, "X"));
}

TEST(ResultCodes, EfuseStatus) {
    EtfContext *ctx = ETF_Create(nullptr, nullptr);
    // Efuse codes have their own names, with 10 the last known and 11 the first unknown. Here too,
    // 0 prints nothing and a null context changes the wording.
    struct Case {
        EtfContext *ctx;
        uint32_t status;
        const char *out;
    } cases[] = {
        {ctx, 0, ""},
        {ctx, 7, "ETF_RW_Efuse_Data failed! (ErrCode 7:EFUSE_STATUS_CODE__HAVEWRITE_ERR)\n"},
        {ctx, 10, "ETF_RW_Efuse_Data failed! (ErrCode 10:EFUSE_STATUS_CODE__INVALID_PARAMS)\n"},
        {ctx, 11, "ETF_RW_Efuse_Data failed! (11:unknown error)\n"},
        {nullptr, 3, "ETF_API ERROR! ETF_RW_Efuse_Data(): ErrCode:3, EFUSE_STATUS_CODE__PARSE_ERR)\n"},
    };
    for (const Case &c : cases) {
        StdoutCapture cap;
        cap.begin();
        etf_report_efuse_status(c.ctx, c.status);
        EXPECT_EQ(c.out, cap.end()) << c.status;
    }
    ETF_Destroy(ctx);
}

}  // namespace
