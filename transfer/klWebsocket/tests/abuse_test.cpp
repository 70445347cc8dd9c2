// What a LAN peer without any credential can do to the server: each case runs against the server in a
// process of its own (klwebsocket_testserver), whose memory is read from /proc, with the python client as
// the peer.
#include <gtest/gtest.h>

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QElapsedTimer>

#include <functional>

#include "devroot_qt.h"
#include "qtprint.h"
#include "tempdevroot.h"
#include "testsupport.h"

namespace {

constexpr qint64 kAbuseMiB = 1048576;
// Given to the server with --token and sent in each START_FILE, so an upload refused in these
// cases is refused for its size or data and not for its token.
const QString kAbuseToken = QStringLiteral("abuse-token");
// The server's exit status when the host gives it no mount namespace for --disk-bytes.
constexpr int kNoNamespace = 77;

// The server program as a child; collects the lines it writes.
class ServerProcess {
public:
    // The child first sees its input end and gets three seconds to leave by itself. After that it
    // is killed, so a hung server does not linger into the next case.
    ~ServerProcess() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(1000);
            }
        }
    }

    // Starts the server on `outDir` and waits until it listens; false with the reason in `why` otherwise.
    bool start(const QString &outDir, const QStringList &options, QString &why) {
        // The lambda captures this without a context object. That holds because m_process is a
        // member, and its connections end with it.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { collect(); });
        // Standard error goes straight to the test's own, so collect() has nothing but standard
        // output to parse.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QStringLiteral(LANTESTSERVER),
                        QStringList{"--out", outDir, "--token", kAbuseToken} + options);
        // A child that dies early ends the wait at once instead of after ten seconds. The second
        // test on m_port then tells that exit, or a time-out, from a server that listens.
        if (!waitUntil([&] { return m_port != 0 || m_process.state() == QProcess::NotRunning; }, 10000) ||
            m_port == 0) {
            // An exit code means something only once the child has finished, so it gets a moment
            // to do so before the code is read.
            m_process.waitForFinished(2000);
            why = QStringLiteral("server did not start, exit code %1").arg(m_process.exitCode());
            m_exitCode = m_process.exitCode();
            return false;
        }
        return true;
    }
    // Set only by a failed start(). For a server that came up it stays 0, even after the process
    // has ended.
    int exitCode() const { return m_exitCode; }
    QString url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_port); }

    // Every "event ..." line so far; reads what the pipe holds before answering.
    QStringList events() {
        // Loops until the pipe has been quiet for 100 ms, so an event still on its way is counted
        // too. Cases that expect an empty list depend on this wait.
        while (m_process.waitForReadyRead(100)) {
        }
        collect();
        return m_events;
    }
    // Lines are compared whole, without their "event " prefix. m_events is never emptied, so a
    // line that came before the call satisfies it at once.
    bool waitEvent(const QString &line, int ms) {
        return waitUntil([&] { return m_events.contains(line); }, ms);
    }

    // The server's peak resident memory so far, and its resident memory now.
    qint64 peakBytes() const { return statusBytes("VmHWM:"); }
    qint64 residentBytes() const { return statusBytes("VmRSS:"); }

    // A path as the server sees it (its folders may be mounted in a namespace of its own).
    QString inside(const QString &path) const {
        // /proc/<pid>/root shows the file system as that process sees it, its own mounts included.
        // The path is appended as it stands and so must be absolute: /mnt/x becomes
        // /proc/4711/root/mnt/x.
        return QStringLiteral("/proc/%1/root%2").arg(m_process.processId()).arg(path);
    }

