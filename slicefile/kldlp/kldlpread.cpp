/*
 * Reads a sliced-layer file front to back: tag, header, print parameters, then one record per
 * layer. readDlpStructure picks the header layout from the tag and leaves the position at the
 * first layer record. From there readDlpFile loads every layer and closes the file, while
 * getWhiteDatas hands out one layer per call in file order. The thickness, layer count and area
 * table found on the way steer the later reads, so the order of calls is fixed. Counts that size a
 * buffer are first held against the bytes left, and split tags show whether reading is still
 * aligned. The getters work from memory, even after closing.
 */
#include "kldlp/kldlpread.h"

#include "checksum/checksum.h"
#include "kldlp/whitedata.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kldlp {

namespace {
// Bytes of the marker that ends a block. It is added to the size checks so that a block whose data
// fits but whose marker is cut off is refused before any of it is read.
constexpr int kSplitTagSize = 2;
// Bytes of one entry in the per-layer area table.
constexpr int kAreaSize = 4;
}  // namespace

KldlpRead::KldlpRead() {
    // The integer reads in this class name big-endian themselves; this setting is for stream-order
    // reads such as readFloat in readLayerMesh.
    m_File.setFileByteOrder(BYTEORDER_BIG);
}

KldlpRead::~KldlpRead() = default;

// Returns 0, -1 for a failed checksum or -3 when the file can't be opened. Any file already open
// is closed first, even if the new one then fails. The structure and tag of the previous file stay
// in memory until the next readDlpStructure or readTag.
int KldlpRead::openDlpFile(const std::string &path, bool check) {
    close();
    // The checksum works from the path, before the stream is opened, so a rejected file is never
    // left open here.
    if (check) {
        int sum = CheckSum::instance()->checkFileSum(path.c_str());
        if (sum != 0) {
            std::printf("error:open dlp file:%s, checksum failed, ret:%d\n", path.c_str(), sum);
            return -1;
        }
    }
    if (m_File.open(path, 0) != 0) {
        std::printf("error: %s can't open\n", path.c_str());
        return -3;
    }
    // The running total belongs to one file; without this reset, layers read from the new file
    // would add to the old sum.
    m_TotalValum = 0;
    return 0;
}

// Closes the stream only. The structure, areas and layer runs already read are kept, which is why
// readDlpFile can close before its results are fetched.
int KldlpRead::close() {
    return m_File.close();
}

// Asks the checksum module by path and leaves this reader's own stream alone, so it can be called
// while another file is being read. Any failure code is folded into -1.
int KldlpRead::getFileVersion(const char *path, std::string &tag, int &version) {
    EnumCheckSumType kind = CHECKSUM_NONE;
    int ret = CheckSum::instance()->getFileVersionInfo(path, tag, version, kind);
    if (ret != 0) {
        std::printf("getFileVersion failed, ret:%d\n", ret);
        return -1;
    }
    return 0;
}

// Guards every allocation sized by a stored count. A closed file has 0 bytes remaining, so any
// non-zero request is refused.
bool KldlpRead::fitsInFile(unsigned long long count, unsigned long long itemSize) const {
    const unsigned long long left = static_cast<unsigned long long>(m_File.remainingBytes());
    // Dividing the bytes left avoids the overflow that count * itemSize could hit. With 100 bytes
    // left and items of 8, 100 / 8 = 12, so 12 items pass and 13 fail. Callers that have already
    // summed a total pass an item size of 1.
    return itemSize == 0 || count <= left / itemSize;
}

// Must run at the start of the file, before any header reader. Returns -1 when closed and -2 when
// the string could not be read in full. m_Tag is overwritten in both the good and the -2 case.
int KldlpRead::readTag(std::string &tag) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    // The error flag is sticky, so an earlier short read would otherwise be blamed on this tag.
    m_File.clearReadError();
    tag = m_File.readStdString();
    m_Tag = tag;
    return m_File.readError() ? -2 : 0;
}

