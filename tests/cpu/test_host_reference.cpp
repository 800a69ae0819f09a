// The integer instructions of the 386 and 486, 32-bit forms included, run on every interpreter core
// and on this host's own processor over a table of operands: registers, flags and the sixteen
// conditions (SETcc and Jcc) must agree. Where the processor manuals leave a flag or a result
// undefined, the expected value is the one this emulator defines instead of the host's.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "cpu/core_prefetch.h"
#include "cpu/cores.h"
#include "hardware/pic.h"
#include "test_pmode_machine.h"

namespace {

// Four real-mode segments 0x1000 paragraphs apart, so their 64 KiB ranges do not overlap: 0x2000
// is linear 0x20000, 0x3000 is 0x30000 and so on. The flat 32-bit runs address the same linear
// locations directly, which lets one set of constants serve both modes.
constexpr uint16_t kCodeSeg = 0x2000;
constexpr uint16_t kDataSeg = 0x3000;
constexpr uint16_t kStackSeg = 0x4000;
constexpr uint16_t kHandlerSeg = 0x5000;
// The instruction is right-aligned against this offset: three bytes start at 0x1D, seven at 0x19.
// The checks behind it therefore stay at one place and need writing once per machine. Code longer
// than 0x20 bytes would wrap below offset 0.
constexpr uint16_t kOpEnd = 0x20;      // the instruction under test ends here, the checks follow
constexpr uint16_t kSetccAt = 0x100;   // SETcc i writes byte kSetccAt + i
constexpr uint16_t kJccAt = 0x120;     // 1 when Jcc i (short) was not taken
constexpr uint16_t kJccNearAt = 0x140; // 1 when Jcc i (0F 8x, word or dword displacement) was not taken
// Neither 0 nor 1, so a SETcc that stored nothing is told apart from one that stored a false
// condition.
constexpr uint8_t kUnwritten = 0xEE;
constexpr uint16_t kMemAt = 0x600;     // a window of memory operands, DS:SI at its middle
// The window must hold the furthest bit string access. Bit offset -2000 with a 32-bit operand
// selects the dword at byte -252, and 1999 the one at byte 248, both well within the 512 bytes on
// either side of the middle.
constexpr uint32_t kMemBytes = 0x400;
constexpr uint32_t kMemMid = kMemBytes / 2;

constexpr uint32_t CF = 0x1, PF = 0x4, AF = 0x10, ZF = 0x40, SF = 0x80, OF = 0x800;
// Comparisons are limited to these six bits. The reserved bit 1, the interrupt flag and the rest
// of the host's pushed flags would differ from the guest's for reasons unrelated to the
// instruction.
constexpr uint32_t kArith = CF | PF | AF | ZF | SF | OF;

// Serves as both input and output: a host function loads the registers from it and writes the
// results back into the same object. Callers that still need the starting values must pass a copy.
struct Regs {
    uint32_t eax, ebx, ecx, edx, flags;
};
using HostFn = void (*)(Regs &);

// The host's copy of the memory window; RSI points at its middle as SI does on the guest.
uint8_t g_host_mem[kMemBytes];

// The host runs the instruction text with EAX..EDX and the arithmetic flags loaded from Regs.
// The stack pointer steps over the red zone before PUSHF touches the stack.
#if defined(__x86_64__)
#define HOST(text)                                                                                     \
    [](Regs &r) {                                                                                      \
        uint64_t f = r.flags;                                                                          \
        uint8_t *mem = g_host_mem + kMemMid;                                                           \
        asm volatile("lea -128(%%rsp), %%rsp\n\tpushq %4\n\tpopfq\n\t" text                            \
                     "\n\tpushfq\n\tpopq %4\n\tlea 128(%%rsp), %%rsp"                                  \
                     : "+a"(r.eax), "+b"(r.ebx), "+c"(r.ecx), "+d"(r.edx), "+r"(f)                     \
                     : "S"(mem)                                                                        \
                     : "cc", "memory");                                                                \
        r.flags = static_cast<uint32_t>(f);                                                            \
    }
constexpr bool kHostRuns = true;
#else
// The form tables still compile on other hosts, but their function pointers are null. A test has
// to skip before it reaches CheckForms, which calls them without looking.
#define HOST(text) nullptr
constexpr bool kHostRuns = false;
#endif

// Selects the rule in Expected that replaces undefined flags or results. Plain and Arith both take
// the host's outcome unchanged, so a new form may use them only if the instruction leaves nothing
// undefined for the operands in its table.
enum class Kind { Plain, Arith, Logic, Shl, Shr, Sar, Rol, Ror, Rcl, Rcr, Shld, Shrd, Bt, Bsf, Mul, Imul1, ImulN, Div };

// Which registers take values from the operand table; the others hold fixed filler.
enum : uint32_t { kInA = 1, kInB = 2, kInCount = 4, kInD = 8, kInOne = 16, kInC = 32, kInCx8 = 64, kInBitOff = 128 };
// The operand that lives at DS:SI (RSI on the host) instead of in its register.
enum : uint32_t { kMemA = 256, kMemB = 512 };
// Byte forms whose A or B operand is AH or BH instead of AL or BL.
enum : uint32_t { kHighA = 1024, kHighB = 2048 };
// Immediates the guest encoding takes from a register's value (the host reads the register).
enum class Imm { None, Cl, Cx };

// One row of a test table: the same operation written twice, as host assembly and as guest machine
// code, plus what is needed to choose operands and correct the host's result. Nothing checks that
// the two descriptions match, so the registers named in one must be those encoded in the other.
struct Form {
    const char *name;
    HostFn host;
    // Encode examines the first byte alone for 66h, so a form that also runs in a 32-bit code
    // segment must put that prefix in front of any other byte. Immediates are left out here when
    // imm is set, as they are appended per row.
    std::vector<uint8_t> code;  // 16-bit code segment: 66h selects 32-bit operands
    // In bits. It sizes the table values, the destination read back for Expected and a Cx
    // immediate. For the widening moves it is the width of the source: MOVZX EAX,BL has 8 here
    // although it writes 32 bits.
    int width;
    Kind kind;
    // A combination of the kIn, kMem and kHigh bits. The kMem and kHigh bits only say where an
    // operand lives, so they go together with kInA or kInB, which makes the operand vary.
    uint32_t inputs;
    Imm imm = Imm::None;
    // It does not add anything to the guest program: code must already begin with the same
    // instruction, and host must run it too. This copy exists to learn the flags between the two
    // instructions, which Expected needs.
    HostFn before = nullptr;  // a flag-setting instruction the guest code runs first, held lazily
};

// The name is the first half of the "core/form" keys in the exclusion sets, so renaming a core
// means changing those entries as well.
struct Core {
    const char *name;
    CPU_Decoder run;
};

std::vector<Core> Cores() {
    return {
        {"normal", CPU_Core_Normal_Run},
        {"simple", CPU_Core_Simple_Run},
        {"prefetch", CPU_Core_Prefetch_Run},
        {"full", CPU_Core_Full_Run},
    };
}

// Rows that fail for a confirmed fault not yet mended: "core/form".
const std::set<std::string> kKnownFaults = {};
// The full core has CMPXCHG with 32-bit operands only; the narrower forms are invalid there.
const std::set<std::string> kNotOnCore = {"full/cmpxchg8", "full/cmpxchg16", "full/cmpxchg8 [si]",
                                           "full/cmpxchg8 bh,ah"};

// Width 32 is handled apart because shifting a 32-bit value by 32 is undefined in C++. Width 8
// gives 0x100 - 1 = 0xFF.
uint32_t Mask(int w) { return w == 32 ? 0xFFFFFFFFu : (1u << w) - 1; }
uint32_t Sign(int w) { return 1u << (w - 1); }
// Reads the low w bits as two's complement: 0xFE at width 8 is 254 with the sign bit set, so 254 -
// 256 = -2. The 64-bit arithmetic keeps the subtraction of 2^32 exact at width 32.
int64_t Signed(uint32_t v, int w) {
    const int64_t u = v & Mask(w);
    return (v & Sign(w)) ? u - (int64_t(1) << w) : u;
}
// PF reflects the low byte alone, whatever the operand width, and is set for an even number of
// ones: 0x0103 has two in its low byte and yields PF.
uint32_t Parity(uint32_t v) { return (__builtin_popcount(v & 0xFF) & 1) ? 0 : PF; }
// Replaces the low w bits and keeps those above, as x86 does for byte and word register writes.
// Put(0x9E3779B9, 0x12, 8) gives 0x9E377912.
uint32_t Put(uint32_t reg, uint32_t v, int w) { return (reg & ~Mask(w)) | (v & Mask(w)); }

// cc is the low four bits of the Jcc or SETcc opcode. The conditions come in pairs whose odd
// member is the negation: 12 and 13 both reach case 6, where 12 is "less" (SF differs from OF) and
// 13 inverts it to "not less".
bool Condition(uint32_t f, int cc) {
    const bool o = f & OF, c = f & CF, z = f & ZF, s = f & SF, p = f & PF;
    bool r = false;
    switch (cc >> 1) {
        case 0: r = o; break;
        case 1: r = c; break;
        case 2: r = z; break;
        case 3: r = c || z; break;
        case 4: r = s; break;
        case 5: r = p; break;
        case 6: r = s != o; break;
        default: r = z || s != o; break;
    }
    return (cc & 1) ? !r : r;
}

std::vector<uint32_t> Values(int w) {
    const uint32_t m = Mask(w), s = Sign(w);
    // The edges of the unsigned and signed ranges, where carry, overflow and sign change over: at
    // width 8 these are 0, 1, 2, 0x0F, 0x7F, 0x80, 0x81, 0xFE and 0xFF.
    std::vector<uint32_t> v = {0, 1, 2, 0x0F, s - 1, s, s + 1, m - 1, m};
    // The seed depends on the width alone, so every run uses the same five extra values and a
    // reported failure can be reproduced.
    std::mt19937 rng(0x5EED0000u + w);
    for (int i = 0; i < 5; i++) v.push_back(static_cast<uint32_t>(rng()) & m);
    return v;
}

// Filler for the register bits an operation must leave alone.
constexpr uint32_t kFill[4] = {0x9E3779B9u, 0x7F4A7C15u, 0xC2B2AE35u, 0x27D4EB2Fu};

// The host's outcome, with what the manuals leave undefined replaced by this emulator's choice.
// folded: the flags in effect before the instruction (those of a lazily held operation, if any);
// in.flags: the stored FLAGS word, which an instruction that drops the record without folding
// leaves visible.
// res: the destination after the host ran, in AL/AX/EAX or at DS:SI.
Regs Expected(const Form &f, const Regs &in, uint32_t folded, Regs out, uint32_t res) {
    const int w = f.width;
    // fin and stored differ only when a flag-setting instruction ran first. They are kept apart
    // because some instructions preserve the flags that were in effect while others expose the
    // older FLAGS word.
    const uint32_t m = Mask(w), top = Sign(w), fin = folded & kArith, stored = in.flags & kArith;
    // The A operand before the instruction. It is read from EAX for memory destinations too,
    // because CheckFormsOn copies that same value to the memory operand.
    const uint32_t a = (f.inputs & kHighA) ? (in.eax >> 8) & 0xFF : in.eax & m;
    const uint32_t cnt = in.ecx & 31;
    // Starts from the host's flags, and each case below overrides just the bits it has to. A break
    // before any override therefore accepts the host's flags as they are.
    uint32_t e = out.flags & kArith;
    auto set = [&e](uint32_t bit, bool on) { e = on ? (e | bit) : (e & ~bit); };
    switch (f.kind) {
        case Kind::Plain:
        case Kind::Arith: break;
        // AF is undefined after a logical operation; the emulator's value is 0.
        case Kind::Logic: set(AF, false); break;
        case Kind::Shl:
        case Kind::Shr:
        case Kind::Sar:
            // A masked count of zero changes no flags, so the host's are right. The count is
            // masked to five bits for byte and word operands too, which is why counts of 8 to 31
            // reach the rules below.
            if (cnt == 0) break;
            set(AF, true);
            // OF is defined for a count of 1 only. For larger counts SHL sets it when the sign
            // differs before and after: 0x60 shifted left by 2 at width 8 is 0x80, so OF is set.
            // SHR and SAR clear it.
            if (cnt != 1) set(OF, f.kind == Kind::Shl && ((a ^ res) & top));
            // CF is undefined once the count reaches the width. At exactly the width the last bit
            // out is bit 0 of the operand; beyond that only zeros leave and CF is 0. The
            // comparison in front also keeps the shift amount from going negative.
            if (f.kind == Kind::Shl && int(cnt) >= w) set(CF, int(cnt) <= w && ((a >> (w - cnt)) & 1));
            // The mirror of the SHL rule: a count equal to the width pushes the top bit out last,
            // a(w-1), and a larger count gives CF = 0. SAR needs no rule because copies of the
            // sign bit keep coming out.
            if (f.kind == Kind::Shr && int(cnt) >= w) set(CF, int(cnt) <= w && ((a >> (cnt - 1)) & 1));
            break;
        case Kind::Rol:
        case Kind::Ror:
            if (cnt == 0 || cnt == 1) break;
            // For counts above 1 the emulator applies the single-step formula to the final result.
            // ROL compares its lowest and highest bits, so 0x01 at width 8 sets OF; ROR compares
            // the two highest bits.
            if (f.kind == Kind::Rol) set(OF, (res & 1) != ((res & top) != 0));
            else set(OF, ((res & top) != 0) != ((res & (top >> 1)) != 0));
            break;
        case Kind::Rcl:
        case Kind::Rcr: {
            // Rotating through carry moves w + 1 bits, so a byte repeats after 9 steps and a word
            // after 17. At 32 bits the period is 33, beyond the largest masked count of 31, and no
            // reduction is needed.
            const uint32_t r = w == 32 ? cnt : cnt % (w + 1);
            if (cnt == 0 || cnt == 1) break;
            // A whole number of turns, such as count 9 or 18 on a byte, puts operand and CF back
            // where they were, and OF then keeps its earlier value as well.
            if (r == 0) set(OF, fin & OF);
            else if (f.kind == Kind::Rcl) set(OF, ((e & CF) != 0) != ((res & top) != 0));
            else set(OF, ((res & top) != 0) != ((res & (top >> 1)) != 0));
            break;
        }
        case Kind::Shld:
        case Kind::Shrd: {
            // With a zero count neither the destination nor the flags change, so nothing the host
            // returned needs replacing.
            if (cnt == 0) break;
            set(AF, stored & AF);
            uint32_t r = res;
            // A 16-bit double shift by more than 16 has an undefined result, not just undefined
            // flags. The value is rebuilt here as the emulator defines it, and every flag that
            // depends on it is derived again.
            if (w == 16 && cnt > 16) {
                const uint32_t d = a, s = in.ebx & 0xFFFF;
                if (f.kind == Kind::Shld) {
                    // The source follows itself, as if the 48 bits d:s:s were shifted. With d =
                    // 0x1234, s = 0xABCD and a count of 20, op1 is 0x1234ABCD, the two shifted
                    // parts combine to 0xBCDABCD0 and the result is 0xBCDA. CF is bit 12 of op1,
                    // here 0.
                    const uint32_t op1 = (d << 16) | s;
                    r = (((op1 << cnt) | (s << (cnt - 16))) >> 16) & 0xFFFF;
                    set(CF, (op1 >> (32 - cnt)) & 1);
                } else {
                    // The right shift works on s:s:d. With s = 0xABCD, d = 0x1234 and a count of
                    // 20, op1 is 0xABCD1234; 0xABC combined with s shifted left by 12 leaves
                    // 0xDABC in the low word. CF is bit 19 of op1, here 1.
                    const uint32_t op1 = (s << 16) | d;
                    r = ((op1 >> cnt) | (s << (32 - cnt))) & 0xFFFF;
                    set(CF, (op1 >> (cnt - 1)) & 1);
                }
                // The corrected value goes to AX, which suffices because the tables hold 16-bit
                // double shifts with a register destination only. A 16-bit memory form would need
                // the expected memory corrected instead.
                out.eax = Put(out.eax, r, 16);
                set(ZF, r == 0);
                set(SF, r & top);
                set(PF, Parity(r));
            }
            // Uses r instead of res so that the rebuilt 16-bit result counts where there is one.
            // OF then says whether the sign changed from the original operand.
            if (cnt != 1) set(OF, (a ^ r) & top);
            break;
        }
        // The bit tests define CF alone; the other five flags must come through from the flags in
        // effect before, including those of a lazily held compare.
        case Kind::Bt: e = (fin & ~CF) | (e & CF); break;
        case Kind::Bsf:
            // Only ZF is taken from the host. The rest comes from the stored word and not from a
            // held compare, since the emulator's scans drop that record without folding it.
            e = (stored & ~ZF) | (e & ZF);
            // A zero source leaves the destination undefined, and the emulator keeps the whole old
            // register. The test on EBX covers memory sources too, as they hold the same value.
            if ((in.ebx & m) == 0) out.eax = in.eax;
            break;
        case Kind::Mul:
        case Kind::Imul1: {
            // The low half of the product decides ZF, so at width 8 a product of 0x0100 sets ZF
            // although AX is not zero.
            const uint32_t low = w == 8 ? (out.eax & 0xFF) : (out.eax & m);
            e = (fin & (SF | AF | PF)) | (e & (CF | OF));
            set(ZF, low == 0);
            // The one-operand signed multiply also sets SF from the low half; the unsigned one
            // leaves the earlier SF in place.
            if (f.kind == Kind::Imul1) set(SF, low & top);
            break;
        }
        // The two- and three-operand forms take CF and OF from the host and preserve the other
        // four flags, without deriving ZF or SF from the product.
        case Kind::ImulN: e = (fin & (SF | ZF | AF | PF)) | (e & (CF | OF)); break;
        // OF is cleared in the stored word; a record still held supplies every flag instead.
        case Kind::Div: e = f.before ? fin : (stored & ~OF); break;
    }
    out.flags = e;
    return out;
}

// The dividend and divisor of a division that raises no divide error.
bool DividesCleanly(const Form &f, const Regs &in, bool is_signed) {
    const int w = f.width;
    const uint64_t m = Mask(w);
    // BH is shifted down before masking; otherwise the zero check would look at BL.
    const uint64_t divisor = ((f.inputs & kHighB) ? in.ebx >> 8 : in.ebx) & m;
    if (divisor == 0) return false;
    // The dividend is twice as wide as the divisor: AX for a byte division, DX:AX or EDX:EAX for
    // the others.
    const uint64_t dividend = w == 8 ? (in.eax & 0xFFFF) : ((uint64_t(in.edx) & m) << w) | (in.eax & m);
    // The quotient must fit the w-bit register: 0x0200 / 2 = 0x100 does not fit AL and would raise
    // the divide error, which on the host would end the whole test process.
    if (!is_signed) return dividend / divisor <= m;
    const int64_t dv = Signed(uint32_t(divisor), w);
    // The dividend as a signed 2w-bit number; for 32-bit operands it spans the whole 64 bits.
    const int64_t dd = w == 32 ? int64_t(dividend) : Signed(uint32_t(dividend), 2 * w);
    // INT64_MIN / -1 overflows in C++ itself, so this must come before the division. No valid row
    // is lost: even a divisor of -2^31 gives a quotient of 2^32, too large for 32 bits.
    if (w == 32 && dd == INT64_MIN) return false;
    const int64_t q = dd / dv;
    // The signed range is asymmetric: at width 8 a quotient of -128 is accepted and +128 is not.
    return q >= -(int64_t(1) << (w - 1)) && q < (int64_t(1) << (w - 1));
}

// Everything observed after one guest run. When halted is false the program did not reach its end,
// and the remaining fields say nothing about the instruction.
struct Outcome {
    bool halted;        // at the HLT after the checks, in the code segment
    bool others_kept;   // ESI, EDI and EBP as they were
    Regs regs;
    // setcc holds the byte the guest wrote, or kUnwritten. In the two Jcc arrays 0 means the
    // branch was taken, because the jump skips the store of 1.
    uint8_t setcc[16], jcc_not_taken[16], jcc_near_not_taken[16];
    uint8_t mem[kMemBytes];
};

// A machine running the instruction under test and the condition checks after it, either in
// real mode (16-bit code, DS = kDataSeg) or in flat protected mode with a 32-bit code segment,
// where code and data keep the same linear addresses.
class Guest {
public:
    // Sets up the machine and writes the condition checks once; Run then replaces only the
    // instruction in front of them. The emulator's CPU and memory are global state, so only one
    // Guest can be in use at a time.
    Guest(const Core &core, bool code32) : core_(core), code32_(code32) {
        pmtest::ResetMachine(CPU_ARCHTYPE_486NEWSLOW);
        CPU_PrefetchQueueSize = 16;
        PIC_IRQCheck = 0;
        // Each real-mode vector v points to its own HLT at kHandlerSeg:v. An unexpected exception
        // thus stops at once with a foreign CS, which Run recognises, instead of running on
        // through memory.
        for (uint32_t v = 0; v < 256; v++) {
            real_writew(0, static_cast<uint16_t>(v * 4), static_cast<uint16_t>(v));
            real_writew(0, static_cast<uint16_t>(v * 4 + 2), kHandlerSeg);
            real_writeb(kHandlerSeg, static_cast<uint16_t>(v), 0xF4);
        }
        if (code32_) pmtest::EnterProtectedMode(0);
        std::vector<uint8_t> tail;
        // mov byte [at], 1 and setcc [at], with a 16- or 32-bit direct address
        auto address = [&](uint16_t at) {
            const uint32_t a = code32_ ? kDataSeg * 16u + at : at;
            // The ModRM byte for a bare address differs by mode: 06h takes a 16-bit displacement
            // and 05h a 32-bit one. In the flat segments SETcc 0 writes to 0x30100, emitted low
            // byte first.
            tail.insert(tail.end(), {uint8_t(code32_ ? 0x05 : 0x06), uint8_t(a), uint8_t(a >> 8)});
            if (code32_) tail.insert(tail.end(), {uint8_t(a >> 16), uint8_t(a >> 24)});
        };
        // Length of the MOV that a taken jump must skip: opcode, ModRM, address and immediate make
        // 1 + 1 + 2 + 1 = 5 bytes, or 7 with a four-byte address. It must change together with
        // that store's encoding.
        const uint8_t mov_bytes = code32_ ? 7 : 5;
        // SETcc, Jcc and MOV leave the flags alone, so all 48 checks see exactly what the tested
        // instruction left, including flags a core has not folded yet.
        for (int i = 0; i < 16; i++) {
            tail.insert(tail.end(), {0x0F, uint8_t(0x90 + i)});
            address(static_cast<uint16_t>(kSetccAt + i));
        }
        for (int i = 0; i < 16; i++) {
            tail.insert(tail.end(), {uint8_t(0x70 + i), mov_bytes, 0xC6});
            address(static_cast<uint16_t>(kJccAt + i));
            tail.push_back(0x01);
        }
        for (int i = 0; i < 16; i++) {
            // The near jump carries a word displacement in 16-bit code and a dword in 32-bit code,
            // hence the two extra zero bytes there. Both forms skip the same MOV as the short
            // jump.
            tail.insert(tail.end(), {0x0F, uint8_t(0x80 + i), mov_bytes, 0x00});
            if (code32_) tail.insert(tail.end(), {0x00, 0x00});
            tail.push_back(0xC6);
            address(static_cast<uint16_t>(kJccNearAt + i));
            tail.push_back(0x01);
        }
        // Taken before the HLT is appended, so it is the offset of the HLT itself. In 16-bit code
        // the checks take 80 + 112 + 144 = 336 bytes, which puts it at 0x170.
        hlt_at_ = static_cast<uint16_t>(kOpEnd + tail.size());
        tail.push_back(0xF4);
        for (size_t i = 0; i < tail.size(); i++) real_writeb(kCodeSeg, static_cast<uint16_t>(kOpEnd + i), tail[i]);
    }

