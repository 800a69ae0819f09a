// Evaluation of the lazily recorded condition flags.
#include "cpu/lazyflags.h"

#include <type_traits>

// Works out the x86 condition flags on demand from lflags, the record of the last operation's
// type, operands and result. The get_ functions answer for one flag and leave the record pending,
// while FillFlags and FillFlagsNoCFOF write flags into reg_flags and set the type to LAZY_NONE,
// after which reg_flags alone is valid. LAZY_SetFlagsOver lays known flag values over a pending
// record, turning it into a LAZY_PARTIAL one that keeps the earlier type and result in carry_type
// and carry_result. INCC and DECC records use the same two fields to find their CF. Code that
// changes arithmetic flags in reg_flags directly must settle the record first.
#define LAZY_WIDTHS(a, b, c) a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a, b, c
// Types 1-42 and 43-54 are triples of 8/16/32 bits, 55-57 NEG, 58-61 the double shifts.
const uint32_t lazy_width_mask[64] = {
    0, LAZY_WIDTHS(0xFF, 0xFFFF, 0xFFFFFFFFu), LAZY_WIDTHS(0xFF, 0xFFFF, 0xFFFFFFFFu),
    0xFF, 0xFFFF, 0xFFFFFFFFu, 0xFF, 0xFFFF, 0xFFFFFFFFu, 0xFF, 0xFFFF, 0xFFFFFFFFu, 0xFF, 0xFFFF, 0xFFFFFFFFu,
    0xFF, 0xFFFF, 0xFFFFFFFFu, 0xFFFF, 0xFFFFFFFFu, 0xFFFF, 0xFFFFFFFFu, 0, 0};
// Indexed by type like the mask table, so both must change together when a type is added. Entry 0
// and the last two stand for no operation and hold 0.
const uint32_t lazy_sign_bit[64] = {
    0, LAZY_WIDTHS(0x80, 0x8000, 0x80000000u), LAZY_WIDTHS(0x80, 0x8000, 0x80000000u),
    0x80, 0x8000, 0x80000000u, 0x80, 0x8000, 0x80000000u, 0x80, 0x8000, 0x80000000u, 0x80, 0x8000, 0x80000000u,
    0x80, 0x8000, 0x80000000u, 0x8000, 0x80000000u, 0x8000, 0x80000000u, 0, 0};
#undef LAZY_WIDTHS
static_assert(sizeof(lazy_width_mask) / sizeof(lazy_width_mask[0]) == 64, "one entry per type");

#define PARITY_ROW(n)                                                                          \
    PARITY_CELL((n) + 0), PARITY_CELL((n) + 1), PARITY_CELL((n) + 2), PARITY_CELL((n) + 3),    \
        PARITY_CELL((n) + 4), PARITY_CELL((n) + 5), PARITY_CELL((n) + 6), PARITY_CELL((n) + 7)
// Folds the eight bits together with XOR and gives 4, the position of PF in the flags word, for an
// even number of ones: 3 has two ones and gives 4, 1 gives 0, and 0 gives 4. Entries can therefore
// be ORed straight into the flags.
#define PARITY_CELL(v)                                                                         \
    static_cast<uint16_t>(                                                                     \
        ((((v) ^ ((v) >> 1) ^ ((v) >> 2) ^ ((v) >> 3) ^ ((v) >> 4) ^ ((v) >> 5) ^ ((v) >> 6) ^ \
           ((v) >> 7)) & 1) == 0)                                                              \
            ? 4u                                                                               \
            : 0)
const uint16_t parity_lookup[256] = {
    PARITY_ROW(0),   PARITY_ROW(8),   PARITY_ROW(16),  PARITY_ROW(24),  PARITY_ROW(32),
    PARITY_ROW(40),  PARITY_ROW(48),  PARITY_ROW(56),  PARITY_ROW(64),  PARITY_ROW(72),
    PARITY_ROW(80),  PARITY_ROW(88),  PARITY_ROW(96),  PARITY_ROW(104), PARITY_ROW(112),
    PARITY_ROW(120), PARITY_ROW(128), PARITY_ROW(136), PARITY_ROW(144), PARITY_ROW(152),
    PARITY_ROW(160), PARITY_ROW(168), PARITY_ROW(176), PARITY_ROW(184), PARITY_ROW(192),
    PARITY_ROW(200), PARITY_ROW(208), PARITY_ROW(216), PARITY_ROW(224), PARITY_ROW(232),
    PARITY_ROW(240), PARITY_ROW(248),
};
#undef PARITY_ROW
#undef PARITY_CELL

