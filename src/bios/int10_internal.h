// Shared inside the video BIOS: the BIOS data area fields it keeps, the adapter's ports, the machine
// tests and the few adapter fields the BIOS reaches directly.
#pragma once

#include <cstdint>

#include "bios/int10.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "machine/karvel.h"

// Video fields of the BIOS data area (segment 0040h).
namespace bda {
constexpr uint16_t kSeg = 0x40;
constexpr uint16_t kEquipment = 0x10;
constexpr uint16_t kCurrentMode = 0x49;
constexpr uint16_t kColumns = 0x4A;       // word
constexpr uint16_t kPageLength = 0x4C;    // word
constexpr uint16_t kPageStart = 0x4E;     // word
constexpr uint16_t kCursorPos = 0x50;     // column, row per page 0-7
constexpr uint16_t kCursorShape = 0x60;   // word: end line low, start line high
constexpr uint16_t kActivePage = 0x62;
constexpr uint16_t kCrtcAddress = 0x63;   // word
constexpr uint16_t kModeControl = 0x65;   // CGA mode-control mirror
constexpr uint16_t kColorSelect = 0x66;   // CGA colour mirror
constexpr uint16_t kRows = 0x84;          // rows minus one
constexpr uint16_t kCharHeight = 0x85;    // word
constexpr uint16_t kVideoCtl = 0x87;
constexpr uint16_t kSwitches = 0x88;
constexpr uint16_t kModeSetCtl = 0x89;
constexpr uint16_t kDccIndex = 0x8A;      // also the Tandy/PCjr page register mirror
constexpr uint16_t kSavePointers = 0xA8;  // dword

inline uint8_t rb(uint16_t off) { return real_readb(kSeg, off); }
inline uint16_t rw(uint16_t off) { return real_readw(kSeg, off); }
inline uint32_t rd(uint16_t off) { return real_readd(kSeg, off); }
inline void wb(uint16_t off, uint8_t v) { real_writeb(kSeg, off, v); }
inline void ww(uint16_t off, uint16_t v) { real_writew(kSeg, off, v); }
inline void wd(uint16_t off, uint32_t v) { real_writed(kSeg, off, v); }
}  // namespace bda

// Adapter ports.
constexpr uint16_t kVgaAttrIndex = 0x3C0, kVgaAttrRead = 0x3C1, kVgaMiscWrite = 0x3C2;
constexpr uint16_t kVgaSeqIndex = 0x3C4, kVgaSeqData = 0x3C5, kVgaPelMask = 0x3C6;
constexpr uint16_t kVgaDacReadIndex = 0x3C7, kVgaDacWriteIndex = 0x3C8, kVgaDacData = 0x3C9;
constexpr uint16_t kVgaFeatureRead = 0x3CA, kVgaMiscRead = 0x3CC;
constexpr uint16_t kVgaGfxIndex = 0x3CE, kVgaGfxData = 0x3CF;

inline bool IsEgaVga() { return machine == MACHINE_EGA || machine == MACHINE_VGA; }
inline bool IsVga() { return machine == MACHINE_VGA; }
inline bool IsTandyPcjr() { return machine == MACHINE_TANDY || machine == MACHINE_PCJR; }
inline bool IsS3() { return machine == MACHINE_VGA && svgaCard == SVGA_CHIP_S3_TRIO64; }