private:
    // The kernel writes such a line as "VmRSS:   5120 kB". With the field name cut off and the
    // blanks trimmed, the first word is 5120, times 1024 gives 5242880 bytes. The result is -1
    // when the file cannot be opened or lacks the field.
    qint64 statusBytes(const QByteArray &field) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(m_process.processId()));
        if (!status.open(QIODevice::ReadOnly)) {
            return -1;
        }
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith(field)) {
                return line.mid(field.size()).trimmed().split(' ').value(0).toLongLong() * 1024;
            }
        }
        return -1;
    }

    // A read may stop in the middle of a line, so the unfinished rest waits in m_pending for the
    // next call: "port 40" followed by "123\n" yields port 40123, not 40. Lines with neither
    // prefix are dropped.
    void collect() {
        m_pending += m_process.readAllStandardOutput();
        int newline;
        while ((newline = m_pending.indexOf('\n')) >= 0) {
            const QString line = QString::fromUtf8(m_pending.left(newline));
            m_pending.remove(0, newline + 1);
            if (line.startsWith("port ")) {
                m_port = line.mid(5).toUShort();
            } else if (line.startsWith("event ")) {
                m_events << line.mid(6);
            }
        }
    }

    QProcess m_process;
    QByteArray m_pending;
    // 0 stands for not listening yet. start() waits for this to change, and a port that does not
    // parse leaves it at 0.
    quint16 m_port = 0;
    int m_exitCode = 0;
    QStringList m_events;
};

std::string show(const QJsonObject &o) {
    return ::testing::PrintToString(o);
}

// What a case works with. The references point at objects the test loop creates anew for each
// case, so a Peer must not outlive its turn of the loop.
struct Peer {
    ServerProcess &server;
    WsDriver &driver;
    QString outDir;
    TempDeviceRoot &root;

    // Sends a START_FILE from offset 0 and returns the next message on the connection, so no
    // earlier reply may be left unread there. The size is a QJsonValue so that a case can send a
    // number where text is expected, or pass Undefined to leave the field out.
    QJsonObject startFile(const QString &conn, const QString &name, const QJsonValue &size, const QString &key) {
        QJsonObject request{{"cmd", "START_FILE"}, {"filename", name}, {"offset", "0"}, {"key", key},
                            {"token", kAbuseToken}};
        if (!size.isUndefined()) {
            request.insert("size", size);
        }
        driver.json(conn, request);
        return driver.recv(conn);
    }
    // Takes one message off the connection and compares it whole. A close notice or a leftover
    // reply to something else therefore counts as not served.
    bool served(const QString &conn) {
        driver.json(conn, {{"cmd", "VERSION_CHECK"}});
        return driver.recv(conn) == QJsonObject{{"version", "1"}};
    }
    // A new client from `source` connects and is answered: the seconds that took, or 99 when it was not.
    double newClientServedIn(const QString &conn, const QString &source) {
        // Opening alone proves nothing, because a refused connection is closed only after its
        // handshake; the version reply decides. 99 lies far above the time bounds, so a refused
        // client fails them, and one case compares with 99 to recognise a refusal.
        QElapsedTimer t;
        t.start();
        const bool ok = driver.open(conn, server.url(), source) && served(conn);
        const double seconds = ok ? t.elapsed() / 1000.0 : 99;
        driver.close(conn);
        return seconds;
    }
    // Sixteen attackers, four from each of four hosts (127.0.0.2 to .5): their names. Those the server
    // refuses are closed right after the handshake.
    QStringList openAttackers() {
        QStringList names;
        for (int i = 0; i < 16; ++i) {
            const QString name = QStringLiteral("attacker%1").arg(i);
            if (driver.open(name, server.url(), QStringLiteral("127.0.0.%1").arg(2 + i / 4))) {
                names << name;
            }
        }
        return names;
    }
};

// Bounds that hold while sixteen attackers do their worst: a real client is answered within this, and the
// server's memory stays within this of what it held before.
constexpr double kServedSeconds = 2.0;
// Sixteen frames of 15 MiB come to 240 MiB. Even three of them held in memory at once, 45 MiB,
// would break this bound.
constexpr qint64 kMemoryBound = 32 * kAbuseMiB;

