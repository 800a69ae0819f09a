// Stack, string and flag instructions.
#include "cpu/recompiler/translate_stack.h"

#include <cstdint>
#include <cstring>
#include <vector>

#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translate_inline.h"
#include "cpu/recompiler/translator.h"
#include "cpu/string_ops.h"

namespace {

template <class F> const void *Fn(F *f) { return reinterpret_cast<const void *>(f); }
const void *BySize(uint32_t size, const void *word, const void *dword) { return size == 4 ? dword : word; }

constexpr uint32_t kEsp = 4;

// ESP into r2 and the stack's offset mask (0xFFFF or all ones, by the B bit of SS) into r0.
void LoadEspAndMask(Translator &t) {
    t.LoadReg(4, HOST_R2, kEsp);
    gen_load(t.w, 4, HOST_R0, REGS_BASE, static_cast<uint32_t>(offsetof(CPU_HotState, stack_mask)));
}
// r2 = (r2 & ~mask) | (offset & mask), offset (r1 or EA_REG) masked in place: the new ESP.
void MergeEsp(Translator &t, uint32_t offset) {
    gen_dp_reg(t.w, arm::kDpAnd, offset, offset, HOST_R0);
    gen_dp_reg(t.w, arm::kDpBic, HOST_R2, HOST_R2, HOST_R0);
    gen_dp_reg(t.w, arm::kDpOrr, HOST_R2, HOST_R2, offset);
}

void CallChecked(Translator &t, uint32_t size, const void *word, const void *dword) {
    t.Call(BySize(size, word, dword));
    t.CheckFault();
}

// The word and dword fills of the inline STOS runs (a byte fill is a memset): a memset too when
// every byte of the value is the same.
template <class T> void FillHost(uint8_t *d, uint32_t v, uint32_t count) {
    constexpr T kEachByte = static_cast<T>(static_cast<T>(~T{0}) / 0xFF);  // 0101h, 01010101h
    const T x = static_cast<T>(v);
    const uint8_t b = static_cast<uint8_t>(x);
    if (static_cast<T>(b * kEachByte) == x) {
        std::memset(d, b, static_cast<size_t>(count) * sizeof(T));
        return;
    }
    FillRun<T>(d, x, count, false);
}

// Conditional branches to one place, patched once it is known.
struct BranchList {
    std::vector<uint8_t *> at;
    std::vector<uint32_t> cond;
    void Add(CodeWriter &w, uint32_t c) {
        cond.push_back(c);
        at.push_back(gen_branch_placeholder(w));
    }
    void Add(const dyninline::SlowBranches &s) {
        for (uint32_t i = 0; i < s.count; i++) {
            cond.push_back(s.cond[i]);
            at.push_back(s.at[i]);
        }
    }
    void PatchTo(CodeWriter &w, const uint8_t *to) const {
        for (size_t i = 0; i < at.size(); i++) gen_patch_branch(w, at[i], cond[i], to);
    }
};

// The longest run copied or filled by EmitShortRun; above it the C library's routines win.
constexpr uint32_t kInlineRunBytes = 128;

// A run of TEMP1 bytes (1 to kInlineRunBytes; known_bytes when the block set the count) to the
// host address in r0, upward, from the one in r2 (MOVS; the two do not overlap) or filled with
// the accumulator (STOS of size bytes): sixteen bytes a turn through four registers, then the
// last eight, four, two and one. Branches to the returned place where the run is not
// word-aligned (the library does those). Uses r0-r4, TEMP1 and CALL_TEMP.
uint8_t *EmitShortRun(Translator &t, bool movs, uint32_t size, uint32_t known_bytes) {
    CodeWriter &w = t.w;
    constexpr uint32_t kFour = (1u << HOST_R1) | (1u << HOST_R3) | (1u << EA_REG) | (1u << CALL_TEMP);
    constexpr uint32_t kTwo = (1u << HOST_R1) | (1u << HOST_R3);
    if (movs) {
        gen_dp_reg(w, arm::kDpOrr, HOST_R1, HOST_R0, HOST_R2);
        w.Word(arm::TstImm(HOST_R1, 3));
    } else {
        w.Word(arm::TstImm(HOST_R0, 3));
    }
    uint8_t *const unaligned = gen_branch_placeholder(w);
    if (!movs) {  // the element repeated over four words
        t.LoadReg(size, HOST_R1, REGI_AX);
        if (size == 1) w.Word(arm::AddReg(HOST_R1, HOST_R1, HOST_R1, 8));
        if (size < 4) w.Word(arm::AddReg(HOST_R1, HOST_R1, HOST_R1, 16));
        gen_mov_reg(w, HOST_R3, HOST_R1);
        gen_mov_reg(w, EA_REG, HOST_R1);
        gen_mov_reg(w, CALL_TEMP, HOST_R1);
    }
    auto block = [&](uint32_t list, uint32_t cond) {
        if (movs) w.Word(arm::If(cond, arm::LdmiaWb(HOST_R2, list)));
        w.Word(arm::If(cond, arm::StmiaWb(HOST_R0, list)));
    };
    auto piece = [&](uint32_t load, uint32_t store, uint32_t cond) {
        if (movs) w.Word(arm::If(cond, load));
        w.Word(arm::If(cond, store));
    };
    auto pieces = [&](uint32_t bytes, uint32_t cond) {
        if (bytes == 8) block(kTwo, cond);
        if (bytes == 4) piece(arm::LdrPost(HOST_R1, HOST_R2, 4), arm::StrPost(HOST_R1, HOST_R0, 4), cond);
        if (bytes == 2) piece(arm::LdrhPost(HOST_R1, HOST_R2, 2), arm::StrhPost(HOST_R1, HOST_R0, 2), cond);
        if (bytes == 1) piece(arm::LdrbPost(HOST_R1, HOST_R2, 1), arm::StrbPost(HOST_R1, HOST_R0, 1), cond);
    };
    if (known_bytes) {  // straight code
        for (uint32_t i = 0; i < known_bytes / 16; i++) block(kFour, arm::kAL);
        for (uint32_t bytes = 8; bytes; bytes >>= 1)
            if (known_bytes & bytes) pieces(bytes, arm::kAL);
        return unaligned;
    }
    // Turns while sixteen bytes are left; subtracting sixteens keeps the low four bits.
    w.Word(arm::SubsImm(TEMP1, TEMP1, 16));
    uint8_t *const no_turns = gen_branch_placeholder(w);
    uint8_t *const turn = w.Pos();
    block(kFour, arm::kAL);
    w.Word(arm::SubsImm(TEMP1, TEMP1, 16));
    gen_patch_branch(w, gen_branch_placeholder(w), arm::kHS, turn);
    gen_patch_branch(w, no_turns, arm::kLO, w.Pos());
    for (uint32_t bytes = 8; bytes >= size; bytes >>= 1) {  // runs of whole elements
        w.Word(arm::TstImm(TEMP1, bytes));
        pieces(bytes, arm::kNE);
        if (bytes == 1) break;
    }
    return unaligned;
}

// REP MOVS and REP STOS upward of 2 to a page's worth of elements, inside one page on each side
// and all of it within the slice, where the translation buffer maps both pages directly and
// (MOVS) the two runs do not overlap: one memcpy or fill, with the registers and the cycles as
// the normal core's fast case leaves them. Anything else branches to the returned places, where
// the general helper runs the instruction.
BranchList EmitWholeRun(Translator &t, bool movs, uint32_t size, uint32_t seg, bool a32) {
    CodeWriter &w = t.w;
    BranchList slow;
    const uint32_t isize = a32 ? 4 : 2;
    uint32_t count = 0;
    const bool known = t.KnownConstant(isize, REGI_CX, count);
    if (known && (count < 2 || count > MEM_PAGESIZE / size)) {
        slow.Add(w, arm::kAL);
        return slow;
    }
    // Upward only.
    t.Imm(HOST_R0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&cpu.direction)));
    gen_load(w, 4, HOST_R0, HOST_R0, 0);
    w.Word(arm::CmpImm(HOST_R0, 0));
    slow.Add(w, arm::kLT);
    // r1 = the count: 2 to a page's worth (known when the block set it), no more than the slice
    // holds with this instruction and the block's later ones charged (CPU_Cycles plus one, the
    // prologue having charged the whole block), so that the block can go on after it.
    if (known) {
        t.Imm(HOST_R1, count);
    } else {
        t.LoadReg(isize, HOST_R1, REGI_CX);
        w.Word(arm::CmpImm(HOST_R1, 2));
        slow.Add(w, arm::kLO);
        w.Word(arm::CmpImm(HOST_R1, static_cast<uint32_t>(arm::RotatedImm(MEM_PAGESIZE / size))));
        slow.Add(w, arm::kHI);
    }
    gen_load(w, 4, HOST_R3, REGS_BASE, Translator::kCyclesOffset);
    gen_add_imm(w, HOST_R0, HOST_R3, 1);
    w.Word(arm::CmpReg(HOST_R1, HOST_R0));
    slow.Add(w, arm::kGT);
    // TEMP1 = the bytes.
    if (size == 1)
        gen_mov_reg(w, TEMP1, HOST_R1);
    else
        w.Word(arm::LslImm(TEMP1, HOST_R1, size == 2 ? 1 : 2));
    // The host address of the run at base_seg:index into host: the index does not wrap, the run
    // stays in its page, and the table maps the page directly.
    auto run_at = [&](uint32_t index, uint32_t base_seg, const uintptr_t *table, uint32_t host) {
        t.LoadReg(isize, HOST_R2, index);
        gen_add_imm(w, CALL_TEMP, TEMP1, 0u - 1);
        if (a32) {
            w.Word(arm::AddsReg(CALL_TEMP, CALL_TEMP, HOST_R2));
            slow.Add(w, arm::kHS);
        } else {
            gen_add_reg(w, CALL_TEMP, CALL_TEMP, HOST_R2);
            w.Word(arm::LsrsImm(CALL_TEMP, CALL_TEMP, 16));
            slow.Add(w, arm::kNE);
        }
        gen_load(w, 4, CALL_TEMP, REGS_BASE, SegBaseOffset(base_seg));
        gen_add_reg(w, EA_REG, HOST_R2, CALL_TEMP);
        w.Word(arm::Ubfx(CALL_TEMP, EA_REG, 0, MEM_PAGE_SHIFT));
        gen_add_reg(w, CALL_TEMP, CALL_TEMP, TEMP1);
        w.Word(arm::CmpImm(CALL_TEMP, static_cast<uint32_t>(arm::RotatedImm(MEM_PAGESIZE))));
        slow.Add(w, arm::kHI);
        slow.Add(dyninline::EmitHostBase(t, table, 1));
        gen_add_reg(w, host, dyninline::kTable, EA_REG);
    };
    run_at(REGI_DI, es, paging.tlb.write, HOST_R0);
    if (movs) {
        run_at(REGI_SI, seg, paging.tlb.read, HOST_R2);
        // Overlapping runs repeat bytes in the guest's order: the helper does that.
        gen_add_reg(w, CALL_TEMP, HOST_R2, TEMP1);
        w.Word(arm::CmpReg(HOST_R0, CALL_TEMP));
        uint8_t *const apart = gen_branch_placeholder(w);
        gen_add_reg(w, CALL_TEMP, HOST_R0, TEMP1);
        w.Word(arm::CmpReg(HOST_R2, CALL_TEMP));
        slow.Add(w, arm::kLO);
        gen_patch_branch(w, apart, arm::kHS, w.Pos());
    }
    // Nothing can stop it now: the registers and the cycles, then the copy.
    auto advance = [&](uint32_t index) {
        t.LoadReg(isize, HOST_R3, index);
        gen_add_reg(w, HOST_R3, HOST_R3, TEMP1);
        t.StoreReg(isize, HOST_R3, index);
    };
    advance(REGI_DI);
    if (movs) advance(REGI_SI);
    t.Imm(HOST_R3, 0);
    t.StoreReg(isize, HOST_R3, REGI_CX);
    gen_load(w, 4, HOST_R3, REGS_BASE, Translator::kCyclesOffset);
    gen_dp_reg(w, arm::kDpSub, HOST_R3, HOST_R3, HOST_R1);
    gen_add_imm(w, HOST_R3, HOST_R3, 1);
    gen_store(w, 4, HOST_R3, REGS_BASE, Translator::kCyclesOffset);
    // Short runs in ARM code, longer ones through the C library.
    uint8_t *long_run = nullptr;
    if (!known) {
        w.Word(arm::CmpImm(TEMP1, kInlineRunBytes));
        long_run = gen_branch_placeholder(w);
    }
    uint8_t *unaligned = nullptr, *short_done = nullptr;
    if (!known || count * size <= kInlineRunBytes) {
        unaligned = EmitShortRun(t, movs, size, known ? count * size : 0);
        short_done = gen_branch_placeholder(w);
    }
    if (long_run) gen_patch_branch(w, long_run, arm::kHI, w.Pos());
    if (unaligned) gen_patch_branch(w, unaligned, arm::kNE, w.Pos());
    if (movs) {
        gen_mov_reg(w, HOST_R1, HOST_R2);
        gen_mov_reg(w, HOST_R2, TEMP1);
        t.Call(reinterpret_cast<const void *>(&::memcpy));
    } else if (size == 1) {
        t.LoadReg(1, HOST_R1, REGI_AX);
        gen_mov_reg(w, HOST_R2, TEMP1);
        t.Call(reinterpret_cast<const void *>(&::memset));
    } else {
        gen_mov_reg(w, HOST_R2, HOST_R1);
        t.LoadReg(size, HOST_R1, REGI_AX);
        t.Call(size == 2 ? Fn(FillHost<uint16_t>) : Fn(FillHost<uint32_t>));
    }
    if (short_done) gen_patch_branch(w, short_done, arm::kAL, w.Pos());
    return slow;
}

