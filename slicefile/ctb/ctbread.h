// Reader of CTB slice files: hands the records out section by section. Records it returns are the caller's,
// except the header, which the reader keeps. They point at the reader's stream, so their own read
// operations (a layer's decodeCtbImage) need the reader alive and its file open.
//
// Offsets, counts and sizes taken from the file are checked against the file's length before they are used;
// a section that does not fit is not read (the records come back empty).
#pragma once

#include "ctb/ctbrecords.h"
#include "io/fileio.h"

#include <memory>
#include <string>
#include <vector>

namespace CTB {

class CTBRead : public kldlp::FileRead {
public:
    CTBRead();
    ~CTBRead() override;
    CTBRead(const CTBRead &) = delete;
    CTBRead &operator=(const CTBRead &) = delete;

    // 0; -1 when check is set and the file is not a CTB file (CTB carries no checksum trailer, so the
    // check is of the format's magic); -3 cannot open.
    int openDlpFile(std::string path, bool check);
    int closeDlpFile();
    bool parseFile(bool unused = false);
    // Reads the header where the stream stands; 0, or -1 without an open file or when the file is shorter
    // than a header.
    int readHeader();
    const HeaderSettings *headerSettings() const { return m_Header.get(); }

    std::vector<std::shared_ptr<PreView>> preViews();
    PrintParameters printParameters();
    SlicerInfo slicerInfo();
    // m_AntiAliasLevel x m_LayerCount entries in file order; empty when the table does not fit the file.
    std::vector<std::shared_ptr<LayerDef>> layerDef(bool withData);
    // Appends the extended record of every table entry to the held list and returns a copy of it.
    std::vector<std::shared_ptr<LayerDefEx>> layerDefEx();

    // The extended record from the 84 bytes before the entry's code, and the code into a buffer of the
    // entry's own; the count of code bytes read (0 when the code is not inside the file).
    long long readLayerImage(LayerDef &entry, LayerDefEx &extended);
    // The entry's gray image at the header's resolution, descrambled with the header's key and layerIndex.
    std::vector<unsigned char> readLayerImage(const HeaderSettings &header, LayerDef &entry, int layerIndex,
                                              const LayerDefEx &unused);

private:
    // Number of table entries, or -1 when the header is missing or the table does not fit the file.
    long long tableEntries() const;
    bool seekTo(unsigned int offset, unsigned int recordSize);

    std::unique_ptr<HeaderSettings> m_Header;
    std::vector<std::shared_ptr<LayerDefEx>> m_LayerDefExs;
};

}  // namespace CTB