namespace {

// Operation families; the width follows from (type - 1) % 3 for the triples.
enum Family { F_NONE, F_ADD, F_OR, F_ADC, F_SBB, F_AND, F_SUB, F_XOR, F_CMP, F_INC, F_DEC, F_TEST,
              F_SHL, F_SHR, F_SAR, F_INCC, F_DECC, F_NEG, F_DSHL, F_DSHR, F_INVALID };

// A record type split into operation and operand width, so that the flag rules are written once
// for the three sizes.
struct Decoded {
    Family fam;
    uint32_t bits;  // 8, 16 or 32
};

// Type 17 gives i = 16: 16 / 3 = 5 selects F_SUB and 16 % 3 = 1 selects 16 bits. The double shifts
// have no 8-bit form, so they break the pattern of three and are handled first.
inline Decoded Decode(uint32_t t) {
    if (t == 0 || t > LAZY_DSHR32) return {F_NONE, 32};
    if (t >= LAZY_DSHL16) {
        switch (t) {
            case LAZY_DSHL16: return {F_DSHL, 16};
            case LAZY_DSHL32: return {F_DSHL, 32};
            case LAZY_DSHR16: return {F_DSHR, 16};
            default: return {F_DSHR, 32};
        }
    }
    static const Family kFamilies[19] = {F_ADD, F_OR,  F_ADC, F_SBB, F_AND,   F_SUB,   F_XOR,
                                         F_CMP, F_INC, F_DEC, F_TEST, F_SHL,  F_SHR,   F_SAR,
                                         F_INCC, F_DECC, F_INVALID, F_INVALID, F_NEG};
    uint32_t i = t - 1;
    static const uint32_t kBits[3] = {8, 16, 32};
    return {kFamilies[i / 3], kBits[i % 3]};
}

// 32 bits needs its own case, because shifting a 32-bit value by 32 is undefined.
inline uint32_t Mask(uint32_t bits) { return bits == 32 ? 0xFFFFFFFFu : ((1u << bits) - 1); }
inline uint32_t Top(uint32_t bits) { return 1u << (bits - 1); }
inline uint32_t Op1(uint32_t bits) { return lflags.operand1.d & Mask(bits); }
inline uint32_t Op2(uint32_t bits) { return lflags.operand2.d & Mask(bits); }
inline uint32_t Res(uint32_t bits) { return lflags.result.d & Mask(bits); }
// Keeps five bits, so the count is 0 to 31 and can still exceed an 8-bit or 16-bit operand.
inline uint32_t Count() { return lflags.operand2.b & 0x1F; }
// Moves the operand's sign bit up to bit 31 and shifts it back arithmetically: 90h at 8 bits
// becomes -112.
inline int32_t SignExtend(uint32_t v, uint32_t bits) {
    return bits == 32 ? static_cast<int32_t>(v) : static_cast<int32_t>(v << (32 - bits)) >> (32 - bits);
}

// Declared ahead because it calls get_CF, which itself relies on CF_Of below.
uint32_t CarrySourceCF();

bool CF_Of(const Decoded &d) {
    const uint32_t w = d.bits;
    // Shifts are recorded only with a non-zero count; a zero one (never written) reads as no carry.
    if ((d.fam == F_SHL || d.fam == F_SHR || d.fam == F_SAR || d.fam == F_DSHL || d.fam == F_DSHR) && Count() == 0)
        return false;
    switch (d.fam) {
        // A sum that wrapped is smaller than its first operand: F0h + 20h leaves 10h at 8 bits, so
        // CF is set.
        case F_ADD: return Res(w) < Op1(w);
        // With a carry coming in, an unchanged result also means a wrap: 05h + FFh + 1 is 05h
        // again.
        case F_ADC: return Res(w) < Op1(w) || (lflags.carry_in && Res(w) == Op1(w));
        case F_SUB:
        case F_CMP: return Op1(w) < Op2(w);
        // The borrow shows as a result above the first operand, except for 05h - FFh - 1, which
        // gives 05h again; the second test catches that case.
        case F_SBB: return Op1(w) < Res(w) || (lflags.carry_in && Op2(w) == Mask(w));
        case F_OR:
        case F_AND:
        case F_XOR:
        case F_TEST: return false;
        case F_INC:
        // INC and DEC do not alter CF, so for these two types reg_flags must already hold the
        // valid one.
        case F_DEC: return (reg_flags & FLAG_CF) != 0;
        case F_INCC:
        case F_DECC: return CarrySourceCF() != 0;
        case F_SHL: {
            uint32_t c = Count();
            // Once the count exceeds the width, only zeros have been shifted through. Otherwise
            // the last bit out is bit w - c: 90h shifted left by 4 at 8 bits takes bit 4, which is
            // 1.
            if (c > w) return false;
            return ((Op1(w) >> (w - c)) & 1) != 0;  // c >= 1, so the shift is below 32
        }
        case F_SHR: {
            uint32_t c = Count();
            if (c > w) return false;
            return ((Op1(w) >> (c - 1)) & 1) != 0;
        }
        case F_SAR: {
            uint32_t c = Count();
            // Sign extension makes counts beyond the width yield the sign: 80h at 8 bits shifted
            // by 12 still gives CF = 1.
            int32_t v = SignExtend(Op1(w), w);
            return ((v >> (c > 32 ? 31 : c - 1)) & 1) != 0;
        }
        case F_NEG: return Op1(w) != 0;
        // operand1 is used at its full 32 bits even for the 16-bit form, whose destination sits in
        // the upper half: a count of 1 reads bit 31, the top bit of that word.
        case F_DSHL: return ((lflags.operand1.d >> (32 - Count())) & 1) != 0;
        case F_DSHR: return ((lflags.operand1.d >> (Count() - 1)) & 1) != 0;
        default: return false;
    }
}

bool AF_Of(const Decoded &d) {
    const uint32_t w = d.bits;
    switch (d.fam) {
        case F_ADD:
        case F_ADC:
        case F_SUB:
        case F_CMP:
        // XOR of both operands and the result leaves the carry into each bit, and bit 4 is the
        // carry out of the low nibble: 0Fh + 01h = 10h gives 1Eh, with bit 4 set.
        case F_SBB: return ((Op1(w) ^ Op2(w) ^ Res(w)) & 0x10) != 0;
        case F_INC:
        // An increment carries out of the low nibble exactly when it ends in 0, a decrement
        // borrows when it ends in F, so no operand is needed.
        case F_INCC: return (Res(w) & 0xF) == 0;
        case F_DEC:
        case F_DECC: return (Res(w) & 0xF) == 0xF;
        case F_SHL:
        case F_SHR:
        case F_SAR: return Count() != 0;
        case F_NEG: return (Op1(w) & 0xF) != 0;
        default: return false;
    }
}

bool OF_Of(const Decoded &d) {
    const uint32_t w = d.bits;
    const uint32_t top = Top(w);
    switch (d.fam) {
        case F_ADD:
        // Signed overflow on addition: both operands have the same sign and the result has the
        // other, as in 70h + 20h = 90h.
        case F_ADC: return ((Op1(w) ^ Res(w)) & ~(Op1(w) ^ Op2(w)) & top) != 0;
        case F_SUB:
        case F_CMP:
        // On subtraction the operands must differ in sign and the result must have left the sign
        // of the first: 80h - 01h = 7Fh.
        case F_SBB: return ((Op1(w) ^ Op2(w)) & (Op1(w) ^ Res(w)) & top) != 0;
        case F_INC:
        case F_INCC: return Res(w) == top;
        case F_DEC:
        // The result is the largest positive number only when the decrement started from the most
        // negative one: 80h becomes 7Fh.
        case F_DECC: return Res(w) == top - 1;
        case F_SHL: return ((Op1(w) ^ Res(w)) & top) != 0;
        case F_SHR: return Count() == 1 && (Op1(w) & top) != 0;
        case F_NEG: return Op1(w) == top;
        case F_DSHL:
            // Compares the new sign with the old one, which the 16-bit form finds in bit 31 of
            // operand1, hence the shift by 16.
            if (w == 16) return ((Res(16) ^ (lflags.operand1.d >> 16)) & 0x8000) != 0;
            return ((lflags.operand1.d ^ lflags.result.d) & 0x80000000u) != 0;
        case F_DSHR: return ((lflags.operand1.d ^ lflags.result.d) & top) != 0;
        default: return false;
    }
}

inline bool ZF_Of(const Decoded &d) { return Res(d.bits) == 0; }
inline bool SF_Of(const Decoded &d) { return (Res(d.bits) & Top(d.bits)) != 0; }

inline void SetBit(uint32_t &flags, uint32_t bit, bool on) { flags = on ? (flags | bit) : (flags & ~bit); }

}  // namespace

