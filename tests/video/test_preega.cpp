// The Hercules, CGA, Tandy and PCjr adapters with the video BIOS and the renderer: guest programs
// set every mode through INT 10h or straight through the ports, and the frame the frontend gets
// is checked pixel by pixel against what the test computes from video memory, the ROM fonts and
// the CGA colours; the geometry and rate follow the 6845's registers; the composite colours
// follow the colour model; register quirks, hot keys and random register values.
#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <functional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "bios/int10.h"
#include "frontend/gfx.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "hardware/inout.h"
#include "hardware/keyboard.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "support/frame_capture.h"
#include "support/video_machine.h"
#include "video/render.h"
#include "video/vga.h"
#include "video/vga_other.h"

namespace {

using namespace guesttest;

// Linear addresses 10000h, 20000h and 30000h. The PCjr pictures lie at 08000h-0FFFFh and
// 18000h-1FFFFh, the second in the upper half of the mode program's segment, so moving a segment
// must keep the idle program, which runs while the picture is on show, clear of both ranges.
constexpr uint16_t kModeSeg = 0x1000, kIdleSeg = 0x2000, kScriptSeg = 0x3000;

// Packs 00RRGGBB without masking, so a component above 255 would spill into its neighbour.
uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return (r << 16) | (g << 8) | b; }
// Repeats the top two bits at the bottom so that full scale stays full scale: 63 becomes 252 | 3 =
// 255, 42 becomes 168 | 2 = 170 and 21 becomes 84 | 1 = 85.
uint32_t Widen6(uint32_t c) { return ((c << 2) | (c >> 4)) & 0xFF; }

// The sixteen CGA colours as a monitor shows them (6-bit levels), brown's green halved.
uint32_t CgaColor(uint32_t i) {
    // The intensity bit adds 15h to all three channels, and 2Ah + 15h = 3Fh still fits in six
    // bits.
    const uint32_t hi = (i & 8) ? 0x15 : 0;
    uint32_t r = ((i & 4) ? 0x2A : 0) + hi, g = ((i & 2) ? 0x2A : 0) + hi, b = ((i & 1) ? 0x2A : 0) + hi;
    // Colour 6 would be dark yellow (AAAA00h) with the plain rule; halving green gives AA5500h.
    // Colour 14, the same with intensity, is not touched and stays FFFF55h.
    if (i == 6) g = 0x15;
    return Rgb(Widen6(r), Widen6(g), Widen6(b));
}

// One port access of a guest script. Script() writes it out as five bytes in this order: port low,
// port high, kind, value low, value high.
struct ScriptStep {
    uint16_t port;
    uint8_t kind;  // 0 out byte, 1 out word, 2 in byte
    uint16_t value;
};
ScriptStep Out(uint16_t port, uint8_t v) { return {port, 0, v}; }
// On a word OUT the low byte goes to the port and the high byte to the next one, so one step
// selects a 6845 register and fills it: index 04h with 7Fh is the word 7F04h.
ScriptStep OutW(uint16_t port, uint8_t index, uint8_t v) {
    return {port, 1, static_cast<uint16_t>(index | (v << 8))};
}
// The value is a placeholder: the guest program overwrites its low byte in the step table with
// what it read.
ScriptStep In(uint16_t port) { return {port, 2, 0}; }

class PreEga : public VideoMachine {
protected:
    void Build(MachineKind kind) { VideoMachine::Build(kind); }
    // The composite colour settings outlive a machine: each test's starts from the defaults.
    void BeforeAdapter() override {
        herc_pal = 0;
        cga_comp = 0;
        cga_late_model = false;
        composite_hue_shift = 0.0;
        cga16_color_select = 0;
    }
    static void SetMode(uint16_t mode) { Run(kModeSeg, "int10_setmode", mode); }
    // The tests call this after changing video memory or registers, so that frames drawn wholly
    // from the new state are presented before the picture is compared. At 50 to 60 Hz, 150 ms
    // covers at least seven frames.
    static void Idle(uint16_t ms) { Run(kIdleSeg, "svga_idle", ms); }
    // Runs the steps as one guest program; returns the bytes the IN steps read, in order.
    static std::vector<uint8_t> Script(const std::vector<ScriptStep> &steps) {
        // The image is loaded anew for each call, so bytes read by an earlier script cannot be
        // mistaken for results of this one.
        std::vector<uint8_t> image = LoadGuest("cga_portscript");
        EXPECT_FALSE(image.empty());
        // The step table must start at offset 400h of the segment, where the read-back below looks
        // for it. The program is padded to that size with NOPs; one longer than 400h bytes would
        // be cut short here.
        image.resize(0x400, 0x90);
        for (const ScriptStep &s : steps) {
            image.push_back(static_cast<uint8_t>(s.port));
            image.push_back(static_cast<uint8_t>(s.port >> 8));
            image.push_back(s.kind);
            image.push_back(static_cast<uint8_t>(s.value));
            image.push_back(static_cast<uint8_t>(s.value >> 8));
        }
        // A record of five zeros closes the table, which carries no step count.
        image.insert(image.end(), {0, 0, 0, 0, 0});
        Poke(kScriptSeg * 16u, image);
        CallGuest(kScriptSeg);
        // The results come from the table in guest memory: record i starts at 400h + 5 * i and its
        // byte 3 is the low byte of the value. Records of OUT steps still hold what was sent and
        // are left out, so callers index the result by the order of their IN steps alone.
        std::vector<uint8_t> reads;
        for (size_t i = 0; i < steps.size(); i++)
            if (steps[i].kind == 2) reads.push_back(phys_readb(kScriptSeg * 16u + 0x400 + 5 * i + 3));
        return reads;
    }
    // Guest memory as the CPU sees it.
    static std::vector<uint8_t> Snapshot(PhysPt base, uint32_t bytes) {
        std::vector<uint8_t> out(bytes);
        for (uint32_t i = 0; i < bytes; i++) out[i] = mem_readb(base + i);
        return out;
    }
    // A 6845 register as a program reads it back.
    static uint8_t Read6845(uint16_t base, uint8_t reg) { return Script({Out(base, reg), In(base + 1)})[0]; }

    // The rate the 6845 registers give at this character clock.
    static double Expected6845Rate(uint16_t base, double clock) {
        // Registers 0, 4 and 9 hold their count less one, while register 5 is a plain number of
        // extra scan lines. With 35h, 5Bh, 2 and 3 that is 54 characters by 92 * 4 + 2 = 370
        // lines, or 50.05 Hz at 1 MHz. Each read runs a guest script and leaves the 6845 index on
        // the register read.
        const uint32_t htotal = Read6845(base, 0) + 1u;
        const uint32_t rows = Read6845(base, 4) + 1u, adjust = Read6845(base, 5), lines = Read6845(base, 9) + 1u;
        return clock / (static_cast<double>(htotal) * (rows * lines + adjust));
    }

    // Compares the whole presented frame with expected(x, y); reports the first few differences.
    static uint32_t ComparePicture(const std::string &name, const std::function<uint32_t(uint32_t, uint32_t)> &expected) {
        // Callers assert the presented size first, since their lambdas turn coordinates into
        // memory offsets that hold for that size only.
        uint32_t wrong = 0;
        for (uint32_t y = 0; y < presented_height; y++) {
            for (uint32_t x = 0; x < presented_width; x++) {
                const uint32_t got = presented[y * presented_width + x], want = expected(x, y);
                // The count goes up only on a mismatch. Differences after the fourth are still
                // counted for the return value but not printed, which keeps a wholly wrong picture
                // from flooding the log.
                if (got != want && ++wrong <= 4)
                    ADD_FAILURE() << name << ": pixel " << x << "," << y << " is " << std::hex << got << " not " << want;
            }
        }
        return wrong;
    }
};

// ---- Modes through INT 10h.

enum class Layout { Text, Herc, Cga4, Cga2, Tandy16Low, Tandy16, TwoPlane };

