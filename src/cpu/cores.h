// Run functions of the interpreter cores, as the main loop calls them through cpudecoder:
// 0 when the slice is spent or the main loop must act first, else the number of an executed
// callback instruction.
#pragma once

#include <cstdint>

int32_t CPU_Core_Normal_Run();
int32_t CPU_Core_Normal_Trap_Run();
void CPU_Core_Normal_Init();

int32_t CPU_Core_Simple_Run();
int32_t CPU_Core_Simple_Trap_Run();
void CPU_Core_Simple_Init();

int32_t CPU_Core_Prefetch_Run();
int32_t CPU_Core_Prefetch_Trap_Run();
void CPU_Core_Prefetch_Init();

int32_t CPU_Core_Full_Run();
void CPU_Core_Full_Init();
