// The INT 10h dispatcher and the video BIOS start-up.
#include "bios/int10.h"

#include "bios/int10_internal.h"
#include "bios/mouse.h"
#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "machine/setup.h"

// Answers the video interrupt by dispatching on AH and leaving results in the emulated registers.
// INT10_Init clears the shared int10 state, installs the callback on vector 10h, builds the ROM
// data, seeds the BIOS data area and sets mode 3, in that order. INT10_Handler then serves each
// call, passing the larger function groups to helpers that dispatch again on AL or BL. Much of the
// state lives in the BIOS data area, where programs can read it too. Mode sets and font loads are
// bracketed by the mouse hooks.
Int10State int10;
static uint32_t call_10 = 0;

// The mouse driver keeps its cursor off the screen while a mode or font changes.
void INT10_MouseBeforeMode(bool setmode) { Mouse_BeforeNewVideoMode(setmode); }
void INT10_MouseAfterMode(bool setmode) { Mouse_AfterNewVideoMode(setmode); }

static LinearPt EsAddress(uint16_t off) { return SegPhys(es) + off; }

// On Tandy and PCjr, AL from 80h up works on two page numbers packed into one byte: BH in bits 0-2
// and BL in bits 3-5. Other calls select the active display page.
static void SelectPage() {
    if (IsTandyPcjr() && reg_al >= 0x80) {
        uint8_t crtcpu = bda::rb(bda::kDccIndex);
        switch (reg_al) {
        case 0x80:
            reg_bh = crtcpu & 7;
            reg_bl = (crtcpu >> 3) & 7;
            return;
        case 0x81: crtcpu = static_cast<uint8_t>((crtcpu & 0xC7) | ((reg_bl & 7) << 3)); break;
        case 0x82: crtcpu = static_cast<uint8_t>((crtcpu & 0xF8) | (reg_bh & 7)); break;
        // Bits 6 and 7 are kept. BH = 6 and BL = 7 give 3Eh in the low six bits.
        case 0x83: crtcpu = static_cast<uint8_t>((crtcpu & 0xC0) | (reg_bh & 7) | ((reg_bl & 7) << 3)); break;
        default: break;
        }
        // The PCjr also returns both page numbers after a set call; on the Tandy only 80h reports
        // them.
        if (machine == MACHINE_PCJR) {
            reg_bh = crtcpu & 7;
            reg_bl = (crtcpu >> 3) & 7;
        }
        IO_WriteB(0x3DF, crtcpu);
        // The pages are read back from this byte and not from the port, so the two must be written
        // together.
        bda::wb(bda::kDccIndex, crtcpu);
        return;
    }
    INT10_SetActivePage(reg_al);
}

// The data area holds the number of rows minus one: 13 means 14 rows, 42 means 43, and the default
// of 24 means 25. BL = 0 takes the row count from DL, so DL = 30 stores 29.
static void RowsFromBl() {
    uint8_t rows;
    switch (reg_bl) {
    case 0: rows = static_cast<uint8_t>(reg_dl - 1); break;
    case 1: rows = 13; break;
    case 3: rows = 42; break;
    default: rows = 24; break;
    }
    bda::wb(bda::kRows, rows);
}

