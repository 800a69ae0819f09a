// What a guest can hand the kernel that does not fit: malformed EXE headers, names without an
// end or too long, counts past the end of a segment, handles out of range, a damaged memory
// chain and the functions that used to stop the machine. Each gets a DOS error (or a bounded
// answer), and nothing reaches outside guest memory or the host buffers; the sanitizer build
// runs this file too.

#include <gtest/gtest.h>

#include "dos/dos_machine.h"

namespace {

using dostest::DosMachine;

class DosBadInput : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dostest::TempDir("karvel_dos_bad");
        m.SetUp(dir);
        psp = m.shell_psp;
    }
    void TearDown() override {
        m.TearDown();
        dostest::RemoveTempDir(dir);
    }

    // INT 21h with the given registers; returns AX, carry in cf.
    uint16_t Call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t ds_ = 0,
                  uint16_t es_ = 0, uint16_t si = 0, uint16_t di = 0) {
        reg_ax = ax;
        reg_bx = bx;
        reg_cx = cx;
        reg_dx = dx;
        reg_si = si;
        reg_di = di;
        SegSet16(ds, ds_ ? ds_ : psp);
        SegSet16(es, es_ ? es_ : psp);
        m.Int21();
        cf = (reg_flags & FLAG_CF) != 0;
        return reg_ax;
    }
    void Poke(uint16_t seg, uint16_t off, const std::string& s) {
        MEM_BlockWrite(PhysMake(seg, off), s.data(), static_cast<uint32_t>(s.size()));
    }

    std::string dir;
    DosMachine m;
    uint16_t psp = 0;
    bool cf = false;
};

std::vector<uint8_t> Exe(uint16_t pages, uint16_t relocs, uint16_t header_paras, uint16_t min_extra,
                         uint16_t max_extra, uint16_t reloc_offset, size_t total_bytes) {
    std::vector<uint8_t> f(total_bytes, 0x90);
    auto w = [&](size_t at, uint16_t v) {
        if (at + 1 < f.size()) {
            f[at] = static_cast<uint8_t>(v);
            f[at + 1] = static_cast<uint8_t>(v >> 8);
        }
    };
    if (f.size() >= 2) {
        f[0] = 'M';
        f[1] = 'Z';
    }
    w(0x04, pages);
    w(0x06, relocs);
    w(0x08, header_paras);
    w(0x0A, min_extra);
    w(0x0C, max_extra);
    w(0x0E, 0);
    w(0x10, 0x100);
    w(0x14, 0);
    w(0x16, 0);
    w(0x18, reloc_offset);
    return f;
}

