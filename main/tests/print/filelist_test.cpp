// The print-file list and the USB import, in a temporary device root: what a scan publishes, what an import
// leaves behind when it succeeds, fails or is cancelled, and the two records shared between threads.
#include <gtest/gtest.h>
#include <sys/time.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QVariantMap>

#include <atomic>
#include <functional>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "checksum/checksum.h"
#include "logcapture.h"
#include "kldlpv4/kldlpv4read.h"
#include "print/klprintfilelist.h"
#include "print/klprintfilelistmanager.h"
#include "print/machineclaim.h"
#include "slicefile_testing.h"
#include "tempdevroot.h"

namespace {

// Turns a path as the device sees it into the real path below the temporary root, for the Qt calls
// and external programs that know nothing of that root.
QString host(const TempDeviceRoot &root, const std::string &devicePath) {
    return QString::fromStdString(root.path(devicePath));
}

// Sets the modification time through the system's touch program, which reads the text as local
// time. A failed assertion here only leaves this helper; the calling test is marked as failed but
// runs on.
void touch(const TempDeviceRoot &root, const std::string &devicePath, const QString &when) {
    ASSERT_EQ(QProcess::execute("touch", {"-d", when, host(root, devicePath)}), 0) << devicePath;
}

// A print file of exactly `size` bytes that passes the checksum test: a CRC-trailer tag, pseudo-random body.
void writePrintFile(const TempDeviceRoot &root, const std::string &devicePath, size_t size, unsigned seed = 7) {
    // Builds 15 bytes of header, fills up with random bytes to size - 4, and lets the checksum
    // call append the last four. For 40960 the body ends at 40956. The size must be larger than
    // 19: below 4 the unsigned subtraction would wrap to a huge number.
    std::string bytes(4, '\0');
    bytes += "KLQM3DV2";
    // The explicit length is needed because the text begins with zero bytes, at which a plain C
    // string would end.
    bytes += std::string("\0\0\4", 3);
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(seed);
    while (bytes.size() < size - 4) {
        bytes.push_back(static_cast<char>(rng()));
    }
    root.write(devicePath, bytes);
    // Held in a variable because the pointers passed below refer to its buffer; a temporary would
    // be gone after the first statement.
    const QByteArray path = QFile::encodeName(host(root, devicePath));
    ASSERT_EQ(kldlp::CheckSum::instance()->appendFileSum(path.constData()), 0);
    ASSERT_EQ(kldlp::CheckSum::instance()->checkFileSum(path.constData()), 0);
    // Confirms that the appended trailer is four bytes long. The block counts expected by the
    // import tests rely on this exact size.
    ASSERT_EQ(QFileInfo(host(root, devicePath)).size(), static_cast<qint64>(size));
}

// ---- scan ----

struct Entry {
    QString name;
    QString type;
};

// Reduces the published maps to the two fields the tests compare, and checks on the way that each
// path is the folder of its type plus the name.
std::vector<Entry> entriesOf(const QList<QVariant> &list) {
    std::vector<Entry> out;
    for (const QVariant &v : list) {
        const QVariantMap m = v.toMap();
        out.push_back({m.value("name").toString(), m.value("type").toString()});
        const QString folder = m.value("type") == "local" ? "/mnt/UDISK/" : "/mnt/exUDISK/";
        EXPECT_EQ(m.value("path").toString(), folder + m.value("name").toString());
    }
    return out;
}

// Gives the date of the first entry with this name, or a null string if none is listed, which
// equals none of the dates the tests expect.
QString dateOf(const QList<QVariant> &list, const QString &name) {
    for (const QVariant &v : list) {
        if (v.toMap().value("name") == name) {
            return v.toMap().value("date").toString();
        }
    }
    return QString();
}

// Local b (newest) and a, a text file; on the stick C with the suffix in capitals and d (oldest).
void seedFolders(const TempDeviceRoot &root) {
    // The files are written before they are dated, since writing sets a new modification time. C
    // is newer than both local files, yet the tests expect it after them: the folder decides
    // first, and the date only orders files inside one folder.
    root.write("/mnt/UDISK/a.kldlpv4", "a");
    root.write("/mnt/UDISK/b.kldlpv4", "b");
    root.write("/mnt/UDISK/notes.txt", "n");
    root.write("/mnt/exUDISK/C.KLDLPV4", "C");
    root.write("/mnt/exUDISK/d.kldlpv4", "d");
    root.write("/mnt/exUDISK/readme.txt", "r");
    touch(root, "/mnt/UDISK/a.kldlpv4", "2024-01-01 10:00:00");
    touch(root, "/mnt/UDISK/b.kldlpv4", "2024-01-02 10:00:00");
    touch(root, "/mnt/exUDISK/C.KLDLPV4", "2024-01-03 10:00:00");
    touch(root, "/mnt/exUDISK/d.kldlpv4", "2023-12-31 10:00:00");
}

TEST(PrintFileListScan, PublishesOnlyChangesLocalFirstNewestFirst) {
    struct Row {
        const char *name;
        std::function<void(const TempDeviceRoot &)> change;
        // Stands for two expectations at once: the return value of the scan and whether the signal
        // is sent.
        bool published;
        std::vector<Entry> entries;
        QString aDate;
    };
    // In the touch case a moves from 1 January to 1 February and so passes b, dated 2 January; the
    // order of the stick's files stays as it was.
    const std::vector<Row> rows = {
        {"unchanged folders", [](const TempDeviceRoot &) {}, false,
         {{"b.kldlpv4", "local"}, {"a.kldlpv4", "local"}, {"C.KLDLPV4", "usb"}, {"d.kldlpv4", "usb"}},
         "2024-01-01 10:00:00"},
        {"touch -d on a file",
         [](const TempDeviceRoot &r) { touch(r, "/mnt/UDISK/a.kldlpv4", "2024-02-01 08:09:10"); }, true,
         {{"a.kldlpv4", "local"}, {"b.kldlpv4", "local"}, {"C.KLDLPV4", "usb"}, {"d.kldlpv4", "usb"}},
         "2024-02-01 08:09:10"},
        {"stick without print files",
         [](const TempDeviceRoot &r) {
             r.remove("/mnt/exUDISK/C.KLDLPV4");
             r.remove("/mnt/exUDISK/d.kldlpv4");
         },
         true, {{"b.kldlpv4", "local"}, {"a.kldlpv4", "local"}}, "2024-01-01 10:00:00"},
        {"stick pulled", [](const TempDeviceRoot &r) { QDir(host(r, "/mnt/exUDISK")).removeRecursively(); }, true,
         {{"b.kldlpv4", "local"}, {"a.kldlpv4", "local"}}, "2024-01-01 10:00:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Each case has its own root and scanner, so one case's change cannot reach the next. The
        // published list, though, is shared by all scanners, which is why the baseline scan is
        // needed.
        TempDeviceRoot root;
        seedFolders(root);
        KLPrintFileListRefresh scanner;
        scanner.checkPrintFileInFunc();  // baseline; an earlier test may have left an equal list
        int updates = 0;
        // Connected only after the baseline scan, so that a signal from that scan is not counted.
        QObject::connect(&scanner, &KLPrintFileListRefresh::sigPrintFilesListUpdate, [&updates] { ++updates; });

        row.change(root);
        EXPECT_EQ(scanner.checkPrintFileInFunc(), row.published);
        EXPECT_EQ(updates, row.published ? 1 : 0);

        const QList<QVariant> list = KLPrintFileListRefresh::getPrintFileList();
        const std::vector<Entry> got = entriesOf(list);
        // Stops here on a different length, because the loop indexes both lists by the same
        // number.
        ASSERT_EQ(got.size(), row.entries.size());
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].name, row.entries[i].name) << "entry " << i;
            EXPECT_EQ(got[i].type, row.entries[i].type) << "entry " << i;
        }
        EXPECT_EQ(dateOf(list, "a.kldlpv4"), row.aDate);
        EXPECT_EQ(dateOf(list, "b.kldlpv4"), "2024-01-02 10:00:00");
    }
}

