// Video BIOS state and information: display combination code, functionality block, video state
// save and restore, and the EGA register interface.
#include "bios/int10.h"
#include "bios/int10_internal.h"

// Video state buffer layout.
static constexpr uint32_t kStateHeader = 32;
// Index registers and feature control take bytes 0-4, sequencer 5-8, misc 9, CRTC 10-34, palette
// 35-50, attribute 10h-13h 51-54, graphics 55-63, CRTC port 64-65 and latches 66-69.
static constexpr uint32_t kHardwareArea = 70;
// One equipment byte, 30 and 7 data area bytes, the save pointer and four vectors: 1 + 30 + 7 + 20
// = 58.
static constexpr uint32_t kBiosArea = 58;
// The colour-select byte gets a place of its own behind the 768 colours, and the S3 area holds
// what is written (its two stacked registers take three bytes each): the buffer size reported
// covers everything the save writes.
static constexpr uint32_t kDacArea = 772;
// 19 sequencer registers, 62 single CRTC registers and two of three bytes: 19 + 62 + 6 = 87.
static constexpr uint32_t kS3Area = 87;
static constexpr uint16_t kLatchOffset = 0xFFFF;

// Follows the save pointer in the data area to the secondary table (offset 10h) and on to the
// combination table (offset 2). A set stores the index of the matching pair, or FFh if none
// matches; a get turns the stored index back into a pair with the active display in the low byte.
// Without a table a get returns FFFFh.
void INT10_DisplayCombinationCode(uint16_t *dcc, bool set) {
    uint8_t index = 0xFF;
    RealPt vsavept = bda::rd(bda::kSavePointers);
    RealPt svstable = vsavept ? GuestBuffer::Real(vsavept).rd(0x10) : 0;
    if (svstable) {
        RealPt dcctable = GuestBuffer::Real(svstable).rd(0x02);
        GuestBuffer table = GuestBuffer::Real(dcctable);
        uint8_t entries = table.rb(0);
        if (set) {
            if (entries) {
                // The table holds each pair in one order, and the caller may give the other: 0108h
                // is found as 0801h.
                uint16_t swapped = static_cast<uint16_t>((*dcc << 8) | (*dcc >> 8));
                for (uint8_t ct = 0; ct < entries; ++ct) {
                    uint16_t dccentry = table.rw(0x04 + ct * 2u);
                    if (dccentry == *dcc || dccentry == swapped) {
                        index = ct;
                        break;
                    }
                }
            }
        } else {
            index = bda::rb(bda::kDccIndex);
            // This also catches the FFh left by a failed set, because a byte count is at most 255.
            if (index >= entries) {
                *dcc = 0xFFFF;
                return;
            }
            uint16_t w = table.rw(0x04 + index * 2u);
            // A single display is returned in the low byte, whichever half holds it: 0800h becomes
            // 0008h.
            if ((w & 0xFF) == 0) {
                *dcc = static_cast<uint16_t>(w >> 8);
            } else if ((w >> 8) == 0) {
                *dcc = w;
            } else {
                // Monochrome displays have odd codes, and equipment bits 4-5 both set mean a
                // monochrome display is active. The pair is swapped if the low byte disagrees:
                // 0801h becomes 0108h in colour and stays 0801h in monochrome.
                uint8_t mono = (bda::rw(bda::kEquipment) & 0x30) == 0x30 ? 1 : 0;
                *dcc = ((w & 1) != mono) ? static_cast<uint16_t>((w << 8) | (w >> 8)) : w;
            }
            return;
        }
    } else if (!set) {
        *dcc = 0xFFFF;
        return;
    }
    // Only set calls get here.
    bda::wb(bda::kDccIndex, index);
}

