// Writes the kldlp fuzzer's seed corpus: small valid files of our own writer in every variant (version 1,
// version 2 with and without slice basic parameters, version 3, line files with runs, paths and meshes),
// and empties the working corpus so every run starts from the same seeds.
#include "kldlp/kldlpwrapper.h"
#include "kldlp_testing.h"

#include <cstdio>
#include <filesystem>

namespace {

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

}  // namespace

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
        unsigned version;
        unsigned sub;
    };
    for (const Seed &seed :
         {Seed{"v1.kldlp", 1, 0}, Seed{"v2-code2.kldlp", 2, 2}, Seed{"v2-code3.kldlp", 2, 3},
          Seed{"v3.kldlp", 3, 0}, Seed{"line-runs.kldlp", 12, 0}}) {
        if (writeKldlpSample((seeds / seed.name).string(),
                             makeKldlpSample(seed.version, 3, 20, 9, seed.sub)) != 0) {
            std::fprintf(stderr, "cannot write %s\n", seed.name);
            return 1;
        }
    }
    if (!writeLinePaths((seeds / "line-paths.kldlp").string()) ||
        !writeLineMixed((seeds / "line-mixed.kldlp").string())) {
        std::fprintf(stderr, "cannot write the line seeds\n");
        return 1;
    }
    std::printf("seeds written to %s\n", seeds.c_str());
    return 0;
}
