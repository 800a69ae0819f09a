// The processor state globals and their start values.
#include "cpu/regs.h"

CPU_HotState cpu_hot;
CPU_State cpu;

int32_t CPU_CycleLeft = 3000;
int32_t CPU_CycleMax = 3000;
int32_t CPU_OldCycleMax = 3000;
int32_t CPU_CyclePercUsed = 100;
int32_t CPU_CycleLimit = -1;
int32_t CPU_CycleUp = 0;
int32_t CPU_CycleDown = 0;
int64_t CPU_IODelayRemoved = 0;
bool CPU_CycleAutoAdjust = false;
bool CPU_SkipCycleAutoAdjust = false;
uint32_t CPU_AutoDetermineMode = 0;
uint32_t CPU_ArchitectureType = CPU_ARCHTYPE_AUTO;
uint32_t CPU_extflags_toggle = 0;
uint32_t CPU_PrefetchQueueSize = 0;
CPU_Decoder cpudecoder = nullptr;
