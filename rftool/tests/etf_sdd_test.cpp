/*
 * Checks reading and patching of SDD data, a chain of elements made of an id byte, a length byte
 * and the data. The format tests work on plain arrays. The others connect first, put a file into a
 * temporary device root, and let the API ask the driver for its path before reading or changing
 * it. Patches must keep the file's size, permissions and unrelated bytes.
 */
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "rf_fixture.h"
#include "tempdevroot.h"

namespace {

const char *kSddPath = "/lib/firmware/sdd.bin";

// Adds the values one at a time, so zero bytes are kept; building from a C string would stop at
// the first.
std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s.push_back((char)v);
    return s;
}

class SddTest : public RfTest {
protected:
    // The connect messages are cleared, so that requests().at(0) is the first message of the test
    // itself.
    void SetUp() override {
        RfTest::SetUp();
        startAndConnect();
        driver->clearRequests();
    }

    // Entries starting with a dot are skipped, which covers "." and "..". The order is whatever
    // readdir gives, so a comparison works without sorting only for a single file.
    std::vector<std::string> filesInFirmwareDir() {
        std::vector<std::string> names;
        DIR *d = opendir(root.path("/lib/firmware").c_str());
        if (d == nullptr) return names;
        while (struct dirent *e = readdir(d)) {
            if (e->d_name[0] != '.') names.push_back(e->d_name);
        }
        closedir(d);
        return names;
    }

    TempDeviceRoot root;
};

TEST(SddFormat, ElementsAreFoundWithinTheData) {
    const uint8_t data[] = {0xC0, 2, 0x02, 0x05, 0xC9, 1, 0x3C};
    const uint8_t *el = nullptr;
    uint32_t len = 0;
    // 201 is 0xC9. The return value 4 is where the element starts, and the data pointer lies two
    // bytes further, after id and length.
    EXPECT_EQ(4u, sdd_find_element(data, sizeof(data), 201, &el, &len));
    EXPECT_EQ(data + 6, el);
    EXPECT_EQ(1u, len);

    el = nullptr;
    // When nothing is found the return value is the data length, 7, and the pointer is left alone,
    // so callers must set it to null first.
    EXPECT_EQ(7u, sdd_find_element(data, sizeof(data), 0xE3, &el, &len));
    EXPECT_EQ(nullptr, el);

    // An element whose length runs past the data is not there.
    const uint8_t cut[] = {0xC0, 2, 0x02, 0x05, 0xC9, 5, 0x3C};
    el = nullptr;
    sdd_find_element(cut, sizeof(cut), 201, &el, &len);
    EXPECT_EQ(nullptr, el);
}

// The label in front of a row counts rows, not bytes: the second row is 00000001h although it
// starts at byte 16.
TEST(SddFormat, DumpPrintsRowsOfSixteen) {
    std::vector<uint8_t> data(20);
    for (int i = 0; i < 20; ++i) data[i] = (uint8_t)i;
    StdoutCapture c;
    c.begin();
    sdd_dump(data.data(), 20);
    std::string out = c.end();
    EXPECT_EQ("sddLength = 20\n"
              "00000000h:  00  01  02  03  04  05  06  07  08  09  0a  0b  0c  0d  0e  0f  \n"
              "00000001h:  10  11  12  13  \n",
              out);
}

