// The Tseng Labs ET4000 and ET3000: extended registers, segment select, clocks and the chip's
// step at the end of a BIOS mode set.
#include "video/vga_tseng.h"

#include "bios/int10.h"
#include "hardware/inout.h"
#include "video/vga.h"

// Emulates the registers by which the two Tseng chips go beyond a standard VGA. Each setup
// function installs its chip's handlers in svga, resets the chip state, loads the clock table and
// settles the memory size. Register writes then update both the stored copy and the shared vga
// state, such as start address, banks and overflow bits. A BIOS mode set ends in the chip's
// FinishSetMode function, which programs these registers through the emulated ports, picks a clock
// and selects linear addressing. The clock index is split over several registers, and GetClock
// joins it again.
static const uint32_t kKiB = 1024;
static const uint32_t kPortSegmentSelect = 0x3CD;
static const uint32_t kPortAttr = 0x3C0, kPortSeqIndex = 0x3C4, kPortMisc = 0x3C2;
// Modes from this number up get a fitted clock and the linear drawing modes; those below keep the
// standard VGA treatment.
static const uint32_t kFirstSvgaBiosMode = 0x14;
static const uint32_t kClockFitHzPerUnit = 480;
static const uint32_t kClockFitStartDistance = 100000000;
static const uint8_t kAttrPaletteEnable = 0x20;

// Listed in kHz, while the chip state holds Hz. The position matters: it is the clock index whose
// bits are spread over the select registers.
static const uint32_t kEt4kClocksKHz[16] = {25175, 28322, 32400, 35900, 39900, 44700, 31400, 37500,
                                            50000, 56500, 64900, 71900, 79900, 89600, 62800, 74800};
static const uint32_t kEt3kClocksKHz[8] = {25175, 28322, 32400, 35900, 39900, 44700, 31400, 37500};

SVGA_ET4K_State et4k;
SVGA_ET3K_State et3k;

// ---- shared by both chips ----

// The chip's vertical overflow register in the extended overflow layout: bit 0 display end,
// bit 1 total, bit 2 blank start, bit 3 retrace start, bit 4 line compare, each bit 10.
static void SetTsengVerticalOverflow(uint32_t val) {
    // Chip bits 0, 1, 2, 3 and 4 move to bits 2, 0, 1, 4 and 6, so 1Fh becomes 57h. The result
    // goes into the same field the S3 code uses for its own overflow register.
    const uint8_t old = vga.s3.ver_overflow;
    vga.s3.ver_overflow = static_cast<uint8_t>(((val & 0x02) >> 1) | ((val & 0x04) >> 1) | ((val & 0x01) << 2) |
                                               ((val & 0x08) << 1) | ((val & 0x10) << 2));
    vga.derived.split_line = (vga.derived.split_line & 0x3FF) | ((val & 0x10) << 6);
    // Only a change in the two lowest bits of the shared layout, chip bits 1 and 2, restarts the
    // timing.
    if ((old ^ vga.s3.ver_overflow) & 0x03) VGA_StartResize(50);
}

// The extended overflow layout back in the chip's own order.
static uint8_t TsengVerticalOverflow(uint8_t v) {
    // Exact inverse of the mapping in SetTsengVerticalOverflow: 57h gives 1Fh again. The two must
    // be changed together, or a mode set would program the wrong bits.
    return static_cast<uint8_t>(((v & 0x04) >> 2) | ((v & 0x03) << 1) | ((v & 0x10) >> 1) | ((v & 0x40) >> 2));
}