TEST(PrintFileListScan, ThreadPublishesItsFirstScanAndStopsOnRequest) {
    TempDeviceRoot root;
    // The file name occurs in no other test, so the first scan cannot find an equal list left
    // behind and has to publish.
    root.write("/mnt/UDISK/loop-only.kldlpv4", "x");
    KLPrintFileListRefresh scanner;
    // Atomic because the slot runs on the scanning thread while the test thread polls the counter.
    std::atomic<int> updates{0};
    // The direct connection makes the slot run in the thread that sends the signal. The scanner
    // object belongs to the test thread, which runs no event loop here, so a queued call would
    // never be delivered.
    QObject::connect(&scanner, &KLPrintFileListRefresh::sigPrintFilesListUpdate, &scanner, [&updates] { ++updates; },
                     Qt::DirectConnection);
    // Set before the start: done afterwards, it could undo a stop request.
    scanner.setExit(false);
    scanner.start();
    QElapsedTimer t;
    t.start();
    // Waits for the first publication for five seconds at the most, so a scanner that never
    // publishes fails the test instead of hanging it.
    while (updates == 0 && t.elapsed() < 5000) {
        QThread::msleep(5);
    }
    EXPECT_EQ(updates, 1);
    scanner.setExit(true);
    // The thread must have ended before the scanner is destroyed, as Qt aborts the program when a
    // running QThread is deleted.
    EXPECT_TRUE(scanner.wait(15000));
    const std::vector<Entry> got = entriesOf(KLPrintFileListRefresh::getPrintFileList());
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].name, "loop-only.kldlpv4");
}

