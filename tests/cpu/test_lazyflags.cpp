// Lazy flag evaluation: each row records one operation and states the flags it must yield.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>

#include "cpu/instructions_alu.h"
#include "cpu/lazyflags.h"

namespace {

// A row is copied straight into the global record, so the result is the one the row states and is
// not computed here. Flag bits that appear in neither mask go unchecked.
struct LazyCase {
    const char *name;
    uint32_t type, op1, op2, result, carry_in;
    uint32_t flags_before;  // FLAGS word before the fold (CF of INC/DEC comes from here)
    uint32_t set, clear;    // flag bits the fold must set and clear
};

// The counts and operands are picked where a shortcut would go wrong. For adc, FF+FF+1 is 1FF and
// leaves FF, which is not below either operand, so the carry shows only if the carry in is
// counted. For sbb, 0-FF-1 is -100h and leaves 00 with a borrow. A byte shl by 9 has already
// pushed out all eight bits at step 8, so the last bit out is a 0, while sar by 12 keeps pushing
// out copies of the sign. For shld, 4000h shifts to 8000h and takes the top bit of 8000h, giving
// 8001h: the sign changed, so OF is set.
const LazyCase kCases[] = {
    {"shl byte by 9 clears CF", LAZY_SHL8, 0xFF, 9, 0x00, 0, 0, FLAG_ZF | FLAG_AF, FLAG_CF},
    {"shl word by 17 clears CF", LAZY_SHL16, 0xFFFF, 17, 0x0000, 0, 0, FLAG_ZF, FLAG_CF},
    {"shr byte by 9 clears CF", LAZY_SHR8, 0xFF, 9, 0x00, 0, 0, 0, FLAG_CF},
    {"sar byte 0x80 by 12 sets CF", LAZY_SAR8, 0x80, 12, 0xFF, 0, 0, FLAG_CF | FLAG_SF, FLAG_OF},
    {"adc ff+ff+1 sets CF", LAZY_ADC8, 0xFF, 0xFF, 0xFF, 1, 0, FLAG_CF | FLAG_SF, FLAG_ZF},
    {"sbb with ff and borrow sets CF", LAZY_SBB8, 0x00, 0xFF, 0x00, 1, 0, FLAG_CF | FLAG_ZF, 0},
    {"inc 7f sets OF, keeps CF", LAZY_INC8, 0x7F, 0, 0x80, 0, FLAG_CF, FLAG_OF | FLAG_CF | FLAG_AF | FLAG_SF, FLAG_ZF},
    {"inc ff sets ZF and AF, CF stays clear", LAZY_INC8, 0xFF, 0, 0x00, 0, 0, FLAG_ZF | FLAG_AF, FLAG_CF},
    {"neg 0 clears CF", LAZY_NEG8, 0x00, 0, 0x00, 0, FLAG_CF, FLAG_ZF, FLAG_CF | FLAG_OF},
    {"neg 80 sets OF", LAZY_NEG8, 0x80, 0, 0x80, 0, 0, FLAG_OF | FLAG_CF, 0},
    {"shr 80 by 1 sets OF, clears CF", LAZY_SHR8, 0x80, 1, 0x40, 0, 0, FLAG_OF | FLAG_AF, FLAG_CF},
    {"shr 80 by 2 clears OF", LAZY_SHR8, 0x80, 2, 0x20, 0, FLAG_OF, 0, FLAG_OF},
    {"shld word 4000/8000 by 1 sets OF", LAZY_DSHL16, 0x40008000, 1, 0x8001, 0, 0, FLAG_OF | FLAG_SF, FLAG_CF | FLAG_ZF},
    {"sub borrow", LAZY_SUB16, 0x0001, 0x0002, 0xFFFF, 0, 0, FLAG_CF | FLAG_SF | FLAG_AF | FLAG_PF, FLAG_OF | FLAG_ZF},
    {"add signed overflow", LAZY_ADD32, 0x7FFFFFFF, 1, 0x80000000, 0, 0, FLAG_OF | FLAG_SF | FLAG_AF, FLAG_CF},
    {"and clears CF and OF", LAZY_AND8, 0xF0, 0x0F, 0x00, 0, FLAG_CF | FLAG_OF, FLAG_ZF | FLAG_PF, FLAG_CF | FLAG_OF},
    {"parity of 03 is even", LAZY_OR8, 0x03, 0x00, 0x03, 0, 0, FLAG_PF, 0},
    {"parity of 07 is odd", LAZY_OR8, 0x07, 0x00, 0x07, 0, FLAG_PF, 0, FLAG_PF},
};

TEST(LazyFlags, FoldYieldsTheFlagsOfTheRecordedOperation) {
    for (const auto &c : kCases) {
        // Bit 1 of FLAGS reads as one on x86, so every starting word here includes 2.
        reg_flags = 0x2 | c.flags_before;
        lflags.operand1.d = c.op1;
        lflags.operand2.d = c.op2;
        lflags.result.d = c.result;
        lflags.carry_in = c.carry_in;
        lflags.op_type = c.type;
        // The single-flag readers agree with the fold.
        const bool cf = get_CF() != 0, zf = get_ZF() != 0, sf = get_SF() != 0, of = get_OF() != 0, pf = get_PF() != 0;
        // The single-flag reads have to come before this call, because the fold retires the record
        // and later reads would only see the folded word.
        const uint32_t f = FillFlags();
        EXPECT_EQ(lflags.op_type, LAZY_NONE) << c.name;
        EXPECT_EQ(f & c.set, c.set) << c.name << ": flags " << std::hex << f;
        EXPECT_EQ(f & c.clear, 0u) << c.name << ": flags " << std::hex << f;
        EXPECT_EQ(cf, (f & FLAG_CF) != 0) << c.name;
        EXPECT_EQ(zf, (f & FLAG_ZF) != 0) << c.name;
        EXPECT_EQ(sf, (f & FLAG_SF) != 0) << c.name;
        EXPECT_EQ(of, (f & FLAG_OF) != 0) << c.name;
        EXPECT_EQ(pf, (f & FLAG_PF) != 0) << c.name;
    }
}

// FF+01 gives 00 with a carry and no signed overflow, so a full fold would set CF and clear OF.
// FLAGS starts with the opposite of both, so a partial fold that wrote either one would be caught.
TEST(LazyFlags, PartialFoldKeepsCarryAndOverflow) {
    reg_flags = 0x2 | FLAG_OF;
    LAZY_Record<uint8_t>(LAZY_ADD8, 0xFF, 0x01, 0x00);  // carries, no overflow
    FillFlagsNoCFOF();
    EXPECT_EQ(lflags.op_type, LAZY_NONE);
    EXPECT_TRUE(reg_flags & FLAG_ZF);
    EXPECT_FALSE(reg_flags & FLAG_CF);  // still the stored value
    EXPECT_TRUE(reg_flags & FLAG_OF);
}

// The partial fold the multiplies and rotates run first gives AF, ZF, SF and PF as the full fold
// does, for every arithmetic, logic, INC and DEC record, and leaves CF and OF as they were.
template <class T> void CheckPartialFold(uint32_t base) {
    // The values sit on both sides of the nibble, byte, word and dword edges. Cast to a narrow T
    // some of them coincide, for example 8000h and 0 as bytes, which only repeats a case.
    const uint32_t values[] = {0, 1, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            const T x = static_cast<T>(a), y = static_cast<T>(b);
            lflags.operand1.d = lflags.operand2.d = lflags.result.d = 0xDEADBEEF;  // stale bytes above
            if (base == LAZY_INC8 || base == LAZY_DEC8)
                LAZY_Record1<T>(base, x, static_cast<T>(base == LAZY_INC8 ? x + 1 : x - 1));
            else
                LAZY_Record<T>(base, x, y, static_cast<T>(x + y * (b & 3)));  // results of any kind
            // Both carry values come up through the low bit of b. Neither this nor the result has
            // to fit the operation, since the two folds read the same record and only their
            // agreement is checked.
            lflags.carry_in = b & 1;
            // Each fold consumes the record and rewrites FLAGS, so both are put back before the
            // second fold runs.
            const LazyFlagRecord saved = lflags;
            // Starting once with the arithmetic flags clear and once with them set shows a flag
            // that was wrongly left alone as well as one that was wrongly written.
            for (uint32_t before : {0x2u, 0x2u | FLAG_CF | FLAG_OF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF}) {
                lflags = saved;
                reg_flags = before;
                const uint32_t want = FillFlags();
                lflags = saved;
                reg_flags = before;
                FillFlagsNoCFOF();
                constexpr uint32_t kFolded = FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF;
                EXPECT_EQ(reg_flags & kFolded, want & kFolded) << "type " << saved.op_type << " " << a << "," << b;
                // Everything outside the four folded flags, CF and OF included, must still hold
                // the starting value.
                EXPECT_EQ(reg_flags & ~kFolded, before & ~kFolded) << "type " << saved.op_type << " " << a << "," << b;
                EXPECT_EQ(lflags.op_type, LAZY_NONE);
            }
        }
    }
}

