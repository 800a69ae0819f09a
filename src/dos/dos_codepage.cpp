// Code-page fonts: CPI files, CPX files unpacked by running their stub in the machine, and the
// fonts the system can build itself; written over the video ROM fonts in guest memory.
#include <strings.h>

#include <cstring>

#include "bios/int10.h"
#include "cpu/callback.h"
#include "cpu/regs.h"
#include "dos/codepage_fonts.h"
#include "dos/dos.h"
#include "dos/dos_keyboard_layout.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"

namespace {

// Upper bound on the CPI data that gets parsed, and the exact amount copied back after a CPX stub
// has run.
constexpr uint32_t kBufferSize = 65536;
// The packed image is loaded at offset 100h, so FE00h bytes end at FF00h and stay within one 64
// KiB segment.
constexpr uint32_t kMaxCompressed = 0xFE00;
// Code-page files are tens of KiB; the fonts are looked for in the first kBufferSize bytes.
constexpr uint32_t kMaxCodepageFile = 1u << 20;
// The stub runs with its stack at segment + 1000h, offset FFFEh: the block covers that stack too.
constexpr uint16_t kUnpackParas = 0x2000;
// Marker positions 5 to 104 are tried; position 0 is thus free to mean that none was found.
constexpr uint32_t kMarkerSearch = 100;

// Little-endian and unchecked: the caller makes sure that both bytes lie inside the data.
uint16_t Read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Read32(const uint8_t* p) { return Read16(p) | (static_cast<uint32_t>(Read16(p + 2)) << 16); }

struct CodepageFile {
    const char* name;
    std::initializer_list<int32_t> codepages;
};

// Used for the name "auto" only. The search stops at the first file listing the page, so the order
// matters if a page is ever listed twice.
const CodepageFile kAutoFiles[] = {
    {"EGA.CPI", {437, 850, 852, 853, 857, 858}},
    {"EGA2.CPI", {775, 859, 1116, 1117}},
    {"EGA3.CPI", {771, 772, 808, 855, 866, 872}},
    {"EGA4.CPI", {848, 849, 1125, 1131, 61282}},
    {"EGA5.CPI", {737, 851, 869}},
    {"EGA6.CPI", {113, 899, 59829, 60853}},
    {"EGA7.CPI", {58152, 58210, 59234, 60258, 62306}},
    {"EGA8.CPI", {770, 773, 774, 777, 778}},
    {"EGA9.CPI", {860, 861, 863, 865}},
    {"EGA10.CPI", {667, 668, 790, 867, 991, 57781}},
};

const char* AutoFile(int32_t codepage) {
    for (const CodepageFile& f : kAutoFiles)
        for (int32_t cp : f.codepages)
            if (cp == codepage) return f.name;
    return nullptr;
}

// Runs the decompressing stub of a CPX image in the machine; false (with a message) when it cannot.
bool UnpackCpx(std::vector<uint8_t>& image, uint32_t marker) {
    // Keeps the patch below inside the image: a marker at 30 needs at least 55 bytes.
    if (marker + 24 >= image.size()) return false;
    image[marker + 24] = 0xCB;  // the stub's end becomes a far return to us
    uint16_t seg = 0, paras = kUnpackParas;
    if (!DOS_AllocateMemory(&seg, &paras)) {
        LOG(Codepage, Debug, "Not enough free low memory to unpack data");
        return false;
    }
    MEM_BlockWrite(PhysMake(seg, 0x100), image.data(), static_cast<uint32_t>(image.size()));
    // The stub runs on the emulated CPU with segments and a stack of its own, so the caller's
    // values are kept here and put back right after the call.
    const uint16_t old_ds = SegValue(ds), old_es = SegValue(es), old_ss = SegValue(ss);
    const uint32_t old_esp = reg_esp;
    SegSet16(ds, seg);
    SegSet16(es, seg);
    // The stack segment starts 64 KiB above the image. Its top, FFFEh, is byte 1FFFEh of the
    // block, just under the 20000h bytes that 2000h paragraphs give.
    SegSet16(ss, static_cast<uint16_t>(seg + 0x1000));
    reg_esp = 0xFFFE;
    CALLBACK_RunRealFar(seg, 0x100);
    SegSet16(ds, old_ds);
    SegSet16(es, old_es);
    SegSet16(ss, old_ss);
    reg_esp = old_esp;
    // The image always becomes 64 KiB, however little the stub produced, so later bounds checks
    // work against that size and not the true unpacked length.
    image.assign(kBufferSize, 0);
    MEM_BlockRead(PhysMake(seg, 0x100), image.data(), kBufferSize);
    DOS_FreeMemory(seg);
    return true;
}

struct Font {
    uint32_t height, at;
};

// The screen fonts of a code page in CPI data; false when the data has no sound entry for it.
bool FindFonts(const std::vector<uint8_t>& cpi, int32_t codepage, std::vector<Font>& fonts) {
    const uint32_t size = static_cast<uint32_t>(cpi.size());
    const uint8_t* d = cpi.data();
    // The offset of the info block is the dword at 13h, which ends at 17h; this test also keeps
    // size - 2 from wrapping.
    if (size < 0x17) return false;
    const uint32_t info = Read32(d + 0x13);
    if (info > size - 2) return false;
    const uint32_t entries = Read16(d + info);
    uint32_t entry = info + 2;
    // The 16-bit entry count bounds the walk, so a chain that points back to itself still ends.
    for (uint32_t n = 0; n < entries; n++) {
        if (entry > size || size - entry < 0x1C) return false;
        const uint32_t next = Read32(d + entry + 2);
        const uint16_t device = Read16(d + entry + 6), cp = Read16(d + entry + 0x10);
        const uint32_t header = Read32(d + entry + 0x18);
        if (device == 1 && static_cast<int32_t>(cp) == codepage) {
            if (header > size || size - header < 6) return false;
            // An entry of another type is passed over and the search goes on, whereas a damaged
            // font list in a matching one ends it with false.
            if (Read16(d + header) == 1) {
                const uint32_t count = Read16(d + header + 2);
                uint32_t pos = header + 6;
                fonts.clear();
                // Here pos never exceeds size, as the checks before each advance ensure, so size -
                // pos cannot wrap. A font is a 6-byte header, height first, then 256 glyphs of one
                // byte per row: height 16 takes 6 + 4096 bytes.
                for (uint32_t f = 0; f < count; f++) {
                    if (size - pos < 6) return false;
                    const uint32_t height = d[pos];
                    pos += 6;
                    if (size - pos < height * 256) return false;
                    fonts.push_back({height, pos});
                    pos += height * 256;
                }
                return true;
            }
        }
        entry = next;
    }
    return false;
}

void WriteGuest(RealPt to, const uint8_t* from, uint32_t size) {
    if (!to) return;  // a machine without that ROM font
    for (uint32_t i = 0; i < size; i++) phys_writeb(Real2Phys(to) + i, from[i]);
}

}  // namespace