TEST_F(DosBadInput, MalformedExeHeadersAreRefusedOrLoadedWithinBounds) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        uint8_t mode;
        bool ok;
        uint16_t error;
    } cases[] = {
        {"empty file", {}, 1, false, DOSERR_ACCESS_DENIED},
        {"header longer than the image", Exe(1, 0, 0xFFFF, 0, 0xFFFF, 0x1C, 64), 1, false, DOSERR_FORMAT_INVALID},
        {"header longer than the image, overlay", Exe(1, 0, 40, 0, 0xFFFF, 0x1C, 64), 3, false, DOSERR_FORMAT_INVALID},
        {"image of a megabyte", Exe(0x7FF, 0, 2, 0, 0xFFFF, 0x1C, 64), 1, false, DOSERR_INSUFFICIENT_MEMORY},
        {"minimum extra beyond memory", Exe(1, 0, 2, 0xFFFF, 0xFFFF, 0x1C, 64), 1, false, DOSERR_INSUFFICIENT_MEMORY},
        {"relocation table past the end", Exe(1, 5, 2, 0, 0xFFFF, 0xFFF0, 64), 1, false, DOSERR_FORMAT_INVALID},
        {"more relocations than the file holds", Exe(1, 0xFFFF, 2, 0, 0xFFFF, 0x1C, 64), 1, false, DOSERR_FORMAT_INVALID},
        {"more relocations than the file holds, overlay", Exe(1, 0xFFFF, 2, 0, 0xFFFF, 0x1C, 64), 3, false, DOSERR_FORMAT_INVALID},
        {"image shorter than the header says", Exe(20, 0, 2, 0, 0xFFFF, 0x1C, 100), 1, true, 0},
        {"loaded at the top of its block", Exe(1, 0, 2, 0, 0, 0x1C, 512), 1, true, 0},
        {"27 bytes: a COM file", Exe(1, 0, 2, 0, 0, 0x1C, 27), 1, true, 0},
        {"relocations aimed at the end of memory", [] {
             std::vector<uint8_t> f = Exe(1, 2, 2, 0, 0xFFFF, 0x1C, 64);
             uint8_t entries[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0xF0};
             std::copy(entries, entries + 8, f.begin() + 0x1C);
             return f;
         }(), 1, true, 0},
    };
    for (const Case& c : cases) {
        dostest::WriteHostFile(dir + "/BAD.EXE", c.file);
        uint16_t ovl = 0x6000;
        PhysPt block = PhysMake(psp, 0x200);
        for (uint32_t i = 0; i < 0x16; i++) mem_writeb(block + i, 0);
        mem_writew(block, ovl);
        mem_writew(block + 2, ovl);
        Poke(psp, 0x100, std::string("BAD.EXE") + '\0');
        uint16_t sp = reg_sp;
        dos.error_code = 0;
        bool ok = DOS_Execute("BAD.EXE", block, c.mode);
        EXPECT_EQ(ok, c.ok) << c.name;
        if (!c.ok) {
            EXPECT_EQ(dos.error_code, c.error) << c.name;
        }
        EXPECT_EQ(reg_sp, sp) << c.name;
        if (ok && c.mode == 1) {
            // Load only: the child became current; put the shell back and free the child.
            uint16_t child = DOS_CurrentPSP();
            EXPECT_NE(child, psp) << c.name;
            DOS_SetCurrentPSP(psp);
            DOS_FreeProcessMemory(child);
        } else {
            EXPECT_EQ(DOS_CurrentPSP(), psp) << c.name;
        }
        // Every failure gave back what it took: the largest block is as large as before.
        uint16_t seg, largest = 0xFFFF;
        DOS_AllocateMemory(&seg, &largest);
        EXPECT_GT(largest, 0x9000) << c.name;
    }
}

