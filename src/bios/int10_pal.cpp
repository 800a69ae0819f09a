// Video BIOS palette services: attribute controller palette, Tandy video array and PCjr gate array,
// CGA colour select, and the VGA DAC with paging, PEL mask and grey-scale summing.
#include "bios/int10.h"
#include "bios/int10_internal.h"

// Turns palette and DAC requests into the port writes the emulated adapter expects. The palette,
// border and colour-select setters branch on the machine and do nothing on one they have no case
// for, while the DAC services go straight to the VGA ports. Changes to colour select and blinking
// are also stored in the BIOS data area, where later calls read them back. The attribute
// controller takes index and data through one port, so the order of accesses matters, and the
// attribute setters finish with AttrEnd.
static constexpr uint8_t kAttrDisplayOn = 0x20;

// An attribute index with bit 5 clear takes the palette away from the display and blanks the
// screen. Writing an index with bit 5 set brings the picture back, so this must follow the last
// register write.
static void AttrEnd() { IO_WriteB(kVgaAttrIndex, kAttrDisplayOn); }

// The weights add up to 256, so the division gives a weighted mean and the 128 rounds it. Pure red
// 63 gives (4851 + 128) / 256 = 19. From a sum of 16256 on the rounded result would be 64, beyond
// a 6-bit DAC level, hence the cap at 63.
static uint8_t GreyOf(uint8_t red, uint8_t green, uint8_t blue) {
    uint32_t s = 77u * red + 151u * green + 28u * blue;
    return s > 16255 ? 63 : static_cast<uint8_t>((s + 128) / 256);
}

static bool GreyConvert() { return (bda::rb(bda::kModeSetCtl) & 0x06) != 0; }

// The index goes to 3DAh and the data to 3DEh. The closing 0 moves the index off the register just
// written.
static void TandyVideoArray(uint8_t reg, uint8_t val) {
    IO_WriteB(0x3DA, reg);
    IO_WriteB(0x3DE, val);
    IO_WriteB(0x3DA, 0);
}

static void PcjrGateArray(uint8_t reg, uint8_t val) {
    // Index and data share port 3DAh here. The read resets the port, so the next write is taken as
    // an index whatever state the guest left behind.
    IO_ReadB(0x3DA);
    IO_WriteB(0x3DA, reg);
    IO_WriteB(0x3DA, val);
    IO_WriteB(0x3DA, 0);
}

void INT10_SetSinglePaletteRegister(uint8_t reg, uint8_t val) {
    switch (machine) {
    case MACHINE_PCJR: PcjrGateArray(static_cast<uint8_t>(0x10 + (reg & 0x0F)), val); break;
    case MACHINE_TANDY: {
        int32_t index = -1;
        VGAModes mode = INT10_AdapterMode();
        if (mode == VGAMODE_TANDY4) {
            if (CurMode && CurMode->mode == 0x0A) index = reg + 0x10;
            else if (reg == 0) index = 0x10;
            else if (reg <= 3) index = 0x18 + 2 * reg + ((bda::rb(bda::kColorSelect) & 0x20) ? 1 : 0);
        } else if (mode == VGAMODE_TANDY2) {
            if (reg <= 15) index = reg == 1 ? 0x2F : reg + 0x20;
        } else {
            index = reg + 0x10;
        }
        // Besides the -1 of an unmapped register, this catches sums that no longer fit a byte,
        // such as F0h + 10h = 100h, which the cast would turn into register 0.
        if (index < 0 || index > 0xFF) {
            IO_WriteB(0x3DA, 0);
        } else {
            TandyVideoArray(static_cast<uint8_t>(index), val);
        }
        break;
    }
    case MACHINE_EGA:
    case MACHINE_VGA:
        // EGA decodes five bits, so 31h reaches the border register 11h. On VGA the same number is
        // above 14h and is ignored, though the display is still switched on afterwards.
        if (machine == MACHINE_EGA) reg &= 0x1F;
        if (reg <= 0x14) WriteAttr(reg, val);
        AttrEnd();
        break;
    default: break;
    }
}

void INT10_SetOverscanBorderColor(uint8_t val) {
    switch (machine) {
    case MACHINE_PCJR: PcjrGateArray(0x02, val); break;
    case MACHINE_TANDY: TandyVideoArray(0x02, val); break;
    case MACHINE_EGA:
    case MACHINE_VGA:
        WriteAttr(0x11, val);
        AttrEnd();
        break;
    default: break;
    }
}

