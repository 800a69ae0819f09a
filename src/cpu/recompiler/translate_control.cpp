// Jumps, conditions, loops, calls, returns, far transfers and interrupts. Direct jumps leave
// through the block's exits, which the dispatcher links to the blocks they reach; transfers to
// a target known only at run time return to the dispatcher. Far transfers and interrupts call
// the processor's services as the normal core does, with EIP at the instruction.
#include <cstdint>

#include "cpu/cpu.h"
#include "cpu/lazyflags.h"
#include "cpu/recompiler/dynrec_helpers.h"
#include "cpu/recompiler/translate_inline.h"
#include "cpu/recompiler/translate_stack.h"
#include "cpu/recompiler/translator.h"
#include "hardware/memory.h"

namespace {

// The sixteen conditions of Jcc, one helper each (no argument to load).
template <uint32_t C> bool Condition() { return LAZY_ConditionFast(C); }
const void *const kCondition[16] = {
    reinterpret_cast<const void *>(Condition<0>),  reinterpret_cast<const void *>(Condition<1>),
    reinterpret_cast<const void *>(Condition<2>),  reinterpret_cast<const void *>(Condition<3>),
    reinterpret_cast<const void *>(Condition<4>),  reinterpret_cast<const void *>(Condition<5>),
    reinterpret_cast<const void *>(Condition<6>),  reinterpret_cast<const void *>(Condition<7>),
    reinterpret_cast<const void *>(Condition<8>),  reinterpret_cast<const void *>(Condition<9>),
    reinterpret_cast<const void *>(Condition<10>), reinterpret_cast<const void *>(Condition<11>),
    reinterpret_cast<const void *>(Condition<12>), reinterpret_cast<const void *>(Condition<13>),
    reinterpret_cast<const void *>(Condition<14>), reinterpret_cast<const void *>(Condition<15>),
};

// LOOPNE and LOOPE (kind 0, 1; bit 2 a 32-bit counter): whether the branch is taken.
bool dyn_loop(uint32_t kind_a32) {
    const uint32_t kind = kind_a32 & 3;
    const bool nonzero = CPU_LoopCountStep((kind_a32 & 4) != 0);
    return nonzero && (kind == 1) == (get_ZF() != 0);
}

// Translated code has no unwind tables: a fault that abandons the instruction is delivered
// here, with EIP still at it, and the block leaves for the handler CS:EIP now names.
template <class F> void Abandonable(F f) {
    CPU_FaultScope scope(true);
    try {
        f();
    } catch (const CPU_GuestFault &) {
        CPU_DeliverAbortedFault();
    }
}

void dyn_jmp_far(uint32_t use32, uint32_t selector, uint32_t offset, uint32_t next) {
    FillFlags();
    Abandonable([&] { CPU_JMP(use32 != 0, selector, offset, next); });
}
void dyn_call_far(uint32_t use32, uint32_t selector, uint32_t offset, uint32_t next) {
    FillFlags();
    Abandonable([&] { CPU_CALL(use32 != 0, selector, offset, next); });
}
// FF /3 (call 1) and /5 through memory, bits 8-11 DynrecFurtherHow; true when reading the
// pointer faulted (nothing done).
bool dyn_far_indirect(uint32_t addr, uint32_t call_use32, uint32_t next) {
    const bool use32 = (call_use32 & 2) != 0;
    uint32_t offset;
    uint16_t selector;
    if (use32) {
        if (mem_readd_checked(addr, &offset)) return true;
    } else {
        uint16_t o;
        if (mem_readw_checked(addr, &o)) return true;
        offset = o;
    }
    if (mem_readw_checked(dynrec_further(addr, call_use32, use32 ? 4 : 2), &selector)) return true;
    FillFlags();
    Abandonable([&] {
        if (call_use32 & 1)
            CPU_CALL(use32, selector, offset, next);
        else
            CPU_JMP(use32, selector, offset, next);
    });
    return false;
}
void dyn_ret_far(uint32_t use32, uint32_t bytes, uint32_t next) {
    FillFlags();
    Abandonable([&] { CPU_RET(use32 != 0, bytes, next); });
}
void dyn_iret(uint32_t use32, uint32_t next) {
    FillFlags();
    Abandonable([&] { CPU_IRET(use32 != 0, next); });
}
void dyn_interrupt(uint32_t num, uint32_t type, uint32_t next) {
    FillFlags();
    Abandonable([&] { CPU_Interrupt(num, type, next); });
    cpu.trap_skip = true;
}
void dyn_into(uint32_t next) {
    if (!get_OF()) {
        reg_eip = next;
        return;
    }
    dyn_interrupt(4, CPU_INT_SOFTWARE, next);
}

constexpr uint32_t kEip = Translator::kEipOffset;

// EIP = the near target, next + disp: zero-extended to 16 bits with a 16-bit operand size.
void StoreNearTarget(Translator &t, uint32_t disp, bool op32) {
    gen_load(t.w, 4, TEMP1, REGS_BASE, kEip);
    gen_add_imm(t.w, TEMP1, TEMP1, t.dec.pos - t.EipAt() + disp);
    if (!op32) gen_zero_extend_word(t.w, TEMP1, TEMP1);
    gen_store(t.w, 4, TEMP1, REGS_BASE, kEip);
}

// A conditional branch on the helper result in r0: taken through exit 0 to next + disp, else
// through exit 1 to next. With a 16-bit operand size only the low half of EIP takes the target.
// cond: the condition of the flags already set that takes the branch (default: the helper
// result in r0 is true). Where the block can go on, a forward branch leaves through the side
// exit instead and the block goes on with the next instruction.
void Branch(Translator &t, uint32_t disp, uint32_t cond = ~0u) {
    const bool op32 = t.dec.opsize32;
    if (cond == ~0u) {
        gen_test_helper_result(t.w);
        cond = arm::kNE;
    }
    if (t.ForwardBranch(cond, t.dec.pos + disp, op32)) return;
    uint8_t *const taken = gen_branch_placeholder(t.w);
    const uint32_t eip_at = t.EipAt();
    t.AdvanceEip(t.dec.pos);
    t.ChargeCycles(t.index + 1);
    t.ExitJump(1);
    t.SetEipAt(eip_at);
    if (t.LoopsToStart(t.dec.pos + disp)) {
        // A loop back to the block's start: the next round's cycle check, with no exit.
        gen_patch_branch(t.w, taken, cond, t.CycleCheck());
        t.ended = true;
        return;
    }
    gen_patch_branch(t.w, taken, cond, t.w.Pos());
    t.BranchEip(t.dec.pos + disp, op32);
    t.EndBlockLinkedEipSet(0);
}

// JZ, JNZ, JS and JNS test the lazy record inline, as get_ZF and get_SF do: the result against
// the width mask or sign bit of its type; with no type recorded (FLAGS holds them) or one past
// the table, the condition helper decides. Returns the ARM condition that takes the branch.
uint32_t InlineZeroOrSign(Translator &t, uint32_t cond) {
    const bool sign = cond >= 8;
    gen_load(t.w, 4, HOST_R0, REGS_BASE, dyninline::kLazyType);
    t.w.Word(arm::CmpImm(HOST_R0, LAZY_NONE));
    uint8_t *const none = gen_branch_placeholder(t.w);
    t.w.Word(arm::CmpImm(HOST_R0, LAZY_DSHR32));
    uint8_t *const past = gen_branch_placeholder(t.w);
    const uint32_t *table = sign ? lazy_sign_bit : lazy_width_mask;
    gen_mov_dword_to_reg_imm(t.w, CALL_TEMP, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(table)));
    t.w.Word(arm::LdrReg(HOST_R1, CALL_TEMP, HOST_R0, 2));
    gen_load(t.w, 4, HOST_R2, REGS_BASE, dyninline::kLazyResult);
    t.w.Word(arm::TstReg(HOST_R2, HOST_R1));  // EQ: ZF set; NE: SF set
    uint8_t *const done = gen_branch_placeholder(t.w);
    gen_patch_branch(t.w, none, arm::kEQ, t.w.Pos());
    gen_patch_branch(t.w, past, arm::kHI, t.w.Pos());
    // The helper of the condition whose truth gives the same ARM condition: NZ for Z (true
    // leaves NE, false EQ), S for NS.
    const uint32_t helper = sign ? 8 : 5;
    t.CallPure(kCondition[helper]);
    gen_test_helper_result(t.w);
    gen_patch_branch(t.w, done, arm::kAL, t.w.Pos());
    // Z: taken on EQ; NZ: NE; S: NE; NS: EQ.
    return (cond == 4 || cond == 9) ? arm::kEQ : arm::kNE;
}

