// The on-screen keyboard's picture as users see it, worked out apart from the keyboard's own
// code: its layout, and the frame it should hand the frontend for a frame under it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bios/int10.h"

namespace vkbd_picture {

constexpr uint32_t kHighlight = 0x2860C8;
constexpr uint32_t kDown = 0xC08020;

// The layout as users see it: label and width per key, row by row.
struct LayoutKey {
    std::string label;
    uint32_t width;
};
const std::vector<std::vector<LayoutKey>> kLayout = {
    {{"Esc", 4}, {"F1", 4}, {"F2", 4}, {"F3", 4}, {"F4", 4}, {"F5", 4}, {"F6", 4}, {"F7", 4}, {"F8", 4},
     {"F9", 4}, {"F10", 4}, {"F11", 4}, {"F12", 4}, {"Ins", 4}, {"Del", 4}},
    {{"`", 4}, {"1", 4}, {"2", 4}, {"3", 4}, {"4", 4}, {"5", 4}, {"6", 4}, {"7", 4}, {"8", 4}, {"9", 4},
     {"0", 4}, {"-", 4}, {"=", 4}, {"Bksp", 8}},
    {{"Tab", 6}, {"Q", 4}, {"W", 4}, {"E", 4}, {"R", 4}, {"T", 4}, {"Y", 4}, {"U", 4}, {"I", 4}, {"O", 4},
     {"P", 4}, {"[", 4}, {"]", 4}, {"\\", 6}},
    {{"Caps", 7}, {"A", 4}, {"S", 4}, {"D", 4}, {"F", 4}, {"G", 4}, {"H", 4}, {"J", 4}, {"K", 4}, {"L", 4},
     {";", 4}, {"'", 4}, {"Enter", 9}},
    {{"Shift", 5}, {"Z", 4}, {"X", 4}, {"C", 4}, {"V", 4}, {"B", 4}, {"N", 4}, {"M", 4}, {",", 4}, {".", 4},
     {"/", 4}, {"Sh", 3}, {"\x18", 4}, {"PgU", 4}, {"PgD", 4}},
    {{"Ctrl", 6}, {"Alt", 6}, {"Space", 24}, {"Home", 4}, {"End", 4}, {"\x1b", 4}, {"\x19", 4}, {"\x1a", 4},
     {"Pau", 4}},
};

struct Cell {
    uint32_t row, column, colour;
};

// The picture the frontend should get: the frame scaled, the band darkened, the key cells and
// their labels. Cells not listed are key grey.
inline std::vector<uint32_t> Expected(const std::vector<uint32_t>& frame, uint32_t width, uint32_t height, bool top,
                               const std::vector<Cell>& coloured, uint32_t* outWidth, uint32_t* outHeight) {
    const uint32_t s = (width * 2 <= 1024 && width < 640 && height * 2 <= 768) ? 2 : 1;
    const uint32_t W = width * s, H = height * s;
    std::vector<uint32_t> out(static_cast<size_t>(W) * H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) out[y * W + x] = frame[(y / s) * width + x / s];
    *outWidth = W;
    *outHeight = H;
    if (H < 88) return out;
    const uint32_t y0 = top ? 0 : H - 88;
    for (uint32_t y = y0; y < y0 + 88; y++)
        for (uint32_t x = 0; x < W; x++) out[y * W + x] = (out[y * W + x] >> 2) & 0x3F3F3F;
    for (uint32_t r = 0; r < 6; r++) {
        uint32_t units = 0;
        for (uint32_t k = 0; k < kLayout[r].size(); k++) {
            const LayoutKey& key = kLayout[r][k];
            const uint32_t x = (W - 4) * units / 60;
            units += key.width;
            const uint32_t x2 = (W - 4) * units / 60;
            uint32_t colour = 0x404040;
            for (const Cell& c : coloured)
                if (c.row == r && c.column == k) colour = c.colour;
            for (uint32_t y = y0 + 3 + 14 * r; y <= y0 + 14 + 14 * r; y++)
                for (uint32_t xx = x + 3; xx <= x2; xx++) out[y * W + xx] = colour;
            const uint32_t length = static_cast<uint32_t>(key.label.size());
            if (x2 - x < 8 * length) continue;
            const uint32_t left = x + 2 + ((x2 - x) - 8 * length) / 2;
            for (uint32_t ch = 0; ch < length; ch++)
                for (uint32_t gy = 0; gy < 8; gy++)
                    for (uint32_t gx = 0; gx < 8; gx++)
                        if (int10_font_08[static_cast<uint8_t>(key.label[ch]) * 8 + gy] & (0x80 >> gx))
                            out[(y0 + 5 + 14 * r + gy) * W + left + 8 * ch + gx] = 0xFFFFFF;
        }
    }
    return out;
}

}  // namespace vkbd_picture