// The linear address of the element at seg:index (SI or DI at the address size) into EA_REG,
// through TEMP1.
void ElementAddress(Translator &t, uint32_t index, uint32_t seg, bool a32) {
    t.LoadReg(a32 ? 4 : 2, EA_REG, index);
    gen_load(t.w, 4, TEMP1, REGS_BASE, SegBaseOffset(seg));
    gen_add_reg(t.w, EA_REG, EA_REG, TEMP1);
}

// One MOVS, LODS or STOS element of size bytes with no repeat prefix, as the memory operands'
// inline accesses do (the helpers out of line for what the translation buffer does not map
// directly); SI and DI move by the element up or down as DF says once nothing can fault.
void EmitOneElement(Translator &t, uint32_t kind, uint32_t size, uint32_t seg, bool a32) {
    t.window_access = false;
    if (kind != STRING_OP_STOSB) {
        ElementAddress(t, REGI_SI, seg, a32);
        dyninline::ReadMem(t, size);
    }
    if (kind == STRING_OP_LODSB) {
        t.StoreReg(size, HOST_R1, REGI_AX);
    } else {
        if (kind == STRING_OP_STOSB) t.LoadReg(size, HOST_R1, REGI_AX);
        ElementAddress(t, REGI_DI, es, a32);
        dyninline::WriteMem(t, size);
    }
    // r0 = cpu.direction (1 or -1), times the size.
    t.Imm(HOST_R0, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&cpu.direction)));
    gen_load(t.w, 4, HOST_R0, HOST_R0, 0);
    const uint32_t isize = a32 ? 4 : 2;
    auto step = [&](uint32_t index) {
        t.LoadReg(isize, HOST_R2, index);
        gen_add_reg(t.w, HOST_R2, HOST_R2, HOST_R0, size == 1 ? 0 : size == 2 ? 1 : 2);
        t.StoreReg(isize, HOST_R2, index);
    };
    if (kind != STRING_OP_STOSB) step(REGI_SI);
    if (kind != STRING_OP_LODSB) step(REGI_DI);
}

