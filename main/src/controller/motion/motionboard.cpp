/*
 * Turns typed requests into the board's command texts and sorts its replies by the words they
 * contain. Moves, motor, light, fan and model commands go through command(), which sends and waits
 * for the reply in one call. Position and image questions are split: ask() sends and keeps the
 * message id, and read() later fetches one line for that id. The accessory and temperature
 * functions send nothing; they make texts for the caller to send and interpret the replies it
 * brings back. No state is kept here.
 */
#include "motion/motionboard.h"

#include <QLatin1String>
#include <QStringList>

#include "motion/klserialmanager.h"

namespace {

MotionBoard::Reply replyOf(const QString &reply) {
    if (reply.isEmpty()) {
        return MotionBoard::Reply::Silent;
    }
    // A reply that is not empty and lacks "ERR" counts as Answered, even when its text is not one
    // the command expects.
    return reply.contains(QLatin1String("ERR")) ? MotionBoard::Reply::Refused : MotionBoard::Reply::Answered;
}

MotionBoard::Reply command(const QString &text) { return replyOf(KLSerialManager::getInstance()->GetMsgByCmd(text)); }

MotionBoard::Ask ask(const QString &text) {
    // The id starts at 0 and is filled through the reference argument; read() needs it to fetch
    // the answers to this question.
    MotionBoard::Ask a;
    KLSerialManager::getInstance()->OnlySengCmd(text, a.id);
    return a;
}

}  // namespace

QString MotionBoard::text(const ZMove &move) {
    // The S digit is inverted against the flag: external is S0. A move of 12.5 at speed 300,
    // upwards, on the built-in motor with pitch 5 becomes "G0 Z12.5 F300 D1 S1 H5 ".
    return QString("G0 Z%1 F%2 %3 %4 H%5 ")
        .arg(move.distance)
        .arg(move.speed)
        .arg(move.up ? "D1" : "D0")
        .arg(move.externalMotor ? "S0" : "S1")
        .arg(move.pitch);
}

QString MotionBoard::text(const LayerMove &layer) {
    // Lift speed fills both U and D. Height 5, speed 60, thickness 0.05, exposure 2500, delay 500
    // and centroid 0 give "M678 Z5 U60 D60 T0.05 P2500 M500 C0 ". The default number format
    // switches to exponent form at a million, so times stay plain digits below that.
    QString cmd = QString("M678 Z%1 U%2 D%3 T%4 P%5 M%6 C%7 ")
                      .arg(layer.liftHeight)
                      .arg(layer.liftSpeed)
                      .arg(layer.liftSpeed)
                      .arg(layer.layerThickness)
                      .arg(layer.exposureMs)
                      .arg(layer.lightOffDelayMs)
                      .arg(layer.centroid);
    if (layer.airPurifier) {
        cmd += "P2 ";
    }
    return cmd;
}

// The frame is made before it goes out: the values reach the channel only as the board's text.
MotionBoard::Reply MotionBoard::moveZ(const ZMove &move) {
    const QString frame = text(move);
    return command(frame);
}

MotionBoard::Reply MotionBoard::moveLayer(const LayerMove &layer) {
    const QString frame = text(layer);
    return command(frame);
}

MotionBoard::Reply MotionBoard::motor(Motor what) {
    switch (what) {
    case Motor::Stop: return command("M410 S0 ");
    case Motor::ForceStop: return command("M410 S2 ");
    // Start leaves the switch for the last return, which also gives the function a result on every
    // path.
    case Motor::Start: break;
    }
    return command("M410 S1 ");
}

MotionBoard::Reply MotionBoard::setLedCurrent(int current) { return command(QString("M355 P1 C%1 ").arg(current)); }

// The S digit runs opposite to the fan's: here S0 means on.
MotionBoard::Reply MotionBoard::light(bool on) { return command(on ? "M42 P2 M1 S0 " : "M42 P2 M1 S1 "); }

MotionBoard::Reply MotionBoard::fan(bool on) { return command(on ? "M106 P2 S11 " : "M106 P2 S00 "); }

MotionBoard::Reply MotionBoard::announceModel(const QString &model) { return command("MODELS:" + model + " "); }

