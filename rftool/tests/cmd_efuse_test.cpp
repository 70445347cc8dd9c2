/*
 * Runs the efuse, MAC address, SDD and antifuse commands against a fake driver and a fake file
 * root, then checks the return code, the printed text and the raw request bytes. EfuseTest builds
 * efuse read answers; SddCmdTest extends it with a small SDD file that the commands read and
 * patch. The tests call connected() first, then cmd(), which leaves the text of the latest command
 * in out. Requests pile up in the driver until clearRequests(), so later counts in a test depend
 * on what earlier commands sent.
 */
#include <string>

#include "cli_fixture.h"

namespace {

// write_efuse prints this text alone for an unknown region name, but for bad values of a known
// region a "ret = -1" line follows, which is why the cases below append it.
const std::string kInvalid = "Invalid params input!Please check again!\n";

class EfuseTest : public CliTest {
protected:
    // An efuse read answer: status, write count and data.
    void efuseAnswer(uint32_t status, uint8_t writes, std::vector<uint8_t> data) {
        // The data follows a 12-byte header, so an empty vector gives a header-only answer, as
        // used for the error and no-data statuses.
        std::vector<uint8_t> m(12 + data.size(), 0);
        hi_put_u32(m.data(), 4, status);
        m[10] = writes;
        std::copy(data.begin(), data.end(), m.begin() + 12);
        driver->setReply(0x2B, m);
    }
};

// The request is 96 bytes long: region at offset 4, force flag at 10, the region's complement at
// 12 and six data bytes from 13. A layout change in the command has to be mirrored in these
// offsets.
TEST_F(EfuseTest, WritesCarryTheirRegionForceFlagAndDataBytes) {
    connected();
    struct Case {
        std::vector<std::string> args;
        uint16_t region;
        // The _F form of a region name sets this to 1; the region number and the data packing stay
        // the same.
        uint8_t force;
        // The three POUT_CAL values are packed as 7-bit fields, lowest first. For 1a, 2b, 3c: 0x1A
        // plus bit 0 of 0x2B in bit 7 gives 0x9A, 0x2B >> 1 gives 0x15 (the low two bits of 0x3C
        // are 0), and 0x3C >> 2 gives 0x0F. Unused bytes stay 0.
        std::vector<uint8_t> data;
    } cases[] = {
        {{"POUT_CAL", "1a", "2b", "3c"}, 3, 0, {0x9A, 0x15, 0x0F, 0, 0, 0}},
        {{"POUT_CAL_F", "0x7f", "0", "1"}, 3, 1, {0x7F, 0x40, 0x00, 0, 0, 0}},
        {{"POUT_CAL_BT", "1", "2", "3"}, 6, 0, {0x01, 0xC1, 0x00, 0, 0, 0}},
        {{"DCXO_TRIM", "7f"}, 2, 0, {0x7F, 0, 0, 0, 0, 0}},
        {{"DCXO_TRIM_F", "1"}, 2, 1, {0x01, 0, 0, 0, 0, 0}},
        {{"MAC", "00:1a:2B:3c:4D:5e"}, 4, 0, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}},
        {{"MAC_F", "ff:ff:ff:ff:ff:fe"}, 4, 1, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    };
    for (auto &c : cases) {
        driver->clearRequests();
        std::vector<std::string> words = {"write_efuse"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(0, cmd(words)) << c.args[0];
        auto w = sent(0x2C);
        ASSERT_EQ(1u, w.size()) << c.args[0];
        ASSERT_EQ(96u, w[0].size());
        EXPECT_EQ(c.region, hi_get_u16(w[0].data(), 4));
        EXPECT_EQ(c.force, w[0][10]);
        // The cast keeps the low byte of the complement, so region 3 is expected as 0xFC.
        EXPECT_EQ((uint8_t)~c.region, w[0][12]);
        EXPECT_EQ(c.data, std::vector<uint8_t>(w[0].begin() + 13, w[0].begin() + 19)) << c.args[0];
        // A MAC write (region 4) is left out of this check; the other regions must send exactly
        // one read for the same region number.
        if (c.region != 4) {
            // The region is read before it is written.
            ASSERT_EQ(1u, sent(0x2B).size());
            EXPECT_EQ(c.region, hi_get_u16(sent(0x2B)[0].data(), 4));
        }
    }
}

TEST_F(EfuseTest, PoutCalPrintsItsValues) {
    connected();
    EXPECT_EQ(0, cmd({"write_efuse", "POUT_CAL", "1a", "2b", "3c"}));
    // The single values come out from high to low, while the summary line runs from low to high.
    EXPECT_EQ("value = 0x3c\nvalue = 0x2b\nvalue = 0x1a\nlow:0x1a\tmid:0x2b\thigh:0x3c\n", out);
}

// Every row must return -1 with exactly this text. Values are hexadecimal and limited to 7 bits:
// 80 is 128 and is refused, and 17f is refused as a whole instead of being cut down to 7f.
TEST_F(EfuseTest, WrongCountsAndValuesAreRefusedBeforeAnythingIsSent) {
    connected();
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{}, "No param input!Please input params!\n"},
        {{"POUT_CAL", "1a", "2b"}, kInvalid + "ret = -1\n"},
        {{"POUT_CAL", "1a", "2b", "3c", "4d"}, kInvalid + "ret = -1\n"},
        {{"POUT_CAL", "80", "1", "1"}, kInvalid + "ret = -1\n"},
        {{"POUT_CAL_BT", "zz", "1", "1"}, kInvalid + "ret = -1\n"},
        {{"DCXO_TRIM"}, kInvalid + "ret = -1\n"},
        {{"DCXO_TRIM", "7f", "1"}, kInvalid + "ret = -1\n"},
        {{"DCXO_TRIM", "80"}, "[write_dcxo_trim],2892 exit! reference value:0~127.\nret = -1\n"},
        {{"DCXO_TRIM", "0"}, "[write_dcxo_trim],2892 exit! reference value:0~127.\nret = -1\n"},
        {{"DCXO_TRIM_F", "17f"}, "[write_dcxo_trim],2892 exit! reference value:0~127.\nret = -1\n"},
        {{"MAC"}, "No param input!Please input params!\nret = -1\n"},
        {{"MAC", "00:11:22:33:44:55", "x"}, "Too much  params!\nret = -1\n"},
        {{"MAC", "00:11:22:33:44:5"}, "Param length should be 17!\nret = -1\n"},
        {{"MAC", "00-11:22:33:44:55"}, "There is a param error!\nret = -1\n"},
        {{"MAC_F", "00:11:22:3g:44:55"}, "There is a param error: 3g:44:55!\nret = -1\n"},
        {{"CHIPID", "1"}, "not support yet!\n"},
        {{"USER_AREA", "1"}, "not support yet!\n"},
        {{"SERIAL", "1"}, kInvalid},
    };
    for (auto &c : cases) {
        std::vector<std::string> words = {"write_efuse"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(-1, cmd(words)) << (c.args.empty() ? "" : c.args[0]);
        EXPECT_EQ(c.text, out);
    }
    // Checked once after the loop, so it covers all rows: neither the efuse read nor the write may
    // go out for a refused input.
    EXPECT_TRUE(driver->requests().empty());

    // A failing write or read says so.
    driver->setStatus(0x2C, 7);
    // The MAC is well formed here, so the request is sent and fails with the driver's status; the
    // user is then pointed to the forced variant.
    EXPECT_EQ(-1, cmd({"write_efuse", "MAC", "00:11:22:33:44:55"}));
    EXPECT_NE(std::string::npos, out.find("You can use cmd 'etf write_efuse MAC_F [mac_addr]' to force writting!\n"));
    efuseAnswer(4, 1, {});
    EXPECT_EQ(-1, cmd({"write_efuse", "DCXO_TRIM", "10"}));
    EXPECT_NE(std::string::npos, out.find("read efuse error!--4\nret = -1\n"));
    // The one write is the failed MAC write above. The DCXO_TRIM command stopped at its failed
    // read, so it added none.
    EXPECT_EQ(1u, sent(0x2C).size());
}

TEST_F(EfuseTest, ReadEfuseShowsEachRegion) {
    connected();
    // The same bytes that writing 1a, 2b, 3c produces, so this checks the unpacking as the reverse
    // of the write test. A write count of 3 in the answer is shown as 2 writes left.
    efuseAnswer(0, 3, {0x9A, 0x15, 0x0F, 0, 0, 0});
    EXPECT_EQ(0, cmd({"read_efuse", "POUT_CAL"}));
    EXPECT_EQ("[POUT_CAL]:you can write 2 times.\npout_cal:\nlow :1a\nmid :2b\nhigh:3c\n\n", out);

    efuseAnswer(0, 1, {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E});
    EXPECT_EQ(0, cmd({"read_efuse", "MAC"}));
    EXPECT_EQ("00:1a:2b:3c:4d:5e\n", out);

    // Status 6 means an empty region and is not treated as an error: the command still returns 0.
    // Compare status 4 in the test above, which fails.
    efuseAnswer(6, 0, {});
    EXPECT_EQ(0, cmd({"read_efuse", "DCXO_TRIM"}));
    EXPECT_EQ("[DCXO_TRIM] There is no data in the region.\n", out);

    driver->clearRequests();
    // Twelve bits need two bytes, so two are printed. Start bit and length travel in the request
    // at offsets 6 and 8.
    efuseAnswer(0, 0, {0xAB, 0x0C});
    EXPECT_EQ(0, cmd({"read_efuse", "USER_AREA", "-s", "0", "-l", "12"}));
    EXPECT_EQ("start_bit=0, length=12 \n0xab 0x0c \n", out);
    auto r = sent(0x2B).at(0);
    EXPECT_EQ(5, hi_get_u16(r.data(), 4));
    EXPECT_EQ(0, hi_get_u16(r.data(), 6));
    EXPECT_EQ(12, hi_get_u16(r.data(), 8));

    driver->clearRequests();
    // 600 + 100 = 700 exceeds 658, though each number is acceptable alone. A start of 658 is
    // refused by itself, because the last bit is 657.
    EXPECT_EQ(-1, cmd({"read_efuse", "USER_AREA", "-s", "600", "-l", "100"}));
    EXPECT_EQ("Sum of satrt_bit and length can't be larger than 658!\n", out);
    EXPECT_EQ(-1, cmd({"read_efuse", "USER_AREA"}));
    EXPECT_EQ("Please input start_bit and len when reading user_area!\n", out);
    EXPECT_EQ(-1, cmd({"read_efuse", "USER_AREA", "-s", "658"}));
    EXPECT_EQ("Read efuse: start_bit should be 0 to 657!\nParams set error!\n", out);
    // The start bit option belongs to USER_AREA; with another region it makes the command invalid.
    EXPECT_EQ(-1, cmd({"read_efuse", "MAC", "-s", "1"}));
    EXPECT_EQ(kInvalid, out);
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(EfuseTest, MacAddresses) {
    connected();
    EXPECT_EQ(0, cmd({"get_mac"}));
    EXPECT_EQ("Source mac address:\tA0:A1:A2:A3:A4:A5\nDest mac address:\tA0:A1:A2:A3:A4:A5\n"
              "BSSID:\t\t\tA0:A1:A2:A3:A4:A5\n",
              out);
    // Each option sends its own 0x38 request, the BSSID carrying 2 and the source address 0. Input
    // may be lower case, the echo is upper case.
    EXPECT_EQ(0, cmd({"set_mac", "-t", "01:02:03:04:05:0a", "-s", "aa:bb:cc:dd:ee:ff"}));
    EXPECT_EQ("BSSID:\t\t\t01:02:03:04:05:0A\nSource mac address:\tAA:BB:CC:DD:EE:FF\n", out);
    auto w = sent(0x38);
    ASSERT_EQ(2u, w.size());
    EXPECT_EQ(2u, p1(w[0]));
    // Byte 17 is the last octet of the address, 0a in the input.
    EXPECT_EQ(0x0A, w[0][17]);
    EXPECT_EQ(0u, p1(w[1]));
    EXPECT_EQ(-1, cmd({"set_mac", "-d", "01:02:03:04:05:0"}));
    EXPECT_EQ("There is a param error!\n", out);
    EXPECT_EQ(-1, cmd({"set_mac"}));
    // Still the two requests from the valid call: a last octet of one digit and a call without
    // options both send nothing.
    EXPECT_EQ(2u, sent(0x38).size());
}

// Adds a 33-byte SDD file to the efuse fixture. Tests call writeSdd() before a command and
// sddValue() after it, so they see what really reached the file.
class SddCmdTest : public EfuseTest {
protected:
    const char *path = "/lib/firmware/sdd.bin";
    // Version element, power element 227 and the frequency offset element.
    void writeSdd(uint16_t fill, char element = '\xE3') {
        // Each element is an id byte, a length byte and its data. The version element takes bytes
        // 0 to 3, the power element's header 4 and 5, its twelve 16-bit values 6 to 29, and the
        // frequency offset element 30 to 32.
        std::string s = {'\xC0', 2, 2, 3, element, 24};
        for (int i = 0; i < 12; ++i) {
            // Every group gets a different value (fill + group), so a write to the wrong group
            // shows up. The low byte is stored first.
            uint16_t v = (uint16_t)(fill + i);
            s += (char)(v & 0xFF);
            s += (char)(v >> 8);
        }
        s += std::string{'\xC9', 1, 0x3C};
        root->write(path, s);
    }
    uint16_t sddValue(int group) {
        std::string s = root->read(path);
        // The table starts at byte 6, so this holds only for files laid out by writeSdd(). The
        // uint8_t casts stop a negative char from spreading its sign into the result.
        return (uint16_t)((uint8_t)s[6 + 2 * group] | (uint8_t)s[7 + 2 * group] << 8);
    }
};

TEST_F(SddCmdTest, SetSddPowerWritesOnlyTheGroupsAsked) {
    connected();
    g_cli_param.sdd_version = 23;
    writeSdd(400);
    EXPECT_EQ(0, cmd({"set_sdd_power", "11gn", "66"}));
    // Groups 2 to 9 belong to 11gn. Before version 2.5 a level is stored as 4 * level + 40, so 66
    // becomes 304; the other groups keep 400 + g.
    for (int g = 0; g < 12; ++g) EXPECT_EQ(g >= 2 && g <= 9 ? 304 : 400 + g, sddValue(g)) << g;

    writeSdd(400);
    // The three levels are for 11b, 11gn and MCS7. A level of 0 leaves its groups alone, so group
    // 2 keeps 402, while 50 gives 240 and 121 gives 524.
    EXPECT_EQ(0, cmd({"set_sdd_power", "all", "50", "0", "121"}));
    EXPECT_EQ(240, sddValue(0));
    EXPECT_EQ(240, sddValue(1));
    EXPECT_EQ(402, sddValue(2));
    EXPECT_EQ(524, sddValue(10));

    writeSdd(400);
    EXPECT_EQ(0, cmd({"set_sdd_power", "16QAM_3_4", "22"}));
    EXPECT_EQ("sdd_path = /lib/firmware/sdd.bin\n", out.substr(out.find("sdd_path")));
    EXPECT_EQ(0u, out.find("modulation[7] = 16QAM_3_4 sdd_power[7] = 22\n"));
    EXPECT_EQ(128, sddValue(7));

    g_cli_param.sdd_version = 25;
    writeSdd(400, '\xB0');  // from version 2.5 on the table is element 176
    // Decibel values are stored in sixteenths: 12.5 * 16 = 200.
    EXPECT_EQ(0, cmd({"set_sdd_power", "all_dB", "10", "12.5", "20"}));
    EXPECT_EQ(160, sddValue(0));  // no offset from version 2.5 on
    EXPECT_EQ(200, sddValue(5));
    EXPECT_EQ(320, sddValue(10));
}

// The rows with several levels matter most: in "all 50 10 60" the first level is valid and the
// second is not, so every level has to be checked before the first one is written.
TEST_F(SddCmdTest, ABadLevelWritesNothing) {
    connected();
    g_cli_param.sdd_version = 23;
    writeSdd(400);
    const std::string before = root->read(path);
    struct Case {
        std::vector<std::string> args;
        std::string text;
    } cases[] = {
        {{"11b", "200"}, "Invalid 11b params input!Please check again!\n"},
        {{"11gn", "20"}, "Invalid 11gn params input!Please check again!\n"},
        {{"mcs7", "x"}, "Invalid mcs7 params input!Please check again!\n"},
        {{"11b"}, kInvalid},
        {{"all", "50", "60"}, kInvalid},
        {{"all", "50", "10", "60"}, "Invalid 11gn params input!Please check again!\n"},
        {{"all_dB", "10", "40", "10"}, "Invalid 11gn params input!Please check again!\n"},
        {{"DSSS", "123"}, kInvalid},
        {{"OFDM", "50"}, kInvalid},
    };
    for (auto &c : cases) {
        std::vector<std::string> words = {"set_sdd_power"};
        words.insert(words.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(-1, cmd(words)) << c.args[0];
        EXPECT_EQ(c.text, out);
    }
    // Compares the whole file, so even a partial write by any row would be caught.
    EXPECT_EQ(before, root->read(path));
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(SddCmdTest, GetSddPowerInLevelsAndDecibels) {
    connected();
    g_cli_param.sdd_version = 23;
    writeSdd(400);
    EXPECT_EQ(0, cmd({"get_sdd_power"}));
    // Levels are (value - 40) / 4 with the fraction dropped: 400 gives 90, 402 gives 90 and 410
    // gives 92.
    EXPECT_EQ("sdd_path = /lib/firmware/sdd.bin\nsdd user power:\n  11b:  90\n  11gn: 90\n  MCS7: 92\n", out);
    EXPECT_EQ(0, cmd({"get_sdd_power", "-a", "dB"}));
    // In decibels the value is divided by 16 and 3 is taken off: 400 / 16 - 3 = 22.0. The last
    // group, 411, gives 22.6875 and prints as 22.7.
    EXPECT_NE(std::string::npos, out.find("  modulation   rate       power\n  DSSS         1,2      : 22.0dB\n"));
    EXPECT_NE(std::string::npos, out.find("  null         null     : 22.7dB\n"));
    size_t rows = 0;
    // Counts line ends after "dB", one for each of the twelve groups.
    for (size_t at = out.find("dB\n"); at != std::string::npos; at = out.find("dB\n", at + 1)) ++rows;
    EXPECT_EQ(12u, rows);
    EXPECT_EQ(0, cmd({"get_sdd_power", "dB"}));
    EXPECT_NE(std::string::npos, out.find("   11b: 22.0 dB\n  11gn: 22.1 dB\n  MCS7: 22.6 dB\n"));
}

TEST_F(SddCmdTest, FileAndFrequencyOffset) {
    connected();
    writeSdd(0);
    EXPECT_EQ(0, cmd({"get_sdd_file"}));
    EXPECT_EQ(0u, out.find("sdd_path = /lib/firmware/sdd.bin\nsddLength = 33\n00000000h:  c0  02  02  03  e3  18"));
    EXPECT_EQ(0, cmd({"get_sdd_freq_offset"}));
    EXPECT_NE(std::string::npos, out.find("sdd_freq_offset = 60\n"));
    EXPECT_EQ(0, cmd({"set_sdd_freq_offset", "100"}));
    // Byte 32 is the data byte of the frequency offset element, the last one in the file.
    EXPECT_EQ(100, root->read(path)[32]);
    for (const char *bad : {"128", "-1", "abc"}) {
        EXPECT_EQ(-1, cmd({"set_sdd_freq_offset", bad}));
        EXPECT_EQ("proc_set_sdd_freq_offset:Invalid params input!Please check again!\n", out);
    }
    EXPECT_EQ(100, root->read(path)[32]);
    root->remove(path);
    // A missing file is reported in the text only; the command still returns 0.
    EXPECT_EQ(0, cmd({"get_sdd_file"}));
    EXPECT_NE(std::string::npos, out.find("open \"/lib/firmware/sdd.bin\" is failure!\n"));
}

TEST_F(EfuseTest, AntifuseWords) {
    connected();
    std::vector<uint8_t> m(48, 0);
    // Eight words start at offset 8, each a different multiple, so the first two and the last
    // (0x00080010) prove both order and count.
    for (int i = 0; i < 8; ++i) hi_put_u32(m.data(), 8 + 4 * i, 0x00010002u * (uint32_t)(i + 1));
    driver->setReply(0x2A4, m);
    EXPECT_EQ(0, cmd({"get_antifuse"}));
    EXPECT_EQ(0u, out.find("\nRead antifuse bits:\n\t0x00010002\n\t0x00020004\n"));
    EXPECT_NE(std::string::npos, out.find("\t0x00080010\n\n"));
}

}  // namespace
