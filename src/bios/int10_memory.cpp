// The video ROM at C000h (signature, fonts, tables handed out by INT 10h), the old CGA parameter
// table and graphics font in the system ROM, and loading fonts into the character generator.
#include <cstring>

#include "bios/int10.h"
#include "bios/int10_internal.h"
#include "bios/int10_modes.h"

// Fills the video ROM and the system ROM's video tables at start-up, and later copies fonts into
// the adapter's character generator. INT10_SetupRomMemory hands out ROM space by moving
// int10.romUsed forward and records the far pointers in int10. The font and table routines, and
// the display combination lookup, work from those pointers afterwards, so it has to run first. The
// checksum closes the ROM image and must be redone after a later change, as INT10_ReloadRomFonts
// does. INT10_LoadFont switches the adapter to font plane access, copies the glyphs, and then sets
// it back to text access.
static constexpr PhysPt kRomBase = 0xC0000;
static constexpr uint16_t kRomSeg = 0xC000;
static constexpr uint32_t kRomSize = 0x8000;
static constexpr uint16_t kBasicParamOffset = 0xF0A4;
static constexpr uint16_t kGraphicsFontOffset = 0xFA6E;
static constexpr uint8_t kMaxCharHeight = 32;  // bytes per character in the font planes

static const uint8_t kStaticFunctionality[16] = {0xFF, 0xFF, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x07,
                                                 0x04, 0x02, 0xFF, 0x0E, 0x00, 0x00, 0x00, 0x00};
// Each word is a pair of display codes, one per byte, with zero for no display. The position
// matters, because the BIOS data area keeps the index and not the pair: index 12 stands for 0801h,
// codes 8 and 1.
static const uint16_t kDisplayCombinations[16] = {0x0000, 0x0100, 0x0200, 0x0102, 0x0400, 0x0104,
                                                  0x0500, 0x0502, 0x0600, 0x0601, 0x0605, 0x0800,
                                                  0x0801, 0x0700, 0x0702, 0x0706};

static const char kTandyConfig[] =
    "!BIOS ROM version 02.00.00\r\nCompatibility Software\r\nCopyright (C) 1984,1985,1986,1987\r\n"
    "Phoenix Software Associates Ltd.\r\nand Tandy";
static_assert(sizeof(kTandyConfig) - 1 == 130, "Tandy identification block is 130 bytes");

// The 6845 parameter table of the old BIOS: four CRTC sets, four regen lengths, eight column counts
// and eight mode-control values.
static const uint8_t kVparams[88] = {
    0x38, 0x28, 0x2D, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x71, 0x50, 0x5A, 0x0A, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x38, 0x28, 0x2D, 0x0A, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x61, 0x50, 0x52, 0x0F, 0x19, 0x06, 0x19, 0x19, 0x02, 0x0D, 0x0B, 0x0C, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x10, 0x00, 0x40, 0x00, 0x40,
    0x28, 0x28, 0x50, 0x50, 0x28, 0x28, 0x50, 0x50,
    0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29,
};
static const uint8_t kVparamsTandy[88] = {
    0x38, 0x28, 0x2C, 0x08, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x71, 0x50, 0x58, 0x10, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x38, 0x28, 0x2C, 0x08, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x71, 0x50, 0x58, 0x10, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x10, 0x00, 0x40, 0x00, 0x40,
    0x28, 0x28, 0x50, 0x50, 0x28, 0x28, 0x50, 0x50,
    0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29,
};
static const uint8_t kVparamsPcjr[88] = {
    0x38, 0x28, 0x2C, 0x06, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x71, 0x50, 0x5A, 0x0C, 0x1F, 0x06, 0x19, 0x1C, 0x02, 0x07, 0x06, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x38, 0x28, 0x2B, 0x06, 0x7F, 0x06, 0x64, 0x70, 0x02, 0x01, 0x26, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x71, 0x50, 0x56, 0x0C, 0x3F, 0x06, 0x32, 0x38, 0x02, 0x03, 0x26, 0x07, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x08, 0x00, 0x10, 0x00, 0x40, 0x00, 0x40,
    0x28, 0x28, 0x50, 0x50, 0x28, 0x28, 0x50, 0x50,
    0x2C, 0x28, 0x2D, 0x29, 0x2A, 0x2E, 0x1E, 0x29,
};

