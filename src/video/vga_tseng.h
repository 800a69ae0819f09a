// The Tseng Labs ET4000 and ET3000: extended CRTC, sequencer and attribute registers, the
// segment select port 3CDh, the dot-clock tables and the finishing step of a BIOS mode set.
#pragma once

#include <cstdint>

struct VGA_ModeExtraData;

struct SVGA_ET4K_State {
    bool extensions_enabled;
    uint32_t cr31, cr32, cr33, cr34, cr35, cr36, cr37, cr3f;
    uint32_t attr16, attr17;
    uint32_t seq06, seq07;
    uint32_t clocks[16];  // Hz
    uint32_t bios_mode;
};

struct SVGA_ET3K_State {
    uint32_t cr1b, cr1c, cr1d, cr1e, cr1f, cr20, cr21, cr23, cr24, cr25;
    uint32_t attr16, attr17;
    uint32_t seq06, seq07;
    uint32_t clocks[8];  // Hz
    uint32_t bios_mode;
};

extern SVGA_ET4K_State et4k;
extern SVGA_ET3K_State et3k;

void SVGA_Setup_TsengET4K();
void SVGA_Setup_TsengET3K();

void write_p3d5_et4k(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3d5_et4k(uint32_t reg, uint32_t iolen);
void write_p3c5_et4k(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3c5_et4k(uint32_t reg, uint32_t iolen);
void write_p3c0_et4k(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3c1_et4k(uint32_t reg, uint32_t iolen);
void write_p3cd_et4k(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t read_p3cd_et4k(uint32_t port, uint32_t iolen);
void FinishSetMode_ET4K(uint32_t crtc_base, VGA_ModeExtraData *modeData);
void DetermineMode_ET4K();
void SetClock_ET4K(uint32_t which, uint32_t target);
uint32_t GetClock_ET4K();
bool AcceptsMode_ET4K(uint32_t mode);

void write_p3d5_et3k(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3d5_et3k(uint32_t reg, uint32_t iolen);
void write_p3c5_et3k(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3c5_et3k(uint32_t reg, uint32_t iolen);
void write_p3c0_et3k(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t read_p3c1_et3k(uint32_t reg, uint32_t iolen);
void write_p3cd_et3k(uint32_t port, uint32_t val, uint32_t iolen);
uint32_t read_p3cd_et3k(uint32_t port, uint32_t iolen);
void FinishSetMode_ET3K(uint32_t crtc_base, VGA_ModeExtraData *modeData);
void DetermineMode_ET3K();
void SetClock_ET3K(uint32_t which, uint32_t target);
uint32_t GetClock_ET3K();
bool AcceptsMode_ET3K(uint32_t mode);

// The drawing-mode decision the Tseng and Paradise chips share, by the BIOS mode last set.
void SVGA_DetermineModeByBiosMode(uint32_t bios_mode);
// The Tseng clock fit: the lowest index of the clock nearest to the mode's total x 480 Hz.
uint32_t SVGA_TsengClockFit(const uint32_t *clocks, uint32_t count, uint32_t h_total_chars, uint32_t v_total_lines);