// Consumes two bytes whether or not they match, so a failed check can't be retried without seeking
// back. It does not close the file; that is left to the callers, which differ in this.
bool KldlpRead::readSplitTagAndCheck() {
    if (m_File.readBigEndianUint16() != SPLIT_TAG) {
        std::printf("error: split tag error\n");
        return false;
    }
    return true;
}

// ------------------------------------------------------------------------------------------------ headers

int KldlpRead::checkLayerCount(unsigned short layerCount) {
    // Every layer record takes at least 6 bytes (run count and split tag), so more layers than the bytes
    // left can hold is a damaged file.
    if (!fitsInFile(layerCount, kWhiteDataSize)) {
        std::printf("error: layerCount error: %d\n", layerCount);
        return -3;
    }
    return 0;
}

// Reads one image and the split tag behind it; every failure gives -2. The image's size has to be
// known beforehand, as the file stores none here.
int KldlpRead::readPreview(DlpImage &preview) {
    const size_t bytes = preview.size();
    // The size is tested before needData() runs, so the pixel buffer is not requested for an image
    // the file can't hold. bits() is used only after needData() has succeeded.
    if (!fitsInFile(bytes + kSplitTagSize, 1) || !preview.needData()) {
        std::printf("error: preview beyond end of file\n");
        return -2;
    }
    if (m_File.readRawDataEx(reinterpret_cast<char *>(preview.bits()), static_cast<long long>(bytes)) !=
        static_cast<long long>(bytes)) {
        return -2;
    }
    return readSplitTagAndCheck() ? 0 : -2;
}

namespace {
// Rejects a zero in either direction, for instance 1920 by 0. Shared by all header readers, where
// -4 stands for this case.
int resolutionError(unsigned short x, unsigned short y) {
    if (x == 0 || y == 0) {
        std::printf("error: resolution error [%d %d]\n", x, y);
        return -4;
    }
    return 0;
}
}  // namespace

// Expects the position just behind the tag. Returns 0, -1 when closed, -2 for previews, -3 for the
// layer count or -4 for the resolution. Fields read before a failure stay in the header, so its
// contents count only when 0 comes back.
int KldlpRead::readDlpV1Header(DlpV1Header &header, bool previews) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    header.m_LayerCount = m_File.readBigEndianUint16();
    if (int ret = checkLayerCount(header.m_LayerCount)) {
        return ret;
    }
    header.m_ResolutionX = m_File.readBigEndianUint16();
    header.m_ResolutionY = m_File.readBigEndianUint16();
    if (int ret = resolutionError(header.m_ResolutionX, header.m_ResolutionY)) {
        return ret;
    }
    if (!previews) {
        // thumbImageSize() has to cover the split tags between the images as well as the pixels,
        // because the parameters are read straight from where this skip ends.
        if (m_File.skipRawData(DlpV1Header::thumbImageSize()) < 0) {
            std::printf("error: preview beyond end of file\n");
            return -2;
        }
        return 0;
    }
    // The list order is the order in the file; swapping entries would read each image with the
    // other's size.
    for (DlpImage *preview : {&header.m_Preview116, &header.m_Preview290}) {
        if (int ret = readPreview(*preview)) {
            return ret;
        }
    }
    return 0;
}

// Common body for version 2 and line headers, whose stored fields are the same. Adds the version
// code and machine type ahead of the layer count, and uses the same return codes as the version 1
// reader.
int KldlpRead::readV2LikeHeader(DlpV2Header &header, bool previews) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    // Makes the check after the machine type speak for the version code and that string alone.
    m_File.clearReadError();
    header.m_VersionCode = m_File.readBigEndianUint16();
    header.m_MachineType = m_File.readStdString();
    // The string has a variable length, so if it is refused the position of every later field is
    // unknown and reading has to stop.
    if (m_File.readError()) {
        std::printf("error: machine_type beyond end of file\n");
        return -2;
    }
    header.m_LayerCount = m_File.readBigEndianUint16();
    if (int ret = checkLayerCount(header.m_LayerCount)) {
        return ret;
    }
    header.m_ResolutionX = m_File.readBigEndianUint16();
    header.m_ResolutionY = m_File.readBigEndianUint16();
    if (int ret = resolutionError(header.m_ResolutionX, header.m_ResolutionY)) {
        return ret;
    }
    // This block reads itself from the shared stream and moves the position on to the previews, so
    // it must run even when the previews are skipped.
    header.m_BackUse.read(m_File);
    if (!previews) {
        if (m_File.skipRawData(DlpV2Header::thumbImageSize()) < 0) {
            std::printf("error: preview beyond end of file\n");
            return -2;
        }
        return 0;
    }
    for (DlpImage *preview : {&header.m_Preview116, &header.m_Preview290A, &header.m_Preview290B}) {
        if (int ret = readPreview(*preview)) {
            return ret;
        }
    }
    return 0;
}

