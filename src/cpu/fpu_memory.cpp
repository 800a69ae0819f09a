// The x87 memory forms: real, integer and packed-decimal operands, the control and status word
// stores, the environment and the save area. Every conversion from a double to an integer is
// range-checked first; out-of-range values store the format's indefinite.
#include <cmath>
#include <cstring>

#include "cpu/fpu.h"
#include "cpu/fpu_formats.h"
#include "cpu/regs.h"
#include "hardware/memory.h"

using fpufmt::Bits;
using fpufmt::FromBits;
using fpufmt::kFractionMask;

static const uint64_t kIntegerBit = 0x8000000000000000ULL;
static const uint16_t kExponentBiasDelta = 0x3C00;  // 16383 - 1023
static const uint16_t kReal80MaxExponent = 0x7FFF;
static const double kDecimalLimit = 1e18;  // 18 digits
static const uint32_t kDecimalIndefiniteHigh = 0xC0000000;

// Wide values are read lowest address first, so that a fault comes from the first piece missing.
__attribute__((noinline)) static uint64_t ReadQwordSplit(uint32_t addr) {
    const uint64_t low = mem_readd(addr);
    return low | (static_cast<uint64_t>(mem_readd(addr + 4)) << 32);
}

__attribute__((noinline)) static void WriteQwordSplit(uint32_t addr, uint64_t v) {
    mem_writed(addr, static_cast<uint32_t>(v));
    mem_writed(addr + 4, static_cast<uint32_t>(v >> 32));
}

// A qword inside one page of RAM is one lookup and one host access.
static inline uint64_t ReadQword(uint32_t addr) {
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - 8) {
        const uintptr_t base = paging.tlb.read[addr >> MEM_PAGE_SHIFT];
        if (base) {
            uint64_t v;
            std::memcpy(&v, reinterpret_cast<ConstHostPt>(base + addr), sizeof v);
            return v;
        }
    }
    return ReadQwordSplit(addr);
}

static inline void WriteQword(uint32_t addr, uint64_t v) {
    if ((addr & MEM_PAGE_MASK) <= MEM_PAGESIZE - 8) {
        const uintptr_t base = paging.tlb.write[addr >> MEM_PAGE_SHIFT];
        if (base) {
            std::memcpy(reinterpret_cast<HostPt>(base + addr), &v, sizeof v);
            return;
        }
    }
    WriteQwordSplit(addr, v);
}

static double& ST0() { return fpu.regs[fpu.top]; }

// --- format conversions ------------------------------------------------------------------------

// m shifted right by s bits, rounded to nearest with ties to even.
static uint64_t ShiftRoundEven(uint64_t m, uint32_t s) {
    if (s > 64) return 0;
    if (s == 64) return m > kIntegerBit ? 1 : 0;
    const uint64_t q = m >> s;
    const uint64_t rest = m & ((1ULL << s) - 1);
    const uint64_t half = 1ULL << (s - 1);
    return q + ((rest > half || (rest == half && (q & 1))) ? 1 : 0);
}

// The register is a double: the 64-bit mantissa is rounded to it as a store to a 64-bit real
// would round it, so constants such as 0.1 come out as the nearest double, not one below it.
double FPU_FromReal80(uint64_t mantissa, uint16_t sign_exponent) {
    const uint64_t sign = static_cast<uint64_t>(sign_exponent >> 15) << 63;
    const uint32_t e = sign_exponent & kReal80MaxExponent;
    if (e == kReal80MaxExponent) {
        const uint64_t fraction = (mantissa >> 11) & kFractionMask;
        if ((mantissa << 1) == 0) return FromBits(sign | 0x7FF0000000000000ULL);
        return FromBits(sign | 0x7FF8000000000000ULL | fraction);  // a NaN, made quiet
    }
    // value = m * 2^(exponent - 63): a non-zero exponent field implies the integer bit, and a
    // zero field (80-bit denormals, far below any double) reads as 1.
    const uint64_t m = e ? (mantissa | kIntegerBit) : mantissa;
    const int32_t exponent = (e ? static_cast<int32_t>(e) : 1) - 16383;
    if (exponent > 1023) return FromBits(sign | 0x7FF0000000000000ULL);
    if (exponent >= -1022) {
        // 53 bits kept; a carry out of them moves into the exponent, up to infinity.
        const uint64_t q = ShiftRoundEven(m, 11);
        return FromBits(sign | ((static_cast<uint64_t>(exponent + 1022) << 52) + q));
    }
    // A double denormal: the quantum is 2^-1074; a carry reaches the smallest normal.
    const uint64_t q = ShiftRoundEven(m, static_cast<uint32_t>(11 - 1022 - exponent));
    return FromBits(sign | q);
}

