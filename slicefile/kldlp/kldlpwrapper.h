// Simple roads to kldlp files for a slicer: KldlpV2Wrapper writes version 2 files from a flat parameter
// record, 8-bit gray previews and gray layer images; KlLineV2WriteWrapper writes line files with per-layer
// paths; KlLineV2ReadWrapper reads line files block by block. The wrappers drive KldlpWrite and KldlpRead
// and never write bytes themselves.
#pragma once

#include "kldlp/kldlpread.h"
#include "kldlp/kldlpwrite.h"

#include <memory>
#include <string>
#include <vector>

namespace kldlp {

constexpr int kPreview116Bytes = 116 * 116 * 2;
constexpr int kPreview290Bytes = 290 * 290 * 2;

struct DlpV2ParamWrapper {
    int versionCode = 2;  // low 16 bits become the file's version code: above 2 adds slice basic parameters
    std::string machineType;
    int layerCount = 0;
    int resolutionX = 0;
    int resolutionY = 0;
    // The caller sets these five; they start at zero only so that nothing is read uninitialised.
    float machineHeight = 0;
    int enableXYCompensate = 0;
    int supportPad = 0;
    int autoAllSupport = 0;
    float supportDensity = 0;
    float platformX = 0;
    float platformY = 0;
    float thickness = 0;
    int exposure_time = 0;
    int light_off_delay = 0;
    int first_exposure_time = 0;
    int first_layer_count = 0;
    int first_lift_distance = 0;
    int first_lift_speed = 0;
    int lifting_distance = 0;
    int lifting_speed = 0;
    int retract_speed = 0;
    int firstBrightnessPVM = 0;
    int brightnessPVM = 0;
};

struct DlpLineV2ParamWrapper {
    int versionCode = 2;
    std::string machineType;
    int layerCount = 0;
    int resolutionX = 0;
    int resolutionY = 0;
    float machineHeight = 0;
    // The caller sets these five; they start at zero only so that nothing is read uninitialised.
    int enableXYCompensate = 0;
    int supportPad = 0;
    int autoAllSupport = 0;
    float supportDensity = 0;
    int blurPixel = 0;
    float platformX = 0;
    float platformY = 0;
    float thickness = 0;
    int exposure_time = 0;
    int light_off_delay = 0;
    int first_exposure_time = 0;
    int first_layer_count = 0;
    int first_lift_distance = 0;
    int first_lift_speed = 0;
    int lifting_distance = 0;
    int lifting_speed = 0;
    int retract_speed = 0;
    int firstBrightnessPVM = 0;
    int brightnessPVM = 0;
    int zThrough = 0;
    int enableAliasing = 0;
    int minGray = 0;
    int maxGray = 0;
};

// Layer area as stored: thousandths of the caller's area, to the nearest integer, halves away from zero.
unsigned int wrapperLayerArea(double area);

// Version 2 files. Order: open; the three previews; setDlpV2Param; the layers, either all buffered with
// setLayerImage (written by writeTail) or all streamed with wrieLayerImage after writeDlpStructure;
// writeDlpStructure; writeTail; close.
class KldlpV2Wrapper {
public:
    enum ReadyBits {
        ParamReady = 1,
        Preview116Ready = 2,
        Preview290AReady = 4,
        Preview290BReady = 8,
        AllReady = 15
    };

    KldlpV2Wrapper();
    ~KldlpV2Wrapper();
    KldlpV2Wrapper(const KldlpV2Wrapper &) = delete;
    KldlpV2Wrapper &operator=(const KldlpV2Wrapper &) = delete;

    int open(const std::string &path);
    // 116 x 116 and 290 x 290 gray bytes, rows top to bottom. -1 without an open file, a null picture or an
    // index other than 0 and 1.
    int setGrayPreview116X116(const unsigned char *gray);
    int setGrayPreview290X290(const unsigned char *gray, int index);
    int setDlpV2Param(const DlpV2ParamWrapper &param);
    // Buffers a layer's runs until writeTail. -1 for a layer outside the layer count or after wrieLayerImage;
    // KldlpWrite::WriteNotAddressable for a picture larger than runs can address.
    int setLayerImage(int layer, const unsigned char *gray, int width, int height, double area);
    // Writes the next layer at once; only after writeDlpStructure, never mixed with setLayerImage, at most
    // the layer count times.
    int wrieLayerImage(const unsigned char *gray, int width, int height, double area);
    // False, nothing written, until the parameters and all three previews are set; false when the write
    // fails or the structure was already written.
    bool writeDlpStructure();
    // Layer records (buffered ones), the area table, closing tag and trailer. Refused, without tail or
    // trailer, when the file would not hold one record per layer.
    int writeTail();
    void clear();
    void close();

