// The render pipeline: chooses the scaler for the adapter's geometry, agrees the output size
// with the frontend binding, keeps the previous frame's source lines so that only changed
// spans are drawn again, skips frames on request and tells the frontend which lines changed.
#include "video/render.h"

#include <cstring>
#include <string>

#include "machine/hotkeys.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "video/scalers/scaler_line.h"

static const uint32_t kRenderMaxSourceWidth = SCALER_MAXWIDTH;
static const uint32_t kRenderMaxSourceHeight = SCALER_MAXHEIGHT;
static const int32_t kRenderMaxFrameSkip = 10;
// Output flags of the frontend's answers.
static const uint32_t kGfxLinearHandlers = 0x2000;

// The scaler setting's types: size and operation.
static const struct {
    const char* name;
    uint32_t size;
    ScalerOperation_t op;
} kScalerTypes[] = {
    {"none", 1, scalerOpNormal},          {"normal2x", 2, scalerOpNormal},
    {"normal3x", 3, scalerOpNormal},      {"advmame2x", 2, scalerOpAdvMame},
    {"advmame3x", 3, scalerOpAdvMame},    {"advinterp2x", 2, scalerOpAdvInterp},
    {"advinterp3x", 3, scalerOpAdvInterp}, {"hq2x", 2, scalerOpHQ},
    {"hq3x", 3, scalerOpHQ},              {"2xsai", 2, scalerOpSaI},
    {"super2xsai", 2, scalerOpSuperSaI},  {"supereagle", 2, scalerOpSuperEagle},
    {"tv2x", 2, scalerOpTV},              {"tv3x", 3, scalerOpTV},
    {"rgb2x", 2, scalerOpRGB},            {"rgb3x", 3, scalerOpRGB},
    {"scan2x", 2, scalerOpScan},          {"scan3x", 3, scalerOpScan},
};

RenderState render;
ScalerLineHandler RENDER_DrawLine;

static bool running = false;
static bool hotKeysRegistered = false;

static void RENDER_EmptyLineHandler(const void*) {}

// Closes the frontend's frame without a picture. Under external timing every GFX_EndUpdate
// presents a picture, and the frame's own end presents it once, so nothing is sent then.
static void RENDER_CloseOutput() {
    if (core_timing != 2) GFX_EndUpdate(nullptr);
}

// Under external timing the frontend gets control back at the end of every frame period.
static void RENDER_YieldFrame() {
    if (core_timing == 2) GFX_YieldFrame();
}

// The complemented copy that makes every word of a line compare changed, over the whole line.
static void RENDER_ComplementLine(uint8_t* cache, const uint8_t* line, uint32_t bytes) {
    uint32_t i = 0;
    for (; i + 4 <= bytes; i += 4) {
        uint32_t w;
        std::memcpy(&w, line + i, 4);
        w = ~w;
        std::memcpy(cache + i, &w, 4);
    }
    for (; i < bytes; i++) cache[i] = static_cast<uint8_t>(~line[i]);
}

// A missing line leaves its output as it was.
static void RENDER_SkipLine() {
    if (ScalerLineOutsideFrame(render.scale.cacheRead)) return;
    render.scale.cacheRead += render.scale.cachePitch;
    const uint32_t lines = Scaler_Aspect[render.scale.outLine++];
    ScalerRecordLine(false, lines);
    if (render.scale.outWrite) render.scale.outWrite += lines * render.scale.outPitch;
}

static void RENDER_StartLineHandler(const void* line) {
    if (ScalerLineOutsideFrame(render.scale.cacheRead)) return;
    if (line && std::memcmp(line, render.scale.cacheRead, render.scale.cachePitch) != 0) {
        if (!GFX_StartUpdate(render.scale.outWrite, render.scale.outPitch)) {
            RENDER_DrawLine = RENDER_EmptyLineHandler;
            return;
        }
        render.scale.outWrite += render.scale.outPitch * Scaler_ChangedLines[0];
        RENDER_DrawLine = render.scale.lineHandler;
        RENDER_DrawLine(line);
        return;
    }
    render.scale.cacheRead += render.scale.cachePitch;
    Scaler_ChangedLines[0] += Scaler_Aspect[render.scale.inLine];
    render.scale.inLine++;
    render.scale.outLine++;
}

