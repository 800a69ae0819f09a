// The x87 unit driven through its escape entry points: stack discipline, compares and classes,
// rounding, the integer, decimal and 80-bit formats, the environment and the save area, and the
// guest inputs that must not stop the machine.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "cpu/fpu.h"
#include "test_pmode_machine.h"

namespace {

// Tests put the operand under test here. Push works 100h bytes above it and SetRounding 120h
// above, so both can run after an operand has been laid down without overwriting it. The largest
// save area, 28 + 80 = 108 bytes, also ends below them.
constexpr uint32_t kMem = 0x8000;  // scratch operand area

using RegForm = void (*)(uint32_t);
using MemForm = void (*)(uint32_t, uint32_t);
// Indexed by the escape byte less D8h, so the entries must stay in escape order: DBh picks entry
// 3.
const RegForm kReg[8] = {FPU_ESC0_Normal, FPU_ESC1_Normal, FPU_ESC2_Normal, FPU_ESC3_Normal,
                         FPU_ESC4_Normal, FPU_ESC5_Normal, FPU_ESC6_Normal, FPU_ESC7_Normal};
// Same order as kReg. These entry points take the ModR/M value and an operand address already
// worked out. OpMem fills in just the reg field, bits 3 to 5, and leaves mod and r/m at zero.
const MemForm kMemForm[8] = {FPU_ESC0_EA, FPU_ESC1_EA, FPU_ESC2_EA, FPU_ESC3_EA,
                             FPU_ESC4_EA, FPU_ESC5_EA, FPU_ESC6_EA, FPU_ESC7_EA};

// One register-form instruction: escape byte and ModR/M byte.
void Op(uint8_t esc, uint8_t modrm) { kReg[esc - 0xD8](modrm); }
// One memory-form instruction with the operand at addr.
void OpMem(uint8_t esc, uint32_t reg, uint32_t addr = kMem) { kMemForm[esc - 0xD8](reg << 3, addr); }

// Copies the representation, so a comparison can tell -0.0 from 0.0 and one NaN payload from
// another. Comparing doubles with == cannot: the zeros are equal and a NaN differs even from
// itself.
uint64_t Bits(double d) {
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
double FromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}

// Reads relative to the current top, so the same index names another physical register after a
// push or a pop. The tag is not looked at: an empty register still gives the value it last held.
double ST(uint32_t i) { return fpu.regs[FPU_STV(i)]; }

using pmtest::GetQword;
using pmtest::PutQword;

// Pushes a double through FLD m64real.
void Push(double v) {
    // The value goes through guest memory and the real load instruction, so the tag and the top
    // are set as a guest would set them. On a full stack this push faults like any other.
    PutQword(kMem + 0x100, Bits(v));
    OpMem(0xDD, 0, kMem + 0x100);
}

// Loads a whole control word through FLDCW: the initial one with the mode in bits 10 and 11.
// Rounding up, for example, turns 037Fh into 0B7Fh. Call it after FPU_FINIT, which puts the
// initial control word back.
void SetRounding(FPU_Round r) {
    mem_writew(kMem + 0x120, static_cast<uint16_t>((FPU_CW_INITIAL & ~FPU_CW_RC) | (r << 10)));
    OpMem(0xD9, 5, kMem + 0x120);
}

// Runs FNSTSW AX, so the guest's AX is overwritten. The result carries the stack top in bits 11 to
// 13, which is why most callers mask it before comparing; after two pushes on an empty stack those
// bits alone give 3000h.
uint16_t StatusAX() {
    Op(0xDF, 0xE0);
    return reg_ax;
}

// Keeps the four condition codes and drops the exception flags and the top, so an expected value
// does not depend on how many pushes came before it.
uint16_t Codes(uint16_t sw) { return sw & (FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C1 | FPU_SW_C0); }

// The unit's state is one global, so it is set up afresh before each test. That happens once per
// test, not once per table row: loops over cases call FPU_FINIT themselves, which empties the
// stack but leaves the old values in the registers.
class Fpu : public ::testing::Test {
protected:
    void SetUp() override {
        pmtest::ResetMachine();
        FPU_Init(nullptr);
    }
};

TEST_F(Fpu, InitialState) {
    // A stale status word, so that the zero read below has to come from FPU_Init and not from the
    // state the fixture left.
    fpu.status_word = 0x1234;
    FPU_Init(nullptr);
    EXPECT_EQ(StatusAX(), 0);
    OpMem(0xD9, 7);
    EXPECT_EQ(mem_readw(kMem), 0x037F);
    // Two tag bits for each of the eight registers, 11 meaning empty.
    EXPECT_EQ(FPU_GetTag(), 0xFFFF);
    EXPECT_EQ(fpu.control_word_masked, 0x037F);
    // The tag array has a ninth entry that belongs to no stack register. It has to stay valid; the
    // random streams at the end check it after every instruction.
    EXPECT_EQ(fpu.tags[8], FPU_TAG_VALID);
}

TEST_F(Fpu, ConstantsHaveExactBits) {
    struct Case {
        uint8_t modrm;
        uint64_t bits;
    };
    // Given as bit patterns so that a constant wrong in its last place fails, and so that the zero
    // has to be +0.
    const Case cases[] = {{0xE8, 0x3FF0000000000000ULL}, {0xE9, 0x400A934F0979A371ULL},
                          {0xEA, 0x3FF71547652B82FEULL}, {0xEB, 0x400921FB54442D18ULL},
                          {0xEC, 0x3FD34413509F79FFULL}, {0xED, 0x3FE62E42FEFA39EFULL},
                          {0xEE, 0x0000000000000000ULL}};
    for (const Case& c : cases) {
        FPU_FINIT();
        Op(0xD9, c.modrm);
        EXPECT_EQ(Bits(ST(0)), c.bits) << std::hex << "D9 " << int(c.modrm);
        EXPECT_EQ(fpu.tags[fpu.top], c.modrm == 0xEE ? FPU_TAG_ZERO : FPU_TAG_VALID);
        // The stack grows downwards: from top 0 the first push wraps to physical register 7.
        EXPECT_EQ(fpu.top, 7u);
    }
    // Arithmetic leaves the zero tag alone.
    Op(0xD9, 0xE8);
    Op(0xDE, 0xC1);  // FADDP: ST(1) = 0 + 1, tagged zero still
    // The zero is the one the last table row left in physical register 7, since FPU_FINIT runs at
    // the start of a row. FLD1 went to register 6, and FADDP put the sum into 7 and popped. The
    // value is now 1.0 under a zero tag, so a tag must not be read as proof of the value.
    EXPECT_EQ(ST(0), 1.0);
    EXPECT_EQ(fpu.tags[fpu.top], FPU_TAG_ZERO);
}

// A full stack gets the masked stack-fault answer and the guest goes on.
TEST_F(Fpu, StackOverflowIsMaskedAndRunsOn) {
    // Eight pushes fill every register and bring the top round to 0 with no fault; the ninth is
    // the first to find its slot in use.
    for (int i = 0; i < 8; i++) Op(0xD9, 0xE8);
    EXPECT_EQ(StatusAX() & (FPU_SW_IE | FPU_SW_SF), 0);
    EXPECT_NO_THROW(Op(0xD9, 0xE8));
    const uint16_t sw = StatusAX();
    // C1 set beside the stack fault tells an overflow from an underflow.
    EXPECT_EQ(sw & (FPU_SW_IE | FPU_SW_SF | FPU_SW_C1), FPU_SW_IE | FPU_SW_SF | FPU_SW_C1);
    EXPECT_EQ(Bits(ST(0)), 0xFFF8000000000000ULL);
    // The faulting push still moves the top, from 0 round to 7, and the default NaN replaces the
    // oldest 1.0 there.
    EXPECT_EQ(fpu.top, 7u);
    // Every kind of push on the full stack answers alike and reads no operand into the slot.
    PutQword(kMem, Bits(5.0));
    struct Push {
        const char* name;
        uint8_t esc, reg;
    };
    const Push loads[] = {{"FLD m32", 0xD9, 0}, {"FILD m32", 0xDB, 0}, {"FLD m80", 0xDB, 5}, {"FLD m64", 0xDD, 0},
                          {"FILD m16", 0xDF, 0}, {"FBLD", 0xDF, 4},    {"FILD m64", 0xDF, 5}};
    for (const Push& p : loads) {
        // Clears the flags of the row before, so SF has to come from this load. The tags are left
        // alone and the stack stays full, so each load overflows anew in the next slot down.
        fpu.status_word = 0;
        OpMem(p.esc, p.reg);
        EXPECT_TRUE(std::isnan(ST(0))) << p.name;
        EXPECT_EQ(fpu.status_word & FPU_SW_SF, FPU_SW_SF) << p.name;
    }
    fpu.status_word = 0;
    Op(0xD9, 0xC3);  // FLD ST(3)
    EXPECT_TRUE(std::isnan(ST(0)));
    Op(0xD9, 0xF2);  // FPTAN: the second result overflows
    Op(0xD9, 0xFB);  // FSINCOS
    Op(0xD9, 0xF4);  // FXTRACT
    EXPECT_EQ(fpu.status_word & FPU_SW_SF, FPU_SW_SF);
    // FNCLEX clears the fault and the stack still works after FNINIT.
    Op(0xDB, 0xE2);
    // The low byte holds the exception flags and SF. FNCLEX frees no register, so the FNINIT that
    // follows is needed before FLD1 can push without another fault.
    EXPECT_EQ(StatusAX() & 0xFF, 0);
    Op(0xDB, 0xE3);
    Op(0xD9, 0xE8);
    EXPECT_EQ(ST(0), 1.0);
    EXPECT_EQ(StatusAX() & FPU_SW_SF, 0);
}

TEST_F(Fpu, Fxam) {
    struct Case {
        const char* name;
        std::vector<uint8_t> modrms;  // D9 forms run before FXAM
        uint16_t codes;
    };
    // C3, C2 and C0 together name the class and C1 gives the sign. D9 E0 is FCHS, which turns the
    // 1.0 or 0.0 just loaded negative.
    const Case cases[] = {
        {"zero", {0xEE}, FPU_SW_C3},
        {"one", {0xE8}, FPU_SW_C2},
        {"empty", {}, FPU_SW_C3 | FPU_SW_C0},
        {"minus one", {0xE8, 0xE0}, FPU_SW_C2 | FPU_SW_C1},
        {"minus zero", {0xEE, 0xE0}, FPU_SW_C3 | FPU_SW_C1},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        for (double& r : fpu.regs) r = 0.0;  // C1 reads the sign even of an empty register
        for (uint8_t m : c.modrms) Op(0xD9, m);
        Op(0xD9, 0xE5);
        EXPECT_EQ(Codes(StatusAX()), c.codes) << c.name;
    }
    FPU_FINIT();
    // Written straight into the register, without a push, so its tag remains empty. FXAM must
    // report the class from the tag and still take the sign from the value.
    fpu.regs[fpu.top] = -1.0;
    Op(0xD9, 0xE5);
    EXPECT_EQ(Codes(StatusAX()), FPU_SW_C3 | FPU_SW_C1 | FPU_SW_C0) << "empty, holding a negative value";
    const struct {
        double v;
        uint16_t codes;
    } classes[] = {
        {double(INFINITY), FPU_SW_C2 | FPU_SW_C0},
        {-double(INFINITY), FPU_SW_C2 | FPU_SW_C0},
        {std::numeric_limits<double>::quiet_NaN(), FPU_SW_C0},
        {1e-310, FPU_SW_C3 | FPU_SW_C2},
        {1e-300, FPU_SW_C2},
    };
    // C1 is left out here because the sign is covered above. The two small values lie on either
    // side of the smallest normal double, about 2.2e-308: 1e-310 is a denormal, while 1e-300 is an
    // ordinary number.
    for (const auto& c : classes) {
        FPU_FINIT();
        Push(c.v);
        Op(0xD9, 0xE5);
        EXPECT_EQ(Codes(StatusAX()) & ~FPU_SW_C1, c.codes) << c.v;
    }
}

TEST_F(Fpu, Compares) {
    const uint16_t less = FPU_SW_C0, equal = FPU_SW_C3, greater = 0;
    const uint16_t unordered = FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double st0, st1;
        uint16_t codes;
    };
    const Case cases[] = {
        {"0 < 1", 0.0, 1.0, less},         {"1 > 0", 1.0, 0.0, greater},     {"-0 == +0", -0.0, 0.0, equal},
        {"-inf < 1", -INFINITY, 1.0, less}, {"inf == inf", INFINITY, INFINITY, equal},
        {"NaN is unordered", nan, 1.0, unordered}, {"1 against NaN", 1.0, nan, unordered},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        // The later push becomes ST(0), so the second operand has to go first.
        Push(c.st1);
        Push(c.st0);
        // Set by hand so that the checks can show the compares rewriting C3, C2 and C0 while
        // leaving C1 as it was.
        fpu.status_word |= FPU_SW_C1;
        Op(0xD8, 0xD1);  // FCOM ST(1)
        EXPECT_EQ(Codes(StatusAX()), c.codes | FPU_SW_C1) << c.name << " (C1 stays)";
        Op(0xDD, 0xE1);  // FUCOM ST(1)
        EXPECT_EQ(Codes(StatusAX()), c.codes | FPU_SW_C1) << c.name;
        // FCOM m64 against the same second operand
        PutQword(kMem, Bits(c.st1));
        OpMem(0xDC, 2);
        EXPECT_EQ(Codes(StatusAX()), c.codes | FPU_SW_C1) << c.name << " m64";
    }
    // FLD1, FLDZ, FCOM ST(1), FCOMPP.
    FPU_FINIT();
    Op(0xD9, 0xE8);
    Op(0xD9, 0xEE);
    Op(0xD8, 0xD1);
    // FLDZ came last, so ST(0) = 0 is compared with ST(1) = 1. FCOMPP then pops both values, and
    // the top goes from 6 through 7 back to 0.
    EXPECT_EQ(Codes(StatusAX()), less);
    Op(0xDE, 0xD9);
    EXPECT_EQ(FPU_GetTag(), 0xFFFF);
    EXPECT_EQ(fpu.top, 0u);
    // Against an empty or special register, and FTST of an empty ST(0).
    FPU_FINIT();
    Op(0xD9, 0xE8);
    // One value is on the stack, so ST(3) is empty and the answer is unordered whatever number the
    // register still holds.
    Op(0xD8, 0xD3);
    EXPECT_EQ(Codes(StatusAX()), unordered);
    // A register tagged special by the guest is compared by its value.
    fpu.tags[FPU_STV(3)] = FPU_TAG_SPECIAL;
    // Only the tag and the value are planted; there is no push. With 1.0 on both sides the result
    // must be equal, which shows that a special tag, unlike an empty one, does not force
    // unordered.
    fpu.regs[FPU_STV(3)] = 1.0;
    fpu.status_word = 0;
    Op(0xD8, 0xD3);
    EXPECT_EQ(Codes(StatusAX()), equal);
    FPU_FINIT();
    Op(0xD9, 0xE4);
    EXPECT_EQ(Codes(StatusAX()), unordered);
    Push(-2.0);
    Op(0xD9, 0xE4);
    EXPECT_EQ(Codes(StatusAX()), less);
    // FUCOMPP pops twice; FCOMP m32 pops once.
    FPU_FINIT();
    Push(2.0);
    Push(2.0);
    Op(0xDA, 0xE9);
    EXPECT_EQ(Codes(StatusAX()), equal);
    EXPECT_EQ(FPU_GetTag(), 0xFFFF);
    // The pair of pops brought the stack back to empty, so this is again the only value in use,
    // and a full tag word of FFFFh after FCOMP proves its single pop.
    Push(3.0);
    mem_writed(kMem, 0x40400000);  // 3.0f
    OpMem(0xD8, 3);
    EXPECT_EQ(Codes(StatusAX()), equal);
    EXPECT_EQ(FPU_GetTag(), 0xFFFF);
}

