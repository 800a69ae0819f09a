// The Paradise PVGA1A: extended graphics-controller registers 09h-0Fh with their lock, the 4 KiB
// bank, the dot clocks and the finishing step of a BIOS mode set.
#pragma once

#include <cstdint>

struct VGA_ModeExtraData;

struct SVGA_PVGA1A_State {
    uint32_t pr0a, pr0b, pr1, pr2, pr3, pr4, pr5;
    uint32_t clocks[4];  // Hz
    uint32_t bios_mode;
};

extern SVGA_PVGA1A_State pvga1a;

void SVGA_Setup_ParadisePVGA1A();
void write_p3cf_pvga1a(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3cf_pvga1a(uint32_t reg, uint32_t iolen);
void FinishSetMode_PVGA1A(uint32_t crtc_base, VGA_ModeExtraData *modeData);
void DetermineMode_PVGA1A();
void SetClock_PVGA1A(uint32_t which, uint32_t target);
uint32_t GetClock_PVGA1A();
bool AcceptsMode_PVGA1A(uint32_t mode);
