// Shared parts of the smoothing scaler tests: pixel depths with their channels, a per-channel
// reference blend, a rig that runs one block handler on one hand-made neighbourhood, and the
// reference picture of a whole source through a reference kernel with zero borders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "video/render.h"
#include "video/scalers/scaler_smooth.h"
#include "video/scalers/scalers.h"

namespace smoothtest {

// Output depth: bytes of a stored pixel and its colour channels (shift, width).
struct Depth {
    uint32_t bits;  // 8, 15, 16 or 32
    uint32_t column;
    uint32_t bytes;
    struct Channel {
        uint32_t shift, width;
    } channels[3];
};
const Depth kDepth8 = {8, SCALER_OUT_8, 1, {{0, 8}, {0, 0}, {0, 0}}};
const Depth kDepth15 = {15, SCALER_OUT_15, 2, {{10, 5}, {5, 5}, {0, 5}}};
const Depth kDepth16 = {16, SCALER_OUT_16, 2, {{11, 5}, {5, 6}, {0, 5}}};
const Depth kDepth32 = {32, SCALER_OUT_32, 4, {{16, 8}, {8, 8}, {0, 8}}};

// Channel by channel: the weighted sum divided by the weight total, remainder dropped; bits
// outside the channels are 0.
inline uint32_t Mix(const Depth& d, std::initializer_list<std::pair<uint32_t, uint32_t>> parts) {
    uint32_t total = 0;
    for (const auto& p : parts) total += p.second;
    uint32_t out = 0;
    for (const auto& c : d.channels) {
        if (!c.width) continue;
        const uint32_t mask = (1u << c.width) - 1;
        uint32_t sum = 0;
        for (const auto& p : parts) sum += ((p.first >> c.shift) & mask) * p.second;
        out |= (sum / total) << c.shift;
    }
    return out;
}

// Cells around the centre: (dx, dy) with dx, dy from -1 to 2.
using Window = std::function<uint32_t(int dx, int dy)>;
// Reference kernel: f x f results row by row.
using Reference = std::function<std::vector<uint32_t>(const Window&, const Depth&)>;

inline void StorePixel(uint8_t* at, uint32_t v, uint32_t bytes) { std::memcpy(at, &v, bytes); }
inline uint32_t LoadPixel(const uint8_t* at, uint32_t bytes) {
    uint32_t v = 0;
    std::memcpy(&v, at, bytes);
    return v;
}

inline uint8_t* SmoothCell(const Depth& d, uint32_t row, uint32_t column) {
    return scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET + (row * kSmoothRowPixels + column) * d.bytes;
}

// One block handler run on one source pixel: the window goes into smoothing rows 0 to 3 with
// the centre at row 1, column 1 (source pixel 0 of line 0), and only that pixel is marked.
class KernelRig {
public:
    static constexpr uint32_t kPitch = 64;
    std::vector<uint32_t> Run(ScalerComplexHandler handler, uint32_t factor, uint32_t lag, const Depth& d,
                              const Window& w) {
        for (int dy = -1; dy <= 2; dy++)
            for (int dx = -1; dx <= 2; dx++) StorePixel(SmoothCell(d, 1 + dy, 1 + dx), w(dx, dy), d.bytes);
        std::memset(scalerChangeCache, 0, sizeof(scalerChangeCache));
        scalerChangeCache[1][0] = 1;
        scalerChangeCache[1][1] = 1;
        std::memset(out, 0xee, sizeof(out));
        render.src.width = 16;
        render.scale.inHeight = 8;
        render.scale.inLine = 2;
        render.scale.outLine = lag;
        render.scale.outWrite = out;
        render.scale.outPitch = kPitch;
        Scaler_Aspect[lag] = static_cast<uint8_t>(factor);
        Scaler_ChangedLines[0] = 0;
        Scaler_ChangedLineIndex = 0;
        handler();
        std::vector<uint32_t> got;
        for (uint32_t y = 0; y < factor; y++)
            for (uint32_t x = 0; x < factor; x++) got.push_back(LoadPixel(out + y * kPitch + x * d.bytes, d.bytes));
        return got;
    }

private:
    uint8_t out[kPitch * 4];
};

inline std::string HexList(const std::vector<uint32_t>& v) {
    std::string s;
    char buf[16];
    for (uint32_t x : v) {
        std::snprintf(buf, sizeof(buf), "%x ", x);
        s += buf;
    }
    return s;
}

// The output of a whole picture (rows of stored pixels) through a reference kernel, with every
// cell outside the picture 0.
inline std::vector<uint32_t> ReferencePicture(const std::vector<std::vector<uint32_t>>& picture, uint32_t factor,
                                              const Reference& kernel, const Depth& d) {
    const int height = static_cast<int>(picture.size());
    const int width = static_cast<int>(picture[0].size());
    std::vector<uint32_t> out(width * factor * height * factor);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            const Window w = [&](int dx, int dy) -> uint32_t {
                const int cx = x + dx, cy = y + dy;
                if (cx < 0 || cy < 0 || cx >= width || cy >= height) return 0;
                return picture[cy][cx];
            };
            const std::vector<uint32_t> block = kernel(w, d);
            for (uint32_t i = 0; i < factor; i++)
                for (uint32_t k = 0; k < factor; k++)
                    out[(y * factor + i) * width * factor + x * factor + k] = block[i * factor + k];
        }
    return out;
}

