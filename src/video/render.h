// The render pipeline: the adapter's drawn lines become frames for the frontend through a
// scaler, with change detection per line and frame skipping.
//
// The adapter's side, per geometry change: RENDER_SetSize. Per frame: RENDER_StartUpdate, and
// when it answered true RENDER_DrawLine for lines 0 to height - 1 in order and
// RENDER_EndUpdate(false), or RENDER_EndUpdate(true) at any point to abandon the frame.
//
// The frame timer must call RENDER_StartUpdate once every frame period whatever its state:
// under external timing a frame refused for any reason but frame skipping (no geometry, a
// geometry the frontend cannot show, a reset during the frame) hands control to the frontend
// from inside RENDER_StartUpdate, so that retro_run returns once per frame period.
#pragma once

#include <cstdint>

#include "machine/video_sink.h"
#include "video/scalers/scalers.h"

class Section;

// Scaler operations of the "scaler" setting.
enum ScalerOperation_t : uint32_t {
    scalerOpNormal = 0,
    scalerOpAdvMame = 1,
    scalerOpAdvInterp = 2,
    scalerOpHQ = 3,
    scalerOpSaI = 4,
    scalerOpSuperSaI = 5,
    scalerOpSuperEagle = 6,
    scalerOpTV = 7,
    scalerOpRGB = 8,
    scalerOpScan = 9,
};

struct RenderPal_t {
    struct {
        uint8_t red;
        uint8_t green;
        uint8_t blue;
        uint8_t unused;  // stays 0
    } rgb[256];
    // Output pixel of each entry: 32-bit entries for 32-bit output, 16-bit ones for 15 and 16.
    union {
        uint16_t b16[256];
        uint32_t b32[256];
    } lut;
    bool changed;          // some entry's output value changed at the start of this frame
    uint8_t modified[256];  // per entry, 0 or 1
    uint32_t first;        // pending range; first > last means none
    uint32_t last;
};

struct RenderState {
    struct {
        uint32_t width;   // 1 to 1280
        uint32_t words;   // whole 32-bit words per source line
        uint32_t height;  // 1 to 1024
        uint32_t bpp;     // 8, 15, 16 or 32; 0 until the first accepted size
        bool dblw;
        bool dblh;
        bool rgb32_ok;  // the adapter can hand its 16-bit lines as the 32-bit pixels they widen to
        bool rgb32;     // and does: lines are 32-bit, chosen where the picture is the same either way
        double ratio;  // aspect factor of the mode, as adjusted by RENDER_SetSize
        float fps;     // refresh rate of the emulated video mode; 0 before a mode is set
    } src;
    struct {
        int32_t count;  // frames skipped since the last drawn frame
        int32_t max;    // frames to skip after each drawn frame, 0 to 10
    } frameskip;
    struct {
        uint32_t size;     // 1 to 3, from the scaler setting
        uint32_t inMode;   // source format: 0 8-bit, 1 15-bit, 2 16-bit, 3 32-bit
        uint32_t outMode;  // output depth: 0 8-bit, 1 15-bit, 2 16-bit, 3 32-bit
        uint32_t op;       // ScalerOperation_t
        bool clearCache;   // the next frame is drawn in full
        bool forced;
        ScalerLineHandler lineHandler;
        ScalerLineHandler paletteLineHandler;  // 8-bit sources only
        ScalerComplexHandler complexHandler;   // smoothing scalers only
        uint32_t blocks;      // width / 16
        uint32_t outPitch;    // bytes from one output line to the next
        uint8_t* outWrite;    // next output line; null until the frame has begun to draw
        uint32_t cachePitch;  // bytes per cached source line
        uint8_t* cacheRead;   // cached copy of the current source line
        uint32_t inHeight;
        uint32_t inLine;   // source lines taken by the start handler and the line cache
        uint32_t outLine;  // index into Scaler_Aspect of the next source line written
    } scale;
    RenderPal_t pal;
    bool updating;  // a frame is open
    bool active;    // a geometry is set and the scaler chosen
    bool aspect;    // the "aspect" setting
};

extern RenderState render;

// The handler that receives the next source line.
extern ScalerLineHandler RENDER_DrawLine;

void RENDER_Init(Section* sec);
// rgb32_ok: a 16-bit source can draw its lines as 32-bit pixels when render.src.rgb32 says so.
void RENDER_SetSize(uint32_t width, uint32_t height, uint32_t bpp, float fps, double ratio, bool dblw, bool dblh,
                    bool rgb32_ok = false);
// Sets one palette entry, 8 bits a channel; converted at the start of the next drawn frame.
void RENDER_SetPal(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue);
// True when the coming frame is to be drawn.
bool RENDER_StartUpdate();
// End of a drawn frame (abort: the frame is abandoned); under external timing the frame's
// yield to the frontend.
void RENDER_EndUpdate(bool abort);
// The renderer's callback handed to GFX_SetSize.
void RENDER_CallBack(GFX_CallBackFunctions_t function);

// Hot keys F7 and F8 with right Alt.
void DecreaseFrameSkip(bool pressed);
void IncreaseFrameSkip(bool pressed);
