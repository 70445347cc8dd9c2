/*
 * Writes kldlp files block by block: opening tag, header with previews, parameters, an area table
 * for versions 2 and line, layer records, closing tag and checksum trailer. writeDlpFile does it
 * in one go from a held structure, run lists and areas. Other callers run openDlpFile,
 * writeDlpStructure, the layer methods, writeLayerAreasDealyer and writeTail themselves; the table
 * is then skipped at first and filled later, with m_AreaTablePosition and m_ReservedAreas keeping
 * its place and length. Single writes are not checked one by one; the block methods end in
 * written, which reports the file's sticky error.
 */
#include "kldlp/kldlpwrite.h"

#include "checksum/checksum.h"
#include "kldlp/whitedata.h"

#include <cstdio>

namespace kldlp {

namespace {
// Width of the 16-bit SPLIT_TAG, needed to reserve exactly the room the area table later fills.
constexpr int kSplitTagSize = 2;

// Versions 1 and 3 carry no areas; writeDlpFile leaves them out both as a table and in front of
// the layer records.
bool hasAreaTable(unsigned int version) {
    return version == DLP_VERSION_2 || version == DLP_VERSION_LINE;
}
}  // namespace

KldlpWrite::KldlpWrite() {
    m_File.setFileByteOrder(BYTEORDER_BIG);
}

KldlpWrite::~KldlpWrite() = default;

int KldlpWrite::openDlpFile(const std::string &path) {
    // Forgets the previous file's table, so that its position can't be used to write into the new
    // file.
    m_AreaTablePosition = 0;
    m_ReservedAreas = 0;
    if (m_File.open(path, 0) != 0) {
        std::printf("error: %s can't open\n", path.c_str());
        m_File.close();
        return -1;
    }
    return 0;
}

int KldlpWrite::close() {
    return m_File.close();
}

// Trades ownership: the writer takes the caller's structure, and the caller gets back, and now
// owns, the one held before, or null. The old one is released first, because reset would otherwise
// delete it.
void KldlpWrite::swapDlpFileStructure(DlpFileStructure *&structure) {
    DlpFileStructure *held = m_Structure.release();
    m_Structure.reset(structure);
    structure = held;
}

// A block that hit a short write fails; the sticky error also stops the trailer in writeTail.
int KldlpWrite::written(int result) {
    // A negative result keeps its own code; a zero or a count, such as 12 points from a path
    // record, is replaced once the file has a write error.
    if (result >= 0 && m_File.writeError()) {
        std::printf("error: write dlp file failed\n");
        return WriteFailed;
    }
    return result;
}

// ------------------------------------------------------------------------------------------------- checks

int KldlpWrite::judgeDlpFileStructure(const DlpFileStructure &structure) {
    if (!structure.isAvailable()) {
        std::printf("error: file is not kldlp file. please check file\n");
        return -10;
    }
    return 0;
}

// writeDlpFile relies on this to index both lists by layer. A version 1 file of 100 layers needs
// 100 run lists and no areas; a version 2 file needs 100 of each.
int KldlpWrite::internel_judgeDlpFileStructure() {
    if (!m_Structure) {
        std::printf("error: no dlp structure\n");
        return -6;
    }
    if (int ret = judgeDlpFileStructure(*m_Structure)) {
        return ret;
    }
    // Every version needs one run list per layer; versions 2 and line also one area per list.
    const size_t layers = static_cast<size_t>(m_Structure->layerCount());
    if (m_WhiteDatas.size() != layers ||
        (hasAreaTable(m_Structure->m_Version) && m_LayerAreas.size() != m_WhiteDatas.size())) {
        std::printf("error: layer count not equal\n");
        return -9;
    }
    return 0;
}

// ------------------------------------------------------------------------------------------------ headers

int KldlpWrite::writePreview(const DlpImage &preview) {
    // The pixels go out as raw bytes in the order the image holds them, unlike the big-endian
    // numbers around them.
    m_File.writeRawDataEx(reinterpret_cast<const char *>(preview.bits()),
                          static_cast<long long>(preview.size()));
    return writeSplitTag();
}

namespace {
// The headers call this before their first number, so a missing picture does not leave half a
// header behind.
bool allPreviews(std::initializer_list<const DlpImage *> previews) {
    for (const DlpImage *p : previews) {
        if (!p->haveDatas()) {
            std::printf("error: no preview image\n");
            return false;
        }
    }
    return true;
}
}  // namespace

int KldlpWrite::writeDlpV1Header(const DlpV1Header &header) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    if (!allPreviews({&header.m_Preview116, &header.m_Preview290})) {
        return -6;
    }
    m_File.writeBigEndianUint16(header.m_LayerCount);
    m_File.writeBigEndianUint16(header.m_ResolutionX);
    m_File.writeBigEndianUint16(header.m_ResolutionY);
    writePreview(header.m_Preview116);
    writePreview(header.m_Preview290);
    return written(0);
}

