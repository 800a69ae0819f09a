// Stand-ins for the video units that plug into the adapter and are not built yet: the CGA,
// Hercules, Tandy and PCjr registers with their palettes and colour models. Each goes when its
// real unit arrives.
#include "video/vga.h"

void VGA_SetupOther() {}
uint8_t herc_pal = 0;
void Herc_Palette() {}
void CGA_Composite_Mode(uint32_t mode) {}
void CGA_Model(bool model) {}