// AL 00h-04h loads fonts or selects blocks, 10h-14h loads with the reload flag set, 20h-24h points
// the graphics font vectors, and 30h reports fonts. Adapters before EGA leave the registers as
// they were.
static void CharacterGenerator() {
    if (!IsEgaVga()) return;
    const bool hooks = reg_al >= 0x10 && reg_al <= 0x1F;
    // The hooks must stay paired. The early return under 30h cannot skip the closing one, because
    // hooks is false for that function.
    if (hooks) INT10_MouseBeforeMode(false);
    const bool reload = reg_al >= 0x10 && reg_al <= 0x14;
    const uint8_t block = reg_bl & 0x7F;
    switch (reg_al) {
    case 0x00:
    // The caller's font is at ES:BP, with CX characters starting at DX, each BH bytes high. The
    // ROM fonts below always load all 256 from character 0.
    case 0x10: INT10_LoadFont(EsAddress(reg_bp), reload, reg_cx, reg_dx, block, reg_bh); break;
    case 0x01:
    case 0x11: INT10_LoadFont(Real2Phys(int10.font14), reload, 256, 0, block, 14); break;
    case 0x02:
    case 0x12: INT10_LoadFont(Real2Phys(int10.font8First), reload, 256, 0, block, 8); break;
    case 0x03: WriteSeq(3, reg_bl); break;
    case 0x04:
    case 0x14:
        if (IsVga()) INT10_LoadFont(Real2Phys(int10.font16), reload, 256, 0, block, 16);
        break;
    // Only the vector changes here; 21h to 24h also record the character height and rows that go
    // with their font.
    case 0x20: RealSetVec(0x1F, RealMake(SegValue(es), reg_bp)); break;
    case 0x21:
        RealSetVec(0x43, RealMake(SegValue(es), reg_bp));
        bda::ww(bda::kCharHeight, reg_cx);
        RowsFromBl();
        break;
    case 0x22:
        RealSetVec(0x43, int10.font14);
        bda::ww(bda::kCharHeight, 14);
        RowsFromBl();
        break;
    case 0x23:
        RealSetVec(0x43, int10.font8First);
        bda::ww(bda::kCharHeight, 8);
        RowsFromBl();
        break;
    case 0x24:
        if (!IsVga()) break;
        RealSetVec(0x43, int10.font16);
        bda::ww(bda::kCharHeight, 16);
        RowsFromBl();
        break;
    case 0x30: {
        RealPt font = 0;
        bool give = true;
        switch (reg_bh) {
        case 0: font = RealGetVec(0x1F); break;
        case 1: font = RealGetVec(0x43); break;
        case 2: font = int10.font14; break;
        case 3: font = int10.font8First; break;
        case 4: font = int10.font8Second; break;
        case 5: font = int10.font14Alternate; break;
        case 6:
        case 7:
            // Without a VGA these two fonts leave ES:BP alone, but CX and DL are still filled in.
            if (IsVga()) font = reg_bh == 6 ? int10.font16 : int10.font16Alternate;
            else give = false;
            break;
        default:
            // An unknown font number returns nothing at all, except on the ET4000, which still
            // reports height and rows.
            if (svgaCard != SVGA_CHIP_ET4000) return;
            give = false;
            break;
        }
        if (give) {
            CPU_SetSegGeneral(es, RealSeg(font));
            reg_bp = RealOff(font);
        }
        reg_cx = bda::rw(bda::kCharHeight);
        reg_dl = bda::rb(bda::kRows);
        break;
    }
    default: break;
    }
    if (hooks) INT10_MouseAfterMode(false);
}

// Dispatches on BL. From 30h on it is VGA only, and AL = 12h on return tells the caller that the
// function was accepted, while 0 means it was refused.
static void AlternateSelect() {
    if (!IsEgaVga()) return;
    if (reg_bl == 0x10) {
        reg_bh = CrtcPort() == 0x3B4 ? 1 : 0;
        reg_bl = 3;
        uint8_t switches = bda::rb(bda::kSwitches);
        // The switch byte is split into nibbles: the F9h stored at start-up gives CL = 9 and CH =
        // 0Fh.
        reg_cl = switches & 0x0F;
        reg_ch = switches >> 4;
        return;
    }
    if (reg_bl == 0x20) return;
    if (!IsVga()) return;
    // The ET4000 looks at bit 0 alone, so the range checks below cannot refuse a value there.
    if (reg_bl >= 0x31 && reg_bl <= 0x34 && svgaCard == SVGA_CHIP_ET4000) reg_al &= 1;
    switch (reg_bl) {
    case 0x30: {
        if (svgaCard != SVGA_CHIP_NONE && reg_al > 2) {
            reg_al = 0;
            return;
        }
        // AL chooses 200, 350 or 400 scan lines through bits 7 and 4 of the mode-set byte, with a
        // matching switch nibble. From the initial 51h, AL = 0 gives C1h and nibble 8, AL = 1
        // gives 41h and nibble 9, and AL = 2 gives 51h and nibble 9.
        uint8_t modeset = bda::rb(bda::kModeSetCtl), nibble;
        switch (reg_al) {
        case 0: modeset = static_cast<uint8_t>((modeset & 0x6F) | 0x80), nibble = 8; break;
        case 1: modeset = modeset & 0x6F, nibble = 9; break;
        case 2: modeset = static_cast<uint8_t>((modeset & 0x6F) | 0x10), nibble = 9; break;
        default: modeset = modeset & 0xEF, nibble = 8; break;
        }
        bda::wb(bda::kModeSetCtl, modeset);
        bda::wb(bda::kSwitches, static_cast<uint8_t>((bda::rb(bda::kSwitches) & 0xF0) | nibble));
        reg_al = 0x12;
        return;
    }
    case 0x31:
    case 0x33:
    case 0x34:
        if (reg_al > 1) {
            reg_al = 0;
            return;
        }
        if (reg_bl == 0x31) {
            uint8_t v = bda::rb(bda::kModeSetCtl);
            bda::wb(bda::kModeSetCtl, reg_al ? (v | 0x08) : (v & 0xF7));
        } else if (reg_bl == 0x33) {
            uint8_t v = bda::rb(bda::kModeSetCtl);
            // The sense is reversed from 31h: AL = 1 clears the bit and AL = 0 sets it.
            bda::wb(bda::kModeSetCtl, reg_al ? (v & 0xFD) : (v | 0x02));
        } else {
            uint8_t v = bda::rb(bda::kVideoCtl);
            bda::wb(bda::kVideoCtl, static_cast<uint8_t>((v & 0xFE) | reg_al));
        }
        reg_al = 0x12;
        return;
    // These two are acknowledged without changing any state; only 32h checks its argument.
    case 0x32:
    case 0x35:
        if (reg_bl == 0x32 && reg_al > 1) {
            reg_al = 0;
            return;
        }
        reg_al = 0x12;
        return;
    case 0x36: {
        if (IsS3() && reg_al > 1) {
            reg_al = 0;
            return;
        }
        uint8_t clocking = ReadSeq(1);
        // Bit 5 of the sequencer's clocking mode register blanks the screen. The other bits are
        // read first and kept, since they hold the character clock settings.
        WriteSeq(1, reg_al ? (clocking | 0x20) : (clocking & 0xDF));
        reg_al = 0x12;
        return;
    }
    default: reg_al = 0; return;
    }
}

