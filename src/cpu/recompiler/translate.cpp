// Block translation: the frame that decodes up to a block's limit of instructions, hands each
// to its family (translate_*.cpp) and closes the block; the first instruction no family
// translates ends the block and goes to the interpreter.
#include "cpu/recompiler/translate.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "cpu/paging.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "hardware/memory.h"
#include "cpu/recompiler/translate_inline.h"
#include "cpu/recompiler/translator.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kBlockBytesSoftLimit = kDynBlockBytesSoftLimit;

const void *const kRead[3] = {reinterpret_cast<const void *>(dynrec_read_byte),
                              reinterpret_cast<const void *>(dynrec_read_word),
                              reinterpret_cast<const void *>(dynrec_read_dword)};
const void *const kWrite[3] = {reinterpret_cast<const void *>(dynrec_write_byte),
                               reinterpret_cast<const void *>(dynrec_write_word),
                               reinterpret_cast<const void *>(dynrec_write_dword)};

enum class Family { Integer, Stack, Control, System, Fpu, None };

// Which family an opcode belongs to; the byte after it is peeked for 0F and group FF.
Family FamilyOf(const DynDecoder &d, uint8_t op) {
    const uint32_t next = d.At(d.pos);
    // Laid out by hand: the opcodes of each family stand in rows.
    // clang-format off
    switch (op) {
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
        case 0x60: case 0x61: case 0x68: case 0x6A: case 0x8F: case 0x9C: case 0x9D: case 0x9E:
        case 0x9F: case 0xA4: case 0xA5: case 0xA6: case 0xA7: case 0xAA: case 0xAB: case 0xAC:
        case 0xAD: case 0xAE: case 0xAF: case 0xC8: case 0xC9: case 0xF5: case 0xF8: case 0xF9:
        case 0xFC: case 0xFD:
            return Family::Stack;
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
        case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F:
        case 0xE0: case 0xE1: case 0xE2: case 0xE3: case 0xE8: case 0xE9: case 0xEA: case 0xEB:
        case 0x9A: case 0xC2: case 0xC3: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE:
        case 0xCF:
            return Family::Control;
        case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F: case 0x63:
        case 0x6C: case 0x6D: case 0x6E: case 0x6F: case 0x8C: case 0x8E: case 0xC4: case 0xC5:
        case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0xEC: case 0xED: case 0xEE: case 0xEF:
        case 0xF4: case 0xFA: case 0xFB:
            return Family::System;
        case 0x9B: case 0xD8: case 0xD9: case 0xDA: case 0xDB: case 0xDC: case 0xDD: case 0xDE:
        case 0xDF:
            return Family::Fpu;
    // clang-format on
        case 0xFE:
            return next <= 0xFF && ((next >> 3) & 7) == 7 ? Family::Control : Family::Integer;
        case 0xFF: {
            if (next > 0xFF) return Family::None;
            const uint32_t reg = (next >> 3) & 7;
            if (reg <= 1) return Family::Integer;
            if (reg == 6) return Family::Stack;
            return reg == 7 ? Family::None : Family::Control;
        }
        case 0x0F:
            if (next > 0xFF) return Family::None;
            if (next >= 0x80 && next <= 0x8F) return Family::Control;
            switch (next) {
                case 0x00: case 0x01: case 0x02: case 0x03: case 0x06: case 0x20: case 0x21: case 0x22:
                case 0x23: case 0xA0: case 0xA1: case 0xA2: case 0xA8: case 0xA9: case 0xB2: case 0xB4:
                case 0xB5:
                    return Family::System;
                default:
                    return Family::Integer;
            }
        default:
            return Family::Integer;
    }
}

// The one-byte opcodes with a ModR/M byte.
bool HasModRM(uint8_t op) {
    if (op < 0x40) return (op & 7) < 4;
    return op == 0x62 || op == 0x63 || op == 0x69 || op == 0x6B || (op >= 0x80 && op <= 0x8F) || op == 0xC0 ||
           op == 0xC1 || (op >= 0xC4 && op <= 0xC7) || (op >= 0xD0 && op <= 0xD3) || (op >= 0xD8 && op <= 0xDF) ||
           op == 0xF6 || op == 0xF7 || op == 0xFE || op == 0xFF;
}