// Versions 2 and line share this layout and differ in the tag written before it. The field order
// is the format: the backup-use block sits between the resolution and the previews.
int KldlpWrite::writeV2LikeHeader(const DlpV2Header &header) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    if (!allPreviews({&header.m_Preview116, &header.m_Preview290A, &header.m_Preview290B})) {
        return -6;
    }
    m_File.writeBigEndianUint16(header.m_VersionCode);
    m_File.writeStdString(header.m_MachineType);
    m_File.writeBigEndianUint16(header.m_LayerCount);
    m_File.writeBigEndianUint16(header.m_ResolutionX);
    m_File.writeBigEndianUint16(header.m_ResolutionY);
    header.m_BackUse.write(m_File);
    writePreview(header.m_Preview116);
    writePreview(header.m_Preview290A);
    writePreview(header.m_Preview290B);
    return written(0);
}

int KldlpWrite::writeDlpV2Header(const DlpV2Header &header) {
    return writeV2LikeHeader(header);
}

int KldlpWrite::writeDlpLineV2Header(const DlpV2LineHeader &header) {
    return writeV2LikeHeader(header);
}

int KldlpWrite::writeDlpV3Header(const DlpV3Header &header) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    if (!allPreviews({&header.m_Preview116, &header.m_Preview212A, &header.m_Preview212B})) {
        return -6;
    }
    // Here the previews come before the numbers, the reverse of version 1, and a reader has to
    // follow that.
    writePreview(header.m_Preview116);
    writePreview(header.m_Preview212A);
    writePreview(header.m_Preview212B);
    m_File.writeBigEndianUint16(header.m_ZBegin);
    m_File.writeBigEndianUint16(header.m_ZEnd);
    m_File.writeBigEndianUint16(header.m_LayerCount);
    m_File.writeBigEndianUint16(header.m_ResolutionX);
    m_File.writeBigEndianUint16(header.m_ResolutionY);
    return written(0);
}

// ----------------------------------------------------------------------------------------------- blocks

int KldlpWrite::writeDlpStructure(DlpFileStructure &structure, const std::vector<unsigned int> *areas) {
    // Writes the file up to the slice basic parameters. For versions 2 and line a given area list
    // becomes the final table, while a null one reserves room that writeLayerAreasDealyer has to
    // fill before the tail; versions 1 and 3 ignore the list. The structure is not const because
    // version 2 updates its header.
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    if (int ret = judgeDlpFileStructure(structure)) {
        std::printf("error: dlp file judge fail\n");
        return ret;
    }
    const unsigned int version = structure.m_Version;
    const bool table = hasAreaTable(version);
    // Checked before anything is written, so a refused structure leaves the file as it was.
    if (table && areas && areas->size() != static_cast<size_t>(structure.layerCount())) {
        std::printf("Error: dlp layer count not equal");
        return -6;
    }
    int ret = 0;
    switch (version) {
        case DLP_VERSION_1:
            m_File.writeStdString(DlpV1Header::tag);
            if ((ret = writeDlpV1Header(structure.m_V1Header)) < 0) {
                std::printf("error: write DlpV1Header fail\n");
            }
            break;
        case DLP_VERSION_2:
            m_File.writeStdString(DlpV2Header::tag);
            // Replaces the code the header held. It must happen before the header is written, and
            // the slice basic parameter test further down reads the same field.
            structure.m_V2Header.m_VersionCode =
                static_cast<unsigned short>(structure.m_SubVersionNum & 0xFFFF);
            ret = writeDlpV2Header(structure.m_V2Header);
            break;
        case DLP_VERSION_3:
            m_File.writeStdString(DlpV3Header::tag);
            ret = writeDlpV3Header(structure.m_V3Header);
            break;
        // Line files come here, as does anything other than 1, 2 or 3 that isAvailable lets
        // through.
        default:
            m_File.writeStdString(DlpV2LineHeader::tag);
            ret = writeDlpLineV2Header(structure.m_LineHeader);
            break;
    }
    if (ret < 0) {
        return ret;
    }
    // A streamed file of zero layers still gets its (empty) table and split tag.
    const std::vector<unsigned int> noAreas;
    if (table && !areas && structure.layerCount() == 0) {
        areas = &noAreas;
    }
    ret = writeDlpParameters(structure.m_Parameters, table ? areas : nullptr,
                             table ? structure.layerCount() : 0);
    if (ret < 0) {
        std::printf("error: write DlpParameters fail\n");
        return ret;
    }
    // Code 3 gets this block, code 2 does not; it follows the area table.
    if (version == DLP_VERSION_2 && structure.m_V2Header.m_VersionCode > 2) {
        ret = writeDlpSliceBasicParameters(structure.m_SliceBasicParameters);
        if (ret < 0) {
            std::printf("error: write DlpSliceBasicParameters fail\n");
            return ret;
        }
    }
    return 0;
}

