// The video BIOS on the bare BIOS test machine, over a recording adapter: register files behind
// the EGA/VGA ports (CRTC, sequencer, graphics, attribute with its flip-flop, DAC, miscellaneous)
// and plain RAM at A0000h-BFFFFh. Guest programs call INT 10h through tests/guest/bios_call.asm.
#pragma once

#include <cstdint>
#include <cstring>

#include "bios/int10.h"
#include "hardware/inout.h"
#include "support/bios_machine.h"
#include "video/vga.h"

namespace int10test {

struct RecordingAdapter {
    uint8_t crtc[256], seq[256], gfx[256], attr[32];
    uint8_t crtcIndex, seqIndex, gfxIndex, attrIndex;
    bool attrData;  // flip-flop: next 3C0h write is data
    uint8_t misc, pelMask, feature;
    uint8_t dac[256][3];
    uint8_t dacWrite, dacRead, dacComponent, dacState;  // state 0 write, 3 read
    uint32_t dacWrites;  // data bytes written to 3C9h since the last Clear
    uint8_t s3Stack45;   // stack position of the cursor colour registers
    uint8_t s3Colors[2][3];
};

inline RecordingAdapter &Adapter() {
    static RecordingAdapter a;
    return a;
}

inline void AdapterWrite(uint32_t port, uint32_t val, uint32_t) {
    RecordingAdapter &a = Adapter();
    const uint8_t v = static_cast<uint8_t>(val);
    switch (port) {
    case 0x3B4:
    case 0x3D4: a.crtcIndex = v; break;
    case 0x3B5:
    case 0x3D5:
        if (a.crtcIndex == 0x4A || a.crtcIndex == 0x4B) {
            a.s3Colors[a.crtcIndex - 0x4A][a.s3Stack45 % 3] = v;
            a.s3Stack45++;
        }
        a.crtc[a.crtcIndex] = v;
        break;
    case 0x3C4: a.seqIndex = v; break;
    case 0x3C5: a.seq[a.seqIndex] = v; break;
    case 0x3CE: a.gfxIndex = v; break;
    case 0x3CF: a.gfx[a.gfxIndex] = v; break;
    case 0x3C0:
        if (a.attrData) a.attr[a.attrIndex & 0x1F] = v;
        else a.attrIndex = v;
        a.attrData = !a.attrData;
        break;
    case 0x3C2: a.misc = v; break;
    case 0x3BA:
    case 0x3DA: a.feature = v; break;
    case 0x3C6: a.pelMask = v; break;
    case 0x3C7:
        a.dacRead = v, a.dacComponent = 0, a.dacState = 3;
        break;
    case 0x3C8:
        a.dacWrite = v, a.dacComponent = 0, a.dacState = 0;
        break;
    case 0x3C9:
        a.dac[a.dacWrite][a.dacComponent] = v & 0x3F;
        a.dacWrites++;
        if (++a.dacComponent == 3) a.dacComponent = 0, a.dacWrite++;
        break;
    default: break;
    }
}

inline uint32_t AdapterRead(uint32_t port, uint32_t) {
    RecordingAdapter &a = Adapter();
    switch (port) {
    case 0x3B4:
    case 0x3D4: return a.crtcIndex;
    case 0x3B5:
    case 0x3D5:
        if (a.crtcIndex == 0x45) a.s3Stack45 = 0;
        if (a.crtcIndex == 0x4A || a.crtcIndex == 0x4B) return a.s3Colors[a.crtcIndex - 0x4A][a.s3Stack45++ % 3];
        return a.crtc[a.crtcIndex];
    case 0x3C4: return a.seqIndex;
    case 0x3C5: return a.seq[a.seqIndex];
    case 0x3CE: return a.gfxIndex;
    case 0x3CF: return a.gfx[a.gfxIndex];
    case 0x3C0: return a.attrIndex;
    case 0x3C1: return a.attr[a.attrIndex & 0x1F];
    case 0x3CC: return a.misc;
    case 0x3CA: return a.feature;
    case 0x3BA:
    case 0x3DA: a.attrData = false; return 0;
    case 0x3C6: return a.pelMask;
    case 0x3C7: return a.dacState;
    case 0x3C8: return a.dacWrite;
    case 0x3C9: {
        uint8_t v = a.dac[a.dacRead][a.dacComponent];
        if (++a.dacComponent == 3) a.dacComponent = 0, a.dacRead++;
        return v;
    }
    default: return 0xFF;
    }
}

inline void InstallRecordingAdapter() {
    std::memset(&Adapter(), 0, sizeof(RecordingAdapter));
    static const uint16_t kPorts[] = {0x3B4, 0x3B5, 0x3BA, 0x3C0, 0x3C1, 0x3C2, 0x3C4, 0x3C5, 0x3C6, 0x3C7,
                                      0x3C8, 0x3C9, 0x3CA, 0x3CC, 0x3CE, 0x3CF, 0x3D4, 0x3D5, 0x3DA};
    for (uint16_t p : kPorts) {
        IO_RegisterWriteHandler(p, AdapterWrite, IO_WIDTH_BYTE);
        IO_RegisterReadHandler(p, AdapterRead, IO_WIDTH_BYTE);
    }
}

// A machine of the given kind and chip with the video BIOS started (mode 3 set).
inline void SetUpVideoBios(MachineKind kind, SvgaChipKind chip = SVGA_CHIP_NONE, bool nolfb = false,
                           bool oldvbe = false) {
    svgaCard = chip;
    guesttest::SetUpBiosMachine(kind, 16);
    InstallRecordingAdapter();
    // The fields the BIOS reads directly: the chips' memory sizes, no chip hooks.
    svga = SVGA_Hooks{};
    vga = VGA_State{};
    vga.vram_size = chip == SVGA_CHIP_S3_TRIO64 ? 4 * 1024 * 1024 : 256 * 1024;
    vga.mode = VGAMODE_NONE;
    int10.vesaNoLfb = nolfb;
    int10.vesaOldVbe = oldvbe;
    INT10_Init(nullptr);
}

inline void TearDownVideoBios() {
    vga.vram_size = 0;
    guesttest::TearDownBiosMachine();
    svgaCard = SVGA_CHIP_NONE;
    int10.vesaNoLfb = int10.vesaOldVbe = false;
}

using guesttest::BiosRegs;
inline BiosRegs Int10(const BiosRegs &in) { return guesttest::CallBios(0x10, in); }
inline BiosRegs Int10(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
    BiosRegs in;
    in.ax = ax, in.bx = bx, in.cx = cx, in.dx = dx;
    return Int10(in);
}

inline uint8_t Bda(uint16_t off) { return phys_readb(0x400 + off); }
inline uint16_t BdaW(uint16_t off) { return phys_readw(0x400 + off); }

// A scratch buffer for records the services write: segment 3000h, away from the test program.
constexpr uint16_t kBufSeg = 0x3000;
inline PhysPt Buf(uint16_t off = 0) { return PhysMake(kBufSeg, off); }

}  // namespace int10test
