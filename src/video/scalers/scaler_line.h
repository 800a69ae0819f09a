// The line protocol every plain scaler follows: compare a source line with the previous
// frame's copy word by word, redraw changed spans of up to 32 pixels, keep the copy current
// and record the changed output lines. Pixel formats and conversions live here too, so that
// each scaler family only supplies its block.
#pragma once

#include <cstdint>
#include <cstring>

#include "video/render.h"
#include "video/scalers/scalers.h"

// Source pixels redrawn from a changed word on.
constexpr uint32_t kScalerSpan = 32;

// Source formats: 8 palette indices, 9 the same in a frame whose palette changed, 15 RGB555,
// 16 RGB565, 32 0x00RRGGBB.
template <uint32_t SRC>
struct ScalerSource;
template <>
struct ScalerSource<8> {
    static constexpr uint32_t kBytes = 1;
    static uint32_t Load(const uint8_t* p) { return *p; }
};
template <>
struct ScalerSource<9> : ScalerSource<8> {};
template <>
struct ScalerSource<15> {
    static constexpr uint32_t kBytes = 2;
    static uint32_t Load(const uint8_t* p) {
        uint16_t v;
        std::memcpy(&v, p, 2);
        return v;
    }
};
template <>
struct ScalerSource<16> : ScalerSource<15> {};
template <>
struct ScalerSource<32> {
    static constexpr uint32_t kBytes = 4;
    static uint32_t Load(const uint8_t* p) {
        uint32_t v;
        std::memcpy(&v, p, 4);
        return v;
    }
};

inline uint32_t ScalerLoadWord(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}

// Output depths and the conversion of a source pixel into them.
template <uint32_t DST>
struct ScalerOutput;
template <>
struct ScalerOutput<8> {
    using Pixel = uint8_t;
    static const Pixel* Lut() { return nullptr; }
    // Palette indices stay indices: the frontend applies the palette.
    template <uint32_t SRC>
    static Pixel Convert(uint32_t p, const Pixel*) {
        return static_cast<Pixel>(p);
    }
};
template <>
struct ScalerOutput<15> {
    using Pixel = uint16_t;
    static const Pixel* Lut() { return render.pal.lut.b16; }
    template <uint32_t SRC>
    static Pixel Convert(uint32_t p, const Pixel* lut) {
        if (SRC == 8 || SRC == 9) return lut[p];
        if (SRC == 15) return static_cast<Pixel>(p);
        if (SRC == 16) return static_cast<Pixel>(((p >> 1) & 0x7fe0) | (p & 0x1f));
        return static_cast<Pixel>(((p >> 9) & 0x7c00) | ((p >> 6) & 0x3e0) | ((p >> 3) & 0x1f));
    }
};
template <>
struct ScalerOutput<16> {
    using Pixel = uint16_t;
    static const Pixel* Lut() { return render.pal.lut.b16; }
    template <uint32_t SRC>
    static Pixel Convert(uint32_t p, const Pixel* lut) {
        if (SRC == 8 || SRC == 9) return lut[p];
        // The new lowest green bit repeats the highest.
        if (SRC == 15) return static_cast<Pixel>(((p << 1) & 0xffc0) | (p & 0x1f) | ((p >> 4) & 0x20));
        if (SRC == 16) return static_cast<Pixel>(p);
        return static_cast<Pixel>(((p >> 8) & 0xf800) | ((p >> 5) & 0x7e0) | ((p >> 3) & 0x1f));
    }
};
template <>
struct ScalerOutput<32> {
    using Pixel = uint32_t;
    static const Pixel* Lut() { return render.pal.lut.b32; }
    // Narrow channels are widened by repeating their top bits.
    template <uint32_t SRC>
    static Pixel Convert(uint32_t p, const Pixel* lut) {
        if (SRC == 8 || SRC == 9) return lut[p];
        if (SRC == 15)
            return ((p & 0x7c00) << 9) | ((p & 0x7000) << 4) | ((p & 0x3e0) << 6) | ((p & 0x380) << 1) |
                   ((p & 0x1f) << 3) | ((p >> 2) & 7);
        if (SRC == 16)
            return ((p & 0xf800) << 8) | ((p & 0xe000) << 3) | ((p & 0x7e0) << 5) | ((p & 0x600) >> 1) |
                   ((p & 0x1f) << 3) | ((p >> 2) & 7);
        return p;
    }
};

