// The BIOS disk service seen from a guest: a 1.44 MB floppy image in A: and a small hard-disk
// image in C:, with the geometry each takes, read and written through INT 13h.
#include "drive_support.h"

#include "cpu/callback.h"
#include "cpu/regs.h"

using namespace drivetest;

namespace {

constexpr uint16_t kProgramSeg = 0x1000;
constexpr uint32_t kHdCyl = 20, kHdHeads = 4, kHdSect = 17;

// Every sector holds its absolute number in each word.
std::string NumberedSectors(uint32_t count) {
    std::string img(count * 512, '\0');
    for (uint32_t s = 0; s < count; ++s)
        for (uint32_t w = 0; w < 256; ++w) {
            img[s * 512 + w * 2] = static_cast<char>(s);
            img[s * 512 + w * 2 + 1] = static_cast<char>(s >> 8);
        }
    return img;
}

uint16_t SectorWord(const std::string& img, uint32_t sector) {
    return static_cast<uint16_t>(static_cast<uint8_t>(img[sector * 512]) | (static_cast<uint8_t>(img[sector * 512 + 1]) << 8));
}

class Int13 : public DriveTest {
protected:
    void SetUp() override {
        DriveTest::SetUp();
        SegSet16(ss, 0x0000);
        reg_esp = 0x7000;
        BIOS_SetupDisks();
        floppy = tmp.write("floppy.img", NumberedSectors(2880));
        hd = tmp.write("hd.img", NumberedSectors(kHdCyl * kHdHeads * kHdSect));
        imageDiskList[0] = new imageDisk(fopen(floppy.c_str(), "rb+"), floppy.c_str(), 1440, false);
        imageDiskList[2] = new imageDisk(fopen(hd.c_str(), "rb+"), hd.c_str(), 680, true);
        imageDiskList[2]->Set_Geometry(kHdHeads, kHdCyl, kHdSect, 512);
        updateDPT();
        for (uint32_t i = 0; i < 512; ++i) phys_writeb(0x30000 + i, 'W');
    }
    void TearDown() override {
        BIOS_ReleaseDisks();
        DriveTest::TearDown();
    }
    struct Result {
        uint16_t ax, bx, cx, dx, flags;
        bool carry() const { return flags & 1; }
        uint8_t ah() const { return ax >> 8; }
    };
    std::vector<Result> RunGuest() {
        const std::vector<uint8_t> program = guesttest::LoadGuest("drive_int13");
        EXPECT_FALSE(program.empty());
        guesttest::Poke(kProgramSeg * 16, program);
        CALLBACK_RunRealFar(kProgramSeg, 0);
        resetIrq = reg_cl;
        std::vector<Result> out;
        PhysPt at = kProgramSeg * 16 + reg_bx;
        for (uint32_t i = 0; i < reg_ax; ++i, at += 10)
            out.push_back({phys_readw(at), phys_readw(at + 2), phys_readw(at + 4), phys_readw(at + 6), phys_readw(at + 8)});
        return out;
    }
    TempDir tmp;
    std::string floppy, hd;
    uint8_t resetIrq = 0;
};

TEST_F(Int13, GuestReadsAndWritesWithTheDerivedGeometry) {
    std::vector<Result> r = RunGuest();
    ASSERT_EQ(r.size(), 18u);
    // Floppy parameters: 80 cylinders, 18 sectors, 2 heads, type 4, one floppy drive.
    EXPECT_EQ(r[0].ax, 0x0000);
    EXPECT_EQ(r[0].bx & 0xFF, 0x04);
    EXPECT_EQ(r[0].cx, 0x4F12);
    EXPECT_EQ(r[0].dx, 0x0101);
    EXPECT_FALSE(r[0].carry());
    // Hard disk: cylinder 19 in CH and CL bits 6-7, 17 sectors, 4 heads, one disk.
    EXPECT_EQ(r[1].cx, 0x1311);
    EXPECT_EQ(r[1].dx, 0x0301);
    EXPECT_EQ(r[1].bx & 0xFF, 0x00);
    EXPECT_FALSE(r[1].carry());
    // Disk types: a fixed disk of 1360 sectors; a floppy without change line.
    EXPECT_EQ(r[2].ah(), 0x03);
    EXPECT_EQ(r[2].cx, 0x0000);
    EXPECT_EQ(r[2].dx, 1360);
    EXPECT_EQ(r[3].ah(), 0x01);
    EXPECT_FALSE(r[3].carry());
    // Two sectors from C0 H1 S18 run on into C1 H0 S1: absolute 35 and 36.
    EXPECT_FALSE(r[4].carry());
    EXPECT_EQ(r[4].ax, 0x0002);
    EXPECT_EQ(phys_readw(0x20000), 35);
    EXPECT_EQ(phys_readw(0x20200), 36);
    // The write went to absolute sector 76 of the floppy and 104 of the hard disk.
    EXPECT_FALSE(r[5].carry());
    EXPECT_FALSE(r[7].carry());
    EXPECT_EQ(phys_readw(0x20400), 0) << "hard disk sector 0";
    EXPECT_FALSE(r[6].carry());
    // Errors: sector 0 and a cylinder beyond the image; the status call reports the last one.
    EXPECT_TRUE(r[8].carry());
    EXPECT_EQ(r[8].ah(), 0x04);
    EXPECT_TRUE(r[9].carry());
    EXPECT_EQ(r[9].ah(), 0x04);
    EXPECT_TRUE(r[10].carry());
    EXPECT_EQ(r[10].ah(), 0x04);
    EXPECT_FALSE(r[11].carry());
    EXPECT_EQ(phys_readw(0x20600), 2879) << "the last sector of the floppy";
    EXPECT_TRUE(r[12].carry());
    EXPECT_EQ(r[12].ah(), 0x01) << "a read of no sectors";
    // The aborted read fails once; the next one works.
    EXPECT_FALSE(r[13].carry());
    EXPECT_TRUE(r[14].carry());
    EXPECT_EQ(r[14].ah(), 0x04);
    EXPECT_FALSE(r[15].carry());
    EXPECT_EQ(phys_readw(0x20800), 0);
    // The floppy reset returned through the stub's INT 0Eh.
    EXPECT_FALSE(r[16].carry());
    EXPECT_EQ(resetIrq, 1);
    // No disk in D:.
    EXPECT_TRUE(r[17].carry());
    EXPECT_EQ(r[17].ah(), 0x07);

    fflush(imageDiskList[0]->imageFile);
    fflush(imageDiskList[2]->imageFile);
    const std::string f = ReadHost(floppy), h = ReadHost(hd);
    EXPECT_EQ(f.substr(76 * 512, 512), std::string(512, 'W'));
    EXPECT_EQ(SectorWord(f, 75), 75);
    EXPECT_EQ(SectorWord(f, 77), 77);
    EXPECT_EQ(h.substr(104 * 512, 512), std::string(512, 'W'));
    EXPECT_EQ(SectorWord(h, 103), 103);
}

TEST_F(Int13, ImagesReportShortReadsAndClosedSlots) {
    // An image cut short inside a sector: the read of that sector is an error, not stale data.
    std::string cut = tmp.write("cut.img", NumberedSectors(2880).substr(0, 1440 * 1024 - 100));
    imageDisk d(fopen(cut.c_str(), "rb"), cut.c_str(), 1440, false);
    uint8_t buf[512];
    EXPECT_EQ(d.Read_AbsoluteSector(2878, buf), 0);
    EXPECT_NE(d.Read_AbsoluteSector(2879, buf), 0);
    EXPECT_NE(d.Read_Sector(0, 0, 0, buf), 0) << "sector numbers count from 1";
    EXPECT_NE(d.Read_Sector(2, 0, 1, buf), 0) << "a head beyond the geometry";
    // Geometry by size: one KB over a format still matches it, two do not.
    struct Case {
        uint32_t kb;
        bool active;
        uint32_t spt, heads, cyl;
        uint8_t type;
    } cases[] = {
        {160, true, 8, 1, 40, 0}, {360, true, 9, 2, 40, 1}, {720, true, 9, 2, 80, 3}, {1200, true, 15, 2, 80, 2},
        {1440, true, 18, 2, 80, 4}, {1441, true, 18, 2, 80, 4}, {1442, false, 0, 0, 0, 0}, {2880, true, 36, 2, 80, 6},
    };
    for (const Case& c : cases) {
        imageDisk g(nullptr, "x", c.kb, false);
        EXPECT_EQ(g.isActive, c.active) << c.kb;
        if (!c.active) continue;
        EXPECT_EQ(g.sectorsPerTrack, c.spt) << c.kb;
        EXPECT_EQ(g.heads, c.heads) << c.kb;
        EXPECT_EQ(g.cylinders, c.cyl) << c.kb;
        EXPECT_EQ(g.GetBiosType(), c.type) << c.kb;
    }
    // The fixed-disk table of C: holds the geometry.
    RealPt dpt = phys_readd(0x41 * 4);
    PhysPt t = ((dpt >> 16) << 4) + (dpt & 0xFFFF);
    EXPECT_EQ(phys_readw(t), kHdCyl);
    EXPECT_EQ(phys_readb(t + 2), kHdHeads);
    EXPECT_EQ(phys_readb(t + 0x0E), kHdSect);
    EXPECT_EQ(phys_readb(t + 8), 0xC0);
}

}  // namespace