// The offset wraps at 64 KB. The size is passed explicitly so that text can be written without its
// terminating zero.
static void RomWrite(uint16_t off, const void *data, uint32_t size) {
    const uint8_t *p = static_cast<const uint8_t *>(data);
    for (uint32_t i = 0; i < size; ++i) phys_writeb(kRomBase + static_cast<uint16_t>(off + i), p[i]);
}
static void RomWriteB(uint16_t off, uint8_t v) { phys_writeb(kRomBase + off, v); }
static void RomWriteW(uint16_t off, uint16_t v) { phys_writew(kRomBase + off, v); }
static void RomWriteD(uint16_t off, uint32_t v) { phys_writed(kRomBase + off, v); }

// Takes size bytes of the ROM data area and returns their far pointer.
static RealPt RomTake(uint32_t size) {
    // The pointer is made before romUsed moves, so areas lie back to back in call order. The font
    // loads below depend on that.
    RealPt p = RealMake(kRomSeg, int10.romUsed);
    int10.romUsed = static_cast<uint16_t>(int10.romUsed + size);
    return p;
}

// Builds one 64-byte entry: five bytes of text geometry, sequencer 1-4, the misc register, 25
// CRTC, 20 attribute and 9 graphics registers (5 + 4 + 1 + 25 + 20 + 9 = 64).
void INT10_BuildParameterEntry(const VideoModeEntry &m, bool vga_machine, uint8_t e[64]) {
    MachineKind saved = machine;
    // The register computation goes by the global machine and chip, so both are switched for the
    // one call and put back straight after. Without the restore the rest of the BIOS would run as
    // a different adapter.
    machine = vga_machine ? MACHINE_VGA : MACHINE_EGA;
    SvgaChipKind saved_chip = svgaCard;
    svgaCard = SVGA_CHIP_NONE;  // the standard registers only
    INT10_ModeRegs r;
    INT10_ComputeModeRegs(m, r);
    machine = saved;
    svgaCard = saved_chip;

    std::memset(e, 0, 64);
    e[0] = static_cast<uint8_t>(m.textColumns);
    e[1] = static_cast<uint8_t>(m.textRows - 1);
    e[2] = static_cast<uint8_t>(m.charHeight);
    e[3] = static_cast<uint8_t>(m.pageLength);
    e[4] = static_cast<uint8_t>(m.pageLength >> 8);
    // Copying starts at register 1, so the sequencer's reset register has no place in the entry.
    std::memcpy(&e[5], &r.seq[1], 4);
    e[9] = r.misc;
    std::memcpy(&e[10], r.crtc, 0x19);
    if (m.kind == VGAMODE_TEXT) {
        // The cursor shape the mode set leaves: lines 6-7 rescaled to the cell.
        uint8_t first = 6, last = 7;
        // This must follow the CRTC copy, since it replaces registers 0Ah and 0Bh in bytes 20 and
        // 21. For a 16-line cell the last line passed is 15.
        INT10_EmulateCursor(first, last, static_cast<uint8_t>(m.charHeight - 1));
        e[10 + 0x0A] = first;
        e[10 + 0x0B] = last;
    }
    std::memcpy(&e[35], r.attr, 0x14);
    std::memcpy(&e[55], r.gfx, 9);
}

// Writes the entries one after another at basepos and returns the bytes used, by which the caller
// moves romUsed.
uint16_t INT10_SetupVideoParameterTable(PhysPt basepos) {
    const bool vga = IsVga();
    const uint32_t entries = vga ? kVgaParameterEntries : kEgaParameterEntries;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t e[64] = {};
        // An index without a mode row still gets its 64 bytes, as zeros, so later entries keep
        // their places.
        if (const VideoModeEntry *row = INT10_ParameterTableRow(vga, i)) INT10_BuildParameterEntry(*row, vga, e);
        for (uint32_t b = 0; b < 64; ++b) phys_writeb(basepos + i * 64 + b, e[b]);
    }
    return static_cast<uint16_t>(entries * 64);
}

// The three tables are 88 bytes each, so one size serves whichever the machine selects. Vector 1Dh
// is pointed at the copy.
void INT10_SetupBasicVideoParameterTable() {
    const uint8_t *table = machine == MACHINE_TANDY ? kVparamsTandy : machine == MACHINE_PCJR ? kVparamsPcjr : kVparams;
    for (uint32_t i = 0; i < sizeof(kVparams); ++i) phys_writeb(PhysMake(0xF000, kBasicParamOffset) + i, table[i]);
    RealSetVec(0x1D, RealMake(0xF000, kBasicParamOffset));
}