int KldlpRead::readDlpV2Header(DlpV2Header &header, bool previews) {
    return readV2LikeHeader(header, previews);
}

// Works because the line header is a kind of version 2 header and can be passed as one.
int KldlpRead::readDlpLineV2Header(DlpV2LineHeader &header, bool previews) {
    return readV2LikeHeader(header, previews);
}

// Here the previews come first, ahead of the counts and resolution, so they must be read or
// skipped before any other field can be reached.
int KldlpRead::readDlpV3Header(DlpV3Header &header, bool previews) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    if (!previews) {
        if (m_File.skipRawData(DlpV3Header::thumbImageSize()) < 0) {
            std::printf("error: preview beyond end of file\n");
            return -2;
        }
    } else {
        for (DlpImage *preview : {&header.m_Preview116, &header.m_Preview212A, &header.m_Preview212B}) {
            if (int ret = readPreview(*preview)) {
                return ret;
            }
        }
    }
    header.m_ZBegin = m_File.readBigEndianUint16();
    header.m_ZEnd = m_File.readBigEndianUint16();
    header.m_LayerCount = m_File.readBigEndianUint16();
    // With the previews already passed, the bytes left are parameters and layers only, which makes
    // this bound tighter than in the other headers.
    if (int ret = checkLayerCount(header.m_LayerCount)) {
        return ret;
    }
    header.m_ResolutionX = m_File.readBigEndianUint16();
    header.m_ResolutionY = m_File.readBigEndianUint16();
    return resolutionError(header.m_ResolutionX, header.m_ResolutionY);
}

// ----------------------------------------------------------------------------------------------- blocks

int KldlpRead::readDlpParameters(DlpParameters &parameters, std::vector<unsigned int> *areas) {
    // Pass areas only for layouts that store an area table, already sized to the layer count: its
    // size decides how many entries are read. Returns -1 when closed, -3 for an empty string, -5
    // for a table that can't fit and -2 for a wrong split tag.
    if (!m_File.isOpenFile()) {
        return -1;
    }
    parameters.m_PlatformX = m_File.readQAnsicString();
    parameters.m_PlatformY = m_File.readQAnsicString();
    parameters.m_Thickness = m_File.readQAnsicString();
    // A refused count also yields an empty string, so this one test covers both a missing value
    // and a damaged length.
    if (parameters.m_PlatformX.empty() || parameters.m_PlatformY.empty() || parameters.m_Thickness.empty()) {
        return -3;
    }
    // Must be set before any layer with an area is read, since readLayerWhiteData multiplies each
    // area by it.
    m_Thickness = parameters.parseThickness();
    // Eleven 16-bit values in stored order. The list is the file layout, so a field added or moved
    // here shifts everything behind it.
    for (short *field :
         {&parameters.m_ExposureTime, &parameters.m_LightOffDelay, &parameters.m_FirstExposureTime,
          &parameters.m_FirstLayerCount, &parameters.m_FirstLiftDistance, &parameters.m_FirstLiftSpeed,
          &parameters.m_LiftingDistance, &parameters.m_LiftingSpeed, &parameters.m_RetractSpeed,
          &parameters.m_FirstBrightnessPVM, &parameters.m_BrightnessPVM}) {
        *field = m_File.readBigEndianInt16();
    }
    // Without a table there is no split tag to check either; the layer records follow directly.
    if (!areas) {
        return 0;
    }
    // Three layers need 3 * 4 + 2 = 14 bytes. Checking once up front spares a test on each entry.
    if (!fitsInFile(areas->size() * kAreaSize + kSplitTagSize, 1)) {
        std::printf("error: layer area table beyond end of file\n");
        return -5;
    }
    for (unsigned int &area : *areas) {
        area = m_File.readBigEndianUint32();
    }
    return readSplitTagAndCheck() ? 0 : -2;
}

