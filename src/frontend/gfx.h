// The binding's side of the video sink: the frame buffers the sink fills and the output picture.
#pragma once

#include <cstdint>

#include "machine/video_sink.h"

// The two XRGB8888 frame buffers, one behind the other.
extern uint32_t karvel_framebuffers[2][GFX_MAX_WIDTH * GFX_MAX_HEIGHT];
extern uint32_t* karvel_frontbuffer;
extern uint32_t* karvel_backbuffer;
extern bool karvel_frontbuffer_uploaded;

// The current output picture.
extern uint32_t RQVTGFXwidth;
extern uint32_t RQVTGFXheight;
extern uint32_t RQVTGFXpitch;
extern uint32_t RQVTGFXcolorMode;
extern float karvel_aspect_ratio;
extern GFX_CallBack_t karvel_gfx_cb;
