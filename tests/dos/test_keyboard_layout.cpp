// Keyboard layouts loaded from layout files and libraries the test writes to C:, keys fed to the
// keyboard interrupt's handler as the controller would give them, checked in the BIOS buffer and
// on the screen; truncated and corrupted files are refused without harm.

#include <gtest/gtest.h>

#include <random>

#include "bios/bios.h"
#include "dos/dos_keyboard_layout.h"
#include "dos/dos_machine.h"
#include "dos/layout_machine.h"
#include "dos/keyboard_layout_files.h"

namespace {

using namespace kltest;

// Adds the 32 KB from C0000h up in a byte, so the sum wraps at 256. The font tests expect 0 before
// a code page is loaded, while it is in use and after shutdown: whoever changes glyphs in the ROM
// must also bring its checksum back to 0.
uint8_t RomSum() {
    uint8_t sum = 0;
    for (uint32_t i = 0; i < 0x8000; i++) sum = static_cast<uint8_t>(sum + phys_readb(0xC0000 + i));
    return sum;
}

// Compares the machine's memory at a real-mode address with a host buffer, which must hold at
// least size bytes. Stops at the first difference, so it tells that a font differs but not where.
bool RomFontIs(RealPt at, const uint8_t* font, uint32_t size) {
    for (uint32_t i = 0; i < size; i++)
        if (phys_readb(Real2Phys(at) + i) != font[i]) return false;
    return true;
}

class KeyboardLayouts : public LayoutMachine {
protected:
    // The ASSERT leaves only this helper when it fails; the calling test is marked failed but runs
    // on, without the layout.
    void LoadXX() {
        Write("XX.KL", LayoutFile(LayoutBlock()));
        Write("EGA.CPI", CpiFile());
        ASSERT_EQ(DOS_LoadKeyboardLayout("xx", 850, "auto"), KEYB_NOERROR);
    }
};

// The cases share one loaded layout, so each has to leave Shift, Ctrl, Alt and Caps Lock as it
// found them and no dead key waiting. An expected word holds the scan code in its high byte and
// the character in its low byte: 0x1061 is key 10h giving 'a'.
TEST_F(KeyboardLayouts, TypedKeysGiveTheLayoutsCharacters) {
    LoadXX();
    ASSERT_STREQ(DOS_GetLoadedLayout(), "xx");
    const struct {
        const char* what;
        std::vector<uint8_t> codes;
        std::vector<uint16_t> keys;
    } cases[] = {
        {"normal plane", {0x10, 0x90}, {0x1061}},
        {"shift plane", {0x2A, 0x10, 0x90, 0xAA}, {0x1041}},
        {"code page submapping over the base", {0x11, 0x91}, {0x1181}},
        {"AltGr plane", {0x1D, 0x38, 0x10, 0x90, 0xB8, 0x9D}, {0x1040}},
        // A tap of Caps Lock turns it on, the next one off again.
        {"caps lock shifts a key that follows it", {0x3A, 0x15, 0x10, 0xBA, 0x3A, 0xBA}, {0x155A, 0x1061}},
        {"shift with caps lock gives the normal plane", {0x3A, 0x2A, 0x15, 0xAA, 0xBA, 0x3A, 0xBA}, {0x157A}},
        {"keys the layout lacks stay with the BIOS", {0x1E, 0x9E}, {0x1E61}},
        {"dead key and a paired key: only the combination", {0x1A, 0x9A, 0x10, 0x90}, {0x1083}},
        {"dead key stays pending over shift", {0x1A, 0x2A, 0xAA, 0x10}, {0x1083}},
        {"dead key and an unpaired layout key", {0x1A, 0x15}, {0x155E, 0x157A}},
        {"dead key and a BIOS key", {0x1A, 0x1E}, {0x1E5E, 0x1E61}},
        {"shifted dead key is a character", {0x2A, 0x1A, 0xAA}, {0x1A7B}},
        {"codes above 58h are not translated", {0x59}, {}},
    };
    for (const auto& c : cases) {
        // Drops whatever the case before left in the BIOS buffer, so a failure there does not
        // spread to this one.
        Keys();
        for (uint8_t code : c.codes) Press({code});
        EXPECT_EQ(Keys(), c.keys) << c.what;
    }
}

// Takes the characters through DOS instead of looking into the BIOS buffer. Three keys are typed
// but only two are read, because the dead key 1Ah puts nothing in the buffer until key 10h
// completes it as 83h.
TEST_F(KeyboardLayouts, TypedCharactersReachTheScreen) {
    LoadXX();
    dostest::FillScreen(' ', 7);
    Press({0x1A, 0x9A, 0x10, 0x90, 0x11, 0x91});
    for (int i = 0; i < 2; i++) {
        reg_ah = 0x01;  // read with echo
        m.Int21();
    }
    EXPECT_EQ(dostest::ScreenChar(0, 0), 0x83);
    EXPECT_EQ(dostest::ScreenChar(0, 1), 0x81);
}

TEST_F(KeyboardLayouts, CodePagesChooseSubmappingsAndLibrariesMatchNames) {
    Write("XX.KL", LayoutFile(LayoutBlock()));
    Write("EGA5.CPI", CpiFile(737));
    // The font file for 737 is there, so the refusal can only come from the layout, and it must
    // come without changing the code page: 437 stays active.
    EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 737, "auto"), KEYB_LAYOUTNOTFOUND) << "no 737 submapping";
    EXPECT_EQ(dos.active_codepage, 437);
    EXPECT_EQ(DOS_LoadKeyboardLayout("missing", 850, "none"), KEYB_FILENOTFOUND);
    // A file of this name exists, so the answer is an invalid file and not a missing one. Its
    // bytes are a library's signature, cut off after six bytes.
    Write("BAD.KL", Bytes{'K', 'C', 'F', 0, 0, 0});
    EXPECT_EQ(DOS_LoadKeyboardLayout("bad", 850, "none"), KEYB_INVALIDFILE);

    // A library: the first entry AA (1), the second GR (129), DE.
    Write("KEYBOARD.SYS", Library({LayoutBlock(nullptr, "AA", 1, "BB", 0), LayoutBlock(nullptr, "GR", 129, "DE", 0)}));
    const struct {
        const char* name;
        uint32_t result;
    } names[] = {{"gr", KEYB_NOERROR}, {"GR129", KEYB_NOERROR}, {"de", KEYB_NOERROR}, {"aa1", KEYB_NOERROR},
                 {"bb", KEYB_NOERROR},  {"bb0", KEYB_FILENOTFOUND}, {"g", KEYB_FILENOTFOUND}};
    // A code matches alone or with its number, in either case of letters. The number 0 is not part
    // of a name, so bb is found and bb0 is not, and a mere beginning such as g matches nothing.
    for (const auto& n : names) {
        EXPECT_EQ(DOS_LoadKeyboardLayout(n.name, 850, "none"), n.result) << n.name;
        if (n.result == KEYB_NOERROR) {
            Keys();
            // Key 11h gets 81h from the 850 submapping, so this shows that the entry found was
            // also read for the code page asked for.
            Press({0x11});
            EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1181}) << n.name;
        }
    }

    // "none" loads and translates nothing.
    EXPECT_EQ(DOS_LoadKeyboardLayout("none", 437, "none"), KEYB_NOERROR);
    EXPECT_EQ(DOS_GetLoadedLayout(), nullptr);
    Keys();
    Press({0x10});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1071});
}

