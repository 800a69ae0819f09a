// The Normal scalers: every source pixel becomes a block of identical output pixels. One line
// handler pattern, instantiated over block size, source format, output depth and half.
#include <cstring>

#include "video/render.h"
#include "video/scalers/scaler_line.h"

namespace {

// The blocks of one span: line 0 at out, the lines below it at out + pitch each (random
// half) or in the rows of scalerWriteCache (linear half). Inlined twice, once with the full
// span's constant count so that the common case unrolls.
template <uint32_t XS, uint32_t YS, uint32_t SRC, uint32_t DST, bool LINEAR>
inline __attribute__((always_inline)) void NormalSpan(const uint8_t* s, uint8_t* out, uint32_t pitch, uint32_t span,
                                                      const typename ScalerOutput<DST>::Pixel* lut) {
    using In = ScalerSource<SRC>;
    using Out = ScalerOutput<DST>;
    using Pixel = typename Out::Pixel;
    constexpr uint32_t kRowBytes = SCALER_MAXLINE_WIDTH * sizeof(Pixel);
    Pixel* line0 = reinterpret_cast<Pixel*>(out);
#pragma GCC unroll 4
    for (uint32_t i = 0; i < span; i++) {
        const Pixel p = Out::template Convert<SRC>(In::Load(s + i * In::kBytes), lut);
        for (uint32_t k = 0; k < XS; k++) line0[i * XS + k] = p;
        for (uint32_t y = 1; y < YS; y++) {
            Pixel* lower = LINEAR ? reinterpret_cast<Pixel*>(scalerWriteCache + (y - 1) * kRowBytes)
                                  : reinterpret_cast<Pixel*>(out + y * pitch);
            for (uint32_t k = 0; k < XS; k++) lower[i * XS + k] = p;
        }
    }
}

template <uint32_t XS, uint32_t YS, uint32_t SRC, uint32_t DST, bool LINEAR>
void NormalLine(const void* line) {
    using In = ScalerSource<SRC>;
    using Out = ScalerOutput<DST>;
    using Pixel = typename Out::Pixel;
    constexpr uint32_t kInBytes = In::kBytes;
    constexpr uint32_t kPerWord = 4 / kInBytes;
    constexpr uint32_t kOutBytes = sizeof(Pixel);
    constexpr uint32_t kBlockBytes = XS * kOutBytes;
    // Linear handlers stage the lower lines of a span here, one row per line.
    constexpr uint32_t kRowBytes = SCALER_MAXLINE_WIDTH * kOutBytes;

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
        if (span == kScalerSpan) {
            std::memcpy(cache + x * kInBytes, s, kScalerSpan * kInBytes);
            NormalSpan<XS, YS, SRC, DST, LINEAR>(s, out + x * kBlockBytes, pitch, kScalerSpan, lut);
        } else {
            std::memcpy(cache + x * kInBytes, s, span * kInBytes);
            NormalSpan<XS, YS, SRC, DST, LINEAR>(s, out + x * kBlockBytes, pitch, span, lut);
        }
        if (LINEAR) {
            for (uint32_t y = 1; y < YS; y++)
                std::memcpy(out + y * pitch + x * kBlockBytes, scalerWriteCache + (y - 1) * kRowBytes,
                            span * kBlockBytes);
        }
        x += span;
    }
    const uint32_t lines = LINEAR ? YS : Scaler_Aspect[render.scale.outLine++];
    ScalerRecordLine(changed, lines);
    render.scale.outWrite = out + lines * pitch;
}

// One half of a family: [source row][output column]. Rows 15, 16 and 32 have no 8-bit output;
// the palette row's 8-bit column redraws indices, so it is the 8-to-8 handler.
template <uint32_t XS, uint32_t YS, bool LINEAR>
struct NormalHalf {
    static constexpr ScalerLineHandler kRows[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS] = {
        {NormalLine<XS, YS, 8, 8, LINEAR>, NormalLine<XS, YS, 8, 15, LINEAR>, NormalLine<XS, YS, 8, 16, LINEAR>,
         NormalLine<XS, YS, 8, 32, LINEAR>},
        {nullptr, NormalLine<XS, YS, 15, 15, LINEAR>, NormalLine<XS, YS, 15, 16, LINEAR>,
         NormalLine<XS, YS, 15, 32, LINEAR>},
        {nullptr, NormalLine<XS, YS, 16, 15, LINEAR>, NormalLine<XS, YS, 16, 16, LINEAR>,
         NormalLine<XS, YS, 16, 32, LINEAR>},
        {nullptr, NormalLine<XS, YS, 32, 15, LINEAR>, NormalLine<XS, YS, 32, 16, LINEAR>,
         NormalLine<XS, YS, 32, 32, LINEAR>},
        {NormalLine<XS, YS, 8, 8, LINEAR>, NormalLine<XS, YS, 9, 15, LINEAR>, NormalLine<XS, YS, 9, 16, LINEAR>,
         NormalLine<XS, YS, 9, 32, LINEAR>},
    };
};

template <uint32_t XS, uint32_t YS>
constexpr ScalerSimpleTable NormalTable(const char* name) {
    ScalerSimpleTable table = {name, SCALER_CAN_8 | SCALER_CAN_15 | SCALER_CAN_16 | SCALER_CAN_32, XS, YS, {}, {}};
    for (uint32_t r = 0; r < SCALER_SRC_ROWS; r++)
        for (uint32_t c = 0; c < SCALER_OUT_COLUMNS; c++) {
            table.linear[r][c] = NormalHalf<XS, YS, true>::kRows[r][c];
            table.random[r][c] = NormalHalf<XS, YS, false>::kRows[r][c];
        }
    return table;
}

}  // namespace

const ScalerSimpleTable ScaleNormal1x = NormalTable<1, 1>("Normal");
const ScalerSimpleTable ScaleNormalDw = NormalTable<2, 1>("Normal");
const ScalerSimpleTable ScaleNormalDh = NormalTable<1, 2>("Normal");
const ScalerSimpleTable ScaleNormal2x = NormalTable<2, 2>("Normal2x");
const ScalerSimpleTable ScaleNormal3x = NormalTable<3, 3>("Normal3x");