// The guest table holds 17 bytes: sixteen colours, then the border colour at offset 16.
void INT10_SetAllPaletteRegisters(LinearPt data) {
    switch (machine) {
    case MACHINE_PCJR:
        for (uint8_t i = 0; i < 16; ++i) PcjrGateArray(static_cast<uint8_t>(0x10 + i), mem_readb(data + i));
        PcjrGateArray(0x02, mem_readb(data + 16));
        break;
    case MACHINE_TANDY:
        for (uint8_t i = 0; i < 16; ++i) TandyVideoArray(static_cast<uint8_t>(0x10 + i), mem_readb(data + i));
        TandyVideoArray(0x02, mem_readb(data + 16));
        break;
    case MACHINE_EGA:
    case MACHINE_VGA:
        for (uint8_t i = 0; i < 16; ++i) WriteAttr(i, mem_readb(data + i));
        WriteAttr(0x11, mem_readb(data + 16));
        AttrEnd();
        break;
    default: break;
    }
}

void INT10_ToggleBlinkingBit(uint8_t state) {
    if (IsVga()) {
        if (IsS3() && state > 1) return;
        uint8_t value = ReadAttr(0x10);
        // Bit 3 of the mode control register selects blinking over bright backgrounds. A value of
        // 0Ch with state 0 becomes 04h, and the other bits survive.
        if (state <= 1) value = static_cast<uint8_t>((value & 0xF7) | (state << 3));
        WriteAttr(0x10, value);
        AttrEnd();
        if (state <= 1) {
            // Bit 5 of the BIOS mode byte mirrors the blink setting, so it has to change together
            // with the register.
            uint8_t msr = static_cast<uint8_t>((bda::rb(bda::kModeControl) & ~0x20) | (state << 5));
            bda::wb(bda::kModeControl, msr);
        }
    } else if (machine == MACHINE_EGA) {
        // EGA attribute registers cannot be read back, so the value is rebuilt from the current
        // mode instead of modified. That works just for text modes, where the character width
        // decides bit 2.
        if (!CurMode || CurMode->kind != VGAMODE_TEXT) return;
        uint8_t value = CurMode->charWidth == 9 ? 0x04 : 0x00;
        if (state) value |= 0x08;
        WriteAttr(0x10, value);
        AttrEnd();
        uint8_t msr = static_cast<uint8_t>((bda::rb(bda::kModeControl) & ~0x20) | (state ? 0x20 : 0));
        bda::wb(bda::kModeControl, msr);
    }
}

void INT10_GetSinglePaletteRegister(uint8_t reg, uint8_t *val) {
    // For a register out of range the caller's variable is left untouched.
    if (reg > 0x14) return;
    ResetAttrFlipFlop();
    IO_WriteB(kVgaAttrIndex, reg | 0x20);
    *val = IO_ReadB(kVgaAttrRead);
    // Reading does not advance the index/data toggle, so the port still expects data. Writing the
    // same value back completes the pair without changing the register.
    IO_WriteB(kVgaAttrIndex, *val);
}

void INT10_GetOverscanBorderColor(uint8_t *val) {
    ResetAttrFlipFlop();
    IO_WriteB(kVgaAttrIndex, 0x31);
    *val = IO_ReadB(kVgaAttrRead);
    IO_WriteB(kVgaAttrIndex, *val);
}

void INT10_GetAllPaletteRegisters(LinearPt data) {
    for (uint8_t i = 0; i < 16; ++i) {
        // The toggle still expects data after a read, so without this reset the next index would
        // be stored as a palette value.
        ResetAttrFlipFlop();
        IO_WriteB(kVgaAttrIndex, i);
        mem_writeb(data + i, IO_ReadB(kVgaAttrRead));
    }
    ResetAttrFlipFlop();
    // Bit 5 in this last index turns the display back on after the loop's indexes had it off.
    IO_WriteB(kVgaAttrIndex, 0x11 | 0x20);
    mem_writeb(data + 16, IO_ReadB(kVgaAttrRead));
}

void INT10_SetSingleDACRegister(uint8_t index, uint8_t red, uint8_t green, uint8_t blue) {
    IO_WriteB(kVgaDacWriteIndex, index);
    if (GreyConvert()) {
        uint8_t grey = GreyOf(red, green, blue);
        IO_WriteB(kVgaDacData, grey);
        IO_WriteB(kVgaDacData, grey);
        IO_WriteB(kVgaDacData, grey);
    } else {
        IO_WriteB(kVgaDacData, red);
        IO_WriteB(kVgaDacData, green);
        IO_WriteB(kVgaDacData, blue);
    }
}