// Single-flag readers: one dispatch on the type, the width a compile-time constant per case.
namespace {

template <class T> constexpr uint32_t TopOf() { return 1u << (8 * sizeof(T) - 1); }
template <class T> inline T V1() { return static_cast<T>(lflags.operand1.d); }
template <class T> inline T V2() { return static_cast<T>(lflags.operand2.d); }
template <class T> inline T VR() { return static_cast<T>(lflags.result.d); }
template <class T> inline uint32_t AllOnes() { return static_cast<T>(~T{0}); }
inline uint32_t ShiftCount() { return lflags.operand2.b & 0x1F; }
// A shift's CF as one shift of the operand widened (to 64 bits for dword operands), which gives
// no carry for a zero count and for counts past the width as well.
template <class T> using Wide = std::conditional_t<sizeof(T) < 4, uint32_t, uint64_t>;
template <class T> inline uint32_t ShlCarry() {
    return static_cast<uint32_t>((static_cast<Wide<T>>(V1<T>()) << ShiftCount()) >> (8 * sizeof(T))) & 1;
}
template <class T> inline uint32_t ShrCarry() {
    return static_cast<uint32_t>((static_cast<Wide<T>>(V1<T>()) << 1) >> ShiftCount()) & 1;
}
template <class T> inline uint32_t SarCarry() {
    using S = std::make_signed_t<Wide<T>>;
    const S v = static_cast<std::make_signed_t<T>>(V1<T>());
    return static_cast<uint32_t>((v * 2) >> ShiftCount()) & 1;
}

}  // namespace