// Whether the guest rewrote the ModR/M or SIB byte of the instruction often, as the decoder
// refuses one whose opcode it rewrote: a block covering them would be cleared by every rewrite
// (code sliding through the bytes it writes translated a block an instruction). Displacements
// and immediates are left out: code patches them on purpose, and is better served translated.
bool AddressingRewritten(const DynDecoder &d, uint8_t op) {
    if (!d.rewrites || !HasModRM(op)) return false;
    const uint32_t at = d.pos;
    if (at >= MEM_PAGESIZE) return false;
    if (d.rewrites[at] >= kDynRewriteLimit) return true;
    DynDecoder probe = d;
    const DynModRM m = probe.ModRM();
    const bool sib = d.addrsize32 && m.mem && m.rm == 4;
    return sib && at + 1 < MEM_PAGESIZE && d.rewrites[at + 1] >= kDynRewriteLimit;
}

// One instruction; false when it goes to the interpreter (nothing emitted then).
bool Instruction(Translator &t) {
    const uint8_t op = t.dec.Begin();
    if (t.dec.overrun || t.dec.refused || t.dec.Length() > kX86MaxInstructionBytes) return false;
    if (AddressingRewritten(t.dec, op)) return false;
    switch (FamilyOf(t.dec, op)) {
        case Family::Integer: return TranslateInteger(t, op);
        case Family::Stack: return TranslateStack(t, op);
        case Family::Control: return TranslateControl(t, op);
        case Family::System: return TranslateSystem(t, op);
        case Family::Fpu: return TranslateFpu(t, op);
        case Family::None: break;
    }
    return false;
}

}  // namespace

void Translator::ReadRM(uint32_t size, const DynModRM &m) {
    if (!m.mem) {
        LoadReg(size, HOST_R1, m.rm);
        return;
    }
    gen_mov_reg(w, HOST_R0, EA_REG);
    Call(kRead[SizeIndex(size)]);
    CheckFault();
}

void Translator::WriteRM(uint32_t size, const DynModRM &m, uint32_t value_reg) {
    if (!m.mem) {
        StoreReg(size, value_reg, m.rm);
        return;
    }
    if (value_reg != HOST_R1) gen_mov_reg(w, HOST_R1, value_reg);
    gen_mov_reg(w, HOST_R0, EA_REG);
    Call(kWrite[SizeIndex(size)]);
    CheckFault();
}