void INT10_GetSingleDACRegister(uint8_t index, uint8_t *red, uint8_t *green, uint8_t *blue) {
    IO_WriteB(kVgaDacReadIndex, index);
    *red = IO_ReadB(kVgaDacData);
    *green = IO_ReadB(kVgaDacData);
    *blue = IO_ReadB(kVgaDacData);
}

// Blocks stop at entry FFh: the DAC has 256 entries, and a count past them would wrap onto the
// caller's first entries.
static uint32_t DacBlockCount(uint16_t index, uint16_t count) {
    uint32_t first = index & 0xFF;
    // Index F0h with a count of 20h is cut to 16 entries.
    return count > 256 - first ? 256 - first : count;
}

void INT10_SetDACBlock(uint16_t index, uint16_t count, LinearPt data) {
    // The DAC moves to the next entry after three data bytes, so one index write serves the whole
    // block.
    IO_WriteB(kVgaDacWriteIndex, static_cast<uint8_t>(index));
    const bool grey = GreyConvert();
    const uint32_t n = DacBlockCount(index, count);
    for (uint32_t i = 0; i < n; ++i, data += 3) {
        uint8_t red = mem_readb(data), green = mem_readb(data + 1), blue = mem_readb(data + 2);
        if (grey) red = green = blue = GreyOf(red, green, blue);
        IO_WriteB(kVgaDacData, red);
        IO_WriteB(kVgaDacData, green);
        IO_WriteB(kVgaDacData, blue);
    }
}

void INT10_GetDACBlock(uint16_t index, uint16_t count, LinearPt data) {
    IO_WriteB(kVgaDacReadIndex, static_cast<uint8_t>(index));
    const uint32_t n = DacBlockCount(index, count);
    for (uint32_t i = 0; i < n; ++i, data += 3) {
        mem_writeb(data, IO_ReadB(kVgaDacData));
        mem_writeb(data + 1, IO_ReadB(kVgaDacData));
        mem_writeb(data + 2, IO_ReadB(kVgaDacData));
    }
}

void INT10_SelectDACPage(uint8_t function, uint8_t mode) {
    uint8_t old = ReadAttr(0x10);
    if (function == 0) {
        old = static_cast<uint8_t>(mode ? (old | 0x80) : (old & 0x7F));
        IO_WriteB(kVgaAttrIndex, old);
    } else {
        IO_WriteB(kVgaAttrIndex, old);
        // With bit 7 of register 10h clear there are four pages of 64 entries, numbered in bits 2
        // and 3, so page 3 is stored as 0Ch. With it set there are sixteen pages of 16 entries and
        // the number is used as it is.
        if (!(old & 0x80)) mode = static_cast<uint8_t>(mode << 2);
        mode &= 0x0F;
        WriteAttr(0x14, mode);
    }
    AttrEnd();
}

void INT10_GetDACPage(uint8_t *mode, uint8_t *page) {
    uint8_t reg10 = ReadAttr(0x10);
    IO_WriteB(kVgaAttrIndex, reg10);
    *mode = (reg10 & 0x80) ? 1 : 0;
    uint8_t reg14 = ReadAttr(0x14);
    // This undoes the shift of INT10_SelectDACPage: 0Ch reads back as page 3 in 64-entry mode and
    // as page 12 in 16-entry mode.
    IO_WriteB(kVgaAttrIndex, reg14);
    *page = *mode ? (reg14 & 0x0F) : ((reg14 & 0x0C) >> 2);
    AttrEnd();
}

void INT10_SetPelMask(uint8_t mask) { IO_WriteB(kVgaPelMask, mask); }
void INT10_GetPelMask(uint8_t *mask) { *mask = IO_ReadB(kVgaPelMask); }

void INT10_PerformGrayScaleSumming(uint16_t start_reg, uint16_t count) {
    if (count > 256) count = 256;
    for (uint16_t ct = 0; ct < count; ++ct) {
        // The byte cast wraps past FFh, unlike the block calls, which stop there. Start F0h with
        // count 20h converts F0h-FFh and then 00h-0Fh.
        uint8_t index = static_cast<uint8_t>(start_reg + ct);
        uint8_t red, green, blue;
        INT10_GetSingleDACRegister(index, &red, &green, &blue);
        uint8_t grey = GreyOf(red, green, blue);
        INT10_SetSingleDACRegister(index, grey, grey, grey);
    }
}

