// The recompiler's x87, segment, system and port instructions: the x87 plans and shims against
// the interpreter's dispatchers (every host), the x87 unit's conversions and edge cases on the
// normal core, and on 32-bit ARM the translated code against the normal core.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cpu/cores.h"
#include "cpu/fpu.h"
#include "cpu/recompiler/dynrec_fpu.h"
#include "cpu/recompiler/dynrec_system.h"
#include "dynrec_not_built.h"
#include "dynrec_rig.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "test_pmode_machine.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/code_page.h"
#include "cpu/recompiler/dynrec.h"
#endif

namespace {

using namespace dynrig;

// ---- the x87 state -----------------------------------------------------------------------------

struct X87 {
    uint64_t regs[9];
    uint32_t tags[9];
    uint16_t cw, sw;
    uint32_t top, rounding;
};

X87 TakeX87() {
    X87 s{};
    std::memcpy(s.regs, fpu.regs, sizeof(s.regs));
    for (int i = 0; i < 9; i++) s.tags[i] = fpu.tags[i];
    s.cw = fpu.control_word;
    s.sw = fpu.status_word;
    s.top = fpu.top;
    s.rounding = fpu.rounding;
    return s;
}

#if KARVEL_DYNREC
void ExpectSameX87(const X87 &a, const X87 &b) {
    for (int i = 0; i < 9; i++) {
        EXPECT_EQ(a.regs[i], b.regs[i]) << "register " << i;
        EXPECT_EQ(a.tags[i], b.tags[i]) << "tag " << i;
    }
    EXPECT_EQ(a.cw, b.cw);
    EXPECT_EQ(a.sw, b.sw);
    EXPECT_EQ(a.top, b.top);
    EXPECT_EQ(a.rounding, b.rounding);
}
#endif

uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof(b));
    return b;
}

// A state drawn from values that reach the unit's special paths: zeros of both signs,
// infinities, NaNs, halves, integer limits, tiny and huge numbers.
struct StateMaker {
    uint32_t seed;
    uint32_t Next() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    }
    double Value() {
        static const double kPool[] = {0.0, -0.0, 1.0, -1.0, 2.5, -2.5, 3.5, 7.0, 2.0, 32767.5, -32768.0,
                                       -2147483648.0, 2147483648.0, 1e18, -12.5, 123456789012345678.0,
                                       9.2233720368547758e18, 1e300, -1e-310, 0.1,
                                       std::numeric_limits<double>::infinity(),
                                       -std::numeric_limits<double>::infinity(),
                                       std::numeric_limits<double>::quiet_NaN()};
        return kPool[Next() % (sizeof(kPool) / sizeof(kPool[0]))];
    }
    void Make() {
        // A third of the states full, a third empty, the rest mixed.
        const uint32_t kind = Next() % 3;
        for (int i = 0; i < 8; i++) {
            fpu.regs[i] = Value();
            fpu.tags[i] = kind == 0 ? FPU_TAG_VALID : kind == 1 ? FPU_TAG_EMPTY : static_cast<FPU_Tag>(Next() & 3);
        }
        fpu.regs[8] = Value();
        fpu.tags[8] = FPU_TAG_VALID;
        static const uint16_t kControl[] = {0x037F, 0x077F, 0x0B7F, 0x0F7F, 0x035F};
        fpu.control_word = kControl[Next() % 5];
        fpu.control_word_masked = fpu.control_word | 0x3F;
        fpu.rounding = static_cast<FPU_Round>((fpu.control_word >> 10) & 3);
        fpu.status_word = static_cast<uint16_t>(Next() & 0x47FF);
        fpu.top = Next() & 7;
        reg_eax = Next();
    }
};

// What the generated code does with a plan.
void RunPlan(const DynrecFpuPlan &p, uint32_t addr) {
    const uint32_t sti = FPU_STV(p.sti);
    switch (p.kind) {
        case DynrecFpuPlan::None: break;
        case DynrecFpuPlan::Call: p.fn(); break;
        case DynrecFpuPlan::Pair:
            if (p.sti_first)
                p.pair(sti, fpu.top);
            else
                p.pair(fpu.top, sti);
            break;
        case DynrecFpuPlan::Free: FPU_FFREE(sti); break;
        case DynrecFpuPlan::Load:
            if (FPU_PREP_PUSH()) FPU_FST(sti, fpu.top);
            break;
        case DynrecFpuPlan::FnstswAx:
            FPU_SET_TOP(fpu.top);
            reg_ax = fpu.status_word;
            break;
        case DynrecFpuPlan::Memory: EXPECT_FALSE(p.memory(addr, 0)); break;
    }
    for (uint32_t i = 0; i < p.pops; i++) FPU_FPOP();
}

void RunDispatcher(uint32_t esc, uint32_t modrm, uint32_t addr) {
    using RegForm = void (*)(uint32_t);
    using MemForm = void (*)(uint32_t, uint32_t);
    static const RegForm kReg[8] = {FPU_ESC0_Normal, FPU_ESC1_Normal, FPU_ESC2_Normal, FPU_ESC3_Normal,
                                    FPU_ESC4_Normal, FPU_ESC5_Normal, FPU_ESC6_Normal, FPU_ESC7_Normal};
    static const MemForm kMem[8] = {FPU_ESC0_EA, FPU_ESC1_EA, FPU_ESC2_EA, FPU_ESC3_EA,
                                    FPU_ESC4_EA, FPU_ESC5_EA, FPU_ESC6_EA, FPU_ESC7_EA};
    if (modrm >= 0xC0)
        kReg[esc](modrm);
    else
        kMem[esc](modrm, addr);
}

// Every encoding of D8-DF, register and memory forms, from random states (full stacks among
// them, so pushes hit occupied slots), in 16- and 32-bit code and with an operand across a
// page end: the plan and its shims leave what the interpreter's dispatcher leaves.
TEST(DynrecFpu, EveryEncodingRunsAsTheInterpreterRunsIt) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    const uint32_t kArea = 0x30F00, kAreaBytes = 0x200;
    std::vector<uint8_t> bytes(kAreaBytes);
    uint32_t mismatches = 0;
    for (uint32_t round = 0; round < 6; round++) {
        cpu.code.big = (round & 1) != 0;
        const uint32_t addr = round < 2 ? kArea + 0x10 : round < 4 ? 0x30FFC : 0x30FFE;
        for (uint32_t esc = 0; esc < 8; esc++) {
            for (uint32_t modrm = 0; modrm < 256; modrm++) {
                StateMaker maker{round * 4099 + esc * 257 + modrm + 1};
                maker.Make();
                for (uint8_t &b : bytes) b = static_cast<uint8_t>(maker.Next());
                const X87 start = TakeX87();
                const uint32_t eax = reg_eax;
                for (uint32_t i = 0; i < kAreaBytes; i++) mem_writeb(kArea + i, bytes[i]);
                RunDispatcher(esc, modrm, addr);
                const X87 want = TakeX87();
                const uint32_t want_eax = reg_eax;
                std::vector<uint8_t> want_mem(kAreaBytes);
                for (uint32_t i = 0; i < kAreaBytes; i++) want_mem[i] = mem_readb(kArea + i);

                std::memcpy(fpu.regs, start.regs, sizeof(start.regs));
                for (int i = 0; i < 9; i++) fpu.tags[i] = static_cast<FPU_Tag>(start.tags[i]);
                fpu.control_word = start.cw;
                fpu.control_word_masked = start.cw | 0x3F;
                fpu.status_word = start.sw;
                fpu.top = start.top;
                fpu.rounding = static_cast<FPU_Round>(start.rounding);
                reg_eax = eax;
                for (uint32_t i = 0; i < kAreaBytes; i++) mem_writeb(kArea + i, bytes[i]);
                RunPlan(DynrecFpuPlanFor(esc, modrm), addr);
                const X87 got = TakeX87();
                bool same = std::memcmp(&want, &got, sizeof(X87)) == 0 && want_eax == reg_eax;
                for (uint32_t i = 0; i < kAreaBytes && same; i++) same = mem_readb(kArea + i) == want_mem[i];
                if (!same && mismatches++ < 10)
                    ADD_FAILURE() << "D" << std::hex << (0xD8 + esc) << " " << modrm << " round " << round;
            }
        }
    }
    cpu.code.big = false;
    EXPECT_EQ(mismatches, 0u);
}

// The encodings the unit gives no effect plan nothing: DB E6 and E7 (and the rest of DB's
// group 4 but FNCLEX and FNINIT), the holes of D9, DA, DD, DE, DF, and the unused memory groups.
TEST(DynrecFpu, EncodingsWithoutEffectEmitNothing) {
    const struct {
        uint32_t esc, modrm;
    } holes[] = {{3, 0xE6}, {3, 0xE7}, {3, 0xE0}, {3, 0xE4}, {3, 0xC0}, {1, 0xE3}, {1, 0xE2},
                 {1, 0xEF}, {2, 0xE8}, {2, 0xC0}, {5, 0xF0}, {6, 0xD8}, {7, 0xE1}, {7, 0xF8},
                 {1, 0x08}, {3, 0x20}, {3, 0x30}, {5, 0x28}, {7, 0x08}};
    for (const auto &h : holes)
        EXPECT_EQ(DynrecFpuPlanFor(h.esc, h.modrm).kind, DynrecFpuPlan::None) << h.esc << " " << h.modrm;
    EXPECT_EQ(DynrecFpuPlanFor(3, 0xE2).kind, DynrecFpuPlan::Call);
    EXPECT_EQ(DynrecFpuPlanFor(7, 0xE0).kind, DynrecFpuPlan::FnstswAx);
}

// ---- the x87 unit's conversions and edge cases, as small real-mode programs ---------------------

constexpr uint32_t kCw = 0x100, kSrc = 0x108, kSrc2 = 0x118, kDst = 0x120;