namespace {

using dyninline::Ahead;
using dyninline::DecodeAhead;

// What the instructions ahead do through one base and index pair and segment: how many of
// their operands the window forms take, and the displacement range of those.
struct WindowScan {
    uint32_t accesses = 0;
    int32_t lo = 0, hi = 0;
    bool writes = false;
};

constexpr uint32_t kWindowLookahead = 24;
constexpr uint32_t kWindowMinAccesses = 3;
constexpr int32_t kWindowMaxSpan = 255;  // a halfword access reaches 255 bytes from its base

// Decodes the instructions from the current one on, as long as they keep the registers of
// first and are of the kinds DecodeAhead knows, and sums up their operands that take a window
// through first's registers and segment.
WindowScan ScanWindow(const Translator &t, const DynModRM &first, uint32_t key, uint32_t regs) {
    WindowScan s;
    DynDecoder d = t.dec;
    d.pos = t.dec.start;
    bool any = false;
    // Instructions past the block's end only widen the range.
    for (uint32_t k = 0; k < kWindowLookahead; k++) {
        const uint8_t op = d.Begin();
        if (d.overrun || d.refused || d.rep_or_lock) break;
        Ahead a;
        if (!DecodeAhead(d, op, a)) break;
        const DynModRM &m = a.m;
        if (a.has_modrm && m.mem && a.takes && !m.disp_runtime && m.base >= 0 && m.seg == first.seg &&
            Translator::EaKey(m, d.addrsize32) == key) {
            const int32_t disp = static_cast<int16_t>(m.disp);
            const int32_t last = disp + static_cast<int32_t>(a.size) - 1;
            s.lo = any ? std::min(s.lo, disp) : disp;
            s.hi = any ? std::max(s.hi, last) : last;
            any = true;
            s.accesses++;
            s.writes |= a.write;
        }
        if (a.written & regs) break;
    }
    return s;
}

constexpr uint32_t kEspBit = 1u << Translator::kEspRegister;

// The pushes and pops from the current instruction on (near calls and returns among them,
// following a call the translator goes on through), with ESP changed by nothing else: the
// range of stack offsets they reach from ESP as it stands now.
WindowScan ScanStack(const Translator &t) {
    WindowScan s;
    DynDecoder d = t.dec;
    d.pos = t.dec.start;
    int32_t c = 0;
    bool any = false;
    // The return addresses of the calls followed, for the RETs the translator goes on after.
    uint32_t returns[Translator::kMaxFollowedCalls];
    uint32_t return_count = 0;
    auto access = [&](int32_t from, uint32_t bytes) {
        const int32_t last = from + static_cast<int32_t>(bytes) - 1;
        s.lo = any ? std::min(s.lo, from) : from;
        s.hi = any ? std::max(s.hi, last) : last;
        any = true;
        s.accesses++;
    };
    for (uint32_t k = 0; k < kWindowLookahead; k++) {
        const uint8_t op = d.Begin();
        if (d.overrun || d.refused || d.rep_or_lock) break;
        const uint32_t v = d.opsize32 ? 4 : 2;
        bool ends = false;
        if ((op >= 0x50 && op <= 0x57) || op == 0x68 || op == 0x6A) {
            if (op == 0x68) d.Imm(v);
            if (op == 0x6A) d.Byte();
            c -= static_cast<int32_t>(v);
            access(c, v);
        } else if (op >= 0x58 && op <= 0x5F) {
            access(c, v);
            c += static_cast<int32_t>(v);
            ends = op == 0x5C;
        } else if (op == 0xE8) {
            const uint32_t disp = v == 4 ? d.Dword() : static_cast<uint32_t>(static_cast<int16_t>(d.Word()));
            if (d.overrun || d.Length() > kX86MaxInstructionBytes) break;
            c -= static_cast<int32_t>(v);
            access(c, v);
            // Where the translator goes on at the target (Translator::ContinueAt).
            const uint32_t target = d.pos + disp;
            if (!t.Followable(d.pos, target, d.opsize32) || return_count == Translator::kMaxFollowedCalls) break;
            returns[return_count++] = d.pos;
            d.pos = target;
            continue;
        } else if (op == 0xC2 || op == 0xC3) {
            if (op == 0xC2) d.Word();
            access(c, v);
            // Back at the call's return address (Translator::ContinueAtReturn).
            if (op == 0xC3 && return_count && !d.overrun && d.Length() <= kX86MaxInstructionBytes) {
                c += static_cast<int32_t>(v);
                d.pos = returns[--return_count];
                continue;
            }
            ends = true;
        } else {
            Ahead a;
            if (!DecodeAhead(d, op, a)) break;
            if (a.written & kEspBit) break;
        }
        if (d.overrun || d.Length() > kX86MaxInstructionBytes || ends) break;
    }
    return s;
}

}  // namespace