void SVGA_DetermineModeByBiosMode(uint32_t bios_mode) {
    // The registers alone don't tell a standard 256-colour or 16-colour mode from an extended one,
    // so the number of the last BIOS mode decides: 13h gives VGAMODE_VGA, 2Eh gives VGAMODE_LIN8.
    // The tests below run in order, and the first match wins.
    const bool svga_mode = bios_mode >= kFirstSvgaBiosMode;
    if (!(vga.attr.mode_control & 0x01)) VGA_SetMode(VGAMODE_TEXT);
    else if (vga.gfx.mode & 0x40) VGA_SetMode(svga_mode ? VGAMODE_LIN8 : VGAMODE_VGA);
    else if (vga.gfx.mode & 0x20) VGA_SetMode(VGAMODE_CGA4);
    else if ((vga.gfx.miscellaneous & 0x0C) == 0x0C) VGA_SetMode(VGAMODE_CGA2);
    else VGA_SetMode(svga_mode ? VGAMODE_LIN4 : VGAMODE_EGA);
}

uint32_t SVGA_TsengClockFit(const uint32_t *clocks, uint32_t count, uint32_t h_total_chars, uint32_t v_total_lines) {
    // With 100 characters and 525 lines the target is 25,200,000 Hz. The 25,175,000 Hz clock at
    // index 0 is only 25,000 away, so 0 is returned.
    const uint32_t target = h_total_chars * v_total_lines * kClockFitHzPerUnit;
    uint32_t best = 1, distance = kClockFitStartDistance;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t d = target > clocks[i] ? target - clocks[i] : clocks[i] - target;
        // The strict comparison gives a tie to the lower index. If no clock is less than 100 MHz
        // away from the target, the result stays at index 1.
        if (d < distance) {
            best = i;
            distance = d;
        }
    }
    return best;
}

static void WriteCrtc(uint32_t crtc_base, uint8_t index, uint8_t val) {
    // Goes through the ports and not straight to the state, so the register handlers run with all
    // their side effects. The CRTC index is left at the register written.
    IO_WriteB(crtc_base, index);
    IO_WriteB(crtc_base + 1, val);
}

static void WriteSeq(uint8_t index, uint8_t val) {
    IO_WriteB(kPortSeqIndex, index);
    IO_WriteB(kPortSeqIndex + 1, val);
}

// Resets the flip-flop first and keeps the palette enabled, so the screen stays on.
static void WriteAttr(uint32_t crtc_base, uint8_t index, uint8_t val) {
    // Port 3C0h takes index and data in turn, and reading the status port makes the next write an
    // index. That port is 6 above the CRTC base: 3DAh for 3D4h, 3BAh for 3B4h.
    IO_ReadB(crtc_base + 6);
    IO_WriteB(kPortAttr, index | kAttrPaletteEnable);
    IO_WriteB(kPortAttr, val);
}

static void SetClockSelectLow(uint32_t index) {
    // Replaces only bits 2-3 of the miscellaneous output register, since its other bits belong to
    // the mode. Only index bits 0-1 fit here; the caller stores the higher ones in the chip's own
    // registers.
    IO_WriteB(kPortMisc, static_cast<uint8_t>((vga.misc_output & ~0x0C) | ((index & 3) << 2)));
}

// Sequencer 06h/07h and attribute 16h/17h: plain storage on both chips, reg first or first + 1.
static void StoreRegPair(uint32_t &lo, uint32_t &hi, uint32_t first, uint32_t reg, uint32_t val) {
    if (reg == first) lo = val;
    else if (reg == first + 1) hi = val;
}

static uint32_t LoadRegPair(uint32_t lo, uint32_t hi, uint32_t first, uint32_t reg) {
    return reg == first ? lo : reg == first + 1 ? hi : 0;
}

// A mode set clears both register pairs; seq07 is the chip's own reset value.
static void ClearSeqAttrPairs(uint32_t crtc_base, uint8_t seq07) {
    WriteSeq(0x06, 0);
    WriteSeq(0x07, seq07);
    WriteAttr(crtc_base, 0x16, 0);
    WriteAttr(crtc_base, 0x17, 0);
}

// A dot clock (given in kHz) set into the chip's table of count clocks.
static void SetTsengClock(uint32_t *clocks, uint32_t count, uint32_t which, uint32_t target) {
    // An index outside the chip's table is ignored, which also protects the memory behind the
    // array.
    if (which >= count) return;
    clocks[which] = target * 1000;
    VGA_StartResize(50);
}