// Stores three values as text and eleven as 16-bit numbers, then the area table: written from the
// list, reserved when the list is null, or left out when layerCount is 0 as well.
int KldlpWrite::writeDlpParameters(const DlpParameters &p, const std::vector<unsigned int> *areas,
                                   int layerCount) {
    if (!m_File.isOpenFile()) {
        return -1;
    }
    m_File.writeStdStringAsQAnsic(p.m_PlatformX);
    m_File.writeStdStringAsQAnsic(p.m_PlatformY);
    m_File.writeStdStringAsQAnsic(p.m_Thickness);
    // The order of this list is the order in the file, so moving an entry changes what a reader
    // gets.
    for (short value : {p.m_ExposureTime, p.m_LightOffDelay, p.m_FirstExposureTime, p.m_FirstLayerCount,
                        p.m_FirstLiftDistance, p.m_FirstLiftSpeed, p.m_LiftingDistance, p.m_LiftingSpeed,
                        p.m_RetractSpeed, p.m_FirstBrightnessPVM, p.m_BrightnessPVM}) {
        m_File.writeBigEndianInt16(value);
    }
    // Position 0 stands for no reserved table. In a file begun by writeDlpStructure it can't be a
    // real place, since the tag and header come first.
    m_AreaTablePosition = 0;
    m_ReservedAreas = 0;
    if (areas) {
        for (unsigned int area : *areas) {
            m_File.writeBigEndianUint32(area);
        }
        writeSplitTag();
    } else if (layerCount > 0) {
        // Taken before the skip, because it has to point at the first entry.
        m_AreaTablePosition = filePosition();
        m_ReservedAreas = layerCount;
        skipLayerAreas(layerCount);
    }
    return written(0);
}

// Fields have mixed widths and no names in the file, so order and width must match the reader. A
// gray of 255 goes out as the single byte FF.
int KldlpWrite::writeDlpSliceBasicParameters(const DlpSliceBasicParameters &p) {
    if (!m_File.isOpenFile()) {
        return -1;
    }
    m_File.writeStdString(p.m_SliceSoftVersion);
    m_File.writeStdString(p.m_Consumables);
    m_File.writeChar(static_cast<char>(p.m_EnableBOffset));
    m_File.writeBigEndianInt32(p.m_BOffsetThickness);
    m_File.writeBigEndianInt32(p.m_BOffsetFocalLength);
    m_File.writeChar(static_cast<char>(p.m_EnableXYCompensation));
    m_File.writeBigEndianInt16(p.m_XYCompensation);
    m_File.writeChar(static_cast<char>(p.m_EnableZCompensation));
    m_File.writeBigEndianInt16(p.m_ZCompensation);
    m_File.writeChar(static_cast<char>(p.m_EnableAntiAliasing));
    m_File.writeChar(static_cast<char>(p.m_AntiAliasingMixGray));
    m_File.writeChar(static_cast<char>(p.m_AntiAliasingMaxGray));
    m_File.writeChar(static_cast<char>(p.m_EnableImageBlur));
    m_File.writeChar(static_cast<char>(p.m_ImageBlurPixelNum));
    writeSplitTag();
    return written(0);
}