TEST_F(DosBadInput, NamesWithoutAnEndOrTooLong) {
    // A name that runs to the end of its segment without a NUL.
    uint16_t seg = 0x7000;
    for (uint32_t i = 0xFFF0; i < 0x10000; i++) mem_writeb(PhysMake(seg, static_cast<uint16_t>(i)), 'A');
    mem_writeb(PhysMake(seg + 0x1000, 0), 0);
    struct Case {
        const char* name;
        uint16_t ax, ds_, dx;
    } cases[] = {
        {"open", 0x3D00, seg, 0xFFF0},
        {"create", 0x3C00, seg, 0xFFF0},
        {"mkdir", 0x3900, seg, 0xFFF0},
        {"chdir", 0x3B00, seg, 0xFFF0},
        {"delete", 0x4100, seg, 0xFFF0},
        {"find first", 0x4E00, seg, 0xFFF0},
        {"attributes", 0x4300, seg, 0xFFF0},
        {"exec", 0x4B00, seg, 0xFFF0},
    };
    for (const Case& c : cases) {
        uint16_t ax = Call(c.ax, 0x200, 0, c.dx, c.ds_);
        EXPECT_TRUE(cf) << c.name;
        EXPECT_EQ(ax, DOSERR_PATH_NOT_FOUND) << c.name;
    }
    // Too long: 200 characters, and a path of many short components.
    Poke(psp, 0x100, std::string(200, 'B') + '\0');
    EXPECT_EQ(Call(0x3D00, 0, 0, 0x100), DOSERR_PATH_NOT_FOUND);
    EXPECT_TRUE(cf);
    std::string deep;
    for (int i = 0; i < 30; i++) deep += "ABC\\";
    Poke(psp, 0x100, deep + "X" + '\0');
    EXPECT_EQ(Call(0x3C00, 0, 0, 0x100), DOSERR_PATH_NOT_FOUND);
    // A short relative name that the current directory makes too long: from a folder 62
    // characters deep, folders that exist on the host two and three components further on.
    std::string current, host = dir;
    for (int i = 1; i <= 7; i++) {
        current += "\\FOLDER0" + std::to_string(i);
        host += "/FOLDER0" + std::to_string(i);
    }
    host += "/AAAAAAAA/BBBBBBBB";
    ASSERT_EQ(system(("mkdir -p '" + host + "'").c_str()), 0);
    dostest::WriteHostFile(host + "/CCCCCCCC", {'k', 'e', 'e', 'p'});
    Poke(psp, 0x100, current + '\0');
    Call(0x3B00, 0, 0, 0x100);
    ASSERT_FALSE(cf) << "into " << current;
    struct Deep {
        const char* what;
        uint16_t ax;
        const char* name;
        bool ok;
    } deeper[] = {
        {"create one deeper", 0x3C00, "AAAAAAAA\\SHORT", true},
        {"open three deeper", 0x3D02, "AAAAAAAA\\BBBBBBBB\\CCCCCCCC", false},
        {"create three deeper", 0x3C00, "AAAAAAAA\\BBBBBBBB\\DDDDDDDD", false},
        {"create over three deeper", 0x3C00, "AAAAAAAA\\BBBBBBBB\\CCCCCCCC", false},
        {"extended open three deeper", 0x6C00, "AAAAAAAA\\BBBBBBBB\\DDDDDDDD", false},
    };
    for (const Deep& c : deeper) {
        Poke(psp, 0x100, std::string(c.name) + '\0');
        // Extended open takes its name at DS:SI and creates when the file is missing (DX=10h).
        const uint16_t ax = c.ax == 0x6C00 ? Call(c.ax, 0x0002, 0, 0x0010, 0, 0, 0x100)
                                           : Call(c.ax, 0, 0, 0x100);
        EXPECT_EQ(cf, !c.ok) << c.what;
        if (c.ok) Call(0x3E00, ax);
        else EXPECT_EQ(ax, DOSERR_PATH_NOT_FOUND) << c.what;
    }
    EXPECT_EQ(dostest::ReadHostFile(host + "/CCCCCCCC"), "keep");
    EXPECT_NE(access((host + "/DDDDDDDD").c_str(), F_OK), 0) << "nothing made three deeper";
    Poke(psp, 0x100, std::string("\\") + '\0');
    Call(0x3B00, 0, 0, 0x100);
    // Canonical names.
    struct Name {
        const char* in;
        bool ok;
        const char* full;
        uint16_t error;
    } names[] = {
        {"c:/games/../Games/./doom.exe", true, "GAMES\\DOOM.EXE", 0},
        {"\\..\\..", true, "", 0},
        {"LONGFILENAME.TEXT", true, "LONGFILE.TEX", 0},
        {"MY FILE.TXT", true, "MYFILE.TXT", 0},
        {"X.Y.Z", false, "", DOSERR_FILE_NOT_FOUND},
        {"X.Y.Z\\W", false, "", DOSERR_PATH_NOT_FOUND},
        {"X<Y", false, "", DOSERR_PATH_NOT_FOUND},
        {"q:\\FILE", false, "", DOSERR_PATH_NOT_FOUND},
        {"", false, "", DOSERR_FILE_NOT_FOUND},
    };
    for (const Name& n : names) {
        char full[DOS_PATHLENGTH];
        uint8_t drive = 0xFF;
        dos.error_code = 0;
        EXPECT_EQ(DOS_MakeName(n.in, full, &drive), n.ok) << n.in;
        if (n.ok) {
            EXPECT_STREQ(full, n.full) << n.in;
            EXPECT_EQ(drive, 2) << n.in;
        } else {
            EXPECT_EQ(dos.error_code, n.error) << n.in;
        }
    }
    char full[DOS_PATHLENGTH];
    uint8_t drive;
    EXPECT_FALSE(DOS_MakeName((std::string(80, 'A')).c_str(), full, &drive));
    EXPECT_TRUE(DOS_MakeName((std::string(79, 'A') + "    ").c_str(), full, &drive));
}