// A stop request belongs to its scanner: a scanner made after it (a screen built meanwhile) does not undo it,
// and another running scanner does not take it. A scanner that missed its stop would outlive its screen.
TEST(PrintFileListScan, EachScannerEndsOnItsOwnStopRequest) {
    TempDeviceRoot root;
    // Creates the local folder without any print file in it.
    root.write("/mnt/UDISK/.keep", "");
    KLPrintFileListRefresh first;
    KLPrintFileListRefresh second;
    for (KLPrintFileListRefresh *s : {&first, &second}) {
        s->setExit(false);
        s->start();
    }
    // The request is made before the third scanner is constructed, so a constructor that reset a
    // flag shared by all scanners would erase it, and the wait below would run out.
    first.setExit(true);
    { KLPrintFileListRefresh later; }
    EXPECT_TRUE(first.wait(15000)) << "the first scanner missed its stop";
    // Checked once the first thread has ended: a stop shared between the scanners could have ended
    // the second one too.
    EXPECT_TRUE(second.isRunning()) << "the second scanner took the first one's stop";
    second.setExit(true);
    EXPECT_TRUE(second.wait(15000));
    // Whatever went wrong above, no thread outlives its object.
    for (KLPrintFileListRefresh *s : {&first, &second}) {
        // Repeats the request every 50 ms until the thread has ended, so a failed expectation
        // above does not become an abort in the destructor.
        while (!s->wait(50)) {
            s->setExit(true);
        }
    }
}

TEST(PrintFileListScan, ReadersCopyTheListWhileScansReplaceIt) {
    TempDeviceRoot root;
    root.write("/mnt/UDISK/race.kldlpv4", "x");
    root.write("/mnt/exUDISK/other.kldlpv4", "y");
    const QByteArray file = QFile::encodeName(host(root, "/mnt/UDISK/race.kldlpv4"));
    std::atomic<bool> done{false};
    std::atomic<int> published{0};
    // The scans run on this thread while the test thread keeps reading the list, so replacing and
    // copying overlap.
    std::thread writer([&] {
        KLPrintFileListRefresh scanner;
        for (int i = 0; i < 300; ++i) {
            // The time switches between two values 100 seconds apart, so each round differs from
            // the one before and gives the scan something to publish.
            const timeval times[2] = {{1700000000 + (i % 2) * 100, 0}, {1700000000 + (i % 2) * 100, 0}};
            ::utimes(file.constData(), times);
            published += scanner.checkPrintFileInFunc() ? 1 : 0;
        }
        done = true;
    });
    int torn = 0;
    while (!done) {
        for (const QVariant &v : KLPrintFileListRefresh::getPrintFileList()) {
            // A whole entry has four fields: name, type, path and date. Any other number means the
            // reader met an entry that was only partly built.
            torn += v.toMap().size() == 4 ? 0 : 1;
        }
    }
    // The writer uses this function's variables by reference and must be finished before they go
    // out of scope.
    writer.join();
    EXPECT_EQ(torn, 0);
    // The list must really have been replaced many times during the reading, or the absence of
    // torn entries would prove nothing.
    EXPECT_GT(published, 100);
}