// Every window of up to four rows and columns whose cells take the given colours, cell by cell
// as a number in base colours.size(); cells outside the kernel's reach are not varied.
inline void ForEachWindow(const std::vector<uint32_t>& colours, const std::vector<std::pair<int, int>>& cells,
                          const std::function<void(const Window&, const std::string&)>& body) {
    const size_t n = colours.size();
    size_t total = 1;
    for (size_t i = 0; i < cells.size(); i++) total *= n;
    std::vector<uint32_t> grid(16);
    for (size_t code = 0; code < total; code++) {
        size_t c = code;
        for (const auto& cell : cells) {
            grid[(cell.second + 1) * 4 + cell.first + 1] = colours[c % n];
            c /= n;
        }
        const Window w = [&](int dx, int dy) { return grid[(dy + 1) * 4 + dx + 1]; };
        body(w, "window " + std::to_string(code));
    }
}

inline std::vector<std::pair<int, int>> Square3x3() {
    std::vector<std::pair<int, int>> cells;
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) cells.push_back({dx, dy});
    return cells;
}

// Rows a block's kernel reads below its centre.
inline uint32_t LagOf(const ScalerComplexTable* t) {
    return t == &Scale2xSaI || t == &ScaleSuper2xSaI || t == &ScaleSuperEagle ? 2 : 1;
}

// One whole frame through the line cache of the depth's own source format and a block handler,
// from clear smoothing rows, every line differing from the previous frame's copy (as after a
// reset); the frame holds width x f pixels a line.
inline std::vector<uint8_t> DirectFrame(const ScalerComplexTable* t, bool linear, const Depth& d,
                                        const std::vector<std::vector<uint8_t>>& lines, uint32_t width) {
    const uint32_t height = static_cast<uint32_t>(lines.size()), f = t->xscale, lag = LagOf(t);
    std::vector<uint8_t> frame(width * f * d.bytes * height * f, 0xee);
    std::memset(scalerSourceCache + SCALER_COMPLEX_CACHE_OFFSET, 0, SCALER_COMPLEX_HEIGHT * SCALER_COMPLEX_ROW_BYTES);
    std::memset(scalerChangeCache, 0, sizeof(scalerChangeCache));
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t i = 0; i < width * d.bytes; i++)
            scalerSourceCache[y * width * d.bytes + i] = static_cast<uint8_t>(~lines[y][i]);
    render.src.width = width;
    render.scale.inHeight = height;
    render.scale.cachePitch = width * d.bytes;
    render.scale.cacheRead = scalerSourceCache;
    render.scale.inLine = render.scale.outLine = 0;
    render.scale.outPitch = width * f * d.bytes;
    render.scale.outWrite = frame.data();
    render.scale.complexHandler = linear ? t->linear[d.column] : t->random[d.column];
    std::memset(Scaler_Aspect, 0, lag);
    std::memset(Scaler_Aspect + lag, static_cast<int>(f), height);
    Scaler_ChangedLines[0] = 0;
    Scaler_ChangedLineIndex = 0;
    const uint32_t row = d.bits == 8 ? SCALER_SRC_8 : d.bits == 32 ? SCALER_SRC_32 : d.bits == 16 ? SCALER_SRC_16 : SCALER_SRC_15;
    for (const auto& l : lines) ScalerCache[row][d.column](l.data());
    return frame;
}

// A 32-bit picture through DirectFrame, as pixels.
inline std::vector<uint32_t> DrawPicture(const ScalerComplexTable* t, const std::vector<std::vector<uint32_t>>& picture) {
    std::vector<std::vector<uint8_t>> lines;
    for (const auto& row : picture) {
        lines.emplace_back(row.size() * 4 + 4, 0);
        std::memcpy(lines.back().data(), row.data(), row.size() * 4);
    }
    const std::vector<uint8_t> frame = DirectFrame(t, false, kDepth32, lines, static_cast<uint32_t>(picture[0].size()));
    std::vector<uint32_t> out(frame.size() / 4);
    std::memcpy(out.data(), frame.data(), frame.size());
    return out;
}

// References kept beside their kernels' tests (null when they cannot be built).
Reference HqReference(uint32_t factor);

}  // namespace smoothtest
