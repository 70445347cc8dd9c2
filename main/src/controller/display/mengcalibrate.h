// The light-uniformity mask: the mask file /device/mengData.doc, the process-wide in-memory copy that
// printing reads, and the panel mask image (the mask expanded to the panel as a run-length byte stream).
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

class MengCalibrate {
public:
    // Loads the mask file into memory unless a mask is loaded; falls back to the white mask. Always 0.
    static int get_meng_file_data();
    // The mask in use (loads it first when none is). Readers keep the snapshot they took while the mask is
    // replaced, so a print never reads a mask that is being freed.
    static std::shared_ptr<const MengMask> currentMask();
    // Forgets the in-memory mask, so the next get_meng_file_data reads the file again.
    static void resetClearMask();

    // The panel mask image as a new array (delete[]) and its length; null when the panel size is unusable.
    static unsigned char *getClearDataBuf(int &length);
    // The image bytes for a grid and a panel of width x height pixels (empty for an unusable panel).
    static std::vector<unsigned char> encodePanelImage(const MengMask &mask, int width, int height);

    static int get_doc_head(int &rows, int &cols, QString path);
    static int get_doc_data(unsigned char *buffer, int &rows, int &cols, QString path);
    static int read_reservedData(QDataStream &in, unsigned char *buffer, int length);
    static int read_rows_cols(QDataStream &in, int &rows, int &cols);
    static void writerHeaderToFile(QString path, int rows, int cols);
    static void appendStreamToFile(QString path, unsigned char *bytes, int length, int offset);
    static void generateMengFile();
    bool haveMengCalFile();
    static void set_meng_whiter_data(bool removeFiles);

private:
    // The loaded mask, loading it first when none is.
    static std::shared_ptr<const MengMask> loadMask();
};
