// How each INT 21h file, directory and memory service ends: on success its results in the
// registers (and the caller's buffer) with the carry clear, on failure the DOS error in AX with
// the carry set and the registers a failure reports (BX for the memory services).

#include <gtest/gtest.h>

#include "dos/dos_machine.h"

namespace {

constexpr int32_t kAny = -1;
constexpr uint16_t kName = 0x200;    // where a case's name is put, at DS:DX (DS:SI for 60h, 6Ch)
constexpr uint16_t kBuffer = 0x300;  // the buffer of 3Fh, 47h and 60h

class DosResults : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dostest::TempDir("karvel_dos_results");
        dostest::WriteHostFile(dir + "/FILE.TXT", {'h', 'e', 'l', 'l', 'o'});
        m.SetUp(dir);
        psp = m.shell_psp;
        ASSERT_TRUE(DOS_MakeDir("SUB"));
    }
    void TearDown() override {
        m.TearDown();
        dostest::RemoveTempDir(dir);
    }

    struct Case {
        const char* name;
        uint16_t ax, bx, cx;
        const char* arg;  // the name the service takes, or none
        bool carry;
        int32_t ax_out;  // kAny: a handle or a segment
    };
    // Runs the service of c with DS = ES = the PSP; returns AX.
    uint16_t Run(const Case& c, uint16_t dx = kName, uint16_t si = kName) {
        if (c.arg) MEM_BlockWrite(PhysMake(psp, kName), c.arg, static_cast<uint32_t>(std::strlen(c.arg) + 1));
        reg_ax = c.ax;
        reg_bx = c.bx;
        reg_cx = c.cx;
        reg_dx = dx;
        reg_si = si;
        reg_di = kBuffer;
        SegSet16(ds, psp);
        SegSet16(es, psp);
        m.Int21();
        carry = (reg_flags & FLAG_CF) != 0;
        return reg_ax;
    }
    void Expect(const Case& c, uint16_t ax) {
        EXPECT_EQ(carry, c.carry) << c.name;
        if (c.ax_out != kAny) {
            EXPECT_EQ(ax, c.ax_out) << c.name;
        }
    }

    std::string dir;
    dostest::DosMachine m;
    uint16_t psp = 0;
    bool carry = false;
};

TEST_F(DosResults, DirectoriesNamesAndSearches) {
    const Case cases[] = {
        {"mkdir", 0x3900, 0, 0, "NEW", false, 5},
        {"mkdir of a folder there", 0x3900, 0, 0, "NEW", true, DOSERR_ACCESS_DENIED},
        {"rmdir", 0x3A00, 0, 0, "NEW", false, 5},
        {"rmdir of none", 0x3A00, 0, 0, "NEW", true, DOSERR_PATH_NOT_FOUND},
        {"chdir", 0x3B00, 0, 0, "SUB", false, 0},
        {"chdir back", 0x3B00, 0, 0, "\\", false, 0},
        {"chdir to none", 0x3B00, 0, 0, "NOPE", true, DOSERR_PATH_NOT_FOUND},
        {"open of none", 0x3D00, 0, 0, "NOPE.TXT", true, DOSERR_FILE_NOT_FOUND},
        {"attributes of none", 0x4300, 0, 0, "NOPE.TXT", true, DOSERR_FILE_NOT_FOUND},
        {"set attributes of none", 0x4301, 0, 0x20, "NOPE.TXT", true, DOSERR_FILE_NOT_FOUND},
        {"set attributes", 0x4301, 0, 0x20, "FILE.TXT", false, 0x202},
        {"find first", 0x4E00, 0, 0x37, "*.TXT", false, 0},
        {"find next past the last", 0x4F00, 0, 0, nullptr, true, DOSERR_NO_MORE_FILES},
        {"find first of none", 0x4E00, 0, 0x37, "*.XYZ", true, DOSERR_NO_MORE_FILES},
        {"create new of a file there", 0x5B00, 0, 0, "FILE.TXT", true, DOSERR_FILE_ALREADY_EXISTS},
        {"temporary file in no folder", 0x5A00, 0, 0, "NOPE\\", true, DOSERR_PATH_NOT_FOUND},
        {"truename", 0x6000, 0, 0, "file.txt", false, kAny},
        {"truename of no drive", 0x6000, 0, 0, "Q:X", true, DOSERR_PATH_NOT_FOUND},
    };
    for (const Case& c : cases) {
        const uint16_t ax = Run(c);
        Expect(c, ax);
    }
    // 43h AL=0 answers in AX and CX; 60h writes the full name to ES:DI.
    Case get = {"attributes", 0x4300, 0, 0, "FILE.TXT", false, 0x20};
    Expect(get, Run(get));
    EXPECT_EQ(reg_cx, 0x20);
    Run({"truename", 0x6000, 0, 0, "file.txt", false, kAny});
    char full[32] = {};
    MEM_BlockRead(PhysMake(psp, kBuffer), full, sizeof(full) - 1);
    EXPECT_STREQ(full, "C:\\FILE.TXT");
    // 47h: the current folder of the default drive (DL 0) at DS:SI, AX 0100h.
    Run({"chdir", 0x3B00, 0, 0, "SUB", false, 0});
    const Case cwd = {"current folder", 0x4700, 0, 0, nullptr, false, 0x0100};
    Expect(cwd, Run(cwd, 0, kBuffer));
    MEM_BlockRead(PhysMake(psp, kBuffer), full, sizeof(full) - 1);
    EXPECT_STREQ(full, "SUB");
}

