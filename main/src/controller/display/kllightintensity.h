// Light-level calibration: the user sets the UV light as a level on the machine's own scale, the motion board
// takes an LED current. The table of calibrated points (level -> current) lives in /device/lightValue.ini,
// group "LightToCurrent"; a level between two points is interpolated, one outside the machine's limits takes
// the limit's current. The last level set is kept in the same file ("settingValue/lightValue") and synced to
// disk at once, so it survives a power cut.
// @note Called from the GUI thread only (through the facade); the object takes no lock.
#pragma once

#include <QMap>
#include <QObject>
#include <QVariantMap>

class KLYuvDataSendBase;

class KLLightIntensityBase : public QObject {
    Q_OBJECT
public:
    // Loads the six machine values (refilling g_printParamater from the store).
    explicit KLLightIntensityBase(QObject *parent = nullptr);
    ~KLLightIntensityBase() override;

    virtual void openLight() = 0;
    virtual void closeLight() = 0;
    // False (and nothing sent) when the level has no current.
    virtual bool setLightValue(int lightValue) = 0;
    virtual void setCurrentValue(int current) = 0;
    virtual void init() = 0;

    // Loads the table and the last level from the file; returns the current light level (not a current).
    int getInitCurrentValue();
    // The LED current for a level, or -1 (calibration off, or a flat or falling bracket). Every level that
    // gives a current is stored as the last level.
    int getCurrentValueByLightValue(int lightValue);
    // The table's current for exactly this level; 0 when the level is not a table point.
    int getCurrentValueInMap(int lightValue);
    // Puts one point into the table in memory (current first).
    void setCurrentValueByLightValue(int current, int lightValue);
    // Writes every table point to the file; keys of the file that are not table points stay.
    void calibrationOver();
    int getLightValue() const;
    bool getIslightIntensity() const;
    // "maxLight" and "minLight": the limits, or 20000 and 0 while calibration is off.
    QVariantMap getLightIntensityBestValue();

protected:
    bool m_islightIntensity = false;
    int m_lightValue = 0;
    int m_maxLight = 0;
    int m_minLight = 0;
    int m_maxCurrent = 0;
    int m_minCurrent = 0;
    KLYuvDataSendBase *m_pDataSend = nullptr;  // owned

private:
    // Widens the four limits to take in one table point.
    void widenLimits(int lightValue, int current);
    void storeLightValue(int lightValue);

    QMap<int, int> m_lightToCurrent;
};

// Lights the panel through a frame-buffer exposure output and sends the currents to the motion board.
class KLLightIntensityQspi : public KLLightIntensityBase {
    Q_OBJECT
public:
    explicit KLLightIntensityQspi(QObject *parent = nullptr);

    void openLight() override;
    void closeLight() override;
    bool setLightValue(int lightValue) override;
    void setCurrentValue(int current) override;
    // Sets the level stored in the file (or the machine's default).
    void init() override;
};
