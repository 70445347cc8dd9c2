// In-memory records of the kldlp family: the live-header dispatch of DlpFileStructure, the backup-use block's
// conversions and the decimal texts of the parameter block.
#include "kldlp/kldlpstructure.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace kldlp;

// Checks records held in memory without reading or writing a file. A DlpFileStructure carries four
// headers side by side, and m_Version picks the one that setters, getters and needData work on;
// with no version set, setters do nothing and getters return zero or null. The backup-use block is
// tested both alone and as the copy inside a live header, where setBackUse merges it. The last
// test parses the parameter block's texts under a changed process locale, so it must restore the
// old one.
TEST(KldlpStructure, WithoutVersionIgnoresSetters) {
    DlpFileStructure s;
    s.setLayerCount(9);
    s.setResolution(100, 200);
    s.setVersionCode(7);
    s.setMachineType("x");
    s.needData();
    EXPECT_FALSE(s.isAvailable());
    EXPECT_EQ(s.layerCount(), 0);
    EXPECT_EQ(s.getResolutionX(), 0);
    EXPECT_EQ(s.getResulutionY(), 0);
    EXPECT_EQ(s.getVersionCode(), 0);
    EXPECT_EQ(s.getKldlpBackUse(), nullptr);
    EXPECT_FALSE(s.setBackUse(KldlpBackUse()));
    // The casts give both list elements one pointer type, which the braced list needs for
    // deduction. They also show that the line header can be read through DlpV2Header.
    for (const DlpV2Header *h : {static_cast<const DlpV2Header *>(&s.m_V2Header),
                                 static_cast<const DlpV2Header *>(&s.m_LineHeader)}) {
        EXPECT_EQ(h->m_LayerCount, 0);
        EXPECT_TRUE(h->m_MachineType.empty());
        EXPECT_FALSE(h->m_Preview116.haveDatas());
    }
    EXPECT_EQ(s.m_V1Header.m_LayerCount, 0);
    EXPECT_EQ(s.m_V3Header.m_LayerCount, 0);
}

// Each case starts from a fresh structure, so a nonzero field can only come from that version's
// dispatch. Versions 1 and 3 have no version code and no backup-use block.
TEST(KldlpStructure, SettersReachOnlyTheLiveHeader) {
    struct Case {
        unsigned version;
        bool hasCode;
        unsigned short defaultCode;
    };
    for (const Case &c : {Case{1, false, 0}, Case{2, true, 3}, Case{3, false, 0}, Case{12, true, 2}}) {
        DlpFileStructure s;
        s.m_Version = c.version;
        EXPECT_TRUE(s.isAvailable());
        EXPECT_EQ(s.getVersionCode(), c.defaultCode);
        s.setLayerCount(70000);  // stored as u16
        s.setResolution(3840, 2400);
        s.setVersionCode(9);
        s.setMachineType("M");
        // 70000 wraps to 4464, which is nonzero, so the count of changed headers below can rely on
        // it. A layer count of 65536 would wrap to 0 and look untouched.
        EXPECT_EQ(s.layerCount(), 70000 - 65536) << c.version;
        EXPECT_EQ(s.getResolutionX(), 3840);
        EXPECT_EQ(s.getResulutionY(), 2400);
        EXPECT_EQ(s.getVersionCode(), c.hasCode ? 9 : 0);
        EXPECT_EQ(s.getKldlpBackUse() != nullptr, c.hasCode);
        // Only the live header changed.
        int changed = (s.m_V1Header.m_LayerCount != 0) + (s.m_V2Header.m_LayerCount != 0) +
                      (s.m_V3Header.m_LayerCount != 0) + (s.m_LineHeader.m_LayerCount != 0);
        EXPECT_EQ(changed, 1);
        EXPECT_EQ(s.m_V2Header.m_MachineType == "M", c.version == 2);
        EXPECT_EQ(s.m_LineHeader.m_MachineType == "M", c.version == 12);

        // Previews hold no data until needData, which allocates them in the live header only.
        s.needData();
        const bool v1 = s.m_V1Header.m_Preview290.haveDatas();
        const bool v2 = s.m_V2Header.m_Preview290B.haveDatas();
        const bool v3 = s.m_V3Header.m_Preview212B.haveDatas();
        const bool line = s.m_LineHeader.m_Preview290B.haveDatas();
        EXPECT_EQ(v1, c.version == 1);
        EXPECT_EQ(v2, c.version == 2);
        EXPECT_EQ(v3, c.version == 3);
        EXPECT_EQ(line, c.version == 12);
        s.release();
        EXPECT_FALSE(s.m_V1Header.m_Preview290.haveDatas() || s.m_V2Header.m_Preview290B.haveDatas() ||
                     s.m_V3Header.m_Preview212B.haveDatas() || s.m_LineHeader.m_Preview290B.haveDatas());
    }
}

