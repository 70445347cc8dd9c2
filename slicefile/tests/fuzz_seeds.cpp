// Writes a reader fuzzer's seed corpus, small valid files of our own writers, and empties its working corpus
// so every run starts from the same seeds:
//   fuzz_seeds kldlpv4|ctb|kldlp SEED_DIR WORK_DIR
// kldlpv4 and CTB get the same variants (plain, scrambled, narrow, wide, no machine name; CTB also version 2
// without extended records); kldlp gets every version (1, 2 with and without slice basic parameters, 3) and
// line files with runs, paths and meshes.
#include "kldlp/kldlpwrapper.h"
#include "kldlp_testing.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {

struct Variant {
    const char *name;
    unsigned key;
    unsigned width;
    unsigned height;
    unsigned layers;
    const char *machineName;
    unsigned previewWidth;  // kldlpv4 only: CTB previews stay 6 x 4
    unsigned previewHeight;
};

const Variant kVariants[] = {
    {"plain", 0, 24, 10, 3, "M1", 6, 4},
    {"scrambled", 0xC0FFEE, 24, 10, 3, "M1", 6, 4},
    {"narrow", 0, 3, 17, 2, "", 6, 4},
    {"wide", 0, 260, 4, 1, "M1", 40, 2},
};

void writeKldlpv4Seeds(const std::filesystem::path &seeds) {
    for (const Variant &v : kVariants) {
        SampleOptions options;
        options.key = v.key;
        options.width = v.width;
        options.height = v.height;
        options.layers = v.layers;
        options.machineName = v.machineName;
        options.previewWidth = v.previewWidth;
        options.previewHeight = v.previewHeight;
        writeSample((seeds / (std::string(v.name) + ".kldlpv4")).string(), options);
    }
}

void writeCtbSeeds(const std::filesystem::path &seeds) {
    for (const Variant &v : kVariants) {
        CtbSample sample;
        sample.key = v.key;
        sample.width = v.width;
        sample.height = v.height;
        sample.layers = v.layers;
        sample.machineName = v.machineName;
        writeCtbSample((seeds / (std::string(v.name) + ".ctb")).string(), sample);
    }
    CtbSample version2;
    version2.version = 2;
    version2.layers = 2;
    writeCtbSample((seeds / "version2.ctb").string(), version2);
}

bool writeLinePaths(const std::string &path) {
    kldlp::KlLineV2WriteWrapper w;
    kldlp::DlpLineV2ParamWrapper p;
    p.layerCount = 3;
    p.resolutionX = 64;
    p.resolutionY = 32;
    p.platformX = 60;
    p.platformY = 30;
    p.thickness = 0.05f;
    p.maxGray = 255;
    if (w.open(path) != 0) {
        return false;
    }
    w.setGrayPreview116X116(nullptr);
    w.setGrayPreview290X290(nullptr, 0);
    w.setGrayPreview290X290(nullptr, 1);
    w.setDlpLineV2Param(p);
    if (!w.writeDlpStructure()) {
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        w.setLayerPath(i, {{{i, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{10, 11, 12}}}, 1000.0 * i);
    }
    return w.writeTail() == 0;
}

// Line file whose records alternate paths and meshes with heights, as the fuzzer's structure walk reads.
bool writeLineMixed(const std::string &path) {
    KldlpSample sample = makeKldlpSample(12, 2, 16, 8);
    kldlp::KldlpWrite writer;
    if (writer.openDlpFile(path) != 0 || writer.writeDlpStructure(sample.structure) != 0) {
        return false;
    }
    const unsigned int area = 3;
    writer.writeLayerPath({{{1, 2, 3}, {4, 5, 6}}}, nullptr, true);
    trimesh::TriMesh mesh;
    mesh.vertices = {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}};
    writer.writeLayerTrimesh(mesh, &area, true);
    writer.writeLayerAreasDealyer({area, area});
    return writer.writeTail(kldlp::DLP_VERSION_LINE) == 0;
}

bool writeKldlpSeeds(const std::filesystem::path &seeds) {
    struct Seed {
        const char *name;
        unsigned version;
        unsigned sub;
    };
    for (const Seed &seed :
         {Seed{"v1.kldlp", 1, 0}, Seed{"v2-code2.kldlp", 2, 2}, Seed{"v2-code3.kldlp", 2, 3},
          Seed{"v3.kldlp", 3, 0}, Seed{"line-runs.kldlp", 12, 0}}) {
        if (writeKldlpSample((seeds / seed.name).string(), makeKldlpSample(seed.version, 3, 20, 9, seed.sub)) !=
            0) {
            return false;
        }
    }
    return writeLinePaths((seeds / "line-paths.kldlp").string()) &&
           writeLineMixed((seeds / "line-mixed.kldlp").string());
}

}  // namespace

int main(int argc, char **argv) {
    const char *format = argc == 4 ? argv[1] : "";
    if (std::strcmp(format, "kldlpv4") != 0 && std::strcmp(format, "ctb") != 0 && std::strcmp(format, "kldlp") != 0) {
        std::fprintf(stderr, "usage: %s kldlpv4|ctb|kldlp SEED_DIR WORK_DIR\n", argv[0]);
        return 2;
    }
    const std::filesystem::path seeds = argv[2];
    for (const std::filesystem::path &folder : {seeds, std::filesystem::path(argv[3])}) {
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
    }
    if (std::strcmp(format, "kldlpv4") == 0) {
        writeKldlpv4Seeds(seeds);
    } else if (std::strcmp(format, "ctb") == 0) {
        writeCtbSeeds(seeds);
    } else if (!writeKldlpSeeds(seeds)) {
        std::fprintf(stderr, "cannot write the kldlp seeds\n");
        return 1;
    }
    std::printf("seeds written to %s\n", seeds.c_str());
    return 0;
}
