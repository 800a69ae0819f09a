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
// only once the segment register is loaded.
bool dynrec_load_far_word(uint32_t seg, uint32_t addr, uint32_t reg);
bool dynrec_load_far_dword(uint32_t seg, uint32_t addr, uint32_t reg);
// A load of SS lets the next instruction run before the slice can end, as on the normal core:
// it does not count against the slice.

// MOV CRn, value (n 0, 2 or 3) and LMSW. The interpreter runs it instead where a privilege
// fault is due, and for the first switch into protected mode under the "auto" core or cycles
// settings, which may change the core and the slice.
bool dynrec_write_cr(uint32_t cr, uint32_t value);
bool dynrec_lmsw(uint32_t word);
// MOV reg, CRn (n 0, 2 or 3) into general register reg.
bool dynrec_read_cr(uint32_t cr, uint32_t reg);
// LGDT (table 0) and LIDT (table 1) from the limit and base at addr; use32 in bit 1 keeps the
// base's top byte.
bool dynrec_load_table(uint32_t table_use32, uint32_t addr);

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