TEST(LazyFlags, PartialFoldAgreesWithTheFullFold) {
    // The step of three relies on the type codes being laid out as byte, word and dword forms of
    // one operation in a row, with DEC as the last operation covered.
    for (uint32_t base = LAZY_ADD8; base <= LAZY_DEC8; base += 3) {
        CheckPartialFold<uint8_t>(base);  // the byte form's type: the record adds the width
        CheckPartialFold<uint16_t>(base);
        CheckPartialFold<uint32_t>(base);
    }
}

// A shift's CF is the last bit it shifted out, worked out here one step at a time, at every
// count, with stale bytes above a narrow operand and bits above the count's five: read alone, by
// the ADC fast path, folded, and kept through an INC.
TEST(LazyFlags, ShiftCarryIsTheLastBitOutAtEveryCount) {
    // The double shifts are described with 32 bits even in their word form, because their first
    // operand holds both words joined into one dword.
    enum Kind { SHL, SHR, SAR, DSHL, DSHR };
    const struct {
        const char *name;
        uint32_t type, bits;
        Kind kind;
    } shifts[] = {
        {"shl8", LAZY_SHL8, 8, SHL},     {"shl16", LAZY_SHL16, 16, SHL},    {"shl32", LAZY_SHL32, 32, SHL},
        {"shr8", LAZY_SHR8, 8, SHR},     {"shr16", LAZY_SHR16, 16, SHR},    {"shr32", LAZY_SHR32, 32, SHR},
        {"sar8", LAZY_SAR8, 8, SAR},     {"sar16", LAZY_SAR16, 16, SAR},    {"sar32", LAZY_SAR32, 32, SAR},
        {"shld16", LAZY_DSHL16, 32, DSHL}, {"shld32", LAZY_DSHL32, 32, DSHL},
        {"shrd16", LAZY_DSHR16, 32, DSHR}, {"shrd32", LAZY_DSHR32, 32, DSHR},
    };
    const uint32_t operands[] = {0x1, 0x80, 0x8000, 0x80000000u, 0xA5A5A5A5u, 0x5A5A5A5Au, 0xFFFFFFFFu, 0x7F7F7F7Fu};
    for (const auto &sh : shifts) {
        // The 32-bit mask is written out because shifting a 32-bit one left by 32 is undefined.
        const uint64_t mask = sh.bits == 32 ? 0xFFFFFFFFu : (1u << sh.bits) - 1;
        for (uint32_t op : operands) {
            for (uint32_t count = 1; count < 32; count++) {
                uint64_t v = op & mask;
                bool cf = false;
                // Each step notes the bit about to leave and then moves the value by one. Byte 80h
                // shifted left by 1 gives carry 1, by 2 gives carry 0; shifted right
                // arithmetically the sign is put back at each step, so the carry becomes 1 from
                // the eighth step on.
                for (uint32_t i = 0; i < count; i++) {
                    const uint64_t top = v >> (sh.bits - 1) & 1;
                    cf = (sh.kind == SHL || sh.kind == DSHL) ? top != 0 : (v & 1) != 0;
                    if (sh.kind == SHL || sh.kind == DSHL) v = (v << 1) & mask;
                    else v = (v >> 1) | (sh.kind == SAR ? top << (sh.bits - 1) : 0);
                }
                // E0h sets the three bits above the five that x86 uses of a shift count, so count
                // 9 is also recorded as E9h and must give the same carry.
                for (uint32_t high : {0u, 0xE0u}) {
                    lflags.operand1.d = lflags.operand2.d = 0xDEADBEEF;
                    // Only the low part is written, so byte A5h leaves DEADBEA5h in the operand,
                    // and a reader that used the whole dword would pick up foreign bits.
                    if (sh.bits == 8) lflags.operand1.b = static_cast<uint8_t>(op);
                    else if (sh.bits == 16) lflags.operand1.w = static_cast<uint16_t>(op);
                    else lflags.operand1.d = op;
                    lflags.operand2.b = static_cast<uint8_t>(count | high);
                    lflags.result.d = static_cast<uint32_t>(v);
                    lflags.op_type = sh.type;
                    // The stored CF is the opposite of the expected one, so a reader that fell
                    // back on FLAGS instead of the pending shift would fail.
                    reg_flags = 0x2 | (cf ? 0u : static_cast<uint32_t>(FLAG_CF));
                    const LazyFlagRecord kept = lflags;
                    EXPECT_EQ(get_CF() != 0, cf) << sh.name << " " << std::hex << op << " by " << count;
                    EXPECT_EQ(LAZY_CarryFast() != 0, cf) << sh.name << " " << std::hex << op << " by " << count;
                    EXPECT_EQ((FillFlags() & FLAG_CF) != 0, cf) << sh.name << " " << std::hex << op << " by " << count;
                    lflags = kept;
                    // INC puts its own record in place of the shift's, so the shift's carry has to
                    // outlive the record it came from.
                    IncValue<uint16_t>(0x1234);
                    EXPECT_EQ(get_CF() != 0, cf) << sh.name << " then inc " << std::hex << op << " by " << count;
                    EXPECT_EQ((FillFlags() & FLAG_CF) != 0, cf) << sh.name << " then inc " << std::hex << op << " by " << count;
                }
            }
        }
    }
    // The record is global; dropping it keeps a pending operation from reaching the next test.
    DestroyConditionFlags();
}

