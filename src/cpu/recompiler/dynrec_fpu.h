// The x87 side of translated code: what each D8-DF encoding that does not run inline
// (translate_fpu.cpp) becomes, decided once at translation time, and the slow side of those that
// do. Register forms are calls of the x87 unit's operations (cpu/fpu.h, the same unit and the
// same `fpu` state the interpreter uses) on physical indexes the generated code works out from
// the stack top; memory forms call one function each here, which does what the interpreter's
// dispatcher does for that encoding. Plain C++ on every host; every parameter is 32 bits wide.
#pragma once

#include <cstdint>

// A memory form: the operand's linear address, and the instruction's place in its block
// (DynrecFpuInfo). kDynrecFpuLeave when the block must leave right after the instruction: a page
// fault was served while it ran (the slice is over then, as on the normal core), or its store
// cleared the running block; kDynrecFpuAbandoned when a page fault abandoned it, nothing done:
// the block leaves in front of it and the interpreter runs it, which raises the fault.
using DynrecFpuMemoryForm = uint32_t (*)(uint32_t addr, uint32_t info);
constexpr uint32_t kDynrecFpuLeave = 1;
constexpr uint32_t kDynrecFpuAbandoned = 2;

// What one x87 encoding becomes in a block.
struct DynrecFpuPlan {
    enum Kind : uint32_t {
        None,      // no effect (holes, DB E0-E7 but FNCLEX/FNINIT, ...): nothing emitted
        Call,      // fn()
        Pair,      // pair(ST(0), ST(i)), or pair(ST(i), ST(0)) with sti_first; then pops
        Free,      // FPU_FFREE(ST(i)); then pops
        Load,      // FLD ST(i): the source named before the push, copied when the push took a slot
        FnstswAx,  // AX = the status word with the stack top in it
        Memory,    // memory(linear address, info)
    };
    Kind kind = None;
    void (*fn)() = nullptr;
    void (*pair)(uint32_t, uint32_t) = nullptr;
    DynrecFpuMemoryForm memory = nullptr;
    uint32_t sti = 0;
    bool sti_first = false;
    uint32_t pops = 0;
};

// esc 0-7 for D8-DF, modrm the byte after it.
DynrecFpuPlan DynrecFpuPlanFor(uint32_t esc, uint32_t modrm);

// A memory form's second argument: the instruction's index in its block and the distance of
// its first byte from where the guest EIP stands when it runs.
constexpr uint32_t kDynrecFpuIndexBits = 5;
constexpr uint32_t DynrecFpuInfo(uint32_t index, uint32_t eip_distance) {
    return index | (eip_distance << kDynrecFpuIndexBits);
}

// True when [addr, addr + size) can be read (written) through the translation buffer as it
// stands without a page fault, and a write does not touch the running block.
bool dynrec_access_ready(uint32_t addr, uint32_t size, bool write);

// The slow side of the x87 forms translated code runs inline: the encoding (esc << 8 | modrm)
// as the interpreter runs it, with the memory operand at addr. True, with nothing done, when
// that operand does not lie in a directly mapped page: the block then leaves in front of the
// instruction and the interpreter runs it.
bool dynrec_fpu_redo(uint32_t addr, uint32_t encoding);
