// The worst guest values for each family of video BIOS services: pages, rows and columns, counts,
// font heights, palette indexes and buffers at the end of a segment. Each service does nothing or
// returns its error, and nothing outside the record or table it owns changes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "cpu/paging.h"
#include "hardware/memory.h"
#include "test_int10_rig.h"

using namespace int10test;

namespace {

// Differs from the blanks, glyph bytes and zeros that the services store, so a stray write shows.
// The page 8 string case spells the value out as the word A5A5h and must change with it.
constexpr uint8_t kGuard = 0xA5;
// A segment step is 16 bytes, so 1000h of them are 64 KB. A service that adds to the linear
// address instead of wrapping the 16-bit offset writes here.
constexpr PhysPt kNextSegment = (static_cast<PhysPt>(kBufSeg) + 0x1000) << 4;  // behind the buffer's 64 KB

void Guard(PhysPt at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) phys_writeb(at + i, kGuard);
}
// Also serves in the negative: EXPECT_FALSE(Guarded(...)) shows that the service did write to the
// range.
bool Guarded(PhysPt at, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i)
        if (phys_readb(at + i) != kGuard) return false;
    return true;
}
// The bytes of a video ROM add up to 0 modulo 256, so a sum other than 0 means that something was
// written over it. Changes that cancel out in the sum are not seen.
uint8_t RomSum() {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 0x8000; ++i) sum = static_cast<uint8_t>(sum + phys_readb(0xC0000 + i));
    return sum;
}
// DI comes before BP in the argument order, and whatever is left out is 0. The cases rely on that
// for buffers at offset 0 of ES.
BiosRegs Regs(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t es = 0, uint16_t di = 0,
              uint16_t bp = 0) {
    BiosRegs r;
    r.ax = ax, r.bx = bx, r.cx = cx, r.dx = dx, r.es = es, r.di = di, r.bp = bp;
    return r;
}

// Stands for the linear frame buffer and the accelerator's window 16 MB above it, counting the
// writes that reach either.
class CountingWindow : public PageHandler {
public:
    // The value is dropped and an access counts once whatever its width, so the count only tells
    // whether something arrived.
    void writeb(LinearPt, uint8_t) override { writes++; }
    void writew(LinearPt, uint16_t) override { writes++; }
    void writed(LinearPt, uint32_t) override { writes++; }
    uint32_t writes = 0;
};
CountingWindow frameWindow;

// The register files as a call found them, to tell what it changed.
RecordingAdapter registersBefore;
void KeepRegisters() { std::memcpy(&registersBefore, &Adapter(), sizeof(RecordingAdapter)); }
// Compares the four indexed register files and the miscellaneous register; other members, such as
// the DAC write counter, may differ.
bool RegistersKept() {
    const RecordingAdapter &a = Adapter(), &b = registersBefore;
    return std::memcmp(a.crtc, b.crtc, sizeof(a.crtc)) == 0 && std::memcmp(a.seq, b.seq, sizeof(a.seq)) == 0 &&
           std::memcmp(a.gfx, b.gfx, sizeof(a.gfx)) == 0 && std::memcmp(a.attr, b.attr, sizeof(a.attr)) == 0 &&
           a.misc == b.misc;
}
// Plane 2, where the fonts live, as the recording adapter's RAM shows it.
uint8_t fontBefore[0x2000];
// 2000h bytes are one font block: 256 characters of 32 bytes each, however low the glyphs are.
void KeepFont() {
    for (uint32_t i = 0; i < sizeof(fontBefore); ++i) fontBefore[i] = phys_readb(0xA0000 + i);
}

// The input registers are fixed when the table is built, ahead of any set-up, so they cannot
// depend on what the before step does. What a case needs from memory or a mode set belongs in
// before.
struct Case {
    const char *name;
    SvgaChipKind chip;
    std::function<void()> before;
    BiosRegs in;
    std::function<void(const BiosRegs &)> check;
};

}  // namespace