// The last step of both chips: linear addressing over all of video memory.
static void FinishLinear() {
    // The drawing mode, interleaving and wrap are all settled before the handlers are set up. The
    // wrap is set here even though the ET4000 has just written CRTC 37h, because that write does
    // nothing when the value is unchanged.
    if (svga.determine_mode) svga.determine_mode();
    vga.derived.chain4_interleaved = false;
    vga.vram_wrap = vga.vram_size;
    VGA_SetupHandlers();
}

// ---- ET4000 ----

void write_p3d5_et4k(uint32_t reg, uint32_t val, uint32_t iolen) {
    switch (reg) {
    case 0x31: et4k.cr31 = val; break;
    case 0x32: et4k.cr32 = val; break;
    case 0x33:  // display start and cursor address bits 16-17
        et4k.cr33 = val;
        // Bits 2-3 shifted left by 14 land on the same address bits 16-17 as bits 0-1 shifted by
        // 16. Value 06h adds 20000h to the display start and 10000h to the cursor address.
        vga.derived.start_address = (vga.derived.start_address & 0xFFFF) | ((val & 0x03) << 16);
        vga.derived.cursor_address = (vga.derived.cursor_address & 0xFFFF) | ((val & 0x0C) << 14);
        break;
    case 0x34: et4k.cr34 = val; break;
    case 0x35:
        et4k.cr35 = val;
        SetTsengVerticalOverflow(val);
        break;
    case 0x36: et4k.cr36 = val; break;
    case 0x37: {
        if (val == et4k.cr37) break;
        et4k.cr37 = val;
        // Bits 0-1 and 3 give the memory the chip addresses: 64 KiB x (4 with bit 3) x
        // 2^(bits 0-1 - 1); the memory handlers need a power of two within video memory.
        uint32_t wrap = 64 * kKiB * ((val & 0x08) ? 4 : 1);
        // Value 0Fh gives 256 KiB x 4 = 1 MiB, and 08h gives 128 KiB. Halving until it fits, as on
        // a 512 KiB card with 0Fh, keeps the result a power of two.
        wrap = (val & 0x03) ? wrap << ((val & 0x03) - 1) : wrap >> 1;
        while (wrap > vga.vram_size) wrap >>= 1;
        vga.vram_wrap = wrap;
        VGA_SetupHandlers();
        break;
    }
    case 0x3F: {
        const uint8_t old = vga.s3.hor_overflow;
        et4k.cr3f = val;
        // Only bits 0, 2 and 4 reach the shared overflow field, while cr3f keeps the whole value
        // for reading back.
        vga.s3.hor_overflow = static_cast<uint8_t>(val & 0x15);
        if ((old ^ val) & 0x03) VGA_StartResize(50);
        break;
    }
    default: break;
    }
}

uint32_t read_p3d5_et4k(uint32_t reg, uint32_t iolen) {
    switch (reg) {
    case 0x31: return et4k.cr31;
    case 0x32: return et4k.cr32;
    case 0x33: return et4k.cr33;
    case 0x34: return et4k.cr34;
    case 0x35: return et4k.cr35;
    case 0x36: return et4k.cr36;
    case 0x37: return et4k.cr37;
    case 0x3F: return et4k.cr3f;
    default: return 0;
    }
}

void write_p3c5_et4k(uint32_t reg, uint32_t val, uint32_t iolen) {
    StoreRegPair(et4k.seq06, et4k.seq07, 0x06, reg, val);
}

uint32_t read_p3c5_et4k(uint32_t reg, uint32_t iolen) {
    return LoadRegPair(et4k.seq06, et4k.seq07, 0x06, reg);
}

void write_p3c0_et4k(uint32_t reg, uint32_t val, uint32_t iolen) {
    StoreRegPair(et4k.attr16, et4k.attr17, 0x16, reg, val);
}

uint32_t read_p3c1_et4k(uint32_t reg, uint32_t iolen) {
    return LoadRegPair(et4k.attr16, et4k.attr17, 0x16, reg);
}

