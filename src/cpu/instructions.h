// Shared ground of the instruction bodies: the decode record, operand access by ModR/M byte and
// the interface every interpreter core's fetch/decode policy provides.
//
// A policy P is a struct with static members:
//   Pos                                      the fetch position's type
//   NormalDecodeState &st()                  the core's decode record
//   uint8_t Fetchb(Pos &pos); uint16_t Fetchw(..); uint32_t Fetchd(..)   instruction stream at pos
//   T Read<T>(uint32_t linear); void Write<T>(uint32_t linear, T v)   data accesses
//   ConstHostPt ReadHost(uint32_t linear); HostPt WriteHost(..)   the host byte behind a data
//                                            address whose page is plain host memory, else null
//   bool WriteDirect<T>(uint32_t linear, T v)  the write made where it cannot fault (true)
//   void StartInstruction(Pos &pos)          pos from CS:EIP
//   uint32_t NextEIP(const Pos &pos)         offset of the next instruction byte in CS
//   void RewindInstruction(Pos &pos)         fetch position back to CS:EIP (cut string ops)
//   void ForgetCode(Pos &pos)                the code segment changed under pos
//   void EnterRun()                          at the start of each call of the run function
//   void BeginInstruction()                  before the first byte of every instruction
//   void OnOpcode(uint32_t index)            told each opcode index before dispatch (prefixes too)
//   void OnInvalidOpcode()                   told of every #UD the decoder raises
//   CPU_Decoder TrapRun                      the core's single-step run function
//   EAFunction, const EAFunction *EATable    the core's own copy of the 512 effective-address
//                                            functions (ea.h): 16-bit, then 32-bit addressing
//
// The fetch position is a local of the run loop, handed to the bodies in their `pos` member and
// by reference to the inlined helpers. A core may keep it elsewhere and ignore the argument.
// Where the position goes to code that is not inlined, a copy goes instead (see GetEA): once its
// address escapes, the compiler keeps it in memory for the whole loop.
#pragma once

#include <cstdint>
#include <type_traits>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/paging.h"
#include "cpu/regs.h"

template <class P> using EAFunctionOf = uint32_t (*)(typename P::Pos &pos);

// The hot helpers must fold into the dispatch; the inliner's size limits would otherwise leave
// calls in the one large function they all end up in.
#define CORE_INLINE inline __attribute__((always_inline))

// Rebuilt at the start of every instruction; only repeat_on_zero survives.
struct NormalDecodeState {
    bool repeat_on_zero;    // F3 sets, F2 clears: when a repeated CMPS/SCAS stops
    uint32_t opcode_base;   // 0x000 or 0x200 by operand size, +0x100 after 0F
    uint32_t fetch_address; // linear address of the next instruction byte (cores that keep it here)
    uint32_t ds_base;       // base for DS-default operands (or the override)
    uint32_t ss_base;       // base for SS-default operands (or the override)
    uint32_t ds_segment;    // SegNames value behind ds_base
    uint32_t prefix_bits;   // PREFIX_ADDR32, PREFIX_REP
    const void *ea_table;   // the half of the core's EATable for the address size
};
using CoreDecodeState = NormalDecodeState;

enum : uint32_t {
    PREFIX_ADDR32 = 0x1,
    PREFIX_REP = 0x2,
};

// Register operands by ModR/M byte. The byte registers AL..BH map onto the low and high bytes of
// EAX..EBX, which this computes without a table.
CORE_INLINE uint8_t &RegByte(uint32_t index) {
    return *(reinterpret_cast<uint8_t *>(&cpu_regs.regs[index & 3]) + ((index >> 2) & 1));
}

template <class T> inline T &RegOf(uint32_t index);
template <> CORE_INLINE uint8_t &RegOf<uint8_t>(uint32_t index) { return RegByte(index); }
template <> CORE_INLINE uint16_t &RegOf<uint16_t>(uint32_t index) { return cpu_regs.regs[index & 7].word; }
template <> CORE_INLINE uint32_t &RegOf<uint32_t>(uint32_t index) { return cpu_regs.regs[index & 7].dword; }