static void RENDER_ClearCacheHandler(const void* line) {
    if (!line) {
        // The smoothing line cache keeps its own count of lines and walks on with it.
        if (render.scale.complexHandler)
            render.scale.lineHandler(nullptr);
        else
            RENDER_SkipLine();
        return;
    }
    if (ScalerLineOutsideFrame(render.scale.cacheRead)) return;
    RENDER_ComplementLine(render.scale.cacheRead, static_cast<const uint8_t*>(line), render.scale.cachePitch);
    render.scale.lineHandler(line);
}

static void RENDER_FinishLineHandler(const void* line) {
    if (ScalerLineOutsideFrame(render.scale.cacheRead)) return;
    if (line) std::memcpy(render.scale.cacheRead, line, render.scale.cachePitch);
    render.scale.cacheRead += render.scale.cachePitch;
}

// The plain table for a size.
static const ScalerSimpleTable* RENDER_NormalTable(uint32_t size) {
    if (size == 2) return &ScaleNormal2x;
    if (size == 3) return &ScaleNormal3x;
    return &ScaleNormal1x;
}

static bool RENDER_IsNormal(const ScalerSimpleTable* table) {
    return table == &ScaleNormal1x || table == &ScaleNormalDw || table == &ScaleNormalDh || table == &ScaleNormal2x ||
           table == &ScaleNormal3x;
}

// A table counts only once its handlers exist.
static bool RENDER_HasHandlers(const ScalerSimpleTable* table) { return table && table->random[0][SCALER_OUT_32]; }
static bool RENDER_HasHandlers(const ScalerComplexTable* table) {
    return table && table->random[SCALER_OUT_32] && ScalerCache[0][SCALER_OUT_32];
}

// Rows a smoothing block's kernel reads below its centre.
static uint32_t RENDER_SmoothingLag(const ScalerComplexTable* table) {
    return table == &Scale2xSaI || table == &ScaleSuper2xSaI || table == &ScaleSuperEagle ? 2 : 1;
}

struct RenderChoice {
    const ScalerSimpleTable* simple;
    const ScalerComplexTable* complex;
    uint32_t xscale;
    uint32_t yscale;
    uint32_t flags;
};

// The configured scaler at a given size, for a source doubled as the adapter asks.
static RenderChoice RENDER_Choose(uint32_t size) {
    const ScalerSimpleTable* simple = &ScaleNormal1x;
    const ScalerComplexTable* complex = nullptr;
    const bool dblw = render.src.dblw, dblh = render.src.dblh;
    if ((dblw && dblh) || (!dblw && !dblh && render.scale.forced)) {
        simple = RENDER_NormalTable(size);
        const ScalerSimpleTable* plainBySize[3][2] = {
            {&ScaleTV2x, &ScaleTV3x}, {&ScaleRGB2x, &ScaleRGB3x}, {&ScaleScan2x, &ScaleScan3x}};
        switch (render.scale.op) {
        case scalerOpTV:
        case scalerOpRGB:
        case scalerOpScan:
            if (size == 2 || size == 3) {
                const ScalerSimpleTable* t = plainBySize[render.scale.op - scalerOpTV][size - 2];
                if (RENDER_HasHandlers(t)) simple = t;
            }
            break;
        case scalerOpAdvMame:
            if (size == 2 || size == 3) complex = size == 2 ? &ScaleAdvMame2x : &ScaleAdvMame3x;
            break;
        case scalerOpAdvInterp:
            if (size == 2 || size == 3) complex = size == 2 ? &ScaleAdvInterp2x : &ScaleAdvInterp3x;
            break;
        case scalerOpHQ:
            if (size == 2 || size == 3) complex = size == 2 ? &ScaleHQ2x : &ScaleHQ3x;
            break;
        case scalerOpSaI:
            if (size == 2) complex = &Scale2xSaI;
            break;
        case scalerOpSuperSaI:
            if (size == 2) complex = &ScaleSuper2xSaI;
            break;
        case scalerOpSuperEagle:
            if (size == 2) complex = &ScaleSuperEagle;
            break;
        default:
            break;
        }
        if (complex && !RENDER_HasHandlers(complex)) complex = nullptr;
        if (complex && (render.src.width >= SCALER_COMPLEX_WIDTH_LIMIT || render.src.height >= SCALER_COMPLEX_HEIGHT_LIMIT)) {
            LOG(Render, Debug, "Scaler can't handle this resolution, going back to normal");
            complex = nullptr;
            simple = &ScaleNormal1x;
        }
    } else if (dblw) {
        if (render.src.width * 2 <= SCALER_MAXLINE_WIDTH) simple = &ScaleNormalDw;
    } else if (dblh) {
        simple = &ScaleNormalDh;
    }
    RenderChoice choice;
    choice.simple = complex ? nullptr : simple;
    choice.complex = complex;
    choice.xscale = complex ? complex->xscale : simple->xscale;
    choice.yscale = complex ? complex->yscale : simple->yscale;
    choice.flags = complex ? complex->flags : simple->flags;
    return choice;
}

