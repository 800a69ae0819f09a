// Stand-in video adapter until it is built: a blank 640x400 picture at 60 Hz through the
// render pipeline.
#include <cstring>

#include "frontend/virezedo.h"
#include "hardware/pic.h"
#include "machine/standins.h"
#include "machine/support.h"
#include "video/render.h"
#include "video/vga.h"

static const uint32_t kStandinWidth = 640;
static const uint32_t kStandinHeight = 400;
static const float kStandinRefreshHz = 60.0f;

static uint8_t blankLine[kStandinWidth];

static void VGA_StandinVerticalTimer(uint32_t) {
    PIC_AddEvent(VGA_StandinVerticalTimer, 1000.0f / kStandinRefreshHz);
    if (!RENDER_StartUpdate()) return;
    for (uint32_t y = 0; y < kStandinHeight; y++) RENDER_DrawLine(blankLine);
    RENDER_EndUpdate(false);
}

static void VGA_StandinShutDown(Section*) {
    STANDIN_Record("~VGA_Init");
    PIC_RemoveEvents(VGA_StandinVerticalTimer);
}

void VGA_Init(Section* sec) {
    STANDIN_Record("VGA_Init");
    RENDER_SetSize(kStandinWidth, kStandinHeight, 8, kStandinRefreshHz, 1.0, false, false);
    PIC_AddEvent(VGA_StandinVerticalTimer, 1000.0f / kStandinRefreshHz);
    sec->AddDestroyFunction(VGA_StandinShutDown, false);
}

// Palettes and colour models the frontend options set; nothing draws with them yet.
uint8_t herc_pal = 0;
void Herc_Palette() {}
void VGA_DAC_CombineColor(uint8_t attribute, uint8_t index) {}
void CGA_Composite_Mode(uint32_t mode) {}
void CGA_Model(bool model) {}
