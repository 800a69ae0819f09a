// Stand-in video adapter and renderer until they are built: a blank 640x400 picture at 60 Hz,
// drawn in full after a size change or a redraw request and reported unchanged otherwise, with
// the frame's yield to the frontend under external timing.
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

RenderState render;
ScalerLineHandler RENDER_DrawLine = [](const void*) {};
void RENDER_SetSize(uint32_t, uint32_t, uint32_t, float, double, bool, bool) {}
void RENDER_SetPal(uint8_t, uint8_t, uint8_t, uint8_t) {}
bool RENDER_StartUpdate() { return false; }
void DecreaseFrameSkip(bool) {}
void IncreaseFrameSkip(bool) {}

static bool redrawPending = true;
static bool frameOpen = false;
// One unchanged run of 0 lines, then every line changed.
static uint16_t changedLines[2] = {0, static_cast<uint16_t>(kStandinHeight)};

void RENDER_CallBack(GFX_CallBackFunctions_t function) {
    switch (function) {
    case GFX_CallBackRedraw:
        redrawPending = true;
        break;
    case GFX_CallBackReset:
        GFX_EndUpdate(nullptr);
        redrawPending = true;
        break;
    case GFX_CallBackStop:
        GFX_EndUpdate(nullptr);
        frameOpen = false;
        break;
    default:
        E_Exit("Unhandled GFX_CallBackReset %d", static_cast<int>(function));
    }
}

void RENDER_EndUpdate(bool abort) {
    if (frameOpen) {
        GFX_EndUpdate(abort ? nullptr : changedLines);
        frameOpen = false;
    } else if (core_timing == 2) {
        GFX_EndUpdate(nullptr);
    }
    // Only the emulator coroutine has a frontend to yield to.
    if (core_timing == 2 && emuThread && co_active() == emuThread) co_switch(mainThread);
}

void RENDER_Init(Section* sec) { STANDIN_Record("RENDER_Init"); }

static void VGA_StandinVerticalTimer(uint32_t) {
    PIC_AddEvent(VGA_StandinVerticalTimer, 1000.0f / kStandinRefreshHz);
    if (redrawPending) {
        uint8_t* pixels = nullptr;
        uint32_t pitch = 0;
        if (GFX_StartUpdate(pixels, pitch)) {
            for (uint32_t y = 0; y < kStandinHeight; y++) std::memset(pixels + y * pitch, 0, kStandinWidth * 4);
            frameOpen = true;
            redrawPending = false;
        }
    }
    RENDER_EndUpdate(false);
}

static void VGA_StandinShutDown(Section*) {
    STANDIN_Record("~VGA_Init");
    PIC_RemoveEvents(VGA_StandinVerticalTimer);
}

void VGA_Init(Section* sec) {
    STANDIN_Record("VGA_Init");
    render.src.fps = kStandinRefreshHz;
    redrawPending = true;
    frameOpen = false;
    if (!GFX_SetSize(kStandinWidth, kStandinHeight, GFX_GetBestMode(0), 1.0, 1.0, RENDER_CallBack))
        E_Exit("Failed to create a rendering output");
    PIC_AddEvent(VGA_StandinVerticalTimer, 1000.0f / kStandinRefreshHz);
    sec->AddDestroyFunction(VGA_StandinShutDown, false);
}

// Palettes and colour models the frontend options set; nothing draws with them yet.
uint8_t herc_pal = 0;
void Herc_Palette() {}
void VGA_DAC_CombineColor(uint8_t attribute, uint8_t index) {}
void CGA_Composite_Mode(uint32_t mode) {}
void CGA_Model(bool model) {}
