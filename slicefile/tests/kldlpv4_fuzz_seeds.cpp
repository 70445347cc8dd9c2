// Writes the fuzzer's seed corpus: small valid files of our own writer (plain, scrambled, odd sizes), and
// empties the working corpus so every run starts from the same seeds.
#include "slicefile_testing.h"

#include <cstdio>
#include <filesystem>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SEED_DIR WORK_DIR\n", argv[0]);
        return 2;
    }
    namespace fs = std::filesystem;
    const fs::path seeds = argv[1];
    const fs::path work = argv[2];
    fs::remove_all(seeds);
    fs::remove_all(work);
    fs::create_directories(seeds);
    fs::create_directories(work);

    struct Seed {
        const char *name;
        SampleOptions options;
    };
    SampleOptions plain;
    SampleOptions scrambled;
    scrambled.key = 0xC0FFEE;
    SampleOptions narrow;
    narrow.width = 3;
    narrow.height = 17;
    narrow.layers = 2;
    narrow.machineName = "";
    SampleOptions wide;
    wide.width = 260;
    wide.height = 4;
    wide.layers = 1;
    wide.previewWidth = 40;
    wide.previewHeight = 2;
    for (const Seed &seed : {Seed{"plain.kldlpv4", plain}, Seed{"scrambled.kldlpv4", scrambled},
                             Seed{"narrow.kldlpv4", narrow}, Seed{"wide.kldlpv4", wide}}) {
        writeSample((seeds / seed.name).string(), seed.options);
    }
    std::printf("seeds written to %s\n", seeds.c_str());
    return 0;
}