TEST_F(Fpu, Remainders) {
    struct Case {
        const char* name;
        uint8_t modrm;  // D9 F8 FPREM or D9 F5 FPREM1
        double a, b, result;
        uint16_t codes;
    };
    // The codes carry the low three bits of the quotient's magnitude: C0 is bit 2, C3 bit 1 and C1
    // bit 0. FPREM truncates 7 / 2 to 3, binary 011, and leaves 1. FPREM1 rounds 3.5 to the even
    // 4, binary 100, and leaves 7 - 8 = -1.
    const Case cases[] = {
        {"FPREM 7 by 2", 0xF8, 7.0, 2.0, 1.0, FPU_SW_C1 | FPU_SW_C3},
        {"FPREM1 7 by 2", 0xF5, 7.0, 2.0, -1.0, FPU_SW_C0},
        {"FPREM -7 by 2", 0xF8, -7.0, 2.0, -1.0, FPU_SW_C1 | FPU_SW_C3},
        {"FPREM 13 by 3", 0xF8, 13.0, 3.0, 1.0, FPU_SW_C0},
        {"FPREM huge quotient", 0xF8, 1e300, 3.0, std::fmod(1e300, 3.0), 0xFFFF},
        {"FPREM by zero", 0xF8, 1.0, 0.0, std::numeric_limits<double>::quiet_NaN(), 0},
        {"FPREM of infinity", 0xF8, INFINITY, 2.0, std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        // C2 would tell the guest that the reduction is incomplete and must be repeated. Setting
        // it first proves that the instruction clears it, even for 1e300 by 3, which has to finish
        // in one step.
        fpu.status_word = FPU_SW_C2;
        Push(c.b);
        Push(c.a);
        Op(0xD9, c.modrm);
        if (std::isnan(c.result))
            EXPECT_TRUE(std::isnan(ST(0))) << c.name;
        else
            EXPECT_EQ(ST(0), c.result) << c.name;
        const uint16_t codes = Codes(StatusAX());
        EXPECT_EQ(codes & FPU_SW_C2, 0) << c.name;
        // FFFFh marks the row whose quotient bits are not checked; C2 has been checked already.
        if (c.codes != 0xFFFF) {
            EXPECT_EQ(codes, c.codes) << c.name;
        }
        // The divisor must still be in ST(1): the remainder replaces ST(0) and nothing is popped.
        EXPECT_EQ(ST(1), c.b) << c.name;
    }
}

TEST_F(Fpu, Frndint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        FPU_Round mode;
        double in, out;
    };
    // Ties go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4. Doubles from 2^52 up have no
    // fraction left and must come back unchanged in any mode, also those such as 2^63 and 1e300
    // that no signed 64-bit integer can hold.
    const Case cases[] = {
        {"2.5 nearest", FPU_ROUND_NEAREST, 2.5, 2.0},    {"3.5 nearest", FPU_ROUND_NEAREST, 3.5, 4.0},
        {"-2.5 nearest", FPU_ROUND_NEAREST, -2.5, -2.0}, {"2.6 nearest", FPU_ROUND_NEAREST, 2.6, 3.0},
        {"-2.5 down", FPU_ROUND_DOWN, -2.5, -3.0},       {"2.1 up", FPU_ROUND_UP, 2.1, 3.0},
        {"2.7 chop", FPU_ROUND_CHOP, 2.7, 2.0},          {"-2.7 chop", FPU_ROUND_CHOP, -2.7, -2.0},
        {"-0.3 nearest keeps the sign", FPU_ROUND_NEAREST, -0.3, -0.0},
        {"2^52 + 1 itself", FPU_ROUND_UP, 4503599627370497.0, 4503599627370497.0},
        {"1e300 itself", FPU_ROUND_NEAREST, 1e300, 1e300},
        {"-1e300 itself", FPU_ROUND_DOWN, -1e300, -1e300},
        {"2^63 itself", FPU_ROUND_CHOP, 9223372036854775808.0, 9223372036854775808.0},
        {"infinity", FPU_ROUND_UP, INFINITY, INFINITY},
        {"NaN", FPU_ROUND_NEAREST, nan, nan},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        SetRounding(c.mode);
        Push(c.in);
        Op(0xD9, 0xFC);
        if (std::isnan(c.out)) {
            EXPECT_TRUE(std::isnan(ST(0))) << c.name;
        } else {
            EXPECT_EQ(ST(0), c.out) << c.name;
            // Needed beside the comparison above, since -0.0 == 0.0 would let -0.3 lose its sign
            // unnoticed.
            EXPECT_EQ(std::signbit(ST(0)), std::signbit(c.out)) << c.name;
        }
        // The precision flag is expected just where rounding changed the value. NaN has to be
        // excluded by name, because NaN != NaN is true and would count as a change.
        const bool inexact = !std::isnan(c.in) && c.in != c.out;
        EXPECT_EQ((fpu.status_word & FPU_SW_PE) != 0, inexact) << c.name;
    }
    // Without the precision mask PE stays clear.
    FPU_FINIT();
    // 037Fh without bit 5, the precision mask. Rounding 2.5 to 2 is inexact, yet with this control
    // word the flag is expected to stay clear.
    mem_writew(kMem, 0x035F);
    OpMem(0xD9, 5);
    Push(2.5);
    Op(0xD9, 0xFC);
    EXPECT_EQ(fpu.status_word & FPU_SW_PE, 0);
}