// ---- import ----

// A root with a stick plugged in and print files already stored.
struct UsbRoot {
    // Two stored print files with different suffixes are there to be replaced, and a text file
    // that every import has to leave alone.
    TempDeviceRoot root;
    UsbRoot() {
        // The device nodes are what marks the stick as plugged in; the case of a pulled stick
        // removes just these two.
        root.write("/dev/sda", "");
        root.write("/dev/sda1", "");
        root.write("/mnt/UDISK/old.kldlpv4", "stored");
        root.write("/mnt/UDISK/older.ctb", "stored");
        root.write("/mnt/UDISK/notes.txt", "kept");
    }
    // The observer, the probe and the import record are static and outlive the test. They are
    // cleared here because the observer refers to the test's local variables, which the next
    // import must not touch.
    ~UsbRoot() {
        KLPrintFileListManager::setBlockObserver(nullptr);
        KLPrintFileListManager::setFreeSpaceProbe(nullptr);
        KLPrintFileListManager::delUiData();
    }
    bool storedKept() const { return root.exists("/mnt/UDISK/old.kldlpv4") && root.exists("/mnt/UDISK/older.ctb"); }
    // Not the opposite of storedKept(): if only one of the two files is left, both answer false,
    // so a half-done removal fails either check.
    bool storedGone() const {
        return !root.exists("/mnt/UDISK/old.kldlpv4") && !root.exists("/mnt/UDISK/older.ctb");
    }
};

// The copy keeps the source's date, also one past 2038 (beyond a 32-bit time_t), which the list then shows.
TEST(PrintFileImport, CopyEqualsItsSourceAndReplacesTheStoredFiles) {
    // The progress counts blocks of 4096 bytes, a partial last block included: 40960 bytes make
    // 10, and 409650 bytes make 100 full blocks plus one of 50 bytes, so 101.
    struct Row {
        const char *name;
        size_t size;
        int progress;
        bool inThread;
        const char *when;
    };
    const std::vector<Row> rows = {
        {"ten blocks, one step each", 40960, 10, false, "2021-05-06 07:08:09"},
        {"a hundred blocks and 50 bytes", 409650, 101, true, "2021-05-06 07:08:09"},
        {"dated past 2038", 40960, 10, false, "2040-02-29 12:00:00"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UsbRoot usb;
        writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", row.size);
        // Dated after writing, because appending the checksum changes the modification time.
        touch(usb.root, "/mnt/exUDISK/part.kldlpv4", row.when);

        // Starts capturing before the import so that its messages are included.
        const LogCapture log;
        KLPrintFileListManager manager;
        if (row.inThread) {
            // Runs the same import on the manager's own thread; the wait makes the record and the
            // files final before they are examined.
            manager.copyUsbFileToLocalInThread("/mnt/exUDISK/part.kldlpv4");
            ASSERT_TRUE(manager.wait(10000));
        } else {
            manager.copyUsbFileToLocal("/mnt/exUDISK/part.kldlpv4");
        }
        // The copy takes the source's modification time without a complaint; nothing asks for the inode's
        // change time, which no call can set.
        EXPECT_EQ(log.count("Time error"), 0) << log.text().toStdString();

        const auto record = KLPrintFileListManager::getUiData();
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, FileListManagerUiData::Finished);
        EXPECT_EQ(record->progress, row.progress);
        const QString source = host(usb.root, "/mnt/exUDISK/part.kldlpv4");
        const QString local = host(usb.root, "/mnt/UDISK/part.kldlpv4");
        // cmp returns 0 only if both files have the same bytes and the same length.
        EXPECT_EQ(QProcess::execute("cmp", {source, local}), 0);
        EXPECT_EQ(QFileInfo(local).lastModified(), QFileInfo(source).lastModified());
        EXPECT_TRUE(usb.storedGone());
        EXPECT_TRUE(usb.root.exists("/mnt/UDISK/notes.txt"));
        EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.bak"));
        QList<QVariant> list;
        // Lists the local folder straight into a list of the test's own, to see the date as the
        // print-file list shows it.
        KLPrintFileListRefresh().addPrintFileByPath(list, "/mnt/UDISK/", "local");
        EXPECT_EQ(dateOf(list, "part.kldlpv4"), row.when);
    }
}