// The repeat prefix in front of a string instruction: 0 none, 0xF2 or 0xF3 (the last one
// counts, as on the interpreter); -1 when a LOCK is among the prefixes (an instruction of its
// own on the interpreter).
int32_t RepeatPrefix(const DynDecoder &dec) {
    int32_t rep = 0;
    for (uint32_t i = dec.start; i + 1 < dec.pos; i++) {
        const uint32_t b = dec.At(i);
        if (b == 0xF0) return -1;
        if (b == 0xF2 || b == 0xF3) rep = b;
    }
    return rep;
}

// MOVS, CMPS, STOS, LODS and SCAS, with or without a repeat prefix. A repeated one charges its
// elements itself; the block goes on after it only while the slice holds the cycles of the
// block's later instructions too, as the prologue's check would have it.
bool StringInstruction(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    const int32_t rep = RepeatPrefix(dec);
    if (rep < 0 || dec.overrun || dec.Length() > kX86MaxInstructionBytes) return false;
    uint32_t base;
    switch (op & 0xFE) {
        case 0xA4: base = STRING_OP_MOVSB; break;
        case 0xA6: base = STRING_OP_CMPSB; break;
        case 0xAA: base = STRING_OP_STOSB; break;
        case 0xAC: base = STRING_OP_LODSB; break;
        default: base = STRING_OP_SCASB; break;
    }
    const uint32_t width = (op & 1) ? (dec.opsize32 ? 2 : 1) : 0;
    const uint32_t seg = dec.seg_override ? dec.seg : 3;
    uint32_t bits = (base + width) | (seg << 8) | (dec.addrsize32 ? DYNREC_STR_A32 : 0);
    if (rep) bits |= DYNREC_STR_REP | (rep == 0xF3 ? DYNREC_STR_REPZ : 0);
    if (!rep && base != STRING_OP_CMPSB && base != STRING_OP_SCASB) {
        EmitOneElement(t, base, 1u << width, seg, dec.addrsize32);
        return true;
    }
    uint8_t *done = nullptr;
    if (rep && (base == STRING_OP_MOVSB || base == STRING_OP_STOSB)) {
        const BranchList slow = EmitWholeRun(t, base == STRING_OP_MOVSB, 1u << width, seg, dec.addrsize32);
        done = gen_branch_placeholder(t.w);
        slow.PatchTo(t.w, t.w.Pos());
    }
    t.Imm(HOST_R0, bits);
    t.ImmCyclesOwed(HOST_R1);
    t.CallFn(dynrec_string);
    if (!rep) {
        t.CheckFault();
        return true;
    }
    // Left part done: in front of it, its count to the interpreter. Done: the block goes on
    // while the slice holds the rest of it (the whole run leaves no less than that).
    t.CheckFault(BLOCKRET_INTERPRET | kBlockRetRepLeft | (dec.addrsize32 ? kBlockRetRepA32 : 0));
    t.LeaveUnlessBudgetHolds();
    if (done) gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
    return true;
}

}  // namespace

