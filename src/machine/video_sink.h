// What the machine draws through: the frontend binding implements this sink, the renderer and the
// units that name a frame (title, pacing, host events) call it.
#pragma once

#include <cstdint>

// Requests the binding sends to the renderer's callback.
enum GFX_CallBackFunctions_t : uint32_t {
    GFX_CallBackReset = 0,
    GFX_CallBackStop = 1,
    GFX_CallBackRedraw = 2,
};
using GFX_CallBack_t = void (*)(GFX_CallBackFunctions_t function);

// Output capability flags of GFX_GetBestMode and GFX_SetSize.
enum : uint32_t {
    GFX_CAN_8 = 0x0001,
    GFX_CAN_15 = 0x0002,
    GFX_CAN_16 = 0x0004,
    GFX_CAN_32 = 0x0008,
    GFX_LOVE_8 = 0x0010,
    GFX_LOVE_15 = 0x0020,
    GFX_LOVE_16 = 0x0040,
    GFX_LOVE_32 = 0x0080,
    GFX_RGBONLY = 0x0100,
};

struct GFX_PalEntry {
    uint8_t r;
    uint8_t g;
    uint8_t b;
    uint8_t unused;
};

// Largest picture the frontend is offered.
constexpr uint32_t GFX_MAX_WIDTH = 1024;
constexpr uint32_t GFX_MAX_HEIGHT = 768;

// Frame pacing: 0 internal at 60 frames a second, 1 internal at the video mode's rate, 2 external.
extern uint32_t core_timing;

uint32_t GFX_GetBestMode(uint32_t flags);
uint32_t GFX_GetRGB(uint8_t red, uint8_t green, uint8_t blue);
// Announces the output size; 0 when it is larger than the frontend is offered (nothing changes then).
uint32_t GFX_SetSize(uint32_t width, uint32_t height, uint32_t flags, double scalex, double scaley,
                     GFX_CallBack_t callback);
bool GFX_StartUpdate(uint8_t*& pixels, uint32_t& pitch);
// Ends a frame; changedLines is null when nothing was drawn or the frame was aborted.
void GFX_EndUpdate(const uint16_t* changedLines);
// Under external timing, the end of a frame period: back to the frontend when the emulator runs
// in its coroutine and the machine is not drawing its last screen.
void GFX_YieldFrame();
void GFX_SetTitle(int32_t cycles, int32_t frameskip, bool paused);
void GFX_SetPalette(uint32_t start, uint32_t count, GFX_PalEntry* entries);
// The main loop's call for host events; ends the machine when its stop key was pressed.
void GFX_Events();
// The picture last handed to the frontend (after the scaler, without the on-screen keyboard).
const uint32_t* GFX_ShownPicture(uint32_t& width, uint32_t& height, uint32_t& pitch);
// Host pointer capture; the frontend owns the pointer, so nothing to do.
void Mouse_AutoLock(bool enable);
