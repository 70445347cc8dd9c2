// The mask calibration: the thread that runs one measuring run per start against the light meter (driven by
// the calibration screen), with the mask file and mask building calls the screen and the start-up code know
// by this class's name. Those forward to maskfile/ (the file and the in-memory mask) and maskbuild.h (grid to
// mask, mask to panel image); the display and the print engine use maskfile/ directly.
#pragma once

#include <QString>
#include <QThread>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/mengcalpara.h"
#include "maskfile/maskfile.h"

class KLRGBDataSendFb;

class MengCalibrate : public QThread {
    Q_OBJECT
public:
    // ---- the mask file and the panel mask image (maskfile.h, maskbuild.h) ----
    static int get_meng_file_data() { return MaskFile::get_meng_file_data(); }
    static unsigned char *getClearDataBuf(int &length);
    bool haveMengCalFile() { return MaskFile::haveMengCalFile(); }
    static void set_meng_whiter_data(bool removeFiles) { MaskFile::set_meng_whiter_data(removeFiles); }

    // Diagnostic dumps into /tmp; nothing in the program calls them.
    void save_deal_data(unsigned char *bytes, int count, int offset, bool fresh);
    void test_doc_data(int count, int perLine);

    // ---- calibration: set-up, start, stop and the run ----
    MengCalibrate();
    ~MengCalibrate() override;
    void init();
    int readParaFromIni();
    static bool devExists();
    // How long the presence check reads for the fixture's answer (100 ms, or TESSARON_FIXTURE_READ_MS when set).
    // Tests on a loaded machine give it longer: the read ends with the answer, so only a fixture that stays
    // silent makes the start wait for it.
    static void setPresenceReadMs(uint32_t ms);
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

    // ---- measured grid to mask (maskbuild.h) and the run mask copy ----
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
    // The next line of the fixture that is not a lighting request (those it carries out); false on a stop.
    bool nextFixtureLine(QString &line);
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
    // One point of a grey-level adjustment: its place in the grid and the light read there.
    struct GreyPoint {
        unsigned row = 0;
        unsigned col = 0;
        unsigned light = 0;
    };
    enum class GreyRead { Got, Unusable, GiveUp };
    // What the fixture-walked and the printer-driven grey-level adjustments do differently.
    struct GreyWalk {
        int settleMs = 0;   // after the first grey level is shown
        int pauseMs = 0;    // after moving on from an accepted point
        int missesFrom = 0;  // misses counted already when a point is first missed
        std::function<GreyRead(GreyPoint &)> read;
        std::function<void()> afterGreyChange;
        // The place an accepted reading is stored at, given the number of points accepted before it.
        std::function<void(unsigned accepted, GreyPoint &)> place;
        std::function<bool(const GreyPoint &)> moveOn;  // false gives the run up
    };
    // The frame both share: the grey level shown, the stop check, the judgement of each reading, the grey
    // level changed after misses, the grids filled and the evaluation once every point is accepted.
    bool adjustGreyLevels(const GreyWalk &walk);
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