static void RENDER_Reset() {
    render.src.rgb32 = false;
    const uint32_t width = render.src.width;
    const uint32_t height = render.src.height;

    double scalex = 1.0, scaley = 1.0;
    if (render.aspect) {
        if (render.src.ratio > 1.0)
            scaley = render.src.ratio;
        else
            scalex = 1.0 / render.src.ratio;
    }

    if (render.scale.size > SCALER_MAXLINE_WIDTH / width) render.scale.size = SCALER_MAXLINE_WIDTH / width;

    // A source the frontend cannot show even unscaled gets no picture until the mode changes;
    // a scaled output too large falls back to the largest scale that fits.
    if (width > GFX_MAX_WIDTH || height > GFX_MAX_HEIGHT) {
        LOG(Render, Debug, "RENDER: %ux%u is larger than the output can show", width, height);
        LOG(Render, Warning, "[karvel] video mode %ux%u is larger than %ux%u: not shown\n", width, height,
               GFX_MAX_WIDTH, GFX_MAX_HEIGHT);
        render.active = false;
        RENDER_DrawLine = RENDER_EmptyLineHandler;
        return;
    }
    uint32_t size = render.scale.size;
    RenderChoice choice = RENDER_Choose(size);
    while ((width * choice.xscale > GFX_MAX_WIDTH || height * choice.yscale > GFX_MAX_HEIGHT) && size > 1) {
        size--;
        choice = RENDER_Choose(size);
    }
    if (width * choice.xscale > GFX_MAX_WIDTH || height * choice.yscale > GFX_MAX_HEIGHT) {
        // The adapter's own doubling does not fit either: drawn unscaled.
        choice.simple = &ScaleNormal1x;
        choice.complex = nullptr;
        choice.xscale = choice.yscale = 1;
        choice.flags = ScaleNormal1x.flags;
    }

    // The output depth asked for: palette indices only where the scaler can write them.
    uint32_t request = choice.flags;
    switch (render.src.bpp) {
    case 8:
        render.src.words = width / 4;
        request |= (request & SCALER_CAN_8) ? GFX_LOVE_8 : GFX_LOVE_32;
        break;
    case 15:
        render.src.words = width / 2;
        request = (request & ~SCALER_CAN_8) | GFX_LOVE_15 | GFX_RGBONLY;
        break;
    case 16:
        render.src.words = width / 2;
        request = (request & ~SCALER_CAN_8) | GFX_LOVE_16 | GFX_RGBONLY;
        break;
    case 32:
        render.src.words = width;
        request = (request & ~SCALER_CAN_8) | GFX_LOVE_32 | GFX_RGBONLY;
        break;
    default:
        E_Exit("RENDER:Wrong source bpp %dd", static_cast<int>(render.src.bpp));
    }
    const uint32_t flags = GFX_GetBestMode(request);

    if (choice.complex) {
        // A smoothing row is drawn once the line below it is in (two below for the kernels
        // that read that far), so its output lines stand one or two entries later.
        const uint32_t lag = RENDER_SmoothingLag(choice.complex);
        std::memset(Scaler_Aspect, 0, lag);
        std::memset(Scaler_Aspect + lag, static_cast<int>(choice.yscale), height);
        // The borders of the smoothing rows are read as neighbours of the picture's edge
        // pixels: they must not hold what an earlier picture or the plain scalers' copy of a
        // large frame left there.
        std::memset(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET, 0,
                    SCALER_COMPLEX_HEIGHT * SCALER_COMPLEX_ROW_BYTES);
        std::memset(scalerChangeCache, 0, sizeof(scalerChangeCache));
    } else {
        std::memset(Scaler_Aspect, static_cast<int>(choice.yscale), height);
    }

    const uint32_t answer = GFX_SetSize(width * choice.xscale, height * choice.yscale, flags, scalex, scaley, RENDER_CallBack);
    if (answer & GFX_CAN_8)
        render.scale.outMode = SCALER_OUT_8;
    else if (answer & GFX_CAN_15)
        render.scale.outMode = SCALER_OUT_15;
    else if (answer & GFX_CAN_16)
        render.scale.outMode = SCALER_OUT_16;
    else if (answer & GFX_CAN_32)
        render.scale.outMode = SCALER_OUT_32;
    else {
        LOG(Render, Debug, "Failed to create a rendering output");
        LOG(Render, Warning, "[karvel] no rendering output for %ux%u\n", width * choice.xscale,
               height * choice.yscale);
        render.active = false;
        RENDER_DrawLine = RENDER_EmptyLineHandler;
        return;
    }

    const bool linear = (answer & kGfxLinearHandlers) != 0;
    const ScalerLineHandler(*rows)[SCALER_OUT_COLUMNS];
    if (choice.complex) {
        render.scale.complexHandler =
            linear ? choice.complex->linear[render.scale.outMode] : choice.complex->random[render.scale.outMode];
        rows = ScalerCache;
    } else {
        render.scale.complexHandler = nullptr;
        rows = linear ? choice.simple->linear : choice.simple->random;
    }
    const uint32_t out = render.scale.outMode;
    // The source format, its line handlers and the bytes per pixel of the cache.
    auto source = [&](uint32_t in, uint32_t bytes) {
        render.scale.inMode = in;
        render.scale.lineHandler = rows[in][out];
        render.scale.paletteLineHandler = in == SCALER_SRC_8 ? rows[SCALER_SRC_PALETTE][out] : nullptr;
        render.scale.cachePitch = width * bytes;
    };
    switch (render.src.bpp) {
    case 8: source(SCALER_SRC_8, 1); break;
    case 15: source(SCALER_SRC_15, 2); break;
    case 16:
        // The plain scalers only repeat pixels, so 32-bit lines of the widened values draw the
        // same picture without widening every pixel of every frame again.
        if (render.src.rgb32_ok && choice.simple && RENDER_IsNormal(choice.simple) && out == SCALER_OUT_32) {
            render.src.rgb32 = true;
            render.src.words = width;
            source(SCALER_SRC_32, 4);
            break;
        }
        source(SCALER_SRC_16, 2);
        break;
    case 32: source(SCALER_SRC_32, 4); break;
    }

    render.scale.blocks = width / 16;
    render.pal.first = 0;
    render.pal.last = 255;
    render.scale.inHeight = height;
    render.pal.changed = false;
    std::memset(render.pal.modified, 0, sizeof(render.pal.modified));
    render.scale.outWrite = nullptr;
    RENDER_DrawLine = RENDER_FinishLineHandler;
    render.active = true;
    render.scale.clearCache = true;
}