void INT10_SetupRomMemory() {
    const bool egavga = IsEgaVga();
    // Without an EGA or VGA there is no ROM header, and the data area starts at C000:0003. With
    // one, it is moved to 100h below.
    int10.romUsed = 3;
    if (egavga) {
        // Header bytes that nothing below fills must read as zero.
        for (uint16_t i = 0; i < 0x100; ++i) RomWriteB(i, 0);
        // 55h AAh is the signature of an adapter ROM. The length byte that follows must agree with
        // kRomSize: 40h * 512 = 8000h, the range the checksum covers.
        RomWriteB(0, 0x55);
        RomWriteB(1, 0xAA);
        RomWriteB(2, 0x40);  // 32 KB in 512-byte blocks
        RomWrite(0x1E, "IBM ", 4);
        if (IsVga()) {
            // Each chip's text has its own fixed offset, and they end below 100h, so they stay
            // clear of the data area.
            switch (svgaCard) {
            case SVGA_CHIP_S3_TRIO64: RomWrite(0x3F, "S3 86C764", 9); break;
            case SVGA_CHIP_PVGA1A:
                RomWrite(0x48, " WESTERN ", 9);
                RomWrite(0x7D, "VGA=", 4);
                break;
            case SVGA_CHIP_ET4000:
            case SVGA_CHIP_ET3000: RomWrite(0x75, " Tseng ", 7); break;
            default: break;
            }
        }
        int10.romUsed = 0x100;
    }
    if (IsS3()) INT10_SetupVESA();

    // The 8-line font is handed out in halves of 128 characters * 8 bytes, because vector 1Fh
    // needs a pointer to the upper half.
    int10.font8First = RomTake(1024);
    RomWrite(RealOff(int10.font8First), int10_font_08, 1024);
    // This half must directly follow the first: INT10_ReloadFont loads 256 characters from
    // font8First and runs on into it.
    int10.font8Second = RomTake(1024);
    RomWrite(RealOff(int10.font8Second), int10_font_08 + 1024, 1024);
    int10.font14 = RomTake(sizeof(int10_font_14));
    RomWrite(RealOff(int10.font14), int10_font_14, sizeof(int10_font_14));
    // Keep this right behind font14. When INT10_LoadFont gets map bit 7, it reads the replacement
    // list from the bytes where the glyphs end. The same holds for the 16-line pair.
    int10.font14Alternate = RomTake(sizeof(int10_font_14_alternate));
    RomWrite(RealOff(int10.font14Alternate), int10_font_14_alternate, sizeof(int10_font_14_alternate));
    int10.font16 = RomTake(sizeof(int10_font_16));
    RomWrite(RealOff(int10.font16), int10_font_16, sizeof(int10_font_16));
    int10.font16Alternate = RomTake(sizeof(int10_font_16_alternate));
    RomWrite(RealOff(int10.font16Alternate), int10_font_16_alternate, sizeof(int10_font_16_alternate));
    int10.staticFunctionality = RomTake(sizeof(kStaticFunctionality));
    RomWrite(RealOff(int10.staticFunctionality), kStaticFunctionality, sizeof(kStaticFunctionality));

    // The old BIOS kept its graphics font here.
    for (uint32_t i = 0; i < 1024; ++i) phys_writeb(PhysMake(0xF000, kGraphicsFontOffset) + i, int10_font_08[i]);
    // Vector 1Fh covers codes 80h-FFh; the copy in the system ROM holds 00h-7Fh.
    RealSetVec(0x1F, int10.font8Second);

    if (egavga) {
        // The size is known only once the table is built, so the pointer is recorded first and
        // romUsed is moved by the returned length.
        int10.videoParameterTable = RealMake(kRomSeg, int10.romUsed);
        int10.romUsed = static_cast<uint16_t>(int10.romUsed + INT10_SetupVideoParameterTable(kRomBase + int10.romUsed));
        if (IsVga()) {
            // A four-byte head and 16 words. The first byte is the entry count that
            // INT10_DisplayCombinationCode checks its index against, and the pairs start at offset
            // 4.
            int10.displayCombinationTable = RomTake(4 + 2 * 16);
            uint16_t off = RealOff(int10.displayCombinationTable);
            RomWriteB(off, 0x10);
            RomWriteB(off + 1, 0x01);
            RomWriteB(off + 2, 0x08);
            RomWriteB(off + 3, 0x00);
            for (uint16_t i = 0; i < 16; ++i) RomWriteW(off + 4 + 2 * i, kDisplayCombinations[i]);

            // The length word, the pointer to the combination table at offset 2 and five empty
            // pointers make 26 bytes.
            int10.secondarySavePointers = RomTake(26);
            off = RealOff(int10.secondarySavePointers);
            RomWriteW(off, 26);
            RomWriteD(off + 2, int10.displayCombinationTable);
            for (uint16_t i = 0; i < 5; ++i) RomWriteD(off + 6 + 4 * i, 0);
        }
        int10.videoSavePointers = RomTake(28);
        uint16_t off = RealOff(int10.videoSavePointers);
        RomWriteD(off, int10.videoParameterTable);
        RomWriteD(off + 4, 0);
        RomWriteD(off + 8, 0);
        RomWriteD(off + 12, 0);
        // The fifth pointer, at offset 10h, leads to the secondary table. It is zero on an EGA,
        // which the combination code lookup takes as having no table.
        RomWriteD(off + 16, IsVga() ? int10.secondarySavePointers : 0);
        RomWriteD(off + 20, 0);
        RomWriteD(off + 24, 0);
    }

    INT10_SetupBasicVideoParameterTable();
    if (IsTandyPcjr()) RealSetVec(0x44, RealMake(0xF000, kGraphicsFontOffset));
    // Has to stay last, since the sum covers the ROM bytes written above.
    INT10_SetupRomMemoryChecksum();
}

