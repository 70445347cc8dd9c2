/*
 * Checks the memory, register, efuse and register-table calls from both ends: the result the
 * caller gets and the messages the fake driver recorded. The fake keeps written bytes in a memory
 * of its own, so a test can write through one call and read back through another. The fixture
 * connects first and then clears the record, so the counted requests belong to the test alone.
 * Message sizes and offsets are spelled out as numbers, so a change of layout or chunk size shows
 * up here.
 */
#include <vector>

#include "rf_fixture.h"
#include "tempdevroot.h"

namespace {

class SysReqTest : public RfTest {
protected:
    void SetUp() override {
        RfTest::SetUp();
        startAndConnect();
        // Has to follow the connect, whose own requests would otherwise be counted.
        driver->clearRequests();
    }

    // Masks the sequence number out of the id before comparing, because numbered messages of one
    // kind differ in those bits.
    std::vector<FakeDriver::Request> sent(uint16_t id) {
        std::vector<FakeDriver::Request> out;
        for (auto &r : driver->requests()) {
            if ((r.raw_id & HI_MSG_ID_MASK) == id) out.push_back(r);
        }
        return out;
    }
};

TEST_F(SysReqTest, MemoryReadIsSplitAt1024Bytes) {
    const uint32_t base = 0x20000010;
    std::vector<uint8_t> out(2500, 0);
    ASSERT_EQ(0, ETF_ReadMemory(ctx, base, (uint32_t)out.size(), out.data()));
    auto r = sent(0x00);
    ASSERT_EQ(3u, r.size());
    // 2500 = 1024 + 1024 + 452, and the addresses step by 1024: 0x20000010, 0x20000410,
    // 0x20000810.
    const uint32_t counts[3] = {1024, 1024, 452};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(12u, r[i].msg.size());
        EXPECT_EQ(base + 1024u * i, hi_get_u32(r[i].msg.data(), 4));
        EXPECT_EQ(counts[i], hi_get_u16(r[i].msg.data(), 8));
        EXPECT_EQ(0x00C0, hi_get_u16(r[i].msg.data(), 10));
    }
    // Memory never written reads as address * 13 + 7 in 8 bits, so 0x20000010 gives 0xD7, and data
    // that is off by a byte does not match.
    for (uint32_t i = 0; i < out.size(); ++i) ASSERT_EQ(driver->memByte(base + i), out[i]) << i;

    uint32_t word = 0;
    driver->setMemWord(0x3000, 0xCAFEF00D);
    EXPECT_EQ(0, ETF_ReadRegister(ctx, 0x3000, &word));
    EXPECT_EQ(0xCAFEF00Du, word);
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_ReadMemory(ctx, base, 4, nullptr));
}