TEST_F(DosBadInput, CountsPastTheEndOfASegment) {
    std::string data(0x20000, 'x');
    dostest::WriteHostFile(dir + "/BIG.DAT", std::vector<uint8_t>(data.begin(), data.end()));
    Poke(psp, 0x100, std::string("BIG.DAT") + '\0');
    uint16_t h = Call(0x3D02, 0, 0, 0x100);
    ASSERT_FALSE(cf);
    struct Case {
        const char* name;
        uint16_t cx, dx, most;
    } cases[] = {
        {"CX FFFFh at offset 10h", 0xFFFF, 0x0010, 0xFFF0},
        {"CX FFFFh at offset 2", 0xFFFF, 0x0002, 0xFFFE},
        {"CX FFFFh at offset Fh", 0xFFFF, 0x000F, 0xFFF1},
        {"CX 8000h at offset FFF0h", 0x8000, 0xFFF0, 0x0010},
    };
    for (const Case& c : cases) {
        uint32_t zero = 0;
        DOS_SeekFile(h, &zero, DOS_SEEK_SET);
        mem_writeb(PhysMake(0x3000 + 0x1000, 0), 0x55);  // the paragraph after the segment
        uint16_t ax = Call(0x3F00, h, c.cx, c.dx, 0x3000);
        EXPECT_FALSE(cf) << c.name;
        EXPECT_LE(ax, c.most) << c.name;
        EXPECT_LE(static_cast<uint32_t>(c.dx) + ax, 0x10000u) << c.name;
        EXPECT_EQ(mem_readb(PhysMake(0x4000, 0)), 0x55) << c.name << ": nothing past the segment";
    }
    // A write at the very top of memory reads only guest memory.
    uint16_t ax = Call(0x4000, h, 0xFFFF, 0x0010, 0xFFFF);
    EXPECT_FALSE(cf);
    EXPECT_EQ(ax, 0xFFF0);
    // AH=09h without a "$" in its segment stops at the segment's end.
    for (uint32_t i = 0; i < 0x10000; i++) mem_writeb(PhysMake(0x5000, 0) + i, 'q');
    EXPECT_EQ(Call(0x0900, 0, 0, 0, 0x5000) & 0xFF, 0x24);
    EXPECT_EQ(dostest::ScreenRow(12), std::string(dostest::kCols, 'q'));
    // AH=65h AL=21h upper-cases in place, within DS.
    mem_writeb(PhysMake(0x6000, 0), 'q');
    Call(0x6521, 0, 0xFFFF, 0xFFF0, 0x5000);
    EXPECT_FALSE(cf);
    EXPECT_EQ(mem_readb(PhysMake(0x5000, 0xFFFF)), 'Q');
    EXPECT_EQ(mem_readb(PhysMake(0x6000, 0)), 'q') << "the next segment is left alone";
}

TEST_F(DosBadInput, HandlesOutOfRange) {
    struct Case {
        const char* name;
        uint16_t ax, bx, cx;
    } cases[] = {
        {"close", 0x3E00, 0xFFFF, 0}, {"close 20", 0x3E00, 20, 0}, {"read", 0x3F00, 300, 1},
        {"write", 0x4000, 0x00FF, 1}, {"seek", 0x4200, 0x1234, 0}, {"ioctl", 0x4400, 0xFFFF, 0},
        {"duplicate", 0x4500, 0xFF00, 0}, {"force duplicate", 0x4600, 0xFFFF, 3},
        {"force duplicate onto a huge handle", 0x4600, 1, 0xFFFF}, {"file date", 0x5700, 99, 0},
        {"set file date", 0x5701, 99, 0}, {"commit", 0x6800, 0xFF, 0},
    };
    for (const Case& c : cases) {
        uint16_t ax = Call(c.ax, c.bx, c.cx, 0x100);
        EXPECT_TRUE(cf) << c.name;
        if (c.ax != 0x5700) {
            EXPECT_EQ(ax, DOSERR_INVALID_HANDLE) << c.name;
        }
    }
}