// Whether the source word holding pixel x differs from the cached one. A palette frame also
// redraws words whose pixels use an entry whose output value changed. The last word of a line
// whose length is no multiple of 4 bytes is compared over the line's own bytes only.
template <uint32_t SRC>
inline bool ScalerWordChanged(const uint8_t* src, const uint8_t* cache, uint32_t x, uint32_t width) {
    constexpr uint32_t kInBytes = ScalerSource<SRC>::kBytes;
    constexpr uint32_t kPerWord = 4 / kInBytes;
    const uint8_t* s = src + x * kInBytes;
    const uint8_t* c = cache + x * kInBytes;
    uint32_t pixels = kPerWord;
    if (x + kPerWord <= width) {
        if (ScalerLoadWord(s) != ScalerLoadWord(c)) return true;
    } else {
        pixels = width - x;
        if (std::memcmp(s, c, pixels * kInBytes) != 0) return true;
    }
    if (SRC == 9) {
        const uint8_t* modified = render.pal.modified;
        for (uint32_t i = 0; i < pixels; i++)
            if (modified[s[i]]) return true;
    }
    return false;
}

// Lines beyond the height the adapter announced are dropped, so that an adapter drawing more
// lines than it set up cannot write past the cache or the frame.
inline bool ScalerLineOutsideFrame(const uint8_t* cache) {
    return cache >= scalerSourceCache + render.scale.inHeight * render.scale.cachePitch;
}

// Adds one source line's output lines to the runs of the frame.
inline void ScalerRecordLine(bool changed, uint32_t lines) {
    int32_t index = Scaler_ChangedLineIndex;
    if (static_cast<bool>(index & 1) == changed) {
        Scaler_ChangedLines[index] += static_cast<uint16_t>(lines);
    } else if (index + 1 < static_cast<int32_t>(SCALER_CHANGED_LINES)) {
        Scaler_ChangedLineIndex = ++index;
        Scaler_ChangedLines[index] = static_cast<uint16_t>(lines);
    }
}

// What a pixel rule tells the line frame: the block of one source pixel (XS by YS output
// pixels), the output depth (15, 16 or 32; 8 for palette indices) and whether a random-form
// count above YS repeats the block's last line once.
template <uint32_t XS, uint32_t YS, uint32_t DST, bool REPEATS>
struct ScalerBlockShape {
    using Pixel = typename ScalerOutput<DST>::Pixel;
    static constexpr uint32_t kX = XS, kY = YS, kDepth = DST;
    static constexpr bool kRepeatsLastLine = REPEATS;
};

// The line handler of every plain scaler. RULE is the family's pixel rule at one output depth:
// a ScalerBlockShape with
//   Block(p, l0, l1, l2)  writes the block of output pixel p: kX pixels at l0 (line 0), and at
//                     l1 and l2 those of lines 1 and 2 when kY reaches them
// SRC is the source format and LINEAR the form: linear handlers stage the lower lines of a span
// in scalerWriteCache and copy them out after it; random ones write them straight below and
// take their line count from Scaler_Aspect.
template <class RULE, uint32_t SRC, bool LINEAR>
inline __attribute__((always_inline)) void ScalerSpan(const uint8_t* s, uint8_t* out, uint32_t pitch, uint32_t span,
                                                      const typename ScalerOutput<RULE::kDepth>::Pixel* lut) {
    using In = ScalerSource<SRC>;
    using Out = ScalerOutput<RULE::kDepth>;
    using Pixel = typename Out::Pixel;
    constexpr uint32_t kRowBytes = SCALER_MAXLINE_WIDTH * sizeof(Pixel);
    Pixel* const line0 = reinterpret_cast<Pixel*>(out);
    Pixel* const line1 = LINEAR ? reinterpret_cast<Pixel*>(scalerWriteCache) : reinterpret_cast<Pixel*>(out + pitch);
    Pixel* const line2 = LINEAR ? reinterpret_cast<Pixel*>(scalerWriteCache + kRowBytes)
                                : reinterpret_cast<Pixel*>(out + 2 * pitch);
#pragma GCC unroll 8
    for (uint32_t i = 0; i < span; i++) {
        const Pixel p = Out::template Convert<SRC>(In::Load(s + i * In::kBytes), lut);
        RULE::Block(p, line0 + i * RULE::kX, line1 + i * RULE::kX, line2 + i * RULE::kX);
    }
}

