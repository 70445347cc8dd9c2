// Helpers shared by the controller tests.
#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Reads an INI file with python's configparser (not with Qt) and returns {section: {key: value}}.
QJsonObject readIniIndependently(const QString &hostPath);

// The bytes of a light-uniformity mask file: 20 bytes of zeros, rows and columns big-endian, then the cells.
std::string maskFile(uint32_t rows, uint32_t cols, const std::vector<unsigned char> &cells);

// A small kldlpv4 file of our own writer: one layer per centroid distance, two previews.
struct JobFile {
    int width = 24;  // sub-pixels; the panel shows width / 3 frame-buffer pixels
    int height = 12;
    float layerHeight = 0.05f;
    std::vector<uint32_t> centroids = {12, 30, 60, 45, 5, 20};
    unsigned bottomLayers = 2;
    float exposure = 2.0f;
    float bottomExposure = 3.0f;
    float liftHeight = 5.0f;
    float liftSpeed = 300.0f;  // per minute
    float lightOffDelay = 1.0f;
    float volume = 4.5f;
    std::string name = "M1";
    bool patterned = true;  // false: empty layers, quick to write at the size of a real panel
    // Size of the first preview (the second is one pixel wider); the seed varies the pictures' colours.
    unsigned previewWidth = 6;
    unsigned previewHeight = 4;
    unsigned previewSeed = 0;
    // When given: one layer per gray image, encoded as it is (centroids then only for as many layers as they
    // cover, 0 after).
    std::vector<std::vector<unsigned char>> layers;
};
// Writes the file with a test expectation (fails the test when the writer refuses).
void writeJobFile(const std::string &path, const JobFile &s);

// Clears the machine record and fills it as the print tests' small board has it: the panel of the job file s,
// a 60-step level height, short lifts and exposures, an external motor, no DSP.
void seedPrintMachineRecord(const JobFile &s);

// The machine held with the busy value busy by the owner that shows it (printing: the print, levelling and
// homing: a move, file transfer: a LAN upload ...); idle frees it. Whoever held it before holds it no longer.
void holdMachineForTests(int busy);
