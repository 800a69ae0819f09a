// The ROM font tables: code page 437 shapes where they can be told without the source fonts, and
// the layout of the 9-dot replacement lists.
#include <gtest/gtest.h>

#include <vector>

#include "bios/int10.h"

namespace {

struct Font {
    const char *name;
    const uint8_t *data;
    uint32_t height;
};
const Font kFonts[] = {{"8x8", int10_font_08, 8}, {"8x14", int10_font_14, 14}, {"8x16", int10_font_16, 16}};

uint32_t Dots(const Font &f, uint32_t c) {
    uint32_t n = 0;
    for (uint32_t l = 0; l < f.height; ++l) n += __builtin_popcount(f.data[c * f.height + l]);
    return n;
}

}  // namespace

TEST(Int10Fonts, CodePageShapes) {
    for (const Font &f : kFonts) {
        EXPECT_EQ(Dots(f, 0x00), 0u) << f.name;
        EXPECT_EQ(Dots(f, 0x20), 0u) << f.name;
        EXPECT_EQ(Dots(f, 0xFF), 0u) << f.name << ": no-break space";
        EXPECT_EQ(Dots(f, 0xDB), 8 * f.height) << f.name << ": full block";
        for (uint32_t c = 0x01; c < 0x100; ++c) {
            if (c == 0x20 || c == 0xFF) continue;
            EXPECT_GT(Dots(f, c), 0u) << f.name << " character " << c;
        }
        // Lower half block: the bottom lines set, the top ones clear.
        EXPECT_EQ(f.data[0xDC * f.height + f.height - 1], 0xFF) << f.name;
        EXPECT_EQ(f.data[0xDC * f.height], 0x00) << f.name;
        // Left half block.
        for (uint32_t l = 0; l < f.height; ++l) EXPECT_EQ(f.data[0xDD * f.height + l], 0xF0) << f.name;
        // Box drawing: the vertical line of B3h runs through every line of the cell.
        for (uint32_t l = 0; l < f.height; ++l) EXPECT_NE(f.data[0xB3 * f.height + l], 0) << f.name;
        // Letters are not their neighbours.
        for (uint32_t c = 'A'; c < 'Z'; ++c) {
            bool same = true;
            for (uint32_t l = 0; l < f.height; ++l) same &= f.data[c * f.height + l] == f.data[(c + 1) * f.height + l];
            EXPECT_FALSE(same) << f.name << " " << char(c);
        }
    }
}

TEST(Int10Fonts, ReplacementLists) {
    struct List {
        const uint8_t *data;
        uint32_t size, height;
        const uint8_t *font;
        std::vector<uint8_t> codes;
    } lists[] = {
        {int10_font_14_alternate, sizeof(int10_font_14_alternate), 14, int10_font_14,
         {0x1D, 0x22, 0x2B, 0x2D, 0x4D, 0x54, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x6D, 0x76, 0x77, 0x91, 0x9B, 0x9D, 0x9E,
          0xF1, 0xF6}},
        {int10_font_16_alternate, sizeof(int10_font_16_alternate), 16, int10_font_16,
         {0x1D, 0x30, 0x4D, 0x54, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x6D, 0x76, 0x77, 0x78, 0x91, 0x9B, 0x9D, 0x9E, 0xAB,
          0xAC}},
    };
    for (const List &l : lists) {
        ASSERT_EQ(l.size, l.codes.size() * (l.height + 1) + 1);
        for (uint32_t i = 0; i < l.codes.size(); ++i) {
            const uint8_t *e = l.data + i * (l.height + 1);
            EXPECT_EQ(e[0], l.codes[i]);
            for (uint32_t b = 0; b < l.height; ++b) EXPECT_EQ(e[1 + b], l.font[l.codes[i] * l.height + b]);
        }
        EXPECT_EQ(l.data[l.size - 1], 0);
    }
}