    // Runs one row from a fully rewritten state, since the machine is reused and an earlier row
    // may have changed memory, registers or segments. mem must hold kMemBytes bytes.
    Outcome Run(const std::vector<uint8_t> &op, const Regs &in, const uint8_t *mem) {
        std::memcpy(Window(), mem, kMemBytes);
        const uint16_t start = static_cast<uint16_t>(kOpEnd - op.size());
        for (size_t i = 0; i < op.size(); i++) real_writeb(kCodeSeg, static_cast<uint16_t>(start + i), op[i]);
        for (int i = 0; i < 16; i++) {
            // Old results would otherwise pass for new ones. The Jcc bytes start at 0 because the
            // guest writes them only when a jump is not taken.
            real_writeb(kDataSeg, static_cast<uint16_t>(kSetccAt + i), kUnwritten);
            real_writeb(kDataSeg, static_cast<uint16_t>(kJccAt + i), 0);
            real_writeb(kDataSeg, static_cast<uint16_t>(kJccNearAt + i), 0);
        }
        if (code32_) {
            // Only offsets are set here; the segment registers stay as EnterProtectedMode left
            // them. EIP and ESI are linear addresses, 0x20000 and 0x30000 plus the offsets used in
            // real mode.
            reg_esp = 0x9000;
            reg_eip = kCodeSeg * 16u + start;
            reg_esi = kDataSeg * 16u + kMemAt + kMemMid;
        } else {
            // Reloaded for each row because an exception in the row before would have left CS at
            // kHandlerSeg.
            SegSet16(cs, kCodeSeg);
            SegSet16(ds, kDataSeg);
            SegSet16(es, kDataSeg);
            SegSet16(ss, kStackSeg);
            reg_esp = 0x1000;
            reg_eip = start;
            // The full ESI is written, with its upper half zero, so [SI] and the 67h-prefixed
            // [ESI] forms reach the same operand at offset 0x800.
            reg_esi = kMemAt + kMemMid;
        }
        const uint32_t esi = reg_esi;
        reg_edi = kFill[1] ^ kFill[2];
        reg_ebp = kFill[0] ^ kFill[3];
        reg_eax = in.eax;
        reg_ebx = in.ebx;
        reg_ecx = in.ecx;
        reg_edx = in.edx;
        // Bit 1 always reads as one on x86. Interrupt and trap flags stay clear, so neither
        // maskable interrupts nor single-stepping can break into the program.
        reg_flags = 0x2 | (in.flags & kArith);
        // Drops any lazily held operation left by the previous row; without this its flags could
        // take precedence over the word just stored.
        DestroyConditionFlags();
        // The instruction bytes have just been rewritten at addresses the previous row executed,
        // so bytes still queued by the prefetch core would be stale.
        CPU_Core_Prefetch_Flush();
        // Has to be set again for each row, because the HLT that ended the last one left
        // HLT_Decode here. The loop below uses that same change to see that the program has
        // stopped.
        cpudecoder = core_.run;
        // Eight slices of 500 cycles are far more than the short program needs, and the limit
        // keeps a core that runs astray from hanging the test.
        for (int slice = 0; slice < 8 && cpudecoder != HLT_Decode; slice++) {
            CPU_Cycles = 500;
            cpudecoder();
        }
        Outcome o{};
        const uint32_t hlt = (code32_ ? kCodeSeg * 16u : 0) + hlt_at_;
        // The HLTs in the exception handlers stop the CPU too, so CS and EIP must match as well.
        // EIP is accepted both at the HLT and just after it.
        o.halted = cpudecoder == HLT_Decode && SegValue(cs) == (code32_ ? uint32_t(pmtest::SEL_CODE0) : kCodeSeg) &&
                   (reg_eip == hlt || reg_eip == hlt + 1);
        o.others_kept = reg_esi == esi && reg_edi == (kFill[1] ^ kFill[2]) && reg_ebp == (kFill[0] ^ kFill[3]);
        // FillFlags folds flags that are still held lazily, so the comparison sees real values. It
        // comes after the program has run, so the checks have already tested the conditions on the
        // unfolded record.
        o.regs = {reg_eax, reg_ebx, reg_ecx, reg_edx, FillFlags() & kArith};
        for (int i = 0; i < 16; i++) {
            o.setcc[i] = real_readb(kDataSeg, static_cast<uint16_t>(kSetccAt + i));
            o.jcc_not_taken[i] = real_readb(kDataSeg, static_cast<uint16_t>(kJccAt + i));
            o.jcc_near_not_taken[i] = real_readb(kDataSeg, static_cast<uint16_t>(kJccNearAt + i));
        }
        std::memcpy(o.mem, Window(), kMemBytes);
        return o;
    }

private:
    // A direct host pointer to the guest's window at linear 0x30600, the same in both modes. It
    // lets Run copy the 1 KiB in one go instead of byte by byte.
    static uint8_t *Window() { return MEM_PhysHostPt(kDataSeg * 16u + kMemAt, kMemBytes); }
    Core core_;
    bool code32_;
    uint16_t hlt_at_ = 0;
};

std::string Hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08x", v);
    return buf;
}