void RENDER_SetSize(uint32_t width, uint32_t height, uint32_t bpp, float fps, double ratio, bool dblw, bool dblh,
                    bool rgb32_ok) {
    RENDER_DrawLine = RENDER_EmptyLineHandler;
    RENDER_CloseOutput();
    render.updating = false;
    render.active = false;
    if (width < 1 || width > kRenderMaxSourceWidth || height < 1 || height > kRenderMaxSourceHeight) return;
    if (ratio > 1.0) ratio = (height * ratio + 0.025) / height;
    render.src.width = width;
    render.src.height = height;
    render.src.bpp = bpp;
    render.src.fps = fps;
    render.src.ratio = ratio;
    render.src.dblw = dblw;
    render.src.dblh = dblh;
    render.src.rgb32_ok = rgb32_ok;
    RENDER_Reset();
}

void RENDER_SetPal(uint8_t entry, uint8_t red, uint8_t green, uint8_t blue) {
    render.pal.rgb[entry].red = red;
    render.pal.rgb[entry].green = green;
    render.pal.rgb[entry].blue = blue;
    if (render.pal.first > entry) render.pal.first = entry;
    if (render.pal.last < entry) render.pal.last = entry;
}

// Converts the entries set since the last frame and marks those whose output value changed.
static void RENDER_ConvertPalette() {
    if (render.pal.changed) {
        std::memset(render.pal.modified, 0, sizeof(render.pal.modified));
        render.pal.changed = false;
    }
    if (render.pal.first > render.pal.last) return;
    const uint32_t first = render.pal.first, last = render.pal.last;
    if (render.scale.outMode == SCALER_OUT_8) {
        GFX_SetPalette(first, last - first + 1, reinterpret_cast<GFX_PalEntry*>(&render.pal.rgb[first]));
    } else {
        for (uint32_t i = first; i <= last; i++) {
            const uint32_t value = GFX_GetRGB(render.pal.rgb[i].red, render.pal.rgb[i].green, render.pal.rgb[i].blue);
            bool differs;
            if (render.scale.outMode == SCALER_OUT_32) {
                differs = render.pal.lut.b32[i] != value;
                render.pal.lut.b32[i] = value;
            } else {
                differs = render.pal.lut.b16[i] != static_cast<uint16_t>(value);
                render.pal.lut.b16[i] = static_cast<uint16_t>(value);
            }
            if (differs) {
                render.pal.changed = true;
                render.pal.modified[i] = 1;
            }
        }
    }
    render.pal.first = 256;
    render.pal.last = 0;
}