// Going to us drops the translation but keeps the loaded layout in memory, which is why the way
// back works after its file is gone.
TEST_F(KeyboardLayouts, SwitchingToUsAndBackReadsNoFile) {
    LoadXX();
    int32_t tried = 0;
    EXPECT_EQ(DOS_SwitchKeyboardLayout("us", tried), KEYB_NOERROR);
    EXPECT_EQ(DOS_GetLoadedLayout(), nullptr);
    Keys();
    Press({0x10});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1071});
    // With the file removed, the switch below can succeed only from the layout kept in memory.
    Remove("XX.KL");
    // Switching accepts the beginning of a loaded layout's language code, unlike the library
    // lookup, where g does not find GR.
    EXPECT_EQ(DOS_SwitchKeyboardLayout("y", tried), KEYB_NOERROR) << "a prefix of a language code";
    Press({0x10});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1061});
    EXPECT_EQ(DOS_SwitchKeyboardLayout("zz", tried), KEYB_FILENOTFOUND);
    // No file was found to give a code page, and tried comes back as 437. For the ZZ.KL written
    // below it comes back as 850.
    EXPECT_EQ(tried, 437);
    Press({0x10});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1061}) << "a failed switch keeps the layout";
    // A new layout by switching: its code page comes from its submappings.
    Write("ZZ.KL", LayoutFile(LayoutBlock(nullptr, "ZZ")));
    EXPECT_EQ(DOS_SwitchKeyboardLayout("zz", tried), KEYB_NOERROR);
    EXPECT_EQ(tried, 850);
    EXPECT_STREQ(DOS_GetLoadedLayout(), "zz");
}