// Split in two because the first functions also serve older adapters; everything past the VGA test
// involves the DAC or reads registers back.
static void PaletteFunctions() {
    const bool vga = IsVga();
    switch (reg_al) {
    case 0x00: INT10_SetSinglePaletteRegister(reg_bl, reg_bh); return;
    case 0x01: INT10_SetOverscanBorderColor(reg_bh); return;
    case 0x02: INT10_SetAllPaletteRegisters(EsAddress(reg_dx)); return;
    case 0x03:
        if (IsEgaVga()) INT10_ToggleBlinkingBit(reg_bl);
        return;
    default: break;
    }
    if (!vga) return;
    switch (reg_al) {
    case 0x07: INT10_GetSinglePaletteRegister(reg_bl, &reg_bh); break;
    case 0x08: INT10_GetOverscanBorderColor(&reg_bh); break;
    case 0x09: INT10_GetAllPaletteRegisters(EsAddress(reg_dx)); break;
    // The colour components travel as DH red, CH green and CL blue, both here and in the read
    // function 15h.
    case 0x10: INT10_SetSingleDACRegister(reg_bl, reg_dh, reg_ch, reg_cl); break;
    case 0x12: INT10_SetDACBlock(reg_bx, reg_cx, EsAddress(reg_dx)); break;
    case 0x13: INT10_SelectDACPage(reg_bl, reg_bh); break;
    case 0x15: INT10_GetSingleDACRegister(reg_bl, &reg_dh, &reg_ch, &reg_cl); break;
    case 0x17: INT10_GetDACBlock(reg_bx, reg_cx, EsAddress(reg_dx)); break;
    case 0x18: INT10_SetPelMask(reg_bl); break;
    case 0x19:
        INT10_GetPelMask(&reg_bl);
        reg_bh = 0;
        break;
    case 0x1A: INT10_GetDACPage(&reg_bl, &reg_bh); break;
    case 0x1B: INT10_PerformGrayScaleSumming(reg_bx, reg_cx); break;
    default: break;
    }
}

