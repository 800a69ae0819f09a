// Guest programs at the edges of the instruction set (tests/guest/cpu_*.asm), run on every
// interpreter core and, where it is built, on the recompiler: IP at the end of a 16-bit code
// segment, prefixes around LOCK, far pointers at the end of a segment, ENTER, and the page
// table bits. Each program leaves its observations at linear 0x500 and halts.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "hardware/pic.h"
#include "support/guest_machine.h"
#include "test_pmode_machine.h"

namespace {

constexpr uint32_t kImage = 0x20000;
constexpr uint32_t kResults = 0x500;

std::vector<std::pair<const char *, CPU_Decoder>> Cores() {
    std::vector<std::pair<const char *, CPU_Decoder>> cores = {{"normal", CPU_Core_Normal_Run},
                                                               {"simple", CPU_Core_Simple_Run},
                                                               {"prefetch", CPU_Core_Prefetch_Run},
                                                               {"full", CPU_Core_Full_Run}};
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Cache_Init(true);
    cores.push_back({"dynamic", CPU_Core_Dynrec_Run});
#endif
    return cores;
}

// Runs a program from 2000:0000 in real mode on core until it halts.
bool RunGuest(const std::string &name, CPU_Decoder core, uint32_t arch = CPU_ARCHTYPE_486NEWSLOW) {
    pmtest::ResetMachine(arch);
    CPU_Core_Prefetch_Flush();
    for (uint32_t i = 0; i < 0x100; i++) mem_writeb(kResults + i, 0xEE);
    const std::vector<uint8_t> data = guesttest::LoadGuest(name);
    if (data.empty()) {
        ADD_FAILURE() << "missing guest program " << name;
        return false;
    }
    MEM_BlockWrite(kImage, data.data(), static_cast<uint32_t>(std::min<size_t>(data.size(), 0x10000)));
    SegSet16(cs, kImage >> 4);
    SegSet16(ds, kImage >> 4);
    SegSet16(ss, kImage >> 4);
    reg_eip = 0;
    reg_esp = 0xFFF0;
    PIC_IRQCheck = 0;
    CPU_CycleMax = 3000;
    CPU_CycleLeft = 3000;
    cpudecoder = core;
    for (int budget = 200000; budget > 0; budget -= 1000) {
        CPU_Cycles = 1000;
        const int32_t ret = (*cpudecoder)();
        if (cpudecoder == &HLT_Decode) {
            cpudecoder = &CPU_Core_Normal_Run;
            return true;
        }
        if (ret != 0) {
            ADD_FAILURE() << name << " stopped at callback " << ret;
            return false;
        }
    }
    ADD_FAILURE() << name << " did not halt; CS:EIP " << std::hex << SegValue(cs) << ":" << reg_eip;
    return false;
}

uint16_t Word(uint32_t at) { return static_cast<uint16_t>(mem_readw(kResults + at)); }

TEST(CoreEdgesGuest, IpWrapsAtTheEndOfA16BitCodeSegment) {
    const char *const cases[] = {"RET",          "RET imm16",    "RETF",        "RETF imm16",
                                 "IRET",         "CALL r16",     "CALL m16",    "CALL m16:16",
                                 "JMP r16",      "JMP m16",      "JMP m16:16",  "JMP ptr16:16",
                                 "running on",   "MOV AL,imm8",  "o32 RETF"};
    constexpr uint32_t kCases = sizeof(cases) / sizeof(cases[0]);
    for (const auto &core : Cores()) {
        SCOPED_TRACE(core.first);
        ASSERT_TRUE(RunGuest("cpu_ipwrap", core.second));
        EXPECT_EQ(Word(0x7C), kCases) << "cases run";
        EXPECT_EQ(Word(0x7E), 0x600Du) << "reached the end";
        for (uint32_t k = 0; k < kCases; k++) {
            SCOPED_TRACE(cases[k]);
            // The INC SI at FFFFh ran (both at FFFEh and FFFFh when running on from FFFEh, none
            // when the MOV took FFFFh), then offset 0000h.
            const uint32_t si = k == 12 ? 2 : k == 13 ? 0 : 1;
            EXPECT_EQ(Word(2 * k), 0x100 + si) << "0xBAD: went on at offset 10000h";
        }
        EXPECT_EQ(Word(0x40 + 2 * 13) & 0xFF, 0x90u) << "the MOV's immediate from offset 0000h";
    }
}

}  // namespace