// code at 0, a control word at 100h, operands at 108h and 118h, 16 bytes at 120h preset to EEh.
std::vector<uint8_t> Program(const std::vector<uint8_t> &code, uint16_t cw, const std::vector<uint8_t> &src,
                             const std::vector<uint8_t> &src2 = {}) {
    std::vector<uint8_t> p(code.size() > 0x200 ? code.size() : 0x200, 0);
    std::copy(code.begin(), code.end(), p.begin());
    p[kCw] = static_cast<uint8_t>(cw);
    p[kCw + 1] = static_cast<uint8_t>(cw >> 8);
    std::copy(src.begin(), src.end(), p.begin() + kSrc);
    std::copy(src2.begin(), src2.end(), p.begin() + kSrc2);
    for (uint32_t i = 0; i < 16; i++) p[kDst + i] = 0xEE;
    return p;
}

std::vector<uint8_t> DoubleBytes(double d) {
    std::vector<uint8_t> b(8);
    std::memcpy(b.data(), &d, 8);
    return b;
}

struct X87Run {
    Final f;
    X87 x87;
};

X87Run RunX87(CPU_Decoder core, const std::vector<uint8_t> &code) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    FPU_Init(nullptr);
    for (double &r : fpu.regs) r = 0.0;  // FNSAVE stores empty registers too
    X87Run r;
    r.f = RunCode(core, code, 1000, false);
    r.x87 = TakeX87();
    return r;
}

// fldcw [100h]; <load> [108h]; <store> [120h]; hlt
std::vector<uint8_t> LoadStore(uint8_t load_op, uint8_t load_modrm, uint8_t store_op, uint8_t store_modrm) {
    return {0xD9, 0x2E, 0x00, 0x01, load_op, load_modrm, 0x08, 0x01, store_op, store_modrm, 0x20, 0x01, 0xF4};
}
const std::vector<uint8_t> kFldM64 = {0xDD, 0x06};

struct StoreCase {
    const char *name;
    uint16_t cw;
    std::vector<uint8_t> src;  // a double unless load says otherwise
    uint8_t store_op, store_modrm;
    std::vector<uint8_t> expected;
    uint8_t load_op = 0xDD, load_modrm = 0x06;
};