std::string Describe(const Regs &r) {
    return "eax=" + Hex(r.eax) + " ebx=" + Hex(r.ebx) + " ecx=" + Hex(r.ecx) + " edx=" + Hex(r.edx) +
           " flags=" + Hex(r.flags);
}

// What differs between the expected and the guest's outcome; empty when they agree.
std::string Difference(const Regs &want, const uint8_t *want_mem, const Outcome &got) {
    // Returns early because registers, flags and condition bytes are meaningless when the checks
    // did not run to their end.
    if (!got.halted) return "\n  the program did not reach its HLT (an exception?)";
    std::string d;
    if (!got.others_kept) d += "\n  ESI, EDI or EBP changed";
    if (want.eax != got.regs.eax || want.ebx != got.regs.ebx || want.ecx != got.regs.ecx ||
        want.edx != got.regs.edx || want.flags != got.regs.flags)
        d += "\n  expected " + Describe(want) + "\n  got      " + Describe(got.regs);
    // The conditions are derived from the expected flags, not the guest's. A core whose folded
    // flags are right but whose condition shortcut is wrong is therefore caught here.
    for (int cc = 0; cc < 16; cc++) {
        const bool c = Condition(want.flags, cc);
        // Demands exactly 0 or 1, so kUnwritten and any other nonzero byte count as errors too.
        if (got.setcc[cc] != (c ? 1 : 0))
            d += "\n  SETcc " + std::to_string(cc) + " wrote " + std::to_string(got.setcc[cc]);
        if ((got.jcc_not_taken[cc] == 0) != c) d += "\n  Jcc " + std::to_string(cc) + (c ? " not taken" : " taken");
        if ((got.jcc_near_not_taken[cc] == 0) != c)
            d += "\n  0F 8x Jcc " + std::to_string(cc) + (c ? " not taken" : " taken");
    }
    // The whole window is compared, which also reveals a write beside the operand. Only the first
    // differing byte is printed, to keep the message short.
    for (uint32_t i = 0; i < kMemBytes; i++)
        if (want_mem[i] != got.mem[i]) {
            char buf[80];
            std::snprintf(buf, sizeof(buf), "\n  memory at SI%+d: expected %02x got %02x", int(i) - int(kMemMid),
                          want_mem[i], got.mem[i]);
            d += buf;
            break;
        }
    return d;
}

