// A scaler line handler called as the render pipeline calls it: one source line, its cached
// copy and an output block, set up as the renderer leaves them before the call.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "video/render.h"
#include "video/scalers/scalers.h"

namespace scalertest {

// Bytes per pixel of each source row and output column.
const uint32_t kBytesIn[SCALER_SRC_ROWS] = {1, 2, 2, 4, 1};
const uint32_t kBytesOut[SCALER_OUT_COLUMNS] = {1, 2, 2, 4};
const uint32_t kMaxLines = 3;
const uint8_t kSentinel = 0xee;

struct LineRig {
    std::vector<uint8_t> src, cache, out;
    uint32_t width, pitch;

    // Lines: output lines the block may reach, a random-form count's extra lines included.
    LineRig(uint32_t w, uint32_t inBytes, uint32_t outBytes, uint32_t xscale, uint32_t lines = kMaxLines)
        : src(w * inBytes + 4), cache(w * inBytes + 4), width(w), pitch(w * xscale * outBytes + 8) {
        out.assign(pitch * lines, kSentinel);
    }
    // The cached copy lives in the renderer's cache while the handler runs, as one line frame;
    // runs are the changed-line runs before the line, the last of them the current one.
    void Run(ScalerLineHandler handler, uint32_t count, const std::vector<uint16_t>& runs = {0}) {
        render.src.width = width;
        std::memcpy(scalerSourceCache, cache.data(), cache.size());
        render.scale.cacheRead = scalerSourceCache;
        render.scale.cachePitch = static_cast<uint32_t>(cache.size());
        render.scale.inHeight = 1;
        render.scale.outWrite = out.data();
        render.scale.outPitch = pitch;
        render.scale.outLine = 0;
        Scaler_Aspect[0] = static_cast<uint8_t>(count);
        std::copy(runs.begin(), runs.end(), Scaler_ChangedLines);
        Scaler_ChangedLineIndex = static_cast<int32_t>(runs.size()) - 1;
        handler(src.data());
        std::memcpy(cache.data(), scalerSourceCache, cache.size());
    }
    std::vector<uint16_t> Runs() const {
        return std::vector<uint16_t>(Scaler_ChangedLines, Scaler_ChangedLines + Scaler_ChangedLineIndex + 1);
    }
    template <typename T>
    T Out(uint32_t x, uint32_t y) const {
        T v;
        std::memcpy(&v, out.data() + y * pitch + x * sizeof(T), sizeof(T));
        return v;
    }
};

}  // namespace scalertest