void INT10_GetFuncStateInformation(LinearPt save) {
    // Clearing first makes the fields that are not filled below read as zero, including the
    // mode-dependent ones when there is no current mode.
    for (uint32_t i = 0; i < 64; ++i) mem_writeb(save + i, 0);
    mem_writed(save, int10.staticFunctionality);
    // Copies data area bytes 49h-66h, from the mode number to the colour mirror, to offsets
    // 04h-21h.
    for (uint16_t i = 0; i < 0x1E; ++i) mem_writeb(save + 0x04 + i, bda::rb(static_cast<uint16_t>(bda::kCurrentMode + i)));
    // The data area holds the row count minus one, while the caller gets the count itself.
    mem_writeb(save + 0x22, static_cast<uint8_t>(bda::rb(bda::kRows) + 1));
    mem_writeb(save + 0x23, bda::rb(bda::kCharHeight));
    mem_writeb(save + 0x24, bda::rb(bda::kCharHeight + 1));
    uint16_t dcc = 0;
    INT10_DisplayCombinationCode(&dcc, false);
    mem_writew(save + 0x25, dcc);
    uint16_t colors = 0;
    if (CurMode) {
        switch (CurMode->kind) {
        case VGAMODE_CGA2: colors = 2; break;
        case VGAMODE_CGA4: colors = 4; break;
        // Modes 0Fh and 11h use the EGA memory layout but show two colours.
        case VGAMODE_EGA: colors = (CurMode->mode == 0x11 || CurMode->mode == 0x0F) ? 2 : 16; break;
        case VGAMODE_VGA: colors = 256; break;
        case VGAMODE_TEXT: colors = CurMode->mode == 7 ? 1 : 16; break;
        default: break;
        }
        mem_writew(save + 0x27, colors);
        mem_writeb(save + 0x29, static_cast<uint8_t>(CurMode->pageCount));
        uint8_t lines = 0;
        // The scan line count is returned as a code, and heights not listed, such as 200, give 0.
        switch (CurMode->screenHeight) {
        case 350: lines = 1; break;
        case 400: lines = 2; break;
        case 480: lines = 3; break;
        default: break;
        }
        mem_writeb(save + 0x2A, lines);
        mem_writeb(save + 0x2D, CurMode->kind == VGAMODE_TEXT ? 0x21 : 0x01);
    }
    mem_writeb(save + 0x31, 3);
}

// Returns the size in 64-byte blocks, rounded up. State 7 needs 32 + 70 + 58 + 772 = 932 bytes, so
// 15 blocks. The S3 bit alone gives 0, in line with save and restore refusing it.
uint32_t INT10_VideoState_GetSize(uint16_t state) {
    if ((state & 7) == 0) return 0;
    uint32_t size = kStateHeader;
    if (state & 1) size += kHardwareArea;
    if (state & 2) size += kBiosArea;
    if (state & 4) size += kDacArea;
    if ((state & 8) && IsS3()) size += kS3Area;
    return (size + 63) / 64;
}

static void SaveHardware(const GuestBuffer &b, uint32_t a) {
    const uint16_t crtc = CrtcPort();
    b.ww(a + 64, crtc);
    // The index registers are read before anything else, because the register reads below move
    // them.
    b.wb(a + 0, IO_ReadB(kVgaSeqIndex));
    b.wb(a + 1, IO_ReadB(0x3D4));
    b.wb(a + 2, IO_ReadB(kVgaGfxIndex));
    ResetAttrFlipFlop();
    b.wb(a + 3, IO_ReadB(kVgaAttrIndex));
    b.wb(a + 4, IO_ReadB(kVgaFeatureRead));
    for (uint8_t i = 1; i <= 4; ++i) b.wb(a + 4 + i, ReadSeq(i));
    b.wb(a + 9, IO_ReadB(kVgaMiscRead));
    for (uint8_t i = 0; i <= 0x18; ++i) b.wb(a + 10 + i, ReadCrtc(crtc, i));
    // Index bit 5 keeps the picture on while these are read. The palette registers need it clear,
    // so they are left to the end.
    for (uint8_t i = 0x10; i <= 0x13; ++i) b.wb(a + 51 + (i - 0x10u), ReadAttr(static_cast<uint8_t>(i | 0x20)));
    for (uint8_t i = 0; i <= 8; ++i) b.wb(a + 55 + i, ReadGfx(i));

    // The latches: write mode 1 stores them into the last byte of each plane, read back plane by plane.
    const uint8_t seq2 = ReadSeq(2), seq4 = ReadSeq(4), gfx6 = ReadGfx(6), gfx5 = ReadGfx(5), gfx4 = ReadGfx(4);
    WriteSeq(2, 0x0F);
    WriteSeq(4, 0x07);
    WriteGfx(6, 0x04);
    WriteGfx(5, 0x01);
    // In write mode 1 the latches supply the data and the zero is ignored.
    real_writeb(0xA000, kLatchOffset, 0);
    for (uint8_t plane = 0; plane < 4; ++plane) {
        WriteGfx(4, plane);
        // Each read reloads the latches from this same byte, which already holds their values, so
        // they come out unchanged.
        b.wb(a + 66 + plane, real_readb(0xA000, kLatchOffset));
    }
    WriteGfx(4, gfx4);
    WriteGfx(5, gfx5);
    WriteGfx(6, gfx6);
    WriteSeq(4, seq4);
    WriteSeq(2, seq2);

    for (uint8_t i = 0; i < 16; ++i) b.wb(a + 35 + i, ReadAttr(i));
    IO_WriteB(kVgaAttrIndex, 0x20);
}

