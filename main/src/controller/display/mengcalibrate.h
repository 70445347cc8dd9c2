// The light-uniformity mask: the mask file /device/mengData.doc, the process-wide in-memory copy that
// printing reads, and the panel mask image (the mask expanded to the panel as a run-length byte stream).
#pragma once

#include <QDataStream>
#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/mengcalpara.h"

class KLRGBDataSendFb;

#define MENG_DATA_FILE_PATH "/device/mengData.doc"
#define MENG_ORG_DATA_FILE_PATH "/device/mengOrgData.csv"

// One loaded mask: rows x cols cells, row-major, 255 = full light. Never changed once published.
struct MengMask {
    int rows = 2;
    int cols = 2;
    std::vector<unsigned char> cells = std::vector<unsigned char>(4, 255);
};

// The mask calibration thread (one run per start, driven by the calibration screen) and the mask-file
// operations, which are static so printing uses them without a calibration object.
class MengCalibrate : public QThread {
    Q_OBJECT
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
    bool haveMengCalFile();
    static void set_meng_whiter_data(bool removeFiles);

    // Diagnostic dumps into /tmp; nothing in the program calls them.
    void save_deal_data(unsigned char *bytes, int count, int offset, bool fresh);
    void test_doc_data(int count, int perLine);

    // ---- calibration: set-up, start, stop and the run ----
    MengCalibrate();
    ~MengCalibrate() override;
    void init();
    int readParaFromIni();
    static bool devExists();
    void startMengCal(bool calibrate);
    void cmdStopMengCal();
    void stopMengCal(MengCalibrateUiData *record);
    bool exeReboot();
    void klLightOn(unsigned char *data = nullptr, int width = 0, int height = 0);
    void klLightOff();
    static void setMengCalState(int state);
    static int getMengCalState();
    // Looks the light-level run has taken at the state while it waits for the screen's 3 (tests wait on it).
    static uint64_t screenWaitLooks();
    // A copy of the result record of the latest start.
    static MengCalibrateUiData getMengCalDate();
    bool isRunningMengCal() const;
    const MengCalibratePara &para() const { return m_para; }
    // Every sleep and serial time-out of a run is scaled by this factor (1 on the device).
    static void setTimeScale(double scale);
    // How many times a run has looked for a stop request so far (every waiting loop looks on each round).
    static uint64_t stopLooks();

    // ---- measured grid to mask ----
    int generateCalData();
    int dealDataMultiple_2(unsigned char **cells, int outRows, int outCols, int inRows, int inCols);
    int dealDataMultiple(unsigned char **cells, int rowFactor, int colFactor, int inRows, int inCols);
    int saveDataToCsvFiles(bool toTmp);
    int saveDataToFiles();
    void resetClearData(QString path);
    // The run mask copy (rows x cols, empty when absent).
    const std::vector<unsigned char> &runMask() const { return m_runMask; }
    int runMaskRows() const { return m_runMaskRows; }
    int runMaskCols() const { return m_runMaskCols; }
    // The grid of a run: rows x cols points, the grids allocated with their border.
    void setGridSize(unsigned rows, unsigned cols);

    // ---- fixture link ----
    void sendMengCalCmd();
    bool wait_reply(const QString &expected, QString &reply);
    bool askLightData(unsigned &value);
    bool recvDateParse(const QString &text, unsigned &value);
    bool goOneStepAndGetLight(const QString &move, unsigned &value);

    // ---- runs ----
    void recv_finish(unsigned rows, unsigned cols);
    void recvDataDeal();
    void doMirrored(const QString &mirrored);
    void getCheckRcvData(unsigned &mean, unsigned &spread, unsigned &lowest, unsigned &highest);

signals:
    void sig_exel_finish(MengCalibrateUiData data);

protected:
    void run() override;

private:
    // The loaded mask, loading it first when none is.
    static std::shared_ptr<const MengMask> loadMask();

    void runNormalCtr();
    void runDlpCtr();
    void runCmdCalCtr();
    void runCmdTestCtr();
    bool cmdTestPro();
    QString getMoveCmd(float distance, float speed, int direction, int motor, float h) const;
    QString getMoveCmdByPozition(unsigned x, unsigned y) const;
    bool waitMotorStatus();
    bool move2ZeroPointCmd();
    int move2ZeroPoint(const QString &startCmd);
    void setPointData(const QString &line);
    bool recvLightDataDel(QString line, unsigned &row, unsigned &col, unsigned &light);
    void restDev(int, int, int) {}
    bool waitArriveLow();

    bool getMinLightValue(unsigned &target);
    bool adjustDownLightIntensity(unsigned darkest, int current, unsigned target);
    bool getLightFormSerial(unsigned &row, unsigned &col, unsigned &light);
    bool aroundMoveAdjustLight();
    int adjustLightIntCmd(unsigned darkest, int current, unsigned target);
    bool adjustlightPro();
    bool adjustGrayscaleProCmd();
    void runAdjustLightCtr();
    bool adjustLightCurr();

    // Shared steps of the runs.
    bool stopRequested();
    bool stopIfRequested();
    void setCurrent(int current);
    void showGrey(unsigned char grey);
    bool tryGreyAgain(long long d, unsigned row, unsigned col, int &misses);
    void failRun(const QString &text);
    void writeRecord(const std::function<void(MengCalibrateUiData &)> &edit);
    MengCalibrateUiData readRecord() const;

    std::vector<unsigned char> m_runMask;
    int m_runMaskRows = 0;
    int m_runMaskCols = 0;
    int m_maxCurrent = 0;
    unsigned m_nMaskUni = 0;
    unsigned m_nMidUni = 0;
    unsigned m_nRecvDataCount = 0;
    unsigned m_nDataCount = 0;
    unsigned m_nRowCount = 0;
    unsigned m_nColumnCount = 0;
    QString m_strProduct = "QX61";
    MengCalibratePara m_para;
    KLRGBDataSendFb *m_sYuvDataSend = nullptr;
    std::shared_ptr<MengCalibrateUiData> m_record;  // the record of the run in progress
    bool m_firstData = false;
    int m_greyTries = 0;
};