inline uint16_t CrtcPort() { return bda::rw(bda::kCrtcAddress); }
inline void WriteCrtc(uint16_t port, uint8_t index, uint8_t value) {
    IO_WriteB(port, index);
    IO_WriteB(port + 1u, value);
}
inline uint8_t ReadCrtc(uint16_t port, uint8_t index) {
    IO_WriteB(port, index);
    return IO_ReadB(port + 1u);
}
inline void WriteSeq(uint8_t index, uint8_t value) {
    IO_WriteB(kVgaSeqIndex, index);
    IO_WriteB(kVgaSeqData, value);
}
inline uint8_t ReadSeq(uint8_t index) {
    IO_WriteB(kVgaSeqIndex, index);
    return IO_ReadB(kVgaSeqData);
}
inline void WriteGfx(uint8_t index, uint8_t value) {
    IO_WriteB(kVgaGfxIndex, index);
    IO_WriteB(kVgaGfxData, value);
}
inline uint8_t ReadGfx(uint8_t index) {
    IO_WriteB(kVgaGfxIndex, index);
    return IO_ReadB(kVgaGfxData);
}
// Attribute controller access: the status read resets the index/data flip-flop.
inline void ResetAttrFlipFlop() { IO_ReadB(CrtcPort() + 6u); }
inline void WriteAttr(uint8_t index, uint8_t value) {
    ResetAttrFlipFlop();
    IO_WriteB(kVgaAttrIndex, index);
    IO_WriteB(kVgaAttrIndex, value);
}
inline uint8_t ReadAttr(uint8_t index) {
    ResetAttrFlipFlop();
    IO_WriteB(kVgaAttrIndex, index);
    return IO_ReadB(kVgaAttrRead);
}

// A guest buffer at seg:off whose offset wraps within the segment, as string instructions do.
struct GuestBuffer {
    PhysPt base;
    uint16_t off;
    GuestBuffer(PhysPt segbase, uint16_t offset) : base(segbase), off(offset) {}
    static GuestBuffer Real(RealPt p) { return GuestBuffer(PhysMake(RealSeg(p), 0), RealOff(p)); }
    LinearPt At(uint32_t i) const { return base + static_cast<uint16_t>(off + i); }
    uint8_t rb(uint32_t i) const { return mem_readb(At(i)); }
    uint16_t rw(uint32_t i) const { return static_cast<uint16_t>(rb(i) | (rb(i + 1) << 8)); }
    uint32_t rd(uint32_t i) const { return rw(i) | (static_cast<uint32_t>(rw(i + 2)) << 16); }
    void wb(uint32_t i, uint8_t v) const { mem_writeb(At(i), v); }
    void ww(uint32_t i, uint16_t v) const {
        wb(i, static_cast<uint8_t>(v));
        wb(i + 1, static_cast<uint8_t>(v >> 8));
    }
    void wd(uint32_t i, uint32_t v) const {
        ww(i, static_cast<uint16_t>(v));
        ww(i + 2, static_cast<uint16_t>(v >> 16));
    }
};

// The values a VGA mode set hands to an SVGA chip's finishing step.
struct INT10_ModeExtra {
    uint8_t ver_overflow, hor_overflow;
    uint32_t offset, modeNo, htotal, vtotal;
};

// The adapter fields the BIOS reaches directly, and the chip hooks it calls.
VGAModes INT10_AdapterMode();
void INT10_AdapterModeSetFields();  // compatible chain-4 on, pel panning 0
void INT10_AdapterClearMemory();
uint32_t INT10_AdapterMemorySize();
uint32_t INT10_AdapterScanLength();
void INT10_AdapterSetScanLength(uint32_t units);
uint32_t INT10_AdapterDisplayStart();
void INT10_AdapterSetDisplayStart(uint32_t start);
bool INT10_AdapterAcceptsMode(uint16_t mode);
bool INT10_AdapterHasAcceptsMode();
void INT10_AdapterFinishMode(uint16_t crtc, const INT10_ModeExtra &extra);
void INT10_AdapterSetClock(uint32_t slot, uint32_t khz);
void INT10_AdapterDacSetEntry(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);
void INT10_AdapterDacCombineColor(uint8_t slot, uint8_t entry);
void INT10_AdapterHercPalette();

// The 130-byte Tandy BIOS identification text the start-up copies to F000:C000h.
const char *INT10_TandyConfig();

// Mouse hooks around mode changes (the driver is built elsewhere).
void INT10_MouseBeforeMode(bool setmode);
void INT10_MouseAfterMode(bool setmode);