// Functions that used to stop the machine answer with a DOS error now.
TEST_F(DosBadInput, NoGuestCallStopsTheMachine) {
    Call(0x0541);
    EXPECT_EQ(Call(0x5300), DOSERR_FUNCTION_NUMBER_INVALID);
    EXPECT_TRUE(cf);
    EXPECT_EQ(Call(0x6500, 0, 10, 0, 0, psp, 0, 0x300), DOSERR_FUNCTION_NUMBER_INVALID);
    EXPECT_TRUE(cf);
    EXPECT_EQ(Call(0x6530, 0, 10, 0, 0, psp, 0, 0x300), DOSERR_FUNCTION_NUMBER_INVALID);
    EXPECT_TRUE(cf);
    EXPECT_EQ(Call(0x6905), DOSERR_FUNCTION_NUMBER_INVALID);
    EXPECT_TRUE(cf);
    // Growing the handle table again and again ends in an error, not in a stop.
    bool failed = false;
    for (int i = 0; i < 200 && !failed; i++) {
        Call(0x6700, static_cast<uint16_t>(21 + i % 200));
        failed = cf;
    }
    Call(0x6700, 0xFFFF);
    EXPECT_TRUE(cf);
    // AH=0Ah with standard input at its end: the line ends.
    dostest::WriteHostFile(dir + "/EMPTY.TXT", {});
    uint16_t h;
    ASSERT_TRUE(DOS_OpenFile("EMPTY.TXT", 0, &h));
    ASSERT_TRUE(DOS_ForceDuplicateEntry(h, 0));
    mem_writeb(PhysMake(psp, 0x300), 20);
    mem_writeb(PhysMake(psp, 0x301), 0xEE);
    Call(0x0A00, 0, 0, 0x300);
    EXPECT_EQ(mem_readb(PhysMake(psp, 0x301)), 0);
    EXPECT_EQ(mem_readb(PhysMake(psp, 0x302)), 0x0D);
    // A damaged memory chain: allocation and resize report error 7, freeing a program's
    // memory stops at the damage. Freeing one block looks at that block's header alone.
    const uint16_t block = Call(0x4800, 0x10);
    ASSERT_FALSE(cf);
    const uint16_t header = static_cast<uint16_t>(block - 1);
    struct Damaged {
        const char* name;
        uint16_t mcb;  // the header made invalid for the call
        uint16_t ax, bx, es;
        uint16_t error;  // 0: the call succeeds
    } damaged[] = {
        {"allocation", 0x0187, 0x4800, 0x10, 0, DOSERR_MCB_DESTROYED},
        {"resize of an intact block", 0x0187, 0x4A00, 0x20, block, DOSERR_MCB_DESTROYED},
        {"shrinking an intact block", 0x0187, 0x4A00, 0x08, block, DOSERR_MCB_DESTROYED},
        {"resize of the damaged block", header, 0x4A00, 0x08, block, DOSERR_MCB_DESTROYED},
        {"free of the damaged block", header, 0x4900, 0, block, DOSERR_MB_ADDRESS_INVALID},
        {"free of an intact block", 0x0187, 0x4900, 0, block, 0},
    };
    for (const Damaged& d : damaged) {
        DOS_MCB mcb(d.mcb);
        const uint8_t type = mcb.GetType();
        const uint16_t size = DOS_MCB(header).GetSize();
        mcb.SetType('X');
        const uint16_t ax = Call(d.ax, d.bx, 0, 0, 0, d.es);
        EXPECT_EQ(cf, d.error != 0) << d.name;
        if (d.error) {
            EXPECT_EQ(ax, d.error) << d.name;
        }
        mcb.SetType(type);
        if (d.ax == 0x4A00) {
            EXPECT_EQ(DOS_MCB(header).GetSize(), size) << d.name << ": the block changed";
        }
    }
    DOS_MCB(0x0187).SetType('X');
    DOS_FreeProcessMemory(0x1234);
    DOS_MCB(0x0187).SetType(DOS_MCB::kMore);
}