// The reader and the fold differ on purpose for a double shift: get_AF reports 0 while the fold
// keeps the AF already in FLAGS. Code that needs the stored bit after such a shift has to fold and
// cannot ask the reader.
TEST(LazyFlags, DoubleShiftsLeaveAuxiliaryCarryToFlags) {
    reg_flags = 0x2 | FLAG_AF;
    lflags.operand1.d = 0x12345678;
    lflags.operand2.d = 4;
    lflags.result.d = 0x23456781;
    lflags.op_type = LAZY_DSHL32;
    EXPECT_EQ(get_AF(), 0u);
    EXPECT_TRUE(FillFlags() & FLAG_AF);
}

// With a reserved code the carry still comes from FLAGS, but ZF reads as clear although the stored
// ZF is set. The fold changes no flag and still retires the record.
TEST(LazyFlags, ReservedTypesFoldToNothing) {
    reg_flags = 0x2 | FLAG_ZF | FLAG_CF;
    lflags.op_type = LAZY_UNKNOWN62;
    EXPECT_TRUE(get_CF());
    EXPECT_EQ(get_ZF(), 0u);  // codes above 61 report ZF and SF clear
    EXPECT_EQ(FillFlags(), 0x2u | FLAG_ZF | FLAG_CF);
    EXPECT_EQ(lflags.op_type, LAZY_NONE);
}


