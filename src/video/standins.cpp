// Stand-ins for the video units that plug into the adapter and are not built yet: the SVGA
// chips, the accelerator, and the CGA, Hercules, Tandy and PCjr registers with their palettes
// and colour models. Each goes when its real unit arrives.
#include "video/vga.h"

void SVGA_Setup_S3Trio() {
    vga.vram_size = 4 * 1024 * 1024;
    vga.vram_wrap = vga.vram_size;
}
void SVGA_Setup_TsengET4K() {
    vga.vram_size = 1024 * 1024;
    vga.vram_wrap = vga.vram_size;
}
void SVGA_Setup_TsengET3K() {
    vga.vram_size = 512 * 1024;
    vga.vram_wrap = vga.vram_size;
}
void SVGA_Setup_ParadisePVGA1A() {
    vga.vram_size = 512 * 1024;
    vga.vram_wrap = vga.vram_size;
}

void VGA_SetupXGA() {}
void XGA_Write(uint32_t port, uint32_t val, uint32_t len) {}
uint32_t XGA_Read(uint32_t port, uint32_t len) { return 0xFFFFFFFFu; }

void VGA_SetupOther() {}
uint8_t herc_pal = 0;
void Herc_Palette() {}
void CGA_Composite_Mode(uint32_t mode) {}
void CGA_Model(bool model) {}