void FPU_ToReal80(double value, uint64_t& mantissa, uint16_t& sign_exponent) {
    const uint64_t bits = Bits(value);
    const uint16_t sign = static_cast<uint16_t>((bits >> 63) << 15);
    const uint32_t field = static_cast<uint32_t>((bits >> 52) & 0x7FF);
    const uint64_t fraction = bits & kFractionMask;
    if (field == 0 && fraction == 0) {
        mantissa = 0;
        sign_exponent = sign;
    } else if (field == 0x7FF) {
        mantissa = kIntegerBit | (fraction << 11);  // infinity, or a NaN with its payload
        sign_exponent = static_cast<uint16_t>(sign | kReal80MaxExponent);
    } else if (field == 0) {
        // A denormal double is a normal 80-bit value.
        int high = 51;
        while (!((fraction >> high) & 1)) high--;
        mantissa = fraction << (63 - high);
        sign_exponent = static_cast<uint16_t>(sign | (16383 - 1074 + high));
    } else {
        mantissa = kIntegerBit | (fraction << 11);
        sign_exponent = static_cast<uint16_t>(sign | (field + kExponentBiasDelta));
    }
}

static double ReadReal80(uint32_t addr) {
    const uint64_t mantissa = ReadQword(addr);
    return FPU_FromReal80(mantissa, mem_readw(addr + 8));
}

static void WriteReal80(uint32_t addr, double value) {
    uint64_t mantissa;
    uint16_t sign_exponent;
    FPU_ToReal80(value, mantissa, sign_exponent);
    WriteQword(addr, mantissa);
    mem_writew(addr + 8, sign_exponent);
}

// --- loads into a register ---------------------------------------------------------------------

static double ReadF32(uint32_t addr) { return fpufmt::FromReal32(mem_readd(addr)); }

static double ReadBCD(uint32_t addr) {
    uint64_t n = 0;
    uint64_t scale = 1;
    for (uint32_t k = 0; k < 9; k++) {
        const uint8_t b = mem_readb(addr + k);
        n += static_cast<uint64_t>((b & 0xF) + 10 * (b >> 4)) * scale;
        scale *= 100;
    }
    // Only bit 7 of the sign byte counts; its other bits are ignored.
    const double v = static_cast<double>(n);
    return (mem_readb(addr + 9) & 0x80) ? -v : v;
}

void FPU_FLD_F32_EA(uint32_t addr) { fpu.regs[8] = ReadF32(addr); }
void FPU_FLD_F64_EA(uint32_t addr) { fpu.regs[8] = fpufmt::FromReal64(ReadQword(addr)); }
void FPU_FLD_I16_EA(uint32_t addr) { fpu.regs[8] = fpufmt::FromInt16(mem_readw(addr)); }
void FPU_FLD_I32_EA(uint32_t addr) { fpu.regs[8] = fpufmt::FromInt32(mem_readd(addr)); }

void FPU_FLD_F32(uint32_t addr, uint32_t i) { fpu.regs[i] = ReadF32(addr); }
void FPU_FLD_F64(uint32_t addr, uint32_t i) { fpu.regs[i] = fpufmt::FromReal64(ReadQword(addr)); }
void FPU_FLD_I16(uint32_t addr, uint32_t i) { fpu.regs[i] = fpufmt::FromInt16(mem_readw(addr)); }
void FPU_FLD_I32(uint32_t addr, uint32_t i) { fpu.regs[i] = fpufmt::FromInt32(mem_readd(addr)); }
void FPU_FLD_I64(uint32_t addr, uint32_t i) { fpu.regs[i] = fpufmt::FromInt64(ReadQword(addr)); }
void FPU_FBLD(uint32_t addr, uint32_t i) { fpu.regs[i] = ReadBCD(addr); }
void FPU_FLD_F80(uint32_t addr) { ST0() = ReadReal80(addr); }

// --- arithmetic with the temporary -------------------------------------------------------------