static void RestoreHardware(const GuestBuffer &b, uint32_t a) {
    const uint16_t crtc = b.rw(a + 64);
    // Only the two CRTC places exist; anything else in a guest buffer is not a port to write.
    const uint16_t port = crtc == 0x3B4 ? 0x3B4 : 0x3D4;
    // The latches go first, because this setup of sequencer and graphics registers is then
    // replaced by the saved one. Each plane gets its byte by itself.
    WriteSeq(4, 0x07);
    WriteGfx(6, 0x04);
    WriteGfx(5, 0x00);
    for (uint8_t plane = 0; plane < 4; ++plane) {
        WriteSeq(2, static_cast<uint8_t>(1 << plane));
        real_writeb(0xA000, kLatchOffset, b.rb(a + 66 + plane));
    }
    WriteSeq(2, 0x0F);
    // The value is not needed: the read loads the four latches at once.
    real_readb(0xA000, kLatchOffset);

    // The sequencer is held in reset while the misc register may change the clock, and is released
    // by the 03h below.
    WriteSeq(0, 0x01);
    for (uint8_t i = 1; i <= 4; ++i) WriteSeq(i, b.rb(a + 4 + i));
    IO_WriteB(kVgaMiscWrite, b.rb(a + 9));
    WriteSeq(0, 0x03);
    // Bit 7 of register 11h write-protects CRTC 0-7. It is cleared first, and the loop writes the
    // saved value when it reaches 11h.
    WriteCrtc(port, 0x11, 0);
    for (uint8_t i = 0; i <= 0x18; ++i) WriteCrtc(port, i, b.rb(a + 10 + i));
    for (uint8_t i = 0x10; i <= 0x13; ++i) WriteAttr(static_cast<uint8_t>(i | 0x20), b.rb(a + 51 + (i - 0x10u)));
    for (uint8_t i = 0; i <= 8; ++i) WriteGfx(i, b.rb(a + 55 + i));
    // Feature control is read at 3CAh but written at the status port address, 3BAh or 3DAh.
    IO_WriteB(static_cast<uint16_t>(port + 6), b.rb(a + 4));
    // Writing the palette with index bit 5 clear turns the picture off; the saved attribute index
    // written at the end brings back the bit as it was.
    for (uint8_t i = 0; i < 16; ++i) WriteAttr(i, b.rb(a + 35 + i));
    // The index registers come last, since the writes above moved them.
    IO_WriteB(kVgaSeqIndex, b.rb(a + 0));
    IO_WriteB(0x3D4, b.rb(a + 1));
    IO_WriteB(kVgaGfxIndex, b.rb(a + 2));
    ResetAttrFlipFlop();
    IO_WriteB(kVgaAttrIndex, b.rb(a + 3));
}

static void SaveBios(const GuestBuffer &b, uint32_t a) {
    b.wb(a, bda::rb(bda::kEquipment) & 0x30);
    for (uint16_t i = 0; i < 0x1E; ++i) b.wb(a + 1 + i, bda::rb(static_cast<uint16_t>(bda::kCurrentMode + i)));
    // Data area bytes 84h-8Ah, from the row count to the display combination index.
    for (uint16_t i = 0; i < 7; ++i) b.wb(a + 31 + i, bda::rb(static_cast<uint16_t>(bda::kRows + i)));
    b.wd(a + 38, bda::rd(bda::kSavePointers));
    b.wd(a + 42, RealGetVec(0x05));
    b.wd(a + 46, RealGetVec(0x1D));
    b.wd(a + 50, RealGetVec(0x1F));
    b.wd(a + 54, RealGetVec(0x43));
}

