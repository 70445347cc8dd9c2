// libFuzzer target: the desktop discovery datagrams, read on both sides. The printer's discovery service takes
// a desktop's query ("10001\t<port>", answered with the printer's "20001" announcement; "10010", which opens
// the file service); the desktop's scanner (libwirecart) takes printers' announcements ("20001\t<serial>\t
// <name>\t<state>\t<protocol>\t<camera>") into its list, and "20010". Every datagram goes to both, as either
// side may receive anything on its port.
//
// Input: records (0x1e between them), one datagram each (the printer's receive buffer holds 1000 bytes: it
// sees at most that much of one). What must hold: the printer answers a query with its announcement of six
// fields and nothing else; the scanner lists a printer only by a non-empty serial, never one whose state
// says not to list it, and each serial once.
#include <QByteArray>
#include <QHostAddress>
#include <QMap>
#include <QStringList>

#include <cstdint>
#include <vector>

#include "basicudpscan.h"
#include "config/klparsefilemanager.h"
#include "fuzzsupport.h"
#include "lanbridge/threadgetwifimodelfile.h"
#include "printerdata.h"

namespace {

using fuzz::check;

// The printer's side on this thread (its receive loop, which only hands datagrams to listenDesktop, does
// not run), and the desktop's scanner.
struct Sides {
    ThreadGetWifiModelFile printer{nullptr, 0, 0};
    BasicUdpScan desktop{0};
    QList<QByteArray> answers;
    int listed = 0;

    Sides() {
        QObject::connect(&printer, &ThreadGetWifiModelFile::signalScanAsk,
                         [this](QByteArray answer) { answers.append(answer); });
        QObject::connect(&desktop, &BasicUdpScan::signalPrinterMsg, [this](PrinterData &pd) {
            check(!pd.m_serial.isEmpty() && pd.m_state != QLatin1String("01"));
            ++listed;
        });
    }
};

Sides &sides() {
    static Sides *s = [] {
        fuzz::app();
        qputenv("snum", "FZ0001");
        KLParseFileManager::getInstance()->setStringValueToTorveMachine("TorveMachine", "QX31");
        return new Sides();
    }();
    return *s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    Sides &s = sides();
    s.answers.clear();
    s.listed = 0;
    s.desktop.attachPrinterDatas(new QMap<QString, PrinterData>());
    int queries = 0;
    for (const QByteArray &datagram : fuzz::records(data, size)) {
        const QByteArray seen = datagram.left(1000);
        const QString text = QString::fromUtf8(seen);
        s.printer.listenDesktop(text, QStringLiteral("127.0.0.1"));
        queries += text.split('\t').first().toInt() == 10001 ? 1 : 0;
        QByteArray copy = seen;
        QHostAddress sender(QHostAddress::LocalHost);
        s.desktop.receiveMessage(copy, sender);
        PrinterData record;
        if (record.receivePrinterMsg(copy, sender)) {
            check(!record.m_serial.isEmpty());
        }
    }
    fuzz::pumpEvents();
    check(s.answers.size() == queries);
    for (const QByteArray &answer : s.answers) {
        const QStringList fields = QString::fromUtf8(answer).split('\t');
        check(answer.isEmpty() || (fields.size() == 6 && fields.first() == QLatin1String("20001")));
    }
    const QMap<QString, PrinterData> &list = *s.desktop.getPrinterDataMap();
    check(s.listed <= list.size());
    for (auto it = list.begin(); it != list.end(); ++it) {
        check(!it.key().isEmpty() && it.key() == it.value().m_serial && it.value().m_state != QLatin1String("01"));
    }
    return 0;
}