    const DlpFileStructure *structure() const { return m_Structure.get(); }
    unsigned int readyFlags() const { return m_ReadyFlags; }
    const std::vector<unsigned int> &layerAreas() const { return m_LayerAreas; }

private:
    enum class LayerMode { None, Buffered, Streamed };
    int checkPicture(const unsigned char *gray, int width, int height) const;

    std::unique_ptr<DlpFileStructure> m_Structure;
    KldlpWrite m_Writer;
    std::vector<std::vector<WhiteData>> m_WhiteDatas;
    std::vector<unsigned int> m_LayerAreas;
    unsigned int m_ReadyFlags = 0;
    LayerMode m_Mode = LayerMode::None;
    bool m_StructureWritten = false;
    int m_LayersWritten = 0;
};

// Line files. Order: open; the three previews; setDlpLineV2Param; writeDlpStructure; setLayerPath once per
// layer; writeTail; close.
class KlLineV2WriteWrapper {
public:
    enum ReadyBits {
        ParamReady = 1,
        Preview116Ready = 2,
        Preview290AReady = 4,
        Preview290BReady = 8,
        AllReady = 15
    };

    KlLineV2WriteWrapper();
    ~KlLineV2WriteWrapper();
    KlLineV2WriteWrapper(const KlLineV2WriteWrapper &) = delete;
    KlLineV2WriteWrapper &operator=(const KlLineV2WriteWrapper &) = delete;

    int open(const std::string &path);
    // Two-byte pixels copied unchanged (26,912 and 168,200 bytes); a null pointer keeps the zero-filled
    // preview but still counts as given.
    int setGrayPreview116X116(const unsigned char *pixels);
    int setGrayPreview290X290(const unsigned char *pixels, int index);
    int setDlpLineV2Param(const DlpLineV2ParamWrapper &param);
    // Writes the next path record at once, in call order. Refused before writeDlpStructure, for a layer
    // index outside the layer count and beyond the layer count's number of calls.
    int setLayerPath(int layer, const std::vector<std::vector<Vec3i>> &paths, double area);
    bool writeDlpStructure();
    // Area table, closing tag and trailer; refused, without tail or trailer, unless every layer was written.
    int writeTail();
    void clear();
    void close();

    const DlpFileStructure *structure() const { return m_Structure.get(); }
    unsigned int readyFlags() const { return m_ReadyFlags; }
    const DlpImageParam &imageParam() const { return m_ImageParam; }
    const std::vector<unsigned int> &layerAreas() const { return m_LayerAreas; }

private:
    std::unique_ptr<DlpFileStructure> m_Structure;
    KldlpWrite m_Writer;
    std::vector<unsigned int> m_LayerAreas;
    unsigned int m_ReadyFlags = 0;
    DlpImageParam m_ImageParam;
    bool m_StructureWritten = false;
    int m_LayersWritten = 0;
};

// Line files in file order: open, readHeader, readDlpParam (with an area list already sized to the layer
// count), readDlpImageParam, one readLayerPath or readLayerMesh per layer, close.
class KlLineV2ReadWrapper {
public:
    int open(const std::string &path, bool check);
    void close();
    int readHeader(DlpV2LineHeader &header, bool previews);
    int readDlpParam(DlpParameters &parameters, std::vector<unsigned int> &areas);
    int readDlpSliceBasicParam(DlpSliceBasicParameters &parameters);
    int readDlpImageParam(DlpImageParam &parameters);
    int readLayerPath(std::vector<std::vector<Vec3i>> &paths, unsigned int &area);
    int readLayerMesh(trimesh::TriMesh &mesh, unsigned int *area);

private:
    KldlpRead m_Reader;
};

}  // namespace kldlp
