// The smoothing scalers' shared frame: the pixel rows their line cache fills, the block walk
// every smoothing block handler runs, and the kernels of the families that are functions.
//
// The line cache stores source line L, converted to the output depth, in smoothing row L + 1 at
// columns 1 to width, and marks change rows L, L + 1 and L + 2 (byte 0 the row, byte 1 + b block
// b: 4 the block changed, 2 the block to its right, 1 the block to its left). The walk then
// redraws, in the row above the newest one (two above for the kernels that read two rows down),
// every pixel whose neighbourhood may have changed.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "video/render.h"
#include "video/scalers/scaler_line.h"
#include "video/scalers/scalers.h"

// Pixels per smoothing row, for every depth.
constexpr uint32_t kSmoothRowPixels = 800;
// Pixels of a change block.
constexpr uint32_t kSmoothBlock = 16;

template <typename Pixel>
inline Pixel* SmoothRow(uint32_t row) {
    return reinterpret_cast<Pixel*>(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET) + row * kSmoothRowPixels;
}

// Blocks of a line, the last one possibly partial.
inline uint32_t SmoothBlocks(uint32_t width) { return (width + kSmoothBlock - 1) / kSmoothBlock; }

// Two-lane blend of up to three pixels with weights summing to 1 << SHIFT: red and blue in one
// lane, green in the other, each masked before it is weighted so nothing carries across.
template <uint32_t A, uint32_t B>
struct SmoothMasks {
    static constexpr uint32_t kA = A, kB = B;
};
using SmoothMasks555 = SmoothMasks<0x7c1f, 0x03e0>;
using SmoothMasks565 = SmoothMasks<0xf81f, 0x07e0>;
using SmoothMasks888 = SmoothMasks<0x00ff00ff, 0x0000ff00>;

template <class M, uint32_t SHIFT, uint32_t W1, uint32_t W2, uint32_t W3 = 0>
inline __attribute__((always_inline)) uint32_t SmoothBlend(uint32_t q1, uint32_t q2, uint32_t q3 = 0) {
    static_assert(W1 + W2 + W3 == (1u << SHIFT), "weights must sum to the divisor");
    const uint32_t a = W1 * (q1 & M::kA) + W2 * (q2 & M::kA) + W3 * (q3 & M::kA);
    const uint32_t b = W1 * (q1 & M::kB) + W2 * (q2 & M::kB) + W3 * (q3 & M::kB);
    return ((a >> SHIFT) & M::kA) | ((b >> SHIFT) & M::kB);
}

// The block walk, one template over the kernel (its pixel type, factor, how many rows below the
// centre it reads and how many pixels left of a changed block it reaches), and the form.
//
// A kernel K provides: Pixel, kFactor, kLag (1: reads one row below, 2: two rows below),
// kReach (pixels of the left-hand block that a change reaches: 1 or 2), and
// Draw(Pixel* const* lines, const Pixel* centre) writing kFactor pixels on each of kFactor lines.
// A kernel that shares work between neighbouring pixels and rows draws runs instead: it has
// kRuns, StartRow(row) called before the row's first pixel, and DrawRun(lines, centre, count, x,
// whole), whole when the run is a block drawn whole (its work may be kept for the row below).
template <class K, class = void>
struct SmoothDrawsRuns : std::false_type {};
template <class K>
struct SmoothDrawsRuns<K, std::void_t<decltype(K::kRuns)>> : std::true_type {};

template <class K, bool LINEAR>
struct SmoothWalk {
    using Pixel = typename K::Pixel;
    static constexpr uint32_t F = K::kFactor;
    static constexpr uint32_t kWriteRow = SCALER_MAXLINE_WIDTH;  // write-cache row, in pixels

    static inline __attribute__((always_inline)) void DrawPixel(uint8_t* out, uint32_t pitch, const Pixel* cells,
                                                             uint32_t x) {
        Pixel* lines[F];
        for (uint32_t i = 0; i < F; i++) lines[i] = reinterpret_cast<Pixel*>(out + i * pitch) + F * x;
        if constexpr (SmoothDrawsRuns<K>::value)
            K::DrawRun(lines, cells + x, 1, x, false);
        else
            K::Draw(lines, cells + x);
    }
    // A whole block; the linear form stages the lower lines in the write cache.
    template <uint32_t COUNT>
    static inline __attribute__((always_inline)) void Block(uint8_t* __restrict out, uint32_t pitch, const Pixel* __restrict cells,
                                                            uint32_t x0, uint32_t count) {
        const uint32_t n = COUNT ? COUNT : count;
        Pixel* lines[F];
        lines[0] = reinterpret_cast<Pixel*>(out) + F * x0;
        for (uint32_t i = 1; i < F; i++)
            lines[i] = LINEAR ? reinterpret_cast<Pixel*>(scalerWriteCache) + (i - 1) * kWriteRow
                              : reinterpret_cast<Pixel*>(out + i * pitch) + F * x0;
        if constexpr (SmoothDrawsRuns<K>::value) {
            K::DrawRun(lines, cells + x0, n, x0, true);
        } else {
#pragma GCC unroll 16
            for (uint32_t k = 0; k < n; k++) {
                Pixel* at[F];
                for (uint32_t i = 0; i < F; i++) at[i] = lines[i] + F * k;
                K::Draw(at, cells + x0 + k);
            }
        }
        if (LINEAR)
            for (uint32_t i = 1; i < F; i++)
                std::memcpy(reinterpret_cast<Pixel*>(out + i * pitch) + F * x0,
                            reinterpret_cast<Pixel*>(scalerWriteCache) + (i - 1) * kWriteRow, F * n * sizeof(Pixel));
    }

