// The x87 side of translated code: what each D8-DF encoding runs, decided once at translation
// time, and the thin shims through which generated code reaches the x87 unit of cpu/fpu.h (the
// same unit and the same `fpu` state the interpreter uses). Plain C++ on every host; every
// parameter is 32 bits wide.
#pragma once

#include <cstdint>

// What one x87 encoding becomes in a block.
struct DynrecFpuPlan {
    enum Kind : uint32_t {
        None,      // no effect (holes, DB E0-E7 but FNCLEX/FNINIT, ...): nothing emitted
        Call,      // call `fn` without arguments
        Reg,       // dynrec_fpu_reg(op, sti)
        FnstswAx,  // dynrec_fpu_fnstsw_ax()
        Mem,       // dynrec_fpu_mem(op, linear address); true: the interpreter runs it
    };
    Kind kind = None;
    void (*fn)() = nullptr;
    uint32_t op = 0;
    uint32_t sti = 0;
};

// esc 0-7 for D8-DF, modrm the byte after it.
DynrecFpuPlan DynrecFpuPlanFor(uint32_t esc, uint32_t modrm);

// Register forms: op packs the two-register operation, the operand order, the pops and FLD's
// push (see dynrec_fpu.cpp); sti is i of ST(i), resolved against the stack top at run time.
void dynrec_fpu_reg(uint32_t op, uint32_t sti);
void dynrec_fpu_fnstsw_ax();
// Memory forms: op is esc * 8 + reg. Refuses (true, nothing changed) an access that could
// fault or that would write into the running block's bytes: the block leaves in front of the
// instruction and the interpreter runs it, so no page fault ever runs nested in a block and
// the running block never goes on over code its own store replaced.
bool dynrec_fpu_mem(uint32_t op, uint32_t addr);

// True when [addr, addr + size) can be read (written) through the translation buffer as it
// stands without a page fault, and a write does not touch the running block.
bool dynrec_access_ready(uint32_t addr, uint32_t size, bool write);