TEST_F(SysReqTest, MemoryRangeWriteCarriesItsAlignmentBytes) {
    const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
    // 0x1002 lies 2 bytes past a word boundary, so 2 filler bytes go ahead of the data. The count
    // is 2 + 6 = 8, the message 12 + 8 = 20 bytes, and the data starts at offset 14, while the
    // address field stays unaligned.
    ASSERT_EQ(0, ETF_WriteMemoryRange(ctx, 0x1002, data, 6));
    auto r = sent(0x01);
    ASSERT_EQ(1u, r.size());
    const auto &m = r[0].msg;
    ASSERT_EQ(20u, m.size());
    EXPECT_EQ(0x1002u, hi_get_u32(m.data(), 4));
    EXPECT_EQ(8u, hi_get_u16(m.data(), 8));
    EXPECT_EQ(0u, hi_get_u16(m.data(), 10));
    EXPECT_EQ(0, memcmp(m.data() + 14, data, 6));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(data[i], driver->memByte(0x1002 + i));

    // A long range is cut so that each padded chunk fits the firmware's input buffer.
    driver->clearRequests();
    std::vector<uint8_t> big(3000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = (uint8_t)(i * 7);
    ASSERT_EQ(0, ETF_WriteMemoryRange(ctx, 0x5001, big.data(), (uint32_t)big.size()));
    // The limit covers the whole message, the 12-byte head and the filler included, not just the
    // data.
    for (const auto &c : sent(0x01)) EXPECT_LE(c.msg.size(), 1024u);
    std::vector<uint8_t> back(big.size());
    // The fake works out the filler from each chunk's own address, so a chunk padded for another
    // address would come back shifted.
    ASSERT_EQ(0, ETF_ReadMemory(ctx, 0x5001, (uint32_t)back.size(), back.data()));
    EXPECT_EQ(big, back);
}

TEST_F(SysReqTest, RegisterListsAreSplitAtTheirChunkSizes) {
    std::vector<uint32_t> addresses(300), values(300), written(300);
    for (uint32_t i = 0; i < 300; ++i) {
        addresses[i] = 0x40000000 + 4 * i;
        written[i] = 0x1000 + i;
    }
    ASSERT_EQ(0, ETF_WriteRegsterEx(ctx, addresses.data(), written.data(), 300));
    auto w = sent(0x06);
    ASSERT_EQ(3u, w.size());  // 128 + 128 + 44 pairs
    EXPECT_EQ(128u, hi_get_u16(w[0].msg.data(), 4));
    EXPECT_EQ(44u, hi_get_u16(w[2].msg.data(), 4));
    // The message has one size however few pairs it holds: 8 + 128 * 4 addresses + 128 * 4 values
    // = 1032. The values start at offset 520 even with 44 pairs.
    for (const auto &c : w) EXPECT_EQ(1032u, c.msg.size());

    ASSERT_EQ(0, ETF_ReadRegsterEx(ctx, addresses.data(), values.data(), 300));
    auto r = sent(0x05);
    ASSERT_EQ(2u, r.size());  // 256 + 44 addresses
    EXPECT_EQ(256u, hi_get_u16(r[0].msg.data(), 4));
    // A read carries only the addresses in use, here 8 + 4 * 256 = 1032 bytes.
    EXPECT_EQ(8u + 4 * 256, r[0].msg.size());
    EXPECT_EQ(44u, hi_get_u16(r[1].msg.data(), 4));
    EXPECT_EQ(written, values);

    std::vector<uint32_t> block(300, 0xA5A5A5A5);
    // 300 words are 1200 bytes, cut into 1024 and 176, the latter being 4 * 44.
    ASSERT_EQ(0, ETF_WriteRegBlk(ctx, 0x50000000, block.data(), 300));
    auto b = sent(0x01);
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ(12u + 1024, b[0].msg.size());
    EXPECT_EQ(0x50000000u + 1024, hi_get_u32(b[1].msg.data(), 4));
    EXPECT_EQ(4u * 44, hi_get_u16(b[1].msg.data(), 8));

    uint32_t v = 0;
    ASSERT_EQ(0, ETF_HwWriteReg(ctx, 0x6000, 0x87654321));
    ASSERT_EQ(0, ETF_HwReadReg(ctx, 0x6000, &v));
    EXPECT_EQ(0x87654321u, v);
}

TEST_F(SysReqTest, ArgumentsOutsideTheirRangeSendNothing) {
    uint32_t v = 0;
    capture();
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_GetMib(ctx, 6, &v));
    // The excessive length decides the result although the pointer is null as well; with a length
    // of 100 the missing data is reported instead.
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_SendRawMsgToTgtProxy(ctx, nullptr, 8189));
    EXPECT_EQ(ETF_ERR_RAW_NO_DATA, ETF_SendRawMsgToTgtProxy(ctx, nullptr, 100));
    std::vector<uint8_t> raw(2000, 1);
    EXPECT_EQ(ETF_ERR_RAW_TOO_LONG, ETF_SendRawMsgToTgtProxy(ctx, raw.data(), 2000));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_ConfigDebugPort(ctx, 32, 0, 0, 0));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_SelfTest(ctx, 5, nullptr));
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_GetMacAddr(ctx, 3, raw.data()));
    std::string out = captured();
    EXPECT_NE(std::string::npos, out.find("ETF_GetMib failed (9:ETF_ERR_DRIVER_HANG\tTry to solve it by reboot!)\n"));
    EXPECT_NE(std::string::npos, out.find("ETF_SendRawMsgToTgtProxy failed (3:BOOT_ERR_FILE_SIZE"));
    // Every refused call above must stop before it sends anything, or one of its requests would be
    // listed here.
    EXPECT_TRUE(driver->requests().empty());

    EXPECT_EQ(0, ETF_GetMib(ctx, 8, &v));
    // The offset is added to the MIB base held in the context; offset 8 passes where 6 was
    // refused.
    EXPECT_EQ(ctx->mib_base + 8, hi_get_u32(sent(0x00).at(0).msg.data(), 4));
    EXPECT_EQ(ETF_ERR_NO_CONTEXT, ETF_ReadMemory(nullptr, 0, 4, raw.data()));
}