// Expands to labels with no statement, so several can be stacked in front of one shared return.
#define LAZY_CASES3(NAME) case LAZY_##NAME##8: case LAZY_##NAME##16: case LAZY_##NAME##32:
// Gives EXPR three cases, each with T set to its width, so the expression is written once in terms
// of T.
#define LAZY_TRIPLE(NAME, EXPR)                                                                 \
    case LAZY_##NAME##8: { using T = uint8_t; return (EXPR); }                                  \
    case LAZY_##NAME##16: { using T = uint16_t; return (EXPR); }                                \
    case LAZY_##NAME##32: { using T = uint32_t; return (EXPR); }

namespace {
// CF of a record of type t: the record's own, or (source) the one an INCC or DECC replaced, whose
// result is no longer there; the ADD, ADC and SBB then work it out from the operands, which stay.
template <bool source> inline __attribute__((always_inline)) uint32_t CarryOf(uint32_t t) {
    // Each case reads the fields it needs, so that the others (the FLAGS ones most of all) load none.
    const auto a = [] { return lflags.operand1.d; };
    const auto b = [] { return lflags.operand2.d; };
    const auto c = [] { return lflags.carry_in; };
    const auto r = [](uint32_t sum) { return source ? sum : lflags.result.d; };
    switch (t) {
        LAZY_TRIPLE(ADD, static_cast<T>(r(a() + b())) < V1<T>())
        LAZY_TRIPLE(ADC, static_cast<T>(r(a() + b() + c())) < V1<T>() || (c() && static_cast<T>(r(a() + b() + c())) == V1<T>()))
        LAZY_TRIPLE(SUB, V1<T>() < V2<T>())
        LAZY_TRIPLE(CMP, V1<T>() < V2<T>())
        LAZY_TRIPLE(SBB, V1<T>() < static_cast<T>(r(a() - b() - c())) || (c() && V2<T>() == AllOnes<T>()))
        LAZY_CASES3(OR)
        LAZY_CASES3(AND)
        LAZY_CASES3(XOR)
        LAZY_CASES3(TEST) return 0;
        LAZY_TRIPLE(NEG, V1<T>() != 0)
        LAZY_TRIPLE(SHL, ShlCarry<T>())
        LAZY_TRIPLE(SHR, ShrCarry<T>())
        LAZY_TRIPLE(SAR, SarCarry<T>())
        case LAZY_DSHL16:
        case LAZY_DSHL32: return (static_cast<uint64_t>(lflags.operand1.d) << ShiftCount()) >> 32 & 1;
        case LAZY_DSHR16:
        case LAZY_DSHR32: return (static_cast<uint64_t>(lflags.operand1.d) << 1) >> ShiftCount() & 1;
        case LAZY_NONE:
        case LAZY_INC8: case LAZY_INC16: case LAZY_INC32:
        case LAZY_DEC8: case LAZY_DEC16: case LAZY_DEC32:
            return reg_flags & FLAG_CF;
        LAZY_CASES3(INCC)
        LAZY_CASES3(DECC) return CarrySourceCF();
        case LAZY_PARTIAL: return lflags.carry_result & FLAG_CF;  // its mask always holds CF
        default:
            return t >= LAZY_UNKNOWN62 ? reg_flags & FLAG_CF : 0;
    }
}
}  // namespace