// A frame refused for any reason but frame skipping still ends the frontend's frame period.
static bool RENDER_RefuseFrame() {
    if (core_timing == 2) GFX_EndUpdate(nullptr);
    RENDER_YieldFrame();
    return false;
}

bool RENDER_StartUpdate() {
    if (render.updating || !render.active) return RENDER_RefuseFrame();
    if (render.frameskip.count < render.frameskip.max) {
        render.frameskip.count++;
        return false;
    }
    render.frameskip.count = 0;
    if (render.scale.inMode == SCALER_SRC_8) RENDER_ConvertPalette();

    render.scale.outLine = 0;
    render.scale.inLine = 0;
    render.scale.cacheRead = scalerSourceCache;
    render.scale.outWrite = nullptr;
    render.scale.outPitch = 0;
    Scaler_ChangedLines[0] = 0;
    Scaler_ChangedLineIndex = 0;

    if (render.scale.clearCache) {
        if (!GFX_StartUpdate(render.scale.outWrite, render.scale.outPitch)) return RENDER_RefuseFrame();
        render.scale.clearCache = false;
        RENDER_DrawLine = RENDER_ClearCacheHandler;
    } else if (render.pal.changed && render.scale.paletteLineHandler) {
        if (!GFX_StartUpdate(render.scale.outWrite, render.scale.outPitch)) return RENDER_RefuseFrame();
        RENDER_DrawLine = render.scale.paletteLineHandler;
    } else {
        RENDER_DrawLine = RENDER_StartLineHandler;
    }
    render.updating = true;
    return true;
}

void RENDER_EndUpdate(bool abort) {
    if (render.updating) {
        RENDER_DrawLine = RENDER_EmptyLineHandler;
        if (render.scale.outWrite)
            GFX_EndUpdate(abort ? nullptr : Scaler_ChangedLines);
        else if (core_timing == 2)
            GFX_EndUpdate(nullptr);
        render.updating = false;
    } else if (core_timing == 2) {
        GFX_EndUpdate(nullptr);
    }
    RENDER_YieldFrame();
}