TEST_F(SysReqTest, BlockInitSendsPairsMostSignificantByteFirst) {
    TempDeviceRoot root;
    // The text mixes both comment forms, blank lines and trailing spaces with 1 + 16 = 17 pairs. A
    // message holds 16 pairs, so the last one travels alone in 4 + 8 = 12 bytes.
    std::string text = "// block\n0x00001000,0x12345678\n/* more */\n";
    for (int i = 1; i < 17; ++i) {
        char line[64];
        snprintf(line, sizeof(line), "0x%08x,0x%08x  \n\n", 0x2000 + 4 * i, i);
        text += line;
    }
    root.write("/sdcard/block.txt", text);
    ASSERT_EQ(0, ETF_BlockRegInit(ctx, "/sdcard/block.txt"));
    auto r = sent(0x63);
    ASSERT_EQ(2u, r.size());
    EXPECT_EQ(4u + 16 * 8, r[0].msg.size());
    EXPECT_EQ(12u, r[1].msg.size());
    const uint8_t first[8] = {0x00, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(0, memcmp(r[0].msg.data() + 4, first, 8));

    driver->clearRequests();
    // The digits are fewer than the eight used in the accepted file. The whole file is refused,
    // and no request goes out.
    root.write("/sdcard/bad.txt", "0x1000,0x12\n");
    EXPECT_EQ(ETF_ERR_FILE, ETF_BlockRegInit(ctx, "/sdcard/bad.txt"));
    EXPECT_EQ(ETF_ERR_FILE, ETF_BlockRegInit(ctx, "/sdcard/missing.txt"));
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(SysReqTest, RegisterDumpAndBinaryFile) {
    TempDeviceRoot root;
    driver->setMemWord(0x7000, 0x1234ABCD);
    driver->setMemWord(0x7004, 0x00000042);
    // Addresses are read as hex with or without the 0x in front.
    root.write("/sdcard/regs.txt", "0x7000, 7004\n");
    ASSERT_EQ(0, ETF_DumpRegistersToFile(ctx, "/sdcard/regs.txt", "/sdcard/dump.txt"));
    // Only the low 16 bits of a value reach the dump, so 0x1234ABCD is written as 0x0000abcd.
    EXPECT_EQ("0x00007000,0x0000abcd\n0x00007004,0x00000042\n", root.read("/sdcard/dump.txt"));

    const uint8_t bytes[3] = {9, 8, 7};
    ASSERT_EQ(0, WriteBufferIntoBinaryFile(bytes, 3, "/sdcard/ram.bin"));
    EXPECT_EQ(std::string("\x09\x08\x07", 3), root.read("/sdcard/ram.bin"));
    capture();
    EXPECT_EQ(ETF_ERR_FILE, WriteBufferIntoBinaryFile(bytes, 3, "/sdcard/no/such/dir/ram.bin"));
    EXPECT_EQ("WriteBufferIntoBinaryFile failed (37:unknown error)\n", captured());
}

TEST_F(SysReqTest, RfAccessRestoresTheBusModeWithoutHidingAFailure) {
    uint8_t out[8];
    ASSERT_EQ(0, ETF_ReadMemoryRfAccess(ctx, 0x7000, 8, out, 1));
    std::vector<uint16_t> ids;
    for (auto &r : driver->requests()) ids.push_back(r.raw_id & HI_MSG_ID_MASK);
    // The mode is read with 0x2AF, set with 0x2AE, put back with a second 0x2AE, and the 8 bytes
    // between are fetched as two words.
    EXPECT_EQ((std::vector<uint16_t>{0x2AF, 0x2AE, 0x3A, 0x3A, 0x2AE}), ids);
    EXPECT_EQ(1u, hi_get_u32(driver->requests()[1].msg.data(), 8));
    // The 0 put back is the mode the fake reported in its 0x2AF confirm; the 1 before it is the
    // call's last argument.
    EXPECT_EQ(0u, hi_get_u32(driver->requests()[4].msg.data(), 8));
    for (int i = 0; i < 8; ++i) EXPECT_EQ(driver->memByte(0x7000 + i), out[i]);

    driver->setStatus(0x3A, 4);
    capture();
    // The status of the failed read has to come through, not the success of a 0x2AE.
    EXPECT_EQ(4, ETF_ReadMemoryRfAccess(ctx, 0x7000, 8, out, 1));
    captured();
}

TEST_F(SysReqTest, EfuseWriteOfAWrittenMacShowsIt) {
    driver->setStatus(0x2C, 7);
    uint8_t in[16] = {0};
    in[0] = 1;  // kind
    capture();
    EXPECT_EQ(7, ETF_WriteEfuseData(ctx, in));
    // The address shown is taken from the confirm itself, where the fake puts 0x10 to 0x15 at
    // offset 11.
    EXPECT_EQ("ETF_RW_Efuse_Data failed! (ErrCode 7:EFUSE_STATUS_CODE__HAVEWRITE_ERR)\n"
              "MAC Address has been written before! Data is : 10:11:12:13:14:15\n"
              "You can use cmd 'etf write_efuse MAC_F [mac_addr]' to force writting!\n",
              captured());
    auto m = sent(0x2C).at(0).msg;
    EXPECT_EQ(96u, m.size());
    EXPECT_EQ(0xFE, m[12]);

    uint8_t mac[6];
    ASSERT_EQ(0, ETF_GetMacAddr(ctx, 1, mac));
    EXPECT_EQ(0xA0, mac[0]);
    EXPECT_EQ(0xA5, mac[5]);
}

}  // namespace

namespace {

TEST_F(SysReqTest, RegisterTableRoundTrip) {
    TempDeviceRoot root;
    root.write("/sdcard/table.txt",
               "REG_A hex40001000 = hex11\nREG_B\thex40001004 = hex22\n\nREG_C hex40002000 = hexABCD1234\n");
    // The table is global, not part of the context, so it keeps its entries until something
    // changes it. Spaces, tabs and blank lines are all accepted between the fields and entries.
    ASSERT_EQ(0, etf_regtable_load("/sdcard/table.txt"));
    ASSERT_EQ(3u, g_etf_reg_count);
    EXPECT_STREQ("REG_B", g_etf_reg_table[1].name);

    ASSERT_EQ(0, etf_regtable_write(ctx));
    auto w = sent(0x01);
    ASSERT_EQ(2u, w.size());  // the two neighbours go in one block
    EXPECT_EQ(8u, hi_get_u16(w[0].msg.data(), 8));

    ASSERT_EQ(0, etf_regtable_read(ctx));
    EXPECT_EQ(0x22u, g_etf_reg_table[1].read_back);
    // Starts at 9 so that the 0 below can only come from the call.
    uint32_t mismatches = 9;
    ASSERT_EQ(0, etf_regtable_verify(ctx, &mismatches));
    EXPECT_EQ(0u, mismatches);
    ASSERT_EQ(0, etf_regtable_save("/sdcard/saved.txt"));
    // Saving drops the leading 4 of each address and the upper half of each value: hex40002000 =
    // hexABCD1234 becomes hex00002000 = hex1234.
    EXPECT_EQ("REG_A\thex00001000 = hex11\nREG_B\thex00001004 = hex22\nREG_C\thex00002000 = hex1234\n",
              root.read("/sdcard/saved.txt"));

    // Without the hex prefix the line is not accepted.
    root.write("/sdcard/bad.txt", "REG_A 40001000 = 11\n");
    EXPECT_EQ(ETF_ERR_FILE, etf_regtable_load("/sdcard/bad.txt"));
}

}  // namespace
