// Effective addresses: one small function per address size and ModR/M form (reg field aside),
// gathered in a 512-entry table per core. Each takes its SIB byte and displacement from the
// core's instruction stream and returns base + offset as a linear address; 16-bit offsets wrap
// at 64 KiB before the base is added. No limit or access check.
#pragma once

#include <cstdint>

#include "cpu/instructions.h"

// Turns a ModR/M form into a linear address for a core P, which supplies the stream position type,
// the byte, word and dword fetches, and the DS and SS bases. A core picks a function from the
// table at the end of the file; that function fetches what follows the ModR/M byte through the
// position it is given, so SIB comes before displacement. Forms based on BP, EBP or ESP add the SS
// base and the others the DS base. The digits in a function's name are the address size and the
// ModR/M value with a zero reg field.
template <class P> struct EAFamily {
    using Pos = typename P::Pos;
    static uint32_t Ds() { return P::st().ds_base; }
    static uint32_t Ss() { return P::st().ss_base; }
    // The displacement is sign-extended to 32 bits, so the unsigned additions wrap into a
    // subtraction: byte 0xFE becomes 0xFFFFFFFE, which is -2.
    static uint32_t D8(Pos &pos) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(P::Fetchb(pos)))); }
    static uint32_t D16(Pos &pos) { return P::Fetchw(pos); }
    static uint32_t D32(Pos &pos) { return P::Fetchd(pos); }
    // Wraps an offset at 64 KiB: BX = 0xFFFF plus SI = 2 gives 0x10001, and the offset used is 1.
    static uint32_t W(uint32_t v) { return v & 0xFFFF; }

    // 16-bit addressing.
    static uint32_t EA_16_00_n(Pos &) { return Ds() + W(reg_bx + reg_si); }
    static uint32_t EA_16_01_n(Pos &) { return Ds() + W(reg_bx + reg_di); }
    static uint32_t EA_16_02_n(Pos &) { return Ss() + W(reg_bp + reg_si); }
    static uint32_t EA_16_03_n(Pos &) { return Ss() + W(reg_bp + reg_di); }
    // A single 16-bit register can't pass 0xFFFF, so this form needs no wrap.
    static uint32_t EA_16_04_n(Pos &) { return Ds() + reg_si; }
    static uint32_t EA_16_05_n(Pos &) { return Ds() + reg_di; }
    // With no displacement, rm 6 means a bare 16-bit address in DS, not BP. Plain [BP] has to be
    // encoded as form 46 with a zero byte.
    static uint32_t EA_16_06_n(Pos &pos) { return Ds() + D16(pos); }
    static uint32_t EA_16_07_n(Pos &) { return Ds() + reg_bx; }

    static uint32_t EA_16_40_n(Pos &pos) { return Ds() + W(reg_bx + reg_si + D8(pos)); }
    static uint32_t EA_16_41_n(Pos &pos) { return Ds() + W(reg_bx + reg_di + D8(pos)); }
    static uint32_t EA_16_42_n(Pos &pos) { return Ss() + W(reg_bp + reg_si + D8(pos)); }
    static uint32_t EA_16_43_n(Pos &pos) { return Ss() + W(reg_bp + reg_di + D8(pos)); }
    static uint32_t EA_16_44_n(Pos &pos) { return Ds() + W(reg_si + D8(pos)); }
    static uint32_t EA_16_45_n(Pos &pos) { return Ds() + W(reg_di + D8(pos)); }
    static uint32_t EA_16_46_n(Pos &pos) { return Ss() + W(reg_bp + D8(pos)); }
    static uint32_t EA_16_47_n(Pos &pos) { return Ds() + W(reg_bx + D8(pos)); }

    static uint32_t EA_16_80_n(Pos &pos) { return Ds() + W(reg_bx + reg_si + D16(pos)); }
    static uint32_t EA_16_81_n(Pos &pos) { return Ds() + W(reg_bx + reg_di + D16(pos)); }
    static uint32_t EA_16_82_n(Pos &pos) { return Ss() + W(reg_bp + reg_si + D16(pos)); }
    static uint32_t EA_16_83_n(Pos &pos) { return Ss() + W(reg_bp + reg_di + D16(pos)); }
    static uint32_t EA_16_84_n(Pos &pos) { return Ds() + W(reg_si + D16(pos)); }
    static uint32_t EA_16_85_n(Pos &pos) { return Ds() + W(reg_di + D16(pos)); }
    static uint32_t EA_16_86_n(Pos &pos) { return Ss() + W(reg_bp + D16(pos)); }
    static uint32_t EA_16_87_n(Pos &pos) { return Ds() + W(reg_bx + D16(pos)); }

    // 32-bit addressing.
    static uint32_t SibIndex(uint32_t sib) {
        uint32_t index = (sib >> 3) & 7;
        // Index 4 adds nothing, whatever the scale.
        return index == 4 ? 0 : cpu_regs.regs[index].dword << (sib >> 6);
    }
    static uint32_t Sib0(Pos &pos) {
        uint32_t sib = P::Fetchb(pos);
        uint32_t base = sib & 7;
        // In the forms without displacement, base 5 stands for a 32-bit displacement and DS
        // instead of EBP. Those four bytes must be fetched here, or the stream would be left
        // inside the instruction.
        if (base == 5) {
            uint32_t disp = D32(pos);
            return Ds() + disp + SibIndex(sib);
        }
        uint32_t seg = base == 4 ? Ss() : Ds();
        return seg + cpu_regs.regs[base].dword + SibIndex(sib);
    }
    // For the forms that carry a displacement: here base 5 really is EBP and, like ESP, selects
    // SS.
    static uint32_t SibBase(uint32_t sib) {
        uint32_t base = sib & 7;
        return (base == 4 || base == 5 ? Ss() : Ds()) + cpu_regs.regs[base].dword;
    }

    static uint32_t EA_32_00_n(Pos &) { return Ds() + reg_eax; }
    static uint32_t EA_32_01_n(Pos &) { return Ds() + reg_ecx; }
    static uint32_t EA_32_02_n(Pos &) { return Ds() + reg_edx; }
    static uint32_t EA_32_03_n(Pos &) { return Ds() + reg_ebx; }
    static uint32_t EA_32_04_n(Pos &pos) { return Sib0(pos); }
    static uint32_t EA_32_05_n(Pos &pos) { return Ds() + D32(pos); }
    static uint32_t EA_32_06_n(Pos &) { return Ds() + reg_esi; }
    static uint32_t EA_32_07_n(Pos &) { return Ds() + reg_edi; }

    static uint32_t EA_32_40_n(Pos &pos) { return Ds() + reg_eax + D8(pos); }
    static uint32_t EA_32_41_n(Pos &pos) { return Ds() + reg_ecx + D8(pos); }
    static uint32_t EA_32_42_n(Pos &pos) { return Ds() + reg_edx + D8(pos); }
    static uint32_t EA_32_43_n(Pos &pos) { return Ds() + reg_ebx + D8(pos); }
    static uint32_t EA_32_44_n(Pos &pos) {
        // The SIB byte is fetched in a statement of its own because it precedes the displacement
        // in the stream, and C++ doesn't fix the order in which the operands of + are evaluated.
        uint32_t sib = P::Fetchb(pos);
        uint32_t a = SibBase(sib) + SibIndex(sib);
        return a + D8(pos);
    }
    static uint32_t EA_32_45_n(Pos &pos) { return Ss() + reg_ebp + D8(pos); }
    static uint32_t EA_32_46_n(Pos &pos) { return Ds() + reg_esi + D8(pos); }
    static uint32_t EA_32_47_n(Pos &pos) { return Ds() + reg_edi + D8(pos); }

    static uint32_t EA_32_80_n(Pos &pos) { return Ds() + reg_eax + D32(pos); }
    static uint32_t EA_32_81_n(Pos &pos) { return Ds() + reg_ecx + D32(pos); }
    static uint32_t EA_32_82_n(Pos &pos) { return Ds() + reg_edx + D32(pos); }
    static uint32_t EA_32_83_n(Pos &pos) { return Ds() + reg_ebx + D32(pos); }
    static uint32_t EA_32_84_n(Pos &pos) {
        uint32_t sib = P::Fetchb(pos);
        uint32_t a = SibBase(sib) + SibIndex(sib);
        return a + D32(pos);
    }
    static uint32_t EA_32_85_n(Pos &pos) { return Ss() + reg_ebp + D32(pos); }
    static uint32_t EA_32_86_n(Pos &pos) { return Ds() + reg_esi + D32(pos); }
    static uint32_t EA_32_87_n(Pos &pos) { return Ds() + reg_edi + D32(pos); }
};