int KldlpRead::readDlpSliceBasicParameters(DlpSliceBasicParameters &p) {
    if (!m_File.isOpenFile()) {
        return -1;
    }
    // Only the two strings are checked through the error flag; the fixed fields behind them rely
    // on the split tag at the end.
    m_File.clearReadError();
    p.m_SliceSoftVersion = m_File.readStdString();
    p.m_Consumables = m_File.readStdString();
    if (m_File.readError()) {
        return -2;
    }
    p.m_EnableBOffset = static_cast<signed char>(m_File.readChar());
    p.m_BOffsetThickness = m_File.readBigEndianInt32();
    p.m_BOffsetFocalLength = m_File.readBigEndianInt32();
    p.m_EnableXYCompensation = static_cast<signed char>(m_File.readChar());
    p.m_XYCompensation = m_File.readBigEndianInt16();
    p.m_EnableZCompensation = static_cast<signed char>(m_File.readChar());
    p.m_ZCompensation = m_File.readBigEndianInt16();
    p.m_EnableAntiAliasing = static_cast<signed char>(m_File.readChar());
    // The gray values go through unsigned char because plain char may be signed: a stored byte of
    // 200 would otherwise come out as -56.
    p.m_AntiAliasingMixGray = static_cast<unsigned char>(m_File.readChar());
    p.m_AntiAliasingMaxGray = static_cast<unsigned char>(m_File.readChar());
    p.m_EnableImageBlur = static_cast<signed char>(m_File.readChar());
    p.m_ImageBlurPixelNum = static_cast<unsigned char>(m_File.readChar());
    return readSplitTagAndCheck() ? 0 : -2;
}

// Reads four 16-bit values at the current position, which the caller must have placed.
// readDlpStructure does not call it. Unlike the parameter readers, it closes the file itself on a
// wrong split tag.
int KldlpRead::readDlpImageParam(DlpImageParam &p) {
    if (!m_File.isOpenFile()) {
        std::printf("error: no dlp file open\n");
        return -1;
    }
    p.m_ZThrough = m_File.readBigEndianInt16();
    p.m_EnableAliasing = m_File.readBigEndianInt16();
    p.m_MinGray = m_File.readBigEndianInt16();
    p.m_MaxGray = m_File.readBigEndianInt16();
    if (!readSplitTagAndCheck()) {
        close();
        return -2;
    }
    return 0;
}

// ------------------------------------------------------------------------------------------------- layers

namespace {
// Closes the file because after a bad count there is no way to find the next record. Later layer
// reads then stop at their open check with -1.
int countError(KldlpRead &reader) {
    reader.close();
    std::printf("error: pointcount error");
    return -5;
}
}  // namespace