// Opens a window at the start of an instruction over the operands ahead through m's registers
// and segment, when enough of them fall in a range: the range must not wrap at 64 KiB, must lie
// in one page, and the translation buffer must map that page directly for reading (and
// writing, with writes ahead) at one base. Where any of that fails when the block runs, it
// leaves in front of the instruction and the page's blocks are built again without windows.
bool Translator::OpenWindow(const DynModRM &m) {
    if (!windows_allowed || dec.addrsize32 || m.base < 0 || m.disp_runtime || w.Pos() != instruction_code_)
        return false;
    const uint32_t key = EaKey(m);
    const WindowScan s = ScanWindow(*this, m, key, EaRegs(m));
    if (s.accesses < kWindowMinAccesses || s.hi - s.lo > kWindowMaxSpan) return false;
    const uint32_t span = static_cast<uint32_t>(s.hi - s.lo);
    // The sum plus lo, no wrap up to plus hi.
    EmitSum(m, EA_BASE);
    gen_add_imm(w, EA_REG, EA_BASE, static_cast<uint32_t>(s.lo));
    Imm(dyninline::kScratch, 0xFFFF - span);
    w.Word(arm::CmpReg(EA_REG, dyninline::kScratch));
    WindowMiss(arm::kHI);
    gen_load(w, 4, TEMP1, REGS_BASE, SegBaseOffset(m.seg));
    gen_add_reg(w, EA_REG, EA_REG, TEMP1);
    EmitWindowPage(span, s.writes);
    gen_add_reg(w, EA_BASE, dyninline::kTable, EA_REG);
    ea_key_ = key;
    window_ = {true, s.writes, m.seg, s.lo, s.hi};
    dyn_stats.windows_opened++;
    w.changed_regs = 0;
    return true;
}

void Translator::WindowMiss(uint32_t cond) {
    faults.push_back({gen_branch_placeholder(w), index, dec.start, eip_at_, cond, BLOCKRET_INTERPRET | kBlockRetWindowMiss});
}

// The range of span bytes from the linear address in EA_REG in one page, which the translation
// buffer maps directly for reading (and writing, with writes) at one base: that base into
// kTable, else the block leaves through a window miss. Uses r0 and kScratch.
void Translator::EmitWindowPage(uint32_t span, bool writes) {
    using namespace dyninline;
    gen_add_imm(w, kScratch, EA_REG, span);
    gen_dp_reg(w, arm::kDpEor, kScratch, kScratch, EA_REG);
    w.Word(arm::LsrsImm(kScratch, kScratch, MEM_PAGE_SHIFT));
    WindowMiss(arm::kNE);
    EmitTableEntry(*this, false, kTable, kScratch);
    if (writes) {
        w.Word(arm::AddImm(kScratch, kScratch, static_cast<uint32_t>(arm::RotatedImm(TLB_SIZE))));
        w.Word(arm::LdrReg(HOST_R0, TLB_READ_BASE, kScratch, 2));
        w.Word(arm::CmpImm(kTable, 1));
        w.Word(arm::If(arm::kHS, arm::CmpReg(kTable, HOST_R0)));
        WindowMiss(arm::kNE);
    } else {
        w.Word(arm::CmpImm(kTable, 0));
        WindowMiss(arm::kEQ);
    }
}

void Translator::OperandAddress(const DynModRM &m, uint32_t size, bool write) {
    window_access = false;
    if (!dec.addrsize32 && m.base >= 0 && !m.disp_runtime) {
        const uint32_t key = EaKey(m);
        const uint32_t regs = EaRegs(m);
        if (!(ea_key_ == key && !(w.changed_regs & regs))) OpenWindow(m);
        const int32_t disp = static_cast<int16_t>(m.disp);
        if (window_.open && ea_key_ == key && !(w.changed_regs & regs) && window_.seg == m.seg &&
            (!write || window_.writes) && disp >= window_.lo &&
            disp + static_cast<int32_t>(size) - 1 <= window_.hi) {
            window_access = true;
            window_offset = static_cast<uint32_t>(disp - window_.lo);
            return;
        }
    }
    EffectiveAddress(m);
}