// Finds the data in a file or in the built-in fonts, unpacks it if needed, and hands it to
// FindFonts. Every error return comes before the first font write, so a failure leaves the fonts
// and the active page as they were. The name "none" and a page already active succeed without
// opening anything.
uint32_t keyboard_layout::read_codepage_file(const char* name, int32_t codepage) {
    if (!strcasecmp(name, "none")) return KEYB_NOERROR;
    if (codepage == dos.active_codepage) return KEYB_NOERROR;
    std::string filename = name;
    if (!strcasecmp(name, "auto")) {
        const char* file = AutoFile(codepage);
        if (!file) {
            LOG(Codepage, Debug, "No matching cpi file for codepage %i", codepage);
            return KEYB_INVALIDCPFILE;
        }
        filename = file;
    }
    bool refused = false;
    FILE* f = OpenKarvelFile(filename.c_str(), kMaxCodepageFile, &refused);
    if (!f && !refused && !filename.empty()) {
        // Tries the sibling extension by swapping the last letter: EGA.CPI becomes EGA.CPX, and
        // the reverse.
        char& last = filename.back();
        const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(last)));
        if (upper == 'I' || upper == 'X') {
            last = upper == 'I' ? 'X' : 'I';
            f = OpenKarvelFile(filename.c_str(), kMaxCodepageFile, &refused);
        }
    }
    // A refused file is an error; the built-in font does not stand in for it.
    if (refused) return KEYB_INVALIDCPFILE;

    std::vector<uint8_t> cpi;
    if (!f) {
        cpi = DOS_BuiltinCodepageFont(codepage);
        if (cpi.empty()) return KEYB_INVALIDCPFILE;
    } else {
        cpi.resize(kBufferSize + 1);
        const size_t n = fread(cpi.data(), 1, cpi.size(), f);
        fclose(f);
        cpi.resize(n);
        // The signature test below reads five bytes.
        if (n < 5) return KEYB_INVALIDCPFILE;
        if (std::memcmp(cpi.data(), "\xFF" "FONT", 5) == 0) {
            cpi.resize(std::min<size_t>(n, kBufferSize));
        } else {
            const uint8_t* d = cpi.data();
            if (d[0] == 0x7F && d[1] != 0x44 && d[2] != 0x52 && d[3] != 0x46 && d[4] != 0x5F)
                return KEYB_INVALIDCPFILE;
            uint32_t marker = 0;
            // The bound p + 5 <= n covers the four marker bytes and the version byte after them,
            // which is read below.
            for (uint32_t p = 5; p < 5 + kMarkerSearch && p + 5 <= n; p++) {
                if (std::memcmp(d + p, "UPX!", 4) == 0) {
                    marker = p;
                    break;
                }
            }
            if (!marker) return KEYB_INVALIDCPFILE;
            if (d[marker + 4] < 10) {
                LOG(Codepage, Debug, "UPX-compressed cpi file, but upx-version too old");
                return KEYB_INVALIDCPFILE;
            }
            if (n > kMaxCompressed) {
                LOG(Codepage, Debug, "Size of cpx-compressed data too big");
                return KEYB_INVALIDCPFILE;
            }
            if (!UnpackCpx(cpi, marker)) return KEYB_INVALIDCPFILE;
        }
    }

    std::vector<Font> fonts;
    if (!FindFonts(cpi, codepage, fonts)) return KEYB_INVALIDCPFILE;
    bool replaced = false;
    for (const Font& font : fonts) {
        const uint8_t* glyphs = cpi.data() + font.at;
        switch (font.height) {
        case 16:
            WriteGuest(int10.font16, glyphs, 4096);
            if (int10.font16Alternate) phys_writeb(Real2Phys(int10.font16Alternate), 0);
            replaced = true;
            break;
        case 14:
            WriteGuest(int10.font14, glyphs, 3584);
            if (int10.font14Alternate) phys_writeb(Real2Phys(int10.font14Alternate), 0);
            replaced = true;
            break;
        case 8:
            // The 8x8 font lives in two separate tables of 128 characters, 128 * 8 = 1024 bytes
            // each.
            WriteGuest(int10.font8First, glyphs, 1024);
            WriteGuest(int10.font8Second, glyphs + 1024, 1024);
            replaced = true;
            break;
        default: break;
        }
    }
    dos.active_codepage = static_cast<uint16_t>(codepage);
    // Only a text mode on EGA or VGA reloads at once. CurMode is tested before it is dereferenced.
    if (replaced && CurMode && INT10_IsTextMode(*CurMode) && (machine == MACHINE_EGA || machine == MACHINE_VGA))
        INT10_ReloadFont();
    // Must follow the font writes, so that it works on the new bytes.
    INT10_SetupRomMemoryChecksum();
    return KEYB_NOERROR;
}

