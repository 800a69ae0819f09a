// A bare machine with the real system BIOS on the shared test machine: guest RAM, callbacks,
// interrupt controllers, timer, CMOS, keyboard controller and the BIOS with its data area, ROM
// and vectors (no video BIOS, no DOS). Guest programs reach the BIOS through its interrupts.
//
//   SetUpBiosMachine(MACHINE_VGA, 16);   // in SetUp
//   BiosRegs out = CallBiosInterrupt(0x1A, BiosRegs{});   // one INT 1Ah AH=00h from guest code
//   RunBiosProgram("bios_keys");          // a tests/guest program loaded at kBiosProgramSeg:0100h
//   TearDownBiosMachine();                // in TearDown
#pragma once

#include <cstdint>
#include <string>

#include "bios/bios.h"
#include "hardware/cmos.h"
#include "hardware/keyboard.h"
#include "support/guest_machine.h"

namespace guesttest {

constexpr uint16_t kBiosProgramSeg = 0x2000;
constexpr uint16_t kBiosProgramEntry = 0x0100;

// The clock every BIOS test machine starts at, unless the test sets another first.
inline void BiosNoon(std::tm& out, uint32_t& ms) {
    out = std::tm{};
    out.tm_year = 2024 - 1900;
    out.tm_mon = 2;
    out.tm_mday = 15;
    out.tm_hour = 12;
    ms = 0;
}

inline void SetUpBiosMachine(MachineKind kind = MACHINE_VGA, uint32_t memory_mb = 16,
                             BIOS_HostTimeSource clock = BiosNoon) {
    machine = kind;
    SetUpGuestMachine(memory_mb);
    CMOS_Setup(MEM_TotalPages());
    KEYBOARD_Setup(kind);
    BIOS_SetHostTimeSource(clock);
    BIOS_Setup();
    BIOS_SetHostTimeSource(nullptr);
}

inline void TearDownBiosMachine() {
    BIOS_Release();
    KEYBOARD_Release();
    CMOS_Release();
    TearDownGuestMachine();
    machine = MACHINE_VGA;
}

// Loads tests/guest/NAME.bin at kBiosProgramSeg:0100h; false when it is missing.
inline bool LoadBiosProgram(const std::string& name) {
    const std::vector<uint8_t> program = LoadGuest(name);
    if (program.empty()) return false;
    Poke(PhysMake(kBiosProgramSeg, kBiosProgramEntry), program);
    return true;
}

// Runs the loaded program with DS = ES = SS = its segment and a stack at the segment's top.
inline void RunBiosProgram() {
    SegSet16(ds, kBiosProgramSeg);
    SegSet16(es, kBiosProgramSeg);
    SegSet16(ss, kBiosProgramSeg);
    reg_esp = 0xFFF0;
    CALLBACK_RunRealFar(kBiosProgramSeg, kBiosProgramEntry);
}

inline bool RunBiosProgram(const std::string& name) {
    if (!LoadBiosProgram(name)) return false;
    RunBiosProgram();
    return true;
}

// The registers of one interrupt call of tests/guest/bios_call.asm.
struct BiosRegs {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, es = 0;
    uint16_t flags = 0x0202;  // interrupts on
    bool cf() const { return (flags & 0x0001) != 0; }
    bool zf() const { return (flags & 0x0040) != 0; }
    uint8_t ah() const { return static_cast<uint8_t>(ax >> 8); }
    uint8_t al() const { return static_cast<uint8_t>(ax); }
};

struct BiosCallResult {
    BiosRegs first;
    BiosRegs second;
};

inline BiosRegs ReadBiosRegs(PhysPt at) {
    BiosRegs r;
    r.ax = phys_readw(at + 0);
    r.bx = phys_readw(at + 2);
    r.cx = phys_readw(at + 4);
    r.dx = phys_readw(at + 6);
    r.si = phys_readw(at + 8);
    r.di = phys_readw(at + 10);
    r.bp = phys_readw(at + 12);
    r.es = phys_readw(at + 14);
    r.flags = phys_readw(at + 16);
    return r;
}

// INT intno from guest code with the given registers, made `count` (1 or 2) times in a row.
inline BiosCallResult CallBiosInterrupt(uint8_t intno, const BiosRegs& in, uint8_t count = 1) {
    BiosCallResult result;
    if (!LoadBiosProgram("bios_call")) return result;
    const PhysPt block = PhysMake(kBiosProgramSeg, 0x0110);
    const uint16_t words[] = {in.ax, in.bx, in.cx, in.dx, in.si, in.di, in.bp, in.es, in.flags};
    for (uint32_t i = 0; i < 9; i++) phys_writew(block + 2 * i, words[i]);
    phys_writeb(block + 18, intno);
    phys_writeb(block + 19, count);
    RunBiosProgram();
    result.first = ReadBiosRegs(PhysMake(kBiosProgramSeg, 0x0130));
    result.second = ReadBiosRegs(PhysMake(kBiosProgramSeg, 0x0150));
    return result;
}

inline BiosRegs CallBios(uint8_t intno, const BiosRegs& in) { return CallBiosInterrupt(intno, in).first; }

}  // namespace guesttest