// The code page's glyphs in the ROM fonts and the adapter; shutting down brings the ROM back.
TEST_F(KeyboardLayouts, CodePageFontsLoadAndUnload) {
    // Checked before anything is loaded, so that the later zero sums prove the checksum was kept
    // up and not just that it was never right.
    ASSERT_EQ(RomSum(), 0);
    LoadXX();
    EXPECT_EQ(dos.active_codepage, 850);
    // 256 glyphs of 16, 14 and 8 lines, one byte a line: 4096, 3584 and 2048 bytes.
    Bytes f16(4096), f14(3584), f8(2048);
    for (uint32_t c = 0; c < 256; c++) {
        for (uint32_t l = 0; l < 16; l++) f16[c * 16 + l] = Glyph(16, c, l);
        for (uint32_t l = 0; l < 14; l++) f14[c * 14 + l] = Glyph(14, c, l);
        for (uint32_t l = 0; l < 8; l++) f8[c * 8 + l] = Glyph(8, c, l);
    }
    EXPECT_TRUE(RomFontIs(int10.font16, f16.data(), 4096));
    EXPECT_TRUE(RomFontIs(int10.font14, f14.data(), 3584));
    // The 8-line font lies in two separate halves of 128 glyphs, 1024 bytes each, so each half has
    // its own pointer and its own check.
    EXPECT_TRUE(RomFontIs(int10.font8First, f8.data(), 1024));
    EXPECT_TRUE(RomFontIs(int10.font8Second, f8.data() + 1024, 1024));
    // The first byte of the alternate 16-line table is cleared while the code page's glyphs are in
    // use; shutdown has to put 1Dh back, as checked below.
    EXPECT_EQ(phys_readb(Real2Phys(int10.font16Alternate)), 0);
    EXPECT_EQ(RomSum(), 0);
    // The test machine's adapter keeps the font plane as plain memory at A0000h.
    bool adapter = true;
    for (uint32_t c = 0; c < 256; c++)
        for (uint32_t l = 0; l < 16; l++) adapter = adapter && mem_readb(0xA0000 + c * 32 + l) == Glyph(16, c, l);
    EXPECT_TRUE(adapter) << "the 16-line glyphs in the character generator";

    // The same code page again reads no font.
    Remove("EGA.CPI");
    EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 850, "auto"), KEYB_NOERROR);

    // Must undo the whole load: code page, the ROM fonts, the alternate table, the checksum and
    // the key translation are checked in turn.
    DOS_KeyboardLayout_ShutDown(nullptr);
    EXPECT_EQ(dos.active_codepage, 437);
    EXPECT_TRUE(RomFontIs(int10.font16, int10_font_16, 4096));
    EXPECT_TRUE(RomFontIs(int10.font14, int10_font_14, 3584));
    EXPECT_TRUE(RomFontIs(int10.font8First, int10_font_08, 1024));
    EXPECT_TRUE(RomFontIs(int10.font8Second, int10_font_08 + 1024, 1024));
    EXPECT_EQ(phys_readb(Real2Phys(int10.font16Alternate)), 0x1D);
    EXPECT_EQ(RomSum(), 0);
    EXPECT_EQ(DOS_GetLoadedLayout(), nullptr);
    Press({0x10});
    EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1071});
}

TEST_F(KeyboardLayouts, ConfigurationLoadsTheLayoutAndItsCodePage) {
    Write("XX.KL", LayoutFile(LayoutBlock()));
    Write("EGA.CPX", CpiFile());  // asked for as EGA.CPI
    {
        // The section sits in its own block because its destruction is part of the test: what Init
        // set up must be taken down when the section goes.
        Section_prop section("dos");
        // Only the layout is named; the 850 expected below comes from its submappings.
        section.Add_string("keyboardlayout", Property::Changeable::WhenIdle, "xx");
        DOS_KeyboardLayout_Init(&section);
        EXPECT_EQ(dos.active_codepage, 850);
        EXPECT_STREQ(DOS_GetLoadedLayout(), "xx");
        Press({0x11});
        EXPECT_EQ(Keys(), std::vector<uint16_t>{0x1181});
    }  // the section's end takes the layout down
    EXPECT_EQ(dos.active_codepage, 437);
    EXPECT_EQ(DOS_GetLoadedLayout(), nullptr);
    EXPECT_TRUE(RomFontIs(int10.font16, int10_font_16, 4096));
}