// Pastes the rm digit onto the prefix: EA_16_0 with 3 becomes EA_16_03_n.
#define KARVEL_EA_ROW8(f, x)                                                                    \
    f::x##0_n, f::x##1_n, f::x##2_n, f::x##3_n, f::x##4_n, f::x##5_n, f::x##6_n, f::x##7_n
// One mod value covers 64 ModR/M bytes. The row of eight repeats for each value of the reg field,
// which has no effect on the address.
#define KARVEL_EA_MOD(f, x)                                                                    \
    KARVEL_EA_ROW8(f, x), KARVEL_EA_ROW8(f, x), KARVEL_EA_ROW8(f, x), KARVEL_EA_ROW8(f, x),     \
        KARVEL_EA_ROW8(f, x), KARVEL_EA_ROW8(f, x), KARVEL_EA_ROW8(f, x), KARVEL_EA_ROW8(f, x)
#define KARVEL_EA_NULL8 nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
#define KARVEL_EA_NULL64                                                                       \
    KARVEL_EA_NULL8, KARVEL_EA_NULL8, KARVEL_EA_NULL8, KARVEL_EA_NULL8, KARVEL_EA_NULL8,         \
        KARVEL_EA_NULL8, KARVEL_EA_NULL8, KARVEL_EA_NULL8

// The 512-entry table of a core: 256 entries for 16-bit addressing, then 256 for 32-bit; the
// register forms (ModR/M C0-FF) are null.
template <class P> struct EATableOf {
    using F = EAFamily<P>;
    // The index is the ModR/M byte, plus 256 for 32-bit addressing. ModR/M 0x4C with 32-bit
    // addressing gives 0x14C: mod 1, second row, rm 4, so EA_32_44_n. Register forms have no
    // address, so a core must handle them before it calls through the table.
    static constexpr EAFunctionOf<P> table[512] = {
        KARVEL_EA_MOD(F, EA_16_0), KARVEL_EA_MOD(F, EA_16_4), KARVEL_EA_MOD(F, EA_16_8), KARVEL_EA_NULL64,
        KARVEL_EA_MOD(F, EA_32_0), KARVEL_EA_MOD(F, EA_32_4), KARVEL_EA_MOD(F, EA_32_8), KARVEL_EA_NULL64,
    };
};

#undef KARVEL_EA_ROW8
#undef KARVEL_EA_MOD
#undef KARVEL_EA_NULL8
#undef KARVEL_EA_NULL64