// One video mode and what it should give. The logical picture of dots by lines is stretched by
// whole factors to the presented width and height, so 160x200 in 640x400 makes each dot four
// pixels wide and two high.
struct BiosCase {
    const char *name;
    MachineKind kind;
    uint16_t mode;
    VGAModes drawing;
    uint32_t width, height;  // presented
    uint32_t dots, lines;    // logical picture
    Layout layout;
    PhysPt memory;   // where the program writes its picture
    uint32_t bytes;  // of the picture
    double clock;    // character clock the mode runs at
    uint32_t colors[4];  // palette of the 2- and 4-colour kinds (CGA colour numbers)
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in messages instead
// of the raw bytes of the struct.
void PrintTo(const BiosCase &c, std::ostream *os) { *os << c.name; }

// Source pixel (lx, ly) of the logical picture as a colour number, read from the guest's memory.
uint32_t LogicalPixel(const BiosCase &c, const std::vector<uint8_t> &memory, uint32_t lx, uint32_t ly,
                      const uint8_t *pal16) {
    // An offset past the end of the snapshot reads as 0 instead of running off the vector.
    auto mem = [&memory](uint32_t off) -> uint8_t { return off < memory.size() ? memory[off] : 0; };
    switch (c.layout) {
    case Layout::Text:
    case Layout::Herc: {
        // Rows are 14 scan lines high on the Hercules (350 / 14 = 25) and 8 on the others (200 / 8
        // = 25). The column count follows from the dots: 320 gives 40, 640 gives 80.
        const uint32_t cols = c.dots / 8, h = c.layout == Layout::Herc ? 14 : 8;
        const uint32_t cell = (ly / h) * cols + lx / 8, l = ly % h;
        const uint8_t ch = mem(2 * cell), a = mem(2 * cell + 1);
        const uint8_t font = c.layout == Layout::Herc ? int10_font_14[ch * 14 + l] : int10_font_08[ch * 8 + l];
        const bool on = (font & (0x80 >> (lx & 7))) != 0;
        // Three background bits only, since bit 7 is the blink flag in these modes; the mode test
        // clears it in the attributes it writes.
        if (c.layout == Layout::Text) return on ? (a & 15) : ((a >> 4) & 7);
        // The monochrome attribute is judged without its intensity and blink bits. What is
        // returned here is a level, 0 for black, 7 for normal and 15 for bright, which the mode
        // test turns into the Hercules tint.
        const uint8_t kind = a & 0x77;
        if (kind == 0) return 0;
        // Only 70h is reverse video, and other values show normal text on black. Intensity
        // brightens the foreground in both cases, so 78h is bright on a normal background.
        const uint32_t fg = (a & 8) ? 15 : (kind == 0x70 ? 0 : 7), bg = kind == 0x70 ? 7 : 0;
        // The underline fills the last of the 14 glyph lines over the whole cell width, whatever
        // the font has there.
        if (kind == 0x01 && l == 13) return fg;
        return on ? fg : bg;
    }
    case Layout::Cga4: {
        const uint8_t b = mem((ly & 1) * 0x2000 + (ly >> 1) * 80 + lx / 4);
        return c.colors[(b >> (6 - 2 * (lx & 3))) & 3];
    }
    // Banked as the four-colour layout, with one bit a dot and bit 7 leftmost.
    case Layout::Cga2: {
        const uint8_t b = mem((ly & 1) * 0x2000 + (ly >> 1) * 80 + lx / 8);
        return c.colors[(b >> (7 - (lx & 7))) & 1];
    }
    // Two banks of 80-byte lines with two dots a byte, the high nibble on the left, so 160 dots
    // fill a line. The nibble goes through the palette.
    case Layout::Tandy16Low: {
        const uint8_t b = mem((ly & 1) * 0x2000 + (ly >> 1) * 80 + lx / 2);
        return pal16[(lx & 1) ? (b & 15) : (b >> 4)];
    }
    case Layout::Tandy16: {
        const uint8_t b = mem((ly & 3) * 0x2000 + (ly >> 2) * 160 + lx / 2);
        return pal16[(lx & 1) ? (b & 15) : (b >> 4)];
    }
    // Eight dots share a pair of bytes, the even one giving bit 0 of the colour and the odd one
    // bit 1. Dot 9 takes bit 6 of the bytes at offsets 2 and 3 of its line.
    case Layout::TwoPlane: {
        const uint32_t at = (ly & 3) * 0x2000 + (ly >> 2) * 160 + 2 * (lx / 8);
        const uint32_t bit = 7 - (lx & 7);
        return pal16[((mem(at) >> bit) & 1) | (((mem(at + 1) >> bit) & 1) << 1)];
    }
    }
    return 0;
}

// Characters a second. The first is the 14.318 MHz colour clock divided by 8, and the low one is
// exactly half of it. The modes here that fetch 160 bytes a line run at the fast clock.
constexpr double kClockText80 = 1789772, kClockLow = 894886, kClockHerc = 2000000;

// The PCjr rows for two and four colours leave the colours empty because the test takes them from
// the palette registers. The names become test names, so they hold letters, digits and underscores
// only.
const BiosCase kBiosCases[] = {
    {"cga_40x25_text", MACHINE_CGA, 0x01, VGAMODE_TANDY_TEXT, 640, 400, 320, 200, Layout::Text, 0xB8000, 2000, kClockLow, {}},
    {"cga_80x25_text", MACHINE_CGA, 0x03, VGAMODE_TANDY_TEXT, 640, 400, 640, 200, Layout::Text, 0xB8000, 4000, kClockText80, {}},
    {"cga_320x200_palette_1", MACHINE_CGA, 0x04, VGAMODE_TANDY4, 640, 400, 320, 200, Layout::Cga4, 0xB8000, 16384, kClockLow, {0, 11, 13, 15}},
    {"cga_320x200_burst_off", MACHINE_CGA, 0x05, VGAMODE_TANDY4, 640, 400, 320, 200, Layout::Cga4, 0xB8000, 16384, kClockLow, {0, 11, 12, 15}},
    {"cga_640x200_mono", MACHINE_CGA, 0x06, VGAMODE_TANDY2, 640, 400, 640, 200, Layout::Cga2, 0xB8000, 16384, kClockLow, {0, 15}},
    {"hercules_text", MACHINE_HERCULES, 0x07, VGAMODE_HERC_TEXT, 640, 350, 640, 350, Layout::Herc, 0xB0000, 4000, kClockHerc, {}},
    {"tandy_80x25_text", MACHINE_TANDY, 0x03, VGAMODE_TANDY_TEXT, 640, 400, 640, 200, Layout::Text, 0xB8000, 4000, kClockText80, {}},
    {"tandy_320x200x4", MACHINE_TANDY, 0x04, VGAMODE_TANDY4, 640, 400, 320, 200, Layout::Cga4, 0xB8000, 16384, kClockLow, {0, 11, 13, 15}},
    {"tandy_640x200x2", MACHINE_TANDY, 0x06, VGAMODE_TANDY2, 640, 400, 640, 200, Layout::Cga2, 0xB8000, 16384, kClockLow, {0, 15}},
    {"tandy_160x200x16", MACHINE_TANDY, 0x08, VGAMODE_TANDY16, 640, 400, 160, 200, Layout::Tandy16Low, 0xB8000, 16384, kClockLow, {}},
    {"tandy_320x200x16", MACHINE_TANDY, 0x09, VGAMODE_TANDY16, 640, 400, 320, 200, Layout::Tandy16, 0xB8000, 32768, kClockText80, {}},
    {"tandy_640x200x4", MACHINE_TANDY, 0x0A, VGAMODE_TANDY4, 640, 400, 640, 200, Layout::TwoPlane, 0xB8000, 32768, kClockText80, {}},
    {"pcjr_80x25_text", MACHINE_PCJR, 0x03, VGAMODE_TANDY_TEXT, 640, 400, 640, 200, Layout::Text, 0xB8000, 4000, kClockText80, {}},
    {"pcjr_320x200x4", MACHINE_PCJR, 0x04, VGAMODE_TANDY4, 640, 400, 320, 200, Layout::Cga4, 0xB8000, 16384, kClockLow, {}},
    {"pcjr_640x200x2", MACHINE_PCJR, 0x06, VGAMODE_TANDY2, 640, 400, 640, 200, Layout::Cga2, 0xB8000, 16384, kClockLow, {}},
    {"pcjr_160x200x16", MACHINE_PCJR, 0x08, VGAMODE_TANDY16, 640, 400, 160, 200, Layout::Tandy16Low, 0xB8000, 16384, kClockLow, {}},
    {"pcjr_320x200x16", MACHINE_PCJR, 0x09, VGAMODE_TANDY16, 640, 400, 320, 200, Layout::Tandy16, 0x18000, 32768, kClockText80, {}},
    {"pcjr_640x200x4", MACHINE_PCJR, 0x0A, VGAMODE_TANDY4, 640, 400, 640, 200, Layout::TwoPlane, 0x18000, 32768, kClockText80, {}},
};

class PreEgaBiosModes : public PreEga, public ::testing::WithParamInterface<BiosCase> {};

// Fills the mode's memory with random bytes, lets the machine draw, then computes each presented
// pixel from that memory and compares the two. The drawing mode and frame rate are checked as
// well, because a picture can be right at a wrong rate.
TEST_P(PreEgaBiosModes, DrawVideoMemoryDotForDot) {
    const BiosCase &c = GetParam();
    Build(c.kind);
    SetMode(c.mode);
    const uint16_t crtc = c.kind == MACHINE_HERCULES ? 0x3B4 : 0x3D4;
    // No cursor: the picture is the memory's alone.
    Script({Out(crtc, 0x0A), Out(crtc + 1, 0x20)});
    // The seed depends on the mode number alone, so a failure repeats exactly and the same mode on
    // two machines is given the same bytes.
    std::mt19937 rng(17 + c.mode);
    const bool text = c.layout == Layout::Text || c.layout == Layout::Herc;
    for (uint32_t i = 0; i < c.bytes; i++) {
        uint8_t b = static_cast<uint8_t>(rng());
        // Odd offsets are attributes. With bit 7 set the cell would blink and the picture would
        // depend on the moment it was captured.
        if (text && (i & 1)) b &= 0x7F;  // no blinking cells
        mem_writeb(c.memory + i, b);
    }
    Idle(150);
    // The expectation is built from what the CPU reads back at the picture's address, not from the
    // random numbers written.
    const std::vector<uint8_t> memory = Snapshot(c.memory, c.bytes);

    EXPECT_EQ(vga.mode, c.drawing);
    // A wrong size ends the test here, since the scaling from presented to logical coordinates
    // below would no longer fit.
    ASSERT_EQ(presented_width, c.width);
    ASSERT_EQ(presented_height, c.height);
    EXPECT_NEAR(render.src.fps, Expected6845Rate(crtc, c.clock), 1e-3);

    uint8_t pal16[16];
    // On the PCjr the 16-colour and two-plane pixel values go through the palette registers the
    // BIOS has set; on the other machines the pixel value is the colour itself.
    for (uint32_t i = 0; i < 16; i++) pal16[i] = c.kind == MACHINE_PCJR ? vga.attr.palette[i] : static_cast<uint8_t>(i);
    // The parameter is const, so the PCjr's colours go into a copy. A two-colour mode uses the
    // first two entries.
    BiosCase oracle = c;
    if (c.kind == MACHINE_PCJR && (c.layout == Layout::Cga4 || c.layout == Layout::Cga2))
        for (uint32_t i = 0; i < 4; i++) oracle.colors[i] = vga.attr.palette[i];
    if (c.kind == MACHINE_TANDY && c.layout == Layout::TwoPlane)
        for (uint32_t i = 0; i < 4; i++) pal16[i] = static_cast<uint8_t>(i);
    EXPECT_EQ(ComparePicture(c.name,
                             [&](uint32_t x, uint32_t y) {
                                 // Integer division maps a block of presented pixels to one dot:
                                 // with 160 dots in 640 pixels, x = 4 to 7 all give dot 1.
                                 const uint32_t n = LogicalPixel(oracle, memory, x * c.dots / c.width, y * c.lines / c.height, pal16);
                                 if (c.kind != MACHINE_HERCULES) return CgaColor(n);
                                 return n == 15 ? Rgb(255, 255, 255) : (n == 7 ? Rgb(Widen6(42), Widen6(42), Widen6(42)) : 0u);
                             }),
              0u);
}

INSTANTIATE_TEST_SUITE_P(Modes, PreEgaBiosModes, ::testing::ValuesIn(kBiosCases),
                         [](const ::testing::TestParamInfo<BiosCase> &info) { return std::string(info.param.name); });

// ---- Modes straight through the ports.

TEST_F(PreEga, CgaTextTweakedTo160x100ByPort) {
    // The 80-column text mode with two scan lines a row: 100 rows of half characters, each cell
    // a 8x2 block of two colours, the trick that gives 160x100 in 16 colours.
    Build(MACHINE_CGA);
    SetMode(0x03);
    // Register 4 = 7Fh with register 9 = 1 makes 128 rows of 2 lines, and register 5 adds 6, which
    // keeps the usual 262 lines. Register 6 = 64h shows 100 rows, the sync starts at row 70h =
    // 112, and 20h in register 10 hides the cursor. The last write turns the video on again.
    Script({Out(0x3D8, 0x01),  // video off while the 6845 is reprogrammed
            OutW(0x3D4, 0x04, 0x7F), OutW(0x3D4, 0x05, 0x06), OutW(0x3D4, 0x06, 0x64), OutW(0x3D4, 0x07, 0x70),
            OutW(0x3D4, 0x09, 0x01), OutW(0x3D4, 0x0A, 0x20), Out(0x3D8, 0x09)});  // blinking off
    std::mt19937 rng(160);
    // 100 rows of 80 cells at two bytes each. Every cell holds the same half block, so the
    // attribute alone sets the colours of its left half (background) and right half (foreground).
    for (uint32_t i = 0; i < 16000; i += 2) {
        mem_writeb(0xB8000 + i, 0xDE);  // right half block
        mem_writeb(0xB8000 + i + 1, static_cast<uint8_t>(rng()));
    }
    Idle(150);
    const std::vector<uint8_t> cells = Snapshot(0xB8000, 16000);
    ASSERT_EQ(presented_width, 640u);
    ASSERT_EQ(presented_height, 400u);
    // 114 is the character total the BIOS set for mode 3, which the script leaves alone; 262 is
    // 128 * 2 + 6.
    EXPECT_NEAR(render.src.fps, 1789772.0 / (114.0 * 262.0), 1e-3);
    EXPECT_EQ(ComparePicture("160x100",
                             [&cells](uint32_t x, uint32_t y) {
                                 const uint32_t row = y / 4, l = (y / 2) % 2, cell = row * 80 + x / 8;
                                 const uint8_t a = cells[2 * cell + 1];
                                 const bool on = (int10_font_08[0xDE * 8 + l] & (0x80 >> (x & 7))) != 0;
                                 // Blinking off: the background takes all 16 colours.
                                 return CgaColor(on ? (a & 15) : (a >> 4));
                             }),
              0u);
}

TEST_F(PreEga, HerculesGraphicsByPortInBothPages) {
    struct Case {
        const char *name;
        // 0Ah is graphics (bit 1) with the video on (bit 3); 8Ah adds bit 7, which shows the upper
        // page.
        uint8_t mode;        // 3B8h
        uint32_t page;       // displayed page's offset in video memory
    } cases[] = {{"page 0", 0x0A, 0x0000}, {"page 1", 0x8A, 0x8000}};
    for (const Case &c : cases) {
        Build(MACHINE_HERCULES);
        SetMode(0x07);
        // 720x348: 45 words a line, 87 rows of 4 scan lines, banks of 8 KiB.
        static const uint8_t kGraphics6845[12] = {0x35, 0x2D, 0x2E, 0x07, 0x5B, 0x02, 0x57, 0x57, 0x02, 0x03, 0x00, 0x00};
        // 3BFh has to come first: it permits graphics and the upper page, and without it the mode
        // register drops those bits. The mode is then written with the video bit clear while the
        // 6845 is loaded, and the final value turns the picture on.
        std::vector<ScriptStep> steps = {Out(0x3BF, 0x03), Out(0x3B8, 0x02)};
        for (uint8_t r = 0; r < 12; r++) steps.push_back(OutW(0x3B4, r, kGraphics6845[r]));
        steps.push_back(Out(0x3B8, c.mode));
        Script(steps);
        std::mt19937 rng(348);
        for (uint32_t i = 0; i < 0x8000; i++) mem_writeb(0xB0000 + c.page + i, static_cast<uint8_t>(rng()));
        Idle(150);
        const std::vector<uint8_t> memory = Snapshot(0xB0000 + c.page, 0x8000);
        EXPECT_EQ(vga.mode, VGAMODE_HERC_GFX) << c.name;
        ASSERT_EQ(presented_width, 720u) << c.name;
        ASSERT_EQ(presented_height, 348u) << c.name;
        // 54 is 35h + 1 characters, 92 is 5Bh + 1 rows of 4 lines, and 2 is the vertical adjust.
        // The character clock is half that of text because a graphics character is 16 dots wide:
        // 45 of them make 720.
        EXPECT_NEAR(render.src.fps, 1000000.0 / (54.0 * (92 * 4 + 2)), 1e-3) << c.name;
        EXPECT_EQ(ComparePicture(c.name,
                                 [&memory](uint32_t x, uint32_t y) {
                                     const uint8_t b = memory[(y & 3) * 0x2000 + (y >> 2) * 90 + x / 8];
                                     // Slot 1 shows DAC entry 7, the tint's normal level.
                                     return (b & (0x80 >> (x & 7))) ? Rgb(Widen6(42), Widen6(42), Widen6(42)) : 0u;
                                 }),
                  0u)
            << c.name;
        // Torn down by hand so that the next case builds on a fresh machine. GoogleTest calls this
        // once more after the body.
        TearDown();
    }
}

TEST_F(PreEga, TandyAndPcjrGraphicsByPortOnTheirOwnPagesAndPalettes) {
    struct Case {
        const char *name;
        MachineKind kind;
        VGAModes drawing;
        Layout layout;
        // Tandy programs reach the chosen page through the B8000h window. On the PCjr the page is
        // addressed directly in low memory, and page 2 of 16 KiB pages starts at 8000h.
        PhysPt memory;  // where the chosen page lies for the CPU
        // Neither palette is the identity, so a picture drawn past the palette registers would not
        // match. The two-plane case uses the first four entries.
        uint8_t pal[16];
    } cases[] = {
        {"Tandy 320x200x16 on page 2", MACHINE_TANDY, VGAMODE_TANDY16, Layout::Tandy16, 0xB8000,
         {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
        {"PCjr 640x200x4 on page 2", MACHINE_PCJR, VGAMODE_TANDY4, Layout::TwoPlane, 0x08000,
         {1, 14, 4, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    // 114 characters in all with 80 shown, 64 rows of 4 lines plus 6 for 262 lines, and 50 rows
    // shown for 200 lines.
    static const uint8_t k6845[10] = {0x71, 0x50, 0x5A, 0x0A, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03};
    for (const Case &c : cases) {
        Build(c.kind);
        std::vector<ScriptStep> steps;
        for (uint8_t r = 0; r < 10; r++) steps.push_back(OutW(0x3D4, r, k6845[r]));
        const bool tandy = c.kind == MACHINE_TANDY;
        // Writes one gate array register. The index goes to 3DAh on both machines; the data goes
        // to 3DEh on the Tandy but to 3DAh again on the PCjr, where writes alternate between index
        // and data.
        auto reg = [&steps, tandy](uint8_t index, uint8_t v) {
            steps.push_back(Out(0x3DA, index));
            steps.push_back(Out(tandy ? 0x3DE : 0x3DA, v));
        };
        // Reading the status port resets the PCjr's alternation, so the next write to 3DAh is
        // taken as an index. Without it the pairs that follow could be off by one.
        if (!tandy) steps.push_back(In(0x3DA));
        reg(0x01, 0x0F);
        reg(0x02, 0x00);
        reg(0x03, tandy ? 0x10 : 0x00);  // Tandy: 16 colours
        for (uint8_t i = 0; i < 16; i++) reg(static_cast<uint8_t>(0x10 + i), c.pal[i]);
        // Pages 2 shown and written, four banks.
        steps.push_back(Out(0x3DF, 0xD2));
        if (tandy)
            steps.push_back(Out(0x3D8, 0x0B));
        else
            reg(0x00, 0x0B);  // PCjr: 640 dots from two planes
        if (!tandy) steps.push_back(Out(0x3DA, 0x00));  // an address, so the palette is not held open
        Script(steps);
        std::mt19937 rng(200);
        for (uint32_t i = 0; i < 32768; i++) mem_writeb(c.memory + i, static_cast<uint8_t>(rng()));
        Idle(150);
        const std::vector<uint8_t> memory = Snapshot(c.memory, 32768);
        EXPECT_EQ(vga.mode, c.drawing) << c.name;
        // Zero means that neither blanking cause is active: bit 0 is set while the video is off
        // and bit 1 while a palette address is selected.
        EXPECT_EQ(vga.attr.disabled, 0) << c.name;
        ASSERT_EQ(presented_width, 640u) << c.name;
        ASSERT_EQ(presented_height, 400u) << c.name;
        EXPECT_NEAR(render.src.fps, 1789772.0 / (114.0 * (64 * 4 + 6)), 1e-3) << c.name;
        // These two layouts read nothing of the case but its layout; their colours come from the
        // palette passed beside it.
        BiosCase oracle{};
        oracle.layout = c.layout;
        const uint32_t dots = c.layout == Layout::Tandy16 ? 320 : 640;
        EXPECT_EQ(ComparePicture(c.name,
                                 [&](uint32_t x, uint32_t y) {
                                     return CgaColor(LogicalPixel(oracle, memory, x * dots / 640, y / 2, c.pal));
                                 }),
                  0u)
            << c.name;
        TearDown();
    }
}

TEST_F(PreEga, HerculesTintsThroughTheHotKey) {
    Build(MACHINE_HERCULES);
    SetMode(0x07);
    Script({Out(0x3B4, 0x0A), Out(0x3B5, 0x20)});
    // Solid blocks alternate between normal and bright cells, so the first scan line alone shows
    // both levels: pixel 0 is in the normal cell 0 and pixel 8 in the bright cell 1.
    for (uint32_t i = 0; i < 4000; i += 2) {
        mem_writeb(0xB0000 + i, 0xDB);  // full block
        mem_writeb(0xB0001 + i, (i / 2) & 1 ? 0x0F : 0x07);
    }
    // White, amber, green, then white again: the fourth entry proves that the third key press
    // wraps round.
    struct Tint {
        uint32_t normal, bright;  // 6-bit levels
    } tints[] = {{Rgb(42, 42, 42), Rgb(63, 63, 63)}, {Rgb(52, 32, 0), Rgb(63, 52, 0)}, {Rgb(0, 38, 0), Rgb(0, 63, 0)},
                 {Rgb(42, 42, 42), Rgb(63, 63, 63)}};
    // The table packs 6-bit levels into 8-bit fields, so each is taken out and widened on its own;
    // a level of 52 becomes 211.
    auto widen = [](uint32_t c) { return Rgb(Widen6(c >> 16), Widen6((c >> 8) & 0xFF), Widen6(c & 0xFF)); };
    // Step 0 checks the tint without a key press. The mapper runs after the press and again after
    // the release, so that it sees the key go down and come up.
    for (uint32_t step = 0; step < 4; step++) {
        if (step) {
            // F11 alone, through the frontend's keyboard callback and the mapper.
            keyboard_event(true, RETROK_F11, 0, 0);
            MAPPER_Run(false);
            keyboard_event(false, RETROK_F11, 0, 0);
            MAPPER_Run(false);
        }
        EXPECT_EQ(herc_pal, step % 3);
        Idle(60);
        ASSERT_EQ(presented_width, 640u);
        EXPECT_EQ(presented[0], widen(tints[step].normal)) << "tint " << step;
        EXPECT_EQ(presented[8], widen(tints[step].bright)) << "tint " << step;
    }
}

// ---- The composite colour model.

struct Model {
    double b, s, level[16];
};
// Here the level depends on the intensity bit alone, while in the late model it varies with the
// colour. In both, b plus the level of colour 15 is 1, which is why white is the same in the two.
const Model kEarly = {0.72, 0.6, {0, 0, 0, 0, 0, 0, 0, 0, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28, 0.28}};
const Model kLate = {0.29, 0.7, {0, 0.07, 0.22, 0.29, 0.10, 0.17, 0.32, 0.39, 0.32, 0.39, 0.54, 0.61, 0.42, 0.49, 0.64, 0.71}};

// The composite monitor's colour of palette entry e, from the model's equations.
uint32_t CompositeColor(const Model &md, uint8_t select, uint8_t mode, double shift, uint32_t e) {
    const double tau = 6.28318531;
    const double delays[8] = {0, 45.10227272727273, 57.34431818181818, 50.90113636363636,
                              57.34431818181818, 50.90113636363636, 57.34431818181818, 50.90113636363636};
    const double phases[6] = {270, 124.69090909090909, 180, 0, 304.6909090909091, 90};
    const uint32_t c = select & 15;
    // Black has no phase of its own, so colour select 0 takes the reference phase from colour 15.
    // The dots themselves are still drawn with colour 0.
    const uint32_t k = c ? c : 15;
    // The reference phase in degrees is the mean of the colour's wave delay and the level's delay,
    // weighted by b and the level. For colour 15 in the early model it is 0.72 * 50.90 + 0.28 *
    // 19.97 - 27.71, about 14.54. Colour 8 has no wave and takes a fixed value.
    const double h = c == 8 ? -7.731818181818181
                            : (md.b * delays[k & 7] + md.level[k] * 19.973863636363635) / (md.b + md.level[k]) -
                                  27.705681818181816;
    // The level of colour r at quarter p of a colour cycle. Black and white are constant; the
    // other six follow one curve, a sine with a small second harmonic, shifted by the colour's own
    // phase.
    auto wave = [&](uint32_t r, uint32_t p) {
        if (r == 0) return 0.0;
        if (r == 7) return 1.0;
        const double t = p * 0.25 + (h + phases[r - 1]) / 360;
        return 0.4928409090909091 + 0.6362977969227187 * std::sin(t * tau) + 0.014313353359571861 * std::cos(t * tau) +
               0.0006436246355529065 * std::sin(2 * t * tau);
    };
    uint32_t x, v;
    // Splits the entry number into the phase x of its first sample and the dot pattern v. Even
    // phases have 16 entries of four bits, odd phases 64 entries of six bits. Callers keep to
    // these four ranges, leaving out 40h-6Fh.
    if (e >= 0x30 && e < 0x40) x = 2, v = e - 0x30;
    else if (e >= 0x70 && e < 0x80) x = 0, v = e - 0x70;
    else if (e >= 0x80 && e < 0xC0) x = 3, v = e - 0x80;
    else x = 1, v = e - 0xC0;
    // The three foreground colours of 320-dot graphics: 2, 4, 6 as a rule, 3, 5, 7 with select bit
    // 5, and 3, 4, 7 with the burst off. Select bit 4 adds 8 to each, which gives the 11, 13, 15
    // and 11, 12, 15 of the BIOS modes.
    const bool q = (select & 0x20) || (mode & 4);
    uint32_t pal[4] = {c, q ? 3u : 2u, ((select & 0x20) && !(mode & 4)) ? 5u : 4u, q ? 7u : 6u};
    if (select & 0x10) pal[1] += 8, pal[2] += 8, pal[3] += 8;
    uint32_t col[4];
    // In 320-dot graphics a pixel spans two samples. An even phase starts on a pixel boundary and
    // covers two pixels; an odd one starts in mid pixel, so it takes half of the first, all of the
    // second and half of the third.
    if (!(mode & 0x10)) {
        if (x & 1) col[0] = pal[(v >> 4) & 3], col[1] = col[2] = pal[(v >> 2) & 3], col[3] = pal[v & 3];
        else col[0] = col[1] = pal[(v >> 2) & 3], col[2] = col[3] = pal[v & 3];
    } else {
        // In 640-dot graphics each sample is one dot, lit in the selected colour or black. An even
        // phase uses bits 3 to 0 of the pattern; an odd one uses bits 4 to 1, its outer two bits
        // being outside the window.
        for (uint32_t j = 0; j < 4; j++) col[j] = ((v >> (3 - j)) & ((x & 1) ? 2 : 1)) ? c : 0;
    }
    const bool burst = !(mode & 4);
    const double phi = (h - 57 - shift) * tau / 360;
    double Y = 0, I = 0, Q = 0;
    for (uint32_t j = 0; j < 4; j++) {
        // With the burst off any colour but 0 and 8 counts as white, so its wave becomes constant.
        // Colours 0 and 8 have no wave and leave only their level.
        const uint32_t r = (col[j] & 7) == 0 ? 0 : (burst ? (col[j] & 7) : 7);
        const double y = md.level[col[j]] + md.b * wave(r, (x + j) & 3);
        const double angle = phi + (x + j) * tau * 0.25;
        Y += y / 4;
        I += 2 * y * std::cos(angle) * md.s / 4;
        Q += 2 * y * std::sin(angle) * md.s / 4;
    }
    auto clamp = [](double a, double lo, double hi) { return std::fmin(std::fmax(a, lo), hi); };
    Y = clamp(Y, 0, 1);
    I = burst ? clamp(I, -0.5957, 0.5957) : 0;
    Q = burst ? clamp(Q, -0.5226, 0.5226) : 0;
    // YIQ becomes RGB with the black level of 0.075 taken off and the rest stretched to 0-1.
    // Raising to 2.2 gives linear light, in which the matrix of the return statement mixes the
    // channels.
    const double R = std::pow(clamp((Y + 0.9563 * I + 0.621 * Q - 0.075) / 0.925, 0, 1), 2.2);
    const double G = std::pow(clamp((Y - 0.2721 * I - 0.6474 * Q - 0.075) / 0.925, 0, 1), 2.2);
    const double B = std::pow(clamp((Y - 1.1069 * I + 1.7046 * Q - 0.075) / 0.925, 0, 1), 2.2);
    auto out = [](double lin) {
        // The matrix can yield negative values, and a fractional power of one is not a number,
        // hence the test. The fraction is dropped, not rounded: white's green row sums to 0.9745,
        // which comes out as 252.
        const double g = lin < 0 ? 0 : std::trunc(std::pow(lin, 0.45454545454545453) * 255);
        return static_cast<uint32_t>(std::fmin(std::fmax(g, 0), 255));
    };
    return Rgb(out(1.5073 * R - 0.3725 * G - 0.0832 * B), out(-0.0275 * R + 0.935 * G + 0.067 * B),
               out(-0.0272 * R - 0.0401 * G + 1.1677 * B));
}

uint32_t RenderPalette(uint32_t e) { return Rgb(render.pal.rgb[e].red, render.pal.rgb[e].green, render.pal.rgb[e].blue); }

// The composite palette entry of pixel n of a line of 80 bytes.
uint32_t CompositeEntry(const uint8_t *line, uint32_t n) {
    // The line as 320 groups of two dots, with zeros beyond both ends, so the first and last dots
    // have neighbours too.
    auto g = [line](int k) -> uint32_t { return (k < 0 || k >= 320) ? 0 : (line[k >> 2] >> (6 - 2 * (k & 3))) & 3; };
    // The window reaches two dots back from n. In a line of 55h bytes, dot 3 has t = 5 and q = 2,
    // so its value is 1 * 16 + 1 * 4 + 1 = 15h and its entry D5h.
    const uint32_t t = n + 2, q = t / 2;
    const uint32_t value = (t & 1) ? g(q - 2) * 16 + g(q - 1) * 4 + g(q) : g(q - 2) * 4 + g(q - 1);
    // The base gives the phase: dots 0, 1, 2 and 3 of a cycle use the ranges that CompositeColor
    // reads as phases 2, 3, 0 and 1. The low bits of each base are clear, so the value can be ORed
    // in.
    static const uint32_t kBase[4] = {0x30, 0x80, 0x70, 0xC0};
    return value | kBase[n & 3];
}

// Checks the oracle itself, no machine being built. The first entry differs from the later ones of
// its phase, 31h against 35h, because the group left of the line is zero; dot 1 is 85h against 95h
// for the same reason.
TEST_F(PreEga, CompositeLineOfAllFivesPicksTheEntriesOfEachPhase) {
    uint8_t line[80];
    std::fill(line, line + 80, 0x55);
    const uint32_t want[8] = {0x31, 0x85, 0x75, 0xD5, 0x35, 0x95, 0x75, 0xD5};
    for (uint32_t n = 0; n < 8; n++) EXPECT_EQ(CompositeEntry(line, n), want[n]) << n;
    for (uint32_t n = 8; n < 639; n++) EXPECT_EQ(CompositeEntry(line, n), want[4 + (n & 3)]) << n;
    // Dot 639 has q = 320, so its value is 16 + 4 + 0 = 14h on the base C0h.
    EXPECT_EQ(CompositeEntry(line, 639), 0xD4u) << "the last dot sees g(320) = 0";
}

// Checks two things per case: the renderer's palette against the colour equations, then the
// picture against the entry each dot should select. A fault in the equations and one in the dot
// windows thus show up apart.
TEST_F(PreEga, CompositePictureFollowsTheModelForBothModelsAndHues) {
    struct Case {
        const char *name;
        bool late;
        int hue_steps;  // presses of "inchue" (positive) or "dechue" (negative)
        uint8_t select;
    } cases[] = {{"early, no shift", false, 0, 0x0F}, {"late, no shift", true, 0, 0x0F},
                 {"early, +10 degrees", false, 2, 0x0F}, {"late, -15 degrees", true, -3, 0x0F},
                 {"late, colour select 8", true, 1, 0x08}, {"early, colour select 0", false, 0, 0x00}};
    for (const Case &c : cases) {
        Build(MACHINE_CGA);
        SetMode(0x06);
        CGA_Model(c.late);
        // 640 dots with the colour burst on: auto composite draws the colour model.
        Script({Out(0x3D8, 0x1A), Out(0x3D9, c.select)});
        for (int i = 0; i < std::abs(c.hue_steps); i++) (c.hue_steps > 0 ? IncreaseHue : DecreaseHue)(true);
        IncreaseHue(false);  // releases do nothing
        EXPECT_DOUBLE_EQ(composite_hue_shift, 5.0 * c.hue_steps) << c.name;
        std::mt19937 rng(640);
        static const uint8_t kBytes[] = {0x00, 0xFF, 0x55, 0xAA, 0x0F, 0xF0, 0x33, 0xCC, 0x69, 0x96};
        // Stretches of 64 bytes alternate between fixed patterns, each held for three bytes, and
        // random bytes, so both steady colours and abrupt changes are drawn.
        for (uint32_t i = 0; i < 16384; i++)
            mem_writeb(0xB8000 + i, (i & 0x40) ? static_cast<uint8_t>(rng()) : kBytes[(i / 3) % 10]);
        Idle(150);
        const std::vector<uint8_t> memory = Snapshot(0xB8000, 16384);
        EXPECT_EQ(vga.mode, VGAMODE_CGA16) << c.name;
        ASSERT_EQ(presented_width, 640u) << c.name;
        ASSERT_EQ(presented_height, 400u) << c.name;
        const Model &md = c.late ? kLate : kEarly;
        uint32_t model[256] = {};
        // 1Ah is the mode byte the script wrote, and the hue moves by 5 degrees a press. The
        // entries from 40h to 6Fh belong to no phase and are left at 0.
        for (uint32_t e = 0x30; e < 0x100; e++)
            if (e < 0x40 || e >= 0x70) model[e] = CompositeColor(md, c.select, 0x1A, 5.0 * c.hue_steps, e);
        for (uint32_t e = 0x30; e < 0x100; e++)
            if (e < 0x40 || e >= 0x70) {
                EXPECT_EQ(RenderPalette(e), model[e]) << c.name << ": entry " << std::hex << e;
            }
        EXPECT_EQ(ComparePicture(c.name,
                                 [&model, &memory](uint32_t x, uint32_t y) {
                                     const uint32_t ly = y / 2;
                                     return model[CompositeEntry(&memory[(ly & 1) * 0x2000 + (ly >> 1) * 80], x)];
                                 }),
                  0u)
            << c.name;
        TearDown();
    }
}

TEST_F(PreEga, CompositeColoursOfKnownPatterns) {
    // Colour select 0Fh in 640-dot graphics, entries 70h-7Fh (phase 0, four samples a pattern).
    struct Case {
        const char *name;
        bool late;
        uint8_t mode;
        uint8_t comp;  // cga_comp: the burst-off picture needs composite forced on
    } cases[] = {{"early burst on", false, 0x1A, 0}, {"late burst on", true, 0x1A, 0},
                 {"early burst off", false, 0x1E, 1}, {"late burst off", true, 0x1E, 1}};
    for (const Case &c : cases) {
        Build(MACHINE_CGA);
        SetMode(0x06);
        CGA_Composite_Mode(c.comp);
        CGA_Model(c.late);
        Script({Out(0x3D8, c.mode), Out(0x3D9, 0x0F)});
        EXPECT_EQ(vga.mode, VGAMODE_CGA16) << c.name;
        EXPECT_EQ(RenderPalette(0x70), Rgb(0, 0, 0)) << c.name;
        EXPECT_EQ(RenderPalette(0x7F), Rgb(255, 252, 255)) << c.name << ": white is the same in both models";
        if (c.mode == 0x1A) {
            // In patterns 0101 and 1010 the two lit dots are half a colour cycle apart, so their
            // colour parts cancel and leave the grey of two lit samples out of four.
            EXPECT_EQ(RenderPalette(0x75), Rgb(119, 115, 122)) << c.name;
            EXPECT_EQ(RenderPalette(0x7A), Rgb(119, 115, 122)) << c.name;
            // Patterns 1 to 14 without 5 and 10 are twelve. After sorting, unique returns the end
            // only if no two of them are equal.
            std::vector<uint32_t> others;
            for (uint32_t v = 1; v < 15; v++)
                if (v != 5 && v != 10) others.push_back(RenderPalette(0x70 + v));
            std::sort(others.begin(), others.end());
            EXPECT_EQ(std::unique(others.begin(), others.end()), others.end()) << c.name << ": twelve distinct colours";
        } else {
            // Without the burst only the number of lit samples counts.
            const uint32_t grey[5] = {Rgb(0, 0, 0), Rgb(49, 47, 50), Rgb(119, 115, 122), Rgb(190, 183, 194),
                                      Rgb(255, 252, 255)};
            // The colour parts are zero, so the brightness is the lit count over four: patterns 3,
            // 5 and 9 all give grey[2].
            for (uint32_t v = 0; v < 16; v++)
                EXPECT_EQ(RenderPalette(0x70 + v), grey[__builtin_popcount(v)]) << c.name << ": pattern " << v;
        }
        TearDown();
    }
}

TEST_F(PreEga, CompositeModeDecision) {
    // In the mode byte bit 1 selects graphics, bit 2 turns the burst off, bit 3 turns the video on
    // and bit 4 gives 640 dots. So 0Ah is 320 dots, 1Ah is 640 dots with the burst and 1Eh is 640
    // dots without it; 29h is 80-column text.
    struct Case {
        const char *name;
        uint8_t comp, mode;
        VGAModes want;
    } cases[] = {{"auto 320 dots", 0, 0x0A, VGAMODE_TANDY4},  {"auto 640 dots burst on", 0, 0x1A, VGAMODE_CGA16},
                 {"auto 640 dots burst off", 0, 0x1E, VGAMODE_TANDY2}, {"on 320 dots", 1, 0x0A, VGAMODE_CGA16},
                 {"on 640 dots burst off", 1, 0x1E, VGAMODE_CGA16}, {"off 640 dots", 2, 0x1A, VGAMODE_TANDY2},
                 {"above 2 acts as off", 7, 0x1A, VGAMODE_TANDY2}, {"text", 1, 0x29, VGAMODE_TANDY_TEXT}};
    Build(MACHINE_CGA);
    for (const Case &c : cases) {
        CGA_Composite_Mode(c.comp);
        Script({Out(0x3D8, c.mode)});
        EXPECT_EQ(vga.mode, c.want) << c.name;
    }
    // Changing the output re-applies the mode register.
    CGA_Composite_Mode(0);
    Script({Out(0x3D8, 0x1A)});
    CGA_Composite_Mode(2);
    EXPECT_EQ(vga.mode, VGAMODE_TANDY2);
    CGA_Composite_Mode(1);
    EXPECT_EQ(vga.mode, VGAMODE_CGA16);
}

// ---- The CGA hot keys as the frontend's keys reach them.

TEST_F(PreEga, CgaHotKeysFireWithTheModifiersTheMapperGives) {
    Build(MACHINE_CGA);
    SetMode(0x06);
    Script({Out(0x3D8, 0x1A), Out(0x3D9, 0x0F)});
    // The modifiers go down and through the mapper before the key does, and come up after it, so
    // the mapper already knows them when the hot key arrives.
    auto press = [](std::initializer_list<unsigned> held, unsigned key) {
        for (unsigned k : held) keyboard_event(true, k, 0, 0);
        MAPPER_Run(false);
        keyboard_event(true, key, 0, 0);
        MAPPER_Run(false);
        keyboard_event(false, key, 0, 0);
        MAPPER_Run(false);
        for (unsigned k : held) keyboard_event(false, k, 0, 0);
        MAPPER_Run(false);
    };
    // The last three members are the whole state expected after the step, not the change it makes.
    struct Step {
        const char *name;
        std::initializer_list<unsigned> held;
        unsigned key;
        double hue;
        bool late;
        uint8_t comp;
    };
    // The steps build on one another on a single machine, so their order matters: the hue reached
    // by the third step stays at 5 through the rest, and three plain F12 presses take the output
    // from 0 through 1 and 2 back to 0.
    const Step steps[] = {
        {"right Ctrl F11 raises the hue, and only that", {RETROK_RCTRL}, RETROK_F11, 5, false, 0},
        {"again", {RETROK_RCTRL}, RETROK_F11, 10, false, 0},
        {"F11 lowers it", {}, RETROK_F11, 5, false, 0},
        {"right Alt and right Ctrl F11 switch the model", {RETROK_RALT, RETROK_RCTRL}, RETROK_F11, 5, true, 0},
        {"and back", {RETROK_RCTRL, RETROK_RALT}, RETROK_F11, 5, false, 0},
        {"F12 steps the composite output", {}, RETROK_F12, 5, false, 1},
        {"right Ctrl F12 is the speed lock, not the output", {RETROK_RCTRL}, RETROK_F12, 5, false, 1},
        {"F12 again", {}, RETROK_F12, 5, false, 2},
        {"and round to auto", {}, RETROK_F12, 5, false, 0},
    };
    for (const Step &s : steps) {
        press(s.held, s.key);
        EXPECT_DOUBLE_EQ(composite_hue_shift, s.hue) << s.name;
        EXPECT_EQ(cga_late_model, s.late) << s.name;
        EXPECT_EQ(cga_comp, s.comp) << s.name;
    }
    // The palette follows what the keys set.
    EXPECT_EQ(RenderPalette(0x71), CompositeColor(kEarly, 0x0F, 0x1A, 5, 0x71));
}

// ---- Register quirks.

TEST_F(PreEga, SixFortyFiveRegistersReadBackAsTheMachineKeepsThem) {
    struct Case {
        const char *name;
        MachineKind kind;
        uint8_t reg, value, want;
    } cases[] = {
        {"CGA R3 keeps the low nibble", MACHINE_CGA, 3, 0xA5, 0x05},
        {"Tandy R3 keeps both nibbles", MACHINE_TANDY, 3, 0xA5, 0xA5},
        {"R8 reads FFh", MACHINE_CGA, 8, 0x12, 0xFF},
        {"R9 keeps five bits", MACHINE_PCJR, 9, 0xFF, 0x1F},
        {"R10 keeps six bits", MACHINE_CGA, 10, 0xFF, 0x3F},
        {"R11 keeps five bits", MACHINE_CGA, 11, 0xFF, 0x1F},
        {"R12 keeps six bits", MACHINE_CGA, 12, 0xFF, 0x3F},
        {"R16 keeps six bits", MACHINE_HERCULES, 16, 0xFF, 0x3F},
        {"R18 reads FFh", MACHINE_HERCULES, 18, 0x00, 0xFF},
    };
    for (const Case &c : cases) {
        Build(c.kind);
        const uint16_t base = c.kind == MACHINE_HERCULES ? 0x3B4 : 0x3D4;
        // Two reads from one script: the register's content through the data port, then the index
        // port itself.
        const std::vector<uint8_t> r = Script({Out(base, c.reg), Out(base + 1, c.value), In(base + 1), In(base)});
        EXPECT_EQ(r[0], c.want) << c.name;
        EXPECT_EQ(r[1], c.reg) << c.name << ": the index reads back";
        // Every even port of the block is an index port, every odd one a data port.
        const std::vector<uint8_t> alias = Script({Out(base - 4, c.reg), In(base - 1)});
        EXPECT_EQ(alias[0], c.want) << c.name << ": through the first port pair";
        TearDown();
    }
}

TEST_F(PreEga, GateArrayAndModeRegisterQuirks) {
    Build(MACHINE_TANDY);
    SetMode(0x04);
    // The same low six bits change nothing, not even blinking.
    const uint32_t blink = vga.draw.blink_enabled;
    Script({Out(0x3D8, static_cast<uint8_t>(vga.gate_array.mode_control | 0xC0))});
    EXPECT_EQ(vga.draw.blink_enabled, blink);
    // 87h: page 6 shown, CPU at page 0, two banks in text and four in graphics.
    Script({Out(0x3DF, 0x87)});
    // The low three bits of 87h are 7, yet the page shown is the even one below it.
    EXPECT_EQ(vga.gate_array.display_page, 6);
    EXPECT_EQ(vga.gate_array.cpu_page, 0);
    EXPECT_EQ(vga.gate_array.line_mask, 3);
    // The mode change alone is not enough for this check: the page register is written again so
    // that the bank mask is worked out for text.
    Script({Out(0x3D8, 0x29), Out(0x3DF, 0x87)});
    EXPECT_EQ(vga.gate_array.line_mask, 2);
    Script({Out(0x3DA, 0x05), Out(0x3DE, 0x01), Out(0x3DF, 0x87)});
    EXPECT_EQ(vga.gate_array.line_mask, 0) << "extended mode: no banks";
    TearDown();

    Build(MACHINE_PCJR);
    SetMode(0x03);
    // After a status read the first 3DAh write is an address; a palette address blanks the screen.
    // (The BIOS leaves an address written, so the next write would be data.)
    Script({In(0x3DA), Out(0x3DA, 0x10), In(0x3DA), Out(0x3DA, 0x12)});
    // The second status read makes 12h an index as well, not the data for register 10h. The
    // alternation now stands at data, which the next script relies on.
    EXPECT_EQ(vga.gate_array.reg_index, 0x12);
    EXPECT_TRUE(vga.gate_array.pcjr_flipflop);
    EXPECT_NE(vga.attr.disabled & 2, 0);
    // 09h completes the pending write to palette register 2. After the status read, 02h is an
    // index again and 04h its data, the border colour; selecting an index below 10h also ends the
    // blanking.
    Script({Out(0x3DA, 0x09), In(0x3DA), Out(0x3DA, 0x02), Out(0x3DA, 0x04)});
    EXPECT_EQ(vga.attr.palette[2], 0x09);
    EXPECT_EQ(vga.gate_array.border_color, 0x04);
    EXPECT_EQ(vga.attr.disabled & 2, 0);
    // While blanked, lines show the border colour.
    Script({In(0x3DA), Out(0x3DA, 0x10)});
    Idle(100);
    EXPECT_EQ(vga.attr.disabled, 2);
    ASSERT_EQ(presented_width, 640u);
    EXPECT_EQ(presented[200 * 640 + 320], CgaColor(4));
    TearDown();

    Build(MACHINE_CGA);
    SetMode(0x04);
    // Video off: every line shows the border, which the colour select sets in 320-dot graphics.
    Script({Out(0x3D9, 0x34), Out(0x3D8, 0x22)});
    Idle(100);
    // Mode 22h has the video bit clear, which sets bit 0 here. The border is the low four bits of
    // 34h, colour 4.
    EXPECT_EQ(vga.attr.disabled, 1);
    ASSERT_EQ(presented_width, 640u);
    EXPECT_EQ(ComparePicture("CGA video off", [](uint32_t, uint32_t) { return CgaColor(4); }), 0u);
    TearDown();

    Build(MACHINE_HERCULES);
    SetMode(0x07);
    // Graphics and the upper page are refused while the switch forbids them.
    Script({Out(0x3BF, 0x00), Out(0x3B8, 0x8A)});
    // 8Ah asks for graphics (bit 1) and the upper page (bit 7). With 3BFh at 0 neither bit is
    // stored; with 3BFh at 3 the same write takes both.
    EXPECT_EQ(vga.mode, VGAMODE_HERC_TEXT);
    EXPECT_EQ(vga.mono_regs.mode & 0x82, 0);
    Script({Out(0x3BF, 0x03), Out(0x3B8, 0x8A)});
    EXPECT_EQ(vga.mode, VGAMODE_HERC_GFX);
    EXPECT_EQ(vga.mono_regs.mode & 0x82, 0x82);
}

TEST_F(PreEga, HerculesStatusAndLightPenFollowTheBeam) {
    Build(MACHINE_HERCULES);
    SetMode(0x07);
    Idle(30);
    // A long run of reads in one script, so that samples fall in different parts of a scan line.
    std::vector<ScriptStep> reads(400, In(0x3BA));
    bool seen[256] = {};
    for (uint8_t v : Script(reads)) seen[v] = true;
    for (uint32_t v = 0; v < 256; v++)
        if (seen[v]) {
            EXPECT_TRUE(v == 0x72 || v == 0x73 || v == 0xF3 || v == 0xFA) << std::hex << v;
        }
    // F3h has bit 0 set and bit 3 clear, FAh the reverse; the other bits are equal.
    EXPECT_TRUE(seen[0xFA] && seen[0xF3]) << "the beam is seen both in and out of the line retrace";

    // The light pen latches once until 3DBh is written.
    const std::vector<uint8_t> pen = Script({Out(0x3DB, 0), Out(0x3DC, 0), Out(0x3B4, 0x10), In(0x3B5), Out(0x3B4, 0x11),
                                             In(0x3B5), Out(0x3DC, 0), Out(0x3B4, 0x11), In(0x3B5)});
    EXPECT_TRUE(vga.crtc6845.lightpen_latched);
    // pen[0] is the high byte of the position from register 10h; pen[1] and pen[2] are the low
    // byte, read before and after a second strobe with no write to 3DBh in between.
    EXPECT_EQ(pen[1], pen[2]) << "the second strobe keeps the first position";
}

// ---- Bad register values.

TEST_F(PreEga, ZeroDisplayedWidthDrawsOneCell) {
    Build(MACHINE_CGA);
    SetMode(0x03);
    Script({OutW(0x3D4, 0x01, 0x00)});
    const uint32_t before = presented_frames;
    Idle(100);
    // At about 60 Hz some six frames fit in 100 ms, so more than three new ones show that drawing
    // goes on with the odd width.
    EXPECT_GT(presented_frames, before + 3);
    EXPECT_EQ(vga.draw.width, 8u);
    EXPECT_EQ(presented_width, 8u);
    // The displayed time must stay above zero, as the light pen strobe below divides by it.
    EXPECT_GT(vga.draw.timing.hdisplay_end, 0.0);
    // The light pen divides by the displayed width's time.
    Script({Out(0x3DB, 0), Out(0x3DC, 0)});
    EXPECT_TRUE(vga.crtc6845.lightpen_latched);
}

TEST_F(PreEga, WideCompositeLinesStayInTheirBuffers) {
    Build(MACHINE_CGA);
    SetMode(0x06);
    // 60 bytes a line where the converter knows 40: 960 dots, the renderer still takes it.
    Script({OutW(0x3D4, 0x00, 0x50), OutW(0x3D4, 0x01, 0x3C), Out(0x3D8, 0x1A), Out(0x3D9, 0x0F)});
    for (uint32_t i = 0; i < 16384; i++) mem_writeb(0xB8000 + i, static_cast<uint8_t>(i * 7));
    Idle(100);
    EXPECT_EQ(vga.mode, VGAMODE_CGA16);
    // 60 characters of two bytes are 120 bytes a line, and at eight dots a byte 960 dots.
    EXPECT_EQ(vga.draw.blocks, 2u * 60);
    ASSERT_EQ(presented_width, 960u);
    ASSERT_EQ(presented_height, 400u);
    // The first 640 dots are the composite picture of the line's first 80 bytes.
    const std::vector<uint8_t> memory = Snapshot(0xB8000, 16384);
    // The first scan line only, and only as far as the oracle's 80 bytes go. At dot 639 the oracle
    // takes the group after the 80th byte as 0, although this line has more bytes there.
    for (uint32_t x = 0; x < 640; x++)
        ASSERT_EQ(presented[x], RenderPalette(CompositeEntry(memory.data(), x))) << x;
}

// Looks for no particular picture: whatever the registers hold, the machine must survive and go on
// presenting frames. The seed is fixed for each machine, so a failing sequence can be repeated.
TEST_F(PreEga, RandomRegisterValuesKeepFramesComing) {
    const MachineKind kinds[] = {MACHINE_HERCULES, MACHINE_CGA, MACHINE_TANDY, MACHINE_PCJR};
    for (MachineKind kind : kinds) {
        SCOPED_TRACE(static_cast<int>(kind));
        Build(kind);
        SetMode(kind == MACHINE_HERCULES ? 0x07 : 0x04);
        // Forces the composite output so that the random registers reach that drawing path as
        // well.
        if (kind == MACHINE_CGA) CGA_Composite_Mode(1);
        const uint16_t base = kind == MACHINE_HERCULES ? 0x3B0 : 0x3D0;
        // Ports of both families are in one list, so a machine is also sent writes meant for the
        // others. The draw below is modulo 9, the size of this list.
        static const uint16_t kGatePorts[] = {0x3B8, 0x3BF, 0x3D8, 0x3D9, 0x3DA, 0x3DE, 0x3DF, 0x3DB, 0x3DC};
        std::mt19937 rng(1981 + kind);
        for (int round = 0; round < 30; round++) {
            std::vector<ScriptStep> steps;
            for (int i = 0; i < 24; i++) {
                const uint8_t v = static_cast<uint8_t>(rng());
                // About half the steps write a 6845 register, with indexes 0 to 19 running past
                // the last register; the others hit a mode or gate array port.
                if (rng() & 1) {
                    steps.push_back(Out(static_cast<uint16_t>(base + 4), static_cast<uint8_t>(rng() % 20)));
                    steps.push_back(Out(static_cast<uint16_t>(base + 5), v));
                } else {
                    steps.push_back(Out(kGatePorts[rng() % 9], v));
                }
                // The occasional status read resets the PCjr's index and data alternation, so
                // random writes fall in both roles.
                if (rng() % 8 == 0) steps.push_back(In(static_cast<uint16_t>(base + 0x0A)));
            }
            Script(steps);
            for (int i = 0; i < 64; i++) mem_writeb(0xB8000 + (rng() & 0x7FFF), static_cast<uint8_t>(rng()));
            Idle(40);
        }
        // The slowest frame the registers can program lasts some 2.4 s.
        const uint32_t before = presented_frames;
        Idle(2600);
        EXPECT_GT(presented_frames, before);
        TearDown();
    }
}

}  // namespace
