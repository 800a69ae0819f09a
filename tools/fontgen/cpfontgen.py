#!/usr/bin/env python3
"""Writes src/dos/codepage_fonts.cpp, the screen fonts of the code pages the DOS builds itself when no
EGA*.CPI or EGA*.CPX file can be opened.

Code pages: 850, 852, 853, 857, 858 (EGA.CPI's), 771, 772, 808, 855, 866, 872 (EGA3.CPI's), 737, 851,
869 (EGA5.CPI's). 437 is the video ROM's own (fontgen.py).
Characters: bytes 00h-7Fh are those of code page 437 on every page (the symbols at 00h-1Fh and 7Fh, ASCII
between); 80h-FFh come from Python's codecs, from glibc's iconv for 771, 772 and 851, from IBM's table
typed in cp853.py for 853, and 808 is 866 with the euro sign at FDh, 872 is 855 with the euro sign at CFh.
Bytes a code page leaves undefined are blank.
Glyphs, per height (16, 14, 8):
  - a character of code page 437 takes the ROM glyph (fontgen.rom_fonts), so shared characters (letters,
    box drawing) look the same on every page;
  - otherwise the glyph of Uni2-VGA16/14/8.psf.gz of console-setup-linux (public domain, see
    /usr/share/doc/keyboard-configuration/copyright), picked through its Unicode table; when that glyph
    is the one Uni2 draws for a code-page-437 character (Cyrillic A and Latin A), the ROM glyph of that
    character instead;
  - a character Uni2 lacks at 16 lines (853's script small l and n preceded by apostrophe: no Debian
    console font has them) takes the 8x16 glyph of GNU Unifont (unifont.hex of Debian's unifont, GPL-2+,
    see /usr/share/doc/unifont/copyright), raised two lines to the ROM font's baseline;
  - a character those fonts lack at 14 or 8 lines (or hold blank) is derived from its 8x16 glyph as
    fontgen.py does.
Output: the distinct glyphs beyond the ROM's once per height, and for each code page the glyph of each
byte 80h-FFh: below 100h a code-page-437 character (its ROM glyph), from 100h the extra glyph N - 100h.
Also the Unicode character of each byte 80h-FFh (0 where undefined), for the built-in pages and for the
other pages of the EGA*.CPI files that Python's codecs know (775, 860, 861, 863, 865, 1125), so that a
text screen can be read back in the code page loaded.

Run by hand, output committed: regenerating needs the Debian packages console-setup-linux, console-data
and unifont (and iconv of libc-bin); the build does not.

usage: cpfontgen.py [FONTDIR [UNIFONT]] > src/dos/codepage_fonts.cpp
       (FONTDIR default /usr/share/consolefonts, UNIFONT default /usr/share/unifont/unifont.hex)
"""
import os
import subprocess
import sys

import cp853  # noqa: F401 (registers the codec)
import fontgen

HEIGHTS = (16, 14, 8)
# The built-in groups, by the CPI file they stand in for.
GROUPS = (("EGA.CPI", (850, 852, 853, 857, 858)), ("EGA3.CPI", (771, 772, 808, 855, 866, 872)),
          ("EGA5.CPI", (737, 851, 869)))
ICONV = {771: "CP771", 772: "CP772", 851: "IBM851"}
EURO = 0x20AC
CURRENCY = 0x00A4
# Pages of the EGA*.CPI files beyond the built-in ones whose characters alone are written.
CHARACTER_ONLY_PAGES = (775, 860, 861, 863, 865, 1125)
# Code pages defined as a neighbour with the euro sign in place of the currency sign.
EURO_PAGES = {808: (866, 0xFD), 872: (855, 0xCF)}


def iconv_char(charset, code):
    r = subprocess.run(["iconv", "-f", charset, "-t", "UTF-32LE"], input=bytes([code]), capture_output=True)
    if r.returncode or len(r.stdout) != 4:
        return None
    return int.from_bytes(r.stdout, "little")


def python_char(codepage, code):
    try:
        return ord(bytes([code]).decode("cp%d" % codepage))
    except UnicodeDecodeError:
        return None


