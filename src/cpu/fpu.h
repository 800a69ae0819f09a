// Entry points of the x87 unit that the interpreter cores call for the escape opcodes D8-DF.
#pragma once

#include <cstdint>

// Register forms (ModR/M C0h and above).
void FPU_ESC0_Normal(uint32_t rm);
void FPU_ESC1_Normal(uint32_t rm);
void FPU_ESC2_Normal(uint32_t rm);
void FPU_ESC3_Normal(uint32_t rm);
void FPU_ESC4_Normal(uint32_t rm);
void FPU_ESC5_Normal(uint32_t rm);
void FPU_ESC6_Normal(uint32_t rm);
void FPU_ESC7_Normal(uint32_t rm);

// Memory forms: the ModR/M byte (below C0h) and the operand's linear address.
void FPU_ESC0_EA(uint32_t rm, uint32_t addr);
void FPU_ESC1_EA(uint32_t rm, uint32_t addr);
void FPU_ESC2_EA(uint32_t rm, uint32_t addr);
void FPU_ESC3_EA(uint32_t rm, uint32_t addr);
void FPU_ESC4_EA(uint32_t rm, uint32_t addr);
void FPU_ESC5_EA(uint32_t rm, uint32_t addr);
void FPU_ESC6_EA(uint32_t rm, uint32_t addr);
void FPU_ESC7_EA(uint32_t rm, uint32_t addr);
