// The light-uniformity mask file /device/mengData.doc and the process-wide in-memory copy that printing reads.
// Below the display: the frame-buffer output and the print engine read the mask from here, the calibration
// (maskcal/) writes it through the same calls.
#pragma once

#include <QDataStream>
#include <QString>

#include <memory>
#include <vector>

#define MENG_DATA_FILE_PATH "/device/mengData.doc"
#define MENG_ORG_DATA_FILE_PATH "/device/mengOrgData.csv"

// One loaded mask: rows x cols cells, row-major, 255 = full light. Never changed once published.
struct MengMask {
    int rows = 2;
    int cols = 2;
    std::vector<unsigned char> cells = std::vector<unsigned char>(4, 255);
};

// Every path argument that is empty stands for the mask file; paths are device paths.
class MaskFile {
public:
    // Loads the mask file into memory unless a mask is loaded; falls back to the white mask. Always 0.
    static int get_meng_file_data();
    // The mask in use (loads it first when none is). Readers keep the snapshot they took while the mask is
    // replaced, so a print never reads a mask that is being freed.
    static std::shared_ptr<const MengMask> currentMask();
    // Forgets the in-memory mask, so the next get_meng_file_data reads the file again.
    static void resetClearMask();
    // Installs the white mask in memory; with removeFiles also deletes the mask file and the calibration grid.
    static void set_meng_whiter_data(bool removeFiles);

    // Whether a grid of rows x cols divides the panel the way the loader requires (rows along the X
    // resolution, columns along Y): a mask that does not is replaced by the white default when loaded.
    static bool maskFitsPanel(int rows, int cols);
    static int get_doc_head(int &rows, int &cols, QString path);
    static int get_doc_data(unsigned char *buffer, int &rows, int &cols, QString path);
    static int read_reservedData(QDataStream &in, unsigned char *buffer, int length);
    static int read_rows_cols(QDataStream &in, int &rows, int &cols);
    static void writerHeaderToFile(QString path, int rows, int cols);
    static void appendStreamToFile(QString path, unsigned char *bytes, int length, int offset);
    static void generateMengFile();
    // True when a real calibration (a grid larger than 2 x 2) is stored.
    static bool haveMengCalFile();

private:
    // The loaded mask, loading it first when none is.
    static std::shared_ptr<const MengMask> loadMask();
};

// A new mask file written row by row beside the mask file and moved over it in one step once complete, so
// that a reader never sees half a mask.
class MaskFileWriter {
public:
    MaskFileWriter(int rows, int cols);
    void appendRow(unsigned char *cells);
    // Moves the finished file over the mask file.
    void publish();

private:
    int m_cols;
};