// Sixteen attackers each send one frame of the given kind, whole or all but its last byte; the server's
// memory and a real client's waits are measured meanwhile.
void frameFlood(Peer &p, bool text, qint64 size, qint64 hold) {
    // The real client connects before the attackers, so it already has its slot when they take
    // theirs.
    ASSERT_TRUE(p.driver.open("real", p.server.url(), "127.0.0.1"));
    ASSERT_TRUE(p.served("real"));
    // Measured after one served request, so the cost of a first connection is not counted. Growth
    // is later taken from the peak, so a start-up peak above this value counts as growth too.
    const qint64 idle = p.server.residentBytes();
    // The watch has to run on inside the driver while the calls below send the attackers' frames.
    // The "watched" call further down collects its count, its longest wait and whether it was
    // closed.
    p.driver.call({{"op", "watch"}, {"conn", "real"}, {"interval", 0.05}});
    const QStringList attackers = p.openAttackers();
    for (const QString &a : attackers) {
        p.driver.call({{"op", "bigframe"}, {"conn", a}, {"size", size}, {"text", text}, {"hold", hold}}, 60000);
    }
    EXPECT_LT(p.newClientServedIn("late", "127.0.0.9"), kServedSeconds) << "a new client during the attack";
    // Each frame is refused at its header (1009); the connections beyond a host's share were refused at once
    // (1008).
    int refusedFrames = 0;
    for (const QString &a : attackers) {
        const QJsonObject closed = p.driver.recv(a, 5);
        const int code = closed.value("code").toInt();
        EXPECT_TRUE(code == 1009 || code == 1008) << a.toStdString() << ": " << show(closed);
        refusedFrames += code == 1009 ? 1 : 0;
    }
    // Three hosts with a full share of four make 12. With fewer frames refused at the header, the
    // flood would mostly have tested the connection cap instead of the frame limit.
    EXPECT_GE(refusedFrames, 12);
    const QJsonObject watched = p.driver.call({{"op", "watched"}, {"conn", "real"}}, 60000);
    EXPECT_FALSE(watched.value("closed").toBool());
    // Without at least two answers the worst wait below would say little, since a watch that got
    // no replies could also report a short one.
    EXPECT_GE(watched.value("count").toInt(), 2) << show(watched);
    EXPECT_LT(watched.value("worst").toDouble(), kServedSeconds) << "seconds the slowest VERSION_CHECK waited";
    const qint64 grown = p.server.peakBytes() - idle;
    std::printf("peak memory over idle: %.1f MiB\n", grown / double(kAbuseMiB));
    EXPECT_LT(grown, kMemoryBound) << "peak memory grew";
}


// A temporary file as a broken-off upload leaves it: `written` bytes of data, the rest a hole, the resume
// trailer behind the announced size.
void writeLeftover(const QString &path, qint64 size, qint64 written, const QString &name, const QString &key) {
    // Builds a file that looks `size` bytes long but occupies little more than `written` bytes on
    // a file system with sparse files. The trailer starts exactly at `size`, behind the hole.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(patternBytes(static_cast<int>(written), 5));
    // Seeking past the end writes nothing. The gap becomes a hole once the trailer is written
    // behind it.
    file.seek(size);
    QDataStream out(&file);
    // Fixed so that the layout of the trailer does not depend on the Qt the test is built with.
    out.setVersion(18);
    // The order is the format: two 8-byte integers, then two strings, each with its length in
    // front. The name thus starts at size + 16.
    out << size << written << name << key;
}

// One attack: the extra options its server is started with and the steps run against it.
struct Abuse {
    const char *name;
    QStringList options;
    std::function<void(Peer &)> run;
};