MotionBoard::Ask MotionBoard::askPosition() { return ask("M114 "); }

MotionBoard::Ask MotionBoard::endImage() { return ask("IMG_END "); }

MotionBoard::Event MotionBoard::read(const Ask &a) {
    const QString line = KLSerialManager::getInstance()->onlyGetMsgfromSerialOrDisp(a.id);
    // One line gives one event, and the first match wins: a line holding both "M114_OK" and
    // "DELATLIGHT_OVER" is reported as InPosition. An empty read and an unrelated answer both come
    // back as None.
    if (line.contains(QLatin1String("M114_OK"))) {
        return Event::InPosition;
    }
    if (line.contains(QLatin1String("IMG_END_OK"))) {
        return Event::ImageTaken;
    }
    if (line.contains(QLatin1String("DELATLIGHT_OVER"))) {
        return Event::ExposureOver;
    }
    return Event::None;
}

MotionBoard::AccessoryCommand MotionBoard::feedOff() { return {Accessory::Feed, "M107 P1 S0 "}; }

MotionBoard::AccessoryCommand MotionBoard::autoFeed(uint32_t delay) {
    return {Accessory::Feed, QString("M107 P1 S1 T%1 ").arg(delay)};
}

MotionBoard::AccessoryCommand MotionBoard::manualFeed() { return {Accessory::Feed, "M107 P1 S2 "}; }

MotionBoard::AccessoryCommand MotionBoard::backPump() { return {Accessory::Feed, "M107 P1 S3 "}; }

MotionBoard::AccessoryCommand MotionBoard::feedBack(uint32_t delay) {
    // Same S3 as backPump(), told apart by the T field alone: a delay of 30 gives "M107 P1 S3 T30
    // ".
    return {Accessory::Feed, QString("M107 P1 S3 T%1 ").arg(delay)};
}

MotionBoard::AccessoryCommand MotionBoard::levelQuestion() { return {Accessory::Level, "M108 "}; }

MotionBoard::AccessoryCommand MotionBoard::heaterOn(int degrees) {
    return {Accessory::Heater, QString("M105 T%1 ON ").arg(degrees)};
}

MotionBoard::AccessoryCommand MotionBoard::heaterOff() { return {Accessory::Heater, "M105 T OFF "}; }

MotionBoard::AccessoryAnswer MotionBoard::readAccessory(Accessory kind, const QString &reply) {
    AccessoryAnswer a;
    a.taken = reply.contains(QLatin1String("OK"));
    switch (kind) {
    // A feed reply without "OK" leaves all three flags false, so the exchange stays open; a heater
    // reply ends it whatever it says.
    case Accessory::Feed: a.ends = a.taken; break;
    case Accessory::Level:
        a.ends = true;
        // The reply carries the line's newline: "M108_1" alone is a level of 1 too.
        a.atLevel = reply.trimmed().split('_', Qt::KeepEmptyParts).first() == QLatin1String("1");
        break;
    case Accessory::Heater: a.ends = true; break;
    }
    return a;
}

QString MotionBoard::temperatureQuestion() { return "M105 "; }

QString MotionBoard::temperatureOf(const QString &reply) {
    // "M105_TA25.5" is split and its "TA25.5" piece gives "25.5"; a bare "TA25.5" has no
    // underscore and loses its prefix in the other branch. If several pieces hold "TA", the last
    // one counts. With "M105_OK" the value stays the whole reply and fails the number test below.
    QString value = reply;
    const QStringList pieces = reply.split('_', Qt::KeepEmptyParts);
    if (pieces.size() > 1) {
        for (const QString &piece : pieces) {
            if (piece.contains(QLatin1String("TA"))) {
                value = QString(piece).remove(QLatin1String("TA"));
            }
        }
    } else if (value.trimmed().startsWith(QLatin1String("TA"))) {
        value = value.trimmed().mid(2);
    }
    value = value.trimmed();
    bool isNumber = false;
    // The conversion is just a test: the digits are returned as the board wrote them, so "25.50"
    // keeps its last zero.
    value.toDouble(&isNumber);
    return isNumber ? value : QString();
}