// Appends the runs to whiteDatas without clearing it; getWhiteDatas does the clearing. A non-null
// area tells it that the record starts with four area bytes, so it describes the layout and is
// more than an optional output. Returns 0, -1 when closed, -2 for a wrong split tag or -5 for a
// bad count.
int KldlpRead::readLayerWhiteData(std::vector<WhiteData> &whiteDatas, unsigned int *area) {
    if (!m_File.isOpenFile()) {
        std::printf("error: no dlp file open\n");
        return -1;
    }
    if (area) {
        *area = m_File.readBigEndianUint32();
    }
    const unsigned int count = m_File.readBigEndianUint32();
    // The first test keeps the packed size within int range; the second, done in 64 bits, also
    // reserves room for the split tag. Both come before the buffer is allocated.
    if (count > INT_MAX / kWhiteDataSize ||
        !fitsInFile(static_cast<unsigned long long>(count) * kWhiteDataSize + kSplitTagSize, 1)) {
        return countError(*this);
    }
    // The whole layer is fetched in one read and unpacked from memory, rather than with a stream
    // call per run.
    std::vector<unsigned char> packed(static_cast<size_t>(count) * kWhiteDataSize);
    if (m_File.readRawDataEx(reinterpret_cast<char *>(packed.data()),
                             static_cast<long long>(packed.size())) !=
        static_cast<long long>(packed.size())) {
        return countError(*this);
    }
    whiteDatas.reserve(whiteDatas.size() + count);
    for (unsigned int i = 0; i < count; ++i) {
        WhiteData run;
        bits2WhiteData(&packed[static_cast<size_t>(i) * kWhiteDataSize], run);
        whiteDatas.push_back(run);
    }
    if (area) {
        // Area times thickness, divided by a million: an area of 2000000 at thickness 50 adds 100.
        // The sum is formed in double so that it can be compared with the float limit before
        // narrowing.
        const double sum =
            m_TotalValum + static_cast<double>(static_cast<float>(*area)) * m_Thickness / 1000.0 / 1000.0;
        // A file's thickness can make the sum leave float range; it saturates instead of wrapping.
        m_TotalValum = std::fabs(sum) <= std::numeric_limits<float>::max() ? static_cast<float>(sum)
                       : sum > 0 ? std::numeric_limits<float>::infinity()
                                 : -std::numeric_limits<float>::infinity();
    }
    // By now the runs are appended and the total is raised, so on failure both already include
    // this layer.
    if (!readSplitTagAndCheck()) {
        close();
        return -2;
    }
    return 0;
}

// Reads a layer stored as loose triangle corners and returns the corner count, or a negative code.
// As in readLayerWhiteData, area must be non-null exactly when the record carries one, and withZ
// must match how the layer was written.
int KldlpRead::readLayerMesh(trimesh::TriMesh &mesh, unsigned int *area, bool withZ) {
    if (!m_File.isOpenFile()) {
        std::printf("error: no dlp file open\n");
        return -1;
    }
    if (area) {
        *area = m_File.readBigEndianUint32();
    }
    const unsigned int count = m_File.readBigEndianUint32();
    // Three or two 4-byte floats. Being 64-bit, it also widens the products below, so a large
    // count can't wrap round.
    const unsigned long long vertexSize = withZ ? 12 : 8;
    // The INT_MAX limit keeps the returned count from turning negative and being taken for an
    // error.
    if (count > INT_MAX || !fitsInFile(count * vertexSize + kSplitTagSize, 1)) {
        return countError(*this);
    }
    // Replaces the vertices, while the faces below are appended with indices from 0. The mesh
    // should therefore arrive without faces.
    mesh.vertices.resize(count);
    for (trimesh::point &p : mesh.vertices) {
        p[0] = m_File.readFloat();
        p[1] = m_File.readFloat();
        p[2] = withZ ? m_File.readFloat() : 0.0f;
    }
    // Each three corners in a row form one face, with no sharing: 6 corners give faces 0 1 2 and 3
    // 4 5. A remainder of one or two corners stays in the vertices but gets no face.
    for (int i = 0; i < static_cast<int>(count / 3); ++i) {
        mesh.faces.emplace_back(3 * i, 3 * i + 1, 3 * i + 2);
    }
    if (!readSplitTagAndCheck()) {
        close();
        return -2;
    }
    return static_cast<int>(count);
}

