// x87 instructions, through the interpreter's x87 unit on the same state: each encoding's plan
// is made here, and the generated code calls the unit's operations (or a thin shim over them).
#include <cstdint>

#include "cpu/recompiler/dynrec_fpu.h"
#include "cpu/recompiler/translator.h"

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
        case DynrecFpuPlan::Reg:
            t.Imm(HOST_R0, plan.op);
            t.Imm(HOST_R1, plan.sti);
            t.CallFn(dynrec_fpu_reg);
            break;
        case DynrecFpuPlan::FnstswAx: t.CallFn(dynrec_fpu_fnstsw_ax); break;
        case DynrecFpuPlan::Mem:
            t.EffectiveAddress(m);
            gen_mov_reg(t.w, HOST_R1, EA_REG);
            t.Imm(HOST_R0, plan.op);
            t.CallFn(dynrec_fpu_mem);
            t.CheckFault();
            break;
    }
    return true;
}
