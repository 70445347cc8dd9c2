// The motion board as the rest of the program asks things of it: the print job (layer moves, the image end, the
// position), the Z moves (levelling, custom commands), the UV light and its current (exposure outputs, light
// and mask calibration), the fans and the model announcement. Each call builds the board's command, sends it
// over the command channel (KLSerialManager: the serial port or the DSP mailbox, as "IsDspCommunicate" says) and
// hands back what the reply means. The command and reply texts are the board's; they live here and nowhere
// else, exactly as the board reads and writes them.
//
// Commands with a reply hold the channel's lock from the command to its reply (at most 10 reads 12 ms apart,
// about a second on a silent board). The waits' exchanges (ask, then read) take no channel lock, so a wait
// does not hold up the other talkers; the one position wait and the one Z move built on them are
// motion/zaxis.h. Any thread may call.
#pragma once

#include <QString>

#include <cstdint>

class MotionBoard {
public:
    // What the reply to a command says: none came within the channel's reads, the board named an error ("ERR"),
    // or it answered.
    enum class Reply { Answered, Refused, Silent };

    // A Z move: "G0 Z<distance> F<speed> D<1 up, 0 down> S<0 external motor, 1 built-in> H<pitch> ". The
    // distance goes out in six significant digits (whole numbers as they are), the others as whole numbers.
    struct ZMove {
        double distance = 0;
        int speed = 0;
        bool up = true;
        bool externalMotor = false;
        int pitch = 0;
    };
    // One layer, lifted, lowered and exposed by the board on its own clock: "M678 Z<lift height> U<lift speed>
    // D<lift speed> T<layer thickness> P<exposure ms> M<light-off delay ms> C<centroid distance> ", then "P2 "
    // when the air purifier runs with the print. Each value in six significant digits.
    struct LayerMove {
        double liftHeight = 0;
        double liftSpeed = 0;
        double layerThickness = 0;
        double exposureMs = 0;
        double lightOffDelayMs = 0;
        double centroid = 0;
        bool airPurifier = false;
    };
    // "M410 S0 ": stop the motor; "M410 S2 ": stop it at once; "M410 S1 ": let it run again.
    enum class Motor { Stop, ForceStop, Start };

    static Reply moveZ(const ZMove &move);
    static Reply moveLayer(const LayerMove &layer);
    static Reply motor(Motor what);
    // "M355 P1 C<current> ": the LED current, in plain decimal.
    static Reply setLedCurrent(int current);
    // "M42 P2 M1 S0 ": the UV light on; "M42 P2 M1 S1 ": off.
    static Reply light(bool on);
    // "M106 P2 S11 ": the cooling and air-purifier fan on; "M106 P2 S00 ": off.
    static Reply fan(bool on);
    // "MODELS:<model> ": the machine's model, announced once at start-up.
    static Reply announceModel(const QString &model);

    // The waits' exchanges: ask once, then read the answers for that message one by one.
    struct Ask {
        uint32_t id = 0;  // the mailbox's message id (0 on the serial port)
    };
    enum class Event {
        None,          // nothing, or an answer the wait does not look for
        InPosition,    // "M114_OK" (also "M114_OK1"): the platform has reached its position
        ImageTaken,    // "IMG_END_OK": the board has the layer's image
        ExposureOver,  // "DELATLIGHT_OVER": the layer's exposure and light-off delay are over
    };
    // "M114 ": where is the platform.
    static Ask askPosition();
    // "IMG_END ": the layer's image is on the panel.
    static Ask endImage();
    // One read (the serial port waits up to its read time-out for a line; the mailbox looks twice).
    static Event read(const Ask &ask);

    // The resin accessories: the feed pump, the level sensor and the heater. The feed sends these texts itself
    // without waiting and its watcher reads the answer (motion/autofeed.h); the texts and what an answer says
    // are here.
    enum class Accessory { Feed, Level, Heater };
    struct AccessoryCommand {
        Accessory kind = Accessory::Feed;
        QString text;
    };
    // "M107 P1 S0 ": the feed pump off.
    static AccessoryCommand feedOff();
    // "M107 P1 S1 T<delay> ": feeding by the level sensor, with its delay.
    static AccessoryCommand autoFeed(uint32_t delay);
    // "M107 P1 S2 ": the manual feed.
    static AccessoryCommand manualFeed();
    // "M107 P1 S3 ": the back pump.
    static AccessoryCommand backPump();
    // "M107 P1 S3 T<delay> ": the feed-back after a print, with its delay.
    static AccessoryCommand feedBack(uint32_t delay);
    // "M108 ": is the resin at its level.
    static AccessoryCommand levelQuestion();
    // "M105 T<degrees> ON ": heat the resin to degrees; "M105 T OFF ": the heater off.
    static AccessoryCommand heaterOn(int degrees);
    static AccessoryCommand heaterOff();
    // What an answer to an accessory command says: whether it ends the exchange (a feed command's ends only
    // with "OK"; "Busy" is waited past), whether the board took the command ("OK"), and for the level question
    // whether the resin is at its level ("M108_1", also "M108_1_OK").
    struct AccessoryAnswer {
        bool ends = false;
        bool taken = false;
        bool atLevel = false;
    };
    static AccessoryAnswer readAccessory(Accessory kind, const QString &reply);
    // "M105 ": the resin temperature question. Its answer carries the degrees after "TA" ("M105_TA25.5" on the
    // mailbox, "TA25.5" as the serial channel's typed answer); temperatureOf gives them, "" when the answer
    // holds no number ("M105_OK").
    static QString temperatureQuestion();
    static QString temperatureOf(const QString &reply);

    // The command texts, for the tests that pin them.
    static QString text(const ZMove &move);
    static QString text(const LayerMove &layer);
};
