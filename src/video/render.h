// The render pipeline as the frontend binding sees it.
#pragma once

#include <cstdint>

#include "frontend/gfx.h"

class Section;

struct RenderState {
    struct {
        float fps;  // refresh rate of the emulated video mode; 0 before a mode is set
    } src;
};

extern RenderState render;

// The renderer's callback handed to GFX_SetSize.
void RENDER_CallBack(GFX_CallBackFunctions_t function);
// End of an emulated frame; under external timing the frame's yield to the frontend.
void RENDER_EndUpdate(bool abort);
void RENDER_Init(Section* sec);