TEST_F(Fpu, FxtractAndFscale) {
    Push(8.0);
    Op(0xD9, 0xF4);
    // 8 = 1.0 * 2^3: the significand ends up on top and the exponent below it.
    EXPECT_EQ(ST(0), 1.0);
    EXPECT_EQ(ST(1), 3.0);
    struct Case {
        const char* name;
        double x, scale, out;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The scale is cut toward zero before use, so 2.9 counts as 2 and 3 * 2^2 = 12, while -2.9
    // counts as -2 and 3 / 4 = 0.75. Scales like 1e300 fit no integer type, and converting such a
    // double to an integer is undefined in C++, so they need handling of their own.
    const Case cases[] = {
        {"2.9 multiplies by 4", 3.0, 2.9, 12.0},
        {"-2.9 divides by 4", 3.0, -2.9, 0.75},
        {"beyond any integer overflows", 1.0, 1e300, INFINITY},
        {"far below underflows", 1.0, -1e300, 0.0},
        {"to a denormal", 1.0, -1074.0, 4.9406564584124654e-324},
        {"NaN scale", 1.0, nan, nan},
        {"zero by +inf", 0.0, INFINITY, nan},
        {"inf by -inf", INFINITY, -INFINITY, nan},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        Push(c.scale);
        Push(c.x);
        Op(0xD9, 0xFD);
        if (std::isnan(c.out))
            EXPECT_TRUE(std::isnan(ST(0))) << c.name;
        else
            EXPECT_EQ(ST(0), c.out) << c.name;
    }
}

TEST_F(Fpu, TranscendentalsAndStackMoves) {
    Push(0.5);
    Op(0xD9, 0xFB);  // FSINCOS
    // The sine replaces the operand and the cosine is pushed over it.
    EXPECT_DOUBLE_EQ(ST(0), std::cos(0.5));
    EXPECT_DOUBLE_EQ(ST(1), std::sin(0.5));
    FPU_FINIT();
    Push(1.0);
    Op(0xD9, 0xF2);  // FPTAN
    // FPTAN pushes a 1.0 over the tangent, so the result itself is one register down.
    EXPECT_EQ(ST(0), 1.0);
    EXPECT_DOUBLE_EQ(ST(1), std::tan(1.0));
    FPU_FINIT();
    Push(3.0);
    Push(8.0);
    Op(0xD9, 0xF1);  // FYL2X: 3 * log2 8
    EXPECT_DOUBLE_EQ(ST(0), 9.0);
    // Two pushes brought the top to 6; FYL2X uses both operands and pops once.
    EXPECT_EQ(fpu.top, 7u);
    // FDECSTP and FINCSTP move only the top.
    const uint16_t tag = FPU_GetTag();
    Op(0xD9, 0xF6);
    EXPECT_EQ(fpu.top, 6u);
    Op(0xD9, 0xF7);
    Op(0xD9, 0xF7);
    EXPECT_EQ(fpu.top, 0u);
    // Tags belong to physical registers, so turning the stack from 7 to 6, 7 and 0 leaves the tag
    // word as it was, although ST(0) now names an empty register.
    EXPECT_EQ(FPU_GetTag(), tag);
    // FXCH, FST ST(i), FFREEP.
    FPU_FINIT();
    Push(1.0);
    Push(2.0);
    Op(0xD9, 0xC9);
    EXPECT_EQ(ST(0), 1.0);
    EXPECT_EQ(ST(1), 2.0);
    Op(0xDD, 0xD1);  // FST ST(1)
    EXPECT_EQ(ST(1), 1.0);
    Op(0xDF, 0xC0);  // FFREEP ST(0)
    EXPECT_EQ(fpu.top, 7u);
}

// The operand order and the pops of every arithmetic register form, with ST(0) = 8, ST(1) = 2.
TEST_F(Fpu, ArithmeticRegisterForms) {
    struct Case {
        const char* name;
        uint8_t esc, modrm;
        double st0, st1;  // st1 is checked only when nothing was popped
        uint32_t top;
    };
    // In the DC and DE rows the result goes to ST(1), and the subtract and divide encodings swap
    // against D8: D8 E1 gives ST(0) = 8 - 2 = 6, DC E1 gives ST(1) = 8 - 2 = 6, and DC E9 gives
    // ST(1) = 2 - 8 = -6. In the popping rows that result has become ST(0). Top 6 means no pop, 7
    // one pop.
    const Case cases[] = {
        {"D8 FADD", 0xD8, 0xC1, 10.0, 2.0, 6},      {"D8 FMUL", 0xD8, 0xC9, 16.0, 2.0, 6},
        {"D8 FCOMP", 0xD8, 0xD9, 2.0, 0.0, 7},      {"D8 FSUB", 0xD8, 0xE1, 6.0, 2.0, 6},
        {"D8 FSUBR", 0xD8, 0xE9, -6.0, 2.0, 6},     {"D8 FDIV", 0xD8, 0xF1, 4.0, 2.0, 6},
        {"D8 FDIVR", 0xD8, 0xF9, 0.25, 2.0, 6},     {"DC FADD", 0xDC, 0xC1, 8.0, 10.0, 6},
        {"DC FMUL", 0xDC, 0xC9, 8.0, 16.0, 6},      {"DC FCOM", 0xDC, 0xD1, 8.0, 2.0, 6},
        {"DC FCOMP", 0xDC, 0xD9, 2.0, 0.0, 7},      {"DC FSUBR", 0xDC, 0xE1, 8.0, 6.0, 6},
        {"DC FSUB", 0xDC, 0xE9, 8.0, -6.0, 6},      {"DC FDIVR", 0xDC, 0xF1, 8.0, 4.0, 6},
        {"DC FDIV", 0xDC, 0xF9, 8.0, 0.25, 6},      {"DE FADDP", 0xDE, 0xC1, 10.0, 0.0, 7},
        {"DE FMULP", 0xDE, 0xC9, 16.0, 0.0, 7},     {"DE FCOMP", 0xDE, 0xD1, 2.0, 0.0, 7},
        {"DE FSUBRP", 0xDE, 0xE1, 6.0, 0.0, 7},     {"DE FSUBP", 0xDE, 0xE9, -6.0, 0.0, 7},
        {"DE FDIVRP", 0xDE, 0xF1, 4.0, 0.0, 7},     {"DE FDIVP", 0xDE, 0xF9, 0.25, 0.0, 7},
        {"DD FST ST(1)", 0xDD, 0xD1, 8.0, 8.0, 6},  {"DD FSTP ST(1)", 0xDD, 0xD9, 8.0, 0.0, 7},
        {"DF FSTP ST(1)", 0xDF, 0xD1, 8.0, 0.0, 7}, {"DF FSTP ST(1) /3", 0xDF, 0xD9, 8.0, 0.0, 7},
        {"DD FUCOMP", 0xDD, 0xE9, 2.0, 0.0, 7},     {"DD FFREE ST(1)", 0xDD, 0xC1, 8.0, 2.0, 6},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        Push(2.0);
        Push(8.0);
        Op(c.esc, c.modrm);
        EXPECT_EQ(fpu.top, c.top) << c.name;
        EXPECT_EQ(ST(0), c.st0) << c.name;
        if (c.top == 6) {
            EXPECT_EQ(ST(1), c.st1) << c.name;
        }
    }
    // FFREE only frees; the compares leave 8 > 2 as all codes clear.
    FPU_FINIT();
    Push(2.0);
    Push(8.0);
    // Set beforehand so that 8 > 2, whose answer is no code at all, can be seen to clear them.
    fpu.status_word |= FPU_SW_C3 | FPU_SW_C0;
    Op(0xDC, 0xD1);
    EXPECT_EQ(Codes(StatusAX()), 0);
    Op(0xDD, 0xC1);
    // Physical register 7 has the top two bits, now 11 for empty, and register 6 the next two, 00
    // for valid: 1100 gives the leading C. The six registers below were never used.
    EXPECT_EQ(FPU_GetTag(), 0xCFFF) << "ST(0) in physical 6 alone is valid";
}

// The arithmetic memory rows read their own operand format, with ST(0) = 8 and the operand 2.
TEST_F(Fpu, ArithmeticMemoryForms) {
    struct Row {
        const char* name;
        uint8_t esc;
        void (*put)(uint32_t);
    };
    const Row rows[] = {
        {"m32real", 0xD8, [](uint32_t a) { mem_writed(a, 0x40000000); }},
        {"m32int", 0xDA, [](uint32_t a) { mem_writed(a, 2); }},
        {"m64real", 0xDC, [](uint32_t a) { PutQword(a, Bits(2.0)); }},
        {"m16int", 0xDE, [](uint32_t a) { mem_writew(a, 2); }},
    };
    // Indexed by the reg field. Entries 2 and 3 are the compares, which leave the loop body early,
    // so those two numbers are not read.
    const double results[8] = {10.0, 16.0, 8.0, 0.0, 6.0, -6.0, 4.0, 0.25};
    for (const Row& row : rows) {
        for (uint32_t reg = 0; reg < 8; reg++) {
            FPU_FINIT();
            // Fills all eight bytes before the row writes its own two, four or eight. A form that
            // read a wider operand than its format would pick up the filler and miss the expected
            // result.
            PutQword(kMem, 0xA5A5A5A5A5A5A5A5ULL);
            row.put(kMem);
            Push(8.0);
            fpu.status_word |= FPU_SW_C3 | FPU_SW_C0;
            OpMem(row.esc, reg);
            if (reg == 2 || reg == 3) {
                EXPECT_EQ(Codes(StatusAX()), 0) << row.name << " /" << reg;
                // One push put the top at 7; the popping compare, /3, wraps it back to 0.
                EXPECT_EQ(fpu.top, reg == 3 ? 0u : 7u) << row.name << " /" << reg;
                continue;
            }
            EXPECT_EQ(ST(0), results[reg]) << row.name << " /" << reg;
            EXPECT_EQ(fpu.top, 7u);
        }
    }
    // A register loaded by FLD ST(i) or stored by FSTP ST(i) takes the source's tag.
    FPU_FINIT();
    Op(0xD9, 0xEE);  // FLDZ
    Op(0xD9, 0xE8);  // FLD1
    Op(0xD9, 0xC1);  // FLD ST(1)
    // The zero sits in physical register 7, the 1.0 in 6 and the copy of the zero in 5. The copy
    // must carry the zero tag along with the value.
    EXPECT_EQ(fpu.tags[fpu.top], FPU_TAG_ZERO);
    Op(0xD9, 0xD9);  // FSTP ST(1): the zero and its tag replace the 1.0, then a pop
    EXPECT_EQ(fpu.top, 6u);
    EXPECT_EQ(fpu.tags[fpu.top], FPU_TAG_ZERO);
    EXPECT_EQ(ST(0), 0.0);
}

// Forms that do nothing at all, DB E6 and DB E7 among them.
TEST_F(Fpu, InertForms) {
    struct Form {
        uint8_t esc, modrm;
    };
    const Form forms[] = {{0xDE, 0xD8}, {0xDE, 0xDA}, {0xDA, 0xE8}, {0xDA, 0xC1}, {0xDF, 0xE1}, {0xDF, 0xE8},
                          {0xDB, 0xE0}, {0xDB, 0xE1}, {0xDB, 0xE4}, {0xDB, 0xE5}, {0xDB, 0xE6}, {0xDB, 0xE7},
                          {0xDB, 0xC0}, {0xD9, 0xE2}, {0xD9, 0xEF}, {0xDD, 0xF0}, {0xDD, 0xF8}, {0xD9, 0xD0}};
    Push(1.0);
    Push(2.0);
    for (const Form& f : forms) {
        const uint32_t eax = reg_eax;
        FPU_State before;
        // Copied and compared as raw bytes, so any changed field shows, and memcpy takes padding
        // bytes along where a plain assignment need not. EAX is watched too, since DF E1 lies
        // right beside FNSTSW AX.
        std::memcpy(&before, &fpu, sizeof fpu);
        EXPECT_NO_THROW(Op(f.esc, f.modrm));
        EXPECT_EQ(std::memcmp(&before, &fpu, sizeof fpu), 0) << std::hex << int(f.esc) << " " << int(f.modrm);
        EXPECT_EQ(reg_eax, eax);
    }
    // Memory forms without an operation change nothing and touch no memory.
    const struct {
        uint8_t esc, reg;
    } mems[] = {{0xD9, 1}, {0xDB, 1}, {0xDB, 4}, {0xDB, 6}, {0xDD, 1}, {0xDD, 5}, {0xDF, 1}};
    // Each byte differs from its neighbours, so a store of any width, or a shifted copy, would be
    // noticed.
    for (uint32_t i = 0; i < 32; i++) mem_writeb(kMem + i, static_cast<uint8_t>(0xA5 + i));
    for (const auto& m : mems) {
        FPU_State before;
        std::memcpy(&before, &fpu, sizeof fpu);
        OpMem(m.esc, m.reg);
        EXPECT_EQ(std::memcmp(&before, &fpu, sizeof fpu), 0) << std::hex << int(m.esc) << " /" << int(m.reg);
        for (uint32_t i = 0; i < 32; i++) ASSERT_EQ(mem_readb(kMem + i), static_cast<uint8_t>(0xA5 + i));
    }
}

TEST_F(Fpu, FnstswAx) {
    Push(1.0);
    Push(1.0);
    reg_eax = 0xABCD0000;
    Op(0xDF, 0xE0);
    // Two pushes put the top at 6, and 6 << 11 = 3000h goes into AX alone; the upper half of EAX
    // must survive.
    EXPECT_EQ(reg_eax, 0xABCD0000u | (6u << 11));
    OpMem(0xDD, 7);
    EXPECT_EQ(mem_readw(kMem), 6u << 11);
    EXPECT_EQ((fpu.status_word >> 11) & 7, 6);
}

TEST_F(Fpu, IntegerStores) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* name;
        double v;
        FPU_Round mode;
        uint32_t bytes;   // 2, 4 or 8
        uint64_t stored;  // truncated to the width
    };
    // The range is judged after rounding: 32767.5 rounds to 32768 and overflows, while -32768.4
    // rounds to -32768 and fits. Overflow, infinity and NaN store the most negative integer, the
    // same bits as a genuine -32768 in 16 bits. The 2^62 + 2^10 row is one double step above 2^62
    // and must be stored exactly.
    const Case cases[] = {
        {"32767.5 to m16 overflows", 32767.5, FPU_ROUND_NEAREST, 2, 0x8000},
        {"-32768.4 to m16", -32768.4, FPU_ROUND_NEAREST, 2, 0x8000},
        {"-32769 to m16", -32769.0, FPU_ROUND_NEAREST, 2, 0x8000},
        {"32767.4 to m16", 32767.4, FPU_ROUND_NEAREST, 2, 0x7FFF},
        {"-1 to m16", -1.0, FPU_ROUND_NEAREST, 2, 0xFFFF},
        {"2.5 nearest m32", 2.5, FPU_ROUND_NEAREST, 4, 2},
        {"2.5 up m32", 2.5, FPU_ROUND_UP, 4, 3},
        {"2.5 chop m32", 2.5, FPU_ROUND_CHOP, 4, 2},
        {"-2.5 down m32", -2.5, FPU_ROUND_DOWN, 4, 0xFFFFFFFD},
        {"2^31 to m32", 2147483648.0, FPU_ROUND_NEAREST, 4, 0x80000000},
        {"2^31 - 0.5 up to m32", 2147483647.5, FPU_ROUND_UP, 4, 0x80000000},
        {"-2^31 to m32", -2147483648.0, FPU_ROUND_NEAREST, 4, 0x80000000},
        {"2^31 - 1 to m32", 2147483647.0, FPU_ROUND_NEAREST, 4, 0x7FFFFFFF},
        {"NaN to m16", nan, FPU_ROUND_NEAREST, 2, 0x8000},
        {"inf to m32", INFINITY, FPU_ROUND_NEAREST, 4, 0x80000000},
        {"-inf to m64", -INFINITY, FPU_ROUND_NEAREST, 8, 0x8000000000000000ULL},
        {"NaN to m64", nan, FPU_ROUND_NEAREST, 8, 0x8000000000000000ULL},
        {"2^63 to m64", 9223372036854775808.0, FPU_ROUND_NEAREST, 8, 0x8000000000000000ULL},
        {"-2^63 to m64", -9223372036854775808.0, FPU_ROUND_NEAREST, 8, 0x8000000000000000ULL},
        {"2^62 + 2^10 to m64", 4611686018427388928.0, FPU_ROUND_NEAREST, 8, 0x4000000000000400ULL},
        {"-1.5 nearest m64", -1.5, FPU_ROUND_NEAREST, 8, 0xFFFFFFFFFFFFFFFEULL},
        {"1e300 to m64", 1e300, FPU_ROUND_CHOP, 8, 0x8000000000000000ULL},
    };
    for (const Case& c : cases) {
        for (bool pop : {false, true}) {
            if (c.bytes == 8 && !pop) continue;  // there is no FIST m64
            FPU_FINIT();
            SetRounding(c.mode);
            Push(c.v);
            // A filler that no case stores, so the bytes past the operand's width can be checked
            // for an oversized write.
            PutQword(kMem, 0x1111111111111111ULL);
            PutQword(kMem + 8, 0x1111111111111111ULL);
            const uint32_t reg = pop ? 3 : 2;
            if (c.bytes == 2)
                OpMem(0xDF, reg);
            else if (c.bytes == 4)
                OpMem(0xDB, reg);
            else
                OpMem(0xDF, 7);
            // Eight bytes are treated apart because shifting a 64-bit value by 64 is undefined.
            // For two bytes the mask is 2^16 - 1 = FFFFh.
            const uint64_t mask = c.bytes == 8 ? ~0ULL : (1ULL << (8 * c.bytes)) - 1;
            EXPECT_EQ(GetQword(kMem) & mask, c.stored) << c.name;
            EXPECT_EQ(GetQword(kMem) & ~mask, 0x1111111111111111ULL & ~mask) << c.name << " wrote too much";
            EXPECT_EQ(fpu.top, pop ? 0u : 7u) << c.name;
        }
    }
}