uint32_t Disp8(DynDecoder &d) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(d.Byte()))); }
uint32_t DispV(DynDecoder &d) {
    if (d.opsize32) return d.Dword();
    return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(d.Word())));
}

// Jcc: on the host flags when the previous instruction's record is known, else ZF and SF
// tested inline on the lazy record, the other conditions through their helper.
void ConditionalBranchOn(Translator &t, uint32_t cond, uint32_t disp) {
    const uint32_t folded = dyninline::EmitFoldedCondition(t, cond);
    if (folded != ~0u) {
        Branch(t, disp, folded);
        return;
    }
    if (cond == 4 || cond == 5 || cond == 8 || cond == 9) {
        Branch(t, disp, InlineZeroOrSign(t, cond));
        return;
    }
    t.CallPure(kCondition[cond]);
    Branch(t, disp);
}
// Where the block goes on past the branch, the record the instruction before it left is still
// the one in the lazy state (stored, since a branch is not an INC or DEC) for the next one.
void ConditionalBranch(Translator &t, uint32_t cond, uint32_t disp) {
    const dyninline::KnownRecord *k = dyninline::PreviousRecord(t);
    const dyninline::KnownRecord before = k ? *k : dyninline::KnownRecord{};
    ConditionalBranchOn(t, cond, disp);
    if (k && !t.ended) {
        dyninline::known_record = before;
        dyninline::known_record.index = t.index;
        dyninline::known_record.regs_live = false;
    }
}

}  // namespace

