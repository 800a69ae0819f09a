// The video sink the renderer draws through: the two frame buffers, the picture's size and
// aspect, the hand-over of finished frames, and the geometry and rate announced to the frontend.
#include "frontend/virezedo_internal.h"

#include <cmath>
#include <cstring>

#include "frontend/gfx.h"
#include "frontend/vkbd.h"
#include "machine/logging.h"
#include "sound/mixer.h"
#include "video/render.h"

uint32_t core_timing = 0;

uint32_t karvel_framebuffers[2][GFX_MAX_WIDTH * GFX_MAX_HEIGHT];
uint32_t* karvel_frontbuffer = karvel_framebuffers[0];
uint32_t* karvel_backbuffer = karvel_framebuffers[1];
bool karvel_frontbuffer_uploaded = false;
// The back buffer holds a finished picture newer than the front one: it waits there while the
// front one is on offer.
bool backbufferNewer = false;
uint32_t RQVTGFXwidth = kBaseWidth;
uint32_t RQVTGFXheight = kBaseHeight;
uint32_t RQVTGFXpitch = kBaseWidth * 4;
uint32_t RQVTGFXcolorMode = RETRO_PIXEL_FORMAT_XRGB8888;
float karvel_aspect_ratio = 4.0f / 3.0f;
GFX_CallBack_t karvel_gfx_cb = nullptr;
uint32_t currentWidth = 0;
uint32_t currentHeight = 0;
float currentAspectRatio = 0.0f;
float currentFPS = kDefaultFPS;

uint32_t GFX_GetBestMode(uint32_t flags) { return GFX_CAN_32 | GFX_RGBONLY; }

uint32_t GFX_GetRGB(uint8_t red, uint8_t green, uint8_t blue) {
    return (static_cast<uint32_t>(red) << 16) | (static_cast<uint32_t>(green) << 8) | blue;
}

uint32_t GFX_SetSize(uint32_t width, uint32_t height, uint32_t flags, double scalex, double scaley,
                     GFX_CallBack_t callback) {
    // A picture the buffers cannot hold changes nothing; the renderer ends the machine.
    if (width > GFX_MAX_WIDTH || height > GFX_MAX_HEIGHT) return 0;
    std::memset(karvel_framebuffers, 0, sizeof(karvel_framebuffers));
    karvel_gfx_cb = callback;
    RQVTGFXwidth = width;
    RQVTGFXheight = height;
    RQVTGFXpitch = width * 4;
    const double denominator = static_cast<double>(height) * scaley;
    const double ratio = denominator > 0.0 ? static_cast<double>(width) * scalex / denominator : 0.0;
    karvel_aspect_ratio = (ratio > 0.0 && std::isfinite(ratio)) ? static_cast<float>(ratio) : 4.0f / 3.0f;
    return GFX_CAN_32 | GFX_RGBONLY;
}

bool GFX_StartUpdate(uint8_t*& pixels, uint32_t& pitch) {
    pitch = RQVTGFXpitch;
    pixels = reinterpret_cast<uint8_t*>(core_timing == 2 ? karvel_framebuffers[0] : karvel_backbuffer);
    return true;
}

// The last screen has a new picture for the frontend (under external timing it is handed over
// once, when it is complete).
bool lastScreenChanged = false;
// Pictures the renderer has finished since the machine was built.
uint32_t picturesDrawn = 0;

void GFX_EndUpdate(const uint16_t* changedLines) {
    if (changedLines) picturesDrawn++;
    if (core_timing == 2) {
        if (karvel_last_screen)
            lastScreenChanged |= changedLines != nullptr;
        else
            VKBD_Present(karvel_framebuffers[0], changedLines != nullptr, RQVTGFXwidth, RQVTGFXheight, RQVTGFXpitch);
        return;
    }
    if (!changedLines) return;
    // The front buffer is still on offer: the next frame is drawn over this one in the back buffer.
    if (!karvel_frontbuffer_uploaded) {
        backbufferNewer = true;
        return;
    }
    backbufferNewer = false;
    uint32_t* const drawn = karvel_backbuffer;
    karvel_backbuffer = karvel_frontbuffer;
    karvel_frontbuffer = drawn;
    karvel_frontbuffer_uploaded = false;
    // The new back buffer holds an older picture.
    if (karvel_gfx_cb) karvel_gfx_cb(GFX_CallBackRedraw);
}

void GFX_YieldFrame() {
    if (!karvel_last_screen && OnEmulator()) YieldToFrontend();
}

void GFX_SetTitle(int32_t cycles, int32_t frameskip, bool paused) {}

void GFX_SetPalette(uint32_t start, uint32_t count, GFX_PalEntry* entries) {}

const uint32_t* GFX_ShownPicture(uint32_t& width, uint32_t& height, uint32_t& pitch) {
    width = RQVTGFXwidth;
    height = RQVTGFXheight;
    pitch = RQVTGFXpitch;
    return core_timing == 2 ? karvel_framebuffers[0] : karvel_frontbuffer;
}

void Mouse_AutoLock(bool enable) {}

void update_gfx_mode(bool changeRate) {
    retro_system_av_info avinfo = {};
    avinfo.geometry.base_width = RQVTGFXwidth;
    avinfo.geometry.base_height = RQVTGFXheight;
    avinfo.geometry.max_width = GFX_MAX_WIDTH;
    avinfo.geometry.max_height = GFX_MAX_HEIGHT;
    avinfo.geometry.aspect_ratio = karvel_aspect_ratio;
    avinfo.timing.fps = currentFPS;
    avinfo.timing.sample_rate = MIXER_RETRO_GetFrequency();

    const float oldFPS = currentFPS;
    bool accepted;
    if (changeRate) {
        float newFPS = kDefaultFPS;
        // A renderer without a video mode yet has no rate; the announced one stays.
        if (core_timing == 1 || core_timing == 2) newFPS = render.src.fps > 0.0f ? render.src.fps : currentFPS;
        avinfo.timing.fps = newFPS;
        accepted = env(RETRO_ENVIRONMENT_SET_SYSTEM_AV_INFO, &avinfo);
        currentFPS = newFPS;
        if (!accepted) LOG(Frontend, Warning, "[karvel] SET_SYSTEM_AV_INFO failed\n");
    } else {
        accepted = env(RETRO_ENVIRONMENT_SET_GEOMETRY, &avinfo.geometry);
        if (!accepted) LOG(Frontend, Warning, "[karvel] SET_GEOMETRY failed\n");
    }
    if (accepted) {
        LOG(Frontend, Info, "[karvel] resolution changed %dx%d @ %.3fHz AR: %.5f => %dx%d @ %.3fHz AR: %.5f\n",
               static_cast<int>(currentWidth), static_cast<int>(currentHeight), oldFPS, currentAspectRatio,
               static_cast<int>(RQVTGFXwidth), static_cast<int>(RQVTGFXheight), currentFPS, karvel_aspect_ratio);
    }
    currentWidth = RQVTGFXwidth;
    currentHeight = RQVTGFXheight;
    currentAspectRatio = karvel_aspect_ratio;
}