TEST_F(Fpu, IntegerLoads) {
    struct Case {
        const char* name;
        uint8_t esc, reg;
        uint64_t raw;
        double v;
    };
    // A double has 53 significant bits, so large integers are rounded on loading: 2^63 - 1 becomes
    // 2^63, and 2^53 + 1, halfway between two doubles, goes to the even one, 2^53.
    const Case cases[] = {
        {"m16 -32768", 0xDF, 0, 0x8000, -32768.0},
        {"m32 -1", 0xDB, 0, 0xFFFFFFFF, -1.0},
        {"m64 most negative", 0xDF, 5, 0x8000000000000000ULL, -9223372036854775808.0},
        {"m64 max rounds to 2^63", 0xDF, 5, 0x7FFFFFFFFFFFFFFFULL, 9223372036854775808.0},
        {"m64 2^53 + 1 to nearest", 0xDF, 5, 0x0020000000000001ULL, 9007199254740992.0},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        PutQword(kMem, c.raw);
        OpMem(c.esc, c.reg);
        EXPECT_EQ(ST(0), c.v) << c.name;
    }
    // FIADD m32, FISUBR m16, FIDIVR m32.
    FPU_FINIT();
    Push(10.0);
    mem_writed(kMem, 5);
    OpMem(0xDA, 0);
    EXPECT_EQ(ST(0), 15.0);
    // FFFFh must be read as the signed word -1. The steps build on each other: 10 + 5 = 15, then
    // -1 - 15 = -16, then 8 / -16 = -0.5.
    mem_writew(kMem, 0xFFFF);
    OpMem(0xDE, 5);  // -1 - 15
    EXPECT_EQ(ST(0), -16.0);
    mem_writed(kMem, 8);
    OpMem(0xDA, 7);  // 8 / -16
    EXPECT_EQ(ST(0), -0.5);
}

