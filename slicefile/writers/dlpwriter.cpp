#include "writers/dlpwriter.h"

#include "writers/dlpctb.h"
#include "writers/dlpklv2.h"
#include "writers/dlpklv4.h"
#include "writers/dlpline.h"

#include <cmath>
#include <cstdio>

namespace kldlp {

KLdlpImage::KLdlpImage(int w, int h, int bytesPerPixel)
    : dataSize(w > 0 && h > 0 && bytesPerPixel > 0 ? w * h * bytesPerPixel : 0), width(w), height(h),
      data(std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(dataSize), 0)) {}

const unsigned char *KLdlpImage::bytes() const {
    if (dataSize < 0 || !data || data->size() < static_cast<size_t>(dataSize)) {
        return nullptr;
    }
    return data->data();
}

bool endsWith(const std::string &text, const std::string &suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

DLPWriter::~DLPWriter() = default;

void DLPWriter::setLayerMesh(const trimesh::TriMesh &, double) {}

void DLPWriter::setLayerPath(int, const std::vector<std::vector<Vec3i>> &, double) {}

void DLPWriter::setLayerTotalArea(int, double) {}

void DLPWriter::fail(int result) {
    if (m_Result == ResultOk) {
        m_Result = result;
    }
}

void DLPWriter::removeCreatedFile() {
    if (!m_CreatedPath.empty()) {
        std::remove(m_CreatedPath.c_str());
        m_CreatedPath.clear();
    }
}

bool DLPWriter::checkLayerCount() {
    if (m_LayerCount < 0 || m_LayerCount > MaxLayerCount) {
        std::printf("error: layer count %d does not fit the file (at most %d)\n", m_LayerCount, MaxLayerCount);
        fail(ResultBadLayerCount);
        return false;
    }
    return true;
}

unsigned int DLPWriter::areaThousandths(double area) {
    return static_cast<unsigned int>(static_cast<long long>(std::llround(area / 1000.0)));
}

float DLPWriter::layerHeight() const {
    return m_Param.fileStructure.m_Parameters.parseThickness();
}

bool DLPWriter::takePictures(std::vector<KLdlpImage> &images, KLdlpImage (&kept)[3]) {
    if (images.size() < 3) {
        std::printf("error: %zu preview pictures, 3 needed; no header written\n", images.size());
        fail(ResultNoHeader);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        kept[i].dataSize = images[i].dataSize;
        kept[i].width = images[i].width;
        kept[i].height = images[i].height;
        kept[i].data = std::move(images[i].data);
    }
    return true;
}

DLPWriter *createDLPWriter(const std::string &fileName) {
    if (endsWith(fileName, ".kldlpv4")) {
        return new DLPKLV4;
    }
    if (endsWith(fileName, ".kldlp")) {
        return new DLPKLV2;
    }
    if (endsWith(fileName, ".klline")) {
        return new DLPLine;
    }
    if (endsWith(fileName, ".ctb")) {
        return new DLPCTB;
    }
    return nullptr;
}

}  // namespace kldlp