uint32_t get_CF() { return CarryOf<false>(lflags.op_type); }

uint32_t get_AF() {
    if (lflags.op_type == LAZY_PARTIAL) return LAZY_PartialFlag(FLAG_AF);
    Decoded d = Decode(lflags.op_type);
    // F_NONE covers LAZY_NONE as well as types beyond the table, so the raw type is looked at
    // again to decide whether reg_flags may answer.
    if (d.fam == F_NONE) return lflags.op_type == LAZY_NONE || lflags.op_type >= LAZY_UNKNOWN62 ? reg_flags & FLAG_AF : 0;
    return AF_Of(d);
}

uint32_t get_OF() {
    switch (lflags.op_type) {
        LAZY_TRIPLE(ADD, ((V1<T>() ^ VR<T>()) & ~(V1<T>() ^ V2<T>()) & TopOf<T>()) != 0)
        LAZY_TRIPLE(ADC, ((V1<T>() ^ VR<T>()) & ~(V1<T>() ^ V2<T>()) & TopOf<T>()) != 0)
        LAZY_TRIPLE(SUB, ((V1<T>() ^ V2<T>()) & (V1<T>() ^ VR<T>()) & TopOf<T>()) != 0)
        LAZY_TRIPLE(CMP, ((V1<T>() ^ V2<T>()) & (V1<T>() ^ VR<T>()) & TopOf<T>()) != 0)
        LAZY_TRIPLE(SBB, ((V1<T>() ^ V2<T>()) & (V1<T>() ^ VR<T>()) & TopOf<T>()) != 0)
        LAZY_CASES3(OR)
        LAZY_CASES3(AND)
        LAZY_CASES3(XOR)
        LAZY_CASES3(TEST) return 0;
        LAZY_TRIPLE(INC, VR<T>() == TopOf<T>())
        LAZY_TRIPLE(DEC, VR<T>() == TopOf<T>() - 1)
        LAZY_TRIPLE(INCC, VR<T>() == TopOf<T>())
        LAZY_TRIPLE(DECC, VR<T>() == TopOf<T>() - 1)
        LAZY_TRIPLE(NEG, V1<T>() == TopOf<T>())
        case LAZY_NONE: return reg_flags & FLAG_OF;
        case LAZY_PARTIAL: return LAZY_PartialFlag(FLAG_OF);
        default: {
            Decoded d = Decode(lflags.op_type);
            if (d.fam == F_NONE) return lflags.op_type >= LAZY_UNKNOWN62 ? reg_flags & FLAG_OF : 0;
            return OF_Of(d);
        }
    }
}

