// Run-time helpers that translated code calls. Plain C++ on every host, so that they are tested
// natively and under the sanitizers. Every parameter is 32 bits wide and truncated here: the ARM
// calling convention leaves the upper bits of narrow arguments to the caller, and generated code
// passes whole registers.
//
// Memory helpers use the checked accessors and never run a guest handler: a page fault or a
// refused write into the running block returns true, and the block hands the instruction to the
// interpreter, which performs it (and faults) the way it always does. A read-modify-write whose
// write-back fails leaves the lazy flags and FLAGS as they were before it.
#pragma once

#include <cstdint>

// A read's outcome: the low word non-zero on a fault, the value in the high word (r0 and r1).
using DynrecRead = uint64_t;
inline DynrecRead DynrecReadResult(bool fault, uint32_t value) {
    return (static_cast<uint64_t>(value) << 32) | (fault ? 1u : 0u);
}

// op: 0-7 the ALU operations of opcode bits 3-5, 8 TEST.
enum : uint32_t { DYNREC_OP_TEST = 8 };

uint32_t dynrec_alu_byte(uint32_t op, uint32_t a, uint32_t b);
uint32_t dynrec_alu_word(uint32_t op, uint32_t a, uint32_t b);
uint32_t dynrec_alu_dword(uint32_t op, uint32_t a, uint32_t b);
uint32_t dynrec_incdec_byte(uint32_t dec, uint32_t v);
uint32_t dynrec_incdec_word(uint32_t dec, uint32_t v);
uint32_t dynrec_incdec_dword(uint32_t dec, uint32_t v);

DynrecRead dynrec_read_byte(uint32_t addr);
DynrecRead dynrec_read_word(uint32_t addr);
DynrecRead dynrec_read_dword(uint32_t addr);
bool dynrec_write_byte(uint32_t addr, uint32_t val);
bool dynrec_write_word(uint32_t addr, uint32_t val);
bool dynrec_write_dword(uint32_t addr, uint32_t val);

// ALU operation (TEST and CMP write nothing back) on memory with a register or immediate source.
bool dynrec_alu_mem_byte(uint32_t op, uint32_t addr, uint32_t src);
bool dynrec_alu_mem_word(uint32_t op, uint32_t addr, uint32_t src);
bool dynrec_alu_mem_dword(uint32_t op, uint32_t addr, uint32_t src);
bool dynrec_incdec_mem_byte(uint32_t dec, uint32_t addr);
bool dynrec_incdec_mem_word(uint32_t dec, uint32_t addr);
bool dynrec_incdec_mem_dword(uint32_t dec, uint32_t addr);

// Shifts and rotates of group C0/C1/D0-D3: rm is the ModR/M byte (its reg field the operation),
// count already masked to 5 bits. The register form returns the result.
uint32_t dynrec_shift_byte(uint32_t rm, uint32_t v, uint32_t count);
uint32_t dynrec_shift_word(uint32_t rm, uint32_t v, uint32_t count);
uint32_t dynrec_shift_dword(uint32_t rm, uint32_t v, uint32_t count);
bool dynrec_shift_mem_byte(uint32_t rm, uint32_t addr, uint32_t count);
bool dynrec_shift_mem_word(uint32_t rm, uint32_t addr, uint32_t count);
bool dynrec_shift_mem_dword(uint32_t rm, uint32_t addr, uint32_t count);
// NOT (neg 0) and NEG (neg 1).
uint32_t dynrec_notneg_byte(uint32_t neg, uint32_t v);
uint32_t dynrec_notneg_word(uint32_t neg, uint32_t v);
uint32_t dynrec_notneg_dword(uint32_t neg, uint32_t v);
bool dynrec_notneg_mem_byte(uint32_t neg, uint32_t addr);
bool dynrec_notneg_mem_word(uint32_t neg, uint32_t addr);
bool dynrec_notneg_mem_dword(uint32_t neg, uint32_t addr);

// Stack: ESP moves only when the access succeeded.
bool dynrec_push_word(uint32_t val);
bool dynrec_push_dword(uint32_t val);
DynrecRead dynrec_pop_word();
DynrecRead dynrec_pop_dword();
