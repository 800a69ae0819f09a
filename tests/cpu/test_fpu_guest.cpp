// The x87 unit reached through the normal core: tests/guest/fpu_ops.asm runs in real mode and
// leaves its observations at offset 0x4000 of its segment; tests/guest/fpu_pm32.asm runs in a
// 32-bit protected-mode segment and leaves dwords at linear 0x500.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "cpu/cores.h"
#include "dynrec_not_built.h"
#if KARVEL_DYNREC
#include "cpu/recompiler/dynrec.h"
#endif
#include "cpu/fpu.h"
#include "guest_run.h"
#include "test_pmode_machine.h"

namespace {

// Physical base of the loaded program. RunGuest derives the ES segment from it, and kResults lies
// 0x4000 bytes above it, so guest writes to offset 0x4000 of that segment are what Qword and the
// mem_read calls on kResults see.
constexpr uint32_t kImage = cputest::kGuestImage;
constexpr uint32_t kResults = kImage + 0x4000;

// Runs the program from 2000:0000 on core until it halts.
bool RunGuest(const std::string& name, CPU_Decoder core = CPU_Core_Normal_Run) {
    // The machine and the x87 unit are both set up again on every call, so a test can call
    // RunGuest once per core and each pass begins from a reset machine instead of the registers
    // the previous core left.
    pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
    FPU_Init(nullptr);
    // Fills the result area with a recognisable pattern before the guest runs. A slot the program
    // does not write reads back as 0xEE bytes, which is how the real-mode test proves that FNSTENV
    // leaves its pointer fields alone. The fill covers 0x1000 bytes, which is room for 128 of the
    // 32-byte records used by the table tests. It does not reach linear 0x500, where the
    // protected-mode program leaves its dwords.
    for (uint32_t i = 0; i < 0x1000; i++) mem_writeb(kResults + i, 0xEE);
    if (!cputest::StartGuest(name)) return false;
    // A real-mode segment base is the selector times 16, so shifting the address right by four
    // makes ES:0000 the start of the image and ES:4000 the start of the results.
    SegSet16(es, kImage >> 4);
    // The halt result goes back to the callers' ASSERT_TRUE, so a program that fails to start or
    // to halt ends the test before stale memory is compared.
    return cputest::RunToHalt(name, core, 100000);
}

// One value the guest left: where, what it must be, and what it shows.
template <typename T>
struct Expected {
    // The unit of this position depends on the table: a byte offset in the real-mode test, a dword
    // index in the 32-bit layout test and a qword index in the rounding test. The reading loop
    // does the scaling, so rows cannot be moved between tables unchanged.
    uint32_t at;
    T value;
    const char* what;
};

// Reads a 64-bit result as two dwords, low half first, as x86 stores it. The argument is a byte
// offset from kResults, so callers that count in qword slots multiply by 8.
uint64_t Qword(uint32_t at) {
    return static_cast<uint64_t>(mem_readd(kResults + at)) | (static_cast<uint64_t>(mem_readd(kResults + at + 4)) << 32);
}

TEST(FpuGuest, RealModeProgram) {
    ASSERT_TRUE(RunGuest("fpu_ops"));
    // Positions are byte offsets. The stack top sits in bits 11 to 13 of the status word, so
    // 0x3100 is top 6 (0x3000) plus C0 (0x0100), and 0x3A41 is top 7, C1, SF and IE. FPREM of 7 by
    // 2 has quotient 3, binary 011, whose low bits go to C1 and C3, giving 0x4200 on top of
    // 0x3000. The 16-bit FNSTENV image takes 14 bytes, 24 to 37, so the next observation is at 38.
    const Expected<uint16_t> words[] = {
        {0, 2, "FISTP of sqrt(2) squared"},
        {2, 0x3100, "FNSTSW AX after FCOM: C0, top 6"},
        {4, 0x600D, "SAHF and JB saw C0"},
        {6, 3, "FIST with rounding up"},
        {8, 0, "FIST high word"},
        {10, 2, "FISTP with rounding to nearest"},
        {24, 0x037F, "FNSTENV control word"},
        {26, 0x3900, "FNSTENV status word: top 7, C0 of the last compare"},
        {28, 0x3FFF, "FNSTENV tag word: register 7 valid"},
        {30, 0xEEEE, "FNSTENV leaves the pointers alone"},
        {36, 0xEEEE, "FNSTENV leaves the pointers alone"},
        {38, 0x037F, "FNSTCW right after FNSAVE"},
        {48, 0x7200, "FPREM 7 by 2: C3 and C1, top 6"},
        {58, 0x3A41, "ninth push: IE, SF and C1 set, top 7"},
    };
    for (const Expected<uint16_t>& w : words) EXPECT_EQ(mem_readw(kResults + w.at), w.value) << w.what;
    // Packed decimal keeps two digits a byte with the least significant pair first, so these bytes
    // read backwards as 1234567. The tenth byte holds the sign, here positive.
    const uint8_t bcd[10] = {0x67, 0x45, 0x23, 0x01, 0, 0, 0, 0, 0, 0};
    for (uint32_t i = 0; i < 10; i++) EXPECT_EQ(mem_readb(kResults + 14 + i), bcd[i]) << "FBSTP byte " << i;
    EXPECT_EQ(Qword(40), 0x400921FB54442D18ULL) << "pi through FNSAVE and FRSTOR";
    // This is 1.0, what is left of 7 after taking away 3 times 2. The quotient bits of the same
    // operation are checked in the word table at offset 48.
    EXPECT_EQ(Qword(50), 0x3FF0000000000000ULL) << "FPREM remainder";
    // With the invalid exception masked, a push onto a full stack stores the indefinite, a
    // negative quiet NaN, in place of the operand. The word at offset 58 checks the flags of the
    // same push.
    EXPECT_EQ(Qword(60), 0xFFF8000000000000ULL) << "the indefinite in the ninth slot";
}

TEST(FpuGuest, ThirtyTwoBitLayouts) {
    ASSERT_TRUE(RunGuest("fpu_pm32"));
    // Positions are dword slots.
    const Expected<uint32_t> dwords[] = {
        {0, 0x037F, "control dword"},
        {1, 0x3000, "status dword with top 6"},
        {2, 0x0FFF, "tag dword: registers 6 and 7 valid"},
        {3, 0xEEEEEEEE, "instruction pointer untouched"},
        {4, 0xEEEEEEEE, "operand selector untouched"},
        {5, 0x2168C000, "pi, mantissa low"},
        {6, 0xC90FDAA2, "pi, mantissa high"},
        {7, 0x4000, "pi, exponent"},
        {8, 0x3FFF, "1.0, exponent"},
        {9, 0x037F, "FNSTCW right after FNSAVE"},
        {10, 0x3F800000, "ST(0) after FRSTOR and FXCH"},
        {11, 3, "pi as an integer"},
        {12, 0, "status word with the stack empty again"},
        {13, 0x600D, "reached the end"},
    };
    // Turns the slot into a linear address, so slot 13 is read at 0x534. That slot is the end
    // marker: if it is wrong too, the program probably went astray before its last store and the
    // other mismatches follow from that.
    for (const Expected<uint32_t>& d : dwords) EXPECT_EQ(mem_readd(0x500 + d.at * 4), d.value) << d.what << " (slot " << d.at << ")";
}

using cputest::CoreRow;

// Formats a value as 16 hex digits so that a failed comparison prints the bit pattern and not a
// decimal number. The digits and the terminator need 17 bytes, which fit the buffer.
std::string Hex(uint64_t v) {
    char buf[20];
    std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(v));
    return buf;
}