def high_half(codepage):
    """Unicode of bytes 80h-FFh (None where the code page defines nothing)."""
    if codepage in EURO_PAGES:
        base, at = EURO_PAGES[codepage]
        chars = high_half(base)
        assert chars[at - 0x80] == CURRENCY, (codepage, hex(at))
        chars[at - 0x80] = EURO
        return chars
    if codepage in ICONV:
        chars = [iconv_char(ICONV[codepage], c) for c in range(0x80, 0x100)]
    else:
        chars = [python_char(codepage, c) for c in range(0x80, 0x100)]
    for code in range(0x20, 0x7F):  # every page keeps ASCII below 80h
        c = iconv_char(ICONV[codepage], code) if codepage in ICONV else python_char(codepage, code)
        assert c == code, (codepage, hex(code))
    return chars


# Unifont's baseline lies two lines below the ROM font's.
UNIFONT_RISE = 2


def unifont_glyphs(path):
    """The 8x16 glyphs of a Unifont hex file (code point -> 16 bytes), raised to the ROM font's
    baseline (what rises above the top joins the first line); its wide glyphs are left out."""
    glyphs = {}
    for line in open(path):
        code, _, bits = line.strip().partition(":")
        if len(bits) == 32:
            rows = bytes.fromhex(bits)
            top = 0
            for r in rows[:UNIFONT_RISE + 1]:
                top |= r
            glyphs[int(code, 16)] = bytes([top]) + rows[UNIFONT_RISE + 1:] + bytes(UNIFONT_RISE)
    return glyphs


class Glyphs:
    def __init__(self, fontdir, unifont):
        self.unifont = unifont_glyphs(unifont)
        rom = fontgen.rom_fonts(fontdir)
        self.rom = dict(zip(HEIGHTS, rom[:3]))
        self.cp437 = {fontgen.cp437_unicode(c): c for c in range(1, 256)}
        self.uni2 = {}
        self.uni2_437 = {}
        for h in HEIGHTS:
            height, glyphs, table = fontgen.load_psf1(os.path.join(fontdir, "Uni2-VGA%d.psf.gz" % h))
            assert height == h
            self.uni2[h] = (glyphs, table)
            # The code-page-437 character each Uni2 bitmap stands for (the lowest code when several).
            shapes = {}
            for code in range(1, 256):
                g = table.get(fontgen.cp437_unicode(code))
                if g is not None and any(glyphs[g]):
                    shapes.setdefault(glyphs[g], code)
            self.uni2_437[h] = shapes
        self.derived = set()  # (height, unicode) made from the 8x16 glyph
        self.from_unifont = set()

    def uni2_glyph(self, u, h):
        glyphs, table = self.uni2[h]
        g = table.get(u)
        if g is None or not any(glyphs[g]):
            if h == 16 and u in self.unifont:
                self.from_unifont.add(u)
                return self.unifont[u]
            return None
        return glyphs[g]

    def character(self, u):
        """The ROM code of a character drawn as a code-page-437 one at every height (0, blank, for no
        character), or None and its bitmap per height."""
        if u is None:
            return 0, None
        if u in self.cp437:
            return self.cp437[u], None
        codes, shapes = {}, {}
        for h in HEIGHTS:
            bitmap = self.uni2_glyph(u, h)
            if bitmap is not None:
                code = self.uni2_437[h].get(bitmap)
            else:
                assert h != 16, "no 8x16 glyph for U+%04X" % u
                self.derived.add((h, u))
                code = codes[16]
                bitmap = fontgen.from_16(shapes[16], h)
            codes[h] = code
            shapes[h] = bitmap if code is None else self.rom[h][code]
        if codes[16] is not None and codes[16] == codes[14] == codes[8]:
            return codes[16], None
        return None, shapes


