/*
 * Checks how the radio calls turn their arguments into messages and read values back from replies.
 * Replies are planted with setReply(), and sent() finds the requests by id to compare their bytes.
 * Most of the checks concern number formats: sixteenths of a decibel, signed fields and payload
 * chunks sized from the connected device. Bad arguments have to be refused before anything reaches
 * the driver.
 */
#include <math.h>

#include <string>

#include "rf_fixture.h"

namespace {

class PhyApiTest : public RfTest {
protected:
    // Compares ids without the sequence bits, which change from request to request. The copies are
    // in sending order, and at(0) on an empty result throws, failing the test.
    std::vector<std::vector<uint8_t>> sent(uint16_t id) {
        std::vector<std::vector<uint8_t>> r;
        for (auto &q : driver->requests()) {
            if ((q.raw_id & HI_MSG_ID_MASK) == id) r.push_back(q.msg);
        }
        return r;
    }
};

TEST_F(PhyApiTest, ArgumentChecksSendNothing) {
    startConnected();
    driver->clearRequests();
    capture();
    // The calls run while this table is being built, so their output is complete before the loop
    // looks at the return codes.
    struct Case {
        const char *name;
        int rc;
    } cases[] = {
        {"ETF_SetOpPwr_Dbm 30.5", ETF_SetOpPwr_Dbm(ctx, 30.5f, 0)},
        {"ETF_SetOpPwrAuto_Dbm -101", ETF_SetOpPwrAuto_Dbm(ctx, -101.0f)},
        {"ETF_GetRx 3", ETF_GetRx(ctx, 3, nullptr, nullptr, nullptr)},
        {"ETF_SetChanBandwidth 3", ETF_SetChanBandwidth(ctx, 3)},
        {"ETF_SetPhyMode 4", ETF_SetPhyMode(ctx, 4)},
        {"ETF_SelectPacketId 4", ETF_SelectPacketId(ctx, 4)},
        {"ETF_SetCcaSensitiveTx 3", ETF_SetCcaSensitiveTx(ctx, 3)},
        {"ETF_RxSetMonitorMode", ETF_RxSetMonitorMode(ctx, 21847, 0, 0)},
        {"ETF_DefinePacketPayload", ETF_DefinePacketPayload(ctx, 0, nullptr, 10)},
        {"ETF_SetTxPower 16", ETF_SetTxPower(ctx, 16)},
        {"ETF_SetPhyOpState 5", ETF_SetPhyOpState(ctx, 5)},
    };
    std::string text = captured();
    for (auto &c : cases) EXPECT_EQ(ETF_ERR_INVALID_ARG, c.rc) << c.name;
    EXPECT_EQ(std::string::npos, text.find("ETF_SetPhyOpState"));  // refused without a report
    // An invalid argument has code 9, which the result table prints under the name
    // ETF_ERR_DRIVER_HANG.
    EXPECT_NE(std::string::npos, text.find("ETF_SetOpPwr_Dbm failed (9:ETF_ERR_DRIVER_HANG"));
    // Band 1 is a known value that is not supported, while 2 is outside the range, so the two
    // codes differ.
    EXPECT_EQ(ETF_ERR_NOT_SUPPORTED, ETF_SetBand(ctx, 1));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_SetBand(ctx, 2));
    float rssi = 5, rcpi = 5;
    EXPECT_EQ(1, ETF_GetRxFrameRssi(ctx, &rssi, &rcpi));
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(PhyApiTest, PowerInSixteenthsOfADecibel) {
    startConnected();
    driver->clearRequests();
    EXPECT_EQ(0, ETF_SetOpPwr_Dbm(ctx, 12.5f, 0));
    auto m = sent(0x2F9).at(0);
    ASSERT_EQ(16u, m.size());
    // 12.5 dBm times 16 is 200.
    EXPECT_EQ(200u, hi_get_u32(m.data(), 8));
    EXPECT_EQ(0u, hi_get_u32(m.data(), 12));
    EXPECT_EQ(0, ETF_SetOpPwrAuto_Dbm(ctx, -1.5f));
    EXPECT_EQ(0xFFE8u, hi_get_u32(sent(0x2FF).at(0).data(), 8));  // -24 as 16 bits

    std::vector<uint8_t> q(12, 0);
    // The reply holds the same 16-bit pattern as sent above: 0xFFE8 is 65512, minus 65536 is -24,
    // and -24 / 16 is -1.5. Reading it as unsigned would give a large positive power.
    hi_put_u32(q.data(), 8, 0xFFE8);
    driver->setReply(0x2FD, q);
    double dbm = 0;
    EXPECT_EQ(0, ETF_GetOpPwr_Dbm(ctx, 2, &dbm));
    EXPECT_DOUBLE_EQ(-1.5, dbm);
    EXPECT_EQ(2u, hi_get_u32(sent(0x2FD).at(0).data(), 8));
}

TEST_F(PhyApiTest, RssiConversions) {
    startConnected();
    // Bit 28 selects the logarithmic form: 0x100000 * 2^-22 is 0.25, about -6.02 dB. The plain
    // form takes 10 bits: 0x3FC is 1020 - 1024 = -4 quarters, or -1, and 0x0FF is 255 / 4 = 63.75.
    struct Case {
        uint32_t word;
        double rssi;
    } cases[] = {
        {0x10000000u | 0x100000u, 10 * log10(0x100000 * pow(2.0, -22))},
        {0x3FC, -1.0},   // low 10 bits as a signed number, in quarters
        {0x0FF, 63.75},
        {0x20000000u, 99.0},  // neither form: the output stays
    };
    for (auto &c : cases) {
        std::vector<uint8_t> m(12, 0);
        hi_put_u32(m.data(), 8, c.word);
        driver->setReply(0x2CB, m);
        // Preset to a value that no converted case yields, so an output left alone can be told
        // from one that was written.
        double rssi = 99.0;
        EXPECT_EQ(0, ETF_PHY_MOD_GetRSSI(ctx, &rssi));
        EXPECT_DOUBLE_EQ(c.rssi, rssi) << std::hex << c.word;
    }
}

TEST_F(PhyApiTest, PayloadChunksFollowTheInputBuffer) {
    startAndConnect();  // input buffer 1024: 1008 data bytes per chunk
    driver->clearRequests();
    std::vector<uint8_t> data(2500);
    for (size_t i = 0; i < data.size(); ++i) data[i] = (uint8_t)i;
    EXPECT_EQ(0, ETF_DefinePacketPayload(ctx, 3, data.data(), (uint32_t)data.size()));
    auto chunks = sent(0x22);
    ASSERT_EQ(3u, chunks.size());
    // A message of 1024 bytes less the 16 in front of the data leaves 1008, so 2500 bytes split
    // into 1008 + 1008 + 484. Offsets count from the start of the whole payload.
    const uint16_t n[3] = {1008, 1008, 484}, off[3] = {0, 1008, 2016};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(n[i] + 16u, chunks[i].size());
        EXPECT_EQ(3u, hi_get_u32(chunks[i].data(), 8));
        EXPECT_EQ(n[i], hi_get_u16(chunks[i].data(), 12));
        EXPECT_EQ(off[i], hi_get_u16(chunks[i].data(), 14));
        EXPECT_EQ(data[off[i]], chunks[i][16]);
    }
    driver->clearRequests();
    // An empty payload still sends one message, consisting of the 16 leading bytes alone.
    EXPECT_EQ(0, ETF_DefinePacketPayload(ctx, 0, nullptr, 0));
    EXPECT_EQ(16u, sent(0x22).at(0).size());
}

TEST_F(PhyApiTest, ComprehensiveTransmissionChecksTheCount) {
    startAndConnect();
    std::vector<uint8_t> cnf(28, 0);
    // The confirm reports 9 frames sent where 10 were asked for. The call must turn this into
    // ETF_ERR_TX_COUNT even though the request itself was answered.
    hi_put_u32(cnf.data(), 16, 9);
    driver->setReply(0x46, cnf);
    uint8_t payload[4] = {1, 2, 3, 4};
    capture();
    int rc = ETF_TransmitPackets_Comprehensive(ctx, 1, 10, 3, 1, 0, 5, 0, payload, 4, 0, 1, 1, 0);
    std::string text = captured();
    EXPECT_EQ(ETF_ERR_TX_COUNT, rc);
    EXPECT_NE(std::string::npos, text.find("txed=9, acked=0\n"));
    EXPECT_NE(std::string::npos, text.find("ETF_TransmitPackets_Comprehensive failed (42:unknown error)\n"));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_TransmitPackets_Comprehensive(ctx, 7, 0, 0, 0, 0, 0, 0, nullptr, 0, 0, 0, 0, 0));
}

}  // namespace