void INT10_SetupRomMemoryChecksum() {
    if (!IsEgaVga()) return;
    uint8_t sum = 0;
    // The last byte is left out of the sum, so this can be repeated after any change. A sum of 3Ch
    // stores C4h, and the 32 KB then add up to zero modulo 256.
    for (uint32_t i = 0; i < kRomSize - 1; ++i) sum = static_cast<uint8_t>(sum + phys_readb(kRomBase + i));
    phys_writeb(kRomBase + kRomSize - 1, static_cast<uint8_t>(-sum));
}

// Writes the fonts back to the places they were given at start-up, without taking new ROM space.
void INT10_ReloadRomFonts() {
    RomWrite(RealOff(int10.font16), int10_font_16, sizeof(int10_font_16));
    RomWrite(RealOff(int10.font14), int10_font_14, sizeof(int10_font_14));
    RomWrite(RealOff(int10.font8First), int10_font_08, 1024);
    RomWrite(RealOff(int10.font8Second), int10_font_08 + 1024, 1024);
    // Only the first character code of each replacement list is rewritten. A zero there would end
    // the list at once in INT10_LoadFont.
    RomWriteB(RealOff(int10.font16Alternate), 0x1D);
    RomWriteB(RealOff(int10.font14Alternate), 0x1D);
    INT10_SetupRomMemoryChecksum();
}

const char *INT10_TandyConfig() { return kTandyConfig; }

// A block is 256 cells of 32 bytes, 8 KB. Blocks 0-3 lie 16 KB apart and blocks 4-7 fill the gaps,
// so block 4 is at 2000h.
static const uint16_t kFontBlockOffset[8] = {0x0000, 0x4000, 0x8000, 0xC000, 0x2000, 0x6000, 0xA000, 0xE000};

