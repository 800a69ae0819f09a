// VESA BIOS extensions of the S3 machine: controller and mode information, mode set, memory
// window, logical line length, display start, palette and the protected-mode interface.
#include <cstring>

#include "bios/int10.h"
#include "bios/int10_internal.h"
#include "bios/int10_modes.h"
#include "cpu/callback.h"
#include "cpu/regs.h"

// Answers VESA calls by reading the mode table and driving the adapter's bank, scan length,
// display start and DAC registers. INT10_SetupVESA has to run first, because it puts the mode
// list, strings and callback stubs into the video ROM and records the addresses the information
// calls hand out. The scan length and display start calls share ScanUnits, which converts between
// pixels, bytes and adapter units for the current mode. Real-mode calls return a status code,
// while the protected-mode entries act on registers and report none.
static constexpr uint8_t VESA_SUCCESS = 0x00;
static constexpr uint8_t VESA_FAIL = 0x01;
static constexpr uint8_t VESA_HW_UNSUPPORTED = 0x02;
static constexpr uint8_t VESA_MODE_UNSUPPORTED = 0x03;
static constexpr uint32_t kLfbAddress = 0xC0000000u;
// CRTC register holding the bank, in steps of 64 KB.
static constexpr uint16_t kS3BankRegister = 0x6A;

static const char kOemString[] = "S3 Incorporated. Trio64";
static const char kVendorName[] = "Karvel Development Team";
static const char kProductName[] = "Karvel - The DOS Emulator";
static const char kProductRevision[] = "Karvel QEL-virezedo";

// Mode information block offsets.
namespace modeinfo {
constexpr uint32_t kAttributes = 0, kWinAAttributes = 2, kWinGranularity = 4, kWinSize = 6, kWinASegment = 8;
constexpr uint32_t kWinFuncPtr = 12, kBytesPerScanLine = 16, kXResolution = 18, kYResolution = 20;
constexpr uint32_t kXCharSize = 22, kYCharSize = 23, kPlanes = 24, kBitsPerPixel = 25, kBanks = 26;
constexpr uint32_t kMemoryModel = 27, kImagePages = 29, kReserved1 = 30, kRedMaskSize = 31;
constexpr uint32_t kPhysBasePtr = 40, kSize = 256;
}  // namespace modeinfo

static struct {
    uint32_t setwindow, pmwindow, pmstart, pmpalette;
} callback;

static void WriteString(const GuestBuffer &b, uint32_t at, const char *s) {
    for (uint32_t i = 0;; ++i) {
        // The zero is written before the loop ends, so the guest gets a terminated string.
        b.wb(at + i, static_cast<uint8_t>(s[i]));
        if (!s[i]) break;
    }
}

uint8_t VESA_GetSVGAInformation(uint16_t seg, uint16_t off) {
    GuestBuffer b(PhysMake(seg, 0), off);
    // The signature must be read before the buffer is cleared, since the caller announces VBE 2 in
    // the same four bytes that receive the reply.
    uint32_t id = b.rd(0);
    bool vbe2 = (id == 0x32454256u || id == 0x56424532u) && !int10.vesaOldVbe;  // "VBE2" either way round
    // A caller without the VBE 2 signature may have set aside just 256 bytes, so nothing past them
    // is touched.
    const uint32_t size = vbe2 ? 0x200 : 0x100;
    for (uint32_t i = 0; i < size; ++i) b.wb(i, 0);
    b.wb(0, 'V'), b.wb(1, 'E'), b.wb(2, 'S'), b.wb(3, 'A');
    b.ww(4, int10.vesaOldVbe ? 0x0102 : 0x0200);
    if (vbe2) {
        // The strings lie back to back: 24 bytes with the terminator from 256, 24 from 280 and 26
        // from 304, the last starting at 330. Lengthening one means moving the offsets after it,
        // or the next string overwrites its end.
        WriteString(b, 256, kOemString);
        b.wd(6, RealMake(seg, static_cast<uint16_t>(off + 256)));
        b.ww(0x14, 0x200);
        WriteString(b, 280, kVendorName);
        b.wd(0x16, RealMake(seg, static_cast<uint16_t>(off + 280)));
        WriteString(b, 304, kProductName);
        b.wd(0x1A, RealMake(seg, static_cast<uint16_t>(off + 304)));
        WriteString(b, 330, kProductRevision);
        b.wd(0x1E, RealMake(seg, static_cast<uint16_t>(off + 330)));
    } else {
        b.wd(6, int10.vesaOemString);
    }
    b.wd(0x0A, 0);
    b.wd(0x0E, int10.vesaModeList);
    // Memory is reported in 64 KB blocks, so 2 MB gives 32.
    b.ww(0x12, static_cast<uint16_t>(INT10_AdapterMemorySize() >> 16));
    return VESA_SUCCESS;
}