// The unpacking code runs on the emulated CPU in DOS memory, so the test also checks that the
// segment registers, the stack pointer and the free memory are the same afterwards.
TEST_F(KeyboardLayouts, CompressedFontsUnpackInTheMachine) {
    Write("XX.KL", LayoutFile(LayoutBlock()));
    Write("EGA.CPX", CpxFile(CpiFile()));
    uint16_t before_seg = 0, before = 0xFFFF;
    // No block of FFFFh paragraphs can be had, so the call fails and leaves the size of the
    // largest free block in before. Nothing is allocated.
    DOS_AllocateMemory(&before_seg, &before);
    const uint16_t ds0 = SegValue(ds), ss0 = SegValue(ss);
    const uint32_t esp0 = reg_esp;
    ASSERT_EQ(DOS_LoadKeyboardLayout("xx", 850, "EGA.CPI"), KEYB_NOERROR);
    EXPECT_EQ(dos.active_codepage, 850);
    EXPECT_EQ(phys_readb(Real2Phys(int10.font16) + 0x41 * 16 + 3), Glyph(16, 0x41, 3));
    EXPECT_EQ(SegValue(ds), ds0);
    EXPECT_EQ(SegValue(ss), ss0);
    EXPECT_EQ(reg_esp, esp0);
    uint16_t after_seg = 0, after = 0xFFFF;
    DOS_AllocateMemory(&after_seg, &after);
    EXPECT_EQ(after, before) << "the unpacking block is given back";
}

// Refused compressed files keep the code page in use; none stops the machine.
TEST_F(KeyboardLayouts, RefusedCompressedFilesKeepTheCodePage) {
    Write("XX.KL", LayoutFile(LayoutBlock()));
    Bytes big = CpxFile(CpiFile());
    // The start of the file stays as it was, so its length of FE01h bytes is what gets it refused.
    big.resize(0xFE01, 0);
    Bytes no_marker = CpxFile(CpiFile());
    // Spoils one letter of the marker at offset 8 and leaves the rest of the file good.
    std::memcpy(&no_marker[8], "UPY!", 4);
    // The marker is in its place at offset 8 here, so the check for it does not refuse the file
    // first.
    Bytes refused = {0x7F, 0, 0, 0, 0, 0, 0, 0, 'U', 'P', 'X', '!', 13};
    refused.resize(64, 0);
    // Compressed properly, but it unpacks to only five bytes. The refusal therefore comes after
    // unpacking, from the check of the CPI data.
    Bytes empty_cpi = CpxFile(Bytes{0xFF, 'F', 'O', 'N', 'T'});
    const struct {
        const char* what;
        Bytes file;
        bool hog_memory;
    } cases[] = {
        {"compressor too old", CpxFile(CpiFile(), 9), false},
        {"compressed data too big", big, false},
        {"no marker", no_marker, false},
        {"first byte 7Fh with no known byte", refused, false},
        {"unpacked data without fonts", empty_cpi, false},
        {"no low memory to unpack", CpxFile(CpiFile()), true},
        {"four bytes", Bytes{0xFF, 'F', 'O', 'N'}, false},
    };
    for (const auto& c : cases) {
        Write("EGA.CPX", c.file);
        uint16_t hog = 0;
        if (c.hog_memory) {
            uint16_t paras = 0xFFFF;
            // The first call fails and sets paras to the largest free block; the second call takes
            // exactly that much, leaving too little to unpack in.
            DOS_AllocateMemory(&hog, &paras);
            ASSERT_TRUE(DOS_AllocateMemory(&hog, &paras));
        }
        EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 850, "EGA.CPX"), KEYB_INVALIDCPFILE) << c.what;
        // Freed before the next case, which would otherwise run short of memory too.
        if (c.hog_memory) DOS_FreeMemory(hog);
        EXPECT_EQ(dos.active_codepage, 437) << c.what;
        EXPECT_TRUE(RomFontIs(int10.font16, int10_font_16, 4096)) << c.what;
    }
    // A code page that the layout has no submapping for is reported as a layout error, not as a
    // font error.
    EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 30007, "auto"), KEYB_LAYOUTNOTFOUND);
    Write("YY.KL", LayoutFile(LayoutBlock(nullptr, "YY")));
    Bytes block = LayoutBlock(nullptr, "YY");
    EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 850, "auto"), KEYB_INVALIDCPFILE) << "no EGA.CPI, no built-in 850";
}