TEST(KldlpStructure, PreviewSizes) {
    EXPECT_EQ(DlpV1Header::thumbImageSize(), 195116);
    EXPECT_EQ(DlpV2Header::thumbImageSize(), 363318);
    EXPECT_EQ(DlpV2LineHeader::thumbImageSize(), 363318);
    EXPECT_EQ(DlpV3Header::thumbImageSize(), 181254);
    DlpV3Header v3;
    v3.needData();
    EXPECT_EQ(v3.m_Preview212A.size(), 77168u);
    // Index 77167 is the last byte, so this checks that the buffer is zeroed right up to its end.
    EXPECT_EQ(v3.m_Preview212A.bits()[77167], 0);
    EXPECT_STREQ(DlpV1Header::tag, "KLQM3D");
    EXPECT_STREQ(DlpV2Header::tag, "KLQM3DV2");
    EXPECT_STREQ(DlpV3Header::tag, "KLQM3D3");
    EXPECT_STREQ(DlpV2LineHeader::tag, "KLLINEV2");
}

TEST(KldlpBackUse, Conversions) {
    KldlpBackUse b;
    EXPECT_EQ(b.m_DataType, 3u);
    EXPECT_EQ(b.m_DataSubType, 2u);
    b.setMachineHeight(12.3456f);
    // Height is kept in thousandths and truncated, not rounded: 12.3456 becomes 12345 and reads
    // back as 12.345.
    EXPECT_EQ(b.m_MachineHeight, 12345u);
    EXPECT_FLOAT_EQ(b.getMachineHeight(), 12.345f);
    b.setMachineHeight(-3);
    // A negative height is clamped to 0 instead of wrapping to a huge unsigned value.
    EXPECT_EQ(b.m_MachineHeight, 0u);
    b.setExposeTimeKlLine(70000.9f);  // truncated, low 16 bits kept
    EXPECT_EQ(b.m_ExposeTimeKlLine, 70000 - 65536);

    b.setEnableXYCompensate(true);
    b.setSupportPad(true);
    b.setAutoAllSupport(true);
    EXPECT_EQ(b.m_OptionBits, 0x111);
    b.setSupportPad(false);
    // Clearing one option leaves the others set: 0x111 becomes 0x101, so the support pad owns bit
    // 0x010.
    EXPECT_EQ(b.m_OptionBits, 0x101);
    EXPECT_TRUE(b.isEnableXYCompensate() && b.isAutoAllSupport() && !b.isSupportPad());

    DlpFileStructure s;
    s.m_Version = 12;
    // The returned pointer refers to the header's own block, so this write persists and must
    // survive the setBackUse call below.
    s.getKldlpBackUse()->setDataType(7, 8);
    b.setDataType(1, 1);
    b.setBlurPixel(4);
    EXPECT_TRUE(s.setBackUse(b));
    // The cast to const selects the const overload of the getter.
    const KldlpBackUse &copied = *static_cast<const DlpFileStructure &>(s).getKldlpBackUse();
    EXPECT_EQ(copied.m_OptionBits, 0x101);
    EXPECT_EQ(copied.getBlurPixel(), 4);
    EXPECT_EQ(copied.m_DataType, 7u);  // the data type stays the header's own
    EXPECT_EQ(copied.m_DataSubType, 8u);
}

TEST(KldlpParameters, DecimalTexts) {
    struct Case {
        const char *text;
        float value;
    };
    // A text counts only if all of it is a number, apart from surrounding blanks, so "1.5mm" gives
    // 0 and not 1.5. Values out of range also give 0: 1e400 exceeds a double, while 1e300 fits a
    // double but not a float.
    const Case cases[] = {{"0.05", 0.05f},
                          {"", 0},
                          {"abc", 0},
                          {"1.5mm", 0},
                          {" 2.25 ", 2.25f},
                          {"-7", -7},
                          {"130.559998", 130.559998f},
                          {"1e400", 0},
                          {"1e300", 0}};
    // A decimal comma locale must not change how the file's texts read.
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // The name is copied because the next setlocale call may overwrite the buffer it points to.
    const std::string saved = previous ? previous : "C";
    // If this locale is not installed, setlocale returns null and the loop runs under the
    // unchanged locale.
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    for (const Case &c : cases) {
        DlpParameters p;
        p.m_Thickness = c.text;
        p.m_PlatformX = c.text;
        p.m_PlatformY = c.text;
        EXPECT_FLOAT_EQ(p.parseThickness(), c.value) << c.text;
        EXPECT_FLOAT_EQ(p.parsePlatformX(), c.value) << c.text;
        EXPECT_FLOAT_EQ(p.parsePlatformY(), c.value) << c.text;
    }
    // The locale is process-wide, so it is put back for later tests. EXPECT checks do not leave
    // the function on failure, so this line is still reached.
    std::setlocale(LC_NUMERIC, saved.c_str());
    DlpParameters defaults;
    EXPECT_EQ(defaults.m_FirstBrightnessPVM, 255);
    EXPECT_EQ(defaults.m_BrightnessPVM, 255);
    EXPECT_EQ(defaults.m_ExposureTime, 0);
}