TEST(PrintFileImport, CopiesIntoPartBakWhileTheStoredFilesStay) {
    UsbRoot usb;
    writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", 409650);
    // The three flags start with the opposite of what is expected, so the test also fails if the
    // observer never runs.
    bool bakDuringCopy = false;
    bool finalNameDuringCopy = true;
    bool storedDuringCopy = false;
    KLPrintFileListManager::setBlockObserver([&](qint64 copied) {
        // 8192 bytes are two of the 101 blocks, well before the end of the copy. The import runs
        // on the test thread here, so plain variables are enough.
        if (copied == 8192) {
            bakDuringCopy = usb.root.exists("/mnt/UDISK/part.bak");
            finalNameDuringCopy = usb.root.exists("/mnt/UDISK/part.kldlpv4");
            storedDuringCopy = usb.storedKept();
        }
    });
    KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/part.kldlpv4");

    EXPECT_TRUE(bakDuringCopy);
    EXPECT_FALSE(finalNameDuringCopy);
    EXPECT_TRUE(storedDuringCopy);
    EXPECT_EQ(KLPrintFileListManager::getUiData()->status, FileListManagerUiData::Finished);
    EXPECT_TRUE(usb.root.exists("/mnt/UDISK/part.kldlpv4"));
    EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.bak"));
}

// The import replaces the stored files, the one a print holds among them: it holds the machine while it copies
// and is refused, touching nothing, while another owner holds it.
TEST(PrintFileImport, HoldsTheMachineAndIsRefusedWhileItIsHeld) {
    // The claim on the machine is shared by the whole process, so it is cleared before, between
    // and after the two halves.
    resetMachineClaimForTests();
    {
        UsbRoot usb;
        writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", 40960);
        ASSERT_TRUE(claimMachine(MachineOwner::Print, BusyState::Printing));
        KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/part.kldlpv4");
        EXPECT_EQ(KLPrintFileListManager::getUiData()->status, FileListManagerUiData::Failed);
        EXPECT_TRUE(usb.storedKept());
        EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.kldlpv4"));
        EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.bak"));
        // The refused import must not release a claim it does not own, or the running print would
        // lose the machine.
        EXPECT_TRUE(holdsMachine(MachineOwner::Print));
        resetMachineClaimForTests();
    }
    {
        UsbRoot usb;
        writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", 409650);
        BusyState during = BusyState::Idle;
        bool printRefused = false;
        // Looks at the claim from inside the copy and tries to take it for a print, which has to
        // fail as long as the import holds the machine.
        KLPrintFileListManager::setBlockObserver([&](qint64 copied) {
            if (copied == 8192) {
                during = machineBusyState();
                printRefused = !claimMachine(MachineOwner::Print, BusyState::Printing);
            }
        });
        KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/part.kldlpv4");
        // Removed as soon as the import is over, since it refers to variables of this block.
        KLPrintFileListManager::setBlockObserver(nullptr);
        EXPECT_EQ(KLPrintFileListManager::getUiData()->status, FileListManagerUiData::Finished);
        EXPECT_EQ(during, BusyState::FileTransfer);
        EXPECT_TRUE(printRefused);
        // The import gives the machine back when it finishes; otherwise no print could start after
        // it.
        EXPECT_EQ(machineBusyState(), BusyState::Idle);
    }
    resetMachineClaimForTests();
}

// The stored files go only once the copy has its name: a copy that cannot take it (a folder holds the name)
// fails and leaves them.
TEST(PrintFileImport, CopyThatCannotTakeItsNameLeavesTheStoredFiles) {
    UsbRoot usb;
    writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", 40960);
    // Writing a file below part.kldlpv4 turns that name into a folder, so the finished copy cannot
    // be renamed to it. The failure comes at the last step, when the data is already copied.
    usb.root.write("/mnt/UDISK/part.kldlpv4/inside", "a folder in the way");
    KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/part.kldlpv4");
    EXPECT_EQ(KLPrintFileListManager::getUiData()->status, FileListManagerUiData::Failed);
    EXPECT_TRUE(usb.storedKept());
    EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.bak"));
}