// In a 32-bit code segment the operand-size prefix swaps meaning: it is dropped from the 32-bit
// forms and added to the others (where a byte operation ignores it).
std::vector<uint8_t> Encode(const Form &f, const Regs &in, bool code32) {
    // A copy, because the form's own bytes are shared by every row and core.
    std::vector<uint8_t> code = f.code;
    if (code32) {
        // The 32-bit INC EAX, 66 40, becomes 40, and the 16-bit INC AX, 40, becomes 66 40. Only
        // one prefix is changed, so code holding two instructions cannot be converted this way.
        if (code[0] == 0x66) code.erase(code.begin());
        else code.insert(code.begin(), 0x66);
    }
    // The immediate is the last part of an x86 instruction, so appending it is enough. Taking it
    // from CL gives guest and host the same count, although the host reads the register.
    if (f.imm == Imm::Cl) code.push_back(static_cast<uint8_t>(in.ecx));
    if (f.imm == Imm::Cx)
        for (int i = 0; i < f.width / 8; i++) code.push_back(static_cast<uint8_t>(in.ecx >> (8 * i)));
    return code;
}

// Each combination of operands runs from the flag patterns of one set, the sets taken in turn.
using FlagSets = std::vector<std::vector<uint32_t>>;

// Builds the cross product of the operand lists a form asks for. An operand it does not use gets a
// one-element list, so it adds no rows and its register keeps the filler.
std::vector<Regs> Inputs(const Form &f, const FlagSets &flag_sets) {
    const int w = f.width;
    const std::vector<uint32_t> vals = Values(w), one = {0};
    std::vector<uint32_t> avals = vals;
    if (f.kind == Kind::Div && w == 8) {
        // AX as the dividend, with the quotients -128 and 127 among them
        avals = Values(16);
        // 0xFF80 divided by 1 gives -128 and 0x00FE divided by 2 gives 127. Combinations that
        // overflow or divide by zero are generated as well and dropped later by DividesCleanly.
        avals.insert(avals.end(), {0xFF80, 0x0080, 0x7F80, 0xFF81, 0x00FE});
    }
    std::vector<uint32_t> counts;
    if (f.inputs & kInCount) {
        // Runs past 31 to show the masking to five bits: 32 and 0x40 act as 0, 33 and 0x41 as 1,
        // 0x3F and 0xFF as 31.
        for (uint32_t c = 0; c <= 33; c++) counts.push_back(c);
        counts.insert(counts.end(), {0x3F, 0x40, 0x41, 0x60, 0xE1, 0xFF});
    } else if (f.inputs & kInOne)
        counts = {1};
    else if (f.inputs & (kInC | kInCx8 | kInBitOff))
        counts = vals;
    else
        counts = one;
    // Before a lazily held CMP EAX,EDX, EDX spans 32 bits whatever the width under test.
    std::vector<uint32_t> dvals = one;
    // Where EDX is an operand of the instruction itself it takes the table values at the width
    // under test, even if a compare comes first.
    if (f.inputs & kInD) dvals = vals;
    else if (f.before) dvals = {0, 1, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x3C1A5E77};
    // Bit offsets that reach a few hundred bytes either side of the operand.
    std::vector<uint32_t> bvals = vals;
    if (f.inputs & kInBitOff) {
        bvals.clear();
        // Masked to the operand width, where the sign survives: -2000 becomes 0xF830 in BX, which
        // a 16-bit bit test reads as a signed offset again, 250 bytes below the operand.
        for (int32_t off : {0, 1, 15, 16, 17, 31, 32, 33, -1, -16, -17, -32, -33, -100, 100, 1999, -2000})
            bvals.push_back(static_cast<uint32_t>(off) & Mask(w));
    }
    std::vector<Regs> rows;
    // Counts operand combinations so that neighbouring ones take different flag sets. With the
    // default two sets each combination runs from two flag patterns instead of four, halving the
    // rows.
    size_t combination = 0;
    for (uint32_t av : (f.inputs & kInA) ? avals : one)
        for (uint32_t bv : (f.inputs & (kInB | kInBitOff)) ? bvals : one)
            for (uint32_t cv : counts)
                for (uint32_t dv : dvals)
                    for (uint32_t fl : flag_sets[combination++ % flag_sets.size()]) {
                        // Every register starts with filler, so a write to an unused register or
                        // to the upper bits of a narrow operand shows up as a difference.
                        Regs r{kFill[0], kFill[1], kFill[2], kFill[3], fl};
                        // A byte division takes its dividend from AX, so 16 bits are placed
                        // although the width is 8.
                        if (f.inputs & kInA) r.eax = Put(r.eax, av, f.kind == Kind::Div && w == 8 ? 16 : w);
                        if (f.inputs & (kInB | kInBitOff)) r.ebx = Put(r.ebx, bv, w);
                        // The value goes into AH in addition to AL, which the line for kInA has
                        // already filled.
                        if (f.inputs & kHighA) r.eax = (r.eax & ~0xFF00u) | ((av & 0xFF) << 8);
                        if (f.inputs & kHighB) r.ebx = (r.ebx & ~0xFF00u) | ((bv & 0xFF) << 8);
                        // Only CL receives the count, and the rest of ECX keeps its filler. For
                        // kInOne CL is 1 because the host shifts by CL, while the guest's "by 1"
                        // encoding ignores it.
                        if (f.inputs & (kInCount | kInOne)) r.ecx = Put(r.ecx, cv, 8);
                        if (f.inputs & kInC) r.ecx = Put(r.ecx, cv, w);
                        // A byte immediate is sign-extended by the guest, so the host's multiplier
                        // must be extended too: 0xFE becomes 0xFFFE in CX. The guest's immediate
                        // is still the low byte, FE.
                        if (f.inputs & kInCx8) r.ecx = Put(r.ecx, uint32_t(Signed(cv & 0xFF, 8)), w);
                        if (f.inputs & kInD) r.edx = Put(r.edx, dv, w);
                        else if (f.before) r.edx = dv;
                        rows.push_back(r);
                    }
    return rows;
}

// All clear and all set, then two complementary halves so that no two flags can be confused.
const FlagSets kFlagSets = {{0, kArith}, {CF | ZF | AF, OF | SF | PF}};

// Only16 is required for tables such as the AFTER_CMP one, whose code holds two instructions,
// because Encode adjusts just the prefix at the very front.
enum class Code { Only16, Also32 };

void CheckFormsOn(const Core &core, bool code32, const std::string &where, const std::vector<Form> &forms,
                  const FlagSets &flag_sets) {
    SCOPED_TRACE(where);
    // One machine serves the whole table, so the setup cost is paid once per core and mode.
    Guest guest(core, code32);
    for (const Form &f : forms) {
        // ModRM r/m 4 means [SI] in 16-bit addressing, but in a 32-bit segment it announces a SIB
        // byte, so these encodings would be read as different instructions.
        if (code32 && (f.inputs & (kMemA | kMemB))) continue;
        const std::string row = std::string(core.name) + "/" + f.name;
            if (kNotOnCore.count(row)) continue;
            // The rows of a listed form still run, but their differences are only counted, not
            // reported.
            const bool known = kKnownFaults.count(row) != 0;
            int failures = 0, shown = 0;
            // Reseeded for each form, so the window's background does not depend on which forms
            // ran before.
            std::mt19937 pattern(0xF111u);
            uint8_t start[kMemBytes];
            for (uint32_t i = 0; i < kMemBytes; i++) start[i] = static_cast<uint8_t>(pattern());
            for (const Regs &in : Inputs(f, flag_sets)) {
                // Signedness is taken from the form's name: a signed division must be named
                // starting with "idiv". Otherwise it is filtered by the unsigned rule, and a row
                // that overflows could reach the host.
                if (f.kind == Kind::Div && !DividesCleanly(f, in, std::string(f.name).find("idiv") == 0)) continue;
                // Lays the operand out low byte first at the middle of the window. It overwrites
                // the previous row's operand, and the register keeps the same value for Expected
                // to read.
                if (f.inputs & (kMemA | kMemB))
                    for (int i = 0; i < f.width / 8; i++)
                        start[kMemMid + i] = static_cast<uint8_t>(((f.inputs & kMemA) ? in.eax : in.ebx) >> (8 * i));
                // The host's last row may have modified its window, so both sides start again from
                // the same bytes.
                std::memcpy(g_host_mem, start, kMemBytes);
                // Two copies, since both host functions overwrite their argument and the original
                // inputs are still needed for Expected and the guest.
                Regs host = in, folded = in;
                f.host(host);
                uint32_t res = (f.inputs & kHighA) ? (host.eax >> 8) & 0xFF : host.eax & Mask(f.width);
                if (f.inputs & kMemA) {
                    res = 0;
                    // Reads from the highest byte down to undo the little-endian order: bytes 34
                    // 12 give 0x1234.
                    for (int i = f.width / 8 - 1; i >= 0; i--) res = (res << 8) | g_host_mem[kMemMid + i];
                }
                const std::vector<uint8_t> want_mem(g_host_mem, g_host_mem + kMemBytes);
                // Leaves in folded the flags as they stand between the compare and the tested
                // instruction. Without a first instruction they remain the input flags.
                if (f.before) f.before(folded);
                const Regs want = Expected(f, in, folded.flags, host, res);
                const std::string d = Difference(want, want_mem.data(), guest.Run(Encode(f, in, code32), in, start));
                if (d.empty()) continue;
                failures++;
                // Printing stops after four rows per form, as one wrong flag can fail thousands of
                // rows; the count continues.
                if (!known && shown < 4) {
                    shown++;
                    ADD_FAILURE() << where << " " << f.name << " from " << Describe(in) << d;
                }
            }
            if (known) {
                // Makes an outdated entry in the known-fault list fail the test, so that it gets
                // removed once the form works.
                EXPECT_GT(failures, 0) << row << " is listed as a known fault but passes";
            }
    }
}