// Values narrowed into the unit's doubles (tests/guest/fpu_round.asm), on every core that runs
// x87 code: each value is the correctly rounded double, as a PC stores it.
TEST(FpuGuest, LoadsRoundToTheNearestDouble) {
    // An 80-bit value has 64 significand bits and a normal double has 53, so eleven bits are
    // rounded off. A tie is exactly 400h in those bits and goes to the even neighbour: 1 + half an
    // ulp falls back to 1, while 1 + 1.5 ulps rises to the pattern ending in 2. Denormals follow
    // the same rule with fewer bits kept, so 2^-1075, halfway between zero and the smallest
    // denormal, becomes zero, and anything above it becomes 1.
    const Expected<uint64_t> images[] = {
        {0, 0x3FB999999999999AULL, "0.1"},
        {1, 0x3FD5555555555555ULL, "1/3"},
        {2, 0x3FF0000000000000ULL, "1 + just below half an ulp"},
        {3, 0x3FF0000000000000ULL, "1 + half an ulp, to even"},
        {4, 0x3FF0000000000002ULL, "1 + 1.5 ulps, to even"},
        {5, 0x4000000000000000ULL, "2 - half an ulp carries into the exponent"},
        {6, 0x7FEFFFFFFFFFFFFFULL, "just below the tie above the largest double"},
        {7, 0x7FF0000000000000ULL, "at that tie: infinity"},
        {8, 0x7FF0000000000000ULL, "exponent beyond the double range"},
        {9, 0xFFF0000000000000ULL, "and negative"},
        {10, 0x0000000000000002ULL, "1.5 x 2^-1074, to the even denormal"},
        {11, 0x0000000000000000ULL, "2^-1075, to zero"},
        {12, 0x0000000000000001ULL, "just above 2^-1075"},
        {13, 0x0010000000000000ULL, "just below 2^-1022, to the smallest normal"},
        {14, 0x8000000000000000ULL, "an 80-bit denormal"},
        {15, 0xBFB999999999999AULL, "-0.1"},
    };
    constexpr uint32_t kImages = sizeof(images) / sizeof(images[0]);
    // The slots follow one another in the order the guest stores them: 16 loaded images in 0 to
    // 15, eight restored values in 16 to 23, six integers in 24 to 29, five doubles in 30 to 34,
    // and the product in 35. Adding a row to a table moves everything behind it, so the assembly
    // program has to change in step.
    constexpr uint32_t kRestored = kImages, kIntegers = kRestored + 8;
    // Above 2^53 neighbouring doubles are 2 apart, so 2^53 + 1 is a tie that goes down to 2^53 and
    // 2^53 + 3 is a tie that goes up to 2^53 + 4. Just under 2^63 the spacing is 1024, which puts
    // the last tie at 2^63 - 512, and there the even neighbour is 2^63 itself.
    const Expected<uint64_t> integers[] = {
        {kIntegers + 0, 0x4340000000000000ULL, "FILD m64 of 2^53 + 1"},
        {kIntegers + 1, 0x4340000000000002ULL, "FILD m64 of 2^53 + 3"},
        {kIntegers + 2, 0xC340000000000000ULL, "FILD m64 of -(2^53 + 1)"},
        {kIntegers + 3, 0x43DFFFFFFFFFFFFFULL, "FILD m64 below the tie under 2^63"},
        {kIntegers + 4, 0x43E0000000000000ULL, "FILD m64 at the tie under 2^63"},
        {kIntegers + 5, 0x43DFFFFFFFFFFFFEULL, "FILD m64 at a tie, to the even one below"},
    };
    constexpr uint32_t kDoubles = kIntegers + sizeof(integers) / sizeof(integers[0]);
    // Every double, the smallest and the largest denormal included, fits the 80-bit format
    // exactly, so a store and a reload must return the same bits.
    const uint64_t doubles[] = {0x3FB999999999999AULL, 0xBFD5555555555555ULL, 0x7FEFFFFFFFFFFFFFULL,
                                0x0000000000000001ULL, 0x000FFFFFFFFFFFFFULL};
    constexpr uint32_t kProduct = kDoubles + sizeof(doubles) / sizeof(doubles[0]);
    for (const CoreRow& core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("fpu_round", core.run));
        for (const Expected<uint64_t>& e : images) {
            EXPECT_EQ(Hex(Qword(8 * e.at)), Hex(e.value)) << "FLD m80 of " << e.what;
            // The guest leaves restored copies for the first eight images only. Without this
            // limit, image 8 would be compared with slot 24, which belongs to the integers.
            if (e.at < 8) {
                EXPECT_EQ(Hex(Qword(8 * (kRestored + e.at))), Hex(e.value)) << "FRSTOR of " << e.what;
            }
        }
        for (const Expected<uint64_t>& e : integers) EXPECT_EQ(Hex(Qword(8 * e.at)), Hex(e.value)) << e.what;
        for (uint32_t i = 0; i < sizeof(doubles) / sizeof(doubles[0]); i++)
            EXPECT_EQ(Hex(Qword(8 * (kDoubles + i))), Hex(doubles[i])) << "FSTP m80 and FLD m80 of a double";
        // Shows that the narrowing matters to a program. With 0.1 rounded up to ...9A the product
        // rounds to exactly 12. With the truncated ...99 it would land one ulp below 12, and the
        // integer checked next would be 11.
        EXPECT_EQ(Hex(Qword(8 * kProduct)), Hex(0x4028000000000000ULL)) << "120 x 0.1";
        EXPECT_EQ(mem_readw(kResults + 8 * kProduct + 8), 12u) << "120 x 0.1 truncated to an integer";
    }
}

}  // namespace

