// Lazy condition flags: a flag-setting instruction records its operands, result and operation
// here and leaves FLAGS stale; the flags are worked out only when something reads them.
// The record's layout is shared with translated code, which reaches each field by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "cpu/regs.h"

static_assert(sizeof(LazyFlagValue) == 4, "lazy flag slot is 32 bits");

// Laid out by hand: one row a family, its three widths side by side.
// clang-format off
enum LazyFlagType : uint32_t {
    LAZY_NONE = 0,
    LAZY_ADD8 = 1, LAZY_ADD16, LAZY_ADD32,
    LAZY_OR8, LAZY_OR16, LAZY_OR32,
    LAZY_ADC8, LAZY_ADC16, LAZY_ADC32,
    LAZY_SBB8, LAZY_SBB16, LAZY_SBB32,
    LAZY_AND8, LAZY_AND16, LAZY_AND32,
    LAZY_SUB8, LAZY_SUB16, LAZY_SUB32,
    LAZY_XOR8, LAZY_XOR16, LAZY_XOR32,
    LAZY_CMP8, LAZY_CMP16, LAZY_CMP32,
    LAZY_INC8, LAZY_INC16, LAZY_INC32,
    LAZY_DEC8, LAZY_DEC16, LAZY_DEC32,
    LAZY_TEST8, LAZY_TEST16, LAZY_TEST32,
    LAZY_SHL8, LAZY_SHL16, LAZY_SHL32,
    LAZY_SHR8, LAZY_SHR16, LAZY_SHR32,
    LAZY_SAR8, LAZY_SAR16, LAZY_SAR32,
    // INC and DEC that keep the CF of the record they replace without working it out: its type
    // moves to carry_type, its operands and carry_in stay, and its result, where CF needs it
    // (ADD, ADC, SBB), follows from them.
    LAZY_INCC8, LAZY_INCC16, LAZY_INCC32,
    LAZY_DECC8, LAZY_DECC16, LAZY_DECC32,
    // Reserved so that the later numbers keep their values; nothing stores them.
    LAZY_RCL8, LAZY_RCL16, LAZY_RCL32,
    LAZY_RCR8, LAZY_RCR16, LAZY_RCR32,
    LAZY_NEG8, LAZY_NEG16, LAZY_NEG32,
    LAZY_DSHL16, LAZY_DSHL32,
    LAZY_DSHR16, LAZY_DSHR32,
    LAZY_UNKNOWN62,
    // Another record's flags with some of them set outright (the multiplies): that record's type
    // in carry_type (its result and operands stay), the set flags' mask in the upper half of
    // carry_result and their values in the lower. The mask always holds CF and OF.
    LAZY_PARTIAL,
};
// clang-format on
static_assert(LAZY_NEG8 == 55 && LAZY_DSHR32 == 61, "lazy flag numbering is shared with translated code");

static_assert(offsetof(LazyFlagRecord, operand1) == 0, "lflags layout");
static_assert(offsetof(LazyFlagRecord, operand2) == 4, "lflags layout");
static_assert(offsetof(LazyFlagRecord, result) == 8, "lflags layout");
static_assert(offsetof(LazyFlagRecord, op_type) == 12, "lflags layout");
static_assert(offsetof(LazyFlagRecord, carry_type) == 16, "lflags layout");
static_assert(offsetof(LazyFlagRecord, carry_in) == 20, "lflags layout");
static_assert(offsetof(LazyFlagRecord, carry_result) == 24, "lflags layout");
static_assert(sizeof(LazyFlagRecord) == 28, "lflags layout");

// The record lies in the hot state (regs.h), beside the registers the instructions use.
#define lflags (cpu_hot.lazy)

// Non-zero when the byte has an even number of set bits: the PF bit (4) itself.
extern const uint16_t parity_lookup[256];

// Each returns zero when the flag is clear, non-zero (not necessarily 1) when set.
uint32_t get_CF();
uint32_t get_AF();
uint32_t get_OF();
uint32_t get_PF();

// Result mask and sign bit of each type's operand width (0 for LAZY_NONE and the reserved
// numbers), so that ZF and SF are one lookup.
extern const uint32_t lazy_width_mask[64];
extern const uint32_t lazy_sign_bit[64];

// One unsigned compare sends LAZY_NONE and the reserved numbers above LAZY_DSHR32 aside.
// One flag of a LAZY_PARTIAL record.
uint32_t LAZY_PartialFlag(uint32_t flag);
// ZF or SF with nothing recorded, of a LAZY_PARTIAL record or of a reserved number.
uint32_t LAZY_FlagBeyondTable(uint32_t flag);

