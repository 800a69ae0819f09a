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

// Where the second part of a far pointer lies: how is DynrecFurtherHow of the operand's
// addressing; with 16-bit addressing the offset wraps at 64 KiB of the operand's segment.
constexpr uint32_t DynrecFurtherHow(bool addr32, uint32_t seg) { return addr32 ? 0 : (seg + 1) << 8; }
uint32_t dynrec_further(uint32_t addr, uint32_t how, uint32_t n);

// op: 0-7 the ALU operations of opcode bits 3-5, 8 TEST.
enum : uint32_t { DYNREC_OP_TEST = 8 };

uint32_t dynrec_alu_byte(uint32_t op, uint32_t a, uint32_t b);
uint32_t dynrec_alu_word(uint32_t op, uint32_t a, uint32_t b);
uint32_t dynrec_alu_dword(uint32_t op, uint32_t a, uint32_t b);
uint32_t dynrec_incdec_byte(uint32_t dec, uint32_t v);
uint32_t dynrec_incdec_word(uint32_t dec, uint32_t v);
uint32_t dynrec_incdec_dword(uint32_t dec, uint32_t v);
// CF of the lazy record into FLAGS, where the INC and DEC records keep it.
void dynrec_keep_carry();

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
// The same as the slow paths of inline pushes and pops, which pass the linear address they
// worked out (unused: the helpers start again from ESP) and the value to push.
bool dynrec_push_word_at(uint32_t lin, uint32_t val);
bool dynrec_push_dword_at(uint32_t lin, uint32_t val);
DynrecRead dynrec_pop_word_at(uint32_t lin);
DynrecRead dynrec_pop_dword_at(uint32_t lin);

// Multiply and divide of group F6/F7 (op 4 MUL, 5 IMUL, 6 DIV, 7 IDIV) with the operand's
// value: true on a divide error, with nothing changed (the interpreter then raises it).
bool dynrec_muldiv_byte(uint32_t op, uint32_t v);
bool dynrec_muldiv_word(uint32_t op, uint32_t v);
bool dynrec_muldiv_dword(uint32_t op, uint32_t v);
// The divides' slow path behind their inline form (r0 unused): DIV and IDIV of the operand's
// value, true on a divide error as above.
bool dynrec_div_byte(uint32_t, uint32_t v);
bool dynrec_div_word(uint32_t, uint32_t v);
bool dynrec_div_dword(uint32_t, uint32_t v);
bool dynrec_idiv_byte(uint32_t, uint32_t v);
bool dynrec_idiv_word(uint32_t, uint32_t v);
bool dynrec_idiv_dword(uint32_t, uint32_t v);
// Two- and three-operand IMUL: the low half of a * b.
uint32_t dynrec_imul_word(uint32_t a, uint32_t b);
uint32_t dynrec_imul_dword(uint32_t a, uint32_t b);

// XCHG of a memory operand with register reg.
bool dynrec_xchg_mem_byte(uint32_t addr, uint32_t reg);
bool dynrec_xchg_mem_word(uint32_t addr, uint32_t reg);
bool dynrec_xchg_mem_dword(uint32_t addr, uint32_t reg);

// BT, BTS, BTR, BTC (kind 0-3) of bit `bit` of v; returns the new value.
uint32_t dynrec_bit_word(uint32_t kind, uint32_t v, uint32_t bit);
uint32_t dynrec_bit_dword(uint32_t kind, uint32_t v, uint32_t bit);
// The memory forms. With an immediate bit number (kind bit 4 clear) addr is the operand's; with
// a register bit offset (kind | DYNREC_BIT_REG) the offset moves the address first, and
// DYNREC_BIT_A16 keeps it within the 64 KiB segment at seg_base.
constexpr uint32_t DYNREC_BIT_REG = 0x10, DYNREC_BIT_A16 = 0x20;
bool dynrec_bit_mem_word(uint32_t kind, uint32_t addr, uint32_t bit, uint32_t seg_base);
bool dynrec_bit_mem_dword(uint32_t kind, uint32_t addr, uint32_t bit, uint32_t seg_base);
// BSF (forward 1) and BSR: the new value of the destination, which was old.
uint32_t dynrec_bitscan_word(uint32_t forward, uint32_t v, uint32_t old);
uint32_t dynrec_bitscan_dword(uint32_t forward, uint32_t v, uint32_t old);
// SHLD (rm | DYNREC_DSHIFT_LEFT) and SHRD: rm is the ModR/M byte, its reg field the source.
constexpr uint32_t DYNREC_DSHIFT_LEFT = 0x100;
uint32_t dynrec_dshift_word(uint32_t rm, uint32_t v, uint32_t count);
uint32_t dynrec_dshift_dword(uint32_t rm, uint32_t v, uint32_t count);
bool dynrec_dshift_mem_word(uint32_t rm, uint32_t addr, uint32_t count);
bool dynrec_dshift_mem_dword(uint32_t rm, uint32_t addr, uint32_t count);
// SETcc: 1 when condition cond (0-15) holds.
uint32_t dynrec_setcc(uint32_t cond);

// POP to memory: the value popped is stored at addr (formed after the pop); when the store
// fails, ESP is given back.
bool dynrec_pop_store_word(uint32_t addr, uint32_t val);
bool dynrec_pop_store_dword(uint32_t addr, uint32_t val);
// PUSHA and POPA: all or nothing (a failed PUSHA gives ESP back).
bool dynrec_pusha_word();
bool dynrec_pusha_dword();
bool dynrec_popa_word();
bool dynrec_popa_dword();
// ENTER with its immediates (bytes | level << 16); EBP and ESP stay as they were on a failure.
bool dynrec_enter_word(uint32_t bytes_level);
bool dynrec_enter_dword(uint32_t bytes_level);
// LEAVE.
bool dynrec_leave_word();
bool dynrec_leave_dword();
// PUSHF and POPF, true also where the instruction raises an exception (virtual-8086 mode below
// IOPL 3), which the interpreter then raises.
bool dynrec_pushf_word();
bool dynrec_pushf_dword();
bool dynrec_popf_word();
bool dynrec_popf_dword();
void dynrec_sahf();
void dynrec_lahf();
// CMC (0), CLC (1), STC (2).
void dynrec_carry_op(uint32_t op);
// CLD (down 0) and STD.
void dynrec_direction(uint32_t down);

// A string instruction: op is its STRING_OP_ number (MOVS to CMPS) with the DYNREC_STR_ bits
// and the source segment in bits 8-10. owed is the cycles of the block up to and including
// this instruction not yet taken from CPU_Cycles (a signed count, zero or less once the block's
// prologue took them all). Elements cost cycles as on the normal core;
// true when the block must leave in front of the instruction: the budget ran out (elements
// done, count left for the next slice), or a fault or refused write stopped it (elements done
// kept, the interpreter runs the rest).
constexpr uint32_t DYNREC_STR_REP = 0x10000;
constexpr uint32_t DYNREC_STR_REPZ = 0x20000;  // F3 rather than F2 (CMPS and SCAS)
constexpr uint32_t DYNREC_STR_A32 = 0x40000;
bool dynrec_string(uint32_t op, uint32_t owed);