TEST_F(SddTest, FrequencyOffsetIsPatchedThroughATemporaryFile) {
    std::string sdd = bytes({0xC0, 2, 0x02, 0x05, 0xC9, 1, 0x3C});
    std::string tail(2000, 'T');  // beyond what the tool reads, kept as it is
    root.write(kSddPath, sdd + tail);
    chmod(root.path(kSddPath).c_str(), 0640);

    capture();
    EXPECT_EQ(0, ETF_GetSddFreqOffset(ctx));
    // The offset is a single byte, so 0x3C (60) becomes 0x64 (100) without changing the length of
    // the file.
    EXPECT_EQ(0, ETF_SetSddFreqOffset(ctx, 100));
    EXPECT_EQ("sdd_path = /lib/firmware/sdd.bin\nsdd_freq_offset = 60\nsdd_path = /lib/firmware/sdd.bin\n", captured());
    std::string after = root.read(kSddPath);
    EXPECT_EQ(bytes({0xC0, 2, 0x02, 0x05, 0xC9, 1, 0x64}) + tail, after);
    // The temporary file must be gone once the patch is finished; a leftover would appear in this
    // list.
    EXPECT_EQ((std::vector<std::string>{"sdd.bin"}), filesInFirmwareDir());
    struct stat st;
    ASSERT_EQ(0, stat(root.path(kSddPath).c_str(), &st));
    // The mode set above has to survive the replacement, since a newly created file would
    // otherwise get default permissions.
    EXPECT_EQ(0640u, st.st_mode & 0777);

    capture();
    // The value 128 is not written, yet the call returns 0, so a return of 0 does not prove that
    // the file changed.
    EXPECT_EQ(0, ETF_SetSddFreqOffset(ctx, 128));
    captured();
    EXPECT_EQ(after, root.read(kSddPath));

    // This file has no 0xC9 element. The patch changes existing elements and does not add one, so
    // it fails.
    root.write(kSddPath, bytes({0xC0, 2, 0x02, 0x05}));
    capture();
    EXPECT_EQ(-1, ETF_SetSddFreqOffset(ctx, 5));
    EXPECT_EQ("sdd_path = /lib/firmware/sdd.bin\nsdd freq offset not found!\n", captured());
}

TEST_F(SddTest, NoPathFromTheDriverOpensNothing) {
    driver->configure([](FakeDriver::Config &d) { d.sdd_path = ""; });
    capture();
    EXPECT_NE(0, ETF_SetSddFreqOffset(ctx, 5));
    EXPECT_EQ("get sdd path error!\nETF_GetSddPatch failed (-1:unknown error)\n", captured());
    char path[80];
    driver->configure([](FakeDriver::Config &d) { d.sdd_path = kSddPath; });
    EXPECT_EQ((int)strlen(kSddPath), ETF_GetSddPatch(ctx, path));
    EXPECT_STREQ(kSddPath, path);
}

TEST_F(SddTest, PowerTablePatchKeepsZerosAndTheDataBeyondIt) {
    std::string table;
    for (int i = 0; i < 15; ++i) table += bytes({0x10 + i, 0x01});  // 30 data bytes, 12 values + 6 more bytes
    std::string sdd = bytes({0xC0, 2, 0x02, 0x03}) + bytes({0xE3, 30}) + table + bytes({0xC9, 1, 0x10});
    root.write(kSddPath, sdd);

    // Zero means "leave this value as it is", so a table of twelve zeros must not alter the file.
    uint16_t zeros[12] = {0};
    capture();
    EXPECT_EQ(0, ETF_SetSddPower(ctx, 0xE3, zeros));
    captured();
    EXPECT_EQ(sdd, root.read(kSddPath));

    uint16_t values[12] = {0};
    // Only the first and last values are set. The one at index 1 keeps its bytes 0x11 0x01, read
    // low byte first as 0x0111.
    values[0] = 0x0190;
    values[11] = 0x0222;
    capture();
    EXPECT_EQ(0, ETF_SetSddPower(ctx, 0xE3, values));
    uint16_t got[12] = {0};
    EXPECT_EQ(0, ETF_GetSddPower(ctx, 0xE3, got));
    captured();
    EXPECT_EQ(0x0190, got[0]);
    EXPECT_EQ(0x0111, got[1]);
    EXPECT_EQ(0x0222, got[11]);
    std::string after = root.read(kSddPath);
    // The untouched part starts after 4 bytes of the first element, 2 bytes of id and length, and
    // 12 values of 2 bytes.
    EXPECT_EQ(sdd.substr(6 + 24), after.substr(6 + 24)) << "bytes past the 12 values are untouched";

    capture();
    EXPECT_EQ(-1, ETF_GetSddPower(ctx, 0xB0, got));
    EXPECT_EQ("sdd_path = /lib/firmware/sdd.bin\nPower_ies not found!\nETF_GetSddPower failed (-1:unknown error)\n",
              captured());
}

