// DOS programs run on the kernel from a host-directory drive C:; each table row names what one
// result word the program stored at 0050:0100 on must hold.

#include <gtest/gtest.h>

#include "dos/dos_machine.h"

namespace {

using dostest::DosMachine;

// One row of a result table. A row's position in the table, not its text, picks the word it is
// compared with, so rows must stay in the order in which the guest program stores its results.
struct Expect {
    const char* what;
    uint16_t value;
};

// Gives each test a fresh machine and host directory. Run puts a guest program on C: and executes
// it; the program leaves its results in low memory, where Check reads them after it has ended.
class DosPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dostest::TempDir("karvel_dos_programs");
        m.SetUp(dir);
        // Linear 600h is 0050:0100 (50h * 16 + 100h). The fill makes a result the program never
        // stored read as EEEEh, so it can't pass for an expected 0. It covers 256 result words.
        for (uint32_t i = 0; i < 0x200; i++) mem_writeb(0x600 + i, 0xEE);
    }
    void TearDown() override {
        // The machine goes down before the directory is removed, because its drive C: lies there.
        m.TearDown();
        dostest::RemoveTempDir(dir);
    }

    // Copies the assembled program to C: as NAME and runs it.
    bool Run(const char* guest, const char* name, const char* tail = "") {
        // An empty image is reported with EXPECT, not ASSERT, since gtest's fatal assertions can't
        // be used in a function that returns a value. The run therefore goes on after the failure
        // is recorded.
        std::vector<uint8_t> bin = guesttest::LoadGuest(guest);
        EXPECT_FALSE(bin.empty()) << guest;
        dostest::WriteHostFile(dir + "/" + name, bin);
        return m.Exec(name, tail);
    }
    // Compares row i with the word at 600h + 2 * i, so row 4 is read at 608h. A row added in the
    // middle shifts all later ones and needs the matching store in the guest program.
    void Check(const std::vector<Expect>& expects) {
        for (size_t i = 0; i < expects.size(); i++)
            EXPECT_EQ(mem_readw(0x600 + 2 * static_cast<uint32_t>(i)), expects[i].value)
                << "result " << i << ": " << expects[i].what;
    }
    // INT 21h AH=4Dh answers for the program that ended last: AL is its exit code and AH the way
    // it ended. 0007h is a normal end with code 7; a resident end with code 5 would be 0305h.
    uint16_t ReturnCode() {
        reg_ah = 0x4D;
        m.Int21();
        return reg_ax;
    }

    std::string dir;
    DosMachine m;
};

TEST_F(DosPrograms, PrintsThroughCharacterStringAndHandleOutput) {
    ASSERT_TRUE(Run("dos_print", "PRINT.COM"));
    // The tab at column 1 expands to the next multiple of 8.
    EXPECT_EQ(dostest::ScreenRow(0), "A       BCDE");
    // The high byte is the function number still in AH and the low byte the answer in AL: 0241h is
    // AH=02h with 'A' (41h).
    Check({{"AH=02h returns the character", 0x0241},
           {"AH=02h with a tab returns a blank", 0x0220},
           {"AH=09h returns '$'", 0x0924},
           {"AH=40h wrote 2", 2},
           {"carry clear", 0},
           {"bad handle: error 6", 6},
           {"carry set", 1}});
    EXPECT_EQ(ReturnCode(), 0x0007);
}

TEST_F(DosPrograms, ReadsKeysWithAndWithoutEcho) {
    // Each key is a scan code in the high byte and its ASCII code in the low byte. The single-key
    // services use up a to d; the buffered line input then gets x, y, z, the two digits it has no
    // room for, and the CR that ends it.
    ASSERT_TRUE(dostest::TypeKeys({0x1E61, 0x3062, 0x2E63, 0x2064, 0x2D78, 0x1579, 0x2C7A, 0x0231, 0x0332, 0x1C0D}));
    ASSERT_TRUE(Run("dos_keys", "KEYS.COM"));
    // Buffer words are little-endian: 7803h is the count 3 followed by 'x' (78h). The ZF rows hold
    // the flag as it lies in the flags register, bit 40h.
    Check({{"AH=0Bh: input waiting", 0x0BFF},
           {"AH=01h", 0x0161},
           {"AH=07h", 0x0762},
           {"AH=08h", 0x0863},
           {"AH=06h with a key", 0x0664},
           {"ZF clear", 0},
           {"AH=0Ah count 3, 'x'", 0x7803},
           {"'y' 'z'", 0x7A79},
           {"CR ends the line", 0x000D},
           {"AH=06h without a key", 0x0600},
           {"ZF set", 0x40}});
    EXPECT_EQ(ReturnCode(), 0) << "ended through INT 20h";
    EXPECT_EQ(DOS_CurrentPSP(), m.shell_psp);
    // Only AH=01h and AH=0Ah echo; the full buffer beeps for 1 and 2, which leave no mark.
    EXPECT_EQ(dostest::ScreenRow(0), "axyz");
}