namespace {

// The stack access at offset EA_REG with the new ESP in r2: the value in r1 stored (push) or
// loaded into r1 (pop) straight through the translation buffer where it maps the page, else
// (out of line) through the helper, which does the whole push or pop checked.
void StackAccess(Translator &t, uint32_t size, bool push) {
    gen_load(t.w, 4, HOST_R3, REGS_BASE, SegBaseOffset(ss));
    gen_add_reg(t.w, EA_REG, EA_REG, HOST_R3);
    const dyninline::SlowBranches slow = dyninline::EmitHostBase(t, push ? paging.tlb.write : paging.tlb.read, size);
    if (push)
        gen_store_indexed(t.w, size, HOST_R1, dyninline::kTable, EA_REG);
    else
        gen_load_indexed(t.w, size, HOST_R1, dyninline::kTable, EA_REG);
    t.StoreReg(4, HOST_R2, kEsp);
    const void *helper = push ? BySize(size, Fn(dynrec_push_word_at), Fn(dynrec_push_dword_at))
                              : BySize(size, Fn(dynrec_pop_word_at), Fn(dynrec_pop_dword_at));
    t.DeferCall(slow.at, slow.cond, slow.count, helper);
}

}  // namespace

void EmitPush(Translator &t, uint32_t size, bool may_open_window) {
    uint32_t offset;
    if (t.StackWindowAccess(size, true, may_open_window, offset)) {
        gen_store(t.w, size, HOST_R1, TEMP2, offset);
        return;
    }
    LoadEspAndMask(t);
    gen_add_imm(t.w, EA_REG, HOST_R2, 0u - size);
    MergeEsp(t, EA_REG);
    StackAccess(t, size, true);
}

