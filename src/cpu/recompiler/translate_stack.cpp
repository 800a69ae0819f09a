// Stack, string and flag instructions.
#include "cpu/recompiler/translate_stack.h"

#include <cstdint>

#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translate_inline.h"
#include "cpu/recompiler/translator.h"
#include "cpu/string_ops.h"

namespace {

template <class F> const void *Fn(F *f) { return reinterpret_cast<const void *>(f); }
const void *BySize(uint32_t size, const void *word, const void *dword) { return size == 4 ? dword : word; }

constexpr uint32_t kEsp = 4;

// ESP into r2 and the stack's offset mask (0xFFFF or all ones, by the B bit of SS) into r1.
void LoadEspAndMask(Translator &t) {
    t.LoadReg(4, HOST_R2, kEsp);
    t.Imm(HOST_R1, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&cpu.stack.mask)));
    gen_load(t.w, 4, HOST_R1, HOST_R1, 0);
}
// r2 = (r2 & ~mask) | (offset & mask), offset (r0 or EA_REG) masked in place: the new ESP.
void MergeEsp(Translator &t, uint32_t offset) {
    gen_dp_reg(t.w, arm::kDpAnd, offset, offset, HOST_R1);
    gen_dp_reg(t.w, arm::kDpBic, HOST_R2, HOST_R2, HOST_R1);
    gen_dp_reg(t.w, arm::kDpOrr, HOST_R2, HOST_R2, offset);
}
// EA_REG += the SS base (through r1).
void AddStackBase(Translator &t) {
    gen_load(t.w, 4, HOST_R1, REGS_BASE, SegBaseOffset(ss));
    gen_add_reg(t.w, EA_REG, EA_REG, HOST_R1);
}

void CallChecked(Translator &t, uint32_t size, const void *word, const void *dword) {
    t.Call(BySize(size, word, dword));
    t.CheckFault();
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
// elements itself and ends the block through a linked exit, so that the cycle check in the next
// block's prologue sees them.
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
    t.Imm(HOST_R0, bits);
    t.ImmCyclesOwed(HOST_R1);
    t.CallFn(dynrec_string_for(bits));
    t.CheckFault();
    if (rep) {
        t.rep_string_last = true;
        t.rep_addr32 = dec.addrsize32;
        t.EndBlockLinked(0);
    }
    return true;
}

}  // namespace

void EmitPush(Translator &t, uint32_t size) {
    LoadEspAndMask(t);
    gen_add_imm(t.w, EA_REG, HOST_R2, 0u - size);
    MergeEsp(t, EA_REG);
    AddStackBase(t);
    const dyninline::SlowBranches slow = dyninline::EmitHostBase(t, paging.tlb.write, size);
    gen_store_indexed(t.w, size, HOST_R0, dyninline::kTable, EA_REG);
    t.StoreReg(4, HOST_R2, kEsp);
    uint8_t *const done = gen_branch_placeholder(t.w);
    dyninline::PatchSlow(t, slow);
    t.Call(BySize(size, Fn(dynrec_push_word), Fn(dynrec_push_dword)));
    t.CheckFault();
    gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
}

void EmitPop(Translator &t, uint32_t size) {
    LoadEspAndMask(t);
    gen_dp_reg(t.w, arm::kDpAnd, EA_REG, HOST_R2, HOST_R1);
    gen_add_imm(t.w, HOST_R0, HOST_R2, size);
    MergeEsp(t, HOST_R0);
    AddStackBase(t);
    const dyninline::SlowBranches slow = dyninline::EmitHostBase(t, paging.tlb.read, size);
    gen_load_indexed(t.w, size, HOST_R1, dyninline::kTable, EA_REG);
    t.StoreReg(4, HOST_R2, kEsp);
    uint8_t *const done = gen_branch_placeholder(t.w);
    dyninline::PatchSlow(t, slow);
    t.Call(BySize(size, Fn(dynrec_pop_word), Fn(dynrec_pop_dword)));
    t.CheckFault();
    gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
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
            t.LoadReg(vsize, HOST_R0, op & 7);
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
            t.Imm(HOST_R0, imm);
            EmitPush(t, vsize);
            return true;
        }
        case 0xFF: {  // PUSH Ev
            const DynModRM m = dec.ModRM();
            if (!fits() || m.reg != 6) return false;
            if (m.mem) {
                t.EffectiveAddress(m);
                dyninline::ReadRM(t, vsize, m);
                gen_mov_reg(t.w, HOST_R0, HOST_R1);
            } else {
                t.LoadReg(vsize, HOST_R0, m.rm);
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