std::vector<StoreCase> StoreCases() {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<uint8_t> decimal_indefinite = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    return {
        {"FISTP m16 of 32767.5, nearest: indefinite", 0x037F, DoubleBytes(32767.5), 0xDF, 0x1E, {0x00, 0x80}},
        {"FISTP m16 of 32767.5, truncating", 0x0F7F, DoubleBytes(32767.5), 0xDF, 0x1E, {0xFF, 0x7F}},
        {"FISTP m32 of -2^31", 0x037F, DoubleBytes(-2147483648.0), 0xDB, 0x1E, {0, 0, 0, 0x80}},
        {"FISTP m32 of -2^31 - 1: indefinite", 0x037F, DoubleBytes(-2147483649.0), 0xDB, 0x1E, {0, 0, 0, 0x80}},
        {"FISTP m64 of a NaN: indefinite", 0x037F, DoubleBytes(nan), 0xDF, 0x3E, {0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"FSTP m80 of 1.0", 0x037F, DoubleBytes(1.0), 0xDB, 0x3E, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
        {"FSTP m80 of -0.0", 0x037F, DoubleBytes(-0.0), 0xDB, 0x3E, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"FSTP m80 of +infinity", 0x037F, DoubleBytes(inf), 0xDB, 0x3E, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}},
        {"FBSTP of -12.5, nearest", 0x037F, DoubleBytes(-12.5), 0xDF, 0x36, {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        // The unit takes the sign first and rounds the magnitude.
        {"FBSTP of -12.5, down", 0x077F, DoubleBytes(-12.5), 0xDF, 0x36, {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"FBSTP of -12.5, up", 0x0B7F, DoubleBytes(-12.5), 0xDF, 0x36, {0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"FBSTP of 1e18: indefinite", 0x037F, DoubleBytes(1e18), 0xDF, 0x36, decimal_indefinite},
        {"FBSTP of the integer 999999999999999999 (held as 1e18)", 0x037F,
         {0xFF, 0xFF, 0x63, 0xA7, 0xB3, 0xB6, 0xE0, 0x0D}, 0xDF, 0x36, decimal_indefinite, 0xDF, 0x2E},
        {"FBSTP of the integer 123456789012345678", 0x037F, {0x4E, 0xF3, 0x30, 0xA6, 0x4B, 0x9B, 0xB6, 0x01},
         0xDF, 0x36, {0x80, 0x56, 0x34, 0x12, 0x90, 0x78, 0x56, 0x34, 0x12, 0x00}, 0xDF, 0x2E},
        {"FSTP m32 of 1e39 overflows to infinity", 0x037F, DoubleBytes(1e39), 0xD9, 0x1E, {0, 0, 0x80, 0x7F}},
        {"FLD m80 of 1.0 reads 1.0", 0x037F, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}, 0xDD, 0x1E,
         DoubleBytes(1.0), 0xDB, 0x2E},
        {"FLD m80 of +infinity reads infinity", 0x037F, {0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x7F}, 0xDD, 0x1E,
         DoubleBytes(inf), 0xDB, 0x2E},
        // Beyond the double's range the value is kept as far as a double holds it.
        {"FLD m80 of 2^1100 reads infinity", 0x037F, {0, 0, 0, 0, 0, 0, 0, 0x80, 0x4B, 0x44}, 0xDD, 0x1E,
         DoubleBytes(inf), 0xDB, 0x2E},
        {"FBLD of 12 00 .. 80 reads -12.0", 0x037F, {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}, 0xDD, 0x1E,
         DoubleBytes(-12.0), 0xDF, 0x26},
        {"FBLD ignores the low bits of byte 9", 0x037F, {0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0x7F}, 0xDD, 0x1E,
         DoubleBytes(12.0), 0xDF, 0x26},
    };
}

// The conversion rules of the unit's stores and loads on the normal core, and (ARM) the same
// bytes and x87 state through translated code.
TEST(DynrecFpu, StoreAndLoadConversions) {
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Cache_Init(true);
#endif
    for (const StoreCase &c : StoreCases()) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code =
            Program(LoadStore(c.load_op, c.load_modrm, c.store_op, c.store_modrm), c.cw, c.src);
        const X87Run normal = RunX87(CPU_Core_Normal_Run, code);
        const std::vector<uint8_t> got(normal.f.memory.begin() + kDst, normal.f.memory.begin() + kDst + c.expected.size());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(normal.f.memory[kDst + c.expected.size()], 0xEE);
#if KARVEL_DYNREC
        const X87Run dynamic = RunX87(CPU_Core_Dynrec_Run, code);
        ExpectSame(normal.f, dynamic.f);
        ExpectSameX87(normal.x87, dynamic.x87);
#endif
    }
}

struct RegisterCase {
    const char *name;
    uint16_t cw;
    double a, b;        // ST(0) and ST(1); b not loaded when NaN-free flag says so
    bool load_b;
    bool load_a;
    std::vector<uint8_t> op;
    uint16_t sw_mask, sw;  // status word bits looked at, and their values
    bool check_result;
    double result;
};

// fldcw [100h]; [fld qword [118h]]; [fld qword [108h]]; op; fnstsw ax; fstp qword [120h]; hlt
std::vector<uint8_t> RegisterProgram(const RegisterCase &c) {
    std::vector<uint8_t> code = {0xD9, 0x2E, 0x00, 0x01};
    if (c.load_b) code.insert(code.end(), {0xDD, 0x06, 0x18, 0x01});
    if (c.load_a) code.insert(code.end(), {0xDD, 0x06, 0x08, 0x01});
    code.insert(code.end(), c.op.begin(), c.op.end());
    code.insert(code.end(), {0xDF, 0xE0, 0xDD, 0x1E, 0x20, 0x01, 0xF4});
    return Program(code, c.cw, DoubleBytes(c.a), DoubleBytes(c.b));
}

// The register operations' edge cases on the normal core, and (ARM) through translated code.
TEST(DynrecFpu, RegisterOperationEdgeCases) {
#if KARVEL_DYNREC
    CPU_Core_Dynrec_Cache_Init(true);
#endif
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const uint16_t kCond = FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0, kAll = 0x47FF;
    const RegisterCase cases[] = {
        {"FDIV by zero: infinity and ZE", 0x037F, 1.0, 0.0, true, true, {0xD8, 0xF1}, kAll, FPU_SW_ZE, true, inf},
        {"FCOM with a NaN: unordered", 0x037F, nan, 1.0, true, true, {0xD8, 0xD1}, kCond, kCond, false, 0},
        {"FCOM with an empty register: unordered", 0x037F, 1.0, 0, false, true, {0xD8, 0xD1}, kCond, kCond, false, 0},
        {"FTST of -0.0: equal", 0x037F, -0.0, 0, false, true, {0xD9, 0xE4}, kCond, FPU_SW_C3, false, 0},
        {"FTST of -1: less", 0x037F, -1.0, 0, false, true, {0xD9, 0xE4}, kCond, FPU_SW_C0, false, 0},
        {"FXAM of an empty register", 0x037F, 0, 0, false, false, {0xD9, 0xE5}, kCond, FPU_SW_C3 | FPU_SW_C0, false, 0},
        {"FXAM of an infinity", 0x037F, inf, 0, false, true, {0xD9, 0xE5}, kCond, FPU_SW_C2 | FPU_SW_C0, false, 0},
        {"FRNDINT of 2.5, nearest", 0x037F, 2.5, 0, false, true, {0xD9, 0xFC}, 0, 0, true, 2.0},
        {"FRNDINT of 3.5, nearest", 0x037F, 3.5, 0, false, true, {0xD9, 0xFC}, 0, 0, true, 4.0},
        {"FRNDINT of -2.5, nearest", 0x037F, -2.5, 0, false, true, {0xD9, 0xFC}, 0, 0, true, -2.0},
        {"FRNDINT of -2.5, down", 0x077F, -2.5, 0, false, true, {0xD9, 0xFC}, 0, 0, true, -3.0},
        {"FRNDINT of -2.7, truncating", 0x0F7F, -2.7, 0, false, true, {0xD9, 0xFC}, 0, 0, true, -2.0},
        {"FRNDINT of 2.5 sets PE under the mask", 0x037F, 2.5, 0, false, true, {0xD9, 0xFC}, FPU_SW_PE, FPU_SW_PE, false, 0},
        {"FRNDINT of 2.0 leaves PE", 0x037F, 2.0, 0, false, true, {0xD9, 0xFC}, FPU_SW_PE, 0, false, 0},
        {"FRNDINT of 2.5 without the mask leaves PE", 0x035F, 2.5, 0, false, true, {0xD9, 0xFC}, FPU_SW_PE, 0, false, 0},
        {"FPREM of 7 by 2", 0x037F, 7.0, 2.0, true, true, {0xD9, 0xF8}, kCond | FPU_SW_C1, FPU_SW_C3 | FPU_SW_C1, true, 1.0},
        {"FPREM1 of 7 by 2", 0x037F, 7.0, 2.0, true, true, {0xD9, 0xF5}, FPU_SW_C0, FPU_SW_C0, true, -1.0},
        {"FCLEX keeps the condition codes", 0x037F, -1.0, 0, false, true, {0xD9, 0xE4, 0xDB, 0xE2}, kCond, FPU_SW_C0, false, 0},
        {"FPTAN leaves 1.0 on top", 0x037F, 0.5, 0, false, true, {0xD9, 0xF2}, 0, 0, true, 1.0},
        {"FSINCOS leaves the cosine on top", 0x037F, 0.5, 0, false, true, {0xD9, 0xFB}, 0, 0, true, std::cos(0.5)},
        {"FINCSTP moves the top only", 0x037F, 1.0, 0, false, true, {0xD9, 0xF7}, FPU_SW_TOP, 0, false, 0},
        {"FDECSTP moves the top only", 0x037F, 1.0, 0, false, true, {0xD9, 0xF6}, FPU_SW_TOP, 6 << 11, false, 0},
    };
    for (const RegisterCase &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = RegisterProgram(c);
        const X87Run normal = RunX87(CPU_Core_Normal_Run, code);
        EXPECT_EQ(normal.f.regs[0] & c.sw_mask, c.sw) << std::hex << normal.f.regs[0];
        if (c.check_result) {
            double d;
            std::memcpy(&d, normal.f.memory.data() + kDst, 8);
            EXPECT_EQ(Bits(d), Bits(c.result)) << d;
        }
#if KARVEL_DYNREC
        const X87Run dynamic = RunX87(CPU_Core_Dynrec_Run, code);
        ExpectSame(normal.f, dynamic.f);
        ExpectSameX87(normal.x87, dynamic.x87);
#endif
    }
}

// FSTENV's tag word tells a zero, from FLDZ or from memory alike.
TEST(DynrecFpu, TagsOfZeros) {
    // fldz; fld qword [108h] (0.0); fnstenv [120h]; hlt
    const std::vector<uint8_t> code =
        Program({0xD9, 0xEE, 0xDD, 0x06, 0x08, 0x01, 0xD9, 0x36, 0x20, 0x01, 0xF4}, 0x037F, DoubleBytes(0.0));
    const X87Run r = RunX87(CPU_Core_Normal_Run, code);
    const uint32_t tag = r.f.memory[kDst + 4] | (r.f.memory[kDst + 5] << 8);
    EXPECT_EQ((tag >> 14) & 3, FPU_TAG_ZERO);   // register 7: FLDZ
    EXPECT_EQ((tag >> 12) & 3, FPU_TAG_ZERO);   // register 6: the loaded zero
    // The 16-bit environment is 14 bytes, of which 6 are written.
    EXPECT_EQ(r.f.memory[kDst + 6], 0xEE);
}


// ---- segment and port helpers --------------------------------------------------------------------

uint32_t CyclesPort(uint32_t, uint32_t) { return static_cast<uint32_t>(CPU_Cycles) & 0xFFFF; }
int32_t cycles_written = 0;
void CyclesPortWrite(uint32_t, uint32_t, uint32_t) { cycles_written = CPU_Cycles; }

// A port handler sees the slice as the normal core would during the instruction; a refused
// access touches neither the port nor the register.
TEST(DynrecSystemHelpers, PortAccessesShowTheSliceOfTheirInstruction) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    IO_RegisterReadHandler(0x2F0, CyclesPort, IO_WIDTH_ALL);
    IO_RegisterWriteHandler(0x2F0, CyclesPortWrite, IO_WIDTH_ALL);
    // What the port services leave when called with the slice at 97 (their I/O delay included).
    CPU_Cycles = 97;
    const uint32_t seen = IO_ReadW(0x2F0);
    const int32_t after_read = CPU_Cycles;
    CPU_Cycles = 95;
    IO_WriteB(0x2F0, 0);
    const int32_t written = cycles_written, after_write = CPU_Cycles;
    CPU_Cycles = 100;
    reg_eax = 0;
    EXPECT_FALSE(dynrec_in_word(0x2F0, 3));
    EXPECT_EQ(reg_ax, seen);
    EXPECT_EQ(CPU_Cycles, after_read + 3);
    CPU_Cycles = 100;
    EXPECT_FALSE(dynrec_out_byte(0x102F0, 5));  // the port is 16 bits wide
    EXPECT_EQ(cycles_written, written);
    EXPECT_EQ(CPU_Cycles, after_write + 5);
    CPU_Cycles = 100;
    // Protected mode at CPL 3 with IOPL 0 and no I/O bitmap in the TSS: refused.
    pmtest::EnterProtectedMode(3);
    reg_eax = 0x1234;
    cycles_written = 0;
    EXPECT_TRUE(dynrec_in_byte(0x2F0, 1));
    EXPECT_TRUE(dynrec_out_byte(0x2F0, 1));
    EXPECT_EQ(reg_eax, 0x1234u);
    EXPECT_EQ(cycles_written, 0);
    EXPECT_EQ(CPU_Cycles, 100);
    IO_FreeReadHandler(0x2F0, IO_WIDTH_ALL);
    IO_FreeWriteHandler(0x2F0, IO_WIDTH_ALL);
}

// Segment loads: a load of SS gives its cycle back (the next instruction runs before the slice
// can end), a refused load changes nothing, and a stack or operand in a page not linked yet is
// left to the interpreter.
TEST(DynrecSystemHelpers, SegmentLoads) {
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    CPU_Cycles = 10;
    EXPECT_FALSE(dynrec_set_seg(ds, 0x11234));
    EXPECT_EQ(SegValue(ds), 0x1234);
    EXPECT_EQ(SegPhys(ds), 0x12340u);
    EXPECT_EQ(CPU_Cycles, 10);
    EXPECT_FALSE(dynrec_set_seg(ss, 0x3000));
    EXPECT_EQ(CPU_Cycles, 11);
    SegSet16(ss, 0x3000);
    reg_esp = 0xFFFE0100;
    mem_writew(0x30100, 0x4567);
    EXPECT_FALSE(dynrec_pop_seg(es, 1));
    EXPECT_EQ(SegValue(es), 0x4567);
    EXPECT_EQ(reg_esp, 0xFFFE0104u);
    mem_writed(0x30200, 0x00050006);  // offset 0006h, selector 0005h
    mem_writew(0x30204, 0x0007);
    EXPECT_FALSE(dynrec_load_far_word(fs, 0x30200, 3));
    EXPECT_EQ(reg_bx, 6u);
    EXPECT_EQ(SegValue(fs), 5);
    EXPECT_FALSE(dynrec_load_far_dword(gs, 0x30200, 6));
    EXPECT_EQ(reg_esi, 0x00050006u);
    EXPECT_EQ(SegValue(gs), 7);
    // Protected mode: a selector beyond the GDT is refused and nothing changes.
    pmtest::EnterProtectedMode(0);
    const uint16_t old_ds = SegValue(ds);
    reg_ebx = 0x55;
    mem_writed(0x30300, 0x99);
    mem_writew(0x30304, 0x7FF8);
    EXPECT_TRUE(dynrec_set_seg(ds, 0x7FF8));
    EXPECT_TRUE(dynrec_load_far_dword(ds, 0x30300, 3));
    EXPECT_EQ(SegValue(ds), old_ds);
    EXPECT_EQ(reg_ebx, 0x55u);
    // A stack page not linked since the translation buffer was cleared: handed over.
    PAGING_ClearTLB();
    const uint32_t esp = reg_esp;
    EXPECT_TRUE(dynrec_pop_seg(es, 1));
    EXPECT_EQ(reg_esp, esp);
    // Once the stack and the descriptor table are linked, it is done here.
    uint8_t probe;
    EXPECT_FALSE(mem_readb_checked(SegPhys(ss) + reg_esp, &probe));
    EXPECT_FALSE(mem_readb_checked(pmtest::kGdtBase + pmtest::SEL_DATA0, &probe));
    mem_writed(SegPhys(ss) + reg_esp, pmtest::SEL_DATA0);
    EXPECT_FALSE(dynrec_pop_seg(es, 1));
    EXPECT_EQ(SegValue(es), pmtest::SEL_DATA0);
}

#if KARVEL_DYNREC

// x87 programs on both cores: the same registers, memory, cycles and x87 state.
TEST(DynrecFpu, ProgramsLeaveTheSameStateOnBothCores) {
    CPU_Core_Dynrec_Cache_Init(true);
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        // Nine pushes: the ninth finds its slot full (masked stack fault, the load skipped).
        {"nine pushes without pops",
         {0xD9, 0xE8, 0xD9, 0xEB, 0xD9, 0xEE, 0xD9, 0xE8, 0xDD, 0x06, 0x08, 0x01, 0xDF, 0x06, 0x18, 0x01, 0xD9,
          0xC0, 0xD9, 0xE8, 0xDD, 0x06, 0x08, 0x01, 0xDF, 0xE0, 0xDD, 0x16, 0x20, 0x01, 0xF4}},
        // fldpi; fld1; fldz; fsave [140h]; fld1; frstor [140h]; faddp; fstp [120h]; fnsave [140h]; hlt
        {"FSAVE and FRSTOR round trip",
         {0xD9, 0xEB, 0xD9, 0xE8, 0xD9, 0xEE, 0xDD, 0x36, 0x40, 0x01, 0xD9, 0xE8, 0xDD, 0x26, 0x40, 0x01, 0xDE,
          0xC1, 0xDD, 0x1E, 0x20, 0x01, 0xDD, 0x36, 0x40, 0x01, 0xF4}},
        // fld1; fldpi; fnstenv [140h]; fninit; fldenv [140h]; fnstsw [130h]; fnstcw [132h]; hlt
        {"FSTENV and FLDENV in 16-bit code",
         {0xD9, 0xE8, 0xD9, 0xEB, 0xD9, 0x36, 0x40, 0x01, 0xDB, 0xE3, 0xD9, 0x26, 0x40, 0x01, 0xDD, 0x3E, 0x30,
          0x01, 0xD9, 0x3E, 0x32, 0x01, 0xF4}},
        // Operand forms with every size: fild m16, fiadd m32, fmul m64, fisub m16, fcomp m32, fstsw ax.
        {"arithmetic with memory operands",
         {0xDF, 0x06, 0x18, 0x01, 0xDA, 0x06, 0x18, 0x01, 0xDC, 0x0E, 0x08, 0x01, 0xDE, 0x26, 0x18, 0x01, 0xD8,
          0x1E, 0x08, 0x01, 0xDF, 0xE0, 0xDB, 0x16, 0x20, 0x01, 0x9B, 0xDB, 0xE6, 0xDB, 0xE7, 0xF4}},
        // Register forms: fld st0; fxch st1; fsubp; fdivr st0,st1; fcompp; fucompp after two loads.
        {"register forms",
         {0xD9, 0xEB, 0xD9, 0xE8, 0xD9, 0xC0, 0xD9, 0xC9, 0xDE, 0xE9, 0xD8, 0xF9, 0xDC, 0xC1, 0xDE, 0xD9, 0xD9,
          0xE8, 0xD9, 0xEE, 0xDA, 0xE9, 0xDD, 0xC0, 0xDF, 0xE0, 0xF4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = Program(c.code, 0x037F, DoubleBytes(2.5), {0x07, 0x00, 0x00, 0x00});
        const X87Run normal = RunX87(CPU_Core_Normal_Run, code);
        const X87Run dynamic = RunX87(CPU_Core_Dynrec_Run, code);
        ExpectSame(normal.f, dynamic.f);
        ExpectSameX87(normal.x87, dynamic.x87);
    }
}

// Every memory form that does something, its operand in a page of its own (read and written
// directly) and across a page end (through the ordinary accessors), after FLDPI and FLD1:
// both cores leave the same registers, cycles, x87 state and operand bytes.
TEST(DynrecFpu, EveryMemoryFormMatchesTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    constexpr uint32_t kBytes = 0x80;
    for (uint32_t esc = 0; esc < 8; esc++) {
        for (uint32_t group = 0; group < 8; group++) {
            const uint8_t modrm = static_cast<uint8_t>((group << 3) | 6);  // [disp16]
            if (DynrecFpuPlanFor(esc, modrm).kind != DynrecFpuPlan::Memory) continue;
            for (const uint32_t at : {0x2100u, 0x2FFCu}) {
                SCOPED_TRACE(testing::Message() << "D" << std::hex << (0xD8 + esc) << " /" << group << " at " << at);
                // fldpi; fld1; <form> [at]; fnstsw ax; hlt
                const std::vector<uint8_t> code = {0xD9, 0xEB, 0xD9, 0xE8, static_cast<uint8_t>(0xD8 + esc), modrm,
                                                   static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8), 0xDF, 0xE0,
                                                   0xF4};
                X87Run run[2];
                std::vector<uint8_t> operand[2];
                for (int core = 0; core < 2; core++) {
                    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
                    FPU_Init(nullptr);
                    for (double &r : fpu.regs) r = 0.0;
                    uint32_t seed = esc * 8 + group + 1;
                    for (uint32_t i = 0; i < kBytes; i++) {
                        seed = seed * 1103515245u + 12345u;
                        mem_writeb(kCode + at - 8 + i, static_cast<uint8_t>(seed >> 16));
                    }
                    run[core].f = RunCode(core ? CPU_Core_Dynrec_Run : CPU_Core_Normal_Run, code, 1000, false);
                    run[core].x87 = TakeX87();
                    for (uint32_t i = 0; i < kBytes; i++) operand[core].push_back(mem_readb(kCode + at - 8 + i));
                }
                ExpectSame(run[0].f, run[1].f);
                ExpectSameX87(run[0].x87, run[1].x87);
                EXPECT_EQ(operand[0], operand[1]);
            }
        }
    }
}

// An x87 store into the running block's code ahead of it: the block leaves before the store,
// the interpreter makes it, and the new instructions run, as on the normal core.
TEST(DynrecFpu, AStoreIntoCodeAheadOfIt) {
    CPU_Core_Dynrec_Cache_Init(true);
    struct Case {
        const char *name;
        std::vector<uint8_t> code;
        uint32_t bx;
    };
    std::vector<Case> cases = {
        // fld dword [108h] (90909090h); fst dword [120h] (links the page for writing); inc si;
        // fstp dword [0013h]; inc bx x4 (replaced by four NOPs); hlt
        {"FSTP over the next instructions",
         {0xD9, 0x06, 0x08, 0x01, 0xD9, 0x16, 0x20, 0x01, 0x46, 0xD9, 0x1E, 0x0D, 0x00, 0x43, 0x43, 0x43, 0x43,
          0xF4},
         0},
        // fld1 (TOP 7: the status word is 3800h, "add [bx+si],bh"); fst dword [120h]; inc si;
        // fnstsw [0011h]; inc bx; inc bx (replaced); inc bx; hlt
        {"FNSTSW m16 over the next instruction",
         {0xD9, 0xE8, 0xD9, 0x16, 0x20, 0x01, 0x46, 0xDD, 0x3E, 0x0B, 0x00, 0x43, 0x43, 0x43, 0xF4}, 1},
    };
    // jmp 0FF0h; there: fld dword [108h]; fst dword [1020h] (links the next page for writing);
    // inc si; fstp dword [1001h]; inc bx x8, of which the last four are replaced; hlt: a block
    // that runs on into the next page, where the store lands.
    std::vector<uint8_t> across = {0xE9, 0xED, 0x0F};
    across.resize(0xFF0, 0x90);
    across.insert(across.end(), {0xD9, 0x06, 0x08, 0x01, 0xD9, 0x16, 0x20, 0x10, 0x46, 0xD9, 0x1E, 0x01, 0x10,
                                 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0x43, 0xF4});
    cases.push_back({"FSTP into the running block's bytes in the next page", across, 4});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = Program(c.code, 0x037F, {0x90, 0x90, 0x90, 0x90});
        const X87Run normal = RunX87(CPU_Core_Normal_Run, code);
        EXPECT_EQ(normal.f.regs[3] & 0xFFFF, c.bx);
        const X87Run dynamic = RunX87(CPU_Core_Dynrec_Run, code);
        ExpectSame(normal.f, dynamic.f);
        ExpectSameX87(normal.x87, dynamic.x87);
    }
}


// ---- segment, system and port instructions, translated against the normal core ------------------

// Segment register instructions in real mode.
TEST(DynrecSystem, SegmentInstructionsMatchTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);  // the port table is set up at the first reset
    IO_RegisterReadHandler(0x2F0, CyclesPort, IO_WIDTH_ALL);
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        // push es; push cs; push ss; push ds; push fs; push gs; 66 push ds; pop es; pop fs; pop gs; 66 pop ds; hlt
        {"push and pop", {0x06, 0x0E, 0x16, 0x1E, 0x0F, 0xA0, 0x0F, 0xA8, 0x66, 0x1E, 0x07, 0x0F, 0xA1, 0x0F, 0xA9,
                          0x66, 0x1F, 0x5B, 0xF4}},
        // mov eax,-1; mov ax,ds; 66 mov ecx? (66 8C D9: mov ecx,ds); mov [0120h],es; 66 mov [0124h],cs; hlt
        {"MOV from segment registers", {0x66, 0xB8, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x8C, 0xD8, 0x66, 0x8C, 0xD9, 0x8C, 0x06, 0x20, 0x01, 0x66, 0x8C, 0x0E,
                                        0x24, 0x01, 0xF4}},
        // mov ax,1234h; mov es,ax; mov fs,[0108h]; mov ss,ax; mov sp,0100h; push es; then the
        // slice read through a port (an SS load does not count against it): in ax,dx; hlt
        {"MOV to segment registers, SS then SP", {0xB8, 0x34, 0x12, 0x8E, 0xC0, 0x8E, 0x26, 0x08, 0x01, 0x8E, 0xD0,
                                                  0xBC, 0x00, 0x01, 0x06, 0xBA, 0xF0, 0x02, 0xED, 0xF4}},
        // les bx,[0108h]; lds si,[010Ch]; 66 lfs edi,[0110h]; lgs bp,[0108h]; lss sp,[010Ch]; hlt
        {"far pointer loads", {0xC4, 0x1E, 0x08, 0x01, 0x2E, 0xC5, 0x36, 0x0C, 0x01, 0x2E, 0x66, 0x0F, 0xB4, 0x3E,
                               0x10, 0x01, 0x2E, 0x0F, 0xB5, 0x2E, 0x08, 0x01, 0x2E, 0x0F, 0xB2, 0x26, 0x0C, 0x01,
                               0xF4}},
        // mov sp,010Ch; pop ss; mov sp,0200h; cli; push cs; pop ds; mov dx,2F0h; in ax,dx; hlt
        {"POP SS then SP", {0xBC, 0x0C, 0x01, 0x17, 0xBC, 0x00, 0x02, 0xFA, 0x0E, 0x1F, 0xBA, 0xF0, 0x02, 0xED,
                            0xF4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> code = Program(c.code, 0, {0x78, 0x56, 0x34, 0x12, 0x00, 0x20, 0xAA, 0xBB},
                                                  {0x11, 0x22, 0x33, 0x44, 0x00, 0x30});
        ExpectSame(RunCode(CPU_Core_Normal_Run, code), RunCode(CPU_Core_Dynrec_Run, code));
    }
    IO_FreeReadHandler(0x2F0, IO_WIDTH_ALL);
}

// Port I/O on both cores, with handlers that read the slice: the same values, cycles and calls.
TEST(DynrecSystem, PortInstructionsMatchTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);  // the port table is set up at the first reset
    IO_RegisterReadHandler(0x2F0, CyclesPort, IO_WIDTH_ALL);
    IO_RegisterReadHandler(0xE0, CyclesPort, IO_WIDTH_ALL);
    IO_RegisterWriteHandler(0xE0, CyclesPortWrite, IO_WIDTH_ALL);
    const struct {
        const char *name;
        std::vector<uint8_t> code;
    } cases[] = {
        // inc cx x3; mov dx,2F0h; in ax,dx; mov bx,ax; inc cx; in al,E0h; mov si,ax; 66 in eax,dx; hlt
        {"IN sees the slice", {0x41, 0x41, 0x41, 0xBA, 0xF0, 0x02, 0xED, 0x89, 0xC3, 0x41, 0xE4, 0xE0, 0x89, 0xC6,
                               0x66, 0xED, 0xF4}},
        // mov al,0FBh; out 21h,al; in al,21h; mov bl,al; mov al,0FFh; mov dx,21h; out dx,al; in al,dx; out E0h,al; hlt
        {"OUT and IN through the interrupt controller's mask",
         {0xB0, 0xFB, 0xE6, 0x21, 0xE4, 0x21, 0x88, 0xC3, 0xB0, 0xFF, 0xBA, 0x21, 0x00, 0xEE, 0xEC, 0xE6, 0xE0,
          0xF4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        PIC_Setup(false);
        cycles_written = 0;
        const Final normal = RunCode(CPU_Core_Normal_Run, c.code, 500);
        const int32_t normal_written = cycles_written;
        PIC_Release();
        PIC_Setup(false);
        cycles_written = 0;
        const Final dynamic = RunCode(CPU_Core_Dynrec_Run, c.code, 500);
        PIC_Release();
        ExpectSame(normal, dynamic);
        EXPECT_EQ(normal_written, cycles_written);
    }
    IO_FreeReadHandler(0x2F0, IO_WIDTH_ALL);
    IO_FreeReadHandler(0xE0, IO_WIDTH_ALL);
    IO_FreeWriteHandler(0xE0, IO_WIDTH_ALL);
}

// A polling loop that opens a one-instruction window (STI; CLI) gets its pending interrupt at the
// same boundary on both cores.
TEST(DynrecSystem, AOneInstructionInterruptWindowGetsItsInterrupt) {
    CPU_Core_Dynrec_Cache_Init(true);
    // inc bx; sti; cli; inc cx; cmp cx,10; jne 0; hlt; handler at 0180h: mov dx,cx; inc dx; iret
    std::vector<uint8_t> code = {0x43, 0xFB, 0xFA, 0x41, 0x83, 0xF9, 0x0A, 0x75, 0xF7, 0xF4};
    code.resize(0x180, 0x90);
    code.insert(code.end(), {0x89, 0xCA, 0x42, 0xCF});
    Final f[2] = {};
    int which = 0;
    for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
        pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
        PIC_Setup(false);
        mem_writew(8 * 4, 0x180);  // IRQ 0 at vector 8
        mem_writew(8 * 4 + 2, kCodeSeg);
        for (size_t i = 0; i < code.size(); i++) mem_writeb(kCode + static_cast<uint32_t>(i), code[i]);
        SegSet16(cs, kCodeSeg);
        SegSet16(ss, kCodeSeg);
        reg_esp = 0xFFF0;
        reg_eip = 0;
        reg_flags &= ~FLAG_IF;
        PIC_SetIRQMask(0, false);
        PIC_ActivateIRQ(0);
        cpudecoder = core;
        CPU_Cycles = 0;
        for (f[which].calls = 0; f[which].calls < 100 && cpudecoder != HLT_Decode; f[which].calls++) {
            if (PIC_IRQCheck) PIC_runIRQs();
            if (CPU_Cycles <= 0) CPU_Cycles = 50;
            cpudecoder();
        }
        FillFlags();
        for (int r = 0; r < 8; r++) f[which].regs[r] = cpu_regs.regs[r].dword;
        f[which].eip = reg_eip;
        f[which].flags = reg_flags;
        f[which].cycles = CPU_Cycles;
        PIC_Release();
        cpudecoder = CPU_Core_Normal_Run;
        which++;
    }
    // DX: the handler ran in the first window, on both cores.
    EXPECT_EQ(f[0].regs[2], 1u);
    EXPECT_EQ(f[1].regs[2], 1u);
    ExpectSame(f[0], f[1]);
}

// ---- encodings the processor refuses, and privileged ones ----------------------------------------

// The outcome of a run: registers, where it stopped (a handler's HLT shows its vector), what the
// handler found on its stack.
struct Outcome {
    uint32_t regs[8], eip, cs, flags;
    uint32_t stack[4];
    bool operator==(const Outcome &o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

Outcome RunToHalt(CPU_Decoder core) {
    cpudecoder = core;
    PIC_IRQCheck = 0;
    CPU_Cycles = 0;
    for (int n = 0; n < 200 && cpudecoder != HLT_Decode; n++) {
        if (CPU_Cycles <= 0) CPU_Cycles = 1000;
        cpudecoder();
    }
    FillFlags();
    Outcome o{};
    for (int r = 0; r < 8; r++) o.regs[r] = cpu_regs.regs[r].dword;
    o.eip = reg_eip;
    o.cs = SegValue(cs);
    o.flags = reg_flags & ~FLAG_VM;  // VM: where the handler ran, not a result
    for (uint32_t i = 0; i < 4; i++) o.stack[i] = mem_readd(SegPhys(ss) + ((reg_esp + 4 * i) & cpu.stack.mask));
    cpudecoder = CPU_Core_Normal_Run;
    return o;
}

std::string Describe(const Outcome &o) {
    char b[160];
    std::snprintf(b, sizeof(b), "cs:eip %x:%x eax %x ebx %x stack %x %x %x", o.cs, o.eip, o.regs[0], o.regs[3],
                  o.stack[0], o.stack[1], o.stack[2]);
    return b;
}

constexpr uint32_t kPmCode = 0x8000;     // linear; also 0800:0000 in virtual-8086 mode
constexpr uint32_t kHandlers = 0x6000;  // vector v: a HLT at 6000h + v
constexpr uint32_t kPseudo = 0x9800;    // GDT and IDT pseudo-descriptors

// Flat protected mode at cpl (16-bit code when code16) with every exception vector at its own
// HLT in ring 0; the memory is cleared only when fresh.
void EnterPm(uint32_t cpl, bool code16, bool fresh, const std::vector<uint8_t> &code) {
    if (fresh) pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    pmtest::EnterProtectedMode(cpl);
    for (uint32_t v = 0; v < 32; v++) {
        pmtest::PutIdt(v, pmtest::Gate(pmtest::SEL_CODE0, kHandlers + v, DESC_386_INT_GATE, 0));
        mem_writeb(kHandlers + v, 0xF4);
    }
    mem_writew(kPseudo, pmtest::kGdtEntries * 8 - 1);
    mem_writed(kPseudo + 2, pmtest::kGdtBase);
    mem_writew(kPseudo + 8, 256 * 8 - 1);
    mem_writed(kPseudo + 10, pmtest::kIdtBase);
    for (size_t i = 0; i < code.size(); i++) mem_writeb(kPmCode + static_cast<uint32_t>(i), code[i]);
    for (auto &r : cpu_regs.regs) r.dword = 0;
    reg_esp = cpl == 3 ? 0x7000 : 0x9000;
    reg_eip = kPmCode;
    reg_eax = pmtest::SEL_LDT;
    reg_ebx = pmtest::SEL_TSS2;
    if (code16) {
        Segs.val[cs] = pmtest::SEL_CODE16;
        cpu.code.big = false;
    }
    reg_flags = 2;
    DestroyConditionFlags();
    pmtest::PutGdt(9, pmtest::Seg(pmtest::kTss2Base, 0x67, DESC_386_TSS_A, 0, false));  // available again
}

// Virtual-8086 mode at 0800:0000 (linear kPmCode), from the protected-mode machine of EnterPm.
void EnterV86() {
    reg_flags = 2 | FLAG_VM;
    cpu.cpl = 3;
    CPU_SetSegGeneral(ss, 0);
    CPU_SetSegGeneral(ds, 0);
    CPU_SetSegGeneral(es, 0);
    SegSet16(cs, kPmCode >> 4);
    cpu.code.big = false;
    reg_esp = 0x7000;
    reg_eip = 0;
}

struct RefusedCase {
    const char *name;
    std::vector<uint8_t> code;  // 32-bit forms; the real-mode run takes them as 16-bit code
};

const std::vector<RefusedCase> &RefusedCases() {
    static const std::vector<RefusedCase> cases = {
        {"8E /1: MOV CS", {0x8E, 0xC8, 0xF4}},
        {"8C /6", {0x8C, 0xF0, 0xF4}},
        {"8C /7", {0x8C, 0xF8, 0xF4}},
        {"8E /6", {0x8E, 0xF0, 0xF4}},
        {"8E /7", {0x8E, 0xF8, 0xF4}},
        {"0F 00 /6", {0x0F, 0x00, 0xF0, 0xF4}},
        {"0F 00 /7", {0x0F, 0x00, 0xF8, 0xF4}},
        {"0F 00 /0: SLDT", {0x0F, 0x00, 0xC1, 0xF4}},
        {"0F 01 /5 on memory", {0x0F, 0x01, 0x2F, 0xF4}},
        {"0F 01 D0", {0x0F, 0x01, 0xD0, 0xF4}},
        {"0F 01 F9", {0x0F, 0x01, 0xF9, 0xF4}},
        {"DB E6 and DB E7", {0xDB, 0xE6, 0xDB, 0xE7, 0xF4}},
        {"LES with a register operand", {0xC4, 0xC0, 0xF4}},
        {"LLDT", {0x0F, 0x00, 0xD0, 0xF4}},
        {"LTR", {0x0F, 0x00, 0xDB, 0xF4}},
        {"LGDT", {0x0F, 0x01, 0x15, 0x00, 0x98, 0x00, 0x00, 0xF4}},
        {"LIDT", {0x0F, 0x01, 0x1D, 0x08, 0x98, 0x00, 0x00, 0xF4}},
        {"INVLPG", {0x0F, 0x01, 0x3D, 0x00, 0x98, 0x00, 0x00, 0xF4}},
        {"MOV CR0, EAX", {0x0F, 0x20, 0xC1, 0x0F, 0x22, 0xC1, 0xF4}},
        {"MOV CR3, EAX", {0x0F, 0x20, 0xD8, 0x0F, 0x22, 0xD8, 0xF4}},
        {"MOV CR2, EAX alone", {0x0F, 0x22, 0xD0, 0xF4}},
        {"LMSW", {0x0F, 0x01, 0xF0, 0xF4}},
        {"LMSW from memory", {0x0F, 0x01, 0x35, 0x00, 0x98, 0x00, 0x00, 0xF4}},
        {"MOV CR4, EAX", {0x0F, 0x22, 0xE0, 0xF4}},
        {"MOV ECX, CR4", {0x0F, 0x20, 0xE1, 0xF4}},
        {"MOV DR7, EAX", {0x0F, 0x23, 0xF8, 0xF4}},
        {"MOV EAX, DR6", {0x0F, 0x21, 0xF0, 0xF4}},
        {"CLTS", {0x0F, 0x06, 0xF4}},
        {"SMSW", {0x0F, 0x01, 0xE1, 0xF4}},
        {"STR", {0x0F, 0x00, 0xC9, 0xF4}},
        {"VERR", {0x0F, 0x00, 0xE0, 0xF4}},
        {"VERW on memory", {0x0F, 0x00, 0x2D, 0x00, 0x98, 0x00, 0x00, 0xF4}},
        {"LAR", {0x0F, 0x02, 0xC8, 0xF4}},
        {"LSL on memory", {0x0F, 0x03, 0x0D, 0x00, 0x98, 0x00, 0x00, 0xF4}},
        {"CLI at IOPL 0", {0xFA, 0xF4}},
        {"IN without permission", {0xE4, 0x21, 0xF4}},
    };
    return cases;
}

// Each refused or privileged encoding in real mode, at CPL 3 and in virtual-8086 mode, on both
// cores: the same exception, the same state, and the machine goes on to the handler's HLT.
TEST(DynrecSystem, RefusedAndPrivilegedEncodingsMatchTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    for (const RefusedCase &c : RefusedCases()) {
        SCOPED_TRACE(c.name);
        Outcome out[3][2];
        for (int core = 0; core < 2; core++) {
            const CPU_Decoder run = core ? CPU_Core_Dynrec_Run : CPU_Core_Normal_Run;
            pmtest::EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW, run);
            pmtest::LoadRealCode(c.code);
            out[0][core] = RunToHalt(run);
            EnterPm(3, false, true, c.code);
            out[1][core] = RunToHalt(run);
            EnterPm(0, true, true, c.code);
            EnterV86();
            out[2][core] = RunToHalt(run);
        }
        for (int mode = 0; mode < 3; mode++)
            EXPECT_TRUE(out[mode][0] == out[mode][1]) << "mode " << mode << ": " << Describe(out[mode][0]) << " / "
                                                      << Describe(out[mode][1]);
        // At CPL 3 everything but the two DB encodings faults.
        if (std::string(c.name) != "DB E6 and DB E7") {
            EXPECT_LT(out[1][0].eip - kHandlers, 32u) << Describe(out[1][0]);
        }
    }
}

// The control registers and descriptor-table registers a run leaves.
struct SystemState {
    uint32_t cr0, cr2, cr3, gdt_base, gdt_limit, idt_base, idt_limit;
    uint32_t ldt, ldt_base, ldt_limit, tr, tr_base, dr6, dr7;
    bool paging;
    bool operator==(const SystemState &o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
};

SystemState TakeSystemState() {
    SystemState s{};
    s.cr0 = CPU_GET_CRX(0);
    s.cr2 = CPU_GET_CRX(2);
    s.cr3 = CPU_GET_CRX(3);
    s.gdt_base = CPU_SGDT_base();
    s.gdt_limit = CPU_SGDT_limit();
    s.idt_base = CPU_SIDT_base();
    s.idt_limit = CPU_SIDT_limit();
    s.ldt = CPU_SLDT();
    s.ldt_base = cpu.gdt.ldt_base;
    s.ldt_limit = cpu.gdt.ldt_limit;
    s.tr = CPU_STR();
    s.tr_base = cpu_tss.base;
    s.dr6 = cpu.drx[6];
    s.dr7 = cpu.drx[7];
    s.paging = PAGING_Enabled();
    return s;
}

// A page directory at 20000h whose one table maps the first 4 MB one to one.
void PutIdentityTables() {
    mem_writed(0x20000, 0x21000 | 3);
    for (uint32_t i = 1; i < 1024; i++) mem_writed(0x20000 + 4 * i, 0);
    for (uint32_t i = 0; i < 1024; i++) mem_writed(0x21000 + 4 * i, (i << 12) | 3);
}

// The moves to and from the control and debug registers, groups 6 and 7, LAR, LSL and CLTS at
// CPL 0 and in real mode, translated: the same registers, flags, control and table registers as
// on the normal core, with no instruction handed to it but the closing HLT (and, in the cases
// that fault, the faulting instruction).
TEST(DynrecSystem, ControlAndTableRegistersMatchTheNormalCore) {
    CPU_Core_Dynrec_Cache_Init(true);
    constexpr uint32_t kGp = kHandlers + EXCEPTION_GP + 1;  // past its HLT
    enum { kNone, kMapped, kByCode };
    const struct {
        const char *name;
        bool real;  // run in real mode (16-bit code) instead of flat protected mode
        std::vector<uint8_t> code;
        uint32_t fault_at = 0;  // the handler's HLT it ends at, for the cases that fault
        uint32_t blocks = 0;    // when not 0: at most this many blocks translated
        // Frame 30000h holds the code with its last instruction before the HLT, MOV EBX,1, made
        // MOV EBX,2; linear page 8000h maps there from the start (kMapped) or once the code
        // points it there itself (kByCode).
        int other_frame = kNone;
    } cases[] = {
        // Paging goes on with the code's page mapped elsewhere: the next instruction comes from
        // there. mov eax,20000h; mov cr3,eax; mov eax,cr0; or eax,80000000h; mov cr0,eax;
        // mov ebx,1; hlt
        {"paging on: the code that follows maps elsewhere", false,
         {0xB8, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x22, 0xD8, 0x0F, 0x20, 0xC0, 0x0D, 0x00, 0x00, 0x00, 0x80, 0x0F,
          0x22, 0xC0, 0xBB, 0x01, 0x00, 0x00, 0x00, 0xF4},
         0, 0, kMapped},
        // With paging on, the code points its page at the other frame and reloads CR3 with the
        // same directory. mov eax,20000h; mov cr3,eax; mov ecx,cr0; or ecx,80000000h;
        // mov cr0,ecx; mov dword [21020h],30003h; mov cr3,eax; mov ebx,1; hlt
        {"CR3 reloaded with the same directory after a table change", false,
         {0xB8, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x22, 0xD8, 0x0F, 0x20, 0xC1, 0x81, 0xC9, 0x00, 0x00, 0x00, 0x80,
          0x0F, 0x22, 0xC1, 0xC7, 0x05, 0x20, 0x10, 0x02, 0x00, 0x03, 0x00, 0x03, 0x00, 0x0F, 0x22, 0xD8, 0xBB,
          0x01, 0x00, 0x00, 0x00, 0xF4},
         0, 0, kByCode},
        // The same with INVLPG [8000h] in place of the CR3 load.
        {"INVLPG after a table change", false,
         {0xB8, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x22, 0xD8, 0x0F, 0x20, 0xC1, 0x81, 0xC9, 0x00, 0x00, 0x00, 0x80,
          0x0F, 0x22, 0xC1, 0xC7, 0x05, 0x20, 0x10, 0x02, 0x00, 0x03, 0x00, 0x03, 0x00, 0x0F, 0x01, 0x3D, 0x00,
          0x80, 0x00, 0x00, 0xBB, 0x01, 0x00, 0x00, 0x00, 0xF4},
         0, 0, kByCode},
        // mov eax,12345678h; mov cr4,eax; mov ecx,cr4; mov dr0,eax; mov dr7,eax; mov dr6,eax;
        // mov ebx,dr7; mov edx,dr6; mov esi,dr0; mov edi,dr4; hlt
        {"MOV CR4 and the debug registers", false,
         {0xB8, 0x78, 0x56, 0x34, 0x12, 0x0F, 0x22, 0xE0, 0x0F, 0x20, 0xE1, 0x0F, 0x23, 0xC0, 0x0F, 0x23, 0xF8,
          0x0F, 0x23, 0xF0, 0x0F, 0x21, 0xFB, 0x0F, 0x21, 0xF2, 0x0F, 0x21, 0xC6, 0x0F, 0x21, 0xE7, 0xF4}},
        // The stores first bring the pages the helpers write into the translation buffer.
        // mov [9000h],eax; mov eax,cr0; or al,8; mov cr0,eax; smsw ebx; mov ecx,-1; smsw cx; clts;
        // smsw [9000h]; mov edx,[9000h]; mov esi,cr0; hlt
        {"SMSW, CLTS and SMSW to memory", false,
         {0xA3, 0x00, 0x90, 0x00, 0x00, 0x0F, 0x20, 0xC0, 0x0C, 0x08, 0x0F, 0x22, 0xC0, 0x0F, 0x01, 0xE3, 0xB9,
          0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0x0F, 0x01, 0xE1, 0x0F, 0x06, 0x0F, 0x01, 0x25, 0x00, 0x90, 0x00, 0x00,
          0x8B, 0x15, 0x00, 0x90, 0x00, 0x00, 0x0F, 0x20, 0xC6, 0xF4}},
        // mov [9900h],eax; sgdt [9900h]; sidt [9908h]; mov ebx,[9900h]; mov ecx,[9904h];
        // mov edx,[9908h]; mov esi,[990Ch]; hlt
        {"SGDT and SIDT", false,
         {0xA3, 0x00, 0x99, 0x00, 0x00, 0x0F, 0x01, 0x05, 0x00, 0x99, 0x00, 0x00, 0x0F, 0x01, 0x0D, 0x08, 0x99,
          0x00, 0x00, 0x8B, 0x1D, 0x00, 0x99, 0x00, 0x00, 0x8B, 0x0D, 0x04, 0x99, 0x00, 0x00, 0x8B, 0x15, 0x08,
          0x99, 0x00, 0x00, 0x8B, 0x35, 0x0C, 0x99, 0x00, 0x00, 0xF4}},
        // mov eax,[9000h]; lmsw [9000h] (F00Dh: EM and TS on, PE stays); mov ebx,cr0; hlt
        {"LMSW from memory", false,
         {0xA1, 0x00, 0x90, 0x00, 0x00, 0x0F, 0x01, 0x35, 0x00, 0x90, 0x00, 0x00, 0x0F, 0x20, 0xC3, 0xF4}},
        // mov eax,20000h; mov cr3,eax; mov eax,cr0; or eax,80000000h; mov cr0,eax; invlpg [9000h];
        // mov ebx,[9000h]; and eax,7FFFFFFFh; mov cr0,eax; hlt
        {"INVLPG with paging on", false,
         {0xB8, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x22, 0xD8, 0x0F, 0x20, 0xC0, 0x0D, 0x00, 0x00, 0x00, 0x80, 0x0F,
          0x22, 0xC0, 0x0F, 0x01, 0x3D, 0x00, 0x90, 0x00, 0x00, 0x8B, 0x1D, 0x00, 0x90, 0x00, 0x00, 0x25, 0xFF,
          0xFF, 0xFF, 0x7F, 0x0F, 0x22, 0xC0, 0xF4}},
        // EAX holds the LDT's selector, EBX the second task's. mov [101F8h],eax (the GDT's page);
        // mov edx,-1; lldt cx (null); sldt dx; lldt ax; sldt cx; ltr bx; str bp; mov [9000h],eax;
        // str [9000h]; mov esi,[9000h]; mov edi,[1004Ch] (the busy bit); hlt
        {"LLDT, LTR, SLDT and STR", false,
         {0xA3, 0xF8, 0x01, 0x01, 0x00, 0xBA, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x00, 0xD1, 0x0F, 0x00, 0xC2, 0x0F,
          0x00, 0xD0, 0x0F, 0x00, 0xC1, 0x0F, 0x00, 0xDB, 0x0F, 0x00, 0xCD, 0xA3, 0x00, 0x90, 0x00, 0x00, 0x0F,
          0x00, 0x0D, 0x00, 0x90, 0x00, 0x00, 0x8B, 0x35, 0x00, 0x90, 0x00, 0x00, 0x8B, 0x3D, 0x4C, 0x00, 0x01,
          0x00, 0xF4}},
        // mov ecx,[10008h] (the GDT's page); mov dword [9000h],8 (code); mov ebp,208h (past the GDT's limit); mov esi,-1; cmp eax,eax;
        // lsl esi,bp (ZF off, ESI kept); setz dl; lsl edi,[9000h]; setz dh; mov ecx,-1;
        // lar cx,bx; verr ax (an LDT: ZF off); setz bl; verw [9000h] (ZF off); setz bh; cmp eax,eax;
        // lar ebp,bp (ZF off, EBP kept); hlt
        {"LAR, LSL, VERR and VERW, with bad selectors", false,
         {0x8B, 0x0D, 0x08, 0x00, 0x01, 0x00, 0xC7, 0x05, 0x00, 0x90, 0x00, 0x00, 0x08, 0x00, 0x00, 0x00, 0xBD, 0x08, 0x02, 0x00, 0x00, 0xBE, 0xFF,
          0xFF, 0xFF, 0xFF, 0x39, 0xC0, 0x0F, 0x03, 0xF5, 0x0F, 0x94, 0xC2, 0x0F, 0x03, 0x3D, 0x00, 0x90, 0x00,
          0x00, 0x0F, 0x94, 0xC6, 0xB9, 0xFF, 0xFF, 0xFF, 0xFF, 0x66, 0x0F, 0x02, 0xCB, 0x0F, 0x00, 0xE0, 0x0F,
          0x94, 0xC3, 0x0F, 0x00, 0x2D, 0x00, 0x90, 0x00, 0x00, 0x0F, 0x94, 0xC7, 0x39, 0xC0, 0x0F, 0x02, 0xED,
          0xF4}},
        // mov ecx,[10008h]; mov eax,8 (a code segment); lldt ax: #GP
        {"LLDT of a code segment", false,
         {0x8B, 0x0D, 0x08, 0x00, 0x01, 0x00, 0xB8, 0x08, 0x00, 0x00, 0x00, 0x0F, 0x00, 0xD0, 0xF4}, kGp},
        // mov [101F8h],eax; ltr ax (the LDT's selector): #GP
        {"LTR of an LDT", false, {0xA3, 0xF8, 0x01, 0x01, 0x00, 0x0F, 0x00, 0xD8, 0xF4}, kGp},
        // mov eax,00123000h; mov cr3,eax; mov cr2,eax; mov ecx,cr3; mov edx,cr2; mov esi,cr0; hlt
        {"MOV to and from CR2 and CR3", false,
         {0xB8, 0x00, 0x30, 0x12, 0x00, 0x0F, 0x22, 0xD8, 0x0F, 0x22, 0xD0, 0x0F, 0x20, 0xD9, 0x0F, 0x20, 0xD2,
          0x0F, 0x20, 0xC6, 0xF4},
         0, 1},
        // One block: a CR0 write that keeps PE and PG lets it go on.
        // mov eax,cr0; or eax,0Ah; mov cr0,eax; mov ebx,cr0; and eax,-9; mov cr0,eax; mov ecx,cr0; hlt
        {"MOV to CR0: MP and TS on, TS off", false,
         {0x0F, 0x20, 0xC0, 0x83, 0xC8, 0x0A, 0x0F, 0x22, 0xC0, 0x0F, 0x20, 0xC3, 0x83, 0xE0, 0xF7, 0x0F, 0x22,
          0xC0, 0x0F, 0x20, 0xC1, 0xF4},
         0, 1},
        // mov eax,20000h; mov cr3,eax; mov eax,cr0; or eax,80000000h; mov cr0,eax; mov ebx,[0x9000];
        // mov edx,cr0; and eax,7FFFFFFFh; mov cr0,eax; mov ecx,cr0; hlt
        {"paging on and off", false,
         {0xB8, 0x00, 0x00, 0x02, 0x00, 0x0F, 0x22, 0xD8, 0x0F, 0x20, 0xC0, 0x0D, 0x00, 0x00, 0x00, 0x80, 0x0F,
          0x22, 0xC0, 0x8B, 0x1D, 0x00, 0x90, 0x00, 0x00, 0x0F, 0x20, 0xC2, 0x25, 0xFF, 0xFF, 0xFF, 0x7F, 0x0F,
          0x22, 0xC0, 0x0F, 0x20, 0xC1, 0xF4}},
        // mov eax,cr0; mov ax,0Eh; lmsw ax; mov ebx,cr0; mov ax,0; lmsw ax; mov ecx,cr0; hlt
        {"LMSW: MP, EM and TS on, and off again (PE stays)", false,
         {0x0F, 0x20, 0xC0, 0x66, 0xB8, 0x0E, 0x00, 0x0F, 0x01, 0xF0, 0x0F, 0x20, 0xC3, 0x66, 0xB8, 0x00, 0x00,
          0x0F, 0x01, 0xF0, 0x0F, 0x20, 0xC1, 0xF4},
         0, 1},
        // The pseudo-descriptors are read first, so that their page is at hand for the helpers.
        // mov eax,[9800h]; lgdt [9800h]; lidt [9810h]; hlt
        {"LGDT and LIDT", false,
         {0xA1, 0x00, 0x98, 0x00, 0x00, 0x0F, 0x01, 0x15, 0x00, 0x98, 0x00, 0x00, 0x0F, 0x01, 0x1D, 0x10, 0x98,
          0x00, 0x00, 0xF4}},
        // mov eax,[9800h]; 66 lidt [9810h]: the base's top byte dropped; hlt
        {"LIDT with a 16-bit operand", false,
         {0xA1, 0x00, 0x98, 0x00, 0x00, 0x66, 0x0F, 0x01, 0x1D, 0x10, 0x98, 0x00, 0x00, 0xF4}},
        // mov ax,[0100h]; mov eax,cr0; or al,1; mov cr0,eax; mov ebx,cr0; and al,0FEh; mov cr0,eax;
        // mov ecx,cr0; lidt [0100h]; hlt
        {"real mode: into protected mode and back, LIDT", true,
         {0xA1, 0x00, 0x01, 0x0F, 0x20, 0xC0, 0x0C, 0x01, 0x0F, 0x22, 0xC0, 0x0F, 0x20, 0xC3, 0x24, 0xFE, 0x0F,
          0x22, 0xC0, 0x0F, 0x20, 0xC1, 0x0F, 0x01, 0x1E, 0x00, 0x01, 0xF4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Outcome out[2];
        SystemState sys[2];
        uint32_t hand_overs = 0;
        for (int core = 0; core < 2; core++) {
            const CPU_Decoder run = core ? CPU_Core_Dynrec_Run : CPU_Core_Normal_Run;
            if (c.real) {
                pmtest::EnterRealModeRig(CPU_ARCHTYPE_486NEWSLOW, run);
                pmtest::LoadRealCode(c.code);
                // The pseudo-descriptor at DS:0100h: limit 2FFh, base 1000h.
                real_writew(pmtest::kRealDataSeg, 0x100, 0x2FF);
                real_writed(pmtest::kRealDataSeg, 0x102, 0x1000);
            } else {
                EnterPm(0, false, true, c.code);
                PutIdentityTables();
                mem_writew(kPseudo + 0x10, 0x7FF);
                mem_writed(kPseudo + 0x12, 0x12345678);
                mem_writed(0x9000, 0xCAFEF00D);
                if (c.other_frame != kNone) {
                    std::vector<uint8_t> other = c.code;
                    other[other.size() - 5] = 2;
                    for (size_t i = 0; i < other.size(); i++)
                        mem_writeb(0x30000 + kPmCode % 4096 + static_cast<uint32_t>(i), other[i]);
                }
                if (c.other_frame == kMapped) mem_writed(0x21000 + 4 * (kPmCode >> 12), 0x30000 | 3);
            }
            CPU_SET_CRX(2, 0);
            CPU_SET_CRX(3, 0);
            const uint32_t before = dyn_stats.hand_overs;
            const uint32_t translated = dyn_stats.blocks_translated;
            out[core] = RunToHalt(run);
            sys[core] = TakeSystemState();
            if (core) hand_overs = dyn_stats.hand_overs - before;
            if (core && c.blocks) {
                EXPECT_LE(dyn_stats.blocks_translated - translated, c.blocks);
            }
            CPU_SET_CRX(0, CPU_GET_CRX(0) & ~CR0_PAGING);
        }
        EXPECT_TRUE(out[0] == out[1]) << Describe(out[0]) << " / " << Describe(out[1]);
        EXPECT_TRUE(sys[0] == sys[1]) << std::hex << "cr0 " << sys[0].cr0 << " / " << sys[1].cr0 << ", cr3 "
                                      << sys[0].cr3 << " / " << sys[1].cr3 << ", idt " << sys[0].idt_base << " / "
                                      << sys[1].idt_base;
        EXPECT_LE(hand_overs, c.fault_at ? 2u : 1u);
        if (c.fault_at) {
            EXPECT_EQ(out[0].eip, c.fault_at) << Describe(out[0]);
        }
    }
}

// A block translated at CPL 0 (or, for group 6, in 16-bit protected mode) runs again from the
// same page at CPL 3 (in virtual-8086 mode): the privilege and mode checks are made then.
TEST(DynrecSystem, ABlockTranslatedAtCpl0FaultsAtCpl3) {
    CPU_Core_Dynrec_Cache_Init(true);
    for (const RefusedCase &c : RefusedCases()) {
        SCOPED_TRACE(c.name);
        EnterPm(3, false, true, c.code);
        const Outcome want = RunToHalt(CPU_Core_Normal_Run);
        EnterPm(0, false, true, c.code);
        RunToHalt(CPU_Core_Dynrec_Run);
        EnterPm(3, false, false, c.code);
        const Outcome got = RunToHalt(CPU_Core_Dynrec_Run);
        EXPECT_TRUE(want == got) << Describe(want) << " / " << Describe(got);

        EnterPm(0, true, true, c.code);
        EnterV86();
        const Outcome want_v86 = RunToHalt(CPU_Core_Normal_Run);
        EnterPm(0, true, true, c.code);
        RunToHalt(CPU_Core_Dynrec_Run);
        EnterPm(0, true, false, c.code);
        EnterV86();
        const Outcome got_v86 = RunToHalt(CPU_Core_Dynrec_Run);
        EXPECT_TRUE(want_v86 == got_v86) << Describe(want_v86) << " / " << Describe(got_v86);
    }
}

// FSTENV, FSAVE and FRSTOR in a 32-bit code segment take the 32-bit layouts on both cores.
TEST(DynrecFpu, EnvironmentAndSaveAreaIn32BitCode) {
    CPU_Core_Dynrec_Cache_Init(true);
    // fld1; fldpi; fnstenv [9900h]; fnsave [9940h]; frstor [9940h]; fstp qword [99C0h]; hlt
    const std::vector<uint8_t> code = {0xD9, 0xE8, 0xD9, 0xEB, 0xD9, 0x35, 0x00, 0x99, 0x00, 0x00, 0xDD, 0x35,
                                       0x40, 0x99, 0x00, 0x00, 0xDD, 0x25, 0x40, 0x99, 0x00, 0x00, 0xDD, 0x1D,
                                       0xC0, 0x99, 0x00, 0x00, 0xF4};
    std::vector<uint32_t> seen[2];
    X87 x87[2];
    for (int core = 0; core < 2; core++) {
        EnterPm(0, false, true, code);
        FPU_Init(nullptr);
        for (double &r : fpu.regs) r = 0.0;
        for (uint32_t a = 0; a < 0xD0; a += 4) mem_writed(0x9900 + a, 0xEEEEEEEE);
        const Outcome o = RunToHalt(core ? CPU_Core_Dynrec_Run : CPU_Core_Normal_Run);
        for (uint32_t r : o.regs) seen[core].push_back(r);
        seen[core].push_back(o.eip);
        for (uint32_t a = 0; a < 0xD0; a += 4) seen[core].push_back(mem_readd(0x9900 + a));
        x87[core] = TakeX87();
    }
    EXPECT_EQ(seen[0], seen[1]);
    ExpectSameX87(x87[0], x87[1]);
    // The 28-byte environment: three dwords written, the pointers left.
    EXPECT_EQ(seen[0][9 + 0], 0x037Fu);
    EXPECT_EQ(seen[0][9 + 3], 0xEEEEEEEEu);
}

// Seeded random streams of x87 instructions (every escape, random ModR/M bytes, memory operands
// anywhere in the segment, the code included) mixed with segment loads and stores: the host
// never faults and both cores leave the same state.
TEST(DynrecBadInput, RandomX87AndSegmentStreams) {
    CPU_Core_Dynrec_Cache_Init(true);
    uint32_t seed = 4242;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return static_cast<uint8_t>(seed >> 16);
    };
    for (int program = 0; program < 6; program++) {
        std::vector<uint8_t> code;
        // mov ax,2000h; mov bx/si/di/bp: random offsets, so that operands land anywhere.
        code.insert(code.end(), {0xBB, next(), next(), 0xBE, next(), next(), 0xBF, next(), next()});
        while (code.size() < 0x180) {
            const uint8_t pick = next() % 16;
            if (pick < 11) {
                code.push_back(static_cast<uint8_t>(0xD8 + (next() & 7)));
                const uint8_t modrm = next();
                code.push_back(modrm);
                if ((modrm >> 6) == 1) code.push_back(next());
                if ((modrm >> 6) == 2 || (modrm & 0xC7) == 0x06) code.insert(code.end(), {next(), next()});
            } else if (pick == 11) {
                code.insert(code.end(), {0x1E, 0x07});  // push ds; pop es
            } else if (pick == 12) {
                code.insert(code.end(), {0x8C, static_cast<uint8_t>(0xC0 | (next() & 0x1F))});  // mov r16, es..ds
            } else if (pick == 13) {
                code.insert(code.end(), {0x8E, 0xC0, 0x9B});  // mov es,ax; wait
            } else if (pick == 14) {
                code.insert(code.end(), {0xC4, 0x06, next(), next()});  // les ax,[disp16]
            } else {
                code.insert(code.end(), {0xDB, static_cast<uint8_t>(0xE6 | (next() & 1))});
            }
        }
        code.resize(0x200, 0xF4);
        SCOPED_TRACE(program);
        const X87Run normal = RunX87(CPU_Core_Normal_Run, code);
        const X87Run dynamic = RunX87(CPU_Core_Dynrec_Run, code);
        ExpectSame(normal.f, dynamic.f);
        ExpectSameX87(normal.x87, dynamic.x87);
        EXPECT_TRUE(DynCodePage_CheckInvariants());
    }
    // The stores rewrote the code page's bytes again and again; the next test starts clean.
    CPU_Core_Dynrec_Cache_Close();
}
#else

KARVEL_DYNREC_NOT_BUILT(DynrecBadInput, SystemFormsNotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecFpu, TranslatedFormsNotRun)
KARVEL_DYNREC_NOT_BUILT(DynrecSystem, NotRun)

#endif  // KARVEL_DYNREC

}  // namespace
