// libFuzzer target: any bytes, read as a kldlp file whole and block by block (white data, meshes, paths),
// must be refused or read without a fault.
#include "checksum/checksum.h"
#include "kldlp/kldlpread.h"
#include "kldlp/kldlpwrapper.h"

#include "fuzz_input.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads the file in one call, then asks for its contents as a caller would. The preview buffers
// are sized up front because getHeaderParaV2 gets bare pointers without lengths. Its result is
// ignored: a file of another version is a normal outcome here.
void readWhole(const std::string &path, bool previews) {
    kldlp::KldlpRead reader;
    if (reader.readDlpFile(path, false, previews) != 0) {
        return;
    }
    std::vector<unsigned char> small(kldlp::kPreview116Bytes), large1(kldlp::kPreview290Bytes),
        large2(kldlp::kPreview290Bytes);
    std::string tag, machine, px, py, th;
    unsigned short code = 0, layers = 0, x = 0, y = 0, n[11] = {};
    reader.getHeaderParaV2(tag, code, machine, layers, x, y, small.data(), large1.data(), large2.data());
    std::vector<unsigned int> areas;
    unsigned long long sum = 0;
    reader.getStructDataPara(px, py, th, n[0], n[1], n[2], n[3], n[4], n[5], n[6], n[7], n[8], n[9], n[10],
                             areas, sum);
    if (reader.getDlpFileStructure()) {
        reader.getDlpFileStructure()->show();
    }
}

// The line reader's walk, with every record kind in turn.
void readLine(const std::string &path, bool withZ) {
    kldlp::KlLineV2ReadWrapper line;
    if (line.open(path, false) != 0) {
        return;
    }
    kldlp::DlpV2LineHeader header;
    if (line.readHeader(header, !withZ) < 0) {
        return;
    }
    kldlp::DlpParameters parameters;
    // The table's length comes from the header just read, so readHeader has to succeed first.
    std::vector<unsigned int> areas(header.m_LayerCount);
    if (line.readDlpParam(parameters, areas) < 0) {
        return;
    }
    kldlp::DlpImageParam image;
    if (line.readDlpImageParam(image) < 0) {
        return;
    }
    // The cap keeps a large layer count from making one input run for long.
    for (unsigned i = 0; i < header.m_LayerCount && i < kMaxFuzzLayers; ++i) {
        unsigned int area = 0;
        if (i % 2 == 0) {
            std::vector<std::vector<kldlp::Vec3i>> paths;
            if (line.readLayerPath(paths, area) < 0) {
                return;
            }
        } else {
            trimesh::TriMesh mesh;
            if (line.readLayerMesh(mesh, &area) < 0) {
                return;
            }
        }
    }
}

// Opens and reads the structure as separate steps, then takes records one at a time with heights.
void readStructureThenLayers(const std::string &path) {
    kldlp::KldlpRead reader;
    if (reader.openDlpFile(path, false) != 0 || reader.readDlpStructure(false) != 0) {
        return;
    }
    for (unsigned i = 0; i < reader.getLayerCount() && i < kMaxFuzzLayers; ++i) {
        trimesh::TriMesh mesh;
        std::vector<std::vector<kldlp::Vec3i>> paths;
        unsigned int area = 0;
        // Odd records are meshes with an area, even ones paths without. The mixed line seed is
        // written with the same flags, so the walk gets through its records instead of stopping at
        // the first.
        const int ret =
            i % 2 ? reader.readLayerMesh(mesh, &area, true) : reader.readLayerPath(paths, nullptr, true);
        if (ret < 0) {
            return;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string path = fuzzInputFile(data, size);
    if (path.empty()) {
        return 0;
    }
    // The result is dropped on purpose. The walks below open without the checksum test, so bytes
    // with a wrong trailer still reach the parsers.
    kldlp::CheckSum::instance()->checkFileSum(path.c_str());
    readWhole(path, true);
    readWhole(path, false);
    readLine(path, false);
    readLine(path, true);
    readStructureThenLayers(path);
    return 0;
}