namespace {
// CF of the record an INCC or DECC replaced, which is never another INCC or DECC.
uint32_t CarrySourceCF() { return CarryOf<true>(lflags.carry_type); }
}  // namespace
#undef LAZY_TRIPLE
#undef LAZY_CASES3

uint32_t get_PF() {
    if (lflags.op_type == LAZY_NONE) return reg_flags & FLAG_PF;
    if (lflags.op_type == LAZY_PARTIAL) return LAZY_PartialFlag(FLAG_PF);
    // Parity covers the low byte of the result at every operand width, so no decoding is needed.
    return parity_lookup[lflags.result.b];
}

uint32_t LAZY_FlagBeyondTable(uint32_t flag) {
    const uint32_t t = lflags.op_type;
    if (t == LAZY_NONE) return reg_flags & flag;
    return t == LAZY_PARTIAL ? LAZY_PartialFlag(flag) : 0;
}

uint32_t LAZY_PartialFlag(uint32_t flag) {
    const uint32_t bits = lflags.carry_result;
    if ((bits >> 16) & flag) return bits & flag;
    const LazyFlagRecord kept = lflags;
    const uint32_t flags = reg_flags;
    const uint32_t f = FillFlags();
    reg_flags = flags;
    lflags = kept;
    return f & flag;
}

namespace {

// The six arithmetic flags of the common types, each worked out at its width without a call:
// CF, AF and OF given, ZF, SF and PF from the result. INC and DEC keep CF (keep_cf).
template <class T> inline uint32_t ZSP() {
    const T r = VR<T>();
    return (r == 0 ? FLAG_ZF : 0u) | ((r & TopOf<T>()) ? FLAG_SF : 0u) | parity_lookup[r & 0xFF];
}
constexpr uint32_t kArithFlags = FLAG_CF | FLAG_PF | FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_OF;
inline uint32_t Merged(uint32_t flags, bool keep_cf) {
    const uint32_t mask = keep_cf ? kArithFlags & ~FLAG_CF : kArithFlags;
    reg_flags = (reg_flags & ~mask) | flags;
    lflags.op_type = LAZY_NONE;
    return reg_flags;
}
inline uint32_t Bit(bool on, uint32_t flag) { return on ? flag : 0u; }
// OF from a word whose top bit at T's width is the overflow; the bits above it are not looked at.
template <class T> inline uint32_t OverflowBit(uint32_t v) {
    constexpr int kShift = 8 * static_cast<int>(sizeof(T)) - 12;  // the top bit down to bit 11
    return (kShift >= 0 ? v >> (kShift > 0 ? kShift : 0) : v << (kShift < 0 ? -kShift : 0)) & FLAG_OF;
}
// The whole words are read and combined; only bits within the width reach the flags.
template <class T> inline uint32_t AddFlags(bool cf) {
    const uint32_t a = lflags.operand1.d, b = lflags.operand2.d, r = lflags.result.d;
    return Bit(cf, FLAG_CF) | ((a ^ b ^ r) & FLAG_AF) | ZSP<T>() | OverflowBit<T>((a ^ r) & (b ^ r));
}
template <class T> inline uint32_t SubFlags(bool cf) {
    const uint32_t a = lflags.operand1.d, b = lflags.operand2.d, r = lflags.result.d;
    return Bit(cf, FLAG_CF) | ((a ^ b ^ r) & FLAG_AF) | ZSP<T>() | OverflowBit<T>((a ^ b) & (a ^ r));
}

// INC and DEC but CF.
template <class T> inline uint32_t IncFlags() {
    return Bit((VR<T>() & 0xF) == 0, FLAG_AF) | ZSP<T>() | Bit(VR<T>() == TopOf<T>(), FLAG_OF);
}
template <class T> inline uint32_t DecFlags() {
    return Bit((VR<T>() & 0xF) == 0xF, FLAG_AF) | ZSP<T>() | Bit(VR<T>() == TopOf<T>() - 1, FLAG_OF);
}

// Out of line, so that the common cases need no saved registers.
__attribute__((noinline)) uint32_t FillFlagsOther();
// The INC and DEC that keep another record's carry.
__attribute__((noinline)) uint32_t FillFlagsIncDec();

}  // namespace