TEST_F(DosPrograms, FilesAndDirectoriesByHandle) {
    ASSERT_TRUE(Run("dos_handles", "HANDLES.COM"));
    // Most calls store two words, AX and then the carry. Closing leaves 3Eh in AH and the number
    // of handles that were on the file in AL, hence 02h while the duplicate exists and 01h after.
    // Text reads low byte first: 6F77h is "wo", found at offset 6.
    Check({{"create: handle 3", 3}, {"cf", 0},
           {"write 11", 11}, {"cf", 0},
           {"seek to 6", 6}, {"cf", 0},
           {"read 5", 5}, {"cf", 0},
           {"data", 0x6F77},
           {"seek to the end", 11}, {"cf", 0},
           {"duplicate: handle 4", 4}, {"cf", 0},
           {"close the original", 0x3E02}, {"cf", 0},
           {"seek the duplicate", 0}, {"cf", 0},
           {"close the duplicate", 0x3E01}, {"cf", 0},
           {"close again: error 6", 6}, {"cf", 1},
           {"open: handle 3", 3}, {"cf", 0},
           {"rename", 0x5600}, {"cf", 0},
           {"old name: error 2", 2}, {"cf", 1},
           {"missing directory: error 3", 3}, {"cf", 1},
           {"attributes: archive", 0x20}, {"cf", 0},
           {"set read-only: taken", 0x202}, {"cf", 0},
           {"mkdir", 5}, {"cf", 0},
           {"mkdir again: error 5", 5}, {"cf", 1},
           {"chdir", 0}, {"cf", 0},
           {"getcwd", 0x0100}, {"cf", 0},
           {"cwd text", 0x5553},
           {"chdir root", 0}, {"cf", 0},
           {"rmdir not empty: error 5", 5}, {"cf", 1},
           {"delete with a full path", 0x4100}, {"cf", 0},
           {"rmdir", 5}, {"cf", 0},
           {"delete", 0x4100}, {"cf", 0},
           {"delete again: error 2", 2}, {"cf", 1}});
    struct stat st;
    // Looks from the host side: a failing stat shows that the guest's deletes and rmdir reached
    // the real directory.
    EXPECT_NE(stat((dir + "/FILE2.TXT").c_str(), &st), 0);
    EXPECT_NE(stat((dir + "/SUBDIR").c_str(), &st), 0);
}

}  // namespace

namespace {

TEST_F(DosPrograms, FilesByFcb) {
    ASSERT_TRUE(Run("dos_fcb", "FCB.COM"));
    // FCB services report in AL and not through the carry: 00h is success, FFh failure, and 01h on
    // a read the end of the file. The two records of 128 bytes make the size 256.
    Check({{"parse q:x: drive not mounted", 0x29FF},
           {"parse c:seq.dat", 0x2900},
           {"characters used", 9},
           {"create", 0x1600},
           {"write record 0", 0x1500},
           {"write record 1", 0x1500},
           {"size after writes", 256},
           {"close", 0x1000},
           {"open", 0x0F00},
           {"size from the file", 256},
           {"read record 0", 0x1400},
           {"record data", 0x4141},
           {"random read record 1", 0x2100},
           {"last byte of record 1", 0x0042},
           {"sequential read at the random record", 0x1400},
           {"read past the end", 0x1401},
           {"file size", 0x2300},
           {"records", 2},
           {"find first", 0x1100},
           {"found name", 0x4553},
           {"find next: none", 0x12FF},
           {"rename", 0x1700},
           {"renamed", 0x454E},
           {"delete", 0x1300},
           {"nothing left", 0x11FF}});
    struct stat st;
    EXPECT_NE(stat((dir + "/NEW.DAT").c_str(), &st), 0);
}

TEST_F(DosPrograms, FindFirstAndNextWithWildcardsAndAttributes) {
    // The files and the directory must exist before the program runs, as its searches count and
    // name them.
    for (const char* f : {"A.TXT", "B.TXT", "C.DAT"}) dostest::WriteHostFile(dir + "/" + f, {1, 2, 3});
    mkdir((dir + "/D").c_str(), 0755);
    // In the attribute rows the low byte is the attribute and the high byte the first letter of
    // the name: 4410h is a directory (10h) called 'D', 4E40h a device (40h) starting with 'N'.
    ASSERT_TRUE(Run("dos_search", "S.COM"));
    // The program itself is the third file of "*.*".
    Check({{"*.TXT", 0}, {"cf", 0},
           {"first", 0x2E41},
           {"next", 0}, {"cf", 0},
           {"second", 0x2E42},
           {"no more: error 18", 18}, {"cf", 1},
           {"files of *.*: A.TXT B.TXT C.DAT S.COM", 4},
           {"directory D", 0}, {"cf", 0},
           {"directory attribute and name", 0x4410},
           {"directory without its bit: error 18", 18}, {"cf", 1},
           {"NUL", 0}, {"cf", 0},
           {"device attribute and name", 0x4E40},
           {"missing directory: error 3", 3}, {"cf", 1}});
}

}  // namespace