TEST_F(DosBadInput, SystemFileTableEntriesLieInARealTable) {
    Poke(psp, 0x100, std::string("NUL") + '\0');
    for (int i = 0; i < 6; i++) Call(0x3D00, 0, 0, 0x100);
    for (uint16_t bx = 0; bx <= 0x10; bx++) {
        reg_ax = 0x1216;
        reg_bx = bx;
        SegSet16(es, 0);
        reg_di = 0;
        CALLBACK_RunRealInt(0x2F);
        PhysPt entry = PhysMake(SegValue(es), reg_di);
        if (bx < 9 && Files[bx]) {
            EXPECT_EQ(reg_ax, 0xC000) << bx;
            // Not over the CON header (00A0:0000) nor the SDA (00B2:0000).
            EXPECT_TRUE(entry + 59 <= 0xA00 || entry >= 0xC00) << bx;
            EXPECT_GE(entry, static_cast<PhysPt>(DOS_PRIVATE_SEGMENT) << 4) << bx;
        }
    }
    // The CON header is intact.
    char name[9] = {};
    MEM_BlockRead(PhysMake(DOS_CONSTRING_SEG, 0x0A), name, 8);
    EXPECT_STREQ(name, "CON     ");
}

}  // namespace

namespace {

TEST_F(DosBadInput, FcbAndLineBuffersStayInTheirSegments) {
    dostest::WriteHostFile(dir + "/REC.DAT", std::vector<uint8_t>(64 * 128, 0x33));
    PhysPt fcb = PhysMake(psp, 0x300);
    for (uint32_t i = 0; i < 37; i++) mem_writeb(fcb + i, 0);
    MEM_BlockWrite(fcb + 1, "REC     DAT", 11);
    ASSERT_TRUE(DOS_FCBOpen(psp, 0x300));
    const uint16_t dtaseg = 0x3000;
    mem_writeb(PhysMake(dtaseg + 0x1000, 0), 0x55);
    SegSet16(es, 0);
    reg_dx = 0xF000;
    reg_ax = 0x1A00;
    SegSet16(ds, dtaseg);
    m.Int21();
    uint16_t ax = Call(0x2700, 0, 0xFFFF, 0x300);
    EXPECT_EQ(ax & 0xFF, 2) << "the transfer would wrap its segment";
    EXPECT_EQ(reg_cx, 0x1000 / 128);
    EXPECT_EQ(mem_readb(PhysMake(dtaseg, 0xFFFF)), 0x33);
    EXPECT_EQ(mem_readb(PhysMake(dtaseg + 0x1000, 0)), 0x55) << "nothing past the segment";

    // A line buffer at the end of DS wraps to its start.
    ASSERT_TRUE(dostest::TypeKeys({0x1E61, 0x3062, 0x1C0D}));
    mem_writeb(PhysMake(0x4000, 0xFFFE), 10);
    mem_writeb(PhysMake(0x5000, 0), 0x55);
    Call(0x0A00, 0, 0, 0xFFFE, 0x4000);
    EXPECT_EQ(mem_readb(PhysMake(0x4000, 0xFFFF)), 2);
    EXPECT_EQ(mem_readb(PhysMake(0x4000, 0)), 'a');
    EXPECT_EQ(mem_readb(PhysMake(0x4000, 1)), 'b');
    EXPECT_EQ(mem_readb(PhysMake(0x5000, 0)), 0x55);
}

}  // namespace