void INT10_SetBackgroundBorder(uint8_t val) {
    uint8_t color_select = bda::rb(bda::kColorSelect);
    const uint8_t old_select = color_select;
    // The low five bits come from the caller. Bit 5, the palette choice kept by
    // INT10_SetColorSelect, must survive.
    color_select = static_cast<uint8_t>((color_select & 0xE0) | (val & 0x1F));
    bda::wb(bda::kColorSelect, color_select);
    const uint8_t mode = CurMode ? static_cast<uint8_t>(CurMode->mode) : 0;
    switch (machine) {
    case MACHINE_CGA: IO_WriteB(0x3D9, color_select); break;
    case MACHINE_TANDY:
        switch (mode) {
        case 0x06: IO_WriteB(0x3D9, color_select); break;
        case 0x07: break;
        case 0x08:
        case 0x09:
            INT10_SetOverscanBorderColor(val);
            INT10_SetSinglePaletteRegister(0, val);
            IO_WriteB(0x3D9, color_select);
            break;
        case 0x0A: IO_WriteB(0x3D9, 0); break;
        default:
            INT10_SetOverscanBorderColor(val);
            IO_WriteB(0x3D9, color_select);
            break;
        }
        break;
    case MACHINE_PCJR:
        if (INT10_AdapterMode() != VGAMODE_TANDY_TEXT) PcjrGateArray(0x10, val & 0x0F);
        PcjrGateArray(0x02, val & 0x0F);
        break;
    case MACHINE_EGA:
    case MACHINE_VGA: {
        // Intensity moves from bit 3 of the CGA colour to bit 4 of the attribute value, so 0Ch
        // becomes 14h.
        uint8_t c = static_cast<uint8_t>((val & 0x07) | ((val & 0x08) << 1));
        INT10_SetOverscanBorderColor(c);
        if (mode >= 4) {
            INT10_SetSinglePaletteRegister(0, c);
            // Rebuilds colours 1 to 3 from the stored palette choice and the new intensity. With
            // bit 5 stored and val 10h, p is 11h and the registers get 13h, 15h and 17h.
            uint8_t p = static_cast<uint8_t>(((old_select >> 5) & 1) | (val & 0x10));
            INT10_SetSinglePaletteRegister(1, static_cast<uint8_t>(p | 2));
            INT10_SetSinglePaletteRegister(2, static_cast<uint8_t>(p | 4));
            INT10_SetSinglePaletteRegister(3, static_cast<uint8_t>(p | 6));
        }
        break;
    }
    default: break;
    }
}

void INT10_SetColorSelect(uint8_t val) {
    uint8_t temp = static_cast<uint8_t>((bda::rb(bda::kColorSelect) & 0xDF) | ((val & 1) ? 0x20 : 0));
    bda::wb(bda::kColorSelect, temp);
    const uint8_t mode = CurMode ? static_cast<uint8_t>(CurMode->mode) : 0;
    switch (machine) {
    case MACHINE_CGA:
    case MACHINE_TANDY: IO_WriteB(0x3D9, temp); break;
    case MACHINE_PCJR: {
        IO_ReadB(0x3DA);
        // The lambda does no read of its own: after the one above, index and data writes
        // alternate, and each call makes a full pair.
        auto ga = [](uint8_t reg, uint8_t v) {
            IO_WriteB(0x3DA, reg);
            IO_WriteB(0x3DA, v);
        };
        switch (INT10_AdapterMode()) {
        case VGAMODE_TANDY2: ga(0x11, (val & 1) ? 0x0F : 0); break;
        case VGAMODE_TANDY4:
            if (val & 1) ga(0x11, 0x03), ga(0x12, 0x05), ga(0x13, 0x0F);
            else ga(0x11, 0x02), ga(0x12, 0x04), ga(0x13, 0x06);
            break;
        default:
            // Other modes get an identity palette for colours 1 to 15, whatever val says.
            for (uint8_t i = 0x11; i < 0x1F; ++i) ga(i, static_cast<uint8_t>(i - 0x10));
            ga(0x1F, 15);
            break;
        }
        IO_WriteB(0x3DA, 0);
        break;
    }
    case MACHINE_EGA:
    case MACHINE_VGA:
        if (mode >= 4) {
            // Bit 4 keeps the intensity set by INT10_SetBackgroundBorder. Without it, val 0 gives
            // 2, 4, 6 and val 1 gives 3, 5, 7.
            uint8_t p = static_cast<uint8_t>((val & 1) | (bda::rb(bda::kColorSelect) & 0x10) | 2);
            INT10_SetSinglePaletteRegister(1, p);
            INT10_SetSinglePaletteRegister(2, static_cast<uint8_t>(p + 2));
            INT10_SetSinglePaletteRegister(3, static_cast<uint8_t>(p + 4));
        }
        break;
    default: break;
    }
}