// Opens a window over the stack at the first push or pop of an instruction, when two or more
// pushes and pops ahead stay in a range from ESP: the range must not wrap at the stack's size,
// must lie in one page, and the page must be mapped directly for reading and writing at one
// base, as for the data windows. Keeps r1, r2 and TEMP1.
bool Translator::OpenStackWindow() {
    const WindowScan s = ScanStack(*this);
    if (s.accesses < kStackWindowMinAccesses || s.hi - s.lo > kWindowMaxSpan) return false;
    const uint32_t span = static_cast<uint32_t>(s.hi - s.lo);
    // The offset ESP + lo, and ESP + hi + 1 (where ESP may come to stand) within the stack.
    gen_load(w, 4, dyninline::kScratch, REGS_BASE, RegOffset(4, kEspRegister));
    gen_load(w, 4, HOST_R0, REGS_BASE, static_cast<uint32_t>(offsetof(CPU_HotState, stack_mask)));
    gen_dp_reg(w, arm::kDpAnd, EA_REG, dyninline::kScratch, HOST_R0);
    gen_add_imm(w, EA_REG, EA_REG, static_cast<uint32_t>(s.lo));
    gen_add_imm(w, HOST_R0, HOST_R0, 0u - (span + 1));
    w.Word(arm::CmpReg(EA_REG, HOST_R0));
    WindowMiss(arm::kHI);
    gen_load(w, 4, dyninline::kTable, REGS_BASE, SegBaseOffset(ss));
    gen_add_reg(w, EA_REG, EA_REG, dyninline::kTable);
    EmitWindowPage(span, true);
    gen_add_reg(w, TEMP2, dyninline::kTable, EA_REG);
    stack_ = {true, s.lo, s.hi, 0};
    w.changed_since_stack = 0;
    dyn_stats.windows_opened++;
    return true;
}

bool Translator::StackWindowAccess(uint32_t size, bool push, bool may_open, uint32_t &offset) {
    const bool first = !stack_op_done_;
    stack_op_done_ = true;
    if (!stack_.open || (w.changed_since_stack & (1u << kEspRegister))) {
        stack_.open = false;
        // Only before the instruction changed anything: a miss leaves in front of it.
        if (!first || !may_open || !windows_allowed || !OpenStackWindow()) return false;
    }
    const int32_t bytes = static_cast<int32_t>(size);
    const int32_t from = push ? stack_.at - bytes : stack_.at;
    if (from < stack_.lo || from + bytes - 1 > stack_.hi) return false;
    offset = static_cast<uint32_t>(from - stack_.lo);
    // ESP moves inside the range: no wrap, whatever the stack's size.
    gen_load(w, 4, HOST_R2, REGS_BASE, RegOffset(4, kEspRegister));
    gen_add_imm(w, HOST_R2, HOST_R2, static_cast<uint32_t>(push ? -bytes : bytes));
    gen_store(w, 4, HOST_R2, REGS_BASE, RegOffset(4, kEspRegister));
    w.changed_since_stack &= ~(1u << kEspRegister);
    stack_.at = push ? from : from + bytes;
    return true;
}

namespace {

constexpr uint32_t kHandOverRunLimit = 16;

// Forward branches join the code at instruction k: the record the instruction before left is
// not the one every path brings.
void JoinAt(Translator &t, uint32_t k) {
    if (t.JoinAt(k)) dyninline::known_record = {};
}

// Length-decodes one instruction of a kind that is never translated; false for anything else
// (translatable, or not known here).
bool SkipHandedOver(DynDecoder &d) {
    const uint8_t op = d.Begin();
    if (d.overrun || d.rep_or_lock) return false;
    const uint32_t vsize = d.opsize32 ? 4 : 2;
    switch (op) {
        case 0x06: case 0x07: case 0x0E: case 0x16: case 0x17: case 0x1E: case 0x1F:
        case 0x27: case 0x2F: case 0x37: case 0x3F: case 0x91: case 0x92: case 0x93: case 0x94:
        case 0x95: case 0x96: case 0x97: case 0x98: case 0x99: case 0x9C: case 0x9D:
        case 0x9E: case 0x9F: case 0xD7: case 0xEC:
        case 0xED: case 0xEE: case 0xEF: case 0xF5: case 0xF8: case 0xF9: case 0xFA: case 0xFB:
        case 0xFC: case 0xFD:
            return true;
        case 0xD4: case 0xD5: case 0xE4: case 0xE5: case 0xE6: case 0xE7: case 0x6A:
            d.Byte();
            break;
        case 0x68:
            d.Imm(vsize);
            break;
        case 0x8C: case 0x8E: case 0x86: case 0x87: case 0x8F:
            d.ModRM();
            break;
        case 0x69:
            d.ModRM();
            d.Imm(vsize);
            break;
        case 0x6B:
            d.ModRM();
            d.Byte();
            break;
        case 0xF6:
        case 0xF7: {
            const DynModRM m = d.ModRM();
            if (m.reg < 4) return false;
            break;
        }
        case 0x0F: {
            const uint8_t op2 = d.Byte();
            const bool modrm_only = (op2 >= 0x90 && op2 <= 0x9F) || op2 == 0xA3 || op2 == 0xAB || op2 == 0xAF ||
                                    op2 == 0xB3 || (op2 >= 0xB6 && op2 <= 0xB7) || (op2 >= 0xBB && op2 <= 0xBF) ||
                                    op2 == 0xA5 || op2 == 0xAD;
            if (op2 == 0xA4 || op2 == 0xAC || op2 == 0xBA) {
                d.ModRM();
                d.Byte();
            } else if (modrm_only) {
                d.ModRM();
            } else {
                return false;
            }
            break;
        }
        default:
            return false;
    }
    return !d.overrun && d.Length() <= kX86MaxInstructionBytes;
}

// How many instructions from offset on go to the interpreter together (at least one).
uint8_t HandOverRun(const uint8_t *host, uint32_t offset, bool big) {
    DynDecoder d(host, offset, big);
    uint32_t run = 0;
    while (run < kHandOverRunLimit && SkipHandedOver(d)) run++;
    return static_cast<uint8_t>(run ? run : 1);
}

}  // namespace