// AL = 4Fh on return marks a function as supported and AH holds its status, 0 for success. An
// unknown function returns AL = 0 instead.
static void VesaFunctions() {
    switch (reg_al) {
    case 0x00:
        reg_al = 0x4F;
        reg_ah = VESA_GetSVGAInformation(SegValue(es), reg_di);
        break;
    case 0x01:
        reg_al = 0x4F;
        reg_ah = VESA_GetSVGAModeInformation(reg_cx, SegValue(es), reg_di);
        break;
    case 0x02:
        INT10_MouseBeforeMode(true);
        reg_ah = VESA_SetSVGAMode(reg_bx);
        reg_al = 0x4F;
        INT10_MouseAfterMode(true);
        break;
    case 0x03:
        reg_al = 0x4F;
        reg_ah = VESA_GetSVGAMode(&reg_bx);
        break;
    case 0x04:
        reg_al = 0x4F;
        switch (reg_dl) {
        case 0: {
            uint32_t size = INT10_VideoState_GetSize(reg_cx);
            // A size of zero means that the requested state cannot be saved, so it is reported as
            // a failure.
            if (size) {
                reg_bx = static_cast<uint16_t>(size);
                reg_ah = 0;
            } else {
                reg_ah = 1;
            }
            break;
        }
        case 1: reg_ah = INT10_VideoState_Save(reg_cx, RealMake(SegValue(es), reg_bx)) ? 0 : 1; break;
        case 2: reg_ah = INT10_VideoState_Restore(reg_cx, RealMake(SegValue(es), reg_bx)) ? 0 : 1; break;
        default: reg_ah = 1; break;
        }
        break;
    case 0x05:
        reg_al = 0x4F;
        if (reg_bh == 0) reg_ah = VESA_SetCPUWindow(reg_bl, reg_dl);
        else if (reg_bh == 1) reg_ah = VESA_GetCPUWindow(reg_bl, &reg_dx);
        else reg_ah = 1;
        break;
    case 0x06:
        reg_al = 0x4F;
        reg_ah = VESA_ScanLineLength(reg_bl, reg_cx, &reg_bx, &reg_cx, &reg_dx);
        break;
    case 0x07:
        reg_al = 0x4F;
        switch (reg_bl) {
        case 0x00:
        // 80h is the same request as 00h with the last argument true; the palette function below
        // uses the same pattern.
        case 0x80: reg_ah = VESA_SetDisplayStart(reg_cx, reg_dx, reg_bl == 0x80); break;
        case 0x01:
            reg_ah = VESA_GetDisplayStart(&reg_cx, &reg_dx);
            reg_bh = 0;
            break;
        default: reg_ah = 1; break;
        }
        break;
    case 0x09:
        reg_al = 0x4F;
        switch (reg_bl) {
        case 0x00:
        case 0x80: reg_ah = VESA_SetPalette(EsAddress(reg_di), reg_dx, reg_cx, reg_bl == 0x80); break;
        case 0x01: reg_ah = VESA_GetPalette(EsAddress(reg_di), reg_dx, reg_cx); break;
        default: reg_ah = 1; break;
        }
        break;
    case 0x0A:
        // AX = 014Fh means a known function that failed, as for an older VBE level, which has no
        // protected-mode interface.
        if (int10.vesaOldVbe || reg_bl > 3) {
            reg_ax = 0x014F;
            break;
        }
        CPU_SetSegGeneral(es, RealSeg(int10.pmInterface));
        switch (reg_bl) {
        case 0:
            reg_di = RealOff(int10.pmInterface);
            reg_cx = int10.pmInterfaceSize;
            break;
        case 1:
            reg_di = static_cast<uint16_t>(RealOff(int10.pmInterface) + int10.pmWindowOffset);
            // The window, display start and palette routines lie in that order in one block, so
            // the length of each is the next offset minus its own. The palette part runs to the
            // end of the block. Moving a routine in the block means changing these differences.
            reg_cx = static_cast<uint16_t>(int10.pmStartOffset - int10.pmWindowOffset);
            break;
        case 2:
            reg_di = static_cast<uint16_t>(RealOff(int10.pmInterface) + int10.pmStartOffset);
            reg_cx = static_cast<uint16_t>(int10.pmPaletteOffset - int10.pmStartOffset);
            break;
        default:
            reg_di = static_cast<uint16_t>(RealOff(int10.pmInterface) + int10.pmPaletteOffset);
            reg_cx = static_cast<uint16_t>(int10.pmInterfaceSize - int10.pmPaletteOffset);
            break;
        }
        reg_ax = 0x004F;
        break;
    default: reg_al = 0; break;
    }
}