inline uint32_t get_ZF() {
    const uint32_t t = lflags.op_type;
    if (__builtin_expect(t - 1u < LAZY_DSHR32, 1)) return (lflags.result.d & lazy_width_mask[t]) == 0;
    return LAZY_FlagBeyondTable(FLAG_ZF);
}
inline uint32_t get_SF() {
    const uint32_t t = lflags.op_type;
    if (__builtin_expect(t - 1u < LAZY_DSHR32, 1)) return lflags.result.d & lazy_sign_bit[t];
    return LAZY_FlagBeyondTable(FLAG_SF);
}

uint32_t FillFlags();
void FillFlagsNoCFOF();

// Sets the flags in mask (CF and OF among them) to values, leaving the others as the pending
// record gives them, without working those out. Inline: a few stores, where a call would cost
// more than them (translated code calls it too).
inline void LAZY_SetFlagsOver(uint32_t mask, uint32_t values) {
    const uint32_t t = lflags.op_type;
    if (t == LAZY_PARTIAL) {
        lflags.carry_result = ((lflags.carry_result | (mask << 16)) & ~mask) | values;
    } else if (t == LAZY_NONE) {
        reg_flags = (reg_flags & ~mask) | values;
    } else {
        lflags.carry_type = t;
        lflags.carry_result = (mask << 16) | values;
        lflags.op_type = LAZY_PARTIAL;
    }
}
inline void DestroyConditionFlags() { lflags.op_type = LAZY_NONE; }

// The sixteen x86 conditions, in opcode order (O, NO, B, NB, Z, NZ, BE, NBE, S, NS, P, NP, L, NL,
// LE, NLE), as the conditional jumps, SETcc and translated code test them.
inline bool LAZY_Condition(uint32_t cond) {
    switch (cond & 0xF) {
        case 0x0: return get_OF() != 0;
        case 0x1: return get_OF() == 0;
        case 0x2: return get_CF() != 0;
        case 0x3: return get_CF() == 0;
        case 0x4: return get_ZF() != 0;
        case 0x5: return get_ZF() == 0;
        case 0x6: return get_CF() != 0 || get_ZF() != 0;
        case 0x7: return get_CF() == 0 && get_ZF() == 0;
        case 0x8: return get_SF() != 0;
        case 0x9: return get_SF() == 0;
        case 0xA: return get_PF() != 0;
        case 0xB: return get_PF() == 0;
        case 0xC: return (get_SF() != 0) != (get_OF() != 0);
        case 0xD: return (get_SF() != 0) == (get_OF() != 0);
        case 0xE: return get_ZF() != 0 || (get_SF() != 0) != (get_OF() != 0);
        default: return get_ZF() == 0 && (get_SF() != 0) == (get_OF() != 0);
    }
}

// Width helpers for the instruction bodies: the lazy type of an operation at operand type T.
template <class T> struct LazyWidth;
template <> struct LazyWidth<uint8_t> { static constexpr uint32_t index = 0; };
template <> struct LazyWidth<uint16_t> { static constexpr uint32_t index = 1; };
template <> struct LazyWidth<uint32_t> { static constexpr uint32_t index = 2; };

template <class T> inline T &LazySlot(LazyFlagValue &v);
template <> inline uint8_t &LazySlot<uint8_t>(LazyFlagValue &v) { return v.b; }
template <> inline uint16_t &LazySlot<uint16_t>(LazyFlagValue &v) { return v.w; }
template <> inline uint32_t &LazySlot<uint32_t>(LazyFlagValue &v) { return v.d; }

// Records a two-operand operation; base is the byte form's type (LAZY_ADD8, ...).
template <class T> inline __attribute__((always_inline)) void LAZY_Record(uint32_t base, T op1, T op2, T res) {
    LazySlot<T>(lflags.operand1) = op1;
    LazySlot<T>(lflags.operand2) = op2;
    LazySlot<T>(lflags.result) = res;
    lflags.op_type = base + LazyWidth<T>::index;
}
// The logic operations (OR, AND, XOR, TEST): every flag follows from the result, so the operands
// are left unrecorded.
template <class T> inline __attribute__((always_inline)) void LAZY_RecordLogic(uint32_t base, T res) {
    LazySlot<T>(lflags.result) = res;
    lflags.op_type = base + LazyWidth<T>::index;
}
template <class T> inline __attribute__((always_inline)) void LAZY_Record1(uint32_t base, T op1, T res) {
    LazySlot<T>(lflags.operand1) = op1;
    LazySlot<T>(lflags.result) = res;
    lflags.op_type = base + LazyWidth<T>::index;
}