// The exit's target, its code, the EIP and CS base it was linked at, as words in the code
// (DynBlock_SetExit keeps them), read pc-relative: the linked jump is two loads, the second
// into pc, and linking writes data, not code.
uint8_t *Translator::ExitWords(uint32_t n) {
    uint8_t *const at = w.Pos();
    // Unlinked: the link pseudo-block.
    w.Word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&dyn_link_blocks[n])));
    w.Word(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dyn_code.link_stub[n])));
    w.Word(0);
    w.Word(0);
    block->exit_words[n] = reinterpret_cast<uint32_t *>(at);
    return at;
}

void Translator::ExitJump(uint32_t n) {
    // Each load reads the word two ahead of itself: the descriptor, then the code.
    w.Word(arm::LdrPc(TEMP2, 0));
    w.Word(arm::LdrPc(15, 0));
    ExitWords(n);
}

// The code page of the linear page after lin_page, when the block may run on into it: present
// and readable at the current privilege (probed without faulting), plain RAM, and another page
// than the block's own.
static CodePageHandlerDynRec *NextCodePage(CodePageHandlerDynRec *page, uint32_t lin_page) {
    const uint32_t lin = ((lin_page + 1) << MEM_PAGE_SHIFT);
    if (!lin) return nullptr;  // no wrap around 4 GiB
    uint32_t phys;
    if (!PAGING_ProbePhysPage(lin, phys)) return nullptr;
    if (phys >= MEM_TotalPages()) return nullptr;
    CodePageHandlerDynRec *next = DynCodePage_For(phys, MEM_GetPageHandler(phys), page);
    return next == page ? nullptr : next;
}