// G operand: bits 3-5; E register operand: bits 0-2 (only for rm >= 0xC0).
template <class T> CORE_INLINE T &RegG(uint32_t rm) { return RegOf<T>((rm >> 3) & 7); }
template <class T> CORE_INLINE T &RegE(uint32_t rm) { return RegOf<T>(rm & 7); }

inline uint8_t &lookupRMregb(uint32_t rm) { return RegG<uint8_t>(rm); }
inline uint16_t &lookupRMregw(uint32_t rm) { return RegG<uint16_t>(rm); }
inline uint32_t &lookupRMregd(uint32_t rm) { return RegG<uint32_t>(rm); }
inline uint8_t &lookupRMEAregb(uint32_t rm) { return RegE<uint8_t>(rm); }
inline uint16_t &lookupRMEAregw(uint32_t rm) { return RegE<uint16_t>(rm); }
inline uint32_t &lookupRMEAregd(uint32_t rm) { return RegE<uint32_t>(rm); }

template <class T> struct WidthOf;
template <> struct WidthOf<uint8_t> { static constexpr uint32_t bits = 8; using S = int8_t; };
template <> struct WidthOf<uint16_t> { static constexpr uint32_t bits = 16; using S = int16_t; };
template <> struct WidthOf<uint32_t> { static constexpr uint32_t bits = 32; using S = int32_t; };

// Immediate of operand type T from the instruction stream.
template <class P, class T> struct FetchImmImpl;
template <class P> struct FetchImmImpl<P, uint8_t> {
    CORE_INLINE static uint8_t Get(typename P::Pos &pos) { return P::Fetchb(pos); }
};
template <class P> struct FetchImmImpl<P, uint16_t> {
    CORE_INLINE static uint16_t Get(typename P::Pos &pos) { return P::Fetchw(pos); }
};
template <class P> struct FetchImmImpl<P, uint32_t> {
    CORE_INLINE static uint32_t Get(typename P::Pos &pos) { return P::Fetchd(pos); }
};
template <class P, class T> CORE_INLINE T FetchImm(typename P::Pos &pos) { return FetchImmImpl<P, T>::Get(pos); }

// Linear address of a ModR/M memory operand (rm < 0xC0); takes SIB and displacement bytes.
// The half of a core's table for 16-bit (a32 0) or 32-bit addressing, as ea_table holds it.
template <class P> CORE_INLINE const void *EAHalf(uint32_t a32) { return P::EATable + 256 * a32; }
// Policies may say how their fetch position is kept:
//   bool DirectCode                          every byte of an instruction after its first is
//                                            plain host memory at CodeAt(pos), and Skip(pos, n)
//                                            moves past n of them (default false)
//   Checked                                  a policy over the same Pos and decode record whose
//                                            fetches hold at any position: prefixed instructions
//                                            and first bytes outside the code window run on it
//                                            (default: the policy itself)
template <class P, class = void> struct DirectCodeOf { static constexpr bool value = false; };
template <class P> struct DirectCodeOf<P, std::void_t<decltype(P::DirectCode)>> {
    static constexpr bool value = P::DirectCode;
};
template <class P, class = void> struct CheckedOf { using type = P; };
template <class P> struct CheckedOf<P, std::void_t<typename P::Checked>> { using type = typename P::Checked; };

//   int FixedAddress32                       0 or 1 when the policy only ever runs with that
//                                            address size (default -1: prefix_bits says)
template <class P, class = void> struct FixedAddressOf { static constexpr int value = -1; };
template <class P> struct FixedAddressOf<P, std::void_t<decltype(P::FixedAddress32)>> {
    static constexpr int value = P::FixedAddress32;
};
// Whether the instruction being run addresses with 32 bits.
template <class P> CORE_INLINE bool AddressIs32() {
    if constexpr (FixedAddressOf<P>::value >= 0)
        return FixedAddressOf<P>::value == 1;
    else
        return (P::st().prefix_bits & PREFIX_ADDR32) != 0;
}

