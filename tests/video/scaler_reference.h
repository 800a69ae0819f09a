// What the TV, Scan and RGB scalers should draw, worked out channel by channel: a source pixel
// taken apart into red, green and blue, each channel widened or narrowed to the output depth
// and put together again, then the family's block made from the channels.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace scalerref {

enum Family { kTV, kScan, kRGB };

// The scaler settings of the three families.
struct Setting {
    const char* name;
    Family family;
    uint32_t factor;
};
inline const Setting kSettings[] = {
    {"tv2x", kTV, 2}, {"tv3x", kTV, 3}, {"scan2x", kScan, 2}, {"scan3x", kScan, 3}, {"rgb2x", kRGB, 2}, {"rgb3x", kRGB, 3},
};

// Channel widths and positions of a direct-colour depth (15, 16 or 32).
struct Layout {
    uint32_t bits[3];   // red, green, blue
    uint32_t shift[3];
};

inline Layout LayoutOf(uint32_t depth) {
    if (depth == 15) return {{5, 5, 5}, {10, 5, 0}};
    if (depth == 16) return {{5, 6, 5}, {11, 5, 0}};
    return {{8, 8, 8}, {16, 8, 0}};
}

inline uint32_t Channel(uint32_t p, const Layout& l, int c) { return (p >> l.shift[c]) & ((1u << l.bits[c]) - 1); }

inline uint32_t Pack(const Layout& l, const uint32_t ch[3]) {
    return (ch[0] << l.shift[0]) | (ch[1] << l.shift[1]) | (ch[2] << l.shift[2]);
}

// A channel of from bits as one of to bits: widened by repeating its top bits below it,
// narrowed by keeping its top bits.
inline uint32_t Resize(uint32_t c, uint32_t from, uint32_t to) {
    if (to == from) return c;
    if (to < from) return c >> (from - to);
    return (c << (to - from)) | (c >> (2 * from - to));
}

// The output pixel of a source pixel: format 8 or 9 through the palette entry given, the same
// depth unchanged, any other pair channel by channel.
inline uint32_t Convert(uint32_t format, uint32_t depth, uint32_t pixel, uint32_t paletteEntry) {
    if (format == 8 || format == 9) return paletteEntry;
    if (format == depth) return pixel;
    const Layout in = LayoutOf(format), out = LayoutOf(depth);
    uint32_t ch[3];
    for (int c = 0; c < 3; c++) ch[c] = Resize(Channel(pixel, in, c), in.bits[c], out.bits[c]);
    return Pack(out, ch);
}

// Every channel times 5 over divisor, rounded down; bits outside the channels dropped.
inline uint32_t Darken(uint32_t depth, uint32_t p, uint32_t divisor) {
    const Layout l = LayoutOf(depth);
    uint32_t ch[3];
    for (int c = 0; c < 3; c++) ch[c] = Channel(p, l, c) * 5 / divisor;
    return Pack(l, ch);
}

// P with only channel c kept.
inline uint32_t Only(uint32_t depth, uint32_t p, int c) {
    const Layout l = LayoutOf(depth);
    uint32_t ch[3] = {0, 0, 0};
    ch[c] = Channel(p, l, c);
    return Pack(l, ch);
}

// The factor x factor block of output pixel p, [line][position].
struct Block {
    uint32_t px[3][3];
};

inline Block BlockOf(Family family, uint32_t factor, uint32_t depth, uint32_t p) {
    Block b;
    for (auto& line : b.px)
        for (uint32_t& v : line) v = p;
    if (family == kTV) {
        for (uint32_t k = 0; k < 3; k++) b.px[1][k] = Darken(depth, p, 8), b.px[2][k] = Darken(depth, p, 16);
    } else if (family == kScan) {
        for (uint32_t k = 0; k < 3; k++) b.px[factor - 1][k] = 0;
    } else {
        const uint32_t r = Only(depth, p, 0), g = Only(depth, p, 1), bl = Only(depth, p, 2);
        const Block two = {{{r, g, 0}, {bl, p, 0}, {0, 0, 0}}};
        const Block three = {{{p, g, bl}, {g, r, p}, {p, bl, r}}};
        b = factor == 2 ? two : three;
    }
    return b;
}

// A whole 32-bit picture of width x height pixels through the family's blocks.
inline std::vector<uint32_t> Scaled(const std::vector<uint32_t>& source, uint32_t width, uint32_t height, Family family,
                                    uint32_t factor) {
    std::vector<uint32_t> out(source.size() * factor * factor);
    const uint32_t outWidth = width * factor;
    for (uint32_t y = 0; y < height; y++)
        for (uint32_t x = 0; x < width; x++) {
            const Block b = BlockOf(family, factor, 32, source[y * width + x]);
            for (uint32_t j = 0; j < factor; j++)
                for (uint32_t i = 0; i < factor; i++) out[(y * factor + j) * outWidth + x * factor + i] = b.px[j][i];
        }
    return out;
}

// The first pixel of a picture width pixels wide that differs from the one wanted, as "pixel x,y
// is G instead of W", or "".
inline std::string PictureDifference(const std::vector<uint32_t>& got, const std::vector<uint32_t>& want,
                                     uint32_t width) {
    if (got.size() != want.size())
        return std::to_string(got.size()) + " pixels instead of " + std::to_string(want.size());
    for (size_t i = 0; i < got.size(); i++) {
        if (got[i] == want[i]) continue;
        char text[96];
        std::snprintf(text, sizeof(text), "pixel %zu,%zu is %06x instead of %06x", i % width, i / width, got[i], want[i]);
        return text;
    }
    return "";
}

}  // namespace scalerref