#define LAZY_FILL3(NAME, KEEP_CF, EXPR)                                                         \
    case LAZY_##NAME##8: { using T = uint8_t; return Merged((EXPR), KEEP_CF); }                 \
    case LAZY_##NAME##16: { using T = uint16_t; return Merged((EXPR), KEEP_CF); }               \
    case LAZY_##NAME##32: { using T = uint32_t; return Merged((EXPR), KEEP_CF); }

uint32_t FillFlags() {
    switch (lflags.op_type) {
        case LAZY_NONE: return reg_flags;
        LAZY_FILL3(ADD, false, AddFlags<T>(VR<T>() < V1<T>()))
        LAZY_FILL3(ADC, false, AddFlags<T>(VR<T>() < V1<T>() || (lflags.carry_in && VR<T>() == V1<T>())))
        LAZY_FILL3(SUB, false, SubFlags<T>(V1<T>() < V2<T>()))
        LAZY_FILL3(CMP, false, SubFlags<T>(V1<T>() < V2<T>()))
        LAZY_FILL3(SBB, false, SubFlags<T>(V1<T>() < VR<T>() || (lflags.carry_in && V2<T>() == AllOnes<T>())))
        LAZY_FILL3(OR, false, ZSP<T>())
        LAZY_FILL3(AND, false, ZSP<T>())
        LAZY_FILL3(XOR, false, ZSP<T>())
        LAZY_FILL3(TEST, false, ZSP<T>())
        LAZY_FILL3(INC, true, IncFlags<T>())
        LAZY_FILL3(DEC, true, DecFlags<T>())
        case LAZY_INCC8: case LAZY_INCC16: case LAZY_INCC32:
        case LAZY_DECC8: case LAZY_DECC16: case LAZY_DECC32: return FillFlagsIncDec();
        default: return FillFlagsOther();
    }
}
#undef LAZY_FILL3

namespace {
// The other types: the multiplies' partial records, shifts, NEG, the double shifts and the INC
// and DEC that take their CF from the record they replaced.
uint32_t FillFlagsIncDec() {
    const uint32_t cf = CarrySourceCF() != 0 ? FLAG_CF : 0u;
    switch (lflags.op_type) {
        case LAZY_INCC8: return Merged(cf | IncFlags<uint8_t>(), false);
        case LAZY_INCC16: return Merged(cf | IncFlags<uint16_t>(), false);
        case LAZY_INCC32: return Merged(cf | IncFlags<uint32_t>(), false);
        case LAZY_DECC8: return Merged(cf | DecFlags<uint8_t>(), false);
        case LAZY_DECC16: return Merged(cf | DecFlags<uint16_t>(), false);
        default: return Merged(cf | DecFlags<uint32_t>(), false);
    }
}

uint32_t FillFlagsOther() {
    if (lflags.op_type == LAZY_PARTIAL) {
        // The other record's flags but CF and OF, which the mask holds (an INC or DEC there may
        // no longer have a carry source of its own), then the ones set over them.
        const uint32_t bits = lflags.carry_result;
        const uint32_t mask = bits >> 16;
        lflags.op_type = lflags.carry_type;
        FillFlagsNoCFOF();
        reg_flags = (reg_flags & ~mask) | (bits & mask);
        return reg_flags;
    }
    Decoded d = Decode(lflags.op_type);
    if (d.fam != F_NONE && d.fam != F_INVALID) {
        uint32_t f = reg_flags;
        SetBit(f, FLAG_CF, CF_Of(d));
        if (d.fam != F_DSHL && d.fam != F_DSHR) SetBit(f, FLAG_AF, AF_Of(d));
        SetBit(f, FLAG_ZF, ZF_Of(d));
        SetBit(f, FLAG_SF, SF_Of(d));
        SetBit(f, FLAG_OF, OF_Of(d));
        SetBit(f, FLAG_PF, parity_lookup[lflags.result.b] != 0);
        reg_flags = f;
    }
    lflags.op_type = LAZY_NONE;
    return reg_flags;
}
}  // namespace

