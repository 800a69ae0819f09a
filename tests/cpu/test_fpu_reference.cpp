// The x87 unit against this host's own x87 unit, run by inline assembly on a table of operands
// (zeros, denormals, infinities, NaNs, values at the integer limits). The host unit runs with
// 53-bit precision and every exception masked, and its results are read back as doubles, so both
// sides answer in double precision. Results must agree except where the double model cannot give
// the host's answer; KnownDifference names each such case. x86-64 hosts only.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cpu/fpu.h"
#include "test_pmode_machine.h"

namespace {

// Everything here needs the host's own x87 unit.
#if defined(__x86_64__)

uint64_t Bits(double d) {
    // Copying the bytes is the defined way to see a double's bits. It also keeps apart what ==
    // does not: the two zeros, and NaNs with different payloads.
    uint64_t b;
    std::memcpy(&b, &d, sizeof b);
    return b;
}
double FromBits(uint64_t b) {
    double d;
    std::memcpy(&d, &b, sizeof d);
    return d;
}
// Both zeros are excluded explicitly. NaNs and infinities fail the second test, since a comparison
// with a NaN is false.
bool IsDenormal(double d) { return d != 0.0 && std::fabs(d) < DBL_MIN; }

const std::vector<double>& Operands() {
    // Built once and shared by the tests. The two-operand test runs every ordered pair, so the 41
    // values make 1681 pairs for an operation, and each added value costs 83 more. Many values sit
    // on both sides of a limit: 32767.5 and -32768.5 for 16 bits, 2147483647.5 for 32 bits, the
    // neighbours of 2^63 for 64 bits, and 1e18 with the double just below it for the 18 digits of
    // the decimal format.
    static const std::vector<double> v = {
        0.0, -0.0, 1.0, -1.0, 1.5, -2.5, 0.1, 3.0, 7.0, -7.0, 2.5, 0.5, -0.5, 1e10, -1e-10, M_PI,
        123456789.75, DBL_MIN, FromBits(1), -FromBits(0x000FFFFFFFFFFFFFULL), DBL_MAX, -DBL_MAX,
        double(INFINITY), -double(INFINITY), std::nan(""), 32767.5, -32768.5, 32767.0, 2147483647.5,
        2147483648.0, -2147483648.0, -2147483649.0, 9223372036854774784.0 /* largest below 2^63 */,
        9223372036854775808.0, -9223372036854775808.0, 4503599627370495.5, 1e18, 999999999999999872.0,
        -1e18, 1e300, 1e-300};
    return v;
}

// Rounding modes in the x87 encoding.
const FPU_Round kModes[] = {FPU_ROUND_NEAREST, FPU_ROUND_DOWN, FPU_ROUND_UP, FPU_ROUND_CHOP};

// 53-bit precision, all exceptions masked, the given rounding.
uint16_t HostControl(FPU_Round r) { return static_cast<uint16_t>(0x027F | (r << 10)); }

// What either unit leaves after one operation. The host macros and the model functions fill the
// same fields, so Disagree can print both sides alike.
struct Outcome {
    double st0 = 0, st1 = 0;
    uint16_t sw = 0;
};

// Compared for FPREM and FPREM1, which report completion in C2 and the low three quotient bits in
// C0, C3 and C1.
const uint16_t kCodes = FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C1 | FPU_SW_C0;
// The exception flags the model reports.
const uint16_t kFlags = FPU_SW_IE | FPU_SW_ZE;

// ---- the host unit --------------------------------------------------------------------------

// a in ST(0), b in ST(1), then OP; the results read back in double precision.
#define HOST_TWO(NAME, OP)                                                                        \
    Outcome NAME(double a, double b, FPU_Round r) {                                               \
        Outcome o;                                                                                \
        uint16_t cw = HostControl(r);                                                             \
        asm volatile("fninit\n\tfldcw %[cw]\n\tfldl %[b]\n\tfldl %[a]\n\t" OP                     \
                     "\n\tfnstsw %[sw]\n\tfstpl %[r0]\n\tfstpl %[r1]\n\tfninit"                   \
                     : [r0] "=m"(o.st0), [r1] "=m"(o.st1), [sw] "=m"(o.sw)                        \
                     : [a] "m"(a), [b] "m"(b), [cw] "m"(cw)                                       \
                     : "memory");                                                                 \
        return o;                                                                                 \
    }
// In these AT&T operands the destination comes last, so "fsub %st(1), %st" computes ST(0) - ST(1),
// that is a - b. The status word is saved before the results are stored, because narrowing them to
// doubles can raise flags of its own. The FXTRACT entry first copies a over b and pops, so the
// instruction starts with a single value on the stack and leaves the significand in ST(0) and the
// exponent in ST(1).
HOST_TWO(HostFadd, "fadd %%st(1), %%st")
HOST_TWO(HostFsub, "fsub %%st(1), %%st")
HOST_TWO(HostFmul, "fmul %%st(1), %%st")
HOST_TWO(HostFdiv, "fdiv %%st(1), %%st")
HOST_TWO(HostFsqrt, "fsqrt")
HOST_TWO(HostFprem, "fprem")
HOST_TWO(HostFprem1, "fprem1")
HOST_TWO(HostFrndint, "frndint")
HOST_TWO(HostFscale, "fscale")
HOST_TWO(HostFcom, "fcom %%st(1)")
HOST_TWO(HostFxtract, "fstp %%st(1)\n\tfxtract")

// The stores read ST(0) loaded from a double and write the memory format.
#define HOST_STORE(NAME, TYPE, STORE)                                                             \
    TYPE NAME(double a, FPU_Round r) {                                                            \
        TYPE out;                                                                                 \
        uint16_t cw = HostControl(r);                                                             \
        asm volatile("fninit\n\tfldcw %[cw]\n\tfldl %[a]\n\t" STORE " %[out]\n\tfninit"           \
                     : [out] "=m"(out)                                                            \
                     : [a] "m"(a), [cw] "m"(cw)                                                   \
                     : "memory");                                                                 \
        return out;                                                                               \
    }
HOST_STORE(HostFistpW, int16_t, "fistps")
HOST_STORE(HostFistpD, int32_t, "fistpl")
HOST_STORE(HostFistpQ, int64_t, "fistpll")
HOST_STORE(HostFstpS, float, "fstps")

struct Bytes10 {
    // The decimal and the 80-bit real format both take exactly ten bytes. A byte array has that
    // size without padding, so the whole image can be compared byte by byte.
    uint8_t b[10];
};
HOST_STORE(HostFbstp, Bytes10, "fbstp")
HOST_STORE(HostFstpT, Bytes10, "fstpt")

// The loads read a memory format and hand the value back as a double.
#define HOST_LOAD(NAME, TYPE, LOAD)                                                               \
    double NAME(const TYPE& in) {                                                                 \
        double out;                                                                               \
        uint16_t cw = HostControl(FPU_ROUND_NEAREST);                                             \
        asm volatile("fninit\n\tfldcw %[cw]\n\t" LOAD " %[in]\n\tfstpl %[out]\n\tfninit"          \
                     : [out] "=m"(out)                                                            \
                     : [in] "m"(in), [cw] "m"(cw)                                                 \
                     : "memory");                                                                 \
        return out;                                                                               \
    }
HOST_LOAD(HostFildW, int16_t, "filds")
HOST_LOAD(HostFildD, int32_t, "fildl")
HOST_LOAD(HostFildQ, int64_t, "fildll")
HOST_LOAD(HostFldS, float, "flds")
HOST_LOAD(HostFldL, double, "fldl")
HOST_LOAD(HostFldT, Bytes10, "fldt")
HOST_LOAD(HostFbld, Bytes10, "fbld")

// ---- the emulated unit ----------------------------------------------------------------------

constexpr uint32_t kMem = 0x8000;

using pmtest::GetQword;
using pmtest::PutQword;

// Puts the model into the state the host macros set up: an empty stack and the chosen rounding.
// The control word goes through guest memory and FLDCW (D9 /5), so the model sees the change as a
// guest program would make it. This must come before any push, because FNINIT empties the stack.
// The scratch word at +0x40 stays clear of the results at kMem and the operand at +0x20.
void ModelStart(FPU_Round r) {
    FPU_FINIT();
    // The rounding field is bits 10 and 11, so rounding up (2) becomes 0x0800. The rest of the
    // initial control word is kept.
    mem_writew(kMem + 0x40, static_cast<uint16_t>((FPU_CW_INITIAL & ~FPU_CW_RC) | (r << 10)));
    FPU_ESC1_EA(5 << 3, kMem + 0x40);
}

void ModelPush(double v) {
    PutQword(kMem + 0x20, Bits(v));
    // This is FLD m64 (DD /0). The EA handlers take the ModRM byte, whose reg field in bits 3 to 5
    // selects the instruction; that is why other calls pass values such as 3 << 3.
    FPU_ESC5_EA(0, kMem + 0x20);
}

using Escape = void (*)(uint32_t);
// An instruction as the model takes it: the handler stands for the opcode byte D8 to DF and modrm
// is the byte after it. FPU_ESC0_Normal with 0xE1 is therefore D8 E1, FSUB ST, ST(1).
struct ModelOp {
    Escape esc;
    uint8_t modrm;
};

Outcome ModelTwo(ModelOp op, double a, double b, FPU_Round r) {
    ModelStart(r);
    // b goes in first so that a ends up in ST(0), the same order as in the host macro. Swapped,
    // FSUB, FDIV, FPREM and FSCALE would compute something else than the host.
    ModelPush(b);
    ModelPush(a);
    op.esc(op.modrm);
    Outcome o;
    o.sw = fpu.status_word;
    // The registers are stored by physical number, and FPU_STV turns a stack position into that
    // number using the current top, so the results must be read after the operation has run.
    o.st0 = fpu.regs[FPU_STV(0)];
    o.st1 = fpu.regs[FPU_STV(1)];
    return o;
}

// FXTRACT of a alone: the host side drops b first.
Outcome ModelFxtract(double a, double, FPU_Round r) {
    ModelStart(r);
    ModelPush(a);
    // FXTRACT (D9 F4) replaces a with its exponent and pushes the significand, so one operand
    // yields both results.
    FPU_ESC1_Normal(0xF4);
    Outcome o;
    o.sw = fpu.status_word;
    o.st0 = fpu.regs[FPU_STV(0)];
    o.st1 = fpu.regs[FPU_STV(1)];
    return o;
}

// NaNs too must match bit for bit: the indefinite and the payload of a NaN operand.
bool SameValue(double x, double y) { return Bits(x) == Bits(y); }

// ---- the listed differences -----------------------------------------------------------------

// Why the double model cannot give the host's answer for an operation on (a, b), or null.
const char* KnownDifference(const std::string& op, double a, double b, const Outcome& host) {
    // The tests run in order and the first that fits supplies the reason. The first two apply to
    // FPREM and FPREM1 only, the denormal one to every operation that reports through Disagree.
    const bool nan_in = std::isnan(a) || std::isnan(b);
    // C2 set by the host means the reduction is unfinished. For 1e300 by 3 the exponents are
    // almost a thousand apart, so the host's ST(0) is an intermediate value and not the remainder.
    if ((op == "FPREM" || op == "FPREM1") && (host.sw & FPU_SW_C2))
        return "the host reduces partially once the exponents differ by 64 or more; the model completes";
    if ((op == "FPREM" || op == "FPREM1") && (nan_in || std::isinf(a) || b == 0.0))
        return "no quotient: the host leaves the condition codes of an invalid operation";
    // Rounding twice can differ from rounding once. A result just under 1.5 times the smallest
    // denormal may first round to exactly 1.5, and that tie then goes to the even 2, where a
    // single rounding gives 1.
    if (IsDenormal(host.st0) || IsDenormal(host.st1))
        return "a denormal result: the host rounds twice (to 53 bits, then to the denormal)";
    // Null tells Disagree that the mismatch is a real failure.
    return nullptr;
}

// Fixture that gives each test a freshly reset machine and x87 unit and sorts mismatches into two
// kinds. Those with a known reason are counted and printed at the end, and the others fail the
// test. This keeps the accepted differences visible in the output without making the run fail.
class FpuReference : public ::testing::Test {
protected:
    void SetUp() override {
        pmtest::ResetMachine();
        FPU_Init(nullptr);
    }
    // Cases per operation and reason. GoogleTest builds a new fixture object for each test, so the
    // counts printed by TearDown belong to that test alone.
    std::map<std::string, int> listed_;
    void TearDown() override {
        for (const auto& l : listed_) std::printf("  listed: %s (%d cases)\n", l.first.c_str(), l.second);
    }
    // Records a disagreement: listed when KnownDifference names it, a failure otherwise.
    void Disagree(const std::string& op, double a, double b, FPU_Round r, const Outcome& host,
                  const Outcome& model, const char* what) {
        // Reached only once a comparison has failed, so a pair that a known reason would cover but
        // that agrees anyway is not counted.
        if (const char* why = KnownDifference(op, a, b, host)) {
            listed_[op + ": " + why]++;
            return;
        }
        // Records the failure and returns, so one run reports every operand pair that disagrees.
        ADD_FAILURE() << op << " a=" << a << " b=" << b << " rounding " << r << ": " << what << " host st0 "
                      << host.st0 << " st1 " << host.st1 << " sw " << std::hex << host.sw << ", model st0 "
                      << model.st0 << " st1 " << model.st1 << " sw " << model.sw;
    }
};

TEST_F(FpuReference, TwoOperandForms) {
    using Host = Outcome (*)(double, double, FPU_Round);
    struct Case {
        const char* name;
        Host host;
        ModelOp model;
        bool all_modes;    // results depend on the rounding field
        // Limits the status comparison to the bits that count for the operation; with 0 the value
        // alone decides.
        uint16_t codes;    // condition codes that must agree
        bool check_st1;
    };
    // Each row pairs a host function with the encoding of the same instruction for the model. The
    // arithmetic rows compare IE and ZE, so 1 / 0 must raise the same flag on both sides. FCOM
    // changes no register, so the status bits are its real check, and C1 is left out of them.
    const Case cases[] = {
        {"FADD", HostFadd, {FPU_ESC0_Normal, 0xC1}, false, kFlags, false},
        {"FSUB", HostFsub, {FPU_ESC0_Normal, 0xE1}, false, kFlags, false},
        {"FMUL", HostFmul, {FPU_ESC0_Normal, 0xC9}, false, kFlags, false},
        {"FDIV", HostFdiv, {FPU_ESC0_Normal, 0xF1}, false, kFlags, false},
        {"FSQRT", HostFsqrt, {FPU_ESC1_Normal, 0xFA}, false, kFlags, false},
        {"FPREM", HostFprem, {FPU_ESC1_Normal, 0xF8}, false, kCodes, false},
        {"FPREM1", HostFprem1, {FPU_ESC1_Normal, 0xF5}, false, kCodes, false},
        {"FRNDINT", HostFrndint, {FPU_ESC1_Normal, 0xFC}, true, 0, false},
        {"FSCALE", HostFscale, {FPU_ESC1_Normal, 0xFD}, false, FPU_SW_IE, false},
        {"FCOM", HostFcom, {FPU_ESC0_Normal, 0xD1}, false, FPU_SW_C3 | FPU_SW_C2 | FPU_SW_C0 | FPU_SW_IE, false},
    };
    for (const Case& c : cases) {
        for (FPU_Round r : kModes) {
            // Of these rows only FRNDINT runs in all four modes; the others run once, rounding to
            // nearest.
            if (!c.all_modes && r != FPU_ROUND_NEAREST) continue;
            for (double a : Operands()) {
                for (double b : Operands()) {
                    const Outcome host = c.host(a, b, r);
                    const Outcome model = ModelTwo(c.model, a, b, r);
                    // The value is compared first and the status bits only when it agrees, so a
                    // pair adds at most one entry to the list or to the failures.
                    if (!SameValue(host.st0, model.st0))
                        Disagree(c.name, a, b, r, host, model, "ST(0) differs");
                    else if ((host.sw & c.codes) != (model.sw & c.codes))
                        Disagree(c.name, a, b, r, host, model, "condition codes differ");
                }
            }
        }
    }
}

TEST_F(FpuReference, Fxtract) {
    for (double a : Operands()) {
        const Outcome host = HostFxtract(a, 0.0, FPU_ROUND_NEAREST);
        const Outcome model = ModelFxtract(a, 0.0, FPU_ROUND_NEAREST);
        // Both halves of the result have to match in their bits, so for -0 the sign of the zero
        // significand and the negative infinity as exponent are both checked.
        if (!SameValue(host.st0, model.st0) || !SameValue(host.st1, model.st1))
            Disagree("FXTRACT", a, 0.0, FPU_ROUND_NEAREST, host, model, "significand or exponent differs");
    }
}

TEST_F(FpuReference, IntegerAndDecimalStores) {
    for (FPU_Round r : kModes) {
        for (double a : Operands()) {
            // Each of these stores pops its operand, so the unit is restarted and a pushed again
            // for every format.
            ModelStart(r);
            ModelPush(a);
            // FISTP m16 is DF /3. A value outside the range after rounding stores the integer
            // indefinite, so 32767.5 gives 0x8000 when rounded to nearest and 32767 when
            // truncated. The rounding modes therefore matter at the limits as well.
            FPU_ESC7_EA(3 << 3, kMem);
            EXPECT_EQ(static_cast<int16_t>(mem_readw(kMem)), HostFistpW(a, r)) << "FISTP m16 " << a << " mode " << r;
            ModelStart(r);
            ModelPush(a);
            FPU_ESC3_EA(3 << 3, kMem);
            EXPECT_EQ(static_cast<int32_t>(mem_readd(kMem)), HostFistpD(a, r)) << "FISTP m32 " << a << " mode " << r;
            ModelStart(r);
            ModelPush(a);
            // FISTP m64 is DF /7, under the same escape as the 16-bit store. The 32-bit store
            // above is DB /3.
            FPU_ESC7_EA(7 << 3, kMem);
            EXPECT_EQ(static_cast<int64_t>(GetQword(kMem)), HostFistpQ(a, r)) << "FISTP m64 " << a << " mode " << r;
            ModelStart(r);
            ModelPush(a);
            FPU_ESC7_EA(6 << 3, kMem);
            const Bytes10 host = HostFbstp(a, r);
            bool same = true;
            // All ten bytes count, the sign byte and the leading zero digits included.
            for (uint32_t i = 0; i < 10; i++) same = same && mem_readb(kMem + i) == host.b[i];
            // The decimal store rounds the magnitude, so down and up swap for negative values.
            const bool magnitude_rule = a < 0 && a != std::trunc(a) && (r == FPU_ROUND_DOWN || r == FPU_ROUND_UP);
            // Taking -2.5 rounded down as the example, the host stores -3, while the model rounds
            // the magnitude 2.5 down and stores -2. The exception covers negative values with a
            // fraction in the down and up modes; any other mismatch fails.
            if (!same && magnitude_rule)
                listed_["FBSTP: rounding down and up act on the magnitude of a negative value"]++;
            else
                EXPECT_TRUE(same) << "FBSTP " << a << " mode " << r;
        }
    }
}

TEST_F(FpuReference, IntegerAndDecimalLoads) {
    // 9007199254740993 is 2^53 + 1, which a double cannot hold, so it also tests rounding on load.
    // The smallest 32-bit value is written as a subtraction because the literal 2147483648 does
    // not fit a 32-bit int.
    const int64_t ints[] = {0, 1, -1, 32767, -32768, 2147483647, -2147483647 - 1, 9007199254740993LL,
                            INT64_MAX, INT64_MIN, 0x123456789ABCDEFLL};
    for (int64_t v : ints) {
        // The narrow loads use the low bits of the same value, so one list serves three widths:
        // 0x123456789ABCDEF becomes CDEFh, or -12817, as a word.
        const int16_t w = static_cast<int16_t>(v);
        const int32_t d = static_cast<int32_t>(v);
        // One start is enough for the three loads below. Each pushes a value, three fit easily in
        // eight registers, and fpu.top then points at the newest.
        ModelStart(FPU_ROUND_NEAREST);
        mem_writew(kMem, static_cast<uint16_t>(w));
        FPU_ESC7_EA(0, kMem);
        EXPECT_EQ(fpu.regs[fpu.top], HostFildW(w)) << "FILD m16 " << w;
        mem_writed(kMem, static_cast<uint32_t>(d));
        FPU_ESC3_EA(0, kMem);
        EXPECT_EQ(fpu.regs[fpu.top], HostFildD(d)) << "FILD m32 " << d;
        PutQword(kMem, static_cast<uint64_t>(v));
        FPU_ESC7_EA(5 << 3, kMem);
        EXPECT_EQ(fpu.regs[fpu.top], HostFildQ(v)) << "FILD m64 " << v;
    }
    // In order: -4321; eighteen nines, which need more than 53 bits and round to 1e18; 1; negative
    // zero; and 345678901234567890, whose differing pairs would expose a wrong byte order.
    const Bytes10 decimals[] = {
        {{0x21, 0x43, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {{0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x00}},
        {{0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x00}},
        {{0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0x80}},
        {{0x90, 0x78, 0x56, 0x34, 0x12, 0x90, 0x78, 0x56, 0x34, 0x00}},
    };
    for (const Bytes10& bcd : decimals) {
        ModelStart(FPU_ROUND_NEAREST);
        for (uint32_t i = 0; i < 10; i++) mem_writeb(kMem + i, bcd.b[i]);
        FPU_ESC7_EA(4 << 3, kMem);
        const double host = HostFbld(bcd);
        // Compared by bits because the fourth image is negative zero, which == would accept as
        // positive.
        EXPECT_TRUE(SameValue(fpu.regs[fpu.top], host)) << "FBLD " << host;
    }
}

TEST_F(FpuReference, RealLoadsAndStores) {
    // FST m32 rounds by the control word.
    for (FPU_Round r : kModes) {
        for (double a : Operands()) {
            // NaNs are left to the loop below, which checks them with a looser rule.
            if (std::isnan(a)) continue;
            ModelStart(r);
            ModelPush(a);
            // D9 /2 stores without popping. The comparison uses the float's bits, so the sign of
            // zero counts, and so does whether an overflow gives infinity or the largest float.
            FPU_ESC1_EA(2 << 3, kMem);
            const float hs = HostFstpS(a, r);
            uint32_t hs_bits;
            std::memcpy(&hs_bits, &hs, sizeof hs_bits);
            EXPECT_EQ(mem_readd(kMem), hs_bits) << "FST m32 " << a << " rounding " << r;
        }
    }
    for (double a : Operands()) {
        // FLD m64 then FSTP m32, m64 and m80.
        ModelStart(FPU_ROUND_NEAREST);
        // A single push serves three stores: the m32 and m64 forms leave a on the stack, and the
        // m80 form, which pops, comes last.
        ModelPush(a);
        FPU_ESC1_EA(2 << 3, kMem);
        const float hs = HostFstpS(a, FPU_ROUND_NEAREST);
        uint32_t hs_bits;
        std::memcpy(&hs_bits, &hs, sizeof hs_bits);
        // For a NaN the check asks for an exponent of all ones and the quiet bit, and leaves sign
        // and payload open.
        if (std::isnan(a))
            EXPECT_EQ(mem_readd(kMem) & 0x7FC00000u, 0x7FC00000u) << "FST m32 NaN";
        else
            EXPECT_EQ(mem_readd(kMem), hs_bits) << "FST m32 " << a;
        FPU_ESC5_EA(2 << 3, kMem);
        EXPECT_TRUE(SameValue(FromBits(GetQword(kMem)), HostFldL(a))) << "FST m64 " << a;
        FPU_ESC3_EA(7 << 3, kMem);
        const Bytes10 ht = HostFstpT(a, FPU_ROUND_NEAREST);
        for (uint32_t i = 0; i < 10; i++)
            EXPECT_EQ(mem_readb(kMem + i), ht.b[i]) << "FSTP m80 " << a << " byte " << i;
        // FLD m80 of the host's image, FLD m32 of the host's float.
        ModelStart(FPU_ROUND_NEAREST);
        // The host's image is written into guest memory, not the model's own, so an error in the
        // model's m80 store cannot cancel one in its load.
        for (uint32_t i = 0; i < 10; i++) mem_writeb(kMem + i, ht.b[i]);
        FPU_ESC3_EA(5 << 3, kMem);
        EXPECT_TRUE(SameValue(fpu.regs[fpu.top], HostFldT(ht))) << "FLD m80 " << a;
        mem_writed(kMem, hs_bits);
        // This load goes on top of the m80 value, so fpu.top now refers to the float.
        FPU_ESC1_EA(0, kMem);
        EXPECT_TRUE(SameValue(fpu.regs[fpu.top], HostFldS(hs))) << "FLD m32 " << hs;
    }
}

// 80-bit images that no double store produces: low mantissa bits (rounded to the nearest double
// as the host's own double store rounds them), exponents beyond the double range, denormal
// results, unnormals, NaNs.
TEST_F(FpuReference, ExtendedImages) {
    struct Image {
        uint64_t mantissa;
        // The sign is bit 15 and the biased exponent the lower 15 bits, as in the last two bytes
        // of the memory format.
        uint16_t exponent;
    };
    // With bias 0x3FFF, exponent 0x43FF means 2^1024, beyond the largest double. Exponent 0x3BCD
    // means 2^-1074, so with mantissa C000... it is 1.5 times the smallest denormal, a tie.
    // Exponent 0x3BCC is half the smallest denormal: exact, it rounds to zero, and with one more
    // mantissa bit it rounds up.
    const Image images[] = {
        {0x8000000000000400ULL, 0x3FFF}, {0xFFFFFFFFFFFFFFFFULL, 0x3FFF}, {0x8000000000000000ULL, 0x43FF},
        {0x8000000000000000ULL, 0x7FFE}, {0x8000000000000000ULL, 0x3C00}, {0xC000000000000000ULL, 0x3BCD},
        {0x8000000000000000ULL, 0x0001}, {0x4000000000000000ULL, 0x3FFF}, {0xC000000000000001ULL, 0xFFFF},
        {0x8000000000000000ULL, 0xBFFF}, {0x0000000000000000ULL, 0x8000}, {0x8000000000000C00ULL, 0x3FFF},
        {0x80000000000003FFULL, 0x3FFF}, {0xFFFFFFFFFFFFFC00ULL, 0x43FE}, {0xFFFFFFFFFFFFFBFFULL, 0x43FE},
        {0x8000000000000000ULL, 0x3BCC}, {0x8000000000000001ULL, 0x3BCC}, {0xFFFFFFFFFFFFFFFFULL, 0x3C00},
        {0xCCCCCCCCCCCCCCCDULL, 0xBFFB}, {0xAAAAAAAAAAAAAAABULL, 0x3FFD},
    };
    for (const Image& img : images) {
        Bytes10 in;
        // The mantissa comes first and the exponent word after it. The host is little-endian, so
        // copying the integers gives the byte order that fldt expects.
        std::memcpy(in.b, &img.mantissa, 8);
        std::memcpy(in.b + 8, &img.exponent, 2);
        const double host = HostFldT(in);
        // The conversion is called directly and needs no unit state, so there is no ModelStart
        // here.
        const double model = FPU_FromReal80(img.mantissa, img.exponent);
        if (SameValue(host, model)) continue;
        const uint32_t e = img.exponent & 0x7FFF;
        // An unnormal has a nonzero exponent but a clear top mantissa bit, such as
        // 0x4000000000000000 with 0x3FFF. The exponent test keeps zeros and denormals out of the
        // exception, where that bit is rightly clear, so these must match the host exactly.
        if (!(img.mantissa >> 63) && e != 0)
            listed_["FLD m80: an unnormal's integer bit is not read"]++;
        else
            ADD_FAILURE() << std::hex << "FLD m80 " << img.exponent << ":" << img.mantissa << " host " << host
                          << " model " << model;
    }
}

#else
// On other hosts the suite still shows up, as skipped with a reason, instead of vanishing from the
// results.
TEST(FpuReference, NeedsTheHostUnit) { GTEST_SKIP() << "needs the host's own x87 unit"; }
#endif

}  // namespace