void Translator::ExitPredicted(uint32_t n) {
    // Two predictions, exit n and then exit 0 (a routine returns to more than one caller): ten
    // instructions each, then its words [target, code, eip, cs_base] from word 10; the load at
    // word k reaches word i at pc + 4 * (i - k) - 8.
    auto word = [](uint32_t k, uint32_t i) { return 4 * (i - k) - 8; };
    auto prediction = [&](uint32_t exit, std::array<uint8_t *, 2> &miss) {
        uint8_t *const first = w.Pos();
        w.Word(arm::LdrPc(HOST_R0, word(0, 12)));
        w.Word(arm::Ldr(HOST_R1, REGS_BASE, kEipOffset));
        w.Word(arm::CmpReg(HOST_R0, HOST_R1));
        miss[0] = gen_branch_placeholder(w);
        w.Word(arm::LdrPc(HOST_R0, word(4, 13)));
        w.Word(arm::Ldr(HOST_R1, REGS_BASE, SegBaseOffset(1)));
        w.Word(arm::CmpReg(HOST_R0, HOST_R1));
        miss[1] = gen_branch_placeholder(w);
        w.Word(arm::LdrPc(TEMP2, word(8, 10)));
        w.Word(arm::LdrPc(15, word(9, 11)));
        if (ExitWords(exit) != first + 10 * 4) E_Exit("DYNREC: predicted exit layout");
        return first + 10 * 4;
    };
    std::array<uint8_t *, 2> miss_first{}, miss_second{};
    uint8_t *const first_words = prediction(n, miss_first);
    for (uint8_t *b : miss_first) gen_patch_branch(w, b, arm::kNE, w.Pos());
    prediction(0, miss_second);
    for (uint8_t *b : miss_second) gen_patch_branch(w, b, arm::kNE, w.Pos());
    // Neither: the link pseudo-block of exit n while that is unlinked, else exit 0's, whose
    // return has the dispatcher find (or link) the block.
    w.Word(arm::LdrPcBack(HOST_R0, static_cast<uint32_t>(w.Pos() + 8 - first_words)));
    Imm(HOST_R1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&dyn_link_blocks[n])));
    w.Word(arm::CmpReg(HOST_R0, HOST_R1));
    gen_patch_branch(w, gen_branch_placeholder(w), arm::kEQ, static_cast<const uint8_t *>(dyn_code.link_stub[n]));
    gen_patch_branch(w, gen_branch_placeholder(w), arm::kAL, static_cast<const uint8_t *>(dyn_code.link_stub[0]));
}

