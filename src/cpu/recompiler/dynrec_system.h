// Run-time helpers of the translated segment and port instructions. Plain C++ on every host;
// every parameter is 32 bits wide and truncated here.
//
// Each returns true, with nothing changed, when the instruction is to be run by the interpreter:
// the CPU service refused it (an exception is due), or a memory access it makes (the stack, the
// operand, a descriptor, the I/O permission bitmap) could page-fault. The block then leaves in
// front of the instruction and the interpreter performs it as it always does, so no fault runs
// nested inside a block.
#pragma once

#include <cstdint>

// POP of ES, SS, DS, FS or GS (seg as in SegNames), with a 32-bit operand when use32.
bool dynrec_pop_seg(uint32_t seg, uint32_t use32);
// MOV Sreg, value.
bool dynrec_set_seg(uint32_t seg, uint32_t value);
// LES, LDS, LSS, LFS, LGS: the far pointer at addr; the offset goes to general register reg
// (bits 0-2) only once the segment register is loaded. Bits 8-11 are DynrecFurtherHow.
bool dynrec_load_far_word(uint32_t seg, uint32_t addr, uint32_t reg);
bool dynrec_load_far_dword(uint32_t seg, uint32_t addr, uint32_t reg);
// A load of SS lets the next instruction run before the slice can end, as on the normal core:
// it does not count against the slice.

// What the control-register writes return: bit 0 where the interpreter is to run the
// instruction (as the others' true), bit 1 where the block must end after it because the mode
// or the paging it left may change what the next instruction is.
constexpr uint32_t kDynSysRefused = 1;
constexpr uint32_t kDynSysEnds = 2;

// MOV CRn, value (n 0, 2, 3 or 4) and LMSW. The interpreter runs it instead where a privilege
// fault is due, and for the first switch into protected mode under the "auto" core or cycles
// settings, which may change the core and the slice.
uint32_t dynrec_write_cr(uint32_t cr, uint32_t value);
uint32_t dynrec_lmsw(uint32_t word);
// LMSW from the word at addr.
uint32_t dynrec_lmsw_mem(uint32_t addr);
// INVLPG: the whole translation buffer goes.
uint32_t dynrec_invlpg();
// MOV reg, CRn (n 0, 2, 3 or 4) into general register reg.
bool dynrec_read_cr(uint32_t cr, uint32_t reg);
// MOV DRn, value and MOV reg, DRn.
bool dynrec_write_dr(uint32_t dr, uint32_t value);
bool dynrec_read_dr(uint32_t dr, uint32_t reg);
bool dynrec_clts();
// LGDT (table 0) and LIDT (table 1) from the limit and base at addr; use32 in bit 1 keeps the
// base's top byte.
bool dynrec_load_table(uint32_t table_use32, uint32_t addr);
// SGDT (table 0) and SIDT (table 1) to addr.
bool dynrec_store_table(uint32_t table, uint32_t addr);
// SMSW: bit 3 of where set for a memory operand at addr (a word), else general register
// where & 7, its dword when bit 4 is set.
bool dynrec_smsw(uint32_t where, uint32_t addr);

// Group 6 and LAR/LSL, in protected mode only (the interpreter raises #UD elsewhere). The
// selector operand is general register op bits 8-10, or the word at addr when bit 3 is set.
// op bits 0-2: SLDT 0, STR 1, LLDT 2, LTR 3, VERR 4, VERW 5 (SLDT and STR store into that
// operand instead).
bool dynrec_group6(uint32_t op, uint32_t addr);
// LAR (op bit 0 clear) or LSL into general register op bits 4-6, its dword when bit 1 is set;
// the selector as for dynrec_group6.
bool dynrec_lar_lsl(uint32_t op, uint32_t addr);

// IN and OUT through AL, AX or EAX. charged: the cycles of the block's instructions up to and
// including this one that the block has not yet taken from the slice (zero or less once its
// prologue took them all, as a signed count); the port handlers see the slice as the normal core
// would show it at this instruction.
bool dynrec_in_byte(uint32_t port, uint32_t charged);
bool dynrec_in_word(uint32_t port, uint32_t charged);
bool dynrec_in_dword(uint32_t port, uint32_t charged);
bool dynrec_out_byte(uint32_t port, uint32_t charged);
bool dynrec_out_word(uint32_t port, uint32_t charged);
bool dynrec_out_dword(uint32_t port, uint32_t charged);
