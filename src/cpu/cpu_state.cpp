// The processor state globals and their start values.
#include "cpu/regs.h"

// Holds the storage that the CPU code shares, and the routine that returns it to a real-mode
// start: general registers and segments zero, paging off, 16-bit code and stack, and an interrupt
// table at 0 whose limit 0x3FF spans 256 four-byte vectors.
CPU_HotState cpu_hot;
CPU_State cpu;

int32_t CPU_CycleLeft = 3000;
int32_t CPU_CyclesParked = 0;
CPU_CycleState cpu_cycles = {3000, 3000, 100, -1, 0, 0, false, false, CPU_CycleMode::Auto};
int64_t CPU_IODelayRemoved = 0;
uint32_t CPU_AutoDetermineMode = 0;
uint32_t CPU_ArchitectureType = CPU_ARCHTYPE_AUTO;
uint32_t CPU_extflags_toggle = 0;
uint32_t CPU_PrefetchQueueSize = 0;
CPU_Decoder cpudecoder = nullptr;

#include "cpu/cpu.h"
#include "cpu/paging.h"

void CPU_ResetProcessorState() {
    for (auto &r : cpu_regs.regs) r.dword = 0;
    reg_eip = 0;
    for (uint32_t i = 0; i < 8; i++) {
        Segs.val[i] = 0;
        Segs.phys[i] = 0;
    }
    // Flag bits outside 0x7FD7 and the toggle mask keep their values. 0x202 sets bit 1, which
    // always reads as one, and IF.
    reg_flags = (reg_flags & ~(0x7FD7u | CPU_extflags_toggle)) | 0x202;
    cpu.cpl = 0;
    cpu.mpl = 3;
    cpu.cr0 = 0x10;
    cpu.pmode = false;
    PAGING_Enable(false);
    cpu.idt.base = 0;
    cpu.idt.limit = 0x3FF;
    cpu.stack.mask = 0xFFFF;
    cpu_hot.stack_mask = cpu.stack.mask;
    CPU_CloseStackWindow();
    cpu.stack.notmask = 0xFFFF0000;
    cpu.stack.big = false;
    cpu.code.big = false;
    cpu.trap_skip = false;
    cpu.direction = 1;
    for (uint32_t i = 0; i < 6; i++) cpu.drx[i] = 0;
    for (auto &t : cpu.trx) t = 0;
    cpu.drx[6] = (CPU_ArchitectureType == CPU_ARCHTYPE_PENTIUMSLOW) ? 0xFFFF0FF0 : 0xFFFF1FF0;
    cpu.drx[7] = 0x400;
}