uint8_t VESA_GetSVGAModeInformation(uint16_t mode, uint16_t seg, uint16_t off) {
    // Bits 14 and 15 are request flags of a mode set, not part of the mode number.
    mode &= 0x3FFF;
    if (mode < 0x100) return VESA_FAIL;
    if (INT10_AdapterHasAcceptsMode() && !INT10_AdapterAcceptsMode(mode)) return VESA_FAIL;
    if (int10.vesaOldVbe && mode > 0x11F) return VESA_FAIL;
    const VideoModeEntry *m = nullptr;
    for (const VideoModeEntry *row = INT10_VgaModeList(); row->mode != 0xFFFF; ++row)
        if (row->mode == mode) {
            m = row;
            break;
        }
    if (!m || !INT10_ModeFitsOutput(*m)) return VESA_FAIL;

    // The block is built locally and copied out at the end, so a failing call leaves the guest
    // buffer as it was.
    uint8_t info[modeinfo::kSize] = {};
    auto w8 = [&info](uint32_t at, uint32_t v) { info[at] = static_cast<uint8_t>(v); };
    auto w16 = [&info](uint32_t at, uint32_t v) {
        info[at] = static_cast<uint8_t>(v);
        info[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto w32 = [&](uint32_t at, uint32_t v) {
        w16(at, v & 0xFFFF);
        w16(at + 2, v >> 16);
    };
    // The two values differ in bit 7, which announces a linear frame buffer.
    const uint8_t lfb_attr = int10.vesaNoLfb ? 0x1B : 0x9B;
    uint32_t needed = m->screenWidth * m->screenHeight;
    uint8_t attr;
    static const uint8_t kNoMasks[8] = {};
    const uint8_t *masks = kNoMasks;
    static const uint8_t k15[8] = {5, 10, 5, 5, 5, 0, 1, 15};
    static const uint8_t k16[8] = {5, 11, 6, 5, 5, 0, 0, 0};
    static const uint8_t k32[8] = {8, 16, 8, 8, 8, 0, 8, 24};
    switch (m->kind) {
    case VGAMODE_LIN4:
        w8(modeinfo::kPlanes, 4), w8(modeinfo::kBitsPerPixel, 4), w8(modeinfo::kMemoryModel, 3);
        w16(modeinfo::kBytesPerScanLine, m->screenWidth / 8);
        needed /= 8;
        attr = 0x1B;
        break;
    case VGAMODE_LIN8:
        w8(modeinfo::kPlanes, 1), w8(modeinfo::kBitsPerPixel, 8), w8(modeinfo::kMemoryModel, 4);
        w16(modeinfo::kBytesPerScanLine, m->screenWidth);
        attr = lfb_attr;
        break;
    case VGAMODE_LIN15:
    case VGAMODE_LIN16:
        w8(modeinfo::kPlanes, 1), w8(modeinfo::kBitsPerPixel, m->kind == VGAMODE_LIN15 ? 15 : 16);
        w8(modeinfo::kMemoryModel, 6);
        w16(modeinfo::kBytesPerScanLine, m->screenWidth * 2);
        needed *= 2;
        attr = lfb_attr;
        masks = m->kind == VGAMODE_LIN15 ? k15 : k16;
        break;
    case VGAMODE_LIN32:
        w8(modeinfo::kPlanes, 1), w8(modeinfo::kBitsPerPixel, 32), w8(modeinfo::kMemoryModel, 6);
        w16(modeinfo::kBytesPerScanLine, m->screenWidth * 4);
        needed *= 4;
        attr = lfb_attr;
        masks = k32;
        break;
    case VGAMODE_TEXT:
        w8(modeinfo::kPlanes, 4), w8(modeinfo::kBitsPerPixel, 4), w8(modeinfo::kMemoryModel, 0);
        w16(modeinfo::kBytesPerScanLine, m->textColumns * 2);
        // Zero marks that no page count is worked out for text, and the division further down
        // tests for it.
        needed = 0;
        attr = 0x0F;
        break;
    default: return VESA_FAIL;
    }
    // Four pairs of size and bit position, for red, green, blue and reserved. Modes without direct
    // colour get zeros.
    std::memcpy(&info[modeinfo::kRedMaskSize], masks, 8);
    // Pages start on 64 KB boundaries. A 640x480 mode with 8 bits needs 307200 bytes, rounded up
    // to 327680, so 2 MB holds six pages and the field, which counts those beyond the first, says
    // 5.
    needed = (needed + 0xFFFF) & ~0xFFFFu;
    const uint32_t memory = INT10_AdapterMemorySize();
    if (needed > memory) {
        w8(modeinfo::kImagePages, 0);
        // Clears bit 0, the mark of a supported mode. The call still succeeds and describes the
        // mode, but the caller sees that it cannot be set with this much memory.
        attr &= 0x9E;
    } else {
        w8(modeinfo::kImagePages, needed ? memory / needed - 1 : 0);
    }
    const bool text = m->kind == VGAMODE_TEXT;
    w16(modeinfo::kAttributes, attr);
    w8(modeinfo::kWinAAttributes, 7);
    w16(modeinfo::kWinGranularity, text ? 32 : 64);
    w16(modeinfo::kWinSize, text ? 32 : 64);
    w16(modeinfo::kWinASegment, text ? 0xB800 : 0xA000);
    w32(modeinfo::kWinFuncPtr, int10.vesaSetWindow);
    w16(modeinfo::kXResolution, text ? m->textColumns : m->screenWidth);
    w16(modeinfo::kYResolution, text ? m->textRows : m->screenHeight);
    w8(modeinfo::kXCharSize, m->charWidth);
    w8(modeinfo::kYCharSize, m->charHeight);
    w8(modeinfo::kBanks, 1);
    w8(modeinfo::kReserved1, 1);
    // The address is filled in just when bit 7 offers the linear buffer; otherwise it stays 0.
    if (attr & 0x80) w32(modeinfo::kPhysBasePtr, kLfbAddress);

    GuestBuffer b(PhysMake(seg, 0), off);
    for (uint32_t i = 0; i < modeinfo::kSize; ++i) b.wb(i, info[i]);
    return VESA_SUCCESS;
}

uint8_t VESA_SetSVGAMode(uint16_t mode) {
    if (!INT10_SetVideoMode(mode)) return VESA_FAIL;
    // Recorded after the mode set has succeeded, so a refused mode leaves the old number in place.
    // Bit 15, the request to keep memory, is dropped, while bit 14 stays.
    int10.vesaCurrentMode = mode & 0x7FFF;
    return VESA_SUCCESS;
}

// FFFFh means no VESA mode is recorded. The current BIOS mode number is given instead, or 0 when
// there is none.
uint8_t VESA_GetSVGAMode(uint16_t *mode) {
    *mode = int10.vesaCurrentMode != 0xFFFF ? int10.vesaCurrentMode
                                            : static_cast<uint16_t>(CurMode ? CurMode->mode : 0);
    return VESA_SUCCESS;
}

uint8_t VESA_SetCPUWindow(uint8_t window, uint8_t address) {
    if (window) return VESA_FAIL;
    // The address counts 64 KB banks. With 2 MB, bank 1Fh is the last one accepted, as 20h would
    // start right at the end of memory.
    if ((static_cast<uint32_t>(address) << 16) >= INT10_AdapterMemorySize()) return VESA_FAIL;
    WriteCrtc(0x3D4, kS3BankRegister, address);
    return VESA_SUCCESS;
}

uint8_t VESA_GetCPUWindow(uint8_t window, uint16_t *address) {
    if (window) return VESA_FAIL;
    *address = ReadCrtc(0x3D4, kS3BankRegister);
    return VESA_SUCCESS;
}

// Pixels and bytes per unit of the adapter's line length, and the memory the line may use.
static bool ScanUnits(uint32_t &p, uint32_t &b, uint32_t &memory, uint32_t &f) {
    // On success p pixels and b bytes make up one unit of line length, and f is the number of
    // panning steps per pixel. Callers may use CurMode freely after a true result, since null is
    // refused here.
    if (!CurMode) return false;
    memory = INT10_AdapterMemorySize();
    switch (CurMode->kind) {
    // Sixteen pixels take 2 bytes in each of the four planes, so the memory is counted per plane
    // as well.
    case VGAMODE_LIN4: p = 16, b = 2, f = 1, memory /= 4; return true;
    case VGAMODE_LIN8: p = 8, b = 8, f = 2; return true;
    case VGAMODE_LIN15:
    case VGAMODE_LIN16: p = 4, b = 8, f = 2; return true;
    case VGAMODE_LIN32: p = 2, b = 8, f = 1; return true;
    // Sixteen pixels are two 8-pixel cells of character and attribute, 4 bytes in all, within the
    // 32 KB text window.
    case VGAMODE_TEXT: p = 16, b = 4, f = 1, memory = 32 * 1024; return true;
    default: return false;
    }
}

uint8_t VESA_ScanLineLength(uint8_t subcall, uint16_t val, uint16_t *bytes, uint16_t *pixels, uint16_t *lines) {
    uint32_t p, b, memory, f;
    if (!ScanUnits(p, b, memory, f)) return VESA_MODE_UNSUPPORTED;
    const uint32_t height = CurMode->kind == VGAMODE_TEXT ? CurMode->textRows : CurMode->screenHeight;
    uint32_t units;
    switch (subcall) {
    case 0:
    case 2:
        // Subcall 0 gives the length in pixels and 2 gives it in bytes. Both round up to whole
        // units: 1001 pixels at 8 bits become 126 units, or 1008 pixels.
        units = (val + (subcall == 0 ? p : b) - 1) / (subcall == 0 ? p : b);
        // Refused before the adapter is touched, so the old length stays in force. The largest
        // length is 1023 units, the same limit subcall 3 starts from.
        if (units >= 1024) return VESA_HW_UNSUPPORTED;
        INT10_AdapterSetScanLength(units);
        break;
    case 1: units = INT10_AdapterScanLength(); break;
    case 3:
        units = 1023;
        // Finds the longest line at which the full mode height still fits, without setting it. For
        // 768 lines at 8 bits in 1 MB, 1048576 / (768 * 8) gives 170 units, or 1360 bytes.
        if (height && memory < height * b * 1023) units = memory / (height * b);
        break;
    default: return 0xFF;
    }
    *bytes = static_cast<uint16_t>(b * units);
    *pixels = static_cast<uint16_t>(p * units);
    // A zero length would divide by zero in the line count below.
    if (*bytes == 0) return VESA_FAIL;
    uint32_t n = memory / *bytes;
    // Text memory was divided into rows of cells, so the cell height turns them into scan lines.
    if (CurMode->kind == VGAMODE_TEXT) n *= CurMode->charHeight;
    *lines = static_cast<uint16_t>(n);
    return VESA_SUCCESS;
}

uint8_t VESA_SetDisplayStart(uint16_t x, uint16_t y, bool wait) {
    uint32_t p, b, memory, f;
    if (!ScanUnits(p, b, memory, f)) return VESA_MODE_UNSUPPORTED;
    const uint32_t half = p / 2;
    // The position is first a plain pixel count, then split into start address steps of half a
    // unit and a remainder for panning. At 8 bits with 80 units per line, x 5 and y 2 give 1285,
    // so the start is 321 with 1 pixel left, written as panning 2.
    uint32_t offset = x + y * p * INT10_AdapterScanLength();
    uint32_t start = offset / half;
    INT10_AdapterSetDisplayStart(start);
    // Resets the attribute port to expect an index. Bit 5 in the index that follows keeps the
    // display on.
    IO_ReadB(0x3DA);
    IO_WriteB(kVgaAttrIndex, 0x13 | 0x20);
    IO_WriteB(kVgaAttrIndex, static_cast<uint8_t>((offset - half * start) * f));
    // Runs the ROM stub after the new start is written, whereas VESA_SetPalette waits before it
    // writes.
    if (wait) CALLBACK_RunRealFar(RealSeg(int10.vesaWaitRetrace), RealOff(int10.vesaWaitRetrace));
    return VESA_SUCCESS;
}

uint8_t VESA_GetDisplayStart(uint16_t *x, uint16_t *y) {
    uint32_t p, b, memory, f;
    if (!ScanUnits(p, b, memory, f)) return VESA_MODE_UNSUPPORTED;
    const uint32_t line = p * INT10_AdapterScanLength();
    // A line length of 0 has no rows to count in.
    if (line == 0) return VESA_FAIL;
    IO_ReadB(0x3DA);
    IO_WriteB(kVgaAttrIndex, 0x13 | 0x20);
    uint32_t panning = IO_ReadB(kVgaAttrRead);
    // Writing the value back completes the index/data pair and leaves the panning as it was.
    IO_WriteB(kVgaAttrIndex, static_cast<uint8_t>(panning));
    // With 9-dot characters a panning value of 8 means no shift, so it must not count as pixels.
    if (CurMode->kind == VGAMODE_TEXT && panning > 7) panning = 0;
    uint32_t offset = panning / f + INT10_AdapterDisplayStart() * (p / 2);
    *y = static_cast<uint16_t>(offset / line);
    *x = static_cast<uint16_t>(offset % line);
    return VESA_SUCCESS;
}

// DAC entries from index on out of count guest records of blue, green, red and a spare byte.
static void WriteDacEntries(LinearPt data, uint32_t index, uint32_t count) {
    IO_WriteB(kVgaDacWriteIndex, static_cast<uint8_t>(index));
    for (uint32_t i = 0; i < count; ++i, data += 4) {
        // The guest stores blue first but the DAC expects red first, so the three bytes are
        // fetched before any is written.
        uint8_t blue = mem_readb(data), green = mem_readb(data + 1), red = mem_readb(data + 2);
        IO_WriteB(kVgaDacData, red);
        IO_WriteB(kVgaDacData, green);
        IO_WriteB(kVgaDacData, blue);
    }
}

uint8_t VESA_SetPalette(LinearPt data, uint32_t index, uint32_t count, bool wait) {
    // A range that runs past entry FFh is refused whole, not clipped: index F0h takes a count of
    // 10h but not 11h.
    if (index > 0xFF || index + count > 0x100) return VESA_FAIL;
    if (wait) CALLBACK_RunRealFar(RealSeg(int10.vesaWaitRetrace), RealOff(int10.vesaWaitRetrace));
    WriteDacEntries(data, index, count);
    return VESA_SUCCESS;
}

uint8_t VESA_GetPalette(LinearPt data, uint32_t index, uint32_t count) {
    if (index > 0xFF || index + count > 0x100) return VESA_FAIL;
    IO_WriteB(kVgaDacReadIndex, static_cast<uint8_t>(index));
    for (uint32_t i = 0; i < count; ++i, data += 4) {
        // The DAC hands out red, green and blue in turn, so the order of these declarations
        // matters. The spare fourth byte of the guest record is left alone.
        uint8_t red = IO_ReadB(kVgaDacData), green = IO_ReadB(kVgaDacData), blue = IO_ReadB(kVgaDacData);
        mem_writeb(data, blue);
        mem_writeb(data + 1, green);
        mem_writeb(data + 2, red);
    }
    return VESA_SUCCESS;
}

// Guests reach this by a far call through the pointer in the mode information block. BH 0 sets the
// window and other values read it into DX; the status goes to AH and 4Fh to AL, as for the
// interrupt call.
static uint32_t VESA_SetWindow() {
    if (reg_bh == 0) reg_ah = VESA_SetCPUWindow(reg_bl, reg_dl);
    else reg_ah = VESA_GetCPUWindow(reg_bl, &reg_dx);
    reg_al = 0x4F;
    return 0;
}

static uint32_t VESA_PMSetWindow() {
    WriteCrtc(0x3D4, kS3BankRegister, reg_dl);
    return 0;
}

static uint32_t VESA_PMSetPalette() {
    uint32_t first = reg_dl, count = reg_cx;
    // The DAC ends at entry FFh.
    if (count > 0x100 - first) count = 0x100 - first;
    WriteDacEntries(SegPhys(es) + reg_edi, first, count);
    return 0;
}

static uint32_t VESA_PMSetStart() {
    // The guest passes the start address in two halves, high word in DX and low word in CX.
    INT10_AdapterSetDisplayStart((static_cast<uint32_t>(reg_dx) << 16) | reg_cx);
    return 0;
}

void INT10_SetupVESA() {
    // The mode list.
    int10.vesaModeList = RealMake(0xC000, int10.romUsed);
    for (const VideoModeEntry *row = INT10_VgaModeList(); row->mode != 0xFFFF; ++row) {
        // These tests match those in VESA_GetSVGAModeInformation, so the list does not offer a
        // number that the query turns down by the same rules. A change to one belongs in the other
        // too.
        if (row->mode <= 0xFF) continue;
        if (int10.vesaOldVbe && row->mode >= 0x120) continue;
        if (!INT10_ModeFitsOutput(*row)) continue;
        if (INT10_AdapterHasAcceptsMode() && !INT10_AdapterAcceptsMode(static_cast<uint16_t>(row->mode))) continue;
        phys_writew(PhysMake(0xC000, int10.romUsed), static_cast<uint16_t>(row->mode));
        int10.romUsed = static_cast<uint16_t>(int10.romUsed + 2);
    }
    // FFFFh ends the list for the guest.
    phys_writew(PhysMake(0xC000, int10.romUsed), 0xFFFF);
    int10.romUsed = static_cast<uint16_t>(int10.romUsed + 2);

    int10.vesaOemString = RealMake(0xC000, int10.romUsed);
    // The size includes the terminating zero, which the guest needs to find the end.
    for (uint32_t i = 0; i < sizeof(kOemString); ++i)
        phys_writeb(PhysMake(0xC000, static_cast<uint16_t>(int10.romUsed + i)), static_cast<uint8_t>(kOemString[i]));
    int10.romUsed = static_cast<uint16_t>(int10.romUsed + sizeof(kOemString));

    int10.vesaWaitRetrace = RealMake(0xC000, int10.romUsed);
    // Stubs differ in length, so the space taken is whatever the setup call returns. The next
    // block starts right behind it.
    int10.romUsed = static_cast<uint16_t>(
        int10.romUsed + CALLBACK_SetupExtra(0, STUB_VESA_WAIT, PhysMake(0xC000, int10.romUsed), false));

    callback.setwindow = CALLBACK_Allocate();
    callback.pmwindow = CALLBACK_Allocate();
    callback.pmpalette = CALLBACK_Allocate();
    callback.pmstart = CALLBACK_Allocate();
    int10.vesaSetWindow = RealMake(0xC000, int10.romUsed);
    int10.romUsed = static_cast<uint16_t>(
        int10.romUsed + CALLBACK_Setup(callback.setwindow, VESA_SetWindow, STUB_RETF,
                                       PhysMake(0xC000, int10.romUsed), "VESA Real Set Window"));

    // The protected-mode interface: offsets, then the three entries.
    int10.pmInterface = RealMake(0xC000, int10.romUsed);
    // The offsets handed to the guest count from here, not from the ROM segment, so the block
    // still works after a program copies it elsewhere.
    const uint16_t base = int10.romUsed;
    // Leaves room for four words that can be filled in once the entry offsets are known.
    int10.romUsed = static_cast<uint16_t>(int10.romUsed + 8);
    int10.pmWindowOffset = static_cast<uint16_t>(int10.romUsed - base);
    int10.romUsed = static_cast<uint16_t>(
        int10.romUsed + CALLBACK_Setup(callback.pmwindow, VESA_PMSetWindow, STUB_RETN,
                                       PhysMake(0xC000, int10.romUsed), "VESA PM Set Window"));
    int10.pmStartOffset = static_cast<uint16_t>(int10.romUsed - base);
    int10.romUsed = static_cast<uint16_t>(
        int10.romUsed + CALLBACK_Setup(callback.pmstart, VESA_PMSetStart, STUB_VESA_PM,
                                       PhysMake(0xC000, int10.romUsed), "VESA PM Set Start"));
    // Taken before the extra stub is placed, so a palette call enters that stub first, ahead of
    // the callback set up behind it.
    int10.pmPaletteOffset = static_cast<uint16_t>(int10.romUsed - base);
    int10.romUsed = static_cast<uint16_t>(
        int10.romUsed + CALLBACK_SetupExtra(0, STUB_VESA_PM, PhysMake(0xC000, int10.romUsed), false));
    int10.romUsed = static_cast<uint16_t>(
        int10.romUsed + CALLBACK_Setup(callback.pmpalette, VESA_PMSetPalette, STUB_RETN,
                                       PhysMake(0xC000, int10.romUsed), "VESA PM Set Palette"));
    // Covers the offset table as well as the entries, so a copy of this many bytes is complete.
    int10.pmInterfaceSize = static_cast<uint16_t>(int10.romUsed - base);
    phys_writew(PhysMake(0xC000, base + 0), int10.pmWindowOffset);
    phys_writew(PhysMake(0xC000, base + 2), int10.pmStartOffset);
    phys_writew(PhysMake(0xC000, base + 4), int10.pmPaletteOffset);
    // A zero fourth word tells the guest that there is no table of ports and memory ranges.
    phys_writew(PhysMake(0xC000, base + 6), 0);
}
