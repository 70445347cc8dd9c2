// The desktop client's upload pieces: stored when they would not shrink or deflating would cost more than it
// saves on the link, level 1 otherwise, always in the form the printer's qUncompress reads back; and the
// resume key as the SHA-256 of the content.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <random>

#include "klsslechoclient.h"
#include "testsupport.h"

namespace {

// Layer code as slicers write it: short runs of a few values.
QByteArray layerCodeLike(int size) {
    QByteArray bytes;
    for (int i = 0; bytes.size() < size; ++i) {
        bytes.append(static_cast<char>(0x80 | (i % 3 == 0 ? 0x7F : 0)));
        bytes.append(static_cast<char>(1 + (i * 37) % 120));
    }
    bytes.resize(size);
    return bytes;
}

TEST(UploadPiece, LevelByContentAndEveryPieceReadsBack) {
    struct Case {
        const char *name;
        QByteArray piece;
        int level;
    };
    const std::vector<Case> cases = {
        {"incompressible (PNG-coded layers)", randomBytes(1048576, 1), 0},
        {"layer code", layerCodeLike(1048576), 1},
        {"zeros", QByteArray(1048576, '\0'), 1},
        {"short incompressible tail", randomBytes(3000, 2), 0},
        {"a few bytes", QByteArray("abc"), 1},
        {"empty", QByteArray(), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const int level = KlSslEchoClient::compressionLevel(c.piece.constData(), c.piece.size());
        EXPECT_EQ(level, c.level);
        const QByteArray frame = KlSslEchoClient::compressPiece(c.piece.constData(), c.piece.size(), level);
        ASSERT_GE(frame.size(), 4);
        EXPECT_EQ(qUncompress(frame), c.piece);
        if (level == 0) {
            EXPECT_LT(frame.size(), c.piece.size() + c.piece.size() / 100 + 64) << "stored, not inflated";
        } else if (c.piece.size() >= 1048576) {
            EXPECT_LT(frame.size(), c.piece.size() / 4);
        }
    }
}

// Compressible pieces are deflated while the wire time they save exceeds deflating, stored once it does not,
// and deflated again on the periodic probe, less often while storing wins; incompressible pieces are never
// deflated. Where deflating alone outlasts a stored piece's round trip, no whole piece is deflated at all:
// the probes only time a sample. The round trip of a piece is the printer's time for its file bytes plus the
// link's for its wire bytes.
TEST(UploadPiece, LevelFollowsTheMeasuredLinkAndDeflateCost) {
    constexpr qint64 kMiB = 1048576;
    constexpr int kCompressible = 1;  // the level by content alone
    constexpr int kIncompressible = 0;
    struct Case {
        const char *name;
        qint64 deflateNs;   // for a MiB
        qint64 packedBytes; // a MiB deflates to
        qint64 wireNsPerMiB;
        qint64 printerNsPerMiB;  // storing a MiB before the acknowledgement, whatever its form on the wire
        int level;
        bool wholeProbes;  // probes deflate whole pieces, not samples
    };
    const std::vector<Case> cases = {
        {"loopback, slice data: deflating outlasts a round trip", 20000000, kMiB * 7 / 10, 3000000, 2000000, 0,
         false},
        {"Wi-Fi: a third less on a slow wire", 20000000, kMiB * 7 / 10, 100000000, 2000000, 1, true},
        {"fast link, highly compressible", 2000000, kMiB / 50, 3000000, 2000000, 1, true},
        {"slow link, hardly compressible", 20000000, kMiB * 98 / 100, 100000000, 2000000, 0, true},
        // The printer's time is in every round trip; over the few bytes of a deflated piece it must not
        // pass for a slow wire.
        {"loopback, highly compressible, the printer's time dominates", 3000000, kMiB / 50, 500000, 2000000, 0,
         false},
        {"as above, deflating a little faster: one whole probe, then stored", 2000000, kMiB / 50, 500000, 2000000,
         0, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto roundTrip = [&](qint64 wireBytes) { return c.printerNsPerMiB + c.wireNsPerMiB * wireBytes / kMiB; };
        PieceLevelChooser chooser;
        EXPECT_EQ(chooser.level(kIncompressible), 0);
        EXPECT_FALSE(chooser.sampleDue());
        EXPECT_EQ(chooser.level(kCompressible), 0) << "first a stored piece";
        EXPECT_TRUE(chooser.sampleDue()) << "and a sample's deflating timed";
        chooser.deflated(kMiB / 16, c.deflateNs / 16);
        EXPECT_EQ(chooser.level(kCompressible), 0) << "read ahead before the first acknowledgement";
        EXPECT_FALSE(chooser.sampleDue());
        chooser.acknowledged(kMiB, kMiB + 90, roundTrip(kMiB + 90));
        chooser.acknowledged(kMiB, kMiB + 90, roundTrip(kMiB + 90));
        if (c.wholeProbes) {
            EXPECT_EQ(chooser.level(kCompressible), 1) << "a whole piece deflated to compare with";
            chooser.deflated(kMiB, c.deflateNs);
            EXPECT_EQ(chooser.level(kCompressible), 0) << "its round trip still to come";
            chooser.acknowledged(kMiB, c.packedBytes, roundTrip(c.packedBytes));
            EXPECT_EQ(chooser.level(kCompressible), c.level);
        }
        // Two rounds: storing pieces wait twice as long for the second probe, deflating ones do not.
        int every = c.wholeProbes ? PieceLevelChooser::kProbeEvery - (c.level == 0 ? 2 : 1)
                                  : PieceLevelChooser::kProbeEvery;
        for (int round = 0; round < 2; ++round) {
            int deflated = 0;
            for (int piece = 1; piece < every; ++piece) {
                const int level = chooser.level(kCompressible);
                EXPECT_EQ(level, c.level) << "piece " << piece << " of " << every;
                EXPECT_FALSE(chooser.sampleDue());
                deflated += level;
            }
            EXPECT_EQ(deflated, c.level * (every - 1));
            EXPECT_EQ(chooser.level(kCompressible), c.wholeProbes ? 1 : 0) << "the periodic probe after " << every;
            EXPECT_EQ(chooser.sampleDue(), !c.wholeProbes);
            EXPECT_EQ(chooser.level(kIncompressible), 0);
            every = c.level == 0 ? 2 * PieceLevelChooser::kProbeEvery : PieceLevelChooser::kProbeEvery;
        }
    }
}

// A sample that shows deflating has become cheap (the data turned compressible) brings whole probes back.
TEST(UploadPiece, CheapSampleBringsDeflatingBack) {
    constexpr qint64 kMiB = 1048576;
    PieceLevelChooser chooser;
    chooser.level(1);
    chooser.deflated(kMiB / 16, 2000000);  // 32 ms a MiB
    chooser.acknowledged(kMiB, kMiB + 90, 5000000);
    int samples = 0;
    int piece = 0;
    for (; piece < 100 && samples < 1; ++piece) {
        EXPECT_EQ(chooser.level(1), 0);
        samples += chooser.sampleDue() ? 1 : 0;
    }
    ASSERT_EQ(samples, 1);
    chooser.deflated(kMiB / 16, 20000);  // 0.3 ms a MiB
    EXPECT_EQ(chooser.level(1), 1);
}

TEST(UploadPiece, KeyIsTheContentsSha256) {
    QTemporaryDir dir;
    KlSslEchoClient client(QUrl("ws://127.0.0.1:1"));
    for (int size : {0, 5, 1048576, 3 * 1048576 + 17}) {
        SCOPED_TRACE(size);
        const QByteArray content = randomBytes(size, 7);
        QFile file(dir.filePath("f.bin"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        file.close();
        EXPECT_EQ(client.getFileKey(file),
                  QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()));
    }
}

}  // namespace
