// The statically linked program itself, run as a child against the fake driver in this process.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "rf_fixture.h"
#include "tempdevroot.h"

namespace {

// status stays -1 when the program could not be started or did not exit by itself; out holds
// standard output and standard error in the order they were read.
struct Result {
    int status = -1;
    std::string out;
};

// Does not build on RfTest, because the adapter settings made there would apply to this process
// only. The child is told the protocol and the driver's port through its environment.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        driver = std::make_unique<FakeDriver>();
        // A stand-in for the process-ending tool: it only writes down how it was called.
        bin = root.dir() + "/bin";
        mkdir(bin.c_str(), 0755);
        std::string script = bin + "/pkill";
        FILE *f = fopen(script.c_str(), "w");
        ASSERT_NE(nullptr, f);
        // Appending leaves one line per call, so the log would also show an unexpected second
        // call.
        fprintf(f, "#!/bin/sh\necho \"$@\" >> '%s/pkill.log'\n", root.dir().c_str());
        fclose(f);
        chmod(script.c_str(), 0755);
    }

    Result run(const std::vector<std::string> &args) {
        // This is the child's whole environment. PATH holds nothing but the temporary bin
        // directory, so a search there finds the recording script and not the system's pkill.
        std::vector<std::string> env = {
            "PATH=" + bin,
            "RFPROBE_NETLINK_PROTOCOL=" + std::to_string(NETLINK_USERSOCK),
            "RFPROBE_NETLINK_PEER=" + std::to_string(driver->port()),
            "TESSARON_ROOT=" + root.dir(),
        };
        std::vector<std::string> all = {RFPROBE_BINARY};
        all.insert(all.end(), args.begin(), args.end());
        // These pointers borrow the storage of all and env, which must therefore stay unchanged
        // until the spawn.
        std::vector<char *> argv, envp;
        for (auto &a : all) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        for (auto &e : env) envp.push_back(const_cast<char *>(e.c_str()));
        envp.push_back(nullptr);

        int fds[2];
        Result r;
        // Close-on-exec keeps the original pipe ends out of the child; the copies made as
        // descriptors 1 and 2 do not inherit the flag and stay open.
        if (pipe2(fds, O_CLOEXEC) != 0) return r;
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
        posix_spawn_file_actions_addchdir_np(&fa, root.dir().c_str());
        pid_t pid = 0;
        int rc = posix_spawn(&pid, RFPROBE_BINARY, &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        // If the parent kept its write end, the read below would never see end of file after the
        // child exits.
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return r;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        char buf[4096];
        for (;;) {
            struct pollfd p = {fds[0], POLLIN, 0};
            // The 100 ms limit brings the loop round to the deadline check even while the child
            // prints nothing.
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(fds[0], buf, sizeof(buf));
                if (n <= 0) break;
                r.out.append(buf, (size_t)n);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);  // our own child, by its id
                break;
            }
        }
        close(fds[0]);
        int status = 0;
        // Reached after end of file and after a kill alike, so the child is reaped either way; a
        // killed one yields -1.
        waitpid(pid, &status, 0);
        r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return r;
    }

    TempDeviceRoot root;
    std::string bin;
    std::unique_ptr<FakeDriver> driver;
};

TEST_F(ProgramTest, UsageWithoutDriver) {
    Result r = run({});
    EXPECT_EQ(0, r.status);
    // Position 0 means that the output starts with this text, not merely that it contains it.
    EXPECT_EQ(0u, r.out.find("ETF version: 2.0.7  Jun  9 2021 15:35:27\n\nconnect\t"));
    EXPECT_NE(std::string::npos, r.out.find("\n\nInput [help] for help message.Add options for more details!\n"));
    r = run({"tx_"});
    // An unknown command exits with 2, and neither run may send the driver a message.
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(0u, r.out.find("unknown cmd!ETF version"));
    EXPECT_TRUE(driver->requests().empty());
}

// Each run is a new process, so what carries over between steps is the fake driver's state: the
// connection and the CLI block, whose word at offset 6 holds the channel.
TEST_F(ProgramTest, ATestSequenceAgainstTheDriver) {
    Result r = run({"connect"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("Sending CMD OK!\n"));
    // The Bluetooth attach helper is ended through the program found on PATH, with an argument list.
    EXPECT_EQ("hciattach\n", root.read("/pkill.log"));
    EXPECT_TRUE(driver->connected());
    EXPECT_EQ(7, hi_get_u16(driver->cliBlock().data(), 6));

    r = run({"channel", "2GHZ", "11"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ(11, hi_get_u16(driver->cliBlock().data(), 6));

    r = run({"set_cca", "9"});
    // A command that fails while being sent exits with 1, whereas the unacceptable channel 15
    // below exits with 2 and leaves the stored 11 alone.
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Sending CMD error!\n"));
    r = run({"channel", "OFDM_2GHZ", "15"});
    EXPECT_EQ(2, r.status);
    EXPECT_EQ(11, hi_get_u16(driver->cliBlock().data(), 6));

    r = run({"disconnect"});
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_FALSE(driver->connected());
}

}  // namespace