namespace {

TEST_F(DosPrograms, MemoryBlocksWithFitStrategiesAndUpperMemory) {
    // Upper memory has to be in place before the program starts, since its later steps link it and
    // allocate there.
    DOS_BuildUMBChain(true, false);
    ASSERT_TRUE(Run("dos_memory", "MEM.COM"));
    // Reads result i at the same address as Check. Values that depend on the memory layout are fed
    // back into the table to keep the row numbers right; the assertions after it put bounds on
    // several of them.
    auto word = [](uint32_t i) { return mem_readw(0x600 + 2 * i); };
    const uint16_t largest = word(4);
    const uint16_t last_fit = word(9);
    // The block grown by the hole measures 61h paragraphs: its own 10h, the hole's 50h and the one
    // paragraph of the hole's header, which is absorbed.
    Check({{"shrink own block: AX = the PSP", word(0)}, {"cf", 0},
           {"too much: error 8", 8}, {"cf", 1},
           {"largest free", largest},
           {"set best fit", 0x5801}, {"cf", 0},
           {"best fit takes the 50h hole", 0},
           {"first fit takes the 100h hole", 0},
           {"last fit", last_fit},
           {"strategy read back", 2},
           {"strategy 3 refused", 1}, {"cf", 1},
           {"strategy unchanged", 2},
           {"grow into the hole", word(14)}, {"cf", 0},
           {"grow past a small free hole: error 8", 8}, {"cf", 1},
           {"grown by the hole anyway", 0x10 + 0x50 + 1},
           {"free", word(19)}, {"cf", 0},
           {"free 016Fh: error 9", 9}, {"cf", 1},
           {"link state before", 0x5800},
           {"link", word(24)}, {"cf", 0},
           {"link state after", 0x5801},
           {"upper memory first", word(27)},
           {"falls back to conventional memory", word(28)},
           {"upper memory only: error 8", 8}, {"cf", 1},
           {"unlink", word(31)}, {"cf", 0}});
    EXPECT_EQ(word(0), m.shell_psp + dostest::kShellParas + 1 + 7) << "PSP after the shell and the environment";
    // Below 64 KiB of the program and the free rest up to 9FFEh.
    EXPECT_GT(largest, 0x8000);
    EXPECT_LT(largest, 0x9E77);
    // Last fit cuts the block from the end of conventional memory.
    EXPECT_EQ(last_fit + 0x40, 0x9FFF);
    EXPECT_GT(word(27), 0xD000);
    EXPECT_LT(word(28), 0x9FFF);
    // Unlinking gave the last conventional block back its end mark.
    DOS_MCB sc(0x9FFF);
    // Owner 8 marks a block as belonging to DOS itself, so the header at 9FFFh that closes off
    // conventional memory is still in place.
    EXPECT_EQ(sc.GetPSPSeg(), 8);
}

}  // namespace

namespace {

TEST_F(DosPrograms, ExecRunsAChildExeWithRelocationsOverlaysAndTsr) {
    // The parent program loads these two from C: by name, so they must be there before it starts.
    dostest::WriteHostFile(dir + "/CHILD.EXE", guesttest::LoadGuest("dos_child"));
    dostest::WriteHostFile(dir + "/TSR.COM", guesttest::LoadGuest("dos_tsr"));
    ASSERT_TRUE(Run("dos_exec", "EXEC.COM"));
    // A program that ends gives its parent back the registers of its INT 21h call.
    Check({{"exec the child", 0x4B00}, {"cf", 0},
           {"child's return code", 0x002A},
           {"overlay: AX = 0", 0}, {"cf", 0},
           {"overlay relocated by the factor", 0},
           {"overlay image in place", 0xB8},
           {"exec the TSR", 0x4B00}, {"cf", 0},
           {"resident with code 5", 0x0305},
           {"missing program: error 2", 2}, {"cf", 1},
           {"mode 2: error 11", 11}, {"cf", 1}});
    EXPECT_TRUE(dostest::ScreenHas("child"));
    // The resident program keeps its 20h paragraphs under its name.
    bool found = false;
    // Follows the chain of memory blocks from the first header. The limit of 100 steps ends the
    // walk even if a damaged chain loops.
    for (uint16_t seg = dos.first_mcb, steps = 0; steps < 100; steps++) {
        DOS_MCB mcb(seg);
        // A block header holds up to eight name characters; the ninth byte is for the terminator.
        char name[9];
        mcb.GetFileName(name);
        // A header at seg describes the memory from seg + 1. A program's own block is owned by the
        // PSP at its start, so the owner equals seg + 1; this rules out other blocks the program
        // may own, such as its environment.
        if (!std::strcmp(name, "TSR") && mcb.GetPSPSeg() == seg + 1) {
            EXPECT_EQ(mcb.GetSize(), 0x20);
            found = true;
        }
        if (mcb.GetType() == DOS_MCB::kLast) break;
        seg = mcb.Next();
    }
    EXPECT_TRUE(found);
    EXPECT_EQ(DOS_CurrentPSP(), m.shell_psp);
}

}  // namespace