DynBlock *DynTranslate(CodePageHandlerDynRec *page, uint32_t offset, bool big, uint32_t lin_page) {
    DynBlock *b = DynBlock_Allocate();
    if (!b) return nullptr;
    static uint32_t serial = 0;
    b->serial = ++serial;
    b->start = static_cast<uint16_t>(offset);
    b->big = big;
    DynRegion_Open();
    uint8_t *const begin = dyn_code.write_ptr;
    DynDecoder dec(page->host, offset, big);
    dec.rewrites = page->RewriteCounts();
    uint32_t read_bits[MEM_PAGESIZE / 32] = {};
    dec.read_bits = read_bits;
    Translator t(begin, dec, offset);
    t.block = b;
    t.windows_allowed = page->WindowsAllowed();
    // The prologue: the block names itself as the running one (the entry stub and the exit
    // jumps leave its descriptor in TEMP2) and leaves at once unless the slice has the cycles of
    // all its instructions left, so that slices end where they end on the normal core (which
    // then runs the rest of the slice); otherwise it charges them all. The count is filled in
    // below.
    gen_store(t.w, 4, TEMP2, WORDS_BASE, static_cast<uint32_t>(offsetof(DynRunWords, current_block)));
    t.MarkCycleCheck();
    gen_load(t.w, 4, HOST_R0, REGS_BASE, Translator::kCyclesOffset);
    uint8_t *const budget_cmp = gen_branch_placeholder(t.w);
    uint8_t *const budget_branch = gen_branch_placeholder(t.w);
    gen_store(t.w, 4, HOST_R0, REGS_BASE, Translator::kCyclesOffset);
    uint8_t *const body = t.w.Pos();
    bool next_tried = false;
    CodePageHandlerDynRec *next_page = nullptr;
    uint32_t n = 0;
    for (; n < kDynMaxBlockInstructions; n++) {
        JoinAt(t, n);
        if (t.Size() > kBlockBytesSoftLimit) break;
        t.StartInstruction(n);
        const uint32_t at = dec.pos;
        const size_t faults_before = t.faults.size();
        uint8_t *const code_at = t.w.Pos();
        bool done = Instruction(t);
        if (!done && dec.overrun && !next_tried && dec.pos >= MEM_PAGESIZE && code_at == t.w.Pos()) {
            // The instruction runs on into the next page: take that page in once and try again.
            next_tried = true;
            next_page = NextCodePage(page, lin_page);
            if (next_page) {
                dec.next_page = next_page->host;
                dec.pos = at;
                t.faults.resize(faults_before);
                done = Instruction(t);
            }
        }
        if (!done) {
            // A repeated string operation without compare: the dispatcher lets the
            // interpreter run its count in one call.
            if (dec.rep_or_lock && !dec.overrun) {
                const uint32_t op = dec.At(dec.pos - 1);
                if ((op >= 0x6C && op <= 0x6F) || op == 0xA4 || op == 0xA5 || (op >= 0xAA && op <= 0xAD)) {
                    b->rep_string = true;
                    b->rep_addr32 = dec.addrsize32;
                }
            }
            dec.pos = at;
            if (code_at != t.w.Pos()) E_Exit("DYNREC: code emitted for a handed-over instruction");
            if (!b->rep_string) b->hand_over_run = HandOverRun(page->host, at, big);
            b->hand_over = true;
            break;
        }
        if (t.ended) {
            n++;
            break;
        }
    }
    b->instructions = static_cast<uint8_t>(n);
    b->end = static_cast<uint16_t>(t.Reach());
    DynBlock_ResetExits(b);
    if (n == 0) {
        // Nothing translated: the entry only says "interpret". It covers the first byte, so
        // that a new instruction written there is looked at again.
        b->end = static_cast<uint16_t>(offset + 1);
        b->code = nullptr;
        page->Add(b);
        dyn_stats.blocks_translated++;
        if (DynCache_UnsyncedLines()) DynCache_Sync(begin, body);
        return b;
    }
    if (!t.ended) {
        JoinAt(t, n);
        t.AdvanceEip(dec.pos);
        t.ChargeCycles(n);
        if (b->hand_over)
            gen_return(t.w, BLOCKRET_INTERPRET | kBlockRetAtEnd);
        else
            t.ExitJump(0);
    }
    t.w.Patch(budget_cmp, arm::SubsImm(HOST_R0, HOST_R0, n));
    t.CloseCycles(n);
    {
        uint8_t *const exit = t.w.Pos();
        gen_return(t.w, BLOCKRET_CYCLES);
        gen_patch_branch(t.w, budget_branch, arm::kLT, exit);
    }
    t.EmitForwardBranches(n);
    t.EmitReturnsElsewhere(n);
    t.EmitColdCalls();
    // One exit per instruction that can fault and per EIP it leaves at: EIP to the instruction,
    // the cycles of the instructions done before it.
    struct Stub {
        uint32_t instruction, start, eip_at, code;
        uint8_t *at;
    };
    std::vector<Stub> stubs;
    for (const FaultSite &f : t.faults) {
        uint8_t *exit = nullptr;
        for (const Stub &s : stubs)
            if (s.instruction == f.instruction && s.start == f.start && s.eip_at == f.eip_at && s.code == f.code)
                exit = s.at;
        if (!exit) {
            exit = t.w.Pos();
            stubs.push_back({f.instruction, f.start, f.eip_at, f.code, exit});
            t.SetEipAt(f.eip_at);
            t.AdvanceEip(f.start);
            t.RefundCycles(n - f.instruction);
            gen_return(t.w, f.code);
        }
        gen_patch_branch(t.w, f.branch, f.cond, exit);
    }
    uint8_t *const end = t.w.Pos();
    DynCache_Sync(begin, end);
    b->code = begin;
    DynBlock_SetRuntimeBytes(b, dec);
    b->region = DynRegion_Fill();
    DynRegion_Close(b, static_cast<uint32_t>(end - begin));
    page->Add(b);
    if (b->end > MEM_PAGESIZE) {
        // Its bytes in the next page are registered there, so that writes into them clear it.
        DynBlock *p = DynBlock_Allocate();
        if (!p) E_Exit("DYNREC: no descriptor for a block's partner");
        p->is_partner = true;
        p->big = big;
        p->start = 0;
        p->end = static_cast<uint16_t>(b->end - MEM_PAGESIZE);
        p->partner = b;
        b->partner = p;
        next_page->Add(p);
        dyn_stats.partners++;
    }
    dyn_stats.blocks_translated++;
    return b;
}