TEST_F(SddTest, DriverElementsGiveVersionAndPower) {
    // The element's data bytes 2 and 3 are read as the version 23.
    std::vector<uint8_t> sdd = {0xC0, 2, 0x02, 0x03, 0xE3, 24};
    for (int i = 0; i < 12; ++i) {
        sdd.push_back(0x90);
        sdd.push_back(0x01);  // 0x0190 = 400 sixteenths = 25 dB
    }
    driver->configure([&](FakeDriver::Config &d) { d.sdd = sdd; });
    uint8_t version = 0;
    EXPECT_EQ(0, ETF_GetSddVeresion(ctx, &version));
    EXPECT_EQ(23, version);
    auto req = driver->requests().at(0).msg;
    EXPECT_EQ(6u, req.size());
    // The id of the wanted element travels in the last byte of the 6-byte request.
    EXPECT_EQ(0xC0, req[5]);

    struct Case {
        uint16_t sdd_version;
        float dbm;
    } cases[] = {{23, 22.0f}, {24, 22.0f}, {25, 25.0f}};
    // The same 400 sixteenths give 25 dBm from version 25 on, but 3 dB less, 22 dBm, for versions
    // 23 and 24. The version comes from g_cli_param, not from the driver's data.
    for (const Case &c : cases) {
        g_cli_param.sdd_version = c.sdd_version;
        float dbm = -1;
        EXPECT_EQ(0, ETF_GetOpPwrAuto_Dbm(ctx, 3, &dbm, 0xE3));
        EXPECT_FLOAT_EQ(c.dbm, dbm) << c.sdd_version;
    }
}

TEST_F(SddTest, SddDownloadAndConfigMessages) {
    root.write("/lib/firmware/small.sdd", bytes({0xC0, 2, 0x02, 0x05}));
    ASSERT_EQ(0, ETF_DownloadSdd(ctx, "", 7, 0));
    ASSERT_EQ(0, ETF_DownloadSdd(ctx, "^abc", 7, 0));
    ASSERT_EQ(0, ETF_DownloadSdd(ctx, "/lib/firmware/small.sdd", 7, 0));
    ASSERT_EQ(0, ETF_SddConfig(ctx, 3));
    auto r = driver->requests();
    ASSERT_EQ(4u, r.size());
    // Skips the 4-byte message header, leaving the payload to compare.
    auto payload = [&](size_t i) { return std::string(r[i].msg.begin() + 4, r[i].msg.end()); };
    EXPECT_EQ(bytes({2, 0, 0, 0}), payload(0));
    // The length 5 is given so that the terminating zero is included; it is sent along with the
    // text, ahead of the number 7.
    EXPECT_EQ(std::string("^abc\0", 5) + bytes({7, 0, 0, 0}), payload(1));
    EXPECT_EQ(bytes({0xC0, 2, 0x02, 0x05, 7, 0, 0, 0}), payload(2));
    EXPECT_EQ(bytes({3, 0, 0, 0}), payload(3));

    capture();
    EXPECT_EQ(ETF_ERR_INVALID_ARG, ETF_DownloadSdd(ctx, "", 7, 1));
    EXPECT_EQ(ETF_ERR_FILE, ETF_DownloadSdd(ctx, "/lib/firmware/none.sdd", 7, 0));
    // The error status in the confirm must come back unchanged as the return value of
    // ETF_SddConfig.
    driver->setStatus(0x36, 4);
    EXPECT_EQ(4, ETF_SddConfig(ctx, 0));
    std::string out = captured();
    EXPECT_NE(std::string::npos, out.find("ETF_SddConfig failed (4:BOOT_ERR_BAD_OP\tInvalid operation!)\n"));
}

}  // namespace
