// The prefix cases every interpreter core decodes alike, run in real mode on the rig of
// test_pmode_machine.h: operand and address size, overrides, LOCK, and the 0F page's invalid
// opcodes, where the fault points at the instruction's first prefix.
#pragma once

#include <vector>

#include "cpu/regs.h"
#include "test_pmode_machine.h"

namespace pmtest {

inline std::vector<CodeCase> RealPrefixCases() {
    constexpr uint16_t kCodeSeg = kRealCodeSeg;
    constexpr uint16_t kDataSeg = kRealDataSeg;
    return {
        {"66 66 40 increments EAX", {0x66, 0x66, 0x40}, 1, [] { reg_eax = 0x0000FFFF; },
         [] { EXPECT_EQ(reg_eax, 0x00010000u); }},
        {"67 67 8B 00 reads [EAX]", {0x67, 0x67, 0x8B, 0x00}, 1,
         [] { reg_eax = 0x10; real_writew(kDataSeg, 0x10, 0xBEEF); },
         [] { EXPECT_EQ(reg_ax, 0xBEEF); EXPECT_EQ(reg_eip, 4u); }},
        {"the last override counts", {0x2E, 0x3E, 0x8B, 0x07}, 1,
         [] { reg_ebx = 0x20; real_writew(kDataSeg, 0x20, 0x1234); real_writew(kCodeSeg, 0x20, 0x5678); },
         [] { EXPECT_EQ(reg_ax, 0x1234); }},
        {"an override applies to BP addressing", {0x26, 0x8B, 0x46, 0x00}, 1,
         [] { reg_ebp = 0x30; SegSet16(es, 0x3100); real_writew(0x3100, 0x30, 0x4321); },
         [] { EXPECT_EQ(reg_ax, 0x4321); }},
        {"LOCK is a prefix: an override before it counts", {0x26, 0xF0, 0xFF, 0x07}, 1,
         [] { reg_ebx = 0x40; SegSet16(es, 0x3100); real_writew(kDataSeg, 0x40, 7); real_writew(0x3100, 0x40, 9); },
         [] { EXPECT_EQ(real_readw(kDataSeg, 0x40), 7); EXPECT_EQ(real_readw(0x3100, 0x40), 10); EXPECT_EQ(reg_eip, 4u); }},
        {"0F 0F is invalid at its first prefix", {0x26, 0x0F, 0x0F}, 1, nullptr,
         [] { EXPECT_TRUE(EnteredRealVector(6)); EXPECT_EQ(PushedRealIP(), 0); }},
        // 66 after 0F is the 0F page's opcode 66h, not a prefix of 0F C8 (BSWAP EAX).
        {"0F 66 is invalid", {0x0F, 0x66, 0xC8}, 1, [] { reg_eax = 0x11223344; },
         [] { EXPECT_TRUE(EnteredRealVector(6)); EXPECT_EQ(PushedRealIP(), 0); EXPECT_EQ(reg_eax, 0x11223344u); }},
        {"0F 66 40 is invalid", {0x0F, 0x66, 0x40}, 1, nullptr,
         [] { EXPECT_TRUE(EnteredRealVector(6)); EXPECT_EQ(PushedRealIP(), 0); }},
        {"0F FF is invalid with 32-bit operands too", {0x66, 0x0F, 0xFF}, 1, nullptr,
         [] { EXPECT_TRUE(EnteredRealVector(6)); EXPECT_EQ(PushedRealIP(), 0); }},
    };
}

}  // namespace pmtest