template <class RULE, uint32_t SRC, bool LINEAR>
void ScalerLine(const void* line) {
    using In = ScalerSource<SRC>;
    using Out = ScalerOutput<RULE::kDepth>;
    using Pixel = typename Out::Pixel;
    constexpr uint32_t XS = RULE::kX, YS = RULE::kY;
    constexpr uint32_t kInBytes = In::kBytes;
    constexpr uint32_t kPerWord = 4 / kInBytes;
    constexpr uint32_t kBlockBytes = XS * sizeof(Pixel);
    constexpr uint32_t kRowBytes = SCALER_MAXLINE_WIDTH * sizeof(Pixel);

    const uint8_t* src = static_cast<const uint8_t*>(line);
    uint8_t* cache = render.scale.cacheRead;
    if (ScalerLineOutsideFrame(cache)) return;
    render.scale.cacheRead += render.scale.cachePitch;
    uint8_t* const out = render.scale.outWrite;
    const uint32_t pitch = render.scale.outPitch;
    const uint32_t width = render.src.width;
    const Pixel* const lut = Out::Lut();
    bool changed = false;

    uint32_t x = 0;
    while (x < width) {
        if (!ScalerWordChanged<SRC>(src, cache, x, width)) {
            x += kPerWord;
            continue;
        }
        const uint32_t span = width - x < kScalerSpan ? width - x : kScalerSpan;
        changed = true;
        const uint8_t* s = src + x * kInBytes;
        // Inlined twice, once with the full span's constant count so that the common case unrolls.
        if (span == kScalerSpan) {
            std::memcpy(cache + x * kInBytes, s, kScalerSpan * kInBytes);
            ScalerSpan<RULE, SRC, LINEAR>(s, out + x * kBlockBytes, pitch, kScalerSpan, lut);
        } else {
            std::memcpy(cache + x * kInBytes, s, span * kInBytes);
            ScalerSpan<RULE, SRC, LINEAR>(s, out + x * kBlockBytes, pitch, span, lut);
        }
        if (LINEAR) {
            for (uint32_t y = 1; y < YS; y++)
                std::memcpy(out + y * pitch + x * kBlockBytes, scalerWriteCache + (y - 1) * kRowBytes,
                            span * kBlockBytes);
        }
        x += span;
    }
    const uint32_t lines = LINEAR ? YS : Scaler_Aspect[render.scale.outLine++];
    // One line more than the block, for aspect correction: the block's last line again, across
    // the whole width so that the repeated line matches the one above it.
    if (RULE::kRepeatsLastLine && !LINEAR && changed && lines > YS)
        std::memcpy(out + YS * pitch, out + (YS - 1) * pitch, width * kBlockBytes);
    ScalerRecordLine(changed, lines);
    render.scale.outWrite = out + lines * pitch;
}

// One row of a TV, Scan or RGB scaler's form: no 8-bit output.
template <template <uint32_t, uint32_t> class RULE, uint32_t F, uint32_t SRC, bool LINEAR>
constexpr void ScalerPlainRow(ScalerLineHandler (&row)[SCALER_OUT_COLUMNS]) {
    row[SCALER_OUT_8] = nullptr;
    row[SCALER_OUT_15] = ScalerLine<RULE<F, 15>, SRC, LINEAR>;
    row[SCALER_OUT_16] = ScalerLine<RULE<F, 16>, SRC, LINEAR>;
    row[SCALER_OUT_32] = ScalerLine<RULE<F, 32>, SRC, LINEAR>;
}

template <template <uint32_t, uint32_t> class RULE, uint32_t F, bool LINEAR>
constexpr void ScalerPlainForm(ScalerLineHandler (&rows)[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS]) {
    ScalerPlainRow<RULE, F, 8, LINEAR>(rows[SCALER_SRC_8]);
    ScalerPlainRow<RULE, F, 15, LINEAR>(rows[SCALER_SRC_15]);
    ScalerPlainRow<RULE, F, 16, LINEAR>(rows[SCALER_SRC_16]);
    ScalerPlainRow<RULE, F, 32, LINEAR>(rows[SCALER_SRC_32]);
    ScalerPlainRow<RULE, F, 9, LINEAR>(rows[SCALER_SRC_PALETTE]);
}

// The table of a TV, Scan or RGB scaler of factor F: both forms, every source format, the
// direct-colour outputs only.
template <template <uint32_t, uint32_t> class RULE, uint32_t F>
constexpr ScalerSimpleTable ScalerPlainTable(const char* name) {
    ScalerSimpleTable table = {name, SCALER_CAN_15 | SCALER_CAN_16 | SCALER_CAN_32 | SCALER_RGB_ONLY, F, F, {}, {}};
    ScalerPlainForm<RULE, F, true>(table.linear);
    ScalerPlainForm<RULE, F, false>(table.random);
    return table;
}