int KldlpWrite::writeDlpImageParam(const DlpImageParam &p) {
    m_File.writeBigEndianInt16(p.m_ZThrough);
    m_File.writeBigEndianInt16(p.m_EnableAliasing);
    m_File.writeBigEndianInt16(p.m_MinGray);
    m_File.writeBigEndianInt16(p.m_MaxGray);
    writeSplitTag();
    return written(0);
}

// ------------------------------------------------------------------------------------------------- layers

int KldlpWrite::writeLayerWhiteData(const std::vector<WhiteData> &whiteDatas, const unsigned int *area) {
    // Packing would cut such a run to its field width and move it elsewhere in the layer.
    for (const WhiteData &run : whiteDatas) {
        if (!whiteDataAddressable(run)) {
            std::printf("error: white data beyond what layer runs can address (x %f, rows %f to %f)\n",
                        double(run.m_StartPoint.x), double(run.m_StartPoint.y), double(run.m_EndPoint.y));
            return WriteNotAddressable;
        }
    }
    // Nothing is written before this point, so a refused layer leaves the file as it was. An empty
    // layer with an area takes 4 + 4 + 0 + 2 = 10 bytes: area, run count, no runs, split tag.
    if (area) {
        m_File.writeBigEndianUint32(*area);
    }
    m_File.writeBigEndianUint32(static_cast<unsigned int>(whiteDatas.size()));
    std::vector<unsigned char> packed(whiteDatas.size() * kWhiteDataSize);
    for (size_t i = 0; i < whiteDatas.size(); ++i) {
        whiteData2Bits(whiteDatas[i], &packed[i * kWhiteDataSize]);
    }
    m_File.writeRawDataEx(reinterpret_cast<const char *>(packed.data()),
                          static_cast<long long>(packed.size()));
    writeSplitTag();
    return written(0);
}

// Stores the vertices without the faces and returns their number. The record does not say whether
// z is present, so a reader has to know the withZ used here.
int KldlpWrite::writeLayerTrimesh(const trimesh::TriMesh &mesh, const unsigned int *area, bool withZ) {
    if (area) {
        m_File.writeBigEndianUint32(*area);
    }
    m_File.writeBigEndianUint32(static_cast<unsigned int>(mesh.vertices.size()));
    for (const trimesh::point &p : mesh.vertices) {
        m_File.writeFloat(p[0]);
        m_File.writeFloat(p[1]);
        if (withZ) {
            m_File.writeFloat(p[2]);
        }
    }
    writeSplitTag();
    return written(static_cast<int>(mesh.vertices.size()));
}

// Returns the points of all paths together. One path of two points with an area and no z takes 4
// bytes for the area, 4 for the path count, 4 for the point count, 16 for coordinates and 2 for
// the split tag, 30 in all, and the result is 2.
int KldlpWrite::writeLayerPath(const std::vector<std::vector<Vec3i>> &paths, const unsigned int *area,
                               bool withZ) {
    if (area) {
        m_File.writeBigEndianUint32(*area);
    }
    m_File.writeBigEndianUint32(static_cast<unsigned int>(paths.size()));
    int points = 0;
    for (const std::vector<Vec3i> &path : paths) {
        m_File.writeBigEndianUint32(static_cast<unsigned int>(path.size()));
        for (const Vec3i &p : path) {
            m_File.writeBigEndianInt32(p.x);
            m_File.writeBigEndianInt32(p.y);
            if (withZ) {
                m_File.writeBigEndianInt32(p.z);
            }
        }
        points += static_cast<int>(path.size());
    }
    writeSplitTag();
    return written(points);
}

int KldlpWrite::skipLayerAreas(int layerCount) {
    if (!m_File.isOpenFile()) {
        std::printf("error: file not open\n");
        return -1;
    }
    // One 32-bit area per layer plus the split tag: 402 bytes for 100 layers.
    m_File.skipRawData(4 * layerCount + kSplitTagSize);
    return written(0);
}