// Each case runs on a newly set up BIOS: before lays out guards and state, the one call under test
// follows, and check looks at the returned registers and at memory. Most cases prove a negative,
// so a guard has to lie exactly where a careless service would write.
TEST(Int10BadInput, WorstValuesOfEachServiceFamily) {
    const Case cases[] = {
        {"cursor of page FFh", SVGA_CHIP_NONE, [] { Guard(0x400 + 0x50 + 2 * 0xFF, 2); },
         Regs(0x0200, 0xFF00, 0, 0x1234),
         [](const BiosRegs &) { EXPECT_TRUE(Guarded(0x400 + 0x50 + 2 * 0xFF, 2)); }},
        {"read cursor of page FFh", SVGA_CHIP_NONE, [] {}, Regs(0x0300, 0xFF00),
         [](const BiosRegs &o) { EXPECT_EQ(o.dx, BdaW(0x50 + 14)); }},
        {"page FFh", SVGA_CHIP_NONE, [] {}, Regs(0x05FF), [](const BiosRegs &) { EXPECT_EQ(Bda(0x62), 0); }},
        {"string on page 8", SVGA_CHIP_NONE, [] { Guard(0x400 + 0x60, 2); }, Regs(0x1301, 0x0807, 5, 0, kBufSeg),
         [](const BiosRegs &) { EXPECT_EQ(BdaW(0x60), 0xA5A5); }},
        {"scroll the largest window by 255", SVGA_CHIP_NONE, [] { Guard(0xB8000 + 4000, 64); },
         Regs(0x06FF, 0x1700, 0x0000, 0xFFFF),
         [](const BiosRegs &) {
             // The window FFFFh is clipped to 25 rows of 80 cells, 4000 bytes, so the byte behind
             // the last cell is the first that must survive.
             EXPECT_TRUE(Guarded(0xB8000 + 4000, 64));
             // 255 lines exceed the window, which is therefore cleared: a blank, 20h, with the
             // attribute 17h from BH, right down to the last cell.
             EXPECT_EQ(phys_readw(0xB8000 + 3998), 0x1720);
         }},
        {"65535 characters from the last cell", SVGA_CHIP_NONE,
         [] {
             // Row 18h and column 4Fh, the last cell of page 0, at B8F9Eh. 65535 cells of two
             // bytes from there would run to D8F9Ch, across the video ROM at C0000h and the guard
             // at C8000h.
             phys_writew(0x450, 0x184F);
             Guard(0xC8000, 64);
         },
         Regs(0x0941, 0x0007, 0xFFFF),
         [](const BiosRegs &) {
             EXPECT_TRUE(Guarded(0xC8000, 64));
             EXPECT_EQ(RomSum(), 0) << "the video ROM stays as it was";
         }},
        {"font of height 0", SVGA_CHIP_NONE, [] { Guard(0xA0000, 64); }, Regs(0x1110, 0x0000, 0xFFFF, 0, kBufSeg),
         [](const BiosRegs &) {
             EXPECT_TRUE(Guarded(0xA0000, 64));
             // This form of the call derives the rows from scan lines divided by the font height,
             // which has no result for 0. The 25 rows of the text mode, stored as 24, have to
             // stay.
             EXPECT_EQ(Bda(0x84), 24);
         }},
        {"font of height 255", SVGA_CHIP_NONE, [] { Guard(0xA0000, 64); }, Regs(0x1100, 0xFF00, 1, 0, kBufSeg),
         [](const BiosRegs &) { EXPECT_TRUE(Guarded(0xA0000, 64)); }},
        {"font from character F0h on, 256 of them", SVGA_CHIP_NONE,
         [] {
             Guard(0xA0000 + 0x2000, 64);
             // The source glyphs, 256 of 16 bytes, get a value other than the guard's, so loaded
             // bytes and untouched ones can be told apart.
             for (uint32_t i = 0; i < 0x1000; ++i) phys_writeb(Buf(i), 0x5A);
         },
         Regs(0x1100, 0x1000, 0x100, 0xF0, kBufSeg),
         [](const BiosRegs &) {
             EXPECT_TRUE(Guarded(0xA0000 + 0x2000, 64)) << "code 100h would be block 4";
             // Only codes F0h to FFh fit, 16 of the 256 requested. The last line of the last glyph
             // lies at FFh x 32 + 15 = 1FEFh, just inside the block.
             EXPECT_EQ(phys_readb(0xA0000 + 0xFF * 32 + 15), 0x5A) << "codes up to FFh loaded";
         }},
        {"font from character 100h", SVGA_CHIP_NONE, [] { Guard(0xA0000 + 0x2000, 64); },
         Regs(0x1100, 0x1000, 1, 0x100, kBufSeg),
         [](const BiosRegs &) { EXPECT_TRUE(Guarded(0xA0000 + 0x2000, 64)); }},
        // BL bit 7 is no list request from a guest: one glyph loads, the guard bytes after it are
        // no replacement list, and the font registers are as before.
        {"replacement list without its end", SVGA_CHIP_NONE,
         [] {
             Guard(Buf(0), 0x10000);
             KeepRegisters();
             KeepFont();
         },
         Regs(0x1100, 0x0880, 1, 0, kBufSeg),
         [](const BiosRegs &) {
             // The source buffer is all guard bytes, so here finding them in the font means that
             // the glyph was loaded.
             EXPECT_TRUE(Guarded(0xA0000, 8)) << "the glyph of code 0";
             // Starts behind the eight lines of the loaded glyph and stops at the first
             // difference, so that a wrongly taken list gives one failure and not thousands.
             for (uint32_t i = 8; i < sizeof(fontBefore); ++i)
                 if (phys_readb(0xA0000 + i) != fontBefore[i]) {
                     ADD_FAILURE() << "font byte " << i << " (code " << i / 32 << ") changed";
                     break;
                 }
             EXPECT_TRUE(RegistersKept());
         }},
        {"DAC block past entry FFh", SVGA_CHIP_NONE, [] { Adapter().dacWrites = 0; },
         Regs(0x1012, 0x00F0, 0xFFFF, 0, kBufSeg),
         [](const BiosRegs &) { EXPECT_EQ(Adapter().dacWrites, 16u * 3); }},
        {"DAC read past entry FFh", SVGA_CHIP_NONE, [] { Guard(Buf(0x100), 16); },
         Regs(0x1017, 0x00FF, 0xFFFF, 0x100, kBufSeg),
         [](const BiosRegs &) {
             // Entry FFh is the last one, so a request for 65535 entries yields a single one:
             // three bytes at offset 100h, the other 13 untouched.
             EXPECT_FALSE(Guarded(Buf(0x100), 3));
             EXPECT_TRUE(Guarded(Buf(0x103), 13));
         }},
        {"palette register 15h and above", SVGA_CHIP_NONE, [] {}, Regs(0x1000, 0x77FF),
         [](const BiosRegs &) { EXPECT_NE(Adapter().attr[0x1F], 0x77); }},
        {"state save at the end of the segment", SVGA_CHIP_NONE, [] { Guard(kNextSegment, 1024); },
         Regs(0x1C01, 0xFFF0, 7, 0, kBufSeg), [](const BiosRegs &o) {
             EXPECT_EQ(o.al(), 0x1C);
             // The buffer starts at FFF0h, so 16 bytes fit before the offset wraps to 0.
             EXPECT_TRUE(Guarded(kNextSegment, 1024)) << "offsets wrap within ES";
         }},
        {"state restore of a buffer of garbage", SVGA_CHIP_NONE, [] { Guard(Buf(0), 0x10000); },
         Regs(0x1C02, 0x0000, 7, 0, kBufSeg), [](const BiosRegs &o) { EXPECT_EQ(o.al(), 0x1C); }},
        {"register range of 255 from register 0", SVGA_CHIP_NONE, [] { Guard(Buf(0x200), 64); },
         Regs(0xF200, 0x0200, 0x00FF, 0x0000, kBufSeg),
         [](const BiosRegs &) {
             // The CRTC group has 25 registers, 00h to 18h. A count of 255 is cut to these: byte
             // 24 is written, and the 39 bytes from 25 on are not.
             EXPECT_FALSE(Guarded(Buf(0x200 + 24), 1));
             EXPECT_TRUE(Guarded(Buf(0x200 + 25), 39));
         }},
        {"register range starting past the group", SVGA_CHIP_NONE, [] { Guard(Buf(0x200), 64); },
         Regs(0xF200, 0x0200, 0x3005, 0x0008, kBufSeg),
         [](const BiosRegs &) { EXPECT_TRUE(Guarded(Buf(0x200), 64)); }},
        // Entries of no register group fill the segment; the walk wraps within ES, so the CRTC
        // entry just behind the segment is never taken.
        {"register set of 65535 entries", SVGA_CHIP_NONE,
         [] {
             Guard(Buf(0), 0x10000);
             // Entries are four bytes, so an unwrapped walk would reach this one after 16384
             // entries and leave 3Fh in the cursor start register, which RegistersKept would
             // notice.
             phys_writed(kNextSegment, 0x3F0A0000u);  // group 0 (CRTC), register 0Ah, value 3Fh
             KeepRegisters();
         },
         Regs(0xF500, 0x0000, 0xFFFF, 0, kBufSeg), [](const BiosRegs &) { EXPECT_TRUE(RegistersKept()); }},
        {"register of index FFh", SVGA_CHIP_NONE, [] {}, Regs(0xF100, 0x66FF, 0, 0x0010),
         [](const BiosRegs &) { EXPECT_NE(Adapter().gfx[0xFF], 0x66); }},
        {"character read with a cell height of 255", SVGA_CHIP_NONE,
         [] {
             Int10(0x0013);
             // Has to follow the mode set, which stores its own cell height at 0040:0085h.
             phys_writeb(0x485, 0xFF);
         },
         Regs(0x0800), [](const BiosRegs &o) { EXPECT_EQ(o.ax, 0); }},
        {"character write with a cell height of 0", SVGA_CHIP_NONE,
         [] {
             Int10(0x0013);
             phys_writeb(0x485, 0);
             // Comes last because the mode set clears the screen. 320 x 8 bytes are the whole
             // first row of characters.
             Guard(0xA0000, 320 * 8);
         },
         Regs(0x0941, 0x000F, 1), [](const BiosRegs &) { EXPECT_TRUE(Guarded(0xA0000, 320 * 8)); }},
        // Row 26215 of 640 bytes lies 16 MB into the frame: where the accelerator's registers are.
        {"pixel past the frame buffer", SVGA_CHIP_S3_TRIO64,
         [] {
             Int10(0x4F02, 0x0101);
             frameWindow.writes = 0;
             // 26215 x 640 is 16777600, which is 384 bytes past 16 MB; row 26214 would still end
             // up below it. Both handlers are the same object, so a write to either area counts.
             MEM_SetLFB(0xC0000000u >> 12, 4 * 1024 * 1024 / MEM_PAGESIZE, &frameWindow, &frameWindow);
         },
         Regs(0x0C07, 0, 0, 26215), [](const BiosRegs &) { EXPECT_EQ(frameWindow.writes, 0u); }},
        {"VESA palette past entry FFh", SVGA_CHIP_S3_TRIO64, [] {}, Regs(0x4F09, 0x0000, 0x0101, 0, kBufSeg),
         [](const BiosRegs &o) { EXPECT_EQ(o.ax, 0x014F); }},
        {"VESA palette from entry 100h", SVGA_CHIP_S3_TRIO64, [] {}, Regs(0x4F09, 0x0001, 0x0001, 0x100, kBufSeg),
         [](const BiosRegs &o) { EXPECT_EQ(o.ax, 0x014F); }},
        {"VESA mode record at the end of the segment", SVGA_CHIP_S3_TRIO64, [] { Guard(kNextSegment, 512); },
         Regs(0x4F01, 0, 0x0101, 0, kBufSeg, 0xFFF0), [](const BiosRegs &o) {
             EXPECT_EQ(o.ax, 0x004F);
             EXPECT_TRUE(Guarded(kNextSegment, 512));
             // The first word of the record, at the requested offset: the call filled the record
             // and did not just report success.
             EXPECT_EQ(phys_readw(Buf(0xFFF0)), 0x9B);
         }},
        {"VESA controller record at the end of the segment", SVGA_CHIP_S3_TRIO64,
         [] {
             Guard(kNextSegment, 1024);
             // The letters VBE2 in memory order, which ask for the 512-byte record. From FF00h
             // only 256 bytes are left, so its second half has to wrap; the 256-byte record would
             // just fit and test nothing.
             phys_writed(Buf(0xFF00), 0x32454256u);
         },
         Regs(0x4F00, 0, 0, 0, kBufSeg, 0xFF00), [](const BiosRegs &o) {
             EXPECT_EQ(o.ax, 0x004F);
             EXPECT_TRUE(Guarded(kNextSegment, 1024));
         }},
        {"VESA display start after a line length of 0", SVGA_CHIP_S3_TRIO64,
         [] {
             Int10(0x4F02, 0x0101);
             // Checked here because check only gets the registers of the later AX=4F07h call.
             EXPECT_EQ(Int10(0x4F06, 0x0000, 0).ax, 0x014F);
         },
         Regs(0x4F07, 0x0001), [](const BiosRegs &o) { EXPECT_EQ(o.ax, 0x014F); }},
        {"VESA window past the memory", SVGA_CHIP_S3_TRIO64, [] {}, Regs(0x4F05, 0x0000, 0, 0xFF),
         [](const BiosRegs &o) {
             EXPECT_EQ(o.ax, 0x014F);
             // The refusal has to come before the bank register is written, or the guest would see
             // an error and a moved window.
             EXPECT_EQ(Adapter().crtc[0x6A], 0);
         }},
        {"scan lines 5 with an SVGA chip", SVGA_CHIP_S3_TRIO64, [] {}, Regs(0x1205, 0x0030),
         [](const BiosRegs &o) { EXPECT_EQ(o.al(), 0); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A set-up for each case keeps damage done by one from showing up in the next.
        SetUpVideoBios(MACHINE_VGA, c.chip);
        c.before();
        BiosRegs out = Int10(c.in);
        c.check(out);
        // Only after check, which still reads guest memory and the adapter.
        TearDownVideoBios();
    }
}