void RENDER_CallBack(GFX_CallBackFunctions_t function) {
    switch (function) {
    case GFX_CallBackReset:
        RENDER_CloseOutput();
        RENDER_Reset();
        break;
    case GFX_CallBackStop:
        RENDER_DrawLine = RENDER_EmptyLineHandler;
        RENDER_CloseOutput();
        render.updating = false;
        render.active = false;
        break;
    case GFX_CallBackRedraw:
        render.scale.clearCache = true;
        break;
    default:
        E_Exit("Unhandled GFX_CallBackReset %d", static_cast<int>(function));
    }
}

void DecreaseFrameSkip(bool pressed) {
    if (!pressed) return;
    if (render.frameskip.max > 0) render.frameskip.max--;
    LOG(Render, Debug, "Frame Skip at %d", render.frameskip.max);
    GFX_SetTitle(-1, render.frameskip.max, false);
}

void IncreaseFrameSkip(bool pressed) {
    if (!pressed) return;
    if (render.frameskip.max < kRenderMaxFrameSkip) render.frameskip.max++;
    LOG(Render, Debug, "Frame Skip at %d", render.frameskip.max);
    GFX_SetTitle(-1, render.frameskip.max, false);
}

static void RENDER_ShutDown(Section*) {
    render = RenderState();
    RENDER_DrawLine = RENDER_EmptyLineHandler;
    running = false;
}

void RENDER_Init(Section* sec) {
    Section_prop* section = static_cast<Section_prop*>(sec);

    // A machine being built starts from a clean renderer.
    if (!running) render = RenderState();

    const uint32_t oldSize = render.scale.size;
    const uint32_t oldOp = render.scale.op;
    const bool oldForced = render.scale.forced;
    const bool oldAspect = render.aspect;

    render.pal.first = 256;
    render.pal.last = 0;
    render.aspect = section->Get_bool("aspect");
    render.frameskip.max = section->Get_int("frameskip");
    if (render.frameskip.max < 0) render.frameskip.max = 0;
    if (render.frameskip.max > kRenderMaxFrameSkip) render.frameskip.max = kRenderMaxFrameSkip;
    render.frameskip.count = 0;

    std::string value;
    if (control && control->command_line) {
        if (control->command_line->FindString("-scaler", value, true))
            section->HandleInputline("scaler=" + value);
        else if (control->command_line->FindString("-forcescaler", value, true))
            section->HandleInputline("scaler=" + value + " forced");
    }

    if (Prop_multival* scaler = section->Get_multival("scaler")) {
        Section_prop* parts = scaler->GetSection();
        const std::string force = parts->Get_string("force");
        render.scale.forced = force == "forced";
        const std::string type = parts->Get_string("type");
        for (const auto& t : kScalerTypes) {
            if (type == t.name) {
                render.scale.size = t.size;
                render.scale.op = t.op;
                break;
            }
        }
    }

    if (running && render.src.bpp != 0 &&
        (render.aspect != oldAspect || render.scale.op != oldOp || render.scale.size != oldSize ||
         render.scale.forced != oldForced || render.scale.forced)) {
        RENDER_CloseOutput();
        RENDER_Reset();
    }
    if (!running) {
        render.updating = true;
        RENDER_DrawLine = RENDER_EmptyLineHandler;
        // Taken down with the machine, so that a machine built after it starts afresh.
        sec->AddDestroyFunction(RENDER_ShutDown, false);
    }
    running = true;

    // Hot keys outlive the section: registered once.
    if (!hotKeysRegistered) {
        MAPPER_AddHandler(DecreaseFrameSkip, MK_f7, 1, "decfskip", "Dec Fskip");
        MAPPER_AddHandler(IncreaseFrameSkip, MK_f8, 1, "incfskip", "Inc Fskip");
        hotKeysRegistered = true;
    }
    GFX_SetTitle(-1, render.frameskip.max, false);
}