void FPU_FADD_EA(uint32_t i) { FPU_FADD(i, 8); }
void FPU_FMUL_EA(uint32_t i) { FPU_FMUL(i, 8); }
void FPU_FSUB_EA(uint32_t i) { FPU_FSUB(i, 8); }
void FPU_FSUBR_EA(uint32_t i) { FPU_FSUBR(i, 8); }
void FPU_FDIV_EA(uint32_t i) { FPU_FDIV(i, 8); }
void FPU_FDIVR_EA(uint32_t i) { FPU_FDIVR(i, 8); }
void FPU_FCOM_EA(uint32_t i) { FPU_FCOM(i, 8); }

// --- stores of ST(0) ---------------------------------------------------------------------------

void FPU_FST_F32(uint32_t addr) { mem_writed(addr, fpufmt::ToReal32(ST0())); }

void FPU_FST_F64(uint32_t addr) { WriteQword(addr, Bits(ST0())); }
void FPU_FST_F80(uint32_t addr) { WriteReal80(addr, ST0()); }

static inline void StoreI16(uint32_t addr) { mem_writew(addr, fpufmt::ToInt16(ST0())); }
static inline void StoreI32(uint32_t addr) { mem_writed(addr, fpufmt::ToInt32(ST0())); }
void FPU_FST_I16(uint32_t addr) { StoreI16(addr); }
void FPU_FST_I32(uint32_t addr) { StoreI32(addr); }
void FPU_FST_I64(uint32_t addr) { WriteQword(addr, fpufmt::ToInt64(ST0())); }

// The sign is taken first and the magnitude rounded, so rounding down and up act on the magnitude.
void FPU_FBST(uint32_t addr) {
    const double x = ST0();
    const double v = FPU_RoundToIntegral(std::fabs(x));
    if (!(v < kDecimalLimit)) {
        fpu.status_word |= FPU_SW_IE;
        mem_writed(addr, 0);
        mem_writed(addr + 4, kDecimalIndefiniteHigh);
        mem_writew(addr + 8, 0xFFFF);
        return;
    }
    uint64_t n = static_cast<uint64_t>(v);
    for (uint32_t k = 0; k < 9; k++) {
        const uint8_t low = static_cast<uint8_t>(n % 10);
        n /= 10;
        const uint8_t high = static_cast<uint8_t>(n % 10);
        n /= 10;
        mem_writeb(addr + k, static_cast<uint8_t>(low | (high << 4)));
    }
    mem_writeb(addr + 9, std::signbit(x) ? 0x80 : 0);
}

// --- control word, environment and save area ---------------------------------------------------

using fpufmt::SetControlWord;

void FPU_FLDCW(uint32_t addr) { SetControlWord(mem_readw(addr)); }
void FPU_FNSTCW(uint32_t addr) { mem_writew(addr, fpu.control_word); }

// The layout follows the code segment's default size; the operand-size prefix plays no part.
static uint32_t EnvironmentSize() { return cpu.code.big ? 28 : 14; }

void FPU_FSTENV(uint32_t addr) {
    FPU_SET_TOP(fpu.top);
    if (cpu.code.big) {
        mem_writed(addr + 0, fpu.control_word);
        mem_writed(addr + 4, fpu.status_word);
        mem_writed(addr + 8, FPU_GetTag());
    } else {
        mem_writew(addr + 0, fpu.control_word);
        mem_writew(addr + 2, fpu.status_word);
        mem_writew(addr + 4, FPU_GetTag());
    }
}

void FPU_FLDENV(uint32_t addr) {
    uint16_t cw, sw, tag;
    if (cpu.code.big) {
        cw = static_cast<uint16_t>(mem_readd(addr + 0));
        sw = static_cast<uint16_t>(mem_readd(addr + 4));
        tag = static_cast<uint16_t>(mem_readd(addr + 8));
    } else {
        cw = mem_readw(addr + 0);
        sw = mem_readw(addr + 2);
        tag = mem_readw(addr + 4);
    }
    SetControlWord(cw);
    fpu.status_word = sw;
    fpu.top = (sw >> 11) & 7;
    for (uint32_t i = 0; i < 8; i++) fpu.tags[i] = static_cast<FPU_Tag>((tag >> (2 * i)) & 3);
}

void FPU_FSAVE(uint32_t addr) {
    FPU_FSTENV(addr);
    const uint32_t base = addr + EnvironmentSize();
    for (uint32_t i = 0; i < 8; i++) WriteReal80(base + 10 * i, fpu.regs[FPU_STV(i)]);
    FPU_FINIT();
}

