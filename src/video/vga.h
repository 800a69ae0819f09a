// What the rest of the system uses of the video adapters: palettes and colour models that the
// frontend options set.
#pragma once

#include <cstdint>

extern uint8_t herc_pal;
void Herc_Palette();
void VGA_DAC_CombineColor(uint8_t attribute, uint8_t index);
void CGA_Composite_Mode(uint32_t mode);
void CGA_Model(bool model);