// Register forms run in a 32-bit code segment too; memory forms use 16-bit addressing.
void CheckForms(const std::vector<Form> &forms, Code code = Code::Also32,
                const FlagSets &flag_sets = kFlagSets) {
    for (const Core &core : Cores())
        for (bool code32 : {false, true}) {
            // The 16-bit pass runs for every table; only the second pass is optional.
            if (code32 && code == Code::Only16) continue;
            CheckFormsOn(core, code32, std::string(core.name) + (code32 ? " (32-bit code)" : ""), forms,
                         flag_sets);
        }
}

// GTEST_SKIP returns from the enclosing function, so this belongs directly in the test body and
// ahead of CheckForms. The trailing static_assert exists to take the semicolon written after the
// macro.
#define SKIP_OFF_X86_64()                                             \
    if (!kHostRuns) {                                                 \
        GTEST_SKIP() << "the reference runs on an x86-64 host only"; \
    }                                                                 \
    static_assert(true, "")

// E,G register forms with E = AL/AX/EAX and G = BL/BX/EBX.
#define ALU(name, kind, op8, opv, mn)                                                                       \
    Form{name "8", HOST(mn "b %%bl, %%al"), {op8, 0xD8}, 8, kind, kInA | kInB},                              \
        Form{name "16", HOST(mn "w %%bx, %%ax"), {opv, 0xD8}, 16, kind, kInA | kInB},                        \
        Form{name "32", HOST(mn "l %%ebx, %%eax"), {0x66, opv, 0xD8}, 32, kind, kInA | kInB}

// ModRM D8h means register operands with BX as source and AX as destination. The inputs let A and
// B meet in every pairing of the table, equal operands and both carry-in values included, which
// ADC and SBB need.
TEST(HostReference, ArithmeticAndLogic) {
    SKIP_OFF_X86_64();
    CheckForms({
        ALU("add", Kind::Arith, 0x00, 0x01, "add"),
        ALU("or", Kind::Logic, 0x08, 0x09, "or"),
        ALU("adc", Kind::Arith, 0x10, 0x11, "adc"),
        ALU("sbb", Kind::Arith, 0x18, 0x19, "sbb"),
        ALU("and", Kind::Logic, 0x20, 0x21, "and"),
        ALU("sub", Kind::Arith, 0x28, 0x29, "sub"),
        ALU("xor", Kind::Logic, 0x30, 0x31, "xor"),
        ALU("cmp", Kind::Arith, 0x38, 0x39, "cmp"),
        ALU("test", Kind::Logic, 0x84, 0x85, "test"),
        Form{"add32 83 /0 ib", HOST("addl $-3, %%eax"), {0x66, 0x83, 0xC0, 0xFD}, 32, Kind::Arith, kInA},
        Form{"sub32 81 /5 id", HOST("subl $0x80000001, %%eax"), {0x66, 0x81, 0xE8, 0x01, 0x00, 0x00, 0x80}, 32,
             Kind::Arith, kInA},
        Form{"inc8", HOST("incb %%al"), {0xFE, 0xC0}, 8, Kind::Arith, kInA},
        Form{"inc16", HOST("incw %%ax"), {0x40}, 16, Kind::Arith, kInA},
        Form{"inc32", HOST("incl %%eax"), {0x66, 0x40}, 32, Kind::Arith, kInA},
        Form{"dec8", HOST("decb %%al"), {0xFE, 0xC8}, 8, Kind::Arith, kInA},
        Form{"dec16", HOST("decw %%ax"), {0x48}, 16, Kind::Arith, kInA},
        Form{"dec32", HOST("decl %%eax"), {0x66, 0x48}, 32, Kind::Arith, kInA},
        Form{"neg8", HOST("negb %%al"), {0xF6, 0xD8}, 8, Kind::Arith, kInA},
        Form{"neg16", HOST("negw %%ax"), {0xF7, 0xD8}, 16, Kind::Arith, kInA},
        Form{"neg32", HOST("negl %%eax"), {0x66, 0xF7, 0xD8}, 32, Kind::Arith, kInA},
        Form{"not8", HOST("notb %%al"), {0xF6, 0xD0}, 8, Kind::Plain, kInA},
        Form{"not16", HOST("notw %%ax"), {0xF7, 0xD0}, 16, Kind::Plain, kInA},
        Form{"not32", HOST("notl %%eax"), {0x66, 0xF7, 0xD0}, 32, Kind::Plain, kInA},
    });
}

// One group operation in its three count encodings: by 1, by CL and by an immediate (the host
// takes every count from CL, which it masks the same way).
#define SHIFT_W(name, kind, reg, w, suffix, areg, pfx, op1, opcl, opib)                                          \
    Form{#name #w " by 1", HOST(#name suffix " %%cl, %%" areg), {pfx op1, uint8_t(0xC0 + (reg) * 8)}, w, kind,    \
         kInA | kInOne},                                                                                          \
        Form{#name #w " by cl", HOST(#name suffix " %%cl, %%" areg), {pfx opcl, uint8_t(0xC0 + (reg) * 8)}, w,    \
             kind, kInA | kInCount},                                                                              \
        Form{#name #w " by ib", HOST(#name suffix " %%cl, %%" areg), {pfx opib, uint8_t(0xC0 + (reg) * 8)}, w,    \
             kind, kInA | kInCount, Imm::Cl}
#define NOPFX
// Carries its own comma so that it can vanish: {pfx op1, ...} becomes {0x66, 0xD1, ...} with P66
// and {0xD1, ...} with NOPFX.
#define P66 0x66,
// reg is the operation number within the shift group and lands in the middle bits of ModRM: 4 for
// SHL gives 0xC0 + 32 = 0xE0 with AL, AX or EAX as the operand.
#define SHIFT(name, kind, reg)                                          \
    SHIFT_W(name, kind, reg, 8, "b", "al", NOPFX, 0xD0, 0xD2, 0xC0),      \
        SHIFT_W(name, kind, reg, 16, "w", "ax", NOPFX, 0xD1, 0xD3, 0xC1), \
        SHIFT_W(name, kind, reg, 32, "l", "eax", P66, 0xD1, 0xD3, 0xC1)

// Group number 6 is written out separately at the end: it is a second encoding of the left shift,
// so its host side is the ordinary SHL.
TEST(HostReference, ShiftsAndRotates) {
    SKIP_OFF_X86_64();
    CheckForms({
        SHIFT(rol, Kind::Rol, 0),
        SHIFT(ror, Kind::Ror, 1),
        SHIFT(rcl, Kind::Rcl, 2),
        SHIFT(rcr, Kind::Rcr, 3),
        SHIFT(shl, Kind::Shl, 4),
        SHIFT(shr, Kind::Shr, 5),
        SHIFT(sar, Kind::Sar, 7),
        Form{"sal16 /6 by cl", HOST("shlw %%cl, %%ax"), {0xD3, 0xF0}, 16, Kind::Shl, kInA | kInCount},
    });
}

// Two operands of 14 values, 40 counts and two flag patterns make 15,680 rows per form and core.
// The 16-bit forms include counts above 16, where Expected supplies result and flags itself.
TEST(HostReference, DoubleShifts) {
    SKIP_OFF_X86_64();
    CheckForms({
        Form{"shld16 cl", HOST("shldw %%cl, %%bx, %%ax"), {0x0F, 0xA5, 0xD8}, 16, Kind::Shld, kInA | kInB | kInCount},
        Form{"shld16 ib", HOST("shldw %%cl, %%bx, %%ax"), {0x0F, 0xA4, 0xD8}, 16, Kind::Shld, kInA | kInB | kInCount,
             Imm::Cl},
        Form{"shld32 cl", HOST("shldl %%cl, %%ebx, %%eax"), {0x66, 0x0F, 0xA5, 0xD8}, 32, Kind::Shld,
             kInA | kInB | kInCount},
        Form{"shld32 ib", HOST("shldl %%cl, %%ebx, %%eax"), {0x66, 0x0F, 0xA4, 0xD8}, 32, Kind::Shld,
             kInA | kInB | kInCount, Imm::Cl},
        Form{"shrd16 cl", HOST("shrdw %%cl, %%bx, %%ax"), {0x0F, 0xAD, 0xD8}, 16, Kind::Shrd, kInA | kInB | kInCount},
        Form{"shrd16 ib", HOST("shrdw %%cl, %%bx, %%ax"), {0x0F, 0xAC, 0xD8}, 16, Kind::Shrd, kInA | kInB | kInCount,
             Imm::Cl},
        Form{"shrd32 cl", HOST("shrdl %%cl, %%ebx, %%eax"), {0x66, 0x0F, 0xAD, 0xD8}, 32, Kind::Shrd,
             kInA | kInB | kInCount},
        Form{"shrd32 ib", HOST("shrdl %%cl, %%ebx, %%eax"), {0x66, 0x0F, 0xAC, 0xD8}, 32, Kind::Shrd,
             kInA | kInB | kInCount, Imm::Cl},
    }, Code::Only16);
}