void FPU_FRSTOR(uint32_t addr) {
    FPU_FLDENV(addr);
    const uint32_t base = addr + EnvironmentSize();
    for (uint32_t i = 0; i < 8; i++) fpu.regs[FPU_STV(i)] = ReadReal80(base + 10 * i);
}

// --- memory forms ------------------------------------------------------------------------------

static uint32_t Group(uint32_t rm) { return (rm >> 3) & 7; }

// The arithmetic rows share one dispatch once the operand is in the temporary.
static inline void EATREE(uint32_t rm, double operand) {
    fpu.regs[8] = operand;
    const uint32_t st = fpu.top;
    switch (Group(rm)) {
        case 0: fpufmt::Add(st, 8); break;
        case 1: fpufmt::Mul(st, 8); break;
        case 2: fpufmt::Compare(st, 8); break;
        case 3: fpufmt::Compare(st, 8); fpufmt::Pop(); break;
        case 4: fpufmt::Sub(st, 8); break;
        case 5: fpufmt::SubR(st, 8); break;
        case 6: fpufmt::Div(st, 8); break;
        default: fpufmt::DivR(st, 8); break;
    }
}

void FPU_ESC0_EA(uint32_t rm, uint32_t addr) {
    EATREE(rm, ReadF32(addr));
}

void FPU_ESC1_EA(uint32_t rm, uint32_t addr) {
    switch (Group(rm)) {
        case 0:
            if (fpufmt::Push()) fpu.regs[fpu.top] = ReadF32(addr);
            break;
        case 2: FPU_FST_F32(addr); break;
        case 3: FPU_FST_F32(addr); fpufmt::Pop(); break;
        case 4: FPU_FLDENV(addr); break;
        case 5: FPU_FLDCW(addr); break;
        case 6: FPU_FSTENV(addr); break;
        case 7: FPU_FNSTCW(addr); break;
        default: break;
    }
}

void FPU_ESC2_EA(uint32_t rm, uint32_t addr) {
    EATREE(rm, fpufmt::FromInt32(mem_readd(addr)));
}

void FPU_ESC3_EA(uint32_t rm, uint32_t addr) {
    switch (Group(rm)) {
        case 0:
            if (fpufmt::Push()) fpu.regs[fpu.top] = fpufmt::FromInt32(mem_readd(addr));
            break;
        case 2: StoreI32(addr); break;
        case 3: StoreI32(addr); fpufmt::Pop(); break;
        case 5:
            if (fpufmt::Push()) FPU_FLD_F80(addr);
            break;
        case 7: FPU_FST_F80(addr); fpufmt::Pop(); break;
        default: break;
    }
}

void FPU_ESC4_EA(uint32_t rm, uint32_t addr) {
    EATREE(rm, fpufmt::FromReal64(ReadQword(addr)));
}

void FPU_ESC5_EA(uint32_t rm, uint32_t addr) {
    switch (Group(rm)) {
        case 0:
            if (fpufmt::Push()) fpu.regs[fpu.top] = fpufmt::FromReal64(ReadQword(addr));
            break;
        case 2: WriteQword(addr, Bits(ST0())); break;
        case 3: WriteQword(addr, Bits(ST0())); fpufmt::Pop(); break;
        case 4: FPU_FRSTOR(addr); break;
        case 6: FPU_FSAVE(addr); break;
        case 7:
            FPU_SET_TOP(fpu.top);
            mem_writew(addr, fpu.status_word);
            break;
        default: break;
    }
}

void FPU_ESC6_EA(uint32_t rm, uint32_t addr) {
    EATREE(rm, fpufmt::FromInt16(mem_readw(addr)));
}

void FPU_ESC7_EA(uint32_t rm, uint32_t addr) {
    switch (Group(rm)) {
        case 0:
            if (fpufmt::Push()) fpu.regs[fpu.top] = fpufmt::FromInt16(mem_readw(addr));
            break;
        case 2: StoreI16(addr); break;
        case 3: StoreI16(addr); fpufmt::Pop(); break;
        case 4:
            if (fpufmt::Push()) FPU_FBLD(addr, fpu.top);
            break;
        case 5:
            if (fpufmt::Push()) FPU_FLD_I64(addr, fpu.top);
            break;
        case 6: FPU_FBST(addr); fpufmt::Pop(); break;
        case 7: FPU_FST_I64(addr); fpufmt::Pop(); break;
        default: break;
    }
}
