// Until the x87 unit is built: the escape opcodes decode their operand and do nothing else.
#include "cpu/fpu.h"

void FPU_ESC0_Normal(uint32_t) {}
void FPU_ESC1_Normal(uint32_t) {}
void FPU_ESC2_Normal(uint32_t) {}
void FPU_ESC3_Normal(uint32_t) {}
void FPU_ESC4_Normal(uint32_t) {}
void FPU_ESC5_Normal(uint32_t) {}
void FPU_ESC6_Normal(uint32_t) {}
void FPU_ESC7_Normal(uint32_t) {}
void FPU_ESC0_EA(uint32_t, uint32_t) {}
void FPU_ESC1_EA(uint32_t, uint32_t) {}
void FPU_ESC2_EA(uint32_t, uint32_t) {}
void FPU_ESC3_EA(uint32_t, uint32_t) {}
void FPU_ESC4_EA(uint32_t, uint32_t) {}
void FPU_ESC5_EA(uint32_t, uint32_t) {}
void FPU_ESC6_EA(uint32_t, uint32_t) {}
void FPU_ESC7_EA(uint32_t, uint32_t) {}