#if KARVEL_DYNREC
// The programs on the recompiler leave the registers, FLAGS and memory the normal core leaves.
TEST(FpuGuest, TheDynamicCoreLeavesWhatTheNormalCoreLeaves) {
    CPU_Core_Dynrec_Cache_Init(true);
    for (const char* name : {"fpu_ops", "fpu_pm32", "fpu_flags", "fpu_forms"}) {
        SCOPED_TRACE(name);
        // FNSAVE stores the contents of empty registers too, which an earlier run left there:
        // a first run on the normal core gives both compared runs the same start.
        std::vector<uint32_t> state[3];
        // Index of the run being recorded: 0 is the warm-up on the normal core and is not
        // compared, 1 is the normal core and 2 is the recompiler.
        int which = 0;
        for (CPU_Decoder core : {CPU_Core_Normal_Run, CPU_Core_Normal_Run, CPU_Core_Dynrec_Run}) {
            ASSERT_TRUE(RunGuest(name, core));
            FillFlags();
            // The order and number of these pushes set the index used in the failure message:
            // eight general registers, EIP and FLAGS make 10, nine x87 entries of three values
            // each make 37, and the control word, status word and top make 40. Memory starts at
            // index 40.
            for (int r = 0; r < 8; r++) state[which].push_back(cpu_regs.regs[r].dword);
            state[which].push_back(reg_eip);
            state[which].push_back(reg_flags);
            // The x87 state: values, tags, control and status words, stack top.
            for (int r = 0; r < 9; r++) {
                uint32_t half[2];
                // The value is recorded as two raw halves, so NaNs and the sign of zero are
                // compared bit by bit. Compared as doubles, two identical NaNs would count as
                // different.
                std::memcpy(half, &fpu.regs[r], sizeof(half));
                state[which].insert(state[which].end(), {half[0], half[1], fpu.tags[r]});
            }
            state[which].insert(state[which].end(), {fpu.control_word, fpu.status_word, fpu.top});
            PAGING_Enable(false);
            // Records the first 256 KB of physical memory, which takes in the program image, its
            // results and the dwords at 0x500, so a stray write by one core shows up as well.
            for (uint32_t a = 0; a < 0x40000; a += 4) state[which].push_back(phys_readd(a));
            which++;
        }
        // Checked first because the loop below indexes both vectors with the length of one.
        ASSERT_EQ(state[1].size(), state[2].size());
        // Entries from 40 on are memory dwords, so entry 41 is reported as address 4. The
        // comparison stops at the first difference, since one wrong store could otherwise produce
        // thousands of reports.
        for (size_t i = 0; i < state[1].size(); i++)
            ASSERT_EQ(state[1][i], state[2][i]) << (i < 40 ? "register " : "memory at ") << (i < 40 ? i : (i - 40) * 4);
    }
}
#else
KARVEL_DYNREC_NOT_BUILT(FpuGuest, TheDynamicCoreLeavesWhatTheNormalCoreLeaves)
#endif