TEST_F(DosResults, HandlesTheirCountsAndPositions) {
    const uint16_t h = Run({"open", 0x3D00, 0, 0, "FILE.TXT", false, kAny});
    ASSERT_FALSE(carry);
    const uint16_t closed = 99;
    const Case cases[] = {
        {"read", 0x3F00, h, 16, nullptr, false, 5},
        {"read of a closed handle", 0x3F00, closed, 1, nullptr, true, DOSERR_INVALID_HANDLE},
        {"write to a closed handle", 0x4000, closed, 1, nullptr, true, DOSERR_INVALID_HANDLE},
        {"seek of a closed handle", 0x4200, closed, 0, nullptr, true, DOSERR_INVALID_HANDLE},
        {"duplicate of a closed handle", 0x4500, closed, 0, nullptr, true, DOSERR_INVALID_HANDLE},
        {"force duplicate", 0x4600, h, 12, nullptr, false, 12},
        {"force duplicate of a closed handle", 0x4600, closed, 13, nullptr, true, DOSERR_INVALID_HANDLE},
        {"set file date", 0x5701, h, 0, nullptr, false, kAny},
        {"set file date of a closed handle", 0x5701, closed, 0, nullptr, true, DOSERR_INVALID_HANDLE},
        {"commit", 0x6800, h, 0, nullptr, false, 0x6800},
        {"commit of a closed handle", 0x6800, closed, 0, nullptr, true, DOSERR_INVALID_HANDLE},
        {"commit (6Ah)", 0x6A00, h, 0, nullptr, false, 0x6800},
        {"close", 0x3E00, 12, 0, nullptr, false, kAny},
        {"close of a closed handle", 0x3E00, 12, 0, nullptr, true, DOSERR_INVALID_HANDLE},
    };
    for (const Case& c : cases) Expect(c, Run(c, kBuffer));
    char text[8] = {};
    MEM_BlockRead(PhysMake(psp, kBuffer), text, 5);
    EXPECT_STREQ(text, "hello");
    // 42h answers in DX:AX; 45h a new handle; 3Eh the handle's references left in AL.
    const uint16_t pos = Run({"seek to the end", 0x4202, h, 0, nullptr, false, 5}, 0);
    EXPECT_FALSE(carry);
    EXPECT_EQ(pos, 5);
    EXPECT_EQ(reg_dx, 0);
    const uint16_t dup = Run({"duplicate", 0x4500, h, 0, nullptr, false, kAny});
    EXPECT_FALSE(carry);
    EXPECT_NE(dup, h);
    Run({"close of the duplicate", 0x3E00, dup, 0, nullptr, false, kAny});
    EXPECT_FALSE(carry);
    EXPECT_EQ(reg_al, 2) << "the handles on the file before the close: the first and the duplicate";
    // 5Ah: the handle in AX and the made name after the folder at DS:DX; 6Ch: AX the handle,
    // CX what was done (1: opened).
    const uint16_t temp = Run({"temporary file", 0x5A00, 0, 0, "SUB\\", false, kAny});
    EXPECT_FALSE(carry);
    char made[32] = {};
    MEM_BlockRead(PhysMake(psp, kName), made, sizeof(made) - 1);
    EXPECT_EQ(std::strncmp(made, "SUB\\", 4), 0) << made;
    EXPECT_GT(std::strlen(made), 4u) << made;
    Run({"close of the temporary file", 0x3E00, temp, 0, nullptr, false, kAny});
    const Case ext = {"extended open", 0x6C00, 0, 0, "FILE.TXT", false, kAny};
    Expect(ext, Run(ext, 0x0001));
    EXPECT_EQ(reg_cx, 1);
    const Case ext_none = {"extended open of none", 0x6C00, 0, 0, "NOPE.TXT", true, DOSERR_FILE_NOT_FOUND};
    Expect(ext_none, Run(ext_none, 0x0001));
}

TEST_F(DosResults, MemoryFailuresReportTheLargestBlock) {
    const uint16_t seg = Run({"allocate", 0x4800, 0x10, 0, nullptr, false, kAny});
    ASSERT_FALSE(carry);
    const Case cases[] = {
        {"allocate too much", 0x4800, 0xFFFF, 0, nullptr, true, DOSERR_INSUFFICIENT_MEMORY},
        {"grow too far", 0x4A00, 0xFFFF, 0, nullptr, true, DOSERR_INSUFFICIENT_MEMORY},
    };
    for (const Case& c : cases) {
        SegSet16(es, seg);
        reg_ax = c.ax;
        reg_bx = c.bx;
        m.Int21();
        carry = (reg_flags & FLAG_CF) != 0;
        Expect(c, reg_ax);
        EXPECT_GT(reg_bx, 0x10) << c.name << ": BX is the most there is";
        EXPECT_LT(reg_bx, 0xFFFF) << c.name;
    }
    SegSet16(es, seg);
    reg_ax = 0x4A00;
    reg_bx = 0x08;
    m.Int21();
    EXPECT_FALSE(reg_flags & FLAG_CF);
    EXPECT_EQ(reg_ax, seg) << "a resize answers the block's segment";
}

}  // namespace