// A print file past 2 GiB (its last layer beyond the 2 GiB mark, the rest a sparse hole): listed from the stick,
// imported whole with its checksum read back, and the printer's reader takes the copy's tables and last layer.
TEST(PrintFileImport, AFilePastTwoGiBIsListedImportedAndRead) {
    UsbRoot usb;
    usb.root.write("/mnt/exUDISK/large.kldlpv4", "");  // the stick's folder
    const std::string source = usb.root.path("/mnt/exUDISK/large.kldlpv4");
    SampleOptions options;
    options.layers = 4;
    // 2147483648 + 65536 = 2147549184, which is past 2147483647, the largest signed 32-bit value.
    // An offset or size kept in such a type anywhere on the way would turn negative. The unsigned
    // 64-bit constant keeps the shift itself from overflowing.
    const uint64_t lastAt = (2ull << 30) + 65536;
    writeSpreadSample(source, options, {lastAt});
    const qint64 length = QFileInfo(QString::fromStdString(source)).size();
    // Makes sure that the sample really reaches past the mark; a shorter file would let the test
    // pass without testing large offsets.
    ASSERT_GT(length, static_cast<qint64>(lastAt));

    QList<QVariant> list;
    KLPrintFileListRefresh().addPrintFileByPath(list, "/mnt/exUDISK/", "usb");
    ASSERT_EQ(entriesOf(list).size(), 1u);
    EXPECT_EQ(entriesOf(list)[0].name, "large.kldlpv4");

    KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/large.kldlpv4");
    EXPECT_EQ(KLPrintFileListManager::getUiData()->status, FileListManagerUiData::Finished);
    const std::string local = usb.root.path("/mnt/UDISK/large.kldlpv4");
    EXPECT_EQ(QFileInfo(QString::fromStdString(local)).size(), length);

    // Opens the imported copy, not the source, so everything checked from here on has been through
    // the import.
    KLDLPV4::KLDLPV4Read reader;
    ASSERT_EQ(reader.openDlpFile(local, false), KLDLPV4::KLDLPV4Read::OpenOk);
    ASSERT_EQ(reader.parseFile(), KLDLPV4::KLDLPV4Read::ReadOk);
    ASSERT_EQ(reader.layerDef().size(), options.layers);
    const KLDLPV4::LayerDef *last = reader.layerDef().back();
    EXPECT_EQ(last->m_DataAddress, lastAt);
    std::vector<unsigned char> code;
    EXPECT_TRUE(last->readCode(reader, options.layers - 1, reader.headerSettings()->m_EncryptionKey, code));
    // The stored data size includes the extended layer header in front of the code, so the code
    // alone is shorter by that header's size.
    EXPECT_EQ(code.size(), last->m_DataSize - KLDLPV4::LayerDefEx::size());
    // The expected picture is rebuilt from the sample's pattern for the last layer, index 3 of 4,
    // and put through quantizeGray, because the decoded layer is compared with the quantized grays
    // and not with the raw pattern.
    Bytes expected = patternImage(options.width, options.height, options.layers - 1);
    for (uint8_t &gray : expected) {
        gray = quantizeGray(gray);
    }
    EXPECT_EQ(reader.readLayerImage(reader.headerSettings(), reader.layerDef().back(), options.layers - 1, nullptr),
              expected);
}

