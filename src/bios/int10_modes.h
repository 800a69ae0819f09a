// The register values of an EGA/VGA mode set, computed once from a mode-table row so that the mode
// set and the video parameter table cannot disagree.
#pragma once

#include <cstdint>

#include "bios/int10.h"

struct INT10_ModeRegs {
    uint8_t misc;
    uint8_t seq[5];
    uint8_t crtc[0x19];
    uint8_t attr[0x15];  // 00h-0Fh palette, 10h-14h
    uint8_t gfx[9];
    uint8_t s3_hor_overflow, s3_ver_overflow;
    uint32_t offset;  // CRTC offset before truncation
};

void INT10_ComputeModeRegs(const VideoModeEntry &m, INT10_ModeRegs &r);
// Cursor emulation: rescales a shape given for 8-line cells to cells whose last line is h.
void INT10_EmulateCursor(uint8_t &first, uint8_t &last, uint8_t h);
// The row chosen for a mode on this machine, text variants included; null when none.
const VideoModeEntry *INT10_FindModeVariant(uint16_t mode, uint8_t modeset_ctl);
// The row behind entry index of the video parameter table (29 VGA, 23 EGA entries); null when the
// entry is all zero.
const VideoModeEntry *INT10_ParameterTableRow(bool vga_machine, uint32_t index);
constexpr uint32_t kVgaParameterEntries = 29, kEgaParameterEntries = 23;
// The S3/plain VGA mode table, ended by the row of mode FFFFh.
const VideoModeEntry *INT10_VgaModeList();