    static void Row(uint32_t row, uint8_t* out, uint32_t pitch) {
        uint8_t* own = scalerChangeCache[row];
        // Kernels that read two rows down are redrawn for changes marked in the row below too.
        const uint8_t* below = scalerChangeCache[row + 1];
        const Pixel* cells = SmoothRow<Pixel>(row) + 1;
        const uint32_t width = render.src.width;
        const uint32_t blocks = SmoothBlocks(width);
        if constexpr (SmoothDrawsRuns<K>::value) K::StartRow(row);
        for (uint32_t b = 0; b < blocks; b++) {
            uint32_t flag = own[b + 1];
            if (K::kLag == 2) flag |= below[b + 1];
            if (!flag) continue;
            own[b + 1] = 0;
            const uint32_t x0 = b * kSmoothBlock;
            const uint32_t count = width - x0 < kSmoothBlock ? width - x0 : kSmoothBlock;
            if (flag & 4) {
                if (count == kSmoothBlock)
                    Block<kSmoothBlock>(out, pitch, cells, x0, count);
                else
                    Block<0>(out, pitch, cells, x0, count);
                continue;
            }
            if (flag & 1) DrawPixel(out, pitch, cells, x0);
            if (flag & 2) {
                const uint32_t last = x0 + count - 1;
                if (K::kReach == 2 && count > 1) DrawPixel(out, pitch, cells, last - 1);
                DrawPixel(out, pitch, cells, last);
            }
        }
    }

    // Called after every source line the line cache stored.
    static void Handler() {
        constexpr uint32_t kLag = K::kLag;
        const uint32_t height = render.scale.inHeight;
        const uint32_t pitch = render.scale.outPitch;
        // Once the frame's last line is in, the rows left below are drawn in the same call.
        const bool lastLine = render.scale.inLine >= height;
        uint32_t step = render.scale.outLine;
        for (;;) {
            if (step >= kLag) {
                // Step s draws row s - lag + 1; Scaler_Aspect holds its lines at entry s.
                const uint32_t row = step - kLag + 1;
                if (row > height) break;
                const uint32_t lines = LINEAR ? F : Scaler_Aspect[step];
                uint8_t* own = scalerChangeCache[row];
                const bool drawn = own[0] || (kLag == 2 && scalerChangeCache[row + 1][0]);
                if (drawn) {
                    own[0] = 0;
                    uint8_t* out = render.scale.outWrite;
                    Row(row, out, pitch);
                    if (!LINEAR && lines > F)
                        std::memcpy(out + F * pitch, out + (F - 1) * pitch, F * render.src.width * sizeof(Pixel));
                    // Nothing draws the row below the picture, so its marks go here.
                    if (kLag == 2 && row == height) std::memset(scalerChangeCache[row + 1], 0, SCALER_COMPLEX_BLOCKS);
                }
                ScalerRecordLine(drawn, lines);
                render.scale.outWrite += lines * pitch;
            }
            step++;
            if (!lastLine) break;
        }
        render.scale.outLine = step;
    }
};

// The linear and random handlers of one kernel, named as the scaler tables list them.
#define SMOOTH_HANDLERS(NAME, ...)                                  \
    void NAME##_L() { SmoothWalk<__VA_ARGS__, true>::Handler(); } \
    void NAME##_R() { SmoothWalk<__VA_ARGS__, false>::Handler(); }

// Kernels that are functions: output line pointers first, the centre cell last; HQ draws runs
// (see SmoothWalk).
void Hq2x_16(uint16_t* const* lines, const uint16_t* centre, uint32_t count, uint32_t x, bool whole);
void Hq2x_32(uint32_t* const* lines, const uint32_t* centre, uint32_t count, uint32_t x, bool whole);
void Hq3x_16(uint16_t* const* lines, const uint16_t* centre, uint32_t count, uint32_t x, bool whole);
void Hq3x_32(uint32_t* const* lines, const uint32_t* centre, uint32_t count, uint32_t x, bool whole);
void _2xSaI_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre);
void _2xSaI_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre);
void Super2xSaI_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre);
void Super2xSaI_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre);
void SuperEagle_16(uint16_t* line0, uint16_t* line1, const uint16_t* centre);
void SuperEagle_32(uint32_t* line0, uint32_t* line1, const uint32_t* centre);

// The HQ colour table: Y in bits 16-23, U in 8-15, V in 0-7 of each RGB565 colour; filled on
// the first call of an HQ kernel (or of this function).
const uint32_t* HQ_ColourTable();