static void RestoreBios(const GuestBuffer &b, uint32_t a) {
    // Just the display type in bits 4-5 comes from the buffer; the other equipment bits keep their
    // current state.
    bda::wb(bda::kEquipment, static_cast<uint8_t>((bda::rb(bda::kEquipment) & 0xCF) | (b.rb(a) & 0x30)));
    for (uint16_t i = 0; i < 0x1E; ++i) bda::wb(static_cast<uint16_t>(bda::kCurrentMode + i), b.rb(a + 1 + i));
    for (uint16_t i = 0; i < 7; ++i) bda::wb(static_cast<uint16_t>(bda::kRows + i), b.rb(a + 31 + i));
    bda::wd(bda::kSavePointers, b.rd(a + 38));
    RealSetVec(0x05, b.rd(a + 42));
    RealSetVec(0x1D, b.rd(a + 46));
    RealSetVec(0x1F, b.rd(a + 50));
    RealSetVec(0x43, b.rd(a + 54));
}

static void SaveDac(const GuestBuffer &b, uint32_t a) {
    b.wb(a + 771, ReadAttr(0x14 | 0x20));
    uint8_t state = IO_ReadB(kVgaDacReadIndex) & 1;
    b.wb(a + 0, state);
    // In read mode the index reads one ahead, so the state bit is taken off: 6 is stored as 5 in
    // read mode and as 6 in write mode. This has to be read before the colour dump below moves the
    // index.
    b.wb(a + 1, static_cast<uint8_t>(IO_ReadB(kVgaDacWriteIndex) - state));
    b.wb(a + 2, IO_ReadB(kVgaPelMask));
    IO_WriteB(kVgaDacReadIndex, 0);
    for (uint32_t i = 0; i < 768; ++i) b.wb(a + 3 + i, IO_ReadB(kVgaDacData));
    IO_WriteB(kVgaAttrIndex, 0x20);
}

static void RestoreDac(const GuestBuffer &b, uint32_t a) {
    IO_WriteB(kVgaPelMask, b.rb(a + 2));
    IO_WriteB(kVgaDacWriteIndex, 0);
    for (uint32_t i = 0; i < 768; ++i) IO_WriteB(kVgaDacData, b.rb(a + 3 + i));
    WriteAttr(0x14 | 0x20, b.rb(a + 771));
    // Done last, because loading the colours moves the index. The port selects read or write mode,
    // as it was at the save.
    IO_WriteB(b.rb(a + 0) == 0 ? kVgaDacWriteIndex : kVgaDacReadIndex, b.rb(a + 1));
}

static void SaveS3(const GuestBuffer &b, uint32_t a) {
    const uint16_t crtc = CrtcPort();
    // Unlocks the extended sequencer registers; the writes to CRTC 38h and 39h below do the same
    // for the extended CRTC registers.
    WriteSeq(0x08, 0x06);
    uint32_t p = a;
    for (uint8_t i = 0x09; i <= 0x1B; ++i) b.wb(p++, ReadSeq(i));
    WriteCrtc(crtc, 0x38, 0x48);
    WriteCrtc(crtc, 0x39, 0xA5);
    for (uint8_t i = 0x30; i <= 0x6F; ++i) {
        if (i == 0x4A || i == 0x4B) {
            ReadCrtc(crtc, 0x45);  // resets the stack of the cursor colour registers
            IO_WriteB(crtc, i);
            // The colour is a stack of three bytes behind one index, so the index is set once and
            // the data port read three times.
            for (int n = 0; n < 3; ++n) b.wb(p++, IO_ReadB(crtc + 1u));
        } else {
            b.wb(p++, ReadCrtc(crtc, i));
        }
    }
}

