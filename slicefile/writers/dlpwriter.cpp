/*
 * Runs the steps common to the print formats and picks the front end for a file name. start(),
 * setPreImage() and success() call the format's openFile, writeHeader, flushLayers and finishFile,
 * while m_Result carries the first failure from step to step. Once it is set, success() skips the
 * remaining writing, closes the file and removes it. m_HeaderWritten links setPreImage to the
 * layer calls, which are refused until a header exists.
 */
#include "writers/dlpwriter.h"

#include "writers/dlpctb.h"
#include "writers/dlpklv2.h"
#include "writers/dlpklv4.h"
#include "writers/dlpline.h"

#include <cmath>
#include <cstdio>

namespace kldlp {

// The buffer's size comes from dataSize, which works because dataSize is declared before data and
// so is set first. A zero or negative measure gives an empty buffer.
KLdlpImage::KLdlpImage(int w, int h, int bytesPerPixel)
    : dataSize(w > 0 && h > 0 && bytesPerPixel > 0 ? w * h * bytesPerPixel : 0), width(w), height(h),
      data(std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(dataSize), 0)) {}

// A picture with no buffer yields null even when dataSize is 0, so a default-made picture fails
// the checks below.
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

// A format that does not override these drops such data silently, and its layer count does not
// grow.
void DLPWriter::setLayerMesh(const trimesh::TriMesh &, double) {}

void DLPWriter::setLayerPath(int, const std::vector<std::vector<Vec3i>> &, double) {}

void DLPWriter::setLayerTotalArea(int, double) {}

void DLPWriter::start() {
    m_Result = ResultOk;
    m_HeaderWritten = false;
    // The path is remembered only after a successful open, so a file that could not be opened is
    // not deleted later.
    m_CreatedPath.clear();
    if (openFile()) {
        createdFile(m_FilePath);
    } else {
        fail(ResultNotStarted);
    }
}

void DLPWriter::setPreImage(std::vector<KLdlpImage> &images) {
    if (!takePictures(images) || !checkLayerCount()) {
        return;
    }
    m_HeaderWritten = writeHeader();
}

void DLPWriter::success() {
    if (m_Result == ResultOk && !fileOpen()) {
        fail(ResultNotStarted);
    }
    if (m_Result == ResultOk && !m_HeaderWritten) {
        fail(ResultNoHeader);
    }
    if (m_Result == ResultOk) {
        flushLayers();
    }
    if (m_Result == ResultOk && layersGiven() != static_cast<size_t>(m_LayerCount)) {
        std::printf("error: %zu layers given, %d announced\n", layersGiven(), m_LayerCount);
        fail(ResultBadLayerCount);
    }
    if (m_Result == ResultOk && !finishFile()) {
        fail(ResultWriteFailed);
    }
    // Closing comes before removal, since some platforms refuse to delete an open file.
    cleanUp();
    if (m_Result != ResultOk) {
        std::printf("error: %s file %s not written (%d)\n", formatName(), m_FilePath.c_str(), m_Result);
        removeCreatedFile();
    }
}

void DLPWriter::failed() {
    cleanUp();
    removeCreatedFile();
}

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

// The index appears only in the message; order and gaps are not checked here, just the total in
// success().
bool DLPWriter::layerFollowsHeader(int layerIndex) {
    if (!m_HeaderWritten) {
        std::printf("error: layer %d before the header\n", layerIndex);
        fail(ResultNoHeader);
        return false;
    }
    return true;
}

bool DLPWriter::pictureHoldsItsBytes(int layerIndex, const KLdlpImage &image, bool wholeRows) {
    // The product is taken in 64 bits so that large sizes cannot overflow int. With wholeRows, 100
    // x 50 needs 5000 bytes, so a dataSize of 4000 fails.
    if (!image.bytes() || (wholeRows && (image.width < 0 || image.height < 0 ||
                                         static_cast<long long>(image.width) * image.height > image.dataSize))) {
        std::printf("error: layer %d holds fewer bytes than it says\n", layerIndex);
        fail(ResultBadImage);
        return false;
    }
    return true;
}

bool DLPWriter::previewsHoldTheirBytes() {
    for (int i = 0; i < 2; ++i) {
        if (!m_PreImages[i].bytes()) {
            std::printf("error: preview %d holds fewer bytes than it says\n", i);
            fail(ResultBadImage);
            return false;
        }
    }
    return true;
}

// An area of 1234567 gives 1234.567 and is stored as 1235; 1500 gives 1.5 and is stored as 2.
unsigned int DLPWriter::areaThousandths(double area) {
    return static_cast<unsigned int>(static_cast<long long>(std::llround(area / 1000.0)));
}

float DLPWriter::layerHeight() const {
    return m_Param.fileStructure.m_Parameters.parseThickness();
}

bool DLPWriter::takePictures(std::vector<KLdlpImage> &images) {
    if (images.size() < 3) {
        std::printf("error: %zu preview pictures, 3 needed; no header written\n", images.size());
        fail(ResultNoHeader);
        return false;
    }
    for (int i = 0; i < 3; ++i) {
        m_PreImages[i].dataSize = images[i].dataSize;
        m_PreImages[i].width = images[i].width;
        m_PreImages[i].height = images[i].height;
        // The move leaves the caller's pictures without a buffer, so passing the same vector to a
        // second setPreImage needs its data filled again.
        m_PreImages[i].data = std::move(images[i].data);
    }
    return true;
}

// None of these endings is the end of another, so the order of the tests does not matter.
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