def main():
    fontdir = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/consolefonts"
    unifont = sys.argv[2] if len(sys.argv) > 2 else "/usr/share/unifont/unifont.hex"
    glyphs = Glyphs(fontdir, unifont)
    extra = []  # (unicode, {height: bitmap}), each bitmap triple once
    extra_index = {}
    pages = []
    for _, codepages in GROUPS:
        for codepage in codepages:
            indices = []
            for u in high_half(codepage):
                code, shapes = glyphs.character(u)
                if shapes is None:
                    indices.append(code)
                    continue
                key = tuple(shapes[h] for h in HEIGHTS)
                if key not in extra_index:
                    extra_index[key] = 0x100 + len(extra)
                    extra.append((u, shapes))
                indices.append(extra_index[key])
            pages.append((codepage, indices))
    undefined = ["%d %02Xh" % (cp, 0x80 + i) for cp in sorted(p for p, _ in pages)
                 for i, u in enumerate(high_half(cp)) if u is None]

    out = ["// Generated by tools/fontgen/cpfontgen.py; do not edit.",
           "// Screen fonts (8x16, 8x14, 8x8) of the code pages the DOS builds itself: 850, 852, 853, 857, 858, 771,",
           "// 772, 808, 855, 866, 872, 737, 851 and 869.",
           "// Characters from Python's codecs, glibc's iconv (771, 772, 851) and IBM's table of 853 (cp853.py); 808",
           "// and 872 are 866 and 855 with the euro sign at FDh and CFh. Bytes 00h-7Fh are code page 437's.",
           "// Characters of code page 437 use the video ROM glyphs (bios/fonts.cpp: console-data's default8x16,",
           "// GPL-2, and Uni2 below), the others the glyphs of Uni2-VGA16/14/8.psf.gz of Debian's",
           "// console-setup-linux (console fonts in the public domain, converter GPL-2), picked through their",
           "// Unicode tables; where Uni2 draws a character like a code-page-437 one (Cyrillic A and Latin A), the",
           "// ROM glyph stands in. The characters of bytes 80h-FFh as Unicode also for 775, 860, 861, 863, 865 and",
           "// 1125 (Python's codecs), whose fonts come only from CPI files.",
           "// From GNU Unifont's 8x16 glyphs (Debian's unifont, GPL-2+), raised two lines to the ROM font's",
           "// baseline, where no console font has the character:"]
    out += fontgen.comment_lines(", ".join("U+%04X" % u for u in sorted(glyphs.from_unifont)) + ".")
    out.append("// Derived from the 8x16 glyph where the 8x14 or 8x8 font lacks the character:")
    out += fontgen.comment_lines(", ".join("8x%d U+%04X" % d for d in sorted(glyphs.derived, key=lambda d: (-d[0], d[1]))) + ".")
    out.append("// Blank where the code page defines no character:")
    out += fontgen.comment_lines(", ".join(undefined) + ".")
    out += ['#include "dos/codepage_fonts.h"', ""]
    for h in HEIGHTS:
        out.append("const uint8_t codepage_glyphs_%02d[%d * %d] = {" % (h, len(extra), h))
        for n, (u, shapes) in enumerate(extra):
            out.append("    " + " ".join("0x%02x," % b for b in shapes[h]) + "  // %03Xh U+%04X" % (0x100 + n, u))
        out += ["};", ""]
    out.append("const CodepageGlyphs codepage_glyph_tables[%d] = {" % len(pages))
    for codepage, indices in pages:
        out.append("    {%d, {" % codepage)
        for row in range(0, 128, 8):
            out.append("        " + " ".join("0x%03x," % i for i in indices[row:row + 8]) +
                       "  // %02Xh-%02Xh" % (0x80 + row, 0x87 + row))
        out.append("    }},")
    out += ["};", "", "const uint32_t codepage_glyph_table_count = %d;" % len(pages), ""]
    character_pages = [cp for cp, _ in pages] + list(CHARACTER_ONLY_PAGES)
    out.append("const CodepageCharacters codepage_character_tables[%d] = {" % len(character_pages))
    for codepage in character_pages:
        chars = [u or 0 for u in high_half(codepage)]
        out.append("    {%d, {" % codepage)
        for row in range(0, 128, 8):
            out.append("        " + " ".join("0x%04x," % u for u in chars[row:row + 8]) +
                       "  // %02Xh-%02Xh" % (0x80 + row, 0x87 + row))
        out.append("    }},")
    out += ["};", "", "const uint32_t codepage_character_table_count = %d;" % len(character_pages)]
    print("\n".join(out))
    sys.stderr.write("%d extra glyphs (%d bytes), %d derived, %d undefined\n" %
                     (len(extra), len(extra) * sum(HEIGHTS), len(glyphs.derived), len(undefined)))
    for codepage, indices in pages:
        rom = sum(1 for i in indices if i < 0x100)
        sys.stderr.write("%d: %d of 128 from the ROM glyphs\n" % (codepage, rom))


if __name__ == "__main__":
    main()