// Bit tests with the offset in BX/EBX (register form) or in an immediate (group 0F BA), and the
// bit scans of BX/EBX into AX/EAX.
#define BITTEST(name, opr, grp)                                                                                  \
    Form{name "16", HOST(name "w %%bx, %%ax"), {0x0F, opr, 0xD8}, 16, Kind::Bt, kInA | kInB},                  \
        Form{name "32", HOST(name "l %%ebx, %%eax"), {0x66, 0x0F, opr, 0xD8}, 32, Kind::Bt, kInA | kInB},      \
        Form{name "16 ib", HOST(name "w %%cx, %%ax"), {0x0F, 0xBA, uint8_t(0xC0 + (grp) * 8)}, 16, Kind::Bt,   \
             kInA | kInCount, Imm::Cl},                                                                          \
        Form{name "32 ib", HOST(name "l %%ecx, %%eax"), {0x66, 0x0F, 0xBA, uint8_t(0xC0 + (grp) * 8)}, 32,     \
             Kind::Bt, kInA | kInCount, Imm::Cl}

// For register operands the offset counts modulo the width. That is why the host may use all of CX
// where the guest has CL as an immediate: the low four or five bits are the same. The scans use
// ModRM C3h, which reverses the roles to AX as destination and BX as source.
TEST(HostReference, BitTestsAndScans) {
    SKIP_OFF_X86_64();
    CheckForms({
        BITTEST("bt", 0xA3, 4),
        BITTEST("bts", 0xAB, 5),
        BITTEST("btr", 0xB3, 6),
        BITTEST("btc", 0xBB, 7),
        Form{"bsf16", HOST("bsfw %%bx, %%ax"), {0x0F, 0xBC, 0xC3}, 16, Kind::Bsf, kInA | kInB},
        Form{"bsf32", HOST("bsfl %%ebx, %%eax"), {0x66, 0x0F, 0xBC, 0xC3}, 32, Kind::Bsf, kInA | kInB},
        Form{"bsr16", HOST("bsrw %%bx, %%ax"), {0x0F, 0xBD, 0xC3}, 16, Kind::Bsf, kInA | kInB},
        Form{"bsr32", HOST("bsrl %%ebx, %%eax"), {0x66, 0x0F, 0xBD, 0xC3}, 32, Kind::Bsf, kInA | kInB},
    });
}

// An immediate cannot vary inside fixed host code, so those forms copy BX to AX on the host and
// multiply by CX, giving what the guest computes from source and immediate. The MOV leaves the
// flags alone. EAX is not an input there because it is overwritten.
TEST(HostReference, MultiplyAndDivide) {
    SKIP_OFF_X86_64();
    CheckForms({
        Form{"mul8", HOST("mulb %%bl"), {0xF6, 0xE3}, 8, Kind::Mul, kInA | kInB},
        Form{"mul16", HOST("mulw %%bx"), {0xF7, 0xE3}, 16, Kind::Mul, kInA | kInB},
        Form{"mul32", HOST("mull %%ebx"), {0x66, 0xF7, 0xE3}, 32, Kind::Mul, kInA | kInB},
        Form{"imul8", HOST("imulb %%bl"), {0xF6, 0xEB}, 8, Kind::Imul1, kInA | kInB},
        Form{"imul16", HOST("imulw %%bx"), {0xF7, 0xEB}, 16, Kind::Imul1, kInA | kInB},
        Form{"imul32", HOST("imull %%ebx"), {0x66, 0xF7, 0xEB}, 32, Kind::Imul1, kInA | kInB},
        Form{"imul16 r,rm", HOST("imulw %%bx, %%ax"), {0x0F, 0xAF, 0xC3}, 16, Kind::ImulN, kInA | kInB},
        Form{"imul32 r,rm", HOST("imull %%ebx, %%eax"), {0x66, 0x0F, 0xAF, 0xC3}, 32, Kind::ImulN, kInA | kInB},
        Form{"imul16 r,rm,iw", HOST("movw %%bx, %%ax\n\timulw %%cx, %%ax"), {0x69, 0xC3}, 16, Kind::ImulN,
             kInB | kInC, Imm::Cx},
        Form{"imul32 r,rm,id", HOST("movl %%ebx, %%eax\n\timull %%ecx, %%eax"), {0x66, 0x69, 0xC3}, 32,
             Kind::ImulN, kInB | kInC, Imm::Cx},
        Form{"imul16 r,rm,ib", HOST("movw %%bx, %%ax\n\timulw %%cx, %%ax"), {0x6B, 0xC3}, 16, Kind::ImulN,
             kInB | kInCx8, Imm::Cl},
        Form{"imul32 r,rm,ib", HOST("movl %%ebx, %%eax\n\timull %%ecx, %%eax"), {0x66, 0x6B, 0xC3}, 32,
             Kind::ImulN, kInB | kInCx8, Imm::Cl},
        Form{"div8", HOST("divb %%bl"), {0xF6, 0xF3}, 8, Kind::Div, kInA | kInB},
        Form{"div16", HOST("divw %%bx"), {0xF7, 0xF3}, 16, Kind::Div, kInA | kInB | kInD},
        Form{"div32", HOST("divl %%ebx"), {0x66, 0xF7, 0xF3}, 32, Kind::Div, kInA | kInB | kInD},
        Form{"idiv8", HOST("idivb %%bl"), {0xF6, 0xFB}, 8, Kind::Div, kInA | kInB},
        Form{"idiv16", HOST("idivw %%bx"), {0xF7, 0xFB}, 16, Kind::Div, kInA | kInB | kInD},
        Form{"idiv32", HOST("idivl %%ebx"), {0x66, 0xF7, 0xFB}, 32, Kind::Div, kInA | kInB | kInD},
    });
}

// CMPXCHG compares the accumulator with BX and stores CX when they match. Both operands come from
// the same value table, so equal and unequal pairs both occur and each path is taken. XADD is
// covered here for its exchange as well as for its sum.
TEST(HostReference, MovesExchangesAndConversions) {
    SKIP_OFF_X86_64();
    CheckForms({
        Form{"movzx16 r,rm8", HOST("movzbw %%bl, %%ax"), {0x0F, 0xB6, 0xC3}, 8, Kind::Plain, kInB},
        Form{"movzx32 r,rm8", HOST("movzbl %%bl, %%eax"), {0x66, 0x0F, 0xB6, 0xC3}, 8, Kind::Plain, kInB},
        Form{"movzx32 r,rm16", HOST("movzwl %%bx, %%eax"), {0x66, 0x0F, 0xB7, 0xC3}, 16, Kind::Plain, kInB},
        Form{"movsx16 r,rm8", HOST("movsbw %%bl, %%ax"), {0x0F, 0xBE, 0xC3}, 8, Kind::Plain, kInB},
        Form{"movsx32 r,rm8", HOST("movsbl %%bl, %%eax"), {0x66, 0x0F, 0xBE, 0xC3}, 8, Kind::Plain, kInB},
        Form{"movsx32 r,rm16", HOST("movswl %%bx, %%eax"), {0x66, 0x0F, 0xBF, 0xC3}, 16, Kind::Plain, kInB},
        Form{"bswap eax", HOST("bswapl %%eax"), {0x66, 0x0F, 0xC8}, 32, Kind::Plain, kInA},
        Form{"bswap ebx", HOST("bswapl %%ebx"), {0x66, 0x0F, 0xCB}, 32, Kind::Plain, kInB},
        Form{"xadd8", HOST("xaddb %%bl, %%al"), {0x0F, 0xC0, 0xD8}, 8, Kind::Arith, kInA | kInB},
        Form{"xadd16", HOST("xaddw %%bx, %%ax"), {0x0F, 0xC1, 0xD8}, 16, Kind::Arith, kInA | kInB},
        Form{"xadd32", HOST("xaddl %%ebx, %%eax"), {0x66, 0x0F, 0xC1, 0xD8}, 32, Kind::Arith, kInA | kInB},
        Form{"cmpxchg8", HOST("cmpxchgb %%cl, %%bl"), {0x0F, 0xB0, 0xCB}, 8, Kind::Arith, kInA | kInB | kInC},
        Form{"cmpxchg16", HOST("cmpxchgw %%cx, %%bx"), {0x0F, 0xB1, 0xCB}, 16, Kind::Arith, kInA | kInB | kInC},
        Form{"cmpxchg32", HOST("cmpxchgl %%ecx, %%ebx"), {0x66, 0x0F, 0xB1, 0xCB}, 32, Kind::Arith,
             kInA | kInB | kInC},
        Form{"cbw", HOST("cbtw"), {0x98}, 8, Kind::Plain, kInA},
        Form{"cwde", HOST("cwtl"), {0x66, 0x98}, 16, Kind::Plain, kInA},
        Form{"cwd", HOST("cwtd"), {0x99}, 16, Kind::Plain, kInA | kInD},
        Form{"cdq", HOST("cltd"), {0x66, 0x99}, 32, Kind::Plain, kInA | kInD},
    });
}

