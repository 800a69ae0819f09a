// x87 instructions: register forms become calls of the x87 unit's operations on physical
// register indexes worked out from the stack top when the block runs (earlier instructions of
// the block move it); a memory form computes its operand's linear address and calls the form's
// function (dynrec_fpu.h), whose page faults are served inside the access.
#include <cstddef>
#include <cstdint>

#include "cpu/fpu.h"
#include "cpu/recompiler/dynrec_fpu.h"
#include "cpu/recompiler/translator.h"

namespace {

constexpr uint32_t kTop = static_cast<uint32_t>(offsetof(FPU_State, top));
constexpr uint32_t kStatus = static_cast<uint32_t>(offsetof(FPU_State, status_word));

static_assert(kDynMaxBlockInstructions <= (1u << kDynrecFpuIndexBits), "a block's instruction index fits its field");

uint32_t Address(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }

// host = the stack top. Loaded afresh each time: any call may have moved it.
void LoadTop(Translator &t, uint32_t host) {
    t.Imm(CALL_TEMP, Address(&fpu.top));
    gen_load(t.w, 4, host, CALL_TEMP, 0);
}

// dst = the physical index of ST(i), from the stack top in top.
void StIndex(Translator &t, uint32_t dst, uint32_t top, uint32_t i) {
    if (i == 0) {
        if (dst != top) gen_mov_reg(t.w, dst, top);
        return;
    }
    gen_add_imm(t.w, dst, top, i);
    gen_dp_imm8(t.w, arm::kDpAnd, dst, dst, 7);
}

void Pops(Translator &t, uint32_t pops) {
    for (uint32_t i = 0; i < pops; i++) t.CallFn(FPU_FPOP);
}

}  // namespace

bool TranslateFpu(Translator &t, uint8_t op) {
    DynDecoder &dec = t.dec;
    if (dec.rep_or_lock) return false;
    if (op == 0x9B) return true;  // WAIT: the unit never has an exception pending
    const DynModRM m = dec.ModRM();
    if (dec.overrun || dec.Length() > kX86MaxInstructionBytes) return false;
    const uint32_t modrm = (m.mod << 6) | (m.reg << 3) | m.rm;
    const DynrecFpuPlan plan = DynrecFpuPlanFor(op - 0xD8u, modrm);
    switch (plan.kind) {
        case DynrecFpuPlan::None: break;
        case DynrecFpuPlan::Call: t.Call(reinterpret_cast<const void *>(plan.fn)); break;
        case DynrecFpuPlan::Pair: {
            const uint32_t top = plan.sti_first ? HOST_R1 : HOST_R0;
            LoadTop(t, top);
            StIndex(t, plan.sti_first ? HOST_R0 : HOST_R1, top, plan.sti);
            t.Call(reinterpret_cast<const void *>(plan.pair));
            Pops(t, plan.pops);
            break;
        }
        case DynrecFpuPlan::Free:
            LoadTop(t, HOST_R0);
            StIndex(t, HOST_R0, HOST_R0, plan.sti);
            t.CallFn(FPU_FFREE);
            Pops(t, plan.pops);
            break;
        case DynrecFpuPlan::Load: {
            // The source is named before the push moves the top; TEMP1 survives the call.
            LoadTop(t, HOST_R0);
            StIndex(t, TEMP1, HOST_R0, plan.sti);
            t.CallFn(FPU_PREP_PUSH);
            gen_test_helper_result(t.w);
            uint8_t *const full = gen_branch_placeholder(t.w);
            LoadTop(t, HOST_R1);
            gen_mov_reg(t.w, HOST_R0, TEMP1);
            t.CallFn(FPU_FST);
            gen_patch_branch(t.w, full, arm::kEQ, t.w.Pos());
            break;
        }
        case DynrecFpuPlan::FnstswAx:
            // The stack top into the status word's TOP field, and the word into AX.
            t.Imm(CALL_TEMP, Address(&fpu));
            gen_load(t.w, 4, HOST_R0, CALL_TEMP, kTop);
            gen_load(t.w, 2, HOST_R1, CALL_TEMP, kStatus);
            t.w.Word(arm::Bfi(HOST_R1, HOST_R0, 11, 3));
            gen_store(t.w, 2, HOST_R1, CALL_TEMP, kStatus);
            t.StoreReg(2, HOST_R1, 0);
            break;
        case DynrecFpuPlan::Memory:
            t.EffectiveAddress(m, HOST_R0);
            t.Imm(HOST_R1, DynrecFpuInfo(t.index, dec.start - t.EipAt()));
            t.Call(reinterpret_cast<const void *>(plan.memory));
            // A fault that abandoned the instruction: the block leaves in front of it, and the
            // interpreter runs it and raises the fault.
            t.w.Word(arm::TstImm(HOST_R0, kDynrecFpuAbandoned));
            t.faults.push_back({gen_branch_placeholder(t.w), t.index, dec.start, t.EipAt(), arm::kNE, BLOCKRET_INTERPRET});
            // A fault served in the access, or the running block cleared by the store: the
            // block leaves after the instruction, with the cycles of the later ones given back.
            gen_test_helper_result(t.w);
            t.faults.push_back({gen_branch_placeholder(t.w), t.index + 1, dec.pos, t.EipAt(), arm::kNE, BLOCKRET_NORMAL});
            break;
    }
    return true;
}