// Segment select: write bank in bits 0-3, read bank in bits 4-7, 64 KiB each.
void write_p3cd_et4k(uint32_t port, uint32_t val, uint32_t iolen) {
    // Value 21h reads from bank 2 and writes to bank 1, so a program can copy between banks
    // without switching.
    vga.bank.write = static_cast<uint8_t>(val & 0x0F);
    vga.bank.read = static_cast<uint8_t>((val >> 4) & 0x0F);
    VGA_SetupHandlers();
}

uint32_t read_p3cd_et4k(uint32_t port, uint32_t iolen) { return (vga.bank.read << 4) | vga.bank.write; }

void FinishSetMode_ET4K(uint32_t crtc_base, VGA_ModeExtraData *modeData) {
    // Must be stored before FinishLinear, whose determine_mode hook chooses the drawing mode by
    // this number.
    et4k.bios_mode = modeData->mode_number;
    IO_WriteB(kPortSegmentSelect, 0);
    WriteCrtc(crtc_base, 0x3F, modeData->horz_overflow & 0x15);
    WriteCrtc(crtc_base, 0x35, TsengVerticalOverflow(modeData->vert_overflow));
    // 35h is left out because it was written just above. Clearing 33h also drops the high bits of
    // the display start and cursor address, and clearing 31h and 34h must come before the clock
    // selection puts its bits there.
    for (const uint8_t reg : {0x31, 0x32, 0x33, 0x34, 0x36}) WriteCrtc(crtc_base, reg, 0);
    // Matches the memory size as the 37h handler decodes it: 0Fh is 1 MiB, 0Eh 512 KiB and 0Dh 256
    // KiB, the three sizes the setup allows.
    const uint8_t cr37 = vga.vram_size == 1024 * kKiB ? 0x0F : vga.vram_size == 512 * kKiB ? 0x0E : 0x0D;
    WriteCrtc(crtc_base, 0x37, cr37);
    ClearSeqAttrPairs(crtc_base, 0);
    // Lower modes keep the clock their miscellaneous output value selects. With 31h and 34h
    // cleared, that is one of the first four.
    if (modeData->mode_number >= kFirstSvgaBiosMode) {
        const uint32_t best = SVGA_TsengClockFit(et4k.clocks, 16, modeData->h_total_chars, modeData->v_total_lines);
        SetClockSelectLow(best);
        // Index 13 is split into 1 in the miscellaneous output, 4 as bit 1 of cr34 and 8 as bit 6
        // of cr31. GetClock_ET4K must gather the same bits.
        et4k.cr34 = (et4k.cr34 & ~0x02u) | ((best & 4) >> 1);
        et4k.cr31 = (et4k.cr31 & ~0xC0u) | ((best & 8) << 3);
    }
    FinishLinear();
}

void DetermineMode_ET4K() { SVGA_DetermineModeByBiosMode(et4k.bios_mode); }

void SetClock_ET4K(uint32_t which, uint32_t target) { SetTsengClock(et4k.clocks, 16, which, target); }

uint32_t GetClock_ET4K() {
    // The inverse of the split made at the mode set: low bits 1, cr34 = 02h and cr31 = 40h give 1
    // + 4 + 8 = 13. The result is in Hz.
    return et4k.clocks[((vga.misc_output >> 2) & 3) + ((et4k.cr34 << 1) & 4) + ((et4k.cr31 >> 3) & 8)];
}

// A mode needing exactly the whole video memory is refused, as the card's BIOS does.
bool AcceptsMode_ET4K(uint32_t mode) { return VideoModeMemSize(static_cast<uint16_t>(mode)) < vga.vram_size; }