// The awkward operands of tests/guest/fpu_flags.asm, one case a row in the program's order:
// the status word's exception and condition bits, and what the case stored.
TEST(FpuGuest, InvalidOperandsNaNsAndClasses) {
    // Bits that select which fields of a record are compared, combined where a case leaves two
    // results, as FXTRACT does. With 0, only the status word is checked, which suits the compares
    // and FXAM.
    enum : uint8_t { kSt0 = 1, kSt1 = 2, kDword = 4, kTagWord = 8 };
    struct Row {
        const char* name;
        uint16_t sw;  // bits 0x477F: C3, C2, C1, C0 and the exception flags
        uint8_t check;
        uint64_t st0, st1;
        uint32_t stored;  // the dword at +18, or the tag word at +22
    };
    const uint16_t IE = FPU_SW_IE, ZE = FPU_SW_ZE, C0 = FPU_SW_C0, C1 = FPU_SW_C1, C2 = FPU_SW_C2, C3 = FPU_SW_C3;
    // An unordered compare sets all three of these codes. FCOM and FTST add IE for a quiet NaN,
    // while FUCOM does not, and that is the difference the rows test.
    const uint16_t UN = C3 | C2 | C0;
    const uint64_t kIndef = 0xFFF8000000000000ULL, kInf = 0x7FF0000000000000ULL, kNinf = 0xFFF0000000000000ULL;
    const uint64_t kOne = 0x3FF0000000000000ULL;
    // Row i is matched with record i by position, so rows and guest cases must stay in the same
    // order. Some values by example: FXTRACT of a denormal expects -1074 (C090C8...) as exponent,
    // because the operand is 2^-1074. Tag word 0x6FFF reads 01 (zero) for register 7 and 10
    // (special) for register 6, the rest empty. The FBLD rows load 4321 and take the sign from the
    // top bit alone, so 81h is negative and 7Fh positive. Signalling NaNs come back with the quiet
    // bit set and their payload kept.
    const Row rows[] = {
        {"inf + -inf", IE, kSt0, kIndef, 0, 0},
        {"inf - inf", IE, kSt0, kIndef, 0, 0},
        {"0 x inf", IE, kSt0, kIndef, 0, 0},
        {"0 / 0", IE, kSt0, kIndef, 0, 0},
        {"inf / inf", IE, kSt0, kIndef, 0, 0},
        {"1 / 0", ZE, kSt0, kInf, 0, 0},
        {"-1 / 0", ZE, kSt0, kNinf, 0, 0},
        {"inf / 0: no flag", 0, kSt0, kInf, 0, 0},
        {"FDIVR 2 / 0", ZE, kSt0, kInf, 0, 0},
        {"sqrt -1", IE, kSt0, kIndef, 0, 0},
        {"sqrt -0", 0, kSt0, 0x8000000000000000ULL, 0, 0},
        {"sqrt 4", 0, kSt0, 0x4000000000000000ULL, 0, 0},
        {"NaN + 1 keeps the NaN", 0, kSt0, 0x7FF8000000000123ULL, 0, 0},
        {"1 + NaN keeps the NaN", 0, kSt0, 0x7FF8000000000123ULL, 0, 0},
        {"of two NaNs the larger significand (second)", 0, kSt0, 0xFFF8000000000005ULL, 0, 0},
        {"of two NaNs the larger significand (first)", 0, kSt0, 0xFFF8000000000009ULL, 0, 0},
        {"FCOM 1, NaN", UN | IE, 0, 0, 0, 0},
        {"FUCOM 1, NaN", UN, 0, 0, 0, 0},
        {"FCOMPP NaN, 1", UN | IE, 0, 0, 0, 0},
        {"FUCOMPP 1, NaN", UN, 0, 0, 0, 0},
        {"FTST NaN", UN | IE, 0, 0, 0, 0},
        {"FCOM m64 1, NaN", UN | IE, 0, 0, 0, 0},
        {"FCOM 1, 2", C0, 0, 0, 0, 0},
        {"FCOM 2, 2", C3, 0, 0, 0, 0},
        {"FCOM inf, 1", 0, 0, 0, 0, 0},
        {"FXAM +inf", C2 | C0, 0, 0, 0, 0},
        {"FXAM -inf", C2 | C1 | C0, 0, 0, 0, 0},
        {"FXAM NaN", C0, 0, 0, 0, 0},
        {"FXAM denormal", C3 | C2, 0, 0, 0, 0},
        {"FXAM 1", C2, 0, 0, 0, 0},
        {"FXAM -0", C3 | C1, 0, 0, 0, 0},
        {"FXTRACT 0", ZE, kSt0 | kSt1, 0, kNinf, 0},
        {"FXTRACT -0", ZE, kSt0 | kSt1, 0x8000000000000000ULL, kNinf, 0},
        {"FXTRACT inf", 0, kSt0 | kSt1, kInf, kInf, 0},
        {"FXTRACT 8", 0, kSt0 | kSt1, kOne, 0x4008000000000000ULL, 0},
        {"FXTRACT of a denormal", 0, kSt0 | kSt1, kOne, 0xC090C80000000000ULL, 0},
        {"FST m32 1/3 nearest", 0, kDword, 0, 0, 0x3EAAAAAB},
        {"FST m32 1/3 down", 0, kDword, 0, 0, 0x3EAAAAAA},
        {"FST m32 1/3 up", 0, kDword, 0, 0, 0x3EAAAAAB},
        {"FST m32 1/3 toward zero", 0, kDword, 0, 0, 0x3EAAAAAA},
        {"FST m32 -1/3 nearest", 0, kDword, 0, 0, 0xBEAAAAAB},
        {"FST m32 -1/3 down", 0, kDword, 0, 0, 0xBEAAAAAB},
        {"FST m32 -1/3 up", 0, kDword, 0, 0, 0xBEAAAAAA},
        {"FST m32 -1/3 toward zero", 0, kDword, 0, 0, 0xBEAAAAAA},
        {"FST m32 DBL_MAX toward zero", 0, kDword, 0, 0, 0x7F7FFFFF},
        {"FST m32 DBL_MAX nearest", 0, kDword, 0, 0, 0x7F800000},
        {"FST m32 -DBL_MAX up", 0, kDword, 0, 0, 0xFF7FFFFF},
        {"tag word: infinity special, zero", 0, kTagWord, 0, 0, 0x6FFF},
        {"tag word: valid, denormal special", 0, kTagWord, 0, 0, 0x8FFF},
        {"tag word: NaN special, valid", 0, kTagWord, 0, 0, 0x2FFF},
        {"FBLD sign byte 81h", 0, kSt0, 0xC0B0E10000000000ULL, 0, 0},
        {"FBLD sign byte 7Fh", 0, kSt0, 0x40B0E10000000000ULL, 0, 0},
        {"FPREM by 0", IE, kSt0, kIndef, 0, 0},
        {"FIST m32 NaN", IE, kDword, 0, 0, 0x80000000},
        {"FIST m32 3e9", IE, kDword, 0, 0, 0x80000000},
        {"FADD m32 signalling NaN", IE, kSt0, 0x7FF8000020000000ULL, 0, 0},
        {"FLD m64 signalling NaN", IE, kSt0, 0x7FF8000000000001ULL, 0, 0},
        {"FSIN inf", IE, kSt0, kIndef, 0, 0},
        {"FCOS -inf", IE, kSt0, kIndef, 0, 0},
        {"FPTAN inf", IE, kSt0 | kSt1, kOne, kIndef, 0},
        {"FYL2X of 0", ZE, kSt0, kNinf, 0, 0},
        {"FYL2X of -1", IE, kSt0, kIndef, 0, 0},
        {"FSCALE 0 by 2^inf", IE, kSt0, kIndef, 0, 0},
        {"FDIV m64 5 / 0", ZE, kSt0, kInf, 0, 0},
        {"FIDIV m16 -5 / 0", ZE, kSt0, kNinf, 0, 0},
        {"1 + 2", 0, kSt0, 0x4008000000000000ULL, 0, 0},
    };
    for (const CoreRow& core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("fpu_flags", core.run));
        for (uint32_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
            const Row& r = rows[i];
            // Each case owns 32 bytes: status word at +0, ST(0) at +2, ST(1) at +10, the stored
            // dword at +18 and the tag word at +22.
            const uint32_t at = 32 * i;
            // The mask removes the stack top (0x3800), the error summary (0x80) and the busy bit
            // (0x8000), so a row need not know how deep the stack was.
            EXPECT_EQ(mem_readw(kResults + at) & 0x477F, r.sw) << r.name << std::hex << " sw " << mem_readw(kResults + at);
            if (r.check & kSt0) {
                EXPECT_EQ(Hex(Qword(at + 2)), Hex(r.st0)) << r.name << ": ST(0)";
            }
            if (r.check & kSt1) {
                EXPECT_EQ(Hex(Qword(at + 10)), Hex(r.st1)) << r.name << ": ST(1)";
            }
            if (r.check & kDword) {
                EXPECT_EQ(mem_readd(kResults + at + 18), r.stored) << r.name << std::hex;
            }
            if (r.check & kTagWord) {
                EXPECT_EQ(mem_readw(kResults + at + 22), r.stored) << r.name << std::hex;
            }
        }
    }
}