// Offsets and lengths that run past the data refuse the file.
TEST_F(KeyboardLayouts, CorruptedLayoutFilesAreRefused) {
    // LayoutBlock fills in where its tables lie, so the cases can damage a chosen field without
    // fixed offsets.
    LayoutOffsets at;
    const Bytes good = LayoutBlock(&at);
    auto set16 = [](Bytes& b, uint32_t pos, uint32_t v) {
        b[pos] = static_cast<uint8_t>(v);
        b[pos + 1] = static_cast<uint8_t>(v >> 8);
    };
    // The submappings start 14h bytes after the count and take 8 bytes each: code page, key table
    // offset, dead-key table offset. So subs + 2 is the key table of the first one, the base, and
    // subs + 12 (8 + 4) is the dead-key table of the second.
    const uint32_t subs = at.submappings + 0x14;
    const struct {
        const char* what;
        std::function<void(Bytes&)> spoil;
        uint32_t result;
    } cases[] = {
        {"language list longer than the data", [](Bytes& b) { b[0] = 0xFF; }, KEYB_INVALIDFILE},
        {"submappings past the data", [&](Bytes& b) { b[at.submappings] = 0xF0; }, KEYB_INVALIDFILE},
        {"planes past the data", [&](Bytes& b) { b[at.submappings + 1] = 0x08; b.resize(subs + 40); },
         KEYB_INVALIDFILE},
        {"key table past the data", [&](Bytes& b) { set16(b, subs + 2, 0xFFF0); }, KEYB_INVALIDFILE},
        {"diacritics past the data", [&](Bytes& b) { set16(b, subs + 12, 0xFFF0); }, KEYB_INVALIDFILE},
        // No dead keys, so that only the key entry's own length can refuse it.
        {"key entry longer than the data",
         [&](Bytes& b) {
             // Leaves only the scan code, flags and commands of the first key entry.
             b.resize(at.cp_keys + 3);
             // The low three bits of the flags hold the number of characters less one: 7 promises
             // 8 of them, and none is left.
             b[at.cp_keys + 1] = 7;
             set16(b, subs + 12, 0);
         },
         KEYB_INVALIDFILE},
        {"dead-key pairs past the data",
         [&](Bytes& b) { b.resize(at.cp_diacritics + 3); b[at.cp_diacritics + 1] = 200; }, KEYB_INVALIDFILE},
        {"key table ending with the data",
         [&](Bytes& b) {
             // Keeps one whole entry: scan code, flags, commands and one character. The zero that
             // ends the table is cut off, and the end of the data has to do in its place.
             b.resize(at.cp_keys + 4);
             // Offset 0 means no dead-key table; one that points past the shortened data would get
             // the file refused.
             set16(b, subs + 12, 0);
         },
         KEYB_NOERROR},
    };
    for (const auto& c : cases) {
        Bytes block = good;
        c.spoil(block);
        Write("XX.KL", LayoutFile(block));
        EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 850, "none"), c.result) << c.what;
        // The same block again as a library entry, with XX.KL removed so that the name is looked
        // up in the library.
        Write("KEYBOARD.SYS", Library({block}));
        Remove("XX.KL");
        const uint32_t lib = DOS_LoadKeyboardLayout("xx", 850, "none");
        // Damage to an entry can also keep its name from being found, so in a library a missing
        // file counts as a refusal too. An entry that loads from its own file must load here as
        // well.
        EXPECT_TRUE(lib == c.result || (c.result != KEYB_NOERROR && lib == KEYB_FILENOTFOUND)) << c.what;
        Remove("KEYBOARD.SYS");
    }
}