uint32_t INT10_Handler() {
    INT10_SetCurMode();
    switch (reg_ah) {
    case 0x00:
        INT10_MouseBeforeMode(true);
        INT10_SetVideoMode(reg_al);
        INT10_MouseAfterMode(true);
        break;
    case 0x01: INT10_SetCursorShape(reg_ch, reg_cl); break;
    case 0x02: INT10_SetCursorPos(reg_dh, reg_dl, reg_bh); break;
    case 0x03:
        // Eight cursor slots; other pages read the slot of their low three bits.
        reg_dl = bda::rb(static_cast<uint16_t>(bda::kCursorPos + (reg_bh & 7) * 2));
        reg_dh = bda::rb(static_cast<uint16_t>(bda::kCursorPos + (reg_bh & 7) * 2 + 1));
        reg_cx = bda::rw(bda::kCursorShape);
        break;
    case 0x04: reg_ax = 0; break;
    case 0x05: SelectPage(); break;
    case 0x06:
    case 0x07: {
        // AL counts up to 255 lines; as a signed line count 80h and above would turn the direction
        // round, so they stop at 127, which clears any window of the mode tables.
        const int8_t lines = static_cast<int8_t>(reg_al > 127 ? 127 : reg_al);
        // The sign carries the direction: 06h passes a negative count and 07h a positive one. AL =
        // 200 becomes 127, hence -127 for 06h.
        INT10_ScrollWindow(reg_ch, reg_cl, reg_dh, reg_dl, reg_ah == 0x06 ? static_cast<int8_t>(-lines) : lines,
                           reg_bh, 0xFF);
        break;
    }
    case 0x08: INT10_ReadCharAttr(&reg_ax, reg_bh); break;
    case 0x09:
        // Mode 11h has two colours, so the caller's colour is replaced by 3Fh and only bit 7 of BL
        // survives: BL = 81h becomes BFh.
        if (bda::rb(bda::kCurrentMode) == 0x11)
            INT10_WriteChar(reg_al, static_cast<uint8_t>((reg_bl & 0x80) | 0x3F), reg_bh, reg_cx, true);
        else INT10_WriteChar(reg_al, reg_bl, reg_bh, reg_cx, true);
        break;
    case 0x0A: INT10_WriteChar(reg_al, reg_bl, reg_bh, reg_cx, false); break;
    case 0x0B:
        if (reg_bh) INT10_SetColorSelect(reg_bl);
        else INT10_SetBackgroundBorder(reg_bl);
        break;
    case 0x0C: INT10_PutPixel(reg_cx, reg_dx, reg_bh, reg_al); break;
    case 0x0D: INT10_GetPixel(reg_cx, reg_dx, reg_bh, &reg_al); break;
    case 0x0E: INT10_TeletypeOutput(reg_al, reg_bl); break;
    case 0x0F:
        reg_bh = bda::rb(bda::kActivePage);
        reg_al = bda::rb(bda::kCurrentMode);
        // Bit 7 of the video control byte is reported with the mode number: mode 3 reads as 83h
        // while that bit is set.
        if (IsEgaVga()) reg_al = static_cast<uint8_t>(reg_al | (bda::rb(bda::kVideoCtl) & 0x80));
        reg_ah = static_cast<uint8_t>(bda::rw(bda::kColumns));
        break;
    case 0x10: PaletteFunctions(); break;
    case 0x11: CharacterGenerator(); break;
    case 0x12: AlternateSelect(); break;
    case 0x13: INT10_WriteString(reg_dh, reg_dl, reg_al, reg_bl, EsAddress(reg_bp), reg_cx, reg_bh); break;
    case 0x1A:
        if (!IsVga()) break;
        if (reg_al == 0x00) {
            INT10_DisplayCombinationCode(&reg_bx, false);
            // The whole of AX is written, so AL = 1Ah signals support and AH comes back as 0.
            reg_ax = 0x1A;
        } else if (reg_al == 0x01) {
            INT10_DisplayCombinationCode(&reg_bx, true);
            reg_ax = 0x1A;
        }
        break;
    case 0x1B:
        if (!IsVga()) break;
        // Only BX = 0 is served; any other value is refused with AL = 0.
        if (reg_bx == 0) {
            INT10_GetFuncStateInformation(SegPhys(es) + reg_di);
            reg_al = 0x1B;
        } else {
            reg_al = 0;
        }
        break;
    case 0x1C:
        if (!IsVga()) break;
        switch (reg_al) {
        // The same three state functions as VESA 04h, but success is reported as AL = 1Ch instead
        // of through AH.
        case 0: {
            uint32_t size = INT10_VideoState_GetSize(reg_cx);
            if (size) {
                reg_bx = static_cast<uint16_t>(size);
                reg_al = 0x1C;
            } else {
                reg_al = 0;
            }
            break;
        }
        case 1: reg_al = INT10_VideoState_Save(reg_cx, RealMake(SegValue(es), reg_bx)) ? 0x1C : 0; break;
        case 2: reg_al = INT10_VideoState_Restore(reg_cx, RealMake(SegValue(es), reg_bx)) ? 0x1C : 0; break;
        default:
            if (svgaCard == SVGA_CHIP_ET4000) reg_ax = 0;
            else reg_al = 0;
            break;
        }
        break;
    case 0x4F:
        // On other cards the call returns with AX unchanged, so the caller does not find the 4Fh
        // that signals support.
        if (IsS3()) VesaFunctions();
        break;
    case 0xF0: INT10_EGA_RIL_ReadRegister(&reg_bl, reg_dx); break;
    case 0xF1:
        INT10_EGA_RIL_WriteRegister(&reg_bl, reg_bh, reg_dx);
        reg_bl = reg_bh;
        break;
    case 0xF2: INT10_EGA_RIL_ReadRegisterRange(reg_ch, reg_cl, reg_dx, RealMake(SegValue(es), reg_bx)); break;
    case 0xF3: INT10_EGA_RIL_WriteRegisterRange(reg_ch, reg_cl, reg_dx, RealMake(SegValue(es), reg_bx)); break;
    case 0xF4: INT10_EGA_RIL_ReadRegisterSet(reg_cx, RealMake(SegValue(es), reg_bx)); break;
    case 0xF5: INT10_EGA_RIL_WriteRegisterSet(reg_cx, RealMake(SegValue(es), reg_bx)); break;
    case 0xFA: {
        RealPt pt = INT10_EGA_RIL_GetVersionPt();
        CPU_SetSegGeneral(es, RealSeg(pt));
        reg_bx = RealOff(pt);
        break;
    }
    default: break;
    }
    return 0;
}