// Inline forms for the records that precede most flag reads: a subtraction or comparison, a
// logic operation (CF and OF clear) and an addition. Anything else, and the parity conditions,
// take the general evaluation above. With a constant condition the tests fold to one compare.
template <class T> inline __attribute__((always_inline)) bool LazySubCondition(uint32_t cond) {
    using S = typename std::make_signed<T>::type;
    const T a = LazySlot<T>(lflags.operand1);
    const T b = LazySlot<T>(lflags.operand2);
    switch (cond & 0xF) {
        case 0x2: return a < b;
        case 0x3: return a >= b;
        case 0x6: return a <= b;
        case 0x7: return a > b;
        case 0xC: return static_cast<S>(a) < static_cast<S>(b);
        case 0xD: return static_cast<S>(a) >= static_cast<S>(b);
        case 0xE: return static_cast<S>(a) <= static_cast<S>(b);
        case 0xF: return static_cast<S>(a) > static_cast<S>(b);
        default: return LAZY_Condition(cond);
    }
}
template <class T> inline __attribute__((always_inline)) bool LazyLogicCondition(uint32_t cond) {
    using S = typename std::make_signed<T>::type;
    const S r = static_cast<S>(LazySlot<T>(lflags.result));
    switch (cond & 0xF) {
        case 0x0:
        case 0x2: return false;
        case 0x1:
        case 0x3: return true;
        case 0x6: return r == 0;
        case 0x7: return r != 0;
        case 0xC: return r < 0;
        case 0xD: return r >= 0;
        case 0xE: return r <= 0;
        case 0xF: return r > 0;
        default: return LAZY_Condition(cond);
    }
}
// The conditions after a record known to be a CMP (or SUB) of width T, as LAZY_ConditionFast
// gives them.
template <class T> inline __attribute__((always_inline)) bool LazyCompareCondition(uint32_t cond) {
    using S = typename std::make_signed<T>::type;
    switch (cond & 0xF) {
        case 0x4: return LazySlot<T>(lflags.operand1) == LazySlot<T>(lflags.operand2);
        case 0x5: return LazySlot<T>(lflags.operand1) != LazySlot<T>(lflags.operand2);
        case 0x8: return static_cast<S>(LazySlot<T>(lflags.result)) < 0;
        case 0x9: return static_cast<S>(LazySlot<T>(lflags.result)) >= 0;
        default: return LazySubCondition<T>(cond);
    }
}
inline __attribute__((always_inline)) bool LAZY_ConditionFast(uint32_t cond) {
    switch (cond & 0xF) {
        case 0x4: return get_ZF() != 0;
        case 0x5: return get_ZF() == 0;
        case 0x8: return get_SF() != 0;
        case 0x9: return get_SF() == 0;
        case 0xA:
        case 0xB: return LAZY_Condition(cond);
        default: break;
    }
    switch (lflags.op_type) {
        case LAZY_SUB8: case LAZY_CMP8: return LazySubCondition<uint8_t>(cond);
        case LAZY_SUB16: case LAZY_CMP16: return LazySubCondition<uint16_t>(cond);
        case LAZY_SUB32: case LAZY_CMP32: return LazySubCondition<uint32_t>(cond);
        case LAZY_OR8: case LAZY_AND8: case LAZY_XOR8: case LAZY_TEST8: return LazyLogicCondition<uint8_t>(cond);
        case LAZY_OR16: case LAZY_AND16: case LAZY_XOR16: case LAZY_TEST16: return LazyLogicCondition<uint16_t>(cond);
        case LAZY_OR32: case LAZY_AND32: case LAZY_XOR32: case LAZY_TEST32: return LazyLogicCondition<uint32_t>(cond);
        default: return LAZY_Condition(cond);
    }
}
// CF as get_CF gives it (zero or non-zero).
inline __attribute__((always_inline)) uint32_t LAZY_CarryFast() {
    switch (lflags.op_type) {
        case LAZY_NONE:
        case LAZY_INC8: case LAZY_INC16: case LAZY_INC32:
        case LAZY_DEC8: case LAZY_DEC16: case LAZY_DEC32: return reg_flags & FLAG_CF;
        case LAZY_ADD8: return lflags.result.b < lflags.operand1.b;
        case LAZY_ADD16: return lflags.result.w < lflags.operand1.w;
        case LAZY_ADD32: return lflags.result.d < lflags.operand1.d;
        case LAZY_SUB8: case LAZY_CMP8: return lflags.operand1.b < lflags.operand2.b;
        case LAZY_SUB16: case LAZY_CMP16: return lflags.operand1.w < lflags.operand2.w;
        case LAZY_SUB32: case LAZY_CMP32: return lflags.operand1.d < lflags.operand2.d;
        case LAZY_OR8: case LAZY_AND8: case LAZY_XOR8: case LAZY_TEST8:
        case LAZY_OR16: case LAZY_AND16: case LAZY_XOR16: case LAZY_TEST16:
        case LAZY_OR32: case LAZY_AND32: case LAZY_XOR32: case LAZY_TEST32: return 0;
        default: return get_CF();
    }
}