namespace {

TEST_F(DosPrograms, IoctlOnTheConsoleFilesAndDrives) {
    ASSERT_TRUE(Run("dos_ioctl", "IOCTL.COM"));
    // Bit 7 of the information word tells a device from a file: it is set in 80D3h for CON and
    // clear in 0002h, where the low bits give the drive (2 is C:). For the status calls AL is FFh
    // when ready and 00h when not.
    Check({{"CON information", 0x80D3}, {"cf", 0},
           {"file information: drive C:", 0x0002}, {"cf", 0},
           {"input status at the end", 0x4400},
           {"input status before the end", 0x44FF},
           {"output status", 0x44FF},
           {"set information of a file: error 1", 1}, {"cf", 1},
           {"control channel of CON: error 1", 1}, {"cf", 1},
           {"bad handle: error 6", 6}, {"cf", 1},
           {"C: not removable", 1}, {"cf", 0},
           {"C: local", 0x0802}, {"cf", 0},
           {"get media ID", 0}, {"cf", 0},
           {"label: none set, blanks", 0x2020},
           {"file system", 0x4146},
           {"unmounted drive: error 15", 15}, {"cf", 1},
           {"commit", 0x6800}, {"cf", 0},
           {"commit a bad handle: error 6", 6}, {"cf", 1}});
    EXPECT_EQ(dostest::ReadHostFile(dir + "/IO.DAT"), std::string("IO.D"));
}

}  // namespace

namespace {

TEST_F(DosPrograms, AnsiSequencesOnTheConsole) {
    // Dots everywhere make leftovers visible: a row the program failed to clear or erase would not
    // read back as empty.
    dostest::FillScreen('.', 0x07);
    ASSERT_TRUE(Run("dos_ansi", "ANSI.COM"));
    using dostest::ScreenAttr;
    using dostest::ScreenRow;
    struct Cell {
        const char* what;
        // Counted from 0, while the escape sequences count from 1: ESC [ 5 ; 1 0 H is row 4,
        // column 9. Position 99;99 is clipped to row 24, column 79, and one step left gives column
        // 78.
        int row, col;
        char ch;
        // The low four bits are the foreground and the next three the background: 16h is brown (6)
        // on blue (1), and 0Ch is red (4) with the intensity bit (8).
        uint8_t attr;
    } cells[] = {
        {"ESC [ 5 ; 1 0 H", 4, 9, 'X', 0x07},
        {"bright red", 4, 10, 'R', 0x0C},
        {"restored to the saved cursor, attribute reset", 4, 11, 'Z', 0x07},
        {"ESC [ 2 0 ; 1 H", 19, 0, 'Y', 0x07},
        {"two up, three left", 2, 9, 'U', 0x07},
        {"brown on blue after the line was erased", 0, 0, 'C', 0x16},
        {"ESC [ ? ends at the '?'", 0, 1, '7', 0x07},
        {"", 0, 2, 'h', 0x07},
        {"ESC x swallowed", 0, 3, 'Q', 0x07},
        {"ESC [ 9 9 ; 9 9 H clipped to the corner, one left", 24, 78, '!', 0x07},
    };
    for (const Cell& c : cells) {
        EXPECT_EQ(static_cast<char>(dostest::ScreenChar(c.row, c.col)), c.ch) << c.what;
        EXPECT_EQ(ScreenAttr(c.row, c.col), c.attr) << c.what;
    }
    EXPECT_EQ(ScreenRow(0), "C7hQ") << "ESC [ K erased the rest of row 0";
    EXPECT_EQ(ScreenRow(1), "") << "ESC [ 2 J cleared the screen";
}

}  // namespace