static void RestoreS3(const GuestBuffer &b, uint32_t a) {
    const uint16_t crtc = CrtcPort();
    // RestoreHardware may already have set the sequencer index, so it is kept across the writes
    // here.
    const uint8_t seq_index = IO_ReadB(kVgaSeqIndex);
    WriteSeq(0x08, 0x06);
    // The order and the byte counts must mirror SaveS3, as the area carries no register numbers.
    uint32_t p = a;
    for (uint8_t i = 0x09; i <= 0x1B; ++i) WriteSeq(i, b.rb(p++));
    IO_WriteB(kVgaSeqIndex, seq_index);
    WriteCrtc(crtc, 0x38, 0x48);
    WriteCrtc(crtc, 0x39, 0xA5);
    for (uint8_t i = 0x30; i <= 0x6F; ++i) {
        if (i == 0x4A || i == 0x4B) {
            ReadCrtc(crtc, 0x45);
            IO_WriteB(crtc, i);
            for (int n = 0; n < 3; ++n) IO_WriteB(crtc + 1u, b.rb(p++));
        } else {
            WriteCrtc(crtc, i, b.rb(p++));
        }
    }
}

// Packs the chosen parts behind the 32-byte header and notes each one's offset in header words 0,
// 2, 4 and 6. State 6 puts the BIOS part at 32 and the DAC part at 32 + 58 = 90. Words of parts
// not chosen are left alone, so a restore should ask only for what was saved.
bool INT10_VideoState_Save(uint16_t state, RealPt buffer) {
    if ((state & 7) == 0) return false;
    GuestBuffer b = GuestBuffer::Real(buffer);
    uint32_t area = kStateHeader;
    if (state & 1) {
        b.ww(0, static_cast<uint16_t>(area));
        SaveHardware(b, area);
        area += kHardwareArea;
    }
    if (state & 2) {
        b.ww(2, static_cast<uint16_t>(area));
        SaveBios(b, area);
        area += kBiosArea;
    }
    if (state & 4) {
        b.ww(4, static_cast<uint16_t>(area));
        SaveDac(b, area);
        area += kDacArea;
    }
    if ((state & 8) && IsS3()) {
        b.ww(6, static_cast<uint16_t>(area));
        SaveS3(b, area);
    }
    return true;
}

bool INT10_VideoState_Restore(uint16_t state, RealPt buffer) {
    if ((state & 7) == 0) return false;
    GuestBuffer b = GuestBuffer::Real(buffer);
    if (state & 1) RestoreHardware(b, b.rw(0));
    // Comes before the DAC and S3 parts, which take the CRTC port from the data area restored
    // here.
    if (state & 2) RestoreBios(b, b.rw(2));
    if (state & 4) RestoreDac(b, b.rw(4));
    if ((state & 8) && IsS3()) RestoreS3(b, b.rw(6));
    return true;
}

// EGA register interface.

struct RilGroup {
    uint16_t port;  // 0: the CRTC port of the data area; for single registers the port itself
    uint8_t count;  // registers in the group; 0 for a single register
};

// Accepts multiples of 8 up to 38h, with dx / 8 as the group number: 18h is the attribute
// controller, 12h is refused. The CRTC port is looked up on each call, so it follows a change
// between colour and monochrome.
static bool RilGroupOf(uint16_t dx, RilGroup &g) {
    if ((dx & 7) || dx > 0x38) return false;
    const uint16_t crtc = CrtcPort();
    switch (dx >> 3) {
    case 0: g = {crtc, 25}; break;
    case 1: g = {kVgaSeqIndex, 5}; break;
    case 2: g = {kVgaGfxIndex, 9}; break;
    case 3: g = {kVgaAttrIndex, 20}; break;
    case 4: g = {kVgaMiscWrite, 0}; break;
    case 5: g = {static_cast<uint16_t>(crtc + 6), 0}; break;
    case 6: g = {kVgaMiscRead, 0}; break;
    default: g = {kVgaFeatureRead, 0}; break;
    }
    return true;
}

static uint8_t RilRead(const RilGroup &g, uint8_t index) {
    if (g.count == 0) return IO_ReadB(g.port);
    if (g.port == kVgaAttrIndex) {
        ResetAttrFlipFlop();
        IO_WriteB(kVgaAttrIndex, index);
        uint8_t v = IO_ReadB(kVgaAttrRead);
        // Resetting the flip-flop makes the next write count as an index, and its bit 5 turns the
        // picture back on after the access.
        ResetAttrFlipFlop();
        IO_WriteB(kVgaAttrIndex, 0x20);
        return v;
    }
    IO_WriteB(g.port, index);
    return IO_ReadB(g.port + 1u);
}