TEST(LanAbuse, ServerHoldsUpAgainstPeersWithoutCredentials) {
    const QList<Abuse> cases = {
        {"a frame of 100 MB is refused at its header", {}, [](Peer &p) {
             ASSERT_TRUE(p.driver.open("a", p.server.url()));
             ASSERT_TRUE(p.served("a"));
             // The high-water mark cannot fall while memory is released, so a later difference
             // shows even a short-lived buffer that resident memory would miss.
             const qint64 before = p.server.peakBytes();
             // The server's limit is 1048576 + 16384 + 4096 = 1069056 bytes, so this frame is over
             // ninety times too large. The reply must be the close code for a message too big.
             p.driver.call({{"op", "bigframe"}, {"conn", "a"}, {"size", 100000000}});
             const QJsonObject closed = p.driver.recv("a", 30);
             EXPECT_EQ(closed.value("code").toInt(), 1009) << show(closed);
             EXPECT_LT(p.server.peakBytes() - before, 32 * kAbuseMiB) << "peak memory grew";
             ASSERT_TRUE(p.driver.open("b", p.server.url()));
             EXPECT_TRUE(p.served("b"));
         }},
        {"a bomb chunk is refused while others are served", {}, [](Peer &p) {
             ASSERT_TRUE(p.driver.open("a", p.server.url()));
             ASSERT_TRUE(p.driver.open("watcher", p.server.url()));
             // The upload announces 16 MiB, so the declared 1 MiB would fit into it. What gets the
             // piece refused is the data it inflates to.
             ASSERT_EQ(p.startFile("a", "bomb.kldlpv4", QString::number(16 * kAbuseMiB), "k").value("errorcode"), 0);
             const qint64 before = p.server.peakBytes();
             p.driver.call({{"op", "watch"}, {"conn", "watcher"}});
             // Half a megabyte on the wire that declares a whole piece and inflates to 512 MiB: a server that
             // inflated it all would hold that much memory and its event loop for a good while.
             p.driver.call({{"op", "bomb"}, {"conn", "a"}, {"declared", kAbuseMiB}, {"inflated", 512 * kAbuseMiB}});
             EXPECT_EQ(p.driver.recv("a", 60), (QJsonObject{{"cmd", "START_DATA"}, {"key", "k"}, {"errorcode", 2},
                                                           {"size", QString::number(16 * kAbuseMiB)}, {"received", "0"}}));
             // The condition is never true, so this is a pause of 300 ms that gives the watcher
             // time for further answers.
             waitUntil([] { return false; }, 300);
             const QJsonObject watched = p.driver.call({{"op", "watched"}, {"conn", "watcher"}}, 60000);
             EXPECT_GE(watched.value("count").toInt(), 2) << show(watched);
             EXPECT_LT(watched.value("worst").toDouble(), 3.0) << "seconds the slowest VERSION_CHECK waited";
             EXPECT_LT(p.server.peakBytes() - before, 32 * kAbuseMiB) << "peak memory grew";
             // Four bytes are acknowledged as "4" and not as 1 MiB plus 4, which shows that the
             // refused piece added nothing to the count.
             p.driver.chunk("a", "0123");
             EXPECT_EQ(p.driver.recv("a").value("received"), "4") << "the upload goes on";
         }},
        {"sixteen idle sockets are closed after the idle time", {"--idle-ms", "1500"}, [](Peer &p) {
             for (int i = 0; i < 16; ++i) {
                 ASSERT_TRUE(p.driver.open(QStringLiteral("idle%1").arg(i), p.server.url()));
             }
             // Each wait of up to 10 seconds leaves ample room above the idle time of 1.5 seconds.
             for (int i = 0; i < 16; ++i) {
                 const QJsonObject reply = p.driver.recv(QStringLiteral("idle%1").arg(i), 10);
                 ASSERT_TRUE(reply.value("closed").toBool()) << i << ": " << show(reply);
             }
             ASSERT_TRUE(p.driver.open("real", p.server.url()));
             EXPECT_TRUE(p.served("real"));
         }},
        {"a silent upload is broken off and resumes", {"--upload-ms", "2000", "--idle-ms", "60000"}, [](Peer &p) {
             // 307217 bytes are four pieces of 65536 and a shorter last one of 45073, so the short
             // end is covered as well. With the idle time at a minute, a close within this case's
             // waits has to come from the 2 second upload time-out.
             const QByteArray content = patternBytes(300 * 1024 + 17, 9);
             const QString source = QString::fromStdString(p.root.path("/src/silent.kldlpv4"));
             QDir().mkpath(QFileInfo(source).path());
             writeFile(source, content);
             ASSERT_TRUE(p.driver.open("a", p.server.url()));
             const QJsonObject first =
                 p.driver.call({{"op", "upload"}, {"conn", "a"}, {"path", source}, {"name", "silent.kldlpv4"},
                                {"key", "silent-key"}, {"token", kAbuseToken}, {"piece", 65536}, {"silent_after", 131072}});
             ASSERT_TRUE(first.value("ok").toBool()) << show(first);
             // Both waits are needed before the second client starts: the host is told before the
             // trailer is written, so the event alone does not yet mean that the upload can be
             // resumed.
             EXPECT_TRUE(p.server.waitEvent("fileTranDisconnet busy=0", 10000)) << p.server.events().join(", ").toStdString();
             EXPECT_TRUE(p.driver.recv("a", 5).value("closed").toBool()) << "the silent client is let go";

             ASSERT_TRUE(p.driver.open("b", p.server.url()));
             const QJsonObject second = p.driver.call({{"op", "upload"}, {"conn", "b"}, {"path", source},
                                                       {"name", "silent.kldlpv4"}, {"key", "silent-key"},
                                                       {"token", kAbuseToken}, {"piece", 65536}});
             ASSERT_TRUE(second.value("ok").toBool()) << show(second);
             const QJsonArray replies = second.value("replies").toArray();
             // The first client fell silent after 131072 bytes, which is two whole pieces, and the
             // resumed upload has to begin exactly there.
             EXPECT_EQ(replies.first().toObject().value("offset"), "131072");
             EXPECT_EQ(replies.last().toObject().value("checkstate"), 1);
             EXPECT_EQ(readAll(p.outDir + "silent.kldlpv4"), content);
             // The whole list is compared, so a second disconnect event or a finish for the
             // broken-off upload would fail here.
             EXPECT_EQ(p.server.events(), (QStringList{"fileTranStart busy=6", "fileTranDisconnet busy=0",
                                                        "fileTranStart busy=6", "finish busy=0"}));
         }},
        {"a sparse leftover on a small disk", {"--disk-bytes", QString::number(64 * kAbuseMiB)}, [](Peer &p) {
             // The small disk is mounted in the server's own namespace. Writing to outDir directly
             // would put the file on the host's disk, where it takes no room from the server.
             const QString keep = p.server.inside(p.outDir + "keep.kldlpv4");
             writeFile(keep, patternBytes(static_cast<int>(8 * kAbuseMiB), 3));
             ASSERT_EQ(QFileInfo(keep).size(), 8 * kAbuseMiB);
             // The leftover claims 110 MiB but holds about 1 MiB. Deleting it frees only that, so
             // at most 56 of the 64 MiB can be had beside the 8 MiB of keep. Counting its apparent
             // size as reclaimable would wrongly accept the next request for 110 MiB, while the
             // last one, for 32 MiB, does fit.
             writeLeftover(p.server.inside(p.outDir + "wifi_tranfer.tmp"), 110 * kAbuseMiB, kAbuseMiB, "old.kldlpv4", "old");
             ASSERT_TRUE(p.driver.open("a", p.server.url()));
             const QJsonObject refused = p.startFile("a", "big.kldlpv4", QString::number(110 * kAbuseMiB), "new");
             EXPECT_EQ(refused.value("errorcode"), 2) << show(refused);
             EXPECT_EQ(p.server.events(), QStringList()) << "the host was asked to clear its files";
             EXPECT_EQ(QFileInfo(keep).size(), 8 * kAbuseMiB);
             // What fits is still taken.
             EXPECT_EQ(p.startFile("a", "fits.kldlpv4", QString::number(32 * kAbuseMiB), "fits").value("errorcode"), 0);
         }},
        {"sixteen pollers hold no slot that a new host needs", {"--poll-idle-ms", "4000"}, [](Peer &p) {
             const QStringList attackers = p.openAttackers();
             int held = 0;
             // Only attackers that get an answer are counted and set polling; the others were
             // closed right after the handshake.
             for (const QString &a : attackers) {
                 if (p.served(a)) {
                     ++held;
                     p.driver.call({{"op", "watch"}, {"conn", a}, {"interval", 1.0}});
                 }
             }
             EXPECT_LE(held, 13) << "three hosts fill their share, the fourth takes one of the kept slots";
             for (const char *host : {"127.0.0.1", "127.0.0.2", "127.0.0.9"}) {
                 const double seconds = p.newClientServedIn(QStringLiteral("real-%1").arg(host), host);
                 if (QString(host) == "127.0.0.2") {
                     EXPECT_EQ(seconds, 99) << "an attacking host gets no more than its share";
                 } else {
                     EXPECT_LT(seconds, kServedSeconds) << host;
                 }
             }
             // Polls alone keep a connection only so long.
             waitUntil([] { return false; }, 5000);
             // Five seconds have passed against a limit of four. An attacker turned away earlier
             // has no watch running, so only replies marked ok are judged.
             for (const QString &a : attackers) {
                 const QJsonObject watched = p.driver.call({{"op", "watched"}, {"conn", a}});
                 if (watched.value("ok").toBool()) {
                     EXPECT_TRUE(watched.value("closed").toBool()) << a.toStdString() << ": " << show(watched);
                 }
             }
             // The same address that was refused above is served now, so the closed pollers really
             // gave their slots back.
             EXPECT_LT(p.newClientServedIn("after", "127.0.0.2"), kServedSeconds);
         }},
        {"sixteen unfinished 15 MiB text frames", {}, [](Peer &p) { frameFlood(p, true, 15 * kAbuseMiB, 1); }},
        {"sixteen whole 15 MiB text frames", {}, [](Peer &p) { frameFlood(p, true, 15 * kAbuseMiB, 0); }},
        {"sixteen unfinished 15 MiB binary frames", {}, [](Peer &p) { frameFlood(p, false, 15 * kAbuseMiB, 1); }},
        {"sixteen unfinished binary frames of a whole piece", {}, [](Peer &p) {
             ASSERT_TRUE(p.driver.open("real", p.server.url(), "127.0.0.1"));
             ASSERT_TRUE(p.served("real"));
             const qint64 idle = p.server.residentBytes();
             const QStringList attackers = p.openAttackers();
             for (const QString &a : attackers) {
                 // 1048576 + 4096 = 1052672 bytes is below the frame limit of 1069056, so size
                 // alone does not refuse these frames. Sixteen of them in full would take just
                 // over 16 MiB, which still fits the memory bound.
                 p.driver.call({{"op", "bigframe"}, {"conn", a}, {"size", kAbuseMiB + 4096}, {"hold", 1}, {"header_wait", 0.2}},
                               60000);
             }
             EXPECT_TRUE(p.served("real"));
             EXPECT_LT(p.newClientServedIn("late", "127.0.0.9"), kServedSeconds);
             EXPECT_LT(p.server.peakBytes() - idle, kMemoryBound) << "peak memory grew";
         }},
        {"an upload broken off on a disk that filled up resumes", {"--disk-bytes", QString::number(64 * kAbuseMiB)},
         [](Peer &p) {
             const QByteArray content = patternBytes(static_cast<int>(8 * kAbuseMiB), 11);
             const QString size = QString::number(content.size());
             ASSERT_TRUE(p.driver.open("a", p.server.url()));
             ASSERT_EQ(p.startFile("a", "full.kldlpv4", size, "full-key").value("errorcode"), 0);
             p.driver.chunk("a", content.left(65536));
             ASSERT_EQ(p.driver.recv("a").value("received"), "65536");
             // Something else takes every free block, then the connection drops.
             QFile filler(p.server.inside(p.outDir + "filler.bin"));
             ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
             // The large blocks fill the disk quickly, and the small ones then take what is left
             // below 64 KiB. flush() is part of the condition because write() alone may succeed
             // into QFile's buffer without reaching the disk.
             for (const int n : {65536, 4096}) {
                 const QByteArray block(n, 'f');
                 while (filler.write(block) == block.size() && filler.flush()) {
                 }
             }
             filler.close();
             // The connection drops while no block is free, so the state needed to resume has to
             // be kept without new space.
             p.driver.close("a");
             ASSERT_TRUE(p.server.waitEvent("fileTranDisconnet busy=0", 10000));
             ASSERT_TRUE(p.driver.open("b", p.server.url()));
             const QJsonObject resumed = p.startFile("b", "full.kldlpv4", size, "full-key");
             EXPECT_EQ(resumed.value("offset"), "65536") << show(resumed);
             // The test leaves the filler in place, so the other 127 of the 128 pieces must fit
             // into room the upload already had. The loop starts from the offset the server
             // reported, not from one assumed here.
             for (qint64 at = resumed.value("offset").toString().toLongLong(); at < content.size(); at += 65536) {
                 p.driver.chunk("b", content.mid(static_cast<int>(at), 65536));
                 const QJsonObject ack = p.driver.recv("b");
                 ASSERT_EQ(ack.value("errorcode"), 0) << show(ack);
             }
             // The last piece is answered twice: by its acknowledgement, read in the loop, and
             // then by the result of the file check.
             EXPECT_EQ(p.driver.recv("b").value("checkstate"), 1);
             EXPECT_EQ(readAll(p.server.inside(p.outDir + "full.kldlpv4")), content);
         }},
        {"sizes that do not parse", {}, [](Peer &p) {
             ASSERT_TRUE(p.driver.open("a", p.server.url()));
             // The first value exceeds the largest 64-bit integer, 9223372036854775807. The plain
             // 10 is a JSON number where text is expected, and "+10", " 10" and "-0" are forms
             // that Qt's own number parsing would accept.
             const QList<QJsonValue> sizes = {"99999999999999999999", "abc", "", QJsonValue::Undefined, 10, "+10",
                                              " 10", "-0"};
             // All sizes go over one connection, so a refusal must also leave it usable for the
             // next request.
             for (const QJsonValue &size : sizes) {
                 const QJsonObject reply = p.startFile("a", "size.kldlpv4", size, "k");
                 EXPECT_EQ(reply.value("errorcode"), 2) << QJsonDocument(QJsonArray{size}).toJson().toStdString()
                                                        << show(reply);
             }
             // Refusal has to come before any effect: the host has heard nothing, and no temporary
             // file was created.
             EXPECT_EQ(p.server.events(), QStringList());
             EXPECT_FALSE(QFile::exists(p.outDir + "wifi_tranfer.tmp"));
         }},
    };

    // A case the host cannot give a small disk to is skipped, after the others ran, where the gate sees it.
    QStringList noSmallDisk;
    for (const Abuse &c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the server and the driver, so it is destroyed after them and the folders
        // outlast the processes that use them.
        TempDeviceRoot root;
        const QString outDir = devicePath("/mnt/UDISK/");
        ServerProcess server;
        QString why;
        if (!server.start(outDir, c.options, why)) {
            // Only this exit status leads to a skip. Any other failed start is recorded as a
            // failure, and the remaining cases still run.
            if (server.exitCode() == kNoNamespace) {
                noSmallDisk << c.name;
                continue;
            }
            ADD_FAILURE() << why.toStdString();
            continue;
        }
        WsDriver driver;
        ASSERT_TRUE(driver.started());
        Peer peer{server, driver, outDir, root};
        QElapsedTimer t; t.start();
        // An ASSERT that fails inside a case leaves only that case's function, so the loop goes on
        // with the next one.
        c.run(peer);
        std::fprintf(stderr, "CASE %s %lld ms\n", c.name, (long long)t.elapsed());
    }
    // Skipping here does not hide failures: gtest still reports a test as failed when a case
    // before the skip has failed.
    if (!noSmallDisk.isEmpty()) {
        GTEST_SKIP() << "no mount namespace here for a small disk: " << noSmallDisk.join("; ").toStdString();
    }
}

// The server's exit status 77 says the host has no mount namespace for it; a mount that fails in one it has
// is a failure of its own, never taken for a skip.
TEST(LanAbuse, SmallDiskThatCannotBeMountedFailsTheServer) {
    TempDeviceRoot root;
    ServerProcess server;
    QString why;
    // "no-size" is not a number of bytes, so the small disk cannot be set up and start() must
    // return false. That also fills exitCode(), which the checks below read.
    ASSERT_FALSE(server.start(devicePath("/mnt/UDISK/"), {"--disk-bytes", "no-size"}, why));
    if (server.exitCode() == kNoNamespace) {
        GTEST_SKIP() << "no mount namespace here for a small disk";
    }
    EXPECT_EQ(server.exitCode(), 1) << why.toStdString();
}

}  // namespace