void INT10_Init(Section *sec) {
    // The ROM pointers start at zero so that nothing from an earlier start-up is left when
    // INT10_SetupRomMemory runs.
    int10.font8First = int10.font8Second = int10.font14 = int10.font16 = 0;
    int10.font14Alternate = int10.font16Alternate = int10.staticFunctionality = 0;
    int10.videoSavePointers = int10.videoParameterTable = int10.secondarySavePointers = 0;
    int10.displayCombinationTable = int10.vesaOemString = int10.vesaModeList = 0;
    int10.vesaWaitRetrace = int10.vesaSetWindow = int10.pmInterface = 0;
    int10.pmInterfaceSize = int10.pmStartOffset = int10.pmWindowOffset = int10.pmPaletteOffset = 0;
    int10.romUsed = 0;
    int10.vesaCurrentMode = 0xFFFF;
    CurMode = nullptr;

    if (IsEgaVga()) {
        // Bit 0 of this register puts the CRTC at 3D4h, the colour address, and bit 1 enables
        // access to video memory.
        IO_WriteB(kVgaMiscWrite, 0xC3);
        WriteSeq(4, 0x02);
        if (IsVga()) {
            IO_WriteB(kVgaDacWriteIndex, 0);
            // The index is set once because the DAC advances by itself after every third byte: 256
            // colours * 3 = 768 writes.
            for (uint32_t i = 0; i < 768; ++i) IO_WriteB(kVgaDacData, 0);
        }
    }
    if (machine == MACHINE_TANDY) {
        const char *text = INT10_TandyConfig();
        // A fixed 130 bytes are copied, whatever they contain, so the source must be at least that
        // long.
        for (uint32_t i = 0; i < 130; ++i) phys_writeb(PhysMake(0xF000, 0xC000) + i, static_cast<uint8_t>(text[i]));
    }
    call_10 = CALLBACK_Allocate();
    CALLBACK_Setup(call_10, &INT10_Handler, STUB_IRET, "Int 10 video");
    RealSetVec(0x10, CALLBACK_RealPointer(call_10));
    INT10_SetupRomMemory();
    bda::wb(bda::kModeControl, 0x09);
    if (IsEgaVga()) {
        bda::wb(bda::kCharHeight, 16);
        bda::wb(bda::kVideoCtl, 0x60);
        // The low nibble 9 and the 51h below agree with what AlternateSelect stores for 400 scan
        // lines.
        bda::wb(bda::kSwitches, 0xF9);
        bda::wb(bda::kModeSetCtl, 0x51);
        // This pointer was cleared above, so it has to be stored after INT10_SetupRomMemory.
        bda::wd(bda::kSavePointers, int10.videoSavePointers);
    }
    // Comes last so that the mode set finds the vector, the ROM data and the data area in place.
    // It calls the function directly, without the mouse hooks that INT10_Handler puts around it.
    INT10_SetVideoMode(3);
}
