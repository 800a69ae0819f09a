// The smoothing scalers' line cache: each source line's changed 16-pixel blocks, converted to
// the output depth, go into the smoothing rows, the blocks and their neighbours are marked in
// the change rows above, at and below the line, and the smoothing block handler is called.
#include "video/render.h"
#include "video/scalers/scaler_line.h"
#include "video/scalers/scaler_smooth.h"

namespace {

// First pixel of a block, from x0 on, whose word differs from the previous frame's copy (a
// palette frame: whose converted colour differs from the smoothing row); count when none does.
template <uint32_t SRC, uint32_t DST>
inline uint32_t CacheFirstChange(const uint8_t* src, const uint8_t* cache, const typename ScalerOutput<DST>::Pixel* row,
                                 const typename ScalerOutput<DST>::Pixel* lut, uint32_t x0, uint32_t count) {
    constexpr uint32_t kInBytes = ScalerSource<SRC>::kBytes;
    constexpr uint32_t kPerWord = 4 / kInBytes;
    if (SRC == 9) {
        for (uint32_t i = 0; i < count; i++)
            if (ScalerOutput<DST>::template Convert<SRC>(src[x0 + i], lut) != row[x0 + i]) return i;
        return count;
    }
    const uint32_t whole = count & ~(kPerWord - 1);
    for (uint32_t i = 0; i < whole; i += kPerWord) {
        const uint32_t at = (x0 + i) * kInBytes;
        if (ScalerLoadWord(src + at) != ScalerLoadWord(cache + at)) return i;
    }
    // The partial last block ends inside a word: only the line's own bytes count.
    if (whole < count) {
        const uint32_t at = (x0 + whole) * kInBytes;
        if (std::memcmp(src + at, cache + at, (count - whole) * kInBytes) != 0) return whole;
    }
    return count;
}

// Converts pixels x to x + count - 1 into the smoothing row and keeps the source copy current.
template <uint32_t SRC, uint32_t DST>
inline __attribute__((always_inline)) void CacheStore(const uint8_t* src, uint8_t* cache,
                                                      typename ScalerOutput<DST>::Pixel* row,
                                                      const typename ScalerOutput<DST>::Pixel* lut, uint32_t x,
                                                      uint32_t count) {
    constexpr uint32_t kInBytes = ScalerSource<SRC>::kBytes;
    for (uint32_t i = 0; i < count; i++)
        row[x + i] = ScalerOutput<DST>::template Convert<SRC>(ScalerSource<SRC>::Load(src + (x + i) * kInBytes), lut);
    std::memcpy(cache + x * kInBytes, src + x * kInBytes, count * kInBytes);
}

template <uint32_t SRC, uint32_t DST>
void CacheLine(const void* line) {
    using Out = ScalerOutput<DST>;
    using Pixel = typename Out::Pixel;

    uint8_t* cache = render.scale.cacheRead;
    // Lines beyond the announced height have no row to go to.
    if (ScalerLineOutsideFrame(cache)) return;
    render.scale.cacheRead += render.scale.cachePitch;
    const uint32_t L = render.scale.inLine;
    const uint8_t* src = static_cast<const uint8_t*>(line);
    bool changed = false;
    if (src) {
        Pixel* row = SmoothRow<Pixel>(L + 1) + 1;
        const Pixel* lut = Out::Lut();
        const uint32_t width = render.src.width;
        const uint32_t blocks = SmoothBlocks(width);
        for (uint32_t b = 0; b < blocks; b++) {
            const uint32_t x0 = b * kSmoothBlock;
            const uint32_t count = width - x0 < kSmoothBlock ? width - x0 : kSmoothBlock;
            // Whole blocks take the constant count, so that their loops unroll.
            const uint32_t first = count == kSmoothBlock
                                       ? CacheFirstChange<SRC, DST>(src, cache, row, lut, x0, kSmoothBlock)
                                       : CacheFirstChange<SRC, DST>(src, cache, row, lut, x0, count);
            if (first == count) continue;
            if (first == 0 && count == kSmoothBlock)
                CacheStore<SRC, DST>(src, cache, row, lut, x0, kSmoothBlock);
            else
                CacheStore<SRC, DST>(src, cache, row, lut, x0 + first, count - first);
            for (uint32_t r = L; r < L + 3; r++) {
                scalerChangeCache[r][b] |= 2;
                scalerChangeCache[r][b + 1] |= 4;
                scalerChangeCache[r][b + 2] |= 1;
            }
            changed = true;
        }
    }
    if (changed)
        for (uint32_t r = L; r < L + 3; r++) scalerChangeCache[r][0] = 1;
    render.scale.inLine = L + 1;
    render.scale.complexHandler();
}

#define CACHE_HANDLER(SRC, DST) \
    void Cache_##SRC##_##DST(const void* line) { CacheLine<SRC, DST>(line); }
CACHE_HANDLER(8, 8)
CACHE_HANDLER(8, 15)
CACHE_HANDLER(8, 16)
CACHE_HANDLER(8, 32)
CACHE_HANDLER(15, 15)
CACHE_HANDLER(15, 16)
CACHE_HANDLER(15, 32)
CACHE_HANDLER(16, 15)
CACHE_HANDLER(16, 16)
CACHE_HANDLER(16, 32)
CACHE_HANDLER(32, 15)
CACHE_HANDLER(32, 16)
CACHE_HANDLER(32, 32)
CACHE_HANDLER(9, 15)
CACHE_HANDLER(9, 16)
CACHE_HANDLER(9, 32)
#undef CACHE_HANDLER

}  // namespace

// An 8-bit output keeps indices, so its palette row is the plain 8-bit handler.
const ScalerLineHandler ScalerCache[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS] = {
    {Cache_8_8, Cache_8_15, Cache_8_16, Cache_8_32},
    {nullptr, Cache_15_15, Cache_15_16, Cache_15_32},
    {nullptr, Cache_16_15, Cache_16_16, Cache_16_32},
    {nullptr, Cache_32_15, Cache_32_16, Cache_32_32},
    {Cache_8_8, Cache_9_15, Cache_9_16, Cache_9_32},
};