void SVGA_Setup_TsengET4K() {
    svga.write_p3d5 = write_p3d5_et4k;
    svga.read_p3d5 = read_p3d5_et4k;
    svga.write_p3c5 = write_p3c5_et4k;
    svga.read_p3c5 = read_p3c5_et4k;
    svga.write_p3c0 = write_p3c0_et4k;
    svga.read_p3c1 = read_p3c1_et4k;
    svga.set_video_mode = FinishSetMode_ET4K;
    svga.determine_mode = DetermineMode_ET4K;
    svga.set_clock = SetClock_ET4K;
    svga.get_clock = GetClock_ET4K;
    svga.accepts_mode = AcceptsMode_ET4K;

    // The reset also clears the clock table, so it has to come before the clocks are loaded.
    et4k = SVGA_ET4K_State{};
    et4k.extensions_enabled = true;
    for (uint32_t i = 0; i < 16; ++i) VGA_SetClock(i, kEt4kClocksKHz[i]);

    IO_RegisterReadHandler(kPortSegmentSelect, read_p3cd_et4k, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(kPortSegmentSelect, write_p3cd_et4k, IO_WIDTH_BYTE);

    // Rounds to a size that CRTC 37h can express. Zero means no size was asked for and gives 1
    // MiB; 768 KiB becomes 512 KiB, and anything under 512 KiB becomes 256 KiB.
    if (vga.vram_size == 0 || vga.vram_size >= 1024 * kKiB) vga.vram_size = 1024 * kKiB;
    else if (vga.vram_size < 512 * kKiB) vga.vram_size = 256 * kKiB;
    else vga.vram_size = 512 * kKiB;
}

// ---- ET3000 ----

void write_p3d5_et3k(uint32_t reg, uint32_t val, uint32_t iolen) {
    switch (reg) {
    case 0x1B: et3k.cr1b = val; break;
    case 0x1C: et3k.cr1c = val; break;
    case 0x1D: et3k.cr1d = val; break;
    case 0x1E: et3k.cr1e = val; break;
    case 0x1F: et3k.cr1f = val; break;
    case 0x20: et3k.cr20 = val; break;
    case 0x21: et3k.cr21 = val; break;
    case 0x23:  // display start bit 16 in bit 1, cursor address bit 16 in bit 0
        et3k.cr23 = val;
        vga.derived.start_address = (vga.derived.start_address & 0xFFFF) | ((val & 0x02) << 15);
        vga.derived.cursor_address = (vga.derived.cursor_address & 0xFFFF) | ((val & 0x01) << 16);
        break;
    case 0x24: et3k.cr24 = val; break;
    case 0x25:
        et3k.cr25 = val;
        SetTsengVerticalOverflow(val);
        break;
    default: break;
    }
}

uint32_t read_p3d5_et3k(uint32_t reg, uint32_t iolen) {
    switch (reg) {
    case 0x1B: return et3k.cr1b;
    case 0x1C: return et3k.cr1c;
    case 0x1D: return et3k.cr1d;
    case 0x1E: return et3k.cr1e;
    case 0x1F: return et3k.cr1f;
    case 0x20: return et3k.cr20;
    case 0x21: return et3k.cr21;
    case 0x23: return et3k.cr23;
    case 0x24: return et3k.cr24;
    case 0x25: return et3k.cr25;
    default: return 0;
    }
}

void write_p3c5_et3k(uint32_t reg, uint32_t val, uint32_t iolen) {
    StoreRegPair(et3k.seq06, et3k.seq07, 0x06, reg, val);
}

uint32_t read_p3c5_et3k(uint32_t reg, uint32_t iolen) {
    return LoadRegPair(et3k.seq06, et3k.seq07, 0x06, reg);
}

void write_p3c0_et3k(uint32_t reg, uint32_t val, uint32_t iolen) {
    StoreRegPair(et3k.attr16, et3k.attr17, 0x16, reg, val);
}

uint32_t read_p3c1_et3k(uint32_t reg, uint32_t iolen) {
    return LoadRegPair(et3k.attr16, et3k.attr17, 0x16, reg);
}

// Segment select: bit 6 chooses 64 KiB banks (set) or 128 KiB (clear), bits 3-5 the read
// bank, bits 0-2 the write bank.
void write_p3cd_et3k(uint32_t port, uint32_t val, uint32_t iolen) {
    // Unlike on the ET4000, the bank size is part of this register, so each write sets it together
    // with both bank numbers.
    vga.bank.size = (val & 0x40) ? 64 * kKiB : 128 * kKiB;
    vga.bank.read = static_cast<uint8_t>((val >> 3) & 7);
    vga.bank.write = static_cast<uint8_t>(val & 7);
    VGA_SetupHandlers();
}

uint32_t read_p3cd_et3k(uint32_t port, uint32_t iolen) {
    // Rebuilds the register from the bank state. Bit 7 is not kept and reads as 0.
    return vga.bank.write + (vga.bank.read << 3) + (vga.bank.size == 128 * kKiB ? 0 : 0x40);
}

void FinishSetMode_ET3K(uint32_t crtc_base, VGA_ModeExtraData *modeData) {
    et3k.bios_mode = modeData->mode_number;
    // Selects 64 KiB banks with both banks at 0; a plain 0 would select 128 KiB banks.
    IO_WriteB(kPortSegmentSelect, 0x40);
    WriteCrtc(crtc_base, 0x25, TsengVerticalOverflow(modeData->vert_overflow));
    // 25h is skipped because it has just been set. 24h holds clock index bit 2, so it is cleared
    // before the clock is chosen.
    for (const uint8_t reg : {0x1B, 0x1C, 0x1D, 0x1E, 0x1F, 0x20, 0x21, 0x23, 0x24}) WriteCrtc(crtc_base, reg, 0);
    ClearSeqAttrPairs(crtc_base, 0x40);
    if (modeData->mode_number >= kFirstSvgaBiosMode) {
        const uint32_t best = SVGA_TsengClockFit(et3k.clocks, 8, modeData->h_total_chars, modeData->v_total_lines);
        SetClockSelectLow(best);
        // Eight clocks need just one bit beyond the miscellaneous output. Index 6 is stored as 2
        // there and as bit 1 here, and GetClock_ET3K adds them up as 2 + 4.
        et3k.cr24 = (et3k.cr24 & ~0x02u) | ((best & 4) >> 1);
    }
    FinishLinear();
}

void DetermineMode_ET3K() { SVGA_DetermineModeByBiosMode(et3k.bios_mode); }

void SetClock_ET3K(uint32_t which, uint32_t target) { SetTsengClock(et3k.clocks, 8, which, target); }

uint32_t GetClock_ET3K() { return et3k.clocks[((vga.misc_output >> 2) & 3) + ((et3k.cr24 << 1) & 4)]; }

// The ET3000 BIOS has no mode above 37h nor 2Fh.
bool AcceptsMode_ET3K(uint32_t mode) {
    // Checked before the size, so these numbers are refused however little memory they would need.
    // As on the ET4000, a mode that fills video memory exactly is refused too.
    if (mode > 0x37 || mode == 0x2F) return false;
    return VideoModeMemSize(static_cast<uint16_t>(mode)) < vga.vram_size;
}

void SVGA_Setup_TsengET3K() {
    svga.write_p3d5 = write_p3d5_et3k;
    svga.read_p3d5 = read_p3d5_et3k;
    svga.write_p3c5 = write_p3c5_et3k;
    svga.read_p3c5 = read_p3c5_et3k;
    svga.write_p3c0 = write_p3c0_et3k;
    svga.read_p3c1 = read_p3c1_et3k;
    svga.set_video_mode = FinishSetMode_ET3K;
    svga.determine_mode = DetermineMode_ET3K;
    svga.set_clock = SetClock_ET3K;
    svga.get_clock = GetClock_ET3K;
    svga.accepts_mode = AcceptsMode_ET3K;

    et3k = SVGA_ET3K_State{};
    for (uint32_t i = 0; i < 8; ++i) VGA_SetClock(i, kEt3kClocksKHz[i]);

    IO_RegisterReadHandler(kPortSegmentSelect, read_p3cd_et3k, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(kPortSegmentSelect, write_p3cd_et3k, IO_WIDTH_BYTE);

    // Fixed, whatever size was set before.
    vga.vram_size = 512 * kKiB;
}