// Reads a layer stored as polylines with integer coordinates and returns the path count, so 0 is a
// valid empty layer. On a failure part way, the paths completed so far remain in the output.
int KldlpRead::readLayerPath(std::vector<std::vector<Vec3i>> &paths, unsigned int *area, bool withZ) {
    if (!m_File.isOpenFile()) {
        std::printf("error: no dlp file open\n");
        return -1;
    }
    if (area) {
        *area = m_File.readBigEndianUint32();
    }
    paths.clear();
    const unsigned int pathCount = m_File.readBigEndianUint32();
    // Every path takes at least its 4-byte point count.
    if (pathCount > INT_MAX ||
        !fitsInFile(static_cast<unsigned long long>(pathCount) * 4 + kSplitTagSize, 1)) {
        return countError(*this);
    }
    const unsigned long long pointSize = withZ ? 12 : 8;
    paths.reserve(pathCount);
    for (unsigned int i = 0; i < pathCount; ++i) {
        const unsigned int pointCount = m_File.readBigEndianUint32();
        // The path count check can't foresee the lengths of the paths, so each point count is
        // tested again before its reserve. Ten points with z need 10 * 12 + 2 = 122 bytes.
        if (!fitsInFile(pointCount * pointSize + kSplitTagSize, 1)) {
            return countError(*this);
        }
        std::vector<Vec3i> points;
        points.reserve(pointCount);
        for (unsigned int k = 0; k < pointCount; ++k) {
            const int x = m_File.readBigEndianInt32();
            const int y = m_File.readBigEndianInt32();
            // Flat layers store no z, so nothing may be read for it; the points get 0.
            const int z = withZ ? m_File.readBigEndianInt32() : 0;
            points.emplace_back(x, y, z);
        }
        paths.push_back(std::move(points));
    }
    if (!readSplitTagAndCheck()) {
        close();
        return -2;
    }
    return static_cast<int>(pathCount);
}

// ---------------------------------------------------------------------------------------------- structure

int KldlpRead::readDlpStructure(bool previews) {
    // Call once, right after openDlpFile. Every failure past this test closes the file, so the
    // caller has to open it again before another attempt.
    if (!m_File.isOpenFile()) {
        std::printf("error: no dlp file open\n");
        return -1;
    }
    std::string tag;
    readTag(tag);
    unsigned int version = DLP_VERSION_NONE;
    if (tag == DlpV1Header::tag) {
        version = DLP_VERSION_1;
    } else if (tag == DlpV2Header::tag) {
        version = DLP_VERSION_2;
    } else if (tag == DlpV3Header::tag) {
        version = DLP_VERSION_3;
    } else if (tag == DlpV2LineHeader::tag) {
        version = DLP_VERSION_LINE;
    } else {
        std::printf("error: file is not kldlp file. please check file\n");
        close();
        return -2;
    }
    // The structure is reused between files; release() comes before the new version is set, and
    // references into the old contents must not be kept across this call.
    if (m_Structure) {
        m_Structure->release();
    } else {
        m_Structure = std::make_unique<DlpFileStructure>();
    }
    DlpFileStructure &s = *m_Structure;
    s.m_Version = version;
    int ret = 0;
    switch (version) {
        case DLP_VERSION_1:
            if ((ret = readDlpV1Header(s.m_V1Header, previews)) < 0) {
                std::printf("error: read DlpV1Header fail\n");
            }
            break;
        case DLP_VERSION_2:
            if ((ret = readDlpV2Header(s.m_V2Header, previews)) < 0) {
                std::printf("error: read DlpV2Header fail\n");
            }
            break;
        case DLP_VERSION_3:
            if ((ret = readDlpV3Header(s.m_V3Header, previews)) < 0) {
                std::printf("error: read DlpV3Header fail\n");
            }
            break;
        default:
            if ((ret = readDlpLineV2Header(s.m_LineHeader, previews)) < 0) {
                std::printf("error: read DlpV2LineHeader fail\n");
            }
            break;
    }
    // Header codes are passed on unchanged, while parameter failures below become -4 and slice
    // parameter failures -5. A -4 can thus also mean a zero resolution.
    if (ret < 0) {
        close();
        return ret;
    }
    m_LayerCount = static_cast<unsigned int>(s.layerCount());
    m_ResolutionX = static_cast<unsigned int>(s.getResolutionX());
    m_ResolutionY = static_cast<unsigned int>(s.getResulutionY());

    const bool hasTable = version == DLP_VERSION_2 || version == DLP_VERSION_LINE;
    // Sized before the parameters are read, as the table takes its length from this vector.
    // Layouts without a table keep the zeros.
    m_LayerAreas.assign(m_LayerCount, 0);
    ret = readDlpParameters(s.m_Parameters, hasTable ? &m_LayerAreas : nullptr);
    if (ret < 0) {
        std::printf("error: parse dlp parameter error:%d\n", ret);
        close();
        return -4;
    }
    // The extra block depends on the version code inside the header: code 3 has it, code 2 goes
    // straight to the layers. Line files never read it here, whatever their code.
    if (version == DLP_VERSION_2 && s.m_V2Header.m_VersionCode > 2) {
        ret = readDlpSliceBasicParameters(s.m_SliceBasicParameters);
        if (ret < 0) {
            std::printf("error: parse dlp parameter error:%d\n", ret);
            close();
            return -5;
        }
    }
    return 0;
}