// A 16-bit effective address read straight from the displacement bytes at d; the length of
// the displacement goes to len.
template <class P> CORE_INLINE uint32_t EA16Direct(uint32_t rm, ConstHostPt d, uint32_t &len) {
    const NormalDecodeState &st = P::st();
    const uint32_t mod = rm >> 6;
    uint32_t disp;
    if (mod == 1) {
        disp = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(host_readb(d))));
        len = 1;
    } else if (mod == 2 || (rm & 7) == 6) {
        disp = host_readw(d);
        len = 2;
    } else {
        disp = 0;
        len = 0;
    }
    switch (rm & 7) {
        case 0: return st.ds_base + ((reg_bx + reg_si + disp) & 0xFFFF);
        case 1: return st.ds_base + ((reg_bx + reg_di + disp) & 0xFFFF);
        case 2: return st.ss_base + ((reg_bp + reg_si + disp) & 0xFFFF);
        case 3: return st.ss_base + ((reg_bp + reg_di + disp) & 0xFFFF);
        case 4: return st.ds_base + ((reg_si + disp) & 0xFFFF);
        case 5: return st.ds_base + ((reg_di + disp) & 0xFFFF);
        case 6:
            if (mod == 0) return st.ds_base + disp;
            return st.ss_base + ((reg_bp + disp) & 0xFFFF);
#if defined(__arm__)
        // A32 jump tables test their range whatever the cases; there the default is shorter.
        default: return st.ds_base + ((reg_bx + disp) & 0xFFFF);
    }
#else
        case 7: return st.ds_base + ((reg_bx + disp) & 0xFFFF);
    }
    return 0;  // not reached: a case for each value, so the jump needs no range check
#endif
}

// The same with one jump on the whole ModR/M byte (a memory form, rm < C0h) to each form, its
// displacement and registers fixed, rather than a test of the mod field before a jump on the
// register field. Fewer instructions, but inlined all through the threaded loop it leaves the
// loop short of registers: the policies that ask for it (EA16Jump) run outside that loop.
template <class P> CORE_INLINE uint32_t EA16DirectJump(uint32_t rm, ConstHostPt d, uint32_t &len) {
    const NormalDecodeState &st = P::st();
    const auto d8 = [d]() { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(host_readb(d)))); };
    const auto d16 = [d]() { return static_cast<uint32_t>(host_readw(d)); };
#define KARVEL_EA16_FORM(m, r) case (m) | (r)
#define KARVEL_EA16_MOD(m, n, disp)                                                                          \
    KARVEL_EA16_FORM(m, 0) : len = n; return st.ds_base + ((reg_bx + reg_si + disp) & 0xFFFF);             \
    KARVEL_EA16_FORM(m, 1) : len = n; return st.ds_base + ((reg_bx + reg_di + disp) & 0xFFFF);             \
    KARVEL_EA16_FORM(m, 2) : len = n; return st.ss_base + ((reg_bp + reg_si + disp) & 0xFFFF);             \
    KARVEL_EA16_FORM(m, 3) : len = n; return st.ss_base + ((reg_bp + reg_di + disp) & 0xFFFF);             \
    KARVEL_EA16_FORM(m, 4) : len = n; return st.ds_base + ((reg_si + disp) & 0xFFFF);                      \
    KARVEL_EA16_FORM(m, 5) : len = n; return st.ds_base + ((reg_di + disp) & 0xFFFF);                      \
    KARVEL_EA16_FORM(m, 7) : len = n; return st.ds_base + ((reg_bx + disp) & 0xFFFF);
    switch (rm & 0xC7) {
        KARVEL_EA16_MOD(0x00, 0, 0)
        KARVEL_EA16_FORM(0x00, 6) : len = 2; return st.ds_base + d16();
        KARVEL_EA16_MOD(0x40, 1, d8())
        KARVEL_EA16_FORM(0x40, 6) : len = 1; return st.ss_base + ((reg_bp + d8()) & 0xFFFF);
        KARVEL_EA16_MOD(0x80, 2, d16())
#if defined(__arm__)
        // A32 jump tables test their range whatever the cases; there the default is shorter.
        default: len = 2; return st.ss_base + ((reg_bp + d16()) & 0xFFFF);
    }