// The inline condition and carry forms used by the jumps and ADC/SBB/INC/DEC must agree with the
// flags a full fold yields, for every record they serve, at the operand values where signed and
// unsigned order part, with stale bytes above the narrow results.
template <class T> void CheckFastFormsAgainstFold(uint32_t base, T (*op)(T, T)) {
    // The pairs include neighbours such as 7Fh and 80h, where the first is the smaller unsigned
    // but the greater signed, at each of the three widths.
    const uint32_t values[] = {0, 1, 2, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x1234};
    for (uint32_t a : values) {
        for (uint32_t b : values) {
            lflags.operand1.d = lflags.operand2.d = lflags.result.d = 0xDEADBEEF;
            const T x = static_cast<T>(a), y = static_cast<T>(b);
            // Here the result is the true one for the operation, because the inline forms may
            // compare the operands instead of looking at the result, and the two would disagree on
            // an invented result.
            LAZY_Record<T>(base, x, y, op(x, y));
            const LazyFlagRecord saved = lflags;
            reg_flags = 0x2 | FLAG_CF;  // a stale carry that the record must override
            bool fast[16];
            // All sixteen conditions and the carry are read while the record is pending; after the
            // fold below, the inline forms would no longer be tested on it.
            for (uint32_t c = 0; c < 16; c++) fast[c] = LAZY_ConditionFast(c);
            const bool fast_cf = LAZY_CarryFast() != 0;
            FillFlags();
            const bool cf = (reg_flags & FLAG_CF) != 0, zf = (reg_flags & FLAG_ZF) != 0;
            const bool sf = (reg_flags & FLAG_SF) != 0, of = (reg_flags & FLAG_OF) != 0;
            const bool pf = (reg_flags & FLAG_PF) != 0;
            // The order is that of the condition number in the low four bits of an x86 conditional
            // jump, each odd entry being the negation of the one before. For bytes 7Fh-80h the
            // result is FFh with CF, SF and OF set: condition 2 (below) holds, 12 (less) does not,
            // and 15 (greater) does.
            const bool want[16] = {of, !of, cf, !cf, zf, !zf, cf || zf, !cf && !zf,
                                   sf, !sf, pf, !pf, sf != of, sf == of, zf || sf != of, !zf && sf == of};
            for (uint32_t c = 0; c < 16; c++)
                EXPECT_EQ(fast[c], want[c]) << "type " << saved.op_type << " " << a << "," << b << " cond " << c;
            EXPECT_EQ(fast_cf, cf) << "type " << saved.op_type << " " << a << "," << b;
        }
    }
}

// The byte codes serve every T because the record adds the width. CMP and TEST compute the same as
// SUB and AND but have type codes of their own, so each needs its own pass. The casts bring the
// promoted int back to T, so that 1-2 becomes FFh for a byte.
template <class T> void CheckEveryFastRecord() {
    CheckFastFormsAgainstFold<T>(LAZY_SUB8, [](T a, T b) { return static_cast<T>(a - b); });
    CheckFastFormsAgainstFold<T>(LAZY_CMP8, [](T a, T b) { return static_cast<T>(a - b); });
    CheckFastFormsAgainstFold<T>(LAZY_ADD8, [](T a, T b) { return static_cast<T>(a + b); });
    CheckFastFormsAgainstFold<T>(LAZY_OR8, [](T a, T b) { return static_cast<T>(a | b); });
    CheckFastFormsAgainstFold<T>(LAZY_AND8, [](T a, T b) { return static_cast<T>(a & b); });
    CheckFastFormsAgainstFold<T>(LAZY_XOR8, [](T a, T b) { return static_cast<T>(a ^ b); });
    CheckFastFormsAgainstFold<T>(LAZY_TEST8, [](T a, T b) { return static_cast<T>(a & b); });
}

