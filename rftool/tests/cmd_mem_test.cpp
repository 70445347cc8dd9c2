/*
 * Checks the memory and register commands: how they parse addresses and lengths, which requests
 * they send to the fake driver, and how they print or store the result. Words planted with
 * setMemWord() are the module memory that the commands read back. The last test runs a command in
 * a second thread and feeds it through a pipe, since that command works until its input ends.
 * Several tests change g_test_settings, which the commands use for values not given as options.
 */
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "cli_fixture.h"

namespace {

class MemTest : public CliTest {};

TEST_F(MemTest, ReadMemPrintsFullAndPartialRows) {
    // Forty bytes are ten words, eight to a row, so the second row holds two words and starts 0x20
    // higher, at 0x8abb803c. Region 1 starts at 0x8abb801c when no address is given.
    connected();
    for (uint32_t i = 0; i < 10; ++i) driver->setMemWord(0x8ABB801Cu + 4 * i, 0x100 + i);
    EXPECT_EQ(0, cmd({"read_mem", "-r", "1", "-l", "40"}));
    EXPECT_EQ("Memory region is:1!\nMemory length set to:40!\n\nRead memory:\n"
              "\n  Address\t  00\t     04 \t08\t   0C\t      10\t 14\t    18\t       1C\n"
              "0x8abb801c: 0x00000100 0x00000101 0x00000102 0x00000103 0x00000104 0x00000105 0x00000106 0x00000107\n"
              "0x8abb803c: 0x00000108 0x00000109\n\n",
              out);
    EXPECT_EQ(10u, sent(0x3A).size());  // one RF-access read per word
    auto bus = sent(0x2AE);
    // The two 0x2AE requests carry 1 and then 0.
    ASSERT_EQ(2u, bus.size());
    EXPECT_EQ(1u, p1(bus[0]));
    EXPECT_EQ(0u, p1(bus[1]));

    driver->clearRequests();
    // Region 0 is read in one block instead of word by word, and a length of 3 is rounded up to 4
    // in the request.
    EXPECT_EQ(0, cmd({"read_mem", "-r", "0", "-a", "0x1000", "-l", "3"}));
    auto reads = sent(0x00);
    ASSERT_EQ(1u, reads.size());
    EXPECT_EQ(0x1000u, hi_get_u32(reads[0].data(), 4));
    EXPECT_EQ(4, hi_get_u16(reads[0].data(), 8));
}

TEST_F(MemTest, LengthsBeyondTheBufferAreRefused) {
    connected();
    EXPECT_EQ(-1, cmd({"read_mem", "-l", "2000"}));
    EXPECT_EQ("Memory length should be 0 to 1024!\nParams set error!\n", out);
    // The refused 2000 must not replace the stored length.
    EXPECT_EQ(4u, g_test_settings.mem_length);
    // The settings file's length is not checked when read; the commands check it.
    g_test_settings.mem_length = 4096;
    EXPECT_EQ(-1, cmd({"read_mem"}));
    EXPECT_EQ(-1, cmd({"read_reg"}));
    // The stored length is still 4096 here, yet the address error is printed: options are parsed
    // before the length is checked.
    EXPECT_EQ(-1, cmd({"read_mem", "-a", "1000"}));
    EXPECT_EQ("Address should be hex data, begin with '0x'!\nParams set error!\n", out);
    EXPECT_TRUE(driver->requests().empty());
}

TEST_F(MemTest, WritesAlignTheAddressAndReportTheirResult) {
    connected();
    // An unaligned address is rounded down with a warning, 0x1002 to 0x1000, and the write still
    // goes ahead.
    EXPECT_EQ(0, cmd({"write_mem", "0x1002", "0xab"}));
    EXPECT_EQ("WARNING:Address should be multiple of 4 !\nWrite address set to \t0x00001000!\nWrite data is \t\t0x000000ab!\n",
              out);
    auto w = sent(0x01).at(0);
    EXPECT_EQ(0x1000u, hi_get_u32(w.data(), 4));
    EXPECT_EQ(0xABu, hi_get_u32(w.data(), 12));

    driver->clearRequests();
    // Both numbers need the 0x prefix; a decimal 4096 is refused instead of being taken as 0x1000.
    EXPECT_EQ(-1, cmd({"write_mem", "4096", "0x1"}));
    EXPECT_EQ("Address should be hex data, begin with '0x'!\n", out);
    EXPECT_EQ(-1, cmd({"write_mem", "0x10", "1"}));
    EXPECT_EQ("Data should be hex data, begin with '0x'!\n", out);
    EXPECT_EQ(-1, cmd({"hw_write_reg", "0x10"}));
    EXPECT_EQ("\nInvalid param!!\n", out);
    EXPECT_TRUE(driver->requests().empty());

    EXPECT_EQ(0, cmd({"hw_write_reg", "0x20", "0x5"}));
    EXPECT_EQ(0x5u, hi_get_u32(sent(0x08).at(0).data(), 8));
    driver->setMemWord(0x20, 0x77);
    EXPECT_EQ(0, cmd({"hw_read_reg", "0x20"}));
    EXPECT_EQ("Read address set to \t0x00000020!\nRead data is \t0x00000077!\n", out);

    // The request's real result: failures are failures.
    driver->setStatus(0x08, 4);
    EXPECT_EQ(-1, cmd({"hw_write_reg", "0x20", "0x5"}));
    driver->setStatus(0x07, 4);
    EXPECT_EQ(-1, cmd({"hw_read_reg", "0x20"}));
    // A failed read must not print a value, which would look like real register content.
    EXPECT_EQ(std::string::npos, out.find("Read data"));
}

TEST_F(MemTest, LoadRegNeedsItsFileAndSendsItsPairs) {
    connected();
    EXPECT_EQ(-1, cmd({"load_reg"}));
    EXPECT_EQ("Please input \"-p [path]\"\n", out);
    root->write("/regs/block.txt", "0x00001000,0x12345678\n");
    // save_reg reads the file and sends its pairs, just as the load command would, including the
    // "Load registers OK!" text.
    EXPECT_EQ(0, cmd({"save_reg", "-p", "/regs/block.txt"}));
    EXPECT_EQ("File path is: /regs/block.txt!\nLoad registers OK!\n", out);
    auto blk = sent(0x63).at(0);
    ASSERT_EQ(12u, blk.size());
    std::vector<uint8_t> pair(blk.begin() + 4, blk.end());
    // After four header bytes, address and value follow with the highest byte first: 0x00001000 as
    // 00 00 10 00, then 0x12345678.
    std::vector<uint8_t> expect = {0x00, 0x00, 0x10, 0x00, 0x12, 0x34, 0x56, 0x78};
    EXPECT_EQ(expect, pair);
    EXPECT_EQ(-1, cmd({"load_reg", "-p", "/regs/missing.txt"}));
}

TEST_F(MemTest, RegisterSpacesAndTheDumpFileGrowsByAppending) {
    connected();
    // The type name is accepted in lower case here and in upper case below; APB goes out as 3 at
    // offset 8.
    EXPECT_EQ(0, cmd({"write_reg", "-t", "apb", "-a", "0x40", "-v", "0x99"}));
    auto w = sent(0x3F7).at(0);
    EXPECT_EQ(3u, hi_get_u32(w.data(), 8));
    EXPECT_EQ(0x40u, hi_get_u32(w.data(), 12));
    EXPECT_EQ(0x99u, hi_get_u32(w.data(), 16));
    EXPECT_NE(std::string::npos, out.find("Write data: 0x00000099\n"));

    root->write("/sdcard/ram.bin", "AB");
    // Stored lowest byte first, this word reads "ABCD" in the file.
    driver->setMemWord(0x100, 0x44434241);
    EXPECT_EQ(0, cmd({"read_reg", "-t", "AHB", "-a", "0x100", "-l", "4"}));
    EXPECT_NE(std::string::npos, out.find("openfile [/sdcard/ram.bin] success!\nwrite cnt: 1 \n"));
    EXPECT_EQ(0, cmd({"read_reg", "-t", "AHB", "-a", "0x100", "-l", "4"}));
    // The original "AB" plus four bytes from each of the two reads: the file is extended, not
    // replaced.
    EXPECT_EQ("ABABCDABCD", root->read("/sdcard/ram.bin"));
    EXPECT_EQ(-1, cmd({"read_reg", "-t", "XYZ"}));
    EXPECT_EQ("Memory type should be HIF/AHB/APB!\nParams set error!\n", out);
}

TEST_F(MemTest, DumpThreadStoresFullBuffersUntilTheInputEnds) {
    connected();
    root->write("/sdcard/ram.bin", "");
    driver->setMemWord(0x01817BF8u, 0x80000000u | 8);  // RAM 0 full with 8 bytes
    driver->setMemWord(0x01817BFCu, 0);
    // The buffer's data follows the two control words; these two words spell "abcdefgh" in memory
    // order.
    driver->setMemWord(0x01817C00u, 0x64636261);
    driver->setMemWord(0x01817C04u, 0x68676665);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    FILE *in = fdopen(fds[0], "r");
    cli_set_input(in);
    int rc = -2;
    // The command blocks on the pipe, so it needs its own thread. It writes rc and out, which are
    // therefore read only after join().
    std::thread t([&] { rc = cmd({"read_reg", "-s"}); });
    // Wait until the buffer was handed back to the module, then type one key and end the input.
    bool handed_back = false;
    // Waits up to about two seconds (200 * 10 ms) for a write of 0 to the control word. Ending the
    // input earlier could stop the command before it had stored the buffer.
    for (int i = 0; i < 200 && !handed_back; ++i) {
        for (auto &m : sent(0x3F7)) {
            if (hi_get_u32(m.data(), 12) == 0x01817BF8u && hi_get_u32(m.data(), 16) == 0) handed_back = true;
        }
        if (!handed_back) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(handed_back);
    ASSERT_EQ(1, write(fds[1], "x", 1));
    // Closing the write end gives the reader its end of file; without it the command would keep
    // waiting and join() would not return.
    close(fds[1]);
    t.join();
    fclose(in);
    EXPECT_EQ(0, rc);
    EXPECT_EQ("abcdefgh", root->read("/sdcard/ram.bin"));
    EXPECT_NE(std::string::npos, out.find("We will start reading thread!\n"));
    EXPECT_NE(std::string::npos, out.find("read: x\n"));
    EXPECT_NE(std::string::npos, out.find("read cnt: 1 \nReading mem thread end!\n"));
    // The running flag has to be cleared at the end.
    EXPECT_EQ(0, g_test_settings.mem_r_start);
}

}  // namespace