namespace {
// Layer records of versions 2 and line carry their area; those of versions 1 and 3 do not.
bool recordsCarryArea(const DlpFileStructure *s) {
    // Decides whether the layer readers expect the leading area. Without a structure the answer is
    // false.
    return s && (s->m_Version == DLP_VERSION_2 || s->m_Version == DLP_VERSION_LINE);
}
}  // namespace

// Opens without the checksum test; callers that want it use openDlpFile with check set. The file
// is closed on every return, and the results stay available through the members.
int KldlpRead::readDlpFile(const std::string &path, bool headerOnly, bool previews) {
    int ret = openDlpFile(path, false);
    if (ret < 0) {
        return ret;
    }
    ret = readDlpStructure(previews);
    if (ret < 0) {
        std::printf("error: read dlp structure error\n");
        return ret;
    }
    // Stops before the layer records, so m_WhiteDatas keeps whatever an earlier full read left
    // there.
    if (headerOnly) {
        close();
        return ret;
    }
    m_WhiteDatas.assign(m_LayerCount, std::vector<WhiteData>());
    m_TotalValum = 0;
    const bool withArea = recordsCarryArea(m_Structure.get());
    for (unsigned int i = 0; i < m_LayerCount; ++i) {
        unsigned int area = 0;
        if (readLayerWhiteData(m_WhiteDatas[i], withArea ? &area : nullptr) < 0) {
            std::printf("error: parse layer white data error\n");
            close();
            return -5;
        }
        // The area is stored twice, in the table and in the record. A difference is only reported;
        // the runs are kept and reading goes on.
        if (withArea && area != m_LayerAreas[i]) {
            std::printf("warning: layer area not equal\n");
        }
    }
    std::printf("totalValum = %f\n", double(m_TotalValum));
    close();
    return ret;
}

// Needs an open file and a finished readDlpStructure; each call moves on by one layer. Every
// failure, including a closed file, is reported as -5.
int KldlpRead::getWhiteDatas(std::vector<WhiteData> &whiteDatas, unsigned int *area) {
    whiteDatas.clear();
    unsigned int local = 0;
    const bool withArea = recordsCarryArea(m_Structure.get());
    // The local stands in when the caller wants no area, because the four bytes must still be
    // consumed. For layouts without areas the caller's variable is left untouched.
    int ret = readLayerWhiteData(whiteDatas, withArea ? (area ? area : &local) : nullptr);
    if (ret < 0) {
        std::printf("error: parse layer white data error\n");
        return -5;
    }
    return ret;
}

// ----------------------------------------------------------------------------------------------- getters

