#include "motion/motionboard.h"

#include <QLatin1String>

#include "motion/klserialmanager.h"

namespace {

MotionBoard::Reply replyOf(const QString &reply) {
    if (reply.isEmpty()) {
        return MotionBoard::Reply::Silent;
    }
    return reply.contains(QLatin1String("ERR")) ? MotionBoard::Reply::Refused : MotionBoard::Reply::Answered;
}

MotionBoard::Reply command(const QString &text) { return replyOf(KLSerialManager::getInstance()->GetMsgByCmd(text)); }

MotionBoard::Ask ask(const QString &text) {
    MotionBoard::Ask a;
    KLSerialManager::getInstance()->OnlySengCmd(text, a.id);
    return a;
}

}  // namespace

QString MotionBoard::text(const ZMove &move) {
    return QString("G0 Z%1 F%2 %3 %4 H%5 ")
        .arg(move.distance)
        .arg(move.speed)
        .arg(move.up ? "D1" : "D0")
        .arg(move.externalMotor ? "S0" : "S1")
        .arg(move.pitch);
}

QString MotionBoard::text(const LayerMove &layer) {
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
    case Motor::Start: break;
    }
    return command("M410 S1 ");
}

MotionBoard::Reply MotionBoard::setLedCurrent(int current) { return command(QString("M355 P1 C%1 ").arg(current)); }

MotionBoard::Reply MotionBoard::light(bool on) { return command(on ? "M42 P2 M1 S0 " : "M42 P2 M1 S1 "); }

MotionBoard::Reply MotionBoard::fan(bool on) { return command(on ? "M106 P2 S11 " : "M106 P2 S00 "); }

MotionBoard::Reply MotionBoard::announceModel(const QString &model) { return command("MODELS:" + model + " "); }

MotionBoard::Ask MotionBoard::askPosition() { return ask("M114 "); }

MotionBoard::Ask MotionBoard::endImage() { return ask("IMG_END "); }

MotionBoard::Event MotionBoard::read(const Ask &a) {
    const QString line = KLSerialManager::getInstance()->onlyGetMsgfromSerialOrDisp(a.id);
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