static void RilWrite(const RilGroup &g, uint8_t index, uint8_t value) {
    if (g.count == 0) {
        IO_WriteB(g.port, index);  // single registers take the value in the index byte
        return;
    }
    if (g.port == kVgaAttrIndex) {
        ResetAttrFlipFlop();
        IO_WriteB(kVgaAttrIndex, index);
        IO_WriteB(kVgaAttrIndex, value);
        ResetAttrFlipFlop();
        IO_WriteB(kVgaAttrIndex, 0x20);
        return;
    }
    IO_WriteB(g.port, index);
    IO_WriteB(g.port + 1u, value);
}

void INT10_EGA_RIL_ReadRegister(uint8_t *bl, uint16_t dx) {
    RilGroup g;
    if (!RilGroupOf(dx, g)) return;
    // A bad group or index leaves bl as it was. Single registers have no index, so bl is not
    // checked for them.
    if (g.count && *bl >= g.count) return;
    *bl = RilRead(g, *bl);
}

void INT10_EGA_RIL_WriteRegister(uint8_t *bl, uint8_t bh, uint16_t dx) {
    RilGroup g;
    if (!RilGroupOf(dx, g)) return;
    if (g.count && *bl >= g.count) return;
    RilWrite(g, *bl, bh);
}

void INT10_EGA_RIL_ReadRegisterRange(uint8_t ch, uint8_t cl, uint16_t dx, RealPt dst) {
    RilGroup g;
    if (!RilGroupOf(dx, g) || g.count == 0 || ch >= g.count) return;
    // The count is cut at the end of the group: CRTC registers from 20 with a count of 10 give 25
    // - 20 = 5. Single registers have no range and are refused above.
    uint32_t n = cl > g.count - ch ? g.count - ch : cl;
    GuestBuffer b = GuestBuffer::Real(dst);
    for (uint32_t i = 0; i < n; ++i) b.wb(i, RilRead(g, static_cast<uint8_t>(ch + i)));
}

void INT10_EGA_RIL_WriteRegisterRange(uint8_t ch, uint8_t cl, uint16_t dx, RealPt src) {
    RilGroup g;
    if (!RilGroupOf(dx, g) || g.count == 0 || ch >= g.count) return;
    uint32_t n = cl > g.count - ch ? g.count - ch : cl;
    GuestBuffer b = GuestBuffer::Real(src);
    for (uint32_t i = 0; i < n; ++i) RilWrite(g, static_cast<uint8_t>(ch + i), b.rb(i));
}

// Works through cx entries of four bytes: group word, index, value. An entry with a bad group or
// index is skipped with its value untouched, and the rest are still handled.
void INT10_EGA_RIL_ReadRegisterSet(uint16_t cx, RealPt tbl) {
    GuestBuffer b = GuestBuffer::Real(tbl);
    for (uint32_t i = 0; i < cx; ++i) {
        RilGroup g;
        uint32_t e = i * 4;
        uint8_t index = b.rb(e + 2);
        if (!RilGroupOf(b.rw(e), g) || (g.count && index >= g.count)) continue;
        b.wb(e + 3, RilRead(g, index));
    }
}

void INT10_EGA_RIL_WriteRegisterSet(uint16_t cx, RealPt tbl) {
    GuestBuffer b = GuestBuffer::Real(tbl);
    for (uint32_t i = 0; i < cx; ++i) {
        RilGroup g;
        uint32_t e = i * 4;
        uint8_t index = b.rb(e + 2);
        if (!RilGroupOf(b.rw(e), g) || (g.count && index >= g.count)) continue;
        // RilWrite takes a single register's value from its index argument, so the entry's value
        // byte is passed there.
        if (g.count == 0) RilWrite(g, b.rb(e + 3), 0);
        else RilWrite(g, index, b.rb(e + 3));
    }
}

RealPt INT10_EGA_RIL_GetVersionPt() { return RealMake(0xC000, 0x30); }