bool TranslateControl(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
    const bool op32 = dec.opsize32;
    const uint32_t vsize = op32 ? 4 : 2;
    auto fits = [&]() { return !dec.overrun && dec.Length() <= kX86MaxInstructionBytes; };
    switch (op) {
        case 0x70: case 0x71: case 0x72: case 0x73: case 0x74: case 0x75: case 0x76: case 0x77:
        case 0x78: case 0x79: case 0x7A: case 0x7B: case 0x7C: case 0x7D: case 0x7E: case 0x7F: {
            const uint32_t disp = Disp8(dec);
            if (!fits()) return false;
            ConditionalBranch(t, op & 15, disp);
            return true;
        }
        case 0x0F: {
            const uint8_t op2 = dec.Byte();
            if (op2 < 0x80 || op2 > 0x8F) return false;
            const uint32_t disp = DispV(dec);
            if (!fits()) return false;
            ConditionalBranch(t, op2 & 15, disp);
            return true;
        }
        case 0xE2:
        case 0xE3: {
            // LOOP and JCXZ inline: the counter follows the address size.
            const uint32_t disp = Disp8(dec);
            if (!fits()) return false;
            const uint32_t csize = dec.addrsize32 ? 4 : 2;
            t.LoadReg(csize, HOST_R0, 1);
            if (op == 0xE2) {
                // The counter is loaded zero-extended: the decrement is zero only from 1.
                t.w.Word(arm::SubsImm(HOST_R0, HOST_R0, 1));
                t.StoreReg(csize, HOST_R0, 1);
                Branch(t, disp, arm::kNE);
            } else {
                t.w.Word(arm::CmpImm(HOST_R0, 0));
                Branch(t, disp, arm::kEQ);
            }
            return true;
        }
        case 0xE0: case 0xE1: {
            const uint32_t disp = Disp8(dec);
            if (!fits()) return false;
            const uint32_t zf = dyninline::EmitFoldedCondition(t, op == 0xE1 ? 4 : 5);
            if (zf != ~0u) {
                // r3 = the ZF condition (LOOPE: set, LOOPNE: clear), then taken when the
                // decremented counter is not zero and r3 is.
                t.Imm(HOST_R3, 0);
                t.w.Word(arm::MovImmIf(zf, HOST_R3, 1));
                const uint32_t csize = dec.addrsize32 ? 4 : 2;
                t.LoadReg(csize, HOST_R0, 1);
                t.w.Word(arm::SubsImm(HOST_R0, HOST_R0, 1));
                t.StoreReg(csize, HOST_R0, 1);
                t.w.Word(arm::If(arm::kNE, arm::TstReg(HOST_R3, HOST_R3)));
                Branch(t, disp, arm::kNE);
                return true;
            }
            t.Imm(HOST_R0, (op & 3) | (dec.addrsize32 ? 4 : 0));
            t.CallPureFn(dyn_loop);
            Branch(t, disp);
            return true;
        }
        case 0xEB:
        case 0xE9: {
            const uint32_t disp = op == 0xEB ? Disp8(dec) : DispV(dec);
            if (!fits()) return false;
            if (t.JumpOverJoin(dec.pos + disp, op32) || t.ContinueAt(dec.pos + disp, op32)) return true;
            if (t.LoopsToStart(dec.pos + disp)) {
                gen_jmp(t.w, t.CycleCheck());
                t.ChargeCycles(t.index + 1);
                t.ended = true;
                return true;
            }
            if (op32)
                t.AdvanceEip(dec.pos + disp);
            else
                StoreNearTarget(t, disp, false);
            t.EndBlockLinkedEipSet(0);
            return true;
        }
        case 0xE8: {
            const uint32_t disp = DispV(dec);
            if (!fits()) return false;
            t.LoadNextEip(HOST_R1, false);
            EmitPush(t, op32 ? 4 : 2);
            const uint32_t return_at = dec.pos;
            if (t.CanNoteCall() && t.ContinueAt(dec.pos + disp, op32)) {
                t.NoteCallFollowed(return_at, op32);
                return true;
            }
            StoreNearTarget(t, disp, op32);
            t.EndBlockLinkedEipSet(0);
            return true;
        }
        case 0xC2:
        case 0xC3: {
            const uint32_t bytes = op == 0xC2 ? dec.Word() : 0;
            if (!fits()) return false;
            EmitPop(t, op32 ? 4 : 2);
            if (bytes) {
                gen_load(t.w, 4, TEMP1, REGS_BASE, RegOffset(4, 4));
                gen_add_imm(t.w, TEMP1, TEMP1, bytes);
                gen_store(t.w, 4, TEMP1, REGS_BASE, RegOffset(4, 4));
            }
            if (t.ContinueAtReturn(op32)) return true;
            gen_store(t.w, 4, HOST_R1, REGS_BASE, kEip);
            t.EndBlockPredictedEipSet(1);
            return true;
        }
        case 0xFF: {
            const DynModRM m = dec.ModRM();
            if (!fits()) return false;
            if (m.reg == 2 || m.reg == 4) {
                if (m.mem) t.EffectiveAddress(m);
                t.ReadRM(vsize, m);
                if (m.reg == 4) {
                    gen_store(t.w, 4, HOST_R1, REGS_BASE, kEip);
                } else {
                    // The target waits in TEMP1 (which moving EIP uses) until the return
                    // address is pushed.
                    t.LoadNextEip(HOST_R0);
                    gen_mov_reg(t.w, TEMP1, HOST_R1);
                    gen_mov_reg(t.w, HOST_R1, HOST_R0);
                    EmitPush(t, vsize, false);
                    gen_store(t.w, 4, TEMP1, REGS_BASE, kEip);
                }
                t.EndBlockPredictedEipSet(1);
                return true;
            }
            if ((m.reg == 3 || m.reg == 5) && m.mem) {
                t.EffectiveAddress(m);
                t.SyncEip();
                gen_mov_reg(t.w, HOST_R0, EA_REG);
                t.Imm(HOST_R1, (m.reg == 3 ? 1 : 0) | (op32 ? 2 : 0) | DynrecFurtherHow(t.dec.addrsize32, m.seg));
                t.LoadNextEip(HOST_R2);
                t.CallFn(dyn_far_indirect);
                t.CheckFault();
                t.EndBlockEipSet(BLOCKRET_TRAPCHECK);
                return true;
            }
            return false;
        }
        case 0xEA:
        case 0x9A: {
            const uint32_t offset = dec.Imm(vsize);
            const uint32_t selector = dec.Word();
            if (!fits()) return false;
            t.LoadNextEip(HOST_R3);
            t.Imm(HOST_R0, op32 ? 1 : 0);
            t.Imm(HOST_R1, selector);
            t.Imm(HOST_R2, offset);
            if (op == 0xEA)
                t.CallFn(dyn_jmp_far);
            else
                t.CallFn(dyn_call_far);
            t.EndBlockEipSet(BLOCKRET_TRAPCHECK);
            return true;
        }
        case 0xCA:
        case 0xCB: {
            const uint32_t bytes = op == 0xCA ? dec.Word() : 0;
            if (!fits()) return false;
            t.LoadNextEip(HOST_R2);
            t.Imm(HOST_R0, op32 ? 1 : 0);
            t.Imm(HOST_R1, bytes);
            t.CallFn(dyn_ret_far);
            t.EndBlockEipSet(BLOCKRET_NORMAL);
            return true;
        }
        case 0xCF:
            if (!fits()) return false;
            t.LoadNextEip(HOST_R1);
            t.Imm(HOST_R0, op32 ? 1 : 0);
            t.CallFn(dyn_iret);
            t.EndBlockEipSet(BLOCKRET_TRAPCHECK);
            return true;
        case 0xCC:
        case 0xCD: {
            // A number the guest rewrote before (code that patches its INT to reach any
            // vector) is read when the block runs: the block then outlives the next patch.
            const uint32_t at = dec.pos;
            const bool runtime = op == 0xCD && dec.RuntimeImmAhead(1);
            const uint32_t num = op == 0xCD ? dec.Byte() : 3;
            if (!fits()) return false;
            t.LoadNextEip(HOST_R2);
            if (runtime)
                t.LoadRuntimeBytes(HOST_R0, at, 1);
            else
                t.Imm(HOST_R0, num);
            t.Imm(HOST_R1, op == 0xCC ? CPU_INT_SOFTWARE | CPU_INT_NOIOPLCHECK : CPU_INT_SOFTWARE);
            t.CallFn(dyn_interrupt);
            t.EndBlockEipSet(BLOCKRET_NORMAL);
            return true;
        }
        case 0xCE:
            if (!fits()) return false;
            t.LoadNextEip(HOST_R0);
            t.CallFn(dyn_into);
            t.EndBlockEipSet(BLOCKRET_NORMAL);
            return true;
        case 0xFE: {
            // The emulator's callback instruction, FE 38 and its number: the run loop calls it.
            // Only its reg field counts; no operand is decoded.
            if (((dec.Byte() >> 3) & 7) != 7) return false;
            const uint32_t number = dec.Word();
            if (!fits()) return false;
            t.Imm(HOST_R0, number);
            gen_store(t.w, 4, HOST_R0, WORDS_BASE, static_cast<uint32_t>(offsetof(DynRunWords, callback_number)));
            t.EndBlock(BLOCKRET_CALLBACK);
            return true;
        }
        default:
            return false;
    }
}