// Every truncation and random damage: refused or loaded, typed keys stay in the BIOS buffer and
// nothing is read or written outside (the sanitizer build watches).
TEST_F(KeyboardLayouts, TruncatedAndDamagedFilesFuzz) {
    const Bytes kl = LayoutFile(LayoutBlock());
    const Bytes kcf = Library({LayoutBlock(nullptr, "AA", 1, "BB", 0), LayoutBlock()});
    const Bytes cpi = CpiFile();
    // A fixed seed gives the same damage on each run, so a failing round can be repeated.
    std::mt19937 rng(20);
    // Goes through the dead key with a pair, the code page's submapping, Shift, AltGr and the dead
    // key before a BIOS key, so that damaged tables are used and not just loaded. Emptying the
    // buffer afterwards leaves room for the next call.
    auto type = [&] {
        Press({0x1A, 0x10, 0x11, 0x2A, 0x15, 0xAA, 0x1D, 0x38, 0x10, 0xB8, 0x9D, 0x1A, 0x1E});
        Keys();
    };
    for (uint32_t round = 0; round < 300; round++) {
        Bytes a = kl, b = kcf, c = cpi;
        // The first 100 rounds cut the files: the layout file to round bytes (modulo its size),
        // the library and the fonts to round hundredths, so round 25 keeps a quarter. Round 0
        // leaves all three empty. The other 200 rounds overwrite up to four bytes in each file.
        if (round < 100) {
            a.resize(round % a.size());
            b.resize(round * b.size() / 100);
            c.resize(round * c.size() / 100);
        } else {
            for (int n = 0; n < 4; n++) {
                a[rng() % a.size()] = static_cast<uint8_t>(rng());
                b[rng() % b.size()] = static_cast<uint8_t>(rng());
                // Kept to the first 128 bytes, where the header and the entries with their offsets
                // begin; over the whole file most hits would only change glyphs.
                c[rng() % 0x80] = static_cast<uint8_t>(rng());
            }
        }
        Write("XX.KL", a);
        Write("EGA.CPI", c);
        const uint32_t r = DOS_LoadKeyboardLayout("xx", 850, "auto");
        EXPECT_LE(r, KEYB_INVALIDCPFILE);
        type();
        // Without XX.KL the calls below have to look for the name in the damaged library.
        Remove("XX.KL");
        Write("KEYBOARD.SYS", b);
        int32_t tried;
        DOS_SwitchKeyboardLayout("xx", tried);
        DOS_LoadKeyboardLayout("xx", 850, "none");
        type();
        // A damaged file may well have loaded, so each round ends by going back to the ROM fonts
        // and code page 437; otherwise the next would start from this one's state.
        DOS_KeyboardLayout_ShutDown(nullptr);
        ASSERT_EQ(dos.active_codepage, 437);
    }
}

// Bad CPI data: nothing of the ROM fonts changes.
TEST_F(KeyboardLayouts, CorruptedCpiFilesAreRefused) {
    Write("XX.KL", LayoutFile(LayoutBlock()));
    const Bytes good = CpiFile();
    auto set32 = [](Bytes& b, uint32_t pos, uint32_t v) {
        for (int i = 0; i < 4; i++) b[pos + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    // The first entry starts at 19h, after the file header, and is 1Ch bytes long, which puts the
    // second at 35h. The first is the printer entry: setting the count at 17h to 1 hides the
    // second one, which has the screen fonts.
    const uint32_t e1 = 0x19 + 0x1C;
    const struct {
        const char* what;
        std::function<void(Bytes&)> spoil;
    } cases[] = {
        {"information offset past the data", [&](Bytes& b) { set32(b, 0x13, 0x7FFFFFFF); }},
        {"no entries", [](Bytes& b) { b[0x17] = 0, b[0x18] = 0; }},
        {"next entry past the data", [&](Bytes& b) { set32(b, 0x19 + 2, 0xFFFFFFF0); }},
        {"font header past the data", [&](Bytes& b) { set32(b, e1 + 0x18, 0xFFFFFF00); }},
        {"glyphs cut short", [](Bytes& b) { b.resize(b.size() - 1); }},
        {"more fonts than the data holds", [&](Bytes& b) { b[e1 + 0x1C + 0x10C + 2] = 9; }},
        {"only a printer entry", [](Bytes& b) { b[0x17] = 1; }},
        {"a header cut off", [](Bytes& b) { b.resize(0x20); }},
    };
    for (const auto& c : cases) {
        Bytes f = good;
        c.spoil(f);
        Write("EGA.CPI", f);
        EXPECT_EQ(DOS_LoadKeyboardLayout("xx", 850, "auto"), KEYB_INVALIDCPFILE) << c.what;
        EXPECT_EQ(dos.active_codepage, 437) << c.what;
        EXPECT_TRUE(RomFontIs(int10.font16, int10_font_16, 4096)) << c.what;
        // The upper half of the 8-line font is checked as well as the 16-line one, so that a
        // refusal after only some of the fonts were copied would show.
        EXPECT_TRUE(RomFontIs(int10.font8Second, int10_font_08 + 1024, 1024)) << c.what;
    }
}

}  // namespace
