// The one interface through which a slicer writes a print file, whatever the format. Calling order:
//   createDLPWriter(name); set m_FilePath, m_LayerCount, m_MachineType, m_ModelBox and m_Param;
//   start(); setPreImage(three pictures); per layer from 0: setLayerImage (image formats) or
//   setLayerMesh / setLayerPath (line format), and setLayerTotalArea where known; success() or failed();
//   delete the front end.
// result() tells after success() whether a whole file was written.
#pragma once

#include "kldlp/kldlpstructure.h"
#include "kldlp/trimesh.h"

#include <memory>
#include <string>
#include <vector>

namespace kldlp {

// A picture handed to a front end. Copies share the pixel bytes.
class KLdlpImage {
public:
    KLdlpImage() = default;
    // A zero-filled picture of width x height pixels of bytesPerPixel bytes.
    KLdlpImage(int width, int height, int bytesPerPixel);
    KLdlpImage(const KLdlpImage &) = default;
    KLdlpImage(KLdlpImage &&) = default;
    KLdlpImage &operator=(const KLdlpImage &) = default;
    KLdlpImage &operator=(KLdlpImage &&) = default;

    // The pixels, or null when the picture holds fewer than dataSize bytes (nothing may read it then).
    const unsigned char *bytes() const;

    int dataSize = 0;  // width x height x bytes per pixel
    int width = 0;
    int height = 0;
    // Rows top to bottom; previews 3 bytes a pixel, layers 1 byte (8-bit gray).
    std::shared_ptr<std::vector<unsigned char>> data;
};

// Bounding box of the sliced model.
struct ModelBox {
    trimesh::point min;
    trimesh::point max;
    bool valid = false;
};

struct DLPParam {
    unsigned int resolutionX = 0;
    unsigned int resolutionY = 0;
    unsigned int printTime = 0;
    unsigned int layerDataType = 0;  // kldlpv4: 2 = sequence code, else run-length layer code
    double bedSizeX = 300.0;
    double bedSizeY = 300.0;
    double bedSizeZ = 300.0;
    int reserved1 = 0;
    int reserved2 = 0;
    int reserved3 = 0;
    float volume = 0;
    float weight = 0;
    std::string machineModel;
    int zThrough = 0;
    int enableAliasing = 0;
    int minGray = 0;
    int maxGray = 0;
    float cushionHeight = 0;
    int cushionSpeed = 0;
    int cushionDelay = 0;
    unsigned int printParamTail = 0;
    // The kldlp header data; its parameter block holds the exposure, lift, retract, bottom-layer and PWM
    // values and the layer thickness text that every front end reads.
    DlpFileStructure fileStructure;
};

// Case-sensitive: true when text ends with suffix (an empty suffix matches every text).
bool endsWith(const std::string &text, const std::string &suffix);

class DLPWriter {
public:
    enum Result {
        ResultOk = 0,
        ResultNotStarted = -1,     // start() could not open the file
        ResultNoHeader = -2,       // no header: setPreImage had fewer than three pictures, or was not called
        ResultBadLayerCount = -3,  // the layer count does not fit the file, or differs from the layers given
        ResultBadImage = -4,       // a picture that holds fewer bytes than it says
        ResultWriteFailed = -5,    // the format's writer failed
    };

    enum WriterType { WriterCTB = 0, WriterLine = 1, WriterKLV2 = 2, WriterKLV4 = 3 };

    // Largest layer count: every format carries it through the 16-bit count of the kldlp header.
    static constexpr int MaxLayerCount = 0xFFFF;

    DLPWriter() = default;
    virtual ~DLPWriter();
    DLPWriter(const DLPWriter &) = delete;
    DLPWriter &operator=(const DLPWriter &) = delete;

    // Opens m_FilePath; a front end may be started again after success() or failed().
    virtual void start();
    // Takes over the first three pictures and checks the layer count, then writes or builds the header.
    virtual void setPreImage(std::vector<KLdlpImage> &images);
    virtual void setLayerImage(int layerIndex, KLdlpImage &image, double area, int batchSize,
                               double areaFigure) = 0;
    virtual void setLayerMesh(const trimesh::TriMesh &mesh, double area);
    virtual void setLayerPath(int layerIndex, const std::vector<std::vector<Vec3i>> &paths, double area);
    virtual void setLayerTotalArea(int layerIndex, double area);
    // Writes what is left and closes the file; on any failure the file this writer created is removed.
    virtual void success();
    // Drops the job: closes the file and removes it if this writer created it.
    virtual void failed();
    // Closes the format's writer and drops what the job kept.
    virtual void cleanUp() = 0;
    void setSliceData() {}

    // ResultOk while nothing has gone wrong; after success() also that the file is whole.
    int result() const { return m_Result; }

    int m_DlpVersion = 0;
    int m_SubVersionNum = 0;
    int m_WriterType = 0;
    int m_LayerCount = 0;
    std::string m_FilePath;
    std::string m_MachineType;
    ModelBox m_ModelBox;
    DLPParam m_Param;
    KLdlpImage m_PreImages[3];

protected:
    // What each format adds to the common steps above.
    // The format's writer opens m_FilePath: true when it did.
    virtual bool openFile() = 0;
    // The header from m_PreImages and m_Param, after the pictures and the layer count passed: true when it
    // was written or built (failures noted).
    virtual bool writeHeader() = 0;
    virtual bool fileOpen() const = 0;
    // Layers given so far, to check against m_LayerCount.
    virtual size_t layersGiven() = 0;
    // Writes the last records and the trailer: false when a write failed.
    virtual bool finishFile() = 0;
    // Writes layers still queued, before the count is checked.
    virtual void flushLayers() {}
    // The format's name in messages.
    virtual const char *formatName() const = 0;

    // Keeps the first failure.
    void fail(int result);
    // Remembers the file that start() opened: failed() and a failed success() remove only that file.
    void createdFile(const std::string &path) { m_CreatedPath = path; }
    // Removes the file this writer created, if any.
    void removeCreatedFile();
    // The layer count as the file's 16-bit field holds it; false (and the failure noted) when it does not fit.
    bool checkLayerCount();
    // Whether layer layerIndex may be written: false, with the failure noted, before the header.
    bool layerFollowsHeader(int layerIndex);
    // Whether a layer picture holds the bytes it says (with wholeRows, also width x height of them); false,
    // with the failure noted, when not.
    bool pictureHoldsItsBytes(int layerIndex, const KLdlpImage &image, bool wholeRows);
    // Whether the first two pictures (the previews the image formats encode) hold their bytes; false, with
    // the failure noted, when one does not.
    bool previewsHoldTheirBytes();
    // Nearest integer of area / 1000, halves away from zero, in an unsigned 32-bit slot.
    static unsigned int areaThousandths(double area);
    // The layer thickness text of the parameter block as a number.
    float layerHeight() const;

    int m_Result = ResultOk;
    std::string m_CreatedPath;
    bool m_HeaderWritten = false;

private:
    // Takes over the first three pictures (the caller's keep their sizes but lose their bytes); false, with
    // the failure noted, when there are fewer than three.
    bool takePictures(std::vector<KLdlpImage> &images);
};

// The front end that matches the file name's ending, or null; the caller owns it.
DLPWriter *createDLPWriter(const std::string &fileName);

}  // namespace kldlp