TEST(LazyFlags, InlineConditionsAgreeWithTheFold) {
    CheckEveryFastRecord<uint8_t>();
    CheckEveryFastRecord<uint16_t>();
    CheckEveryFastRecord<uint32_t>();
    DestroyConditionFlags();
}

// INC and DEC leave the carry of the record they replace where it was, through any run of them:
// every reader then gives that carry, and the other flags as INC or DEC give them.
template <class T> void CheckIncDecKeepCarry() {
    struct Source {
        const char *name;
        uint32_t type, op1, op2, result, carry_in, flags;
    };
    // Where the record itself decides the carry, the CF in FLAGS is the opposite: 0 beside an add
    // that carries, 1 beside one that does not or beside a XOR. In the last two rows the carry can
    // come only from FLAGS.
    const Source sources[] = {
        {"add carrying", LAZY_ADD16, 0xFFFF, 2, 0x0001, 0, 0},
        {"add not carrying", LAZY_ADD16, 1, 2, 3, 0, FLAG_CF},
        {"adc carrying by its carry in", LAZY_ADC8, 0xFF, 0x00, 0x00, 1, 0},
        {"sbb borrowing", LAZY_SBB32, 0, 0, 0xFFFFFFFF, 1, 0},
        {"sub borrowing", LAZY_SUB8, 1, 2, 0xFF, 0, 0},
        {"shl carrying out", LAZY_SHL16, 0x8000, 1, 0, 0, 0},
        {"sar carrying out", LAZY_SAR8, 0x81, 1, 0xC0, 0, 0},
        {"neg", LAZY_NEG32, 5, 0, 0xFFFFFFFB, 0, 0},
        {"shrd", LAZY_DSHR32, 0x3, 1, 0x80000001, 0, 0},
        {"xor", LAZY_XOR16, 0, 0, 0x1234, 0, FLAG_CF},
        {"nothing recorded", LAZY_NONE, 0, 0, 0, 0, FLAG_CF},
        {"an INC folded into FLAGS", LAZY_INC8, 0, 0, 0, 0, FLAG_CF},
    };
    const uint32_t values[] = {0, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
    // Each string is applied from left to right, i for INC and d for DEC. The longer ones replace
    // a record that is itself already keeping an older carry.
    const char *const runs[] = {"i", "d", "iid", "ddi"};
    for (const Source &s : sources) {
        for (uint32_t v0 : values) {
            for (const char *run : runs) {
                lflags.operand1.d = s.op1;
                lflags.operand2.d = s.op2;
                lflags.result.d = s.result;
                lflags.carry_in = s.carry_in;
                lflags.op_type = s.type;
                reg_flags = 0x2 | s.flags;
                // The expected carry is taken from the source record before the first INC or DEC
                // replaces it.
                const bool cf = get_CF() != 0;
                // The variable before trails one step behind, so it ends as the operand of the
                // last step. For iid from 7Fh the value goes 80h, 81h, 80h, and before ends at
                // 81h.
                T v = static_cast<T>(v0), before = v;
                for (const char *c = run; *c; c++) {
                    before = v;
                    v = *c == 'i' ? IncValue<T>(v) : DecValue<T>(v);
                }
                // The kept carry may live in the record or in FLAGS, so the two are saved and
                // restored together.
                const LazyFlagRecord kept = lflags;
                const uint32_t flags = reg_flags;
                // The same flags from the INC or DEC record of a carry already in FLAGS.
                reg_flags = ((0x2 | s.flags) & ~static_cast<uint32_t>(FLAG_CF)) | (cf ? static_cast<uint32_t>(FLAG_CF) : 0u);
                // Only the last step of the run determines the flags other than CF, so one plain
                // record of that step is enough for the reference.
                LAZY_Record1<T>(run[std::strlen(run) - 1] == 'i' ? LAZY_INC8 : LAZY_DEC8, before, v);
                const uint32_t want = FillFlags();
                lflags = kept;
                reg_flags = flags;
                EXPECT_EQ(get_CF() != 0, cf) << s.name << " " << run << " " << v0;
                EXPECT_EQ(LAZY_CarryFast() != 0, cf) << s.name << " " << run << " " << v0;
                // Condition 2 is the carry alone, so the general condition reader is held to the
                // same kept carry.
                EXPECT_EQ(LAZY_Condition(2), cf) << s.name << " " << run << " " << v0;
                EXPECT_EQ(get_OF() != 0, (want & FLAG_OF) != 0) << s.name << " " << run << " " << v0;
                EXPECT_EQ(get_AF() != 0, (want & FLAG_AF) != 0) << s.name << " " << run << " " << v0;
                EXPECT_EQ(get_ZF() != 0, (want & FLAG_ZF) != 0) << s.name << " " << run << " " << v0;
                EXPECT_EQ(get_SF() != 0, (want & FLAG_SF) != 0) << s.name << " " << run << " " << v0;
                // CF and OF are left out of this comparison because the partial fold does not
                // write them; the full fold further down covers both.
                FillFlagsNoCFOF();
                constexpr uint32_t kFolded = FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF;
                EXPECT_EQ(reg_flags & kFolded, want & kFolded) << s.name << " " << run << " " << v0;
                lflags = kept;
                reg_flags = flags;
                EXPECT_EQ(FillFlags(), want) << s.name << " " << run << " " << v0;
            }
        }
    }
}

TEST(LazyFlags, IncAndDecKeepTheCarryOfTheRecordTheyReplace) {
    CheckIncDecKeepCarry<uint8_t>();
    CheckIncDecKeepCarry<uint16_t>();
    CheckIncDecKeepCarry<uint32_t>();
    // ADC after an INC consumes the carry the INC kept.
    LAZY_Record<uint16_t>(LAZY_SUB8, 1, 2, 0xFFFF);
    // The argument is evaluated before the addition starts, so the ADC finds the INC's record
    // pending. The borrow of 1-2 has to pass through it: 6+10+1 is 17, and a lost carry would give
    // 16.
    const uint16_t r = AluCompute<ALU_ADC, uint16_t>(IncValue<uint16_t>(5), 10);
    EXPECT_EQ(r, 17);
    DestroyConditionFlags();
}

// A multiply sets CF, OF and some of ZF and SF over the pending record and leaves the rest as that
// record gives them, the same as folding the record first: after any record, an INC or DEC keeping
// a carry, nothing, or another multiply; then through an INC, an ADC and a partial fold.
TEST(LazyFlags, MultipliesSetTheirFlagsOverThePendingRecord) {
    // Each function builds one pending state. It is run after FLAGS has been set, since some
    // states take part of their flags from FLAGS.
    struct Source {
        const char *name;
        void (*make)();
    };
    const Source sources[] = {
        {"add", [] { LAZY_Record<uint16_t>(LAZY_ADD8, 0xFFFF, 0x11, 0x0010); }},
        {"sub", [] { LAZY_Record<uint8_t>(LAZY_SUB8, 1, 2, 0xFF); }},
        {"xor", [] { LAZY_RecordLogic<uint32_t>(LAZY_XOR8, 0); }},
        {"shl", [] { LAZY_Record<uint16_t>(LAZY_SHL8, 0x8001, 1, 0x0002); }},
        {"inc keeping a borrow", [] { LAZY_Record<uint8_t>(LAZY_SUB8, 1, 2, 0xFF); IncValue<uint16_t>(0x7FFF); }},
        {"nothing recorded", [] { DestroyConditionFlags(); }},
        {"another multiply", [] { LAZY_Record<uint8_t>(LAZY_ADD8, 0x0F, 0x01, 0x10); LAZY_SetFlagsOver(FLAG_ZF | FLAG_CF | FLAG_OF, FLAG_ZF); }},
    };
    // The mask names the flags a multiply decides and values says which of them are set. A bit in
    // the mask but not in values is cleared, as ZF is in the first row; bits outside the mask
    // belong to the earlier record. The values must stay within the mask.
    const struct {
        uint32_t mask, values;
    } multiplies[] = {
        {FLAG_ZF | FLAG_CF | FLAG_OF, FLAG_CF | FLAG_OF},           // MUL
        {FLAG_ZF | FLAG_SF | FLAG_CF | FLAG_OF, FLAG_ZF},           // IMUL with one operand
        {FLAG_CF | FLAG_OF, 0},                                     // IMUL with two or three
        {FLAG_CF | FLAG_OF, FLAG_CF | FLAG_OF},
    };
    for (const Source &s : sources) {
        for (const auto &m : multiplies) {
            for (uint32_t before : {0x2u, 0x2u | FLAG_CF | FLAG_OF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF}) {
                reg_flags = before;
                s.make();
                const LazyFlagRecord source = lflags;
                // The reference takes the slow way: fold the pending record completely, then
                // replace the masked bits in the resulting word.
                const uint32_t want = (FillFlags() & ~m.mask) | m.values;
                lflags = source;
                reg_flags = before;
                // From the same starting state, the flags are now laid over the record without
                // folding it first.
                LAZY_SetFlagsOver(m.mask, m.values);
                const LazyFlagRecord kept = lflags;
                EXPECT_EQ(get_CF() != 0, (want & FLAG_CF) != 0) << s.name;
                EXPECT_EQ(get_OF() != 0, (want & FLAG_OF) != 0) << s.name;
                EXPECT_EQ(get_ZF() != 0, (want & FLAG_ZF) != 0) << s.name;
                EXPECT_EQ(get_SF() != 0, (want & FLAG_SF) != 0) << s.name;
                EXPECT_EQ(get_AF() != 0, (want & FLAG_AF) != 0) << s.name;
                EXPECT_EQ(get_PF() != 0, (want & FLAG_PF) != 0) << s.name;
                // Condition 15 needs ZF clear and SF equal to OF, so it can mix flags decided by
                // the multiply with flags still owed by the earlier record.
                EXPECT_EQ(LAZY_Condition(0xF), (want & FLAG_ZF) == 0 && ((want & FLAG_SF) != 0) == ((want & FLAG_OF) != 0)) << s.name;
                const uint32_t flags = reg_flags;
                FillFlagsNoCFOF();
                constexpr uint32_t kFolded = FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF;
                EXPECT_EQ(reg_flags & kFolded, want & kFolded) << s.name;
                lflags = kept;
                reg_flags = flags;
                EXPECT_EQ(FillFlags(), want) << s.name;
                EXPECT_EQ(lflags.op_type, LAZY_NONE) << s.name;
                // An INC keeps the multiply's carry, which an ADC then consumes.
                lflags = kept;
                reg_flags = flags;
                IncValue<uint8_t>(0);
                // Every mask includes CF, so the row alone decides the carry: 1+1 gives 3 after
                // the rows that set it and 2 after those that clear it.
                const uint8_t sum = AluCompute<ALU_ADC, uint8_t>(1, 1);
                EXPECT_EQ(sum, (want & FLAG_CF) ? 3 : 2) << s.name;
            }
        }
    }
    DestroyConditionFlags();
}

// Every ALU operation, INC and DEC at each width, folded, against the flags x86 defines worked
// out here from the operands in wide arithmetic; the other FLAGS bits stay as they were.
template <class T> void CheckFoldAgainstArithmetic() {
    // The complement is computed as an int and would be -1, so the cast trims it to T before it
    // widens: FFh for a byte. The sign bit then follows as (FFh>>1)+1, which is 80h.
    constexpr uint64_t mask = static_cast<T>(~T{0});
    constexpr uint64_t top = (mask >> 1) + 1;
    const uint32_t values[] = {0, 1, 0x0F, 0x10, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x1234ABCD};
    constexpr uint32_t kArith = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
    // Numbers 0 to 7 are the ALU codes; 8 and 9 stand for INC and DEC, which ignore the second
    // operand.
    for (uint32_t op = 0; op < 10; op++) {
        for (uint32_t carry = 0; carry < 2; carry++) {
            for (uint32_t av : values) {
                for (uint32_t bv : values) {
                    const T a = static_cast<T>(av), b = static_cast<T>(bv);
                    // Stale arithmetic flags opposite to the carry, and bits outside them set.
                    const uint32_t before = 0x2 | FLAG_IF | FLAG_DF | (carry ? static_cast<uint32_t>(FLAG_CF) : kArith & ~FLAG_CF);
                    reg_flags = before;
                    // Without this a record left pending by the previous round would supply the
                    // carry in, instead of the FLAGS word just set.
                    DestroyConditionFlags();
                    T r;
                    switch (op) {
                        case ALU_ADD: r = AluCompute<ALU_ADD, T>(a, b); break;
                        case ALU_OR: r = AluCompute<ALU_OR, T>(a, b); break;
                        case ALU_ADC: r = AluCompute<ALU_ADC, T>(a, b); break;
                        case ALU_SBB: r = AluCompute<ALU_SBB, T>(a, b); break;
                        case ALU_AND: r = AluCompute<ALU_AND, T>(a, b); break;
                        case ALU_SUB: r = AluCompute<ALU_SUB, T>(a, b); break;
                        case ALU_XOR: r = AluCompute<ALU_XOR, T>(a, b); break;
                        case ALU_CMP: r = AluCompute<ALU_CMP, T>(a, b); break;
                        case 8: r = IncValue<T>(a); break;
                        default: r = DecValue<T>(a); break;
                    }
                    // Only ADC and SBB take the carry in; for the others it must have no effect on
                    // the result or the flags, except that INC and DEC keep it.
                    const uint64_t c = (op == ALU_ADC || op == ALU_SBB) ? carry : 0;
                    bool cf = false, of = false, af = false;
                    if (op == ALU_ADD || op == ALU_ADC) {
                        // The sum is formed in 64 bits, where it cannot wrap: FF+FF+1 is 1FF,
                        // above the byte mask.
                        cf = uint64_t{a} + b + c > mask;
                        // An addition overflows when both operands have the sign the result lacks,
                        // as in 7F+01=80.
                        of = ((a ^ r) & (b ^ r) & top) != 0;
                        // The exclusive or of operands and result leaves the carry that entered
                        // each bit, so bit 4 tells whether the low nibble carried: 0F^01^10 is 1E,
                        // which has it set.
                        af = ((a ^ b ^ r) & 0x10) != 0;
                    } else if (op == ALU_SUB || op == ALU_SBB || op == ALU_CMP) {
                        // The carry is added to b in 64 bits as well, so FF plus 1 stays 100 and
                        // even a=FF borrows. The checks below need the difference, so CMP has to
                        // return it even though the instruction discards it.
                        cf = uint64_t{a} < uint64_t{b} + c;
                        // A subtraction overflows when the operands differ in sign and the
                        // result's sign differs from that of a, as in 80-01=7F.
                        of = ((a ^ b) & (a ^ r) & top) != 0;
                        af = ((a ^ b ^ r) & 0x10) != 0;
                    } else if (op >= 8) {
                        cf = carry != 0;
                        // INC overflows only on arriving at the sign bit alone (7F to 80), DEC
                        // only on arriving just below it (80 to 7F). The result is therefore
                        // enough to tell, and likewise a low nibble of 0 or F shows the carry or
                        // borrow out of it.
                        of = r == (op == 8 ? top : top - 1);
                        af = (r & 0xF) == (op == 8 ? 0u : 0xFu);
                    }
                    const auto bit = [](bool on, uint32_t flag) { return on ? flag : 0u; };
                    // IF, DF and bit 1 come through from the starting word. Parity looks at the
                    // low byte only, whatever the width. AND, OR and XOR reach this point with CF,
                    // OF and AF all false.
                    const uint32_t want = (before & ~kArith) | bit(cf, FLAG_CF) | bit(of, FLAG_OF) | bit(af, FLAG_AF) |
                                          bit(r == 0, FLAG_ZF) | bit((r & top) != 0, FLAG_SF) | parity_lookup[r & 0xFF];
                    EXPECT_EQ(FillFlags(), want) << "op " << op << " width " << sizeof(T) * 8 << " " << std::hex << av
                                                 << "," << bv << " carry " << carry;
                    // The fold must store the word as well as return it, since other code reads
                    // FLAGS directly.
                    EXPECT_EQ(reg_flags, want);
                    EXPECT_EQ(lflags.op_type, LAZY_NONE);
                }
            }
        }
    }
}

TEST(LazyFlags, FoldAgreesWithTheArithmeticOfEachOperation) {
    CheckFoldAgainstArithmetic<uint8_t>();
    CheckFoldAgainstArithmetic<uint16_t>();
    CheckFoldAgainstArithmetic<uint32_t>();
}

// Shift records of every count the shifts record, folded whole and read a flag at a time: the
// two paths work the flags out apart.
template <class T> void CheckShiftFoldAgainstSingleFlags() {
    const uint32_t values[] = {0, 1, 0x40, 0x80, 0x81, 0x7FFF, 0x8000, 0xC001, 0x7FFFFFFF, 0x80000000u, 0xFFFFFFFFu, 0x1234ABCD};
    const uint32_t w = 8 * sizeof(T);
    for (uint32_t kind = 0; kind < 3; kind++) {
        for (uint32_t count = 1; count < 32; count++) {
            for (uint32_t av : values) {
                const T a = static_cast<T>(av);
                // A narrow SAR by its width or more is recorded with the count held at the width,
                // since by then only copies of the sign remain: a byte shifted by 12 is recorded
                // as shifted by 8.
                const uint32_t c = (kind == 2 && w < 32 && count >= w) ? w : count;
                T r;
                if (kind == 0)
                    r = static_cast<T>(c >= w ? 0 : (uint32_t{a} << c));
                else if (kind == 1)
                    r = static_cast<T>(c >= w ? 0 : (uint32_t{a} >> c));
                else
                    r = static_cast<T>(static_cast<int32_t>(static_cast<std::make_signed_t<T>>(a)) >> (c > 31 ? 31 : c));
                // The width is added by hand because the record is filled in directly: 0, 1 or 2
                // on top of the byte code.
                const uint32_t type = (kind == 0 ? LAZY_SHL8 : kind == 1 ? LAZY_SHR8 : LAZY_SAR8) + (w == 8 ? 0 : w == 16 ? 1 : 2);
                // The same state is set up twice, once for the single readers and once for the
                // fold, so neither path sees what the other left behind.
                const auto record = [&] {
                    reg_flags = 0x2 | FLAG_IF;
                    lflags.op_type = type;
                    lflags.operand1.d = a;
                    lflags.operand2.d = c;
                    lflags.result.d = r;
                };
                record();
                const auto bit = [](uint32_t v, uint32_t flag) { return v ? flag : 0u; };
                // Any nonzero answer from a reader counts as the flag being set, so the word is
                // rebuilt from the flag constants and not from the returned values.
                const uint32_t want = 0x2 | FLAG_IF | bit(get_CF(), FLAG_CF) | bit(get_OF(), FLAG_OF) | bit(get_AF(), FLAG_AF) |
                                      bit(get_ZF(), FLAG_ZF) | bit(get_SF(), FLAG_SF) | bit(get_PF(), FLAG_PF);
                record();
                EXPECT_EQ(FillFlags(), want) << "kind " << kind << " width " << w << " count " << c << " " << std::hex << av;
            }
        }
    }
}

// Each pass ends with a full fold, so nothing is left pending afterwards.
TEST(LazyFlags, ShiftFoldAgreesWithTheSingleFlagReaders) {
    CheckShiftFoldAgainstSingleFlags<uint8_t>();
    CheckShiftFoldAgainstSingleFlags<uint16_t>();
    CheckShiftFoldAgainstSingleFlags<uint32_t>();
}

}  // namespace