TEST_F(Fpu, PackedDecimal) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Store {
        const char* name;
        double v;
        FPU_Round mode;
        std::vector<uint8_t> bytes;
    };
    const std::vector<uint8_t> indefinite = {0, 0, 0, 0, 0, 0, 0, 0xC0, 0xFF, 0xFF};
    // Nine bytes hold 18 digits, two to a byte with the lowest first, so 1234567 is stored as 67
    // 45 23 01. Bit 7 of the tenth byte is the sign. 1e18 needs a nineteenth digit and gives the
    // indefinite pattern; the double just below it, 128 less, still fits.
    const Store stores[] = {
        {"-0.0", -0.0, FPU_ROUND_NEAREST, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"1e18 is indefinite", 1e18, FPU_ROUND_NEAREST, indefinite},
        {"-2.5 down rounds the magnitude", -2.5, FPU_ROUND_DOWN, {0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"-2.5 up", -2.5, FPU_ROUND_UP, {0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {"1234567", 1234567.0, FPU_ROUND_NEAREST, {0x67, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0}},
        {"1e18 - 128", 999999999999999872.0, FPU_ROUND_NEAREST,
         {0x72, 0x98, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}},
        {"NaN", nan, FPU_ROUND_NEAREST, indefinite},
        {"-inf", -INFINITY, FPU_ROUND_NEAREST, indefinite},
        {"-1e300", -1e300, FPU_ROUND_NEAREST, indefinite},
    };
    for (const Store& s : stores) {
        FPU_FINIT();
        SetRounding(s.mode);
        Push(s.v);
        OpMem(0xDF, 6);
        std::vector<uint8_t> got(10);
        for (uint32_t i = 0; i < 10; i++) got[i] = mem_readb(kMem + i);
        EXPECT_EQ(got, s.bytes) << s.name;
        EXPECT_EQ(fpu.top, 0u) << s.name;
    }
    struct Load {
        const char* name;
        std::vector<uint8_t> bytes;
        double v;
    };
    // Only bit 7 of the last byte counts, so 7Fh there is still positive. Digits of 15 are summed
    // at their decimal weights: 15 * 111111111111111111 = 1666666666666666665, negative because
    // the last byte is FFh.
    const Load loads[] = {
        {"-4321", {0x21, 0x43, 0, 0, 0, 0, 0, 0, 0, 0x80}, -4321.0},
        {"the sign byte's low bits are ignored", {0x21, 0x43, 0, 0, 0, 0, 0, 0, 0, 0x7F}, 4321.0},
        {"all nines", {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0}, 999999999999999999.0},
        {"nibbles above 9 as they are", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         -1666666666666666665.0},
    };
    for (const Load& l : loads) {
        FPU_FINIT();
        for (uint32_t i = 0; i < 10; i++) mem_writeb(kMem + i, l.bytes[i]);
        OpMem(0xDF, 4);
        EXPECT_EQ(ST(0), l.v) << l.name;
    }
}

TEST_F(Fpu, Real80) {
    struct Store {
        const char* name;
        double v;
        uint64_t mantissa;
        uint16_t exponent;
    };
    // The exponent is biased by 16383 and the mantissa keeps its leading 1 in bit 63. So -3.5 =
    // -1.75 * 2^1 has exponent 4000h, C000h with the sign, and mantissa E000000000000000h. The
    // smallest double denormal, 2^-1074, becomes an ordinary normalised number in this format.
    const Store stores[] = {
        {"1.0", 1.0, 0x8000000000000000ULL, 0x3FFF},
        {"-0.0", -0.0, 0, 0x8000},
        {"+0.0", 0.0, 0, 0},
        {"-3.5", -3.5, 0xE000000000000000ULL, 0xC000},
        {"inf", INFINITY, 0x8000000000000000ULL, 0x7FFF},
        {"smallest denormal", 4.9406564584124654e-324, 0x8000000000000000ULL, 16383 - 1074},
    };
    for (const Store& s : stores) {
        FPU_FINIT();
        Push(s.v);
        // Twelve bytes are filled although the format has ten, so that the word after the operand
        // shows any write too far.
        for (uint32_t i = 0; i < 12; i++) mem_writeb(kMem + i, 0x77);
        OpMem(0xDB, 7);
        EXPECT_EQ(GetQword(kMem), s.mantissa) << s.name;
        EXPECT_EQ(mem_readw(kMem + 8), s.exponent) << s.name;
        EXPECT_EQ(mem_readw(kMem + 10), 0x7777) << s.name;
        EXPECT_EQ(fpu.top, 0u);
    }
    struct Load {
        const char* name;
        uint64_t mantissa;
        uint16_t exponent;
        double v;
    };
    // Loading drops the mantissa's low 11 bits, so one step of the double is 800h and half a step
    // 400h. FFFh is one step plus 7FFh and rounds up to two, which is 2^-51; 13FFh is two steps
    // plus 3FFh and rounds down to the same two. Exactly 400h goes to the even neighbour, 1.0.
    const Load loads[] = {
        {"minus infinity", 0x8000000000000000ULL, 0xFFFF, -INFINITY},
        {"1.0", 0x8000000000000000ULL, 0x3FFF, 1.0},
        {"low bits above half an ulp round up", 0x8000000000000FFFULL, 0x3FFF, 1.0 + 0x1p-51},
        {"low bits below half an ulp round down", 0x80000000000013FFULL, 0x3FFF, 1.0 + 0x1p-51},
        {"half an ulp rounds to even", 0x8000000000000400ULL, 0x3FFF, 1.0},
        {"beyond the double range", 0x8000000000000000ULL, 0x5000, INFINITY},
        {"below the double range", 0x8000000000000000ULL, 0x2000, 0.0},
        {"80-bit denormal", 0x0000000000000001ULL, 0x0000, 0.0},
        {"a denormal double", 0x8000000000000000ULL, 16383 - 1070, 0x1p-1070},
    };
    for (const Load& l : loads) {
        FPU_FINIT();
        PutQword(kMem, l.mantissa);
        mem_writew(kMem + 8, l.exponent);
        OpMem(0xDB, 5);
        EXPECT_EQ(ST(0), l.v) << l.name;
    }
    // With the highest exponent, infinity is the mantissa with bit 63 alone; one more bit anywhere
    // makes a NaN.
    EXPECT_TRUE(std::isnan(FPU_FromReal80(0xC000000000000000ULL, 0x7FFF)));
    EXPECT_TRUE(std::isnan(FPU_FromReal80(0x8000000000000001ULL, 0xFFFF)));
    // Round trips, denormals and NaN payloads included.
    const uint64_t values[] = {Bits(1.0), Bits(-0.0), Bits(1e-300), Bits(-1.7976931348623157e308),
                               Bits(2.2250738585072014e-308), 0x000FFFFFFFFFFFFFULL, 0x8000000000000001ULL,
                               0x7FF8000000000123ULL, 0xFFF0000000000000ULL};
    // Calls the two conversions directly, with no load or store instruction between them, and
    // compares bits so that the NaN payload and the sign of zero count.
    for (uint64_t b : values) {
        uint64_t m;
        uint16_t e;
        FPU_ToReal80(FromBits(b), m, e);
        EXPECT_EQ(Bits(FPU_FromReal80(m, e)), b) << std::hex << b;
    }
}

TEST_F(Fpu, Real32And64) {
    // FLT_MAX is 2^128 - 2^104 and the next step up would be 2^128, so this is exactly halfway.
    // The tie goes up to infinity, while the next double below it still stores FLT_MAX.
    const double kMidpoint = 0x1p128 - 0x1p103;  // between FLT_MAX and 2^128
    struct Case {
        const char* name;
        double v;
        uint32_t bits;
        FPU_Round mode;
    };
    const FPU_Round N = FPU_ROUND_NEAREST, D = FPU_ROUND_DOWN, U = FPU_ROUND_UP, Z = FPU_ROUND_CHOP;
    // 0.1 lies between the floats 3DCCCCCCh and 3DCCCCCDh, closer to the second. Directed modes
    // also decide the extremes: a value too large stops at FLT_MAX when rounding toward zero and
    // becomes infinity when rounding away, and one too small becomes zero or the smallest
    // denormal.
    const Case cases[] = {
        {"1.0", 1.0, 0x3F800000, Z},
        {"0.1 to nearest", 0.1, 0x3DCCCCCD, N},
        {"0.1 down", 0.1, 0x3DCCCCCC, D},
        {"0.1 up", 0.1, 0x3DCCCCCD, U},
        {"0.1 toward zero", 0.1, 0x3DCCCCCC, Z},
        {"-0.1 down", -0.1, 0xBDCCCCCD, D},
        {"-0.1 up", -0.1, 0xBDCCCCCC, U},
        {"-0.1 toward zero", -0.1, 0xBDCCCCCC, Z},
        {"1e300 overflows", 1e300, 0x7F800000, N},
        {"-1e300 overflows", -1e300, 0xFF800000, N},
        {"1e300 toward zero is FLT_MAX", 1e300, 0x7F7FFFFF, Z},
        {"-1e300 up is -FLT_MAX", -1e300, 0xFF7FFFFF, U},
        {"-1e300 down overflows", -1e300, 0xFF800000, D},
        {"just below the midpoint to FLT_MAX", std::nextafter(kMidpoint, 0.0), 0x7F7FFFFF, N},
        {"the midpoint rounds up", kMidpoint, 0x7F800000, N},
        {"underflows to zero", 1e-50, 0, N},
        {"1e-50 up is the smallest denormal", 1e-50, 1, U},
        {"-1e-50 up is -0", -1e-50, 0x80000000, U},
        {"infinity stays", double(INFINITY), 0x7F800000, Z},
        {"-NaN", -std::numeric_limits<double>::quiet_NaN(), 0xFFC00000, D},
    };
    for (const Case& c : cases) {
        FPU_FINIT();
        SetRounding(c.mode);
        Push(c.v);
        OpMem(0xD9, 3);
        EXPECT_EQ(mem_readd(kMem), c.bits) << c.name;
    }
    // m64 stores keep every bit, NaN payloads included; a signalling NaN is made quiet as it
    // is loaded, with IE.
    FPU_FINIT();
    // The quiet NaN has to go first: IE stays set once raised, so its absence could not be checked
    // after the signalling one. Quieting sets bit 51, which turns 7FF0000000000001h into
    // 7FF8000000000001h.
    PutQword(kMem, 0x7FF8000000000001ULL);
    OpMem(0xDD, 0);
    OpMem(0xDD, 3, kMem + 8);
    EXPECT_EQ(GetQword(kMem + 8), 0x7FF8000000000001ULL);
    EXPECT_EQ(fpu.status_word & FPU_SW_IE, 0);
    PutQword(kMem, 0x7FF0000000000001ULL);
    OpMem(0xDD, 0);
    OpMem(0xDD, 3, kMem + 8);
    EXPECT_EQ(GetQword(kMem + 8), 0x7FF8000000000001ULL);
    EXPECT_EQ(fpu.status_word & FPU_SW_IE, FPU_SW_IE);
    // FLD m32 then FST m64.
    mem_writed(kMem, 0x00000001);  // the smallest float denormal
    OpMem(0xD9, 0);
    EXPECT_EQ(ST(0), 0x1p-149);
}

TEST_F(Fpu, Environment) {
    Push(1.0);
    Push(2.0);
    SetRounding(FPU_ROUND_UP);
    fpu.status_word |= FPU_SW_C3;
    for (uint32_t i = 0; i < 32; i++) mem_writeb(kMem + i, 0xEE);
    // The code size selects the layout: fields two bytes apart in 16-bit code, four bytes apart in
    // 32-bit code. The filler shows where the write ends, after 6 or 12 bytes.
    cpu.code.big = false;
    OpMem(0xD9, 6);
    EXPECT_EQ(mem_readw(kMem), 0x0B7F);
    EXPECT_EQ(mem_readw(kMem + 2), FPU_SW_C3 | (6 << 11));
    // Registers 7 and 6 are valid, 00 each, and the six others empty, which gives 0FFFh.
    EXPECT_EQ(mem_readw(kMem + 4), 0x0FFF);
    for (uint32_t i = 6; i < 32; i++) ASSERT_EQ(mem_readb(kMem + i), 0xEE) << i;
    EXPECT_EQ((fpu.status_word >> 11) & 7, 6);

    for (uint32_t i = 0; i < 32; i++) mem_writeb(kMem + i, 0xEE);
    cpu.code.big = true;
    OpMem(0xD9, 6);
    // Read as a dword over the EEh filler, so the upper half has to be written as zero, not
    // skipped.
    EXPECT_EQ(mem_readd(kMem), 0x0B7Fu);
    EXPECT_EQ(mem_readd(kMem + 4), static_cast<uint32_t>(FPU_SW_C3 | (6 << 11)));
    EXPECT_EQ(mem_readd(kMem + 8), 0x0FFFu);
    for (uint32_t i = 12; i < 32; i++) ASSERT_EQ(mem_readb(kMem + i), 0xEE) << i;

    // FLDENV: upper halves ignored, top from the status word, tag word 0 puts all in use (the
    // tag word stored later tells their values' classes).
    mem_writed(kMem, 0xFFFF0000 | 0x037F);
    mem_writed(kMem + 4, 0xFFFF0000 | (3 << 11));
    mem_writed(kMem + 8, 0xFFFF0000);
    OpMem(0xD9, 4);
    EXPECT_EQ(fpu.control_word, 0x037F);
    EXPECT_EQ(fpu.rounding, FPU_ROUND_NEAREST);
    EXPECT_EQ(fpu.top, 3u);
    for (uint32_t i = 0; i < 8; i++) EXPECT_NE(fpu.tags[i], FPU_TAG_EMPTY) << i;
    EXPECT_EQ(fpu.tags[8], FPU_TAG_VALID);
    cpu.code.big = false;
    mem_writew(kMem, 0x0F7F);
    mem_writew(kMem + 2, 0);
    // The pair 10 for every register, which is the special tag.
    mem_writew(kMem + 4, 0xAAAA);
    OpMem(0xD9, 4);
    EXPECT_EQ(fpu.rounding, FPU_ROUND_CHOP);
    EXPECT_EQ(fpu.control_word_masked, 0x0F7F);
    EXPECT_EQ(fpu.tags[0], FPU_TAG_SPECIAL);
}

TEST_F(Fpu, SaveAndRestore) {
    for (bool big : {false, true}) {
        cpu.code.big = big;
        FPU_FINIT();
        // Seven values leave one register free, with the top at 1. The negative zero and the
        // extremes of size have to survive the trip through the 80-bit format.
        const double values[] = {1.5, -2.25, 1e100, -0.0, 3.0, 1e-300, 42.0};
        for (double v : values) Push(v);
        SetRounding(FPU_ROUND_DOWN);
        fpu.status_word |= FPU_SW_C2 | FPU_SW_PE;
        // ST(7) is the one register not pushed to. Marking it special by hand gives the tag word
        // something other than valid and empty to carry through the save and the restore.
        fpu.tags[FPU_STV(7)] = FPU_TAG_SPECIAL;
        FPU_State before;
        std::memcpy(&before, &fpu, sizeof fpu);
        const uint16_t tag_word = FPU_GetTag();
        OpMem(0xDD, 6);
        // The environment takes 14 or 28 bytes, and the registers follow at ten bytes each from
        // ST(0) on. The sign and exponent word is at offset 8 of a register: 3FFFh + 5 = 4004h for
        // 42.
        const uint32_t base = kMem + (big ? 28 : 14);
        EXPECT_EQ(mem_readw(base + 8), 0x4004) << "ST(0) = 42 first";  // 42 = 1.3125 * 2^5
        // Initial state afterwards, values kept.
        OpMem(0xD9, 7, kMem + 0x200);
        EXPECT_EQ(mem_readw(kMem + 0x200), 0x037F);
        EXPECT_EQ(FPU_GetTag(), 0xFFFF);
        EXPECT_EQ(fpu.top, 0u);
        OpMem(0xDD, 4);
        EXPECT_EQ(fpu.control_word, before.control_word);
        EXPECT_EQ(fpu.rounding, FPU_ROUND_DOWN);
        // The top is left out here and compared through fpu.top on the next line.
        EXPECT_EQ(fpu.status_word & ~FPU_SW_TOP, before.status_word & ~FPU_SW_TOP);
        EXPECT_EQ(fpu.top, before.top);
        EXPECT_EQ(FPU_GetTag(), tag_word);
        for (uint32_t i = 0; i < 7; i++) {
            // The last value pushed is ST(0), hence the reversed index. Bits are compared so that
            // -0.0 cannot come back as 0.0.
            EXPECT_EQ(Bits(ST(i)), Bits(values[6 - i])) << "ST(" << i << ") big " << big;
        }
    }
}

// Whatever the guest feeds it (random forms, NaN, denormal, infinite and huge operands, a stack
// run over and under), the unit stays consistent and the host unharmed.
TEST_F(Fpu, HostileInstructionStreams) {
    // Among them are quiet and signalling NaNs, the smallest denormal, the largest finite double,
    // minus infinity, -0.0 and numbers on the edge of the signed 64-bit range: 2^63 and the first
    // double below -2^63. The draw below takes its index modulo 12, so the count there must follow
    // this list.
    const uint64_t patterns[] = {0x7FF0000000000001ULL, 0xFFF8000000000000ULL, 0x0000000000000001ULL,
                                 0x7FEFFFFFFFFFFFFFULL, 0xFFF0000000000000ULL, 0x43E0000000000000ULL,
                                 0xC3E0000000000001ULL, 0x8000000000000000ULL, 0x4330000000000001ULL,
                                 0xFFFFFFFFFFFFFFFFULL, 0x7FFF8000000000FFULL, 0x3FF0000000000000ULL};
    // A fixed seed makes every run take the same path, so a failure can be repeated. The
    // generator's low bits have short periods, which is why next() drops the lowest eight.
    uint32_t seed = 12345;
    auto next = [&seed]() {
        seed = seed * 1103515245u + 12345u;
        return seed >> 8;
    };
    for (uint32_t n = 0; n < 20000; n++) {
        const uint32_t area = kMem + (next() & 0x3F) * 4;
        // 112 bytes cover the largest operand, the 32-bit save area of 108 bytes, so restores also
        // load these patterns. The unit is not reset between rounds: odd control words, tags and
        // tops carry over into the instructions that follow.
        for (uint32_t i = 0; i < 112; i += 8) PutQword(area + i, patterns[next() % 12]);
        const uint8_t esc = static_cast<uint8_t>(0xD8 + (next() & 7));
        const uint8_t modrm = static_cast<uint8_t>(next());
        cpu.code.big = (next() & 1) != 0;
        // ModR/M values from C0h up name registers; below that the whole byte is passed, its mod
        // and r/m bits included, with the address given separately.
        if (modrm >= 0xC0)
            Op(esc, modrm);
        else
            kMemForm[esc - 0xD8](modrm, area);
        // The top indexes the register and tag arrays, so a value of 8 or more would reach past
        // the stack. ASSERT stops at the first instruction that breaks one of these rules, before
        // later rounds can blur the cause.
        ASSERT_LT(fpu.top, 8u);
        ASSERT_EQ(fpu.tags[8], FPU_TAG_VALID);
        ASSERT_LT(static_cast<uint32_t>(fpu.rounding), 4u);
    }
}

}  // namespace