// Settles everything but CF and OF, which keep whatever reg_flags held even though the record is
// gone afterwards. A caller must therefore set both itself, as FillFlagsOther does from its
// overlay.
void FillFlagsNoCFOF() {
    // The arithmetic and logic types, which precede most multiplies, in short: AF from the
    // operands for ADD ADC SBB SUB CMP, clear for OR AND XOR.
    // INC and DEC (either kind) from their result's low nibble.
    // Each flag is worked out as its bit and merged without a branch.
    const uint32_t t = lflags.op_type;
    const auto merge = [t](uint32_t af) {
        const uint32_t r = lflags.result.d;
        const uint32_t res = r & lazy_width_mask[t];
        uint32_t f = reg_flags & ~(FLAG_AF | FLAG_ZF | FLAG_SF | FLAG_PF);
        f |= af;
        f |= res == 0 ? FLAG_ZF : 0u;
        f |= (res & lazy_sign_bit[t]) != 0 ? FLAG_SF : 0u;
        f |= parity_lookup[r & 0xFF];
        reg_flags = f;
        lflags.op_type = LAZY_NONE;
    };
    // The unsigned subtraction makes one comparison test both ends: LAZY_NONE lies below LAZY_ADD8
    // and wraps to a huge number, so it falls through.
    if (t - LAZY_ADD8 <= LAZY_DEC32 - LAZY_ADD8) {
        // The types whose AF is the carry out of bit 3: ADD, ADC, SBB, SUB and CMP.
        constexpr uint64_t kCarrying = (7ull << LAZY_ADD8) | (7ull << LAZY_ADC8) | (7ull << LAZY_SBB8) |
                                       (7ull << LAZY_SUB8) | (7ull << LAZY_CMP8);
        static_assert(FLAG_AF == 0x10, "AF is bit 4 of the operands' sum");
        const uint32_t r = lflags.result.d;
        uint32_t af;
        // Adding 1 for DEC turns a low nibble of F into 0, so one test serves both: DEC to 2Fh
        // gives 30h, and INC to 30h is tested as it is.
        if (t >= LAZY_INC8)  // INC from a low nibble of 0, DEC from one of F
            af = ((r + (t >= LAZY_DEC8 ? 1u : 0u)) & 0xF) == 0 ? FLAG_AF : 0u;
        else
            af = (lflags.operand1.d ^ lflags.operand2.d ^ r) & (static_cast<uint32_t>((kCarrying >> t) & 1) << 4);
        merge(af);
        return;
    }
    // The carry source of these types is not consulted, as CF is not filled here.
    if (t - LAZY_INCC8 <= LAZY_DECC32 - LAZY_INCC8) {
        merge(((lflags.result.d + (t >= LAZY_DECC8 ? 1u : 0u)) & 0xF) == 0 ? FLAG_AF : 0u);
        return;
    }
    if (t == LAZY_NONE) return;
    // An overlay carries its own CF and OF, so here the full fill runs and those two are written
    // as well.
    if (t == LAZY_PARTIAL) {
        FillFlags();
        return;
    }
    // TEST, the shifts, NEG and the double shifts arrive here and follow the same rules as in
    // FillFlagsOther, less CF and OF.
    Decoded d = Decode(t);
    if (d.fam != F_NONE && d.fam != F_INVALID) {
        uint32_t f = reg_flags;
        if (d.fam != F_DSHL && d.fam != F_DSHR) SetBit(f, FLAG_AF, AF_Of(d));
        SetBit(f, FLAG_ZF, ZF_Of(d));
        SetBit(f, FLAG_SF, SF_Of(d));
        SetBit(f, FLAG_PF, parity_lookup[lflags.result.b] != 0);
        reg_flags = f;
    }
    lflags.op_type = LAZY_NONE;
}
