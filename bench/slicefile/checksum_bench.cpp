// The check of a 100 MB kldlpv4 file's CRC trailer (kldlp::CheckSum::checkFileSum), against the system's
// cksum over the same file in the same run (both from the page cache). Counter "ratio_to_cksum".
//   ./checksum_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include "checksum/checksum.h"

#include <benchmark/benchmark.h>

#include "benchsupport.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

// Decimal megabytes, and the finished size of the file: the last 4 of these bytes are left for the
// CRC trailer.
constexpr long long kBytes = 100LL * 1000 * 1000;

// Owns the temporary file and its folder. The file goes first because rmdir only removes an empty
// directory; an empty path means nothing was created yet.
struct BigFile {
    std::string folder;
    std::string path;
    ~BigFile() {
        if (!path.empty()) {
            std::remove(path.c_str());
            rmdir(folder.c_str());
        }
    }
};

// A kldlpv4 header (tag "KLQM3DV2", version 4: CRC trailer), then noise, then the trailer.
std::string makeFile() {
    // Static, so repeated runs of the benchmark share one file, and its destructor deletes it when
    // the process exits.
    static BigFile big;
    if (!big.path.empty()) {
        return big.path;
    }
    // A writable array, because mkdtemp replaces the X's in place.
    char folder[] = "/tmp/checksum-bench-XXXXXX";
    big.folder = mkdtemp(folder);
    big.path = big.folder + "/big.kldlpv4";
    const std::string &path = big.path;
    FILE *f = std::fopen(path.c_str(), "wb");
    const unsigned char header[] = {0, 0, 0, 9, 'K', 'L', 'Q', 'M', '3', 'D', 'V', '2', 0, 0, 4};
    std::fwrite(header, 1, sizeof header, f);
    std::vector<unsigned char> block(1 << 20);
    uint32_t state = 12345;
    // Counting starts after the 15 header bytes and stops 4 short of kBytes. That leaves 99999981
    // bytes of noise: 95 full blocks of 1 MiB, then a last write cut to 385261 bytes.
    for (long long done = sizeof header; done < kBytes - 4;) {
        for (unsigned char &b : block) {
            state = state * 1664525u + 1013904223u;
            // The top byte is taken because the low bits of a generator modulo 2^32 repeat after
            // short periods.
            b = static_cast<unsigned char>(state >> 24);
        }
        const size_t n =
            static_cast<size_t>(std::min<long long>(static_cast<long long>(block.size()), kBytes - 4 - done));
        std::fwrite(block.data(), 1, n, f);
        done += static_cast<long long>(n);
    }
    std::fclose(f);
    // Must follow fclose, which flushes the buffered bytes the sum has to cover.
    kldlp::CheckSum::instance()->appendFileSum(path.c_str());
    return path;
}

// Wall time of one cksum run, including starting the process and waiting for its exit; -1 if it
// can't be spawned or doesn't exit with 0.
double cksumSeconds(const std::string &path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char program[] = "cksum";
    std::vector<char> file(path.begin(), path.end());
    file.push_back('\0');
    char *argv[] = {program, file.data(), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cksum", &actions, nullptr, argv, environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return -1;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    posix_spawn_file_actions_destroy(&actions);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

// The CRC of the covered bytes the way files were always closed: the reflected table, byte by byte, from 0.
uint32_t byteTableCrc(const std::string &path) {
    uint32_t table[256];
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) {
            // One bit per step, lowest first. For i = 128, seven shifts bring c to 1 and the
            // eighth step gives 0xEDB88320.
            c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        }
        table[i] = c;
    }
    FILE *f = std::fopen(path.c_str(), "rb");
    std::vector<unsigned char> all(static_cast<size_t>(kBytes));
    const size_t got = std::fread(all.data(), 1, all.size(), f);
    std::fclose(f);
    // Starts at 0 and is returned without a final inversion, unlike zlib's crc32, so the two
    // values are not interchangeable.
    uint32_t crc = 0;
    // Leaves out the 4 trailer bytes. Adding to i instead of subtracting from got avoids an
    // unsigned wrap when fewer than 4 bytes were read.
    for (size_t i = 0; i + 4 < got; ++i) {
        crc = table[(crc ^ all[i]) & 0xFF] ^ (crc >> 8);
    }
    return crc;
}

void BM_CheckFileSum(benchmark::State &state) {
    const std::string path = makeFile();
    // Same value as the byte loop over the whole 100 MB.
    if (static_cast<uint32_t>(kldlp::CheckSum::instance()->getFileSum(path.c_str())) != byteTableCrc(path)) {
        state.SkipWithError("CRC differs from the byte-table CRC");
        return;
    }
    // Both read the file from the page cache.
    cksumSeconds(path);
    kldlp::CheckSum::instance()->checkFileSum(path.c_str());
    double ours = 0;
    double theirs = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        const int result = kldlp::CheckSum::instance()->checkFileSum(path.c_str());
        const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
        // Run right after each check, so both sums are gathered under similar machine load.
        const double reference = cksumSeconds(path);
        if (result != 0 || reference < 0) {
            state.SkipWithError("check failed or cksum missing");
            return;
        }
        ours += seconds;
        theirs += reference;
        // Only the check's own time is reported; the cksum run in the same iteration stays out of
        // it.
        state.SetIterationTime(seconds);
    }
    state.counters["check_ms"] = ours * 1000 / static_cast<double>(state.iterations());
    state.counters["cksum_ms"] = theirs * 1000 / static_cast<double>(state.iterations());
    // Ratio of the summed times: 50 ms against 200 ms gives 0.25, so below 1 the check is faster
    // than cksum.
    state.counters["ratio_to_cksum"] = ours / theirs;
}

BENCHMARK(BM_CheckFileSum)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Apply([](benchmark::internal::Benchmark *b) { benchsupport::withMinAndMedian(b); });

}  // namespace

BENCHMARK_MAIN();