TEST(PrintFileImport, AFailedCopyLeavesTheStoredFilesAndNoTemporaryFile) {
    struct Row {
        const char *name;
        std::function<void(UsbRoot &)> before;            // on the test thread, before the import
        std::function<void(UsbRoot &)> duringSecondBlock;  // on the import thread
        bool storedKept;
    };
    // Overwrites three bytes in place at 5000, inside the second block. The length stays 409650,
    // so only the checksum can reveal the damage. The explicit count is needed because the text
    // contains a zero byte.
    const auto corrupt = [](UsbRoot &u) {
        QFile f(host(u.root, "/mnt/exUDISK/part.kldlpv4"));
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(5000);
        f.write("\xFF\x00\xFF", 3);
    };
    const auto nothing = [](UsbRoot &) {};
    const std::vector<Row> rows = {
        {"stick pulled", nothing,
         [](UsbRoot &u) {
             // Only the device nodes go; the source file itself stays in its folder, so the
             // failure has to come from noticing that the stick is gone.
             u.root.remove("/dev/sda");
             u.root.remove("/dev/sda1");
         },
         true},
        {"source vanished", nothing, [](UsbRoot &u) { u.root.remove("/mnt/exUDISK/part.kldlpv4"); }, true},
        {"bad checksum", corrupt, nothing, true},
        {"source missing", [](UsbRoot &u) { u.root.remove("/mnt/exUDISK/part.kldlpv4"); }, nothing, true},
        // Without room for both the stored files go before the copy, and a bad copy cannot bring them back.
        {"no room for both, bad checksum",
         [&corrupt](UsbRoot &u) {
             // Reports 1000 free bytes, far less than the 409650 the copy needs, which makes the
             // import delete the stored files first.
             corrupt(u);
             KLPrintFileListManager::setFreeSpaceProbe([](const QString &) { return qint64(1000); });
         },
         nothing, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        UsbRoot usb;
        writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", 409650);
        row.before(usb);
        KLPrintFileListManager::setBlockObserver([&](qint64 copied) {
            // The observer is called for every block; acting only at 8192 makes the event happen
            // once, with the copy under way.
            if (copied == 8192) {
                row.duringSecondBlock(usb);
            }
        });
        KLPrintFileListManager().copyUsbFileToLocal("/mnt/exUDISK/part.kldlpv4");

        // The record still exists after a failure and carries the result, unlike after a cancel,
        // where the screen has dropped it.
        EXPECT_EQ(KLPrintFileListManager::getUiData()->status, FileListManagerUiData::Failed);
        EXPECT_EQ(usb.storedKept(), row.storedKept);
        EXPECT_TRUE(usb.root.exists("/mnt/UDISK/notes.txt"));
        EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.bak"));
        EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.kldlpv4"));
    }
}

TEST(PrintFileImport, TheScreenCancelsByDroppingTheRecord) {
    UsbRoot usb;
    writePrintFile(usb.root, "/mnt/exUDISK/part.kldlpv4", 409650);
    // Two promises stop the import at a known point: parked tells the test that the second block
    // is done, and release lets the import continue. The record is dropped in between, so the
    // outcome does not depend on timing.
    std::promise<void> parked;
    std::promise<void> release;
    // A shared future can be copied, which the observer needs because it is stored in a function
    // object.
    std::shared_future<void> released = release.get_future().share();
    KLPrintFileListManager::setBlockObserver([&parked, released](qint64 copied) {
        if (copied == 8192) {
            parked.set_value();
            released.wait();
        }
    });
    KLPrintFileListManager manager;
    // Lets the import go on whatever happens below, so the manager's wait() at the end returns.
    struct Releaser {
        std::promise<void> &promise;
        // Setting a promise twice throws an exception. The flag lets the releaser be called in the
        // test and again by its destructor.
        bool done = false;
        void operator()() {
            if (!done) {
                done = true;
                promise.set_value();
            }
        }
        ~Releaser() { (*this)(); }
    } releaser{release};
    manager.copyUsbFileToLocalInThread("/mnt/exUDISK/part.kldlpv4");
    ASSERT_EQ(parked.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

    // The copy stops at its next block and writes nothing more into the record it was given.
    const std::shared_ptr<FileListManagerUiData> held = KLPrintFileListManager::getUiData();
    ASSERT_TRUE(held);
    // Two blocks have been copied when the import is parked, hence 2.
    EXPECT_EQ(held->progress, 2);
    KLPrintFileListManager::delUiData();
    EXPECT_FALSE(KLPrintFileListManager::getUiData());
    releaser();
    ASSERT_TRUE(manager.wait(10000));

    // The status is still Copying, neither Finished nor Failed: the import noticed the missing
    // record and left this one as it was.
    EXPECT_EQ(held->status, FileListManagerUiData::Copying);
    EXPECT_EQ(held->progress, 2);
    EXPECT_TRUE(usb.storedKept());
    EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.bak"));
    EXPECT_FALSE(usb.root.exists("/mnt/UDISK/part.kldlpv4"));
}

}  // namespace