bool KldlpRead::getHeaderParaV2(std::string &tag, unsigned short &versionCode, std::string &machineType,
                                unsigned short &layerCount, unsigned short &resolutionX,
                                unsigned short &resolutionY, unsigned char *preview116,
                                unsigned char *preview290A, unsigned char *preview290B) {
    // These outputs are set before any check, so they are filled in even when false is returned.
    layerCount = static_cast<unsigned short>(m_LayerCount);
    resolutionX = static_cast<unsigned short>(m_ResolutionX);
    resolutionY = static_cast<unsigned short>(m_ResolutionY);
    tag = m_Tag;
    versionCode = 0;
    machineType.clear();
    if (m_Tag.empty()) {
        return true;
    }
    const DlpV2Header *header = nullptr;
    // Tag and version are compared together because readTag can replace m_Tag without touching the
    // structure, which may still describe an earlier file.
    if (m_Structure && m_Tag == DlpV2Header::tag && m_Structure->m_Version == DLP_VERSION_2) {
        header = &m_Structure->m_V2Header;
    } else if (m_Structure && m_Tag == DlpV2LineHeader::tag && m_Structure->m_Version == DLP_VERSION_LINE) {
        header = &m_Structure->m_LineHeader;
    }
    if (!header) {
        return false;
    }
    versionCode = header->m_VersionCode;
    machineType = header->m_MachineType;
    const DlpImage *previews[] = {&header->m_Preview116, &header->m_Preview290A, &header->m_Preview290B};
    unsigned char *targets[] = {preview116, preview290A, preview290B};
    // All three images are checked before any is copied, so the caller's buffers are either all
    // served or all left alone.
    for (const DlpImage *preview : previews) {
        if (!preview->haveDatas()) {
            // Read without previews: there is nothing to copy.
            std::printf("error: previews not read\n");
            return false;
        }
    }
    for (int i = 0; i < 3; ++i) {
        // A null target skips that image. The others must hold at least size() bytes, as no length
        // is passed in.
        if (targets[i]) {
            std::memcpy(targets[i], previews[i]->bits(), previews[i]->size());
        }
    }
    return true;
}

int KldlpRead::getStructDataPara(std::string &platformX, std::string &platformY, std::string &thickness,
                                 unsigned short &exposureTime, unsigned short &lightOffDelay,
                                 unsigned short &firstExposureTime, unsigned short &firstLayerCount,
                                 unsigned short &firstLiftDistance, unsigned short &firstLiftSpeed,
                                 unsigned short &liftingDistance, unsigned short &liftingSpeed,
                                 unsigned short &retractSpeed, unsigned short &firstBrightnessPVM,
                                 unsigned short &brightnessPVM, std::vector<unsigned int> &areas,
                                 unsigned long long &areaSum) {
    // Returns -1 before any structure has been read, with the outputs untouched, and 1 on success
    // rather than 0.
    if (!m_Structure) {
        return -1;
    }
    const DlpParameters &p = m_Structure->m_Parameters;
    platformX = p.m_PlatformX;
    platformY = p.m_PlatformY;
    thickness = p.m_Thickness;
    // The fields are held as signed 16-bit values; the cast gives back the stored bits, so 40000,
    // held as -25536, comes out as 40000 again.
    exposureTime = static_cast<unsigned short>(p.m_ExposureTime);
    lightOffDelay = static_cast<unsigned short>(p.m_LightOffDelay);
    firstExposureTime = static_cast<unsigned short>(p.m_FirstExposureTime);
    firstLayerCount = static_cast<unsigned short>(p.m_FirstLayerCount);
    firstLiftDistance = static_cast<unsigned short>(p.m_FirstLiftDistance);
    firstLiftSpeed = static_cast<unsigned short>(p.m_FirstLiftSpeed);
    liftingDistance = static_cast<unsigned short>(p.m_LiftingDistance);
    liftingSpeed = static_cast<unsigned short>(p.m_LiftingSpeed);
    retractSpeed = static_cast<unsigned short>(p.m_RetractSpeed);
    firstBrightnessPVM = static_cast<unsigned short>(p.m_FirstBrightnessPVM);
    brightnessPVM = static_cast<unsigned short>(p.m_BrightnessPVM);
    areas.clear();
    if (recordsCarryArea(m_Structure.get())) {
        areas = m_LayerAreas;
        for (unsigned int area : areas) {
            // Adds to the value the caller passed in, so it must be initialised beforehand. The
            // 64-bit sum has room for 65535 layers of full 32-bit areas.
            areaSum += area;
        }
    }
    return 1;
}

// Narrowing loses nothing, since the headers store both values in 16 bits.
void KldlpRead::sendResolution(unsigned short &x, unsigned short &y) const {
    x = static_cast<unsigned short>(m_ResolutionX);
    y = static_cast<unsigned short>(m_ResolutionY);
}

}  // namespace kldlp