// ---- Built-in data ----

// A plain CPI of one screen entry with the 8x16, 8x14 and 8x8 fonts of a code page: 437 from the ROM
// fonts (so that it brings them back after another page), the others from the generated glyph tables.
std::vector<uint8_t> DOS_BuiltinCodepageFont(int32_t codepage) {
    const CodepageGlyphs* table = nullptr;
    for (uint32_t i = 0; i < codepage_glyph_table_count; i++)
        if (codepage_glyph_tables[i].codepage == codepage) table = &codepage_glyph_tables[i];
    if (codepage != 437 && !table) return {};

    // Gives the entry at 19h, the font header at 35h and the first font at 3Bh.
    constexpr uint32_t kInfo = 0x17, kEntry = kInfo + 2, kHeader = kEntry + 0x1C;
    std::vector<uint8_t> cpi(kHeader + 6, 0);
    auto put16 = [&](uint32_t at, uint32_t v) {
        cpi[at] = static_cast<uint8_t>(v);
        cpi[at + 1] = static_cast<uint8_t>(v >> 8);
    };
    auto put32 = [&](uint32_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    std::memcpy(cpi.data(), "\xFF" "FONT", 5);
    put32(0x13, kInfo);
    put16(kInfo, 1);
    put16(kEntry, 0x1C);
    put16(kEntry + 6, 1);
    std::memcpy(&cpi[kEntry + 8], "EGA     ", 8);
    put16(kEntry + 0x10, static_cast<uint32_t>(codepage));
    put32(kEntry + 0x18, kHeader);
    put16(kHeader, 1);
    // Must equal the number of elements in the fonts array below.
    put16(kHeader + 2, 3);
    const struct {
        uint32_t height;
        const uint8_t* rom;
        const uint8_t* extra;
    } fonts[] = {{16, int10_font_16, codepage_glyphs_16},
                 {14, int10_font_14, codepage_glyphs_14},
                 {8, int10_font_08, codepage_glyphs_08}};
    for (const auto& font : fonts) {
        const uint32_t h = font.height;
        size_t at = cpi.size();
        // Growing the vector can move its storage, so positions are kept as offsets and not as
        // pointers.
        cpi.resize(at + 6 + h * 256, 0);
        cpi[at] = static_cast<uint8_t>(h);
        cpi[at + 1] = 8;
        at += 6;
        for (uint32_t code = 0; code < 256; code++, at += h) {
            // Codes below 80h take the ROM glyph of the same number; higher ones go through the
            // page's table. Glyph numbers from 100h on index the extra glyphs: if code 85h maps to
            // 103h, the 8x16 shape is read 3 * 16 = 48 bytes into them.
            const uint32_t glyph = code < 0x80 || !table ? code : table->glyphs[code - 0x80];
            const uint8_t* from = glyph < 0x100 ? font.rom + glyph * h : font.extra + (glyph - 0x100) * h;
            std::memcpy(&cpi[at], from, h);
        }
    }
    // Filled in last, when the total is known: 4102 + 3590 + 2054 = 9746 bytes of fonts.
    put16(kHeader + 4, static_cast<uint32_t>(cpi.size() - kHeader - 6));
    return cpi;
}