// The byte registers AH and BH as operands (an A operand in AH is in AL too, a B operand in BH is
// in BL too).
TEST(HostReference, HighByteRegisters) {
    SKIP_OFF_X86_64();
    // The kHigh bits are paired with kInA or kInB because Inputs places the varied value in AH or
    // BH; without the kIn bit that value would always be 0.
    const uint32_t ah = kInA | kHighA, bh = kInB | kHighB;
    CheckForms({
        Form{"add8 ah,bh", HOST("addb %%bh, %%ah"), {0x00, 0xFC}, 8, Kind::Arith, ah | bh},
        Form{"sub8 bh,ah", HOST("subb %%ah, %%bh"), {0x28, 0xE7}, 8, Kind::Arith, ah | bh},
        Form{"adc8 bl,ah", HOST("adcb %%ah, %%bl"), {0x12, 0xDC}, 8, Kind::Arith, ah | kInB},
        Form{"xor8 al,bh", HOST("xorb %%bh, %%al"), {0x32, 0xC7}, 8, Kind::Logic, kInA | bh},
        Form{"neg8 ah", HOST("negb %%ah"), {0xF6, 0xDC}, 8, Kind::Arith, ah},
        Form{"not8 bh", HOST("notb %%bh"), {0xF6, 0xD7}, 8, Kind::Plain, bh},
        Form{"inc8 ah", HOST("incb %%ah"), {0xFE, 0xC4}, 8, Kind::Arith, ah},
        Form{"dec8 bh", HOST("decb %%bh"), {0xFE, 0xCF}, 8, Kind::Arith, bh},
        Form{"shl8 ah,cl", HOST("shlb %%cl, %%ah"), {0xD2, 0xE4}, 8, Kind::Shl, ah | kInCount},
        Form{"rcr8 ah,cl", HOST("rcrb %%cl, %%ah"), {0xD2, 0xDC}, 8, Kind::Rcr, ah | kInCount},
        Form{"rol8 ah,ib", HOST("rolb %%cl, %%ah"), {0xC0, 0xC4}, 8, Kind::Rol, ah | kInCount, Imm::Cl},
        Form{"sar8 ah,1", HOST("sarb %%cl, %%ah"), {0xD0, 0xFC}, 8, Kind::Sar, ah | kInOne},
        Form{"mul8 bh", HOST("mulb %%bh"), {0xF6, 0xE7}, 8, Kind::Mul, kInA | bh},
        Form{"imul8 bh", HOST("imulb %%bh"), {0xF6, 0xEF}, 8, Kind::Imul1, kInA | bh},
        Form{"div8 bh", HOST("divb %%bh"), {0xF6, 0xF7}, 8, Kind::Div, kInA | bh},
        Form{"idiv8 bh", HOST("idivb %%bh"), {0xF6, 0xFF}, 8, Kind::Div, kInA | bh},
        Form{"movzx32 eax,bh", HOST("movzbl %%bh, %%eax"), {0x66, 0x0F, 0xB6, 0xC7}, 8, Kind::Plain, bh},
        Form{"movsx16 ax,ah", HOST("movsbw %%ah, %%ax"), {0x0F, 0xBE, 0xC4}, 8, Kind::Plain, ah},
        Form{"movsx32 ebx,ah", HOST("movsbl %%ah, %%ebx"), {0x66, 0x0F, 0xBE, 0xDC}, 8, Kind::Plain, ah},
        Form{"xadd8 ah,bh", HOST("xaddb %%bh, %%ah"), {0x0F, 0xC0, 0xFC}, 8, Kind::Arith, ah | bh},
        Form{"cmpxchg8 bh,ah", HOST("cmpxchgb %%ah, %%bh"), {0x0F, 0xB0, 0xE7}, 8, Kind::Arith, kInA | bh},
    });
}

// Every combination of the six flags held in FLAGS with nothing recorded: the sixteen conditions
// on the guest against the host's own SETcc.
TEST(HostReference, ConditionsOfStoredFlags) {
    SKIP_OFF_X86_64();
    std::vector<uint32_t> patterns;
    const uint32_t bits[6] = {CF, PF, AF, ZF, SF, OF};
    // n is read as a subset of the six flags: n = 5 picks the first and third, CF and AF, for a
    // FLAGS value of 0x11.
    for (uint32_t n = 0; n < 64; n++) {
        uint32_t f = 0;
        for (int i = 0; i < 6; i++)
            if (n & (1u << i)) f |= bits[i];
        patterns.push_back(f);
#if defined(__x86_64__)
        uint8_t host[16];
        uint64_t fl = f | 2;
        // The array is passed as a pointer in a register, so moving the stack pointer does not
        // disturb it. The stores through it are covered by the "memory" clobber, as the array is
        // not listed as an output.
        asm volatile(
            "lea -128(%%rsp), %%rsp\n\tpushq %1\n\tpopfq\n\t"
            "seto 0(%0)\n\tsetno 1(%0)\n\tsetb 2(%0)\n\tsetnb 3(%0)\n\tsetz 4(%0)\n\tsetnz 5(%0)\n\t"
            "setbe 6(%0)\n\tsetnbe 7(%0)\n\tsets 8(%0)\n\tsetns 9(%0)\n\tsetp 10(%0)\n\tsetnp 11(%0)\n\t"
            "setl 12(%0)\n\tsetnl 13(%0)\n\tsetle 14(%0)\n\tsetnle 15(%0)\n\tlea 128(%%rsp), %%rsp"
            :
            : "r"(host), "r"(fl)
            : "cc", "memory");
        // Checks Condition itself against the processor before CheckForms relies on it to judge
        // the guest. ASSERT stops the test here, as later results would mean nothing if it were
        // wrong.
        for (int cc = 0; cc < 16; cc++) ASSERT_EQ(host[cc], Condition(f, cc) ? 1 : 0) << "flags " << f << " cc " << cc;
#endif
    }
    // The forms have no varying operands and there is a single flag set, so each one runs 64
    // times, once per pattern. The SETcc forms also show that a byte register is written without
    // touching the rest of its register.
    CheckForms({Form{"nop", HOST("nop"), {0x90}, 16, Kind::Plain, 0},
                Form{"seto ah", HOST("seto %%ah"), {0x0F, 0x90, 0xC4}, 8, Kind::Plain, 0},
                Form{"setb bh", HOST("setb %%bh"), {0x0F, 0x92, 0xC7}, 8, Kind::Plain, 0},
                Form{"setbe cl", HOST("setbe %%cl"), {0x0F, 0x96, 0xC1}, 8, Kind::Plain, 0},
                Form{"setp dh", HOST("setp %%dh"), {0x0F, 0x9A, 0xC6}, 8, Kind::Plain, 0},
                Form{"setnle al", HOST("setnle %%al"), {0x0F, 0x9F, 0xC0}, 8, Kind::Plain, 0}},
               Code::Also32, {patterns});
}