void EmitPop(Translator &t, uint32_t size) {
    uint32_t offset;
    if (t.StackWindowAccess(size, false, true, offset)) {
        gen_load(t.w, size, HOST_R1, TEMP2, offset);
        return;
    }
    LoadEspAndMask(t);
    gen_dp_reg(t.w, arm::kDpAnd, EA_REG, HOST_R2, HOST_R0);
    gen_add_imm(t.w, HOST_R1, HOST_R2, size);
    MergeEsp(t, HOST_R1);
    StackAccess(t, size, false);
}

bool TranslateStack(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if ((op >= 0xA4 && op <= 0xA7) || (op >= 0xAA && op <= 0xAF)) return StringInstruction(t, op);
    if (dec.rep_or_lock) return false;
    const uint32_t vsize = dec.opsize32 ? 4 : 2;
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };
    switch (op) {
        case 0x50: case 0x51: case 0x52: case 0x53: case 0x54: case 0x55: case 0x56: case 0x57:
            if (!fits()) return false;
            t.LoadReg(vsize, HOST_R1, op & 7);
            EmitPush(t, vsize);
            return true;
        case 0x58: case 0x59: case 0x5A: case 0x5B: case 0x5C: case 0x5D: case 0x5E: case 0x5F:
            if (!fits()) return false;
            EmitPop(t, vsize);
            t.StoreReg(vsize, HOST_R1, op & 7);
            return true;
        case 0x68:
        case 0x6A: {
            const uint32_t imm =
                op == 0x68 ? dec.Imm(vsize) : static_cast<uint32_t>(static_cast<int8_t>(dec.Byte()));
            if (!fits()) return false;
            t.Imm(HOST_R1, imm);
            EmitPush(t, vsize);
            return true;
        }
        case 0xFF: {  // PUSH Ev
            const DynModRM m = dec.ModRM();
            if (!fits() || m.reg != 6) return false;
            if (m.mem) {
                t.EffectiveAddress(m);
                dyninline::ReadRM(t, vsize, m);
            } else {
                t.LoadReg(vsize, HOST_R1, m.rm);
            }
            EmitPush(t, vsize);
            return true;
        }
        case 0x8F: {  // POP Ev (every reg field, as on the interpreter); the address after the pop
            const DynModRM m = dec.ModRM();
            if (!fits()) return false;
            EmitPop(t, vsize);
            if (!m.mem) {
                t.StoreReg(vsize, HOST_R1, m.rm);
                return true;
            }
            t.EffectiveAddress(m);
            gen_mov_reg(t.w, HOST_R0, EA_REG);
            CallChecked(t, vsize, Fn(dynrec_pop_store_word), Fn(dynrec_pop_store_dword));
            return true;
        }
        case 0x60:
            if (!fits()) return false;
            CallChecked(t, vsize, Fn(dynrec_pusha_word), Fn(dynrec_pusha_dword));
            return true;
        case 0x61:
            if (!fits()) return false;
            CallChecked(t, vsize, Fn(dynrec_popa_word), Fn(dynrec_popa_dword));
            return true;
        case 0xC8: {
            const uint32_t bytes = dec.Word();
            const uint32_t level = dec.Byte();
            if (!fits()) return false;
            t.Imm(HOST_R0, bytes | (level << 16));
            CallChecked(t, vsize, Fn(dynrec_enter_word), Fn(dynrec_enter_dword));
            return true;
        }
        case 0xC9:
            if (!fits()) return false;
            CallChecked(t, vsize, Fn(dynrec_leave_word), Fn(dynrec_leave_dword));
            return true;
        case 0x9C:
            if (!fits()) return false;
            CallChecked(t, vsize, Fn(dynrec_pushf_word), Fn(dynrec_pushf_dword));
            return true;
        case 0x9D:
            // TF and IF may have changed: the dispatcher looks at them after this instruction.
            if (!fits()) return false;
            CallChecked(t, vsize, Fn(dynrec_popf_word), Fn(dynrec_popf_dword));
            t.EndBlock(BLOCKRET_TRAPCHECK);
            return true;
        case 0x9E:
            if (!fits()) return false;
            t.CallFn(dynrec_sahf);
            return true;
        case 0x9F:
            if (!fits()) return false;
            t.CallFn(dynrec_lahf);
            return true;
        case 0xF5:
        case 0xF8:
        case 0xF9:
            if (!fits()) return false;
            t.Imm(HOST_R0, op == 0xF5 ? 0 : op == 0xF8 ? 1 : 2);
            t.CallFn(dynrec_carry_op);
            return true;
        case 0xFC:
        case 0xFD:
            if (!fits()) return false;
            t.Imm(HOST_R0, op & 1);
            t.CallFn(dynrec_direction);
            return true;
        default:
            return false;
    }
}