int KldlpWrite::writeLayerAreasDealyer(const std::vector<unsigned int> &areas) {
    if (!m_File.isOpenFile()) {
        std::printf("Error: no dlp file open\n");
        return -2;
    }
    if (m_AreaTablePosition == 0) {
        // With zero layers the empty table was already written along with the structure, so an
        // empty list leaves nothing to do.
        if (areas.empty()) {
            return 0;
        }
        std::printf("error: no layer area table reserved\n");
        return WriteAreaTableFull;
    }
    // Extra entries would run over the blocks behind the table, so they are refused before the
    // seek.
    if (areas.size() > static_cast<size_t>(m_ReservedAreas)) {
        std::printf("error: %zu layer areas for a table of %d\n", areas.size(), m_ReservedAreas);
        return WriteAreaTableFull;
    }
    m_File.seek(m_AreaTablePosition, SEEK_SET, false);
    // Runs over the reserved length, not the list's, so that the split tag lands in its place: 3
    // areas in a table of 5 are followed by two zeros.
    for (int i = 0; i < m_ReservedAreas; ++i) {
        m_File.writeBigEndianUint32(static_cast<size_t>(i) < areas.size() ? areas[static_cast<size_t>(i)]
                                                                          : 0);
    }
    writeSplitTag();
    // Without this, the next block would overwrite what follows the table.
    m_File.seek(0, SEEK_END, false);
    return written(0);
}

// A failed query gives 0, which writeLayerAreasDealyer takes as no table reserved, so it never
// seeks to a wrong place.
unsigned int KldlpWrite::filePosition() const {
    const long long position = m_File.currentPosition();
    return position < 0 ? 0 : static_cast<unsigned int>(position);
}

int KldlpWrite::writeSplitTag() {
    m_File.writeBigEndianUint16(SPLIT_TAG);
    return 0;
}

int KldlpWrite::writeTail(int version) {
    if (!m_File.isOpenFile()) {
        std::printf("Error: no dlp file open\n");
        return -2;
    }
    m_File.seek(0, SEEK_END, false);
    m_File.writeStdString(version == DLP_VERSION_2      ? DlpV2Header::tag
                          : version == DLP_VERSION_LINE ? DlpV2LineHeader::tag
                                                        : DlpV1Header::tag);
    const std::string path = m_File.fileName();
    // The bytes have to be out and the file closed before the checksum step, which gets only the
    // path. Buffered data can still fail here, so the error is tested after the close.
    m_File.flush();
    const int closed = m_File.close();
    if (closed != 0 || m_File.writeError()) {
        // A file that lost bytes must not look whole: no trailer.
        std::printf("error: write dlp file failed\n");
        return WriteFailed;
    }
    const int sum = CheckSum::instance()->appendFileSum(path.c_str());
    if (sum != 0) {
        std::printf("error: write dlp file checksum, ret:%d\n", sum);
        return WriteTailFailed;
    }
    return 0;
}

// Needs the structure, run lists and areas to be in place already. As the areas are complete, the
// table is written at once and writeLayerAreasDealyer is not needed.
int KldlpWrite::writeDlpFile(const std::string &path) {
    int ret = openDlpFile(path);
    if (ret < 0) {
        return ret;
    }
    ret = internel_judgeDlpFileStructure();
    if (ret < 0) {
        std::printf("error: judge dlp file fail\n");
        return ret;
    }
    DlpFileStructure &s = *m_Structure;
    const bool table = hasAreaTable(s.m_Version);
    ret = writeDlpStructure(s, table ? &m_LayerAreas : nullptr);
    if (ret < 0) {
        std::printf("error: write dlp file structure fail\n");
        return ret;
    }
    for (size_t i = 0; i < static_cast<size_t>(s.layerCount()); ++i) {
        // In versions 2 and line an area is stored twice, in the table and in front of its own
        // layer record.
        ret = writeLayerWhiteData(m_WhiteDatas[i], table ? &m_LayerAreas[i] : nullptr);
        if (ret < 0) {
            // Left without tail or trailer, so it can never pass for a whole file.
            close();
            return ret;
        }
    }
    ret = writeTail(static_cast<int>(s.m_Version));
    if (ret < 0) {
        std::printf("error: write dlp file tail fail\n");
        return ret;
    }
    return 0;
}

}  // namespace kldlp