// Memory operands at DS:SI: read-modify-write destinations, sources, and bit strings addressed by
// a signed register offset reaching below and above the operand.
TEST(HostReference, MemoryOperands) {
    SKIP_OFF_X86_64();
    // kMemA marks the memory operand as the destination, which is then read back as the result;
    // kMemB marks it as a source taken from EBX. CMPXCHG uses src although it may write memory,
    // because its memory operand is the B value.
    const uint32_t dst = kInA | kMemA, src = kInB | kMemB;
    CheckForms({
        Form{"add32 [si],ebx", HOST("addl %%ebx, (%%rsi)"), {0x66, 0x01, 0x1C}, 32, Kind::Arith, dst | kInB},
        Form{"adc16 [si],bx", HOST("adcw %%bx, (%%rsi)"), {0x11, 0x1C}, 16, Kind::Arith, dst | kInB},
        Form{"sub8 [si],bl", HOST("subb %%bl, (%%rsi)"), {0x28, 0x1C}, 8, Kind::Arith, dst | kInB},
        Form{"and32 [si],ebx", HOST("andl %%ebx, (%%rsi)"), {0x66, 0x21, 0x1C}, 32, Kind::Logic, dst | kInB},
        Form{"cmp32 [si],ebx", HOST("cmpl %%ebx, (%%rsi)"), {0x66, 0x39, 0x1C}, 32, Kind::Arith, dst | kInB},
        Form{"test16 [si],bx", HOST("testw %%bx, (%%rsi)"), {0x85, 0x1C}, 16, Kind::Logic, dst | kInB},
        Form{"sbb32 eax,[si]", HOST("sbbl (%%rsi), %%eax"), {0x66, 0x1B, 0x04}, 32, Kind::Arith, kInA | src},
        Form{"inc32 [si]", HOST("incl (%%rsi)"), {0x66, 0xFF, 0x04}, 32, Kind::Arith, dst},
        Form{"dec8 [si]", HOST("decb (%%rsi)"), {0xFE, 0x0C}, 8, Kind::Arith, dst},
        Form{"neg16 [si]", HOST("negw (%%rsi)"), {0xF7, 0x1C}, 16, Kind::Arith, dst},
        Form{"not32 [si]", HOST("notl (%%rsi)"), {0x66, 0xF7, 0x14}, 32, Kind::Plain, dst},
        Form{"shl32 [si],cl", HOST("shll %%cl, (%%rsi)"), {0x66, 0xD3, 0x24}, 32, Kind::Shl, dst | kInCount},
        Form{"sar8 [si],cl", HOST("sarb %%cl, (%%rsi)"), {0xD2, 0x3C}, 8, Kind::Sar, dst | kInCount},
        Form{"rol16 [si],cl", HOST("rolw %%cl, (%%rsi)"), {0xD3, 0x04}, 16, Kind::Rol, dst | kInCount},
        Form{"rcr32 [si],cl", HOST("rcrl %%cl, (%%rsi)"), {0x66, 0xD3, 0x1C}, 32, Kind::Rcr, dst | kInCount},
        Form{"rcl8 [si],ib", HOST("rclb %%cl, (%%rsi)"), {0xC0, 0x14}, 8, Kind::Rcl, dst | kInCount, Imm::Cl},
        Form{"shr16 [si],ib", HOST("shrw %%cl, (%%rsi)"), {0xC1, 0x2C}, 16, Kind::Shr, dst | kInCount, Imm::Cl},
        Form{"shld32 [si],ebx,cl", HOST("shldl %%cl, %%ebx, (%%rsi)"), {0x66, 0x0F, 0xA5, 0x1C}, 32, Kind::Shld,
             dst | kInB | kInCount},
        Form{"shrd32 [si],ebx,ib", HOST("shrdl %%cl, %%ebx, (%%rsi)"), {0x66, 0x0F, 0xAC, 0x1C}, 32, Kind::Shrd,
             dst | kInB | kInCount, Imm::Cl},
        Form{"bt32 [si],ebx", HOST("btl %%ebx, (%%rsi)"), {0x66, 0x0F, 0xA3, 0x1C}, 32, Kind::Bt, dst | kInBitOff},
        Form{"bts16 [si],bx", HOST("btsw %%bx, (%%rsi)"), {0x0F, 0xAB, 0x1C}, 16, Kind::Bt, dst | kInBitOff},
        Form{"btr32 [si],ebx", HOST("btrl %%ebx, (%%rsi)"), {0x66, 0x0F, 0xB3, 0x1C}, 32, Kind::Bt, dst | kInBitOff},
        Form{"btc16 [si],bx", HOST("btcw %%bx, (%%rsi)"), {0x0F, 0xBB, 0x1C}, 16, Kind::Bt, dst | kInBitOff},
        Form{"bsf32 eax,[si]", HOST("bsfl (%%rsi), %%eax"), {0x66, 0x0F, 0xBC, 0x04}, 32, Kind::Bsf, kInA | src},
        Form{"bsr16 ax,[si]", HOST("bsrw (%%rsi), %%ax"), {0x0F, 0xBD, 0x04}, 16, Kind::Bsf, kInA | src},
        Form{"mul32 [si]", HOST("mull (%%rsi)"), {0x66, 0xF7, 0x24}, 32, Kind::Mul, kInA | src},
        Form{"imul16 [si]", HOST("imulw (%%rsi)"), {0xF7, 0x2C}, 16, Kind::Imul1, kInA | src},
        Form{"imul32 eax,[si]", HOST("imull (%%rsi), %%eax"), {0x66, 0x0F, 0xAF, 0x04}, 32, Kind::ImulN, kInA | src},
        Form{"imul32 eax,[si],id", HOST("movl (%%rsi), %%eax\n\timull %%ecx, %%eax"), {0x66, 0x69, 0x04}, 32,
             Kind::ImulN, src | kInC, Imm::Cx},
        Form{"div32 [si]", HOST("divl (%%rsi)"), {0x66, 0xF7, 0x34}, 32, Kind::Div, kInA | kInD | src},
        Form{"idiv8 [si]", HOST("idivb (%%rsi)"), {0xF6, 0x3C}, 8, Kind::Div, kInA | src},
        Form{"movzx32 eax,[si]8", HOST("movzbl (%%rsi), %%eax"), {0x66, 0x0F, 0xB6, 0x04}, 8, Kind::Plain, src},
        Form{"movsx32 eax,[si]16", HOST("movswl (%%rsi), %%eax"), {0x66, 0x0F, 0xBF, 0x04}, 16, Kind::Plain, src},
        Form{"xadd32 [si],ebx", HOST("xaddl %%ebx, (%%rsi)"), {0x66, 0x0F, 0xC1, 0x1C}, 32, Kind::Arith, dst | kInB},
        Form{"cmpxchg32 [si],ecx", HOST("cmpxchgl %%ecx, (%%rsi)"), {0x66, 0x0F, 0xB1, 0x0C}, 32, Kind::Arith,
             kInA | src | kInC},
        Form{"cmpxchg8 [si]", HOST("cmpxchgb %%cl, (%%rsi)"), {0x0F, 0xB0, 0x0C}, 8, Kind::Arith, kInA | src | kInC},
        // 32-bit addressing (67h): the bit string is not kept within 64 KiB, and [ESI] takes no SIB
        Form{"bt32 [esi],ebx", HOST("btl %%ebx, (%%rsi)"), {0x67, 0x66, 0x0F, 0xA3, 0x1E}, 32, Kind::Bt,
             dst | kInBitOff},
        Form{"btc16 [esi],bx", HOST("btcw %%bx, (%%rsi)"), {0x67, 0x0F, 0xBB, 0x1E}, 16, Kind::Bt, dst | kInBitOff},
        Form{"btr32 [esi],ebx", HOST("btrl %%ebx, (%%rsi)"), {0x67, 0x66, 0x0F, 0xB3, 0x1E}, 32, Kind::Bt,
             dst | kInBitOff},
        Form{"rcl32 [esi],cl", HOST("rcll %%cl, (%%rsi)"), {0x67, 0x66, 0xD3, 0x16}, 32, Kind::Rcl, dst | kInCount},
        Form{"xadd16 [esi],bx", HOST("xaddw %%bx, (%%rsi)"), {0x67, 0x0F, 0xC1, 0x1E}, 16, Kind::Arith, dst | kInB},
    }, Code::Only16);
}

// The same instructions after a CMP whose flags are still held in the lazy record: the carry
// that ADC, INC and RCL take in, the partial folds of the rotates and multiplications, and the
// instructions that drop the record without folding it.
#define AFTER_CMP(name, text, w, kind, inputs, ...)                                                       \
    Form {                                                                                                \
        name " after cmp", HOST("cmpl %%edx, %%eax\n\t" text), {0x66, 0x39, 0xD0, __VA_ARGS__}, w, kind, \
            inputs, Imm::None, HOST("cmpl %%edx, %%eax")                                                   \
    }

// ModRM D0h makes the first instruction CMP EAX,EDX, which changes no register, so the inputs
// still describe the second instruction's operands. The starting flags generally differ from the
// compare's, so a core that reads the wrong one of the two is noticed.
TEST(HostReference, AfterALazilyHeldCompare) {
    SKIP_OFF_X86_64();
    CheckForms({
        AFTER_CMP("adc32", "adcl %%ebx, %%eax", 32, Kind::Arith, kInA | kInB, 0x66, 0x11, 0xD8),
        AFTER_CMP("sbb8", "sbbb %%bl, %%al", 8, Kind::Arith, kInA | kInB, 0x18, 0xD8),
        AFTER_CMP("inc32", "incl %%eax", 32, Kind::Arith, kInA, 0x66, 0x40),
        AFTER_CMP("dec16", "decw %%ax", 16, Kind::Arith, kInA, 0x48),
        AFTER_CMP("not32", "notl %%eax", 32, Kind::Plain, kInA, 0x66, 0xF7, 0xD0),
        AFTER_CMP("rol16 by cl", "rolw %%cl, %%ax", 16, Kind::Rol, kInA | kInCount, 0xD3, 0xC0),
        AFTER_CMP("ror32 by cl", "rorl %%cl, %%eax", 32, Kind::Ror, kInA | kInCount, 0x66, 0xD3, 0xC8),
        AFTER_CMP("rcl8 by cl", "rclb %%cl, %%al", 8, Kind::Rcl, kInA | kInCount, 0xD2, 0xD0),
        AFTER_CMP("rcr32 by cl", "rcrl %%cl, %%eax", 32, Kind::Rcr, kInA | kInCount, 0x66, 0xD3, 0xD8),
        AFTER_CMP("shl8 by cl", "shlb %%cl, %%al", 8, Kind::Shl, kInA | kInCount, 0xD2, 0xE0),
        AFTER_CMP("sar16 by cl", "sarw %%cl, %%ax", 16, Kind::Sar, kInA | kInCount, 0xD3, 0xF8),
        AFTER_CMP("shld16 cl", "shldw %%cl, %%bx, %%ax", 16, Kind::Shld, kInA | kInCount, 0x0F, 0xA5, 0xD8),
        AFTER_CMP("shrd32 cl", "shrdl %%cl, %%ebx, %%eax", 32, Kind::Shrd, kInA | kInCount, 0x66, 0x0F, 0xAD, 0xD8),
        AFTER_CMP("bt32", "btl %%ebx, %%eax", 32, Kind::Bt, kInA | kInB, 0x66, 0x0F, 0xA3, 0xD8),
        AFTER_CMP("btc16", "btcw %%bx, %%ax", 16, Kind::Bt, kInA | kInB, 0x0F, 0xBB, 0xD8),
        AFTER_CMP("bsf32", "bsfl %%ebx, %%eax", 32, Kind::Bsf, kInA | kInB, 0x66, 0x0F, 0xBC, 0xC3),
        AFTER_CMP("bsr16", "bsrw %%bx, %%ax", 16, Kind::Bsf, kInA | kInB, 0x0F, 0xBD, 0xC3),
        AFTER_CMP("mul8", "mulb %%bl", 8, Kind::Mul, kInA | kInB, 0xF6, 0xE3),
        AFTER_CMP("imul32", "imull %%ebx", 32, Kind::Imul1, kInA | kInB, 0x66, 0xF7, 0xEB),
        AFTER_CMP("imul16 r,rm", "imulw %%bx, %%ax", 16, Kind::ImulN, kInA | kInB, 0x0F, 0xAF, 0xC3),
        AFTER_CMP("div32", "divl %%ebx", 32, Kind::Div, kInA | kInB | kInD, 0x66, 0xF7, 0xF3),
        AFTER_CMP("idiv16", "idivw %%bx", 16, Kind::Div, kInA | kInB | kInD, 0xF7, 0xFB),
        AFTER_CMP("xadd32", "xaddl %%ebx, %%eax", 32, Kind::Arith, kInA | kInB, 0x66, 0x0F, 0xC1, 0xD8),
        AFTER_CMP("cmpxchg32", "cmpxchgl %%ecx, %%ebx", 32, Kind::Arith, kInA | kInB | kInC, 0x66, 0x0F, 0xB1, 0xCB),
        AFTER_CMP("bswap eax", "bswapl %%eax", 32, Kind::Plain, kInA, 0x66, 0x0F, 0xC8),
    }, Code::Only16);
}

}  // namespace