// Copies count packed glyphs of height bytes each into the block chosen by the low three bits of
// map, starting at character offset. Bit 7 of map adds a replacement list, and reload refits the
// current mode to the new cell height.
void INT10_LoadFont(PhysPt font, bool reload, uint16_t count, uint16_t offset, uint8_t map, uint8_t height) {
    // A cell holds at most 32 lines; larger heights would run into the next character.
    if (height == 0 || height > kMaxCharHeight) return;
    // Codes past FFh would spill into another block.
    if (offset > 0xFF) return;
    // With offset F0h and count 32, 16 characters are loaded.
    if (count > 0x100 - offset) count = static_cast<uint16_t>(0x100 - offset);

    const uint16_t crtc = CrtcPort();
    // Characters live in plane 2. These writes open that plane alone, with sequential addressing,
    // write mode 0 and the 64 KB window at A000h.
    WriteSeq(2, 0x04);
    WriteSeq(4, 0x07);
    WriteGfx(4, 0x02);
    WriteGfx(5, 0x00);
    WriteGfx(6, 0x04);

    const uint16_t block = kFontBlockOffset[map & 7];
    for (uint32_t i = 0; i < count; ++i) {
        // Cells are 32 bytes apart whatever the height: character 41h of block 1 starts at 4000h +
        // 820h = 4820h. Lines past height keep their old contents.
        PhysPt target = 0xA0000 + static_cast<uint16_t>(block + (offset + i) * 32);
        for (uint32_t l = 0; l < height; ++l) mem_writeb(target + l, mem_readb(font + l));
        font += height;
    }
    if (map & 0x80) {
        // A replacement list follows the font; 256 entries at most, so an unterminated one ends.
        for (uint32_t n = 0; n < 256; ++n) {
            // An entry is a character code and its glyph, 15 bytes for a 14-line font. Code 0 ends
            // the list, so character 0 cannot be replaced this way.
            uint8_t code = mem_readb(font);
            if (code == 0) break;
            PhysPt target = 0xA0000 + static_cast<uint16_t>(block + code * 32);
            for (uint32_t l = 0; l < height; ++l) mem_writeb(target + l, mem_readb(font + 1 + l));
            font += height + 1u;
        }
    }

    // Back to text access: planes 0 and 1, odd/even addressing, and the window at B000h for a CRTC
    // at 3B4h or at B800h otherwise. These are fixed values, not the ones found on entry.
    WriteSeq(2, 0x03);
    WriteSeq(4, 0x03);
    WriteGfx(4, 0x00);
    WriteGfx(5, 0x10);
    WriteGfx(6, crtc == 0x3B4 ? 0x0A : 0x0E);

    if (reload && CurMode) {
        // The upper three bits of this register belong to other settings and are kept; height - 1
        // is at most 31 and fits the lower five.
        WriteCrtc(crtc, 0x09, static_cast<uint8_t>((ReadCrtc(crtc, 0x09) & 0xE0) | (height - 1)));
        uint32_t rows = CurMode->screenHeight / height;
        // Ends the display after the last whole row. 400 lines with a 14-line cell give 28 rows
        // and 28 * 14 - 1 = 391. In 200-line modes each line is scanned twice, so 25 rows of 8
        // give 399. Register 12h takes the low eight bits.
        uint32_t vde = rows * height * (CurMode->screenHeight == 200 ? 2 : 1) - 1;
        WriteCrtc(crtc, 0x12, static_cast<uint8_t>(vde));
        // In mode 7 the underline moves to the last line of the new cell.
        if (CurMode->mode == 7)
            WriteCrtc(crtc, 0x14, static_cast<uint8_t>((ReadCrtc(crtc, 0x14) & 0xE0) | (height - 1)));
        bda::wb(bda::kRows, static_cast<uint8_t>(rows - 1));
        bda::wb(bda::kCharHeight, height);
        // Two bytes per cell and 256 spare: 50 rows of 80 columns give 8256.
        bda::ww(bda::kPageLength, static_cast<uint16_t>(rows * bda::rb(bda::kColumns) * 2 + 256));
        // The cursor takes the last two lines of a small cell, 6-7 for height 8, and sits one line
        // higher in a tall one, 13-14 for height 16.
        if (height <= 13) INT10_SetCursorShape(static_cast<uint8_t>(height - 2), static_cast<uint8_t>(height - 1));
        else INT10_SetCursorShape(static_cast<uint8_t>(height - 3), static_cast<uint8_t>(height - 2));
    }
}

// Loads the ROM font matching the current cell height into block 0. Reload is false, so the screen
// geometry and the data area stay as they are.
void INT10_ReloadFont() {
    if (!CurMode) return;
    const bool plain_vga = IsVga() && svgaCard == SVGA_CHIP_NONE;
    switch (CurMode->charHeight) {
    case 14:
        INT10_LoadFont(Real2Phys(int10.font14), false, 256, 0, (plain_vga && CurMode->mode == 7) ? 0x80 : 0, 14);
        break;
    case 8: INT10_LoadFont(Real2Phys(int10.font8First), false, 256, 0, 0, 8); break;
    default: INT10_LoadFont(Real2Phys(int10.font16), false, 256, 0, plain_vga ? 0x80 : 0, 16); break;
    }
}