// The everyday forms of tests/guest/fpu_forms.asm, one case a row in the program's order: the
// status word's exception and condition bits, ST(0) and ST(1), and what the case stored.
TEST(FpuGuest, EverydayForms) {
    // The bit values differ from those of the previous test: 4 means a word here and a dword
    // there, so a row copied across must use the names.
    enum : uint8_t { kSt0 = 1, kSt1 = 2, kWord = 4, kDword = 8, kQword = 16 };
    struct Row {
        const char* name;
        uint16_t sw;  // bits 0x477F
        uint8_t check;
        // Written as doubles for readability but compared as bit patterns, so -0.0 and 0.0 are
        // different expectations.
        double st0, st1;
        uint64_t stored;  // at +18, as wide as check says
    };
    const uint16_t IE = FPU_SW_IE, SF = FPU_SW_SF, PE = FPU_SW_PE, C0 = FPU_SW_C0, C1 = FPU_SW_C1, C2 = FPU_SW_C2, C3 = FPU_SW_C3;
    // Negating the quiet NaN sets its sign bit, which gives the x87 indefinite that a masked stack
    // overflow stores.
    const double indefinite = -std::numeric_limits<double>::quiet_NaN();
    const uint8_t k01 = kSt0 | kSt1;
    // The register forms start with 6 in ST(0) and 1.5 in ST(1). FSUB therefore gives 4.5, while
    // FSUB ST(1), ST gives 1.5 - 6 = -4.5, and the popping forms leave that result in ST(0). Among
    // these rows PE is expected from FRNDINT alone; the stores that round expect a clear status.
    // FIST m16 of 32768 and of -32768 both store 0x8000, so the status word is what tells overflow
    // from a valid result.
    const Row rows[] = {
        {"FADD", 0, kSt0, 7.5, 0, 0},
        {"FMUL", 0, kSt0, 9, 0, 0},
        {"FSUB", 0, kSt0, 4.5, 0, 0},
        {"FSUBR", 0, kSt0, -4.5, 0, 0},
        {"FDIV", 0, kSt0, 4, 0, 0},
        {"FDIVR", 0, kSt0, 0.25, 0, 0},
        {"FADD ST(1), ST", 0, k01, 6, 7.5, 0},
        {"FMUL ST(1), ST", 0, k01, 6, 9, 0},
        {"FSUB ST(1), ST", 0, k01, 6, -4.5, 0},
        {"FSUBR ST(1), ST", 0, k01, 6, 4.5, 0},
        {"FDIV ST(1), ST", 0, k01, 6, 0.25, 0},
        {"FDIVR ST(1), ST", 0, k01, 6, 4, 0},
        {"FADDP", 0, kSt0, 7.5, 0, 0},
        {"FMULP", 0, kSt0, 9, 0, 0},
        {"FSUBP", 0, kSt0, -4.5, 0, 0},
        {"FSUBRP", 0, kSt0, 4.5, 0, 0},
        {"FDIVP", 0, kSt0, 0.25, 0, 0},
        {"FDIVRP", 0, kSt0, 4, 0, 0},
        {"FXCH", 0, k01, 1.5, 6, 0},
        {"FLD ST(1)", 0, k01, 1.5, 6, 0},
        {"FST ST(1)", 0, k01, 6, 6, 0},
        {"FSTP ST(1)", 0, kSt0, 6, 0, 0},
        {"FCOM greater", 0, k01, 6, 1.5, 0},
        {"FCOMP less", C0, kSt0, 6, 0, 0},
        {"FCOMPP equal", C3, 0, 0, 0, 0},
        {"FSQRT", 0, kSt0, 2.5, 0, 0},
        {"FADD m32", 0, kSt0, 8.5, 0, 0},
        {"FMUL m32", 0, kSt0, 15, 0, 0},
        {"FCOM m32 greater", 0, kSt0, 6, 0, 0},
        {"FCOMP m32 less", C0, kSt0, 0, 0, 0},
        {"FSUB m32", 0, kSt0, 3.5, 0, 0},
        {"FSUBR m32", 0, kSt0, -3.5, 0, 0},
        {"FDIV m32", 0, kSt0, 6 / 2.5, 0, 0},
        {"FDIVR m32", 0, kSt0, 2.5 / 6, 0, 0},
        {"FIADD m32", 0, kSt0, 2, 0, 0},
        {"FIMUL m32", 0, kSt0, -24, 0, 0},
        {"FICOM m32 equal", C3, kSt0, 6, 0, 0},
        {"FISUBR m32", 0, kSt0, -10, 0, 0},
        {"FIDIV m32", 0, kSt0, -1.5, 0, 0},
        {"FADD m64", 0, kSt0, 6.5, 0, 0},
        {"FCOMP m64 less", C0, kSt0, 0, 0, 0},
        {"FSUB m64", 0, kSt0, 5.5, 0, 0},
        {"FDIVR m64", 0, kSt0, 0.5 / 6, 0, 0},
        {"FIADD m16", 0, kSt0, 3, 0, 0},
        {"FISUB m16", 0, kSt0, 9, 0, 0},
        {"FIDIVR m16", 0, kSt0, -0.5, 0, 0},
        {"FICOMP m16 greater", 0, kSt0, 0, 0, 0},
        {"FLD m32", 0, k01, static_cast<double>(0.1f), 6, 0},
        {"FILD m32", 0, k01, -123456789, 6, 0},
        {"FLD m64", 0, k01, 0.1, 6, 0},
        {"FILD m16", 0, k01, -32768, 6, 0},
        {"FST m32", 0, kSt0 | kDword, 0.1, 0, 0x3DCCCCCD},
        {"FSTP m32", 0, kSt0 | kDword, 0, 0, 0x3DCCCCCD},
        {"FIST m32 2.5 nearest", 0, kDword, 0, 0, 2},
        {"FISTP m32 2.5 toward zero", 0, kDword, 0, 0, 2},
        {"FIST m32 -2.5 up", 0, kDword, 0, 0, 0xFFFFFFFE},
        {"FISTP m32 3e9", IE, kDword, 0, 0, 0x80000000},
        {"FIST m32 1.5e9", 0, kDword, 0, 0, 1500000000},
        {"FST m64", 0, kSt0 | kQword, 0.1, 0, 0x3FB999999999999AULL},
        {"FSTP m64", 0, kSt0 | kQword, 0, 0, 0x3FB999999999999AULL},
        {"FIST m16 3.5 nearest", 0, kWord, 0, 0, 4},
        {"FISTP m16 3.5 toward zero", 0, kWord, 0, 0, 3},
        {"FISTP m16 -3.5 down", 0, kWord, 0, 0, 0xFFFC},
        {"FIST m16 32768", IE, kWord, 0, 0, 0x8000},
        {"FISTP m16 -32768", 0, kWord, 0, 0, 0x8000},
        {"FLDCW then FIST", 0, kWord, 0, 0, 3},
        {"FILD onto a full stack", IE | SF | C1, kSt0, indefinite, 0, 0},
        {"FCOM with an empty register", C3 | C2 | C0, 0, 0, 0, 0},
        {"FCOM m32 of an empty ST(0)", C3 | C2 | C0, k01, 1, 1, 0},
        {"FLD ST(1) onto a full stack", IE | SF | C1, kSt0, indefinite, 0, 0},
        {"FRNDINT 2.5 nearest", PE, kSt0, 2, 0, 0},
        {"FRNDINT 3.5 toward zero", PE, kSt0, 3, 0, 0},
        {"FRNDINT -2.5 up", PE, kSt0, -2, 0, 0},
        {"FRNDINT 2", 0, kSt0, 2, 0, 0},
        {"FRNDINT -0.4 keeps the sign", PE, kSt0, -0.0, 0, 0},
        {"FRNDINT 1.5e9", 0, kSt0, 1.5e9, 0, 0},
    };
    const auto bits = [](double d) {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    for (const CoreRow& core : cputest::EveryCore()) {
        SCOPED_TRACE(core.name);
        ASSERT_TRUE(RunGuest("fpu_forms", core.run));
        for (uint32_t i = 0; i < sizeof(rows) / sizeof(rows[0]); i++) {
            const Row& r = rows[i];
            const uint32_t at = 32 * i;
            EXPECT_EQ(mem_readw(kResults + at) & 0x477F, r.sw) << r.name << std::hex << " sw " << mem_readw(kResults + at);
            if (r.check & kSt0) {
                EXPECT_EQ(Hex(Qword(at + 2)), Hex(bits(r.st0))) << r.name << ": ST(0)";
            }
            if (r.check & kSt1) {
                EXPECT_EQ(Hex(Qword(at + 10)), Hex(bits(r.st1))) << r.name << ": ST(1)";
            }
            // Only the bytes of the stated width are read, so a negative result is written in the
            // table at that width: -4 as a word is 0xFFFC.
            if (r.check & kWord) {
                EXPECT_EQ(mem_readw(kResults + at + 18), r.stored) << r.name;
            }
            if (r.check & kDword) {
                EXPECT_EQ(mem_readd(kResults + at + 18), r.stored) << r.name;
            }
            if (r.check & kQword) {
                EXPECT_EQ(Hex(Qword(at + 18)), Hex(r.stored)) << r.name;
            }
        }
    }
}