#else
        KARVEL_EA16_FORM(0x80, 6) : len = 2; return st.ss_base + ((reg_bp + d16()) & 0xFFFF);
        default: __builtin_unreachable();  // register forms never come here
    }
#endif
#undef KARVEL_EA16_MOD
#undef KARVEL_EA16_FORM
}

//   bool EA16Jump                            16-bit addresses through EA16DirectJump (default
//                                            false: EA16Direct)
template <class P, class = void> struct EA16JumpOf { static constexpr bool value = false; };
template <class P> struct EA16JumpOf<P, std::void_t<decltype(P::EA16Jump)>> { static constexpr bool value = P::EA16Jump; };

template <class P> CORE_INLINE uint32_t GetEA(typename P::Pos &pos, uint32_t rm) {
    if constexpr (DirectCodeOf<P>::value) {
        // With 16-bit addressing no copy of the position goes out: the address is worked out
        // inline from the displacement where the position stands.
        if (!AddressIs32<P>()) {
            uint32_t len;
            const uint32_t addr = EA16JumpOf<P>::value ? EA16DirectJump<P>(rm, P::CodeAt(pos), len)
                                                       : EA16Direct<P>(rm, P::CodeAt(pos), len);
            P::Skip(pos, len);
            return addr;
        }
        typename P::Pos p = pos;
        const uint32_t addr = P::EATable[256 + rm](p);
        pos = p;
        return addr;
    } else {
        typename P::Pos p = pos;
        const uint32_t addr = static_cast<const typename P::EAFunction *>(P::st().ea_table)[rm](p);
        pos = p;
        return addr;
    }
}

// The linear address n bytes on from the memory operand at addr (ModR/M rm): with 16-bit
// addressing the offset wraps at 64 KiB, so the second part of a far pointer or bound pair at
// offset FFFEh is read from offset 0000h of its segment.
template <class P> CORE_INLINE uint32_t EAFurther(uint32_t addr, uint32_t rm, uint32_t n) {
    if (AddressIs32<P>()) return addr + n;
    const NormalDecodeState &st = P::st();
    const uint32_t r = rm & 7;
    const bool bp = r == 2 || r == 3 || (r == 6 && rm >= 0x40);
    const uint32_t base = bp ? st.ss_base : st.ds_base;
    return base + ((addr - base + n) & 0xFFFF);
}

// An E operand that is read, possibly modified and written back at one address.
template <class P, class T> struct EOperand {
    uint32_t rm;
    uint32_t addr;
    CORE_INLINE EOperand(typename P::Pos &pos, uint32_t modrm) : rm(modrm), addr(modrm >= 0xC0 ? 0 : GetEA<P>(pos, modrm)) {}
    CORE_INLINE bool IsReg() const { return __builtin_expect(rm >= 0xC0, 1); }
    CORE_INLINE T Get() const { return IsReg() ? RegE<T>(rm) : P::template Read<T>(addr); }
    CORE_INLINE void Set(T v) const {
        if (IsReg())
            RegE<T>(rm) = v;
        else
            P::template Write<T>(addr, v);
    }
};

// In 16-bit code IP is 16 bits wide: a fetch of n bytes at offset ip that reaches offset
// 10000h takes its bytes from the start of the segment and leaves IP wrapped. The cores keep
// their fast fetch paths short of that offset and call these on the slow one.
CORE_INLINE bool CodeIP16Wraps(uint32_t ip, uint32_t n) { return ip <= 0xFFFF && ip + n > 0xFFFF; }
template <class T> inline T CodeFetchWrapped(uint32_t &ip) {
    uint32_t v = 0;
    for (uint32_t i = 0; i < sizeof(T); i++)
        v |= static_cast<uint32_t>(mem_readb_inline(SegPhys(cs) + ((ip + i) & 0xFFFF))) << (8 * i);
    ip = (ip + sizeof(T)) & 0xFFFF;
    return static_cast<T>(v);
}

// Whether the instruction after a LOCK prefix may be locked, from its remaining bytes as next()
// gives them: further prefixes, the opcode and the ModR/M byte. A 386 locks only a memory
// destination of ADD, OR, ADC, SBB, AND, SUB, XOR, XCHG, INC, DEC, NOT, NEG, BTS, BTR, BTC, and
// on the 486 XADD and CMPXCHG; it raises #UD for anything else.
template <class Next> inline bool LockableAhead(Next next) {
    uint32_t op;
    for (uint32_t n = 0;; n++) {
        op = next();
        const bool prefix = op == 0x26 || op == 0x2E || op == 0x36 || op == 0x3E || op == 0x64 || op == 0x65 ||
                            op == 0x66 || op == 0x67 || op == 0xF0 || op == 0xF2 || op == 0xF3;
        if (!prefix) break;
        if (n >= 15) return false;  // longer than any instruction
    }
    const bool two_byte = op == 0x0F;
    if (two_byte) op = next();
    uint32_t ops;  // the reg-field values that lock, bit per value
    if (!two_byte) {
        if (op < 0x38 && (op & 7) <= 1)
            ops = 0xFF;  // ADD ... XOR Eb/Ev,Gb/Gv; CMP (38, 39) is outside
        else if (op >= 0x80 && op <= 0x83)
            ops = 0x7F;  // group 1 but CMP
        else if (op == 0x86 || op == 0x87)
            ops = 0xFF;
        else if (op == 0xF6 || op == 0xF7)
            ops = 0x0C;  // NOT, NEG
        else if (op == 0xFE || op == 0xFF)
            ops = 0x03;  // INC, DEC
        else
            return false;
    } else {
        if (op == 0xAB || op == 0xB3 || op == 0xBB)
            ops = 0xFF;
        else if (op == 0xBA)
            ops = 0xE0;  // BTS, BTR, BTC
        else if ((op == 0xB0 || op == 0xB1 || op == 0xC0 || op == 0xC1) && CPU_ArchitectureType >= CPU_ARCHTYPE_486OLDSLOW)
            ops = 0xFF;
        else
            return false;
    }
    const uint32_t rm = next();
    return rm < 0xC0 && ((ops >> ((rm >> 3) & 7)) & 1);
}

// How an instruction leaves the dispatch.
enum class InstrEnd {
    Normal,    // EIP = next, continue
    Resync,    // as Normal, but a segment base or the decode state changed: rebuild it
    Transfer,  // CS:EIP already set, continue
    Fault,     // exception delivered; EIP left at the instruction start
    Return0,   // fold flags and return 0 (EIP already stored where needed)
    // Only the run loop's dispatch ends with these:
    Jump,      // EIP set by the body: fetch from it
    Callback,  // callback instruction: EIP stored, its number goes to the run loop's caller
    Prefix,    // a prefix changed the decode state: dispatch the next byte
    TwoByte,   // 0F: dispatch the next byte on the 0F page
};

// Raises the exception recorded by a processor operation that reported a fault.
inline void RaisePendingException() { CPU_Exception(cpu.exception.which, cpu.exception.error); }

template <class P> inline InstrEnd InvalidOpcode() {
    P::OnInvalidOpcode();
    CPU_Exception(EXCEPTION_UD, 0);
    return InstrEnd::Fault;
}
