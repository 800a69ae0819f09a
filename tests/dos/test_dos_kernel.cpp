// Kernel services called as the shell and the INT 21h dispatcher call them: start-up tables,
// the device table, PSP handle tables, FCB name parsing, dates, extended open, FCB open across
// drives, file dates and the console's key handling.

#include <gtest/gtest.h>

#include "dos/dos_machine.h"
#include "hardware/serialport.h"

namespace {

using dostest::DosMachine;

// Each test gets a fresh machine whose C: is a temporary host folder, so a file written to dir
// from the host side can be opened by its DOS name and read back afterwards. Tests reach the
// kernel either through the register helpers Int21 and Int2F, which go the way a guest program's
// interrupt would, or by calling DOS_ functions directly. Both routes act on the same global
// drive, device and file tables and on guest memory. Buffers, names and FCBs are placed at offsets
// in the shell's PSP segment, because Int21 points DS and ES there before each call.
class DosKernel : public ::testing::Test {
protected:
    void SetUp() override {
        dir = dostest::TempDir("karvel_dos_kernel");
        m.SetUp(dir);
    }
    // The machine goes down before the folder is removed, since its C: drive still refers to that
    // folder.
    void TearDown() override {
        m.TearDown();
        dostest::RemoveTempDir(dir);
    }
    // Loads AX to DX, zeroing those not given, and returns AX with the carry kept in cf. SI and DI
    // are left alone, so a call that needs them has them set beforehand. DS and ES are reset on
    // each call, so an ES returned by the kernel must be read before the next one.
    uint16_t Int21(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        reg_ax = ax;
        reg_bx = bx;
        reg_cx = cx;
        reg_dx = dx;
        SegSet16(ds, m.shell_psp);
        SegSet16(es, m.shell_psp);
        m.Int21();
        cf = (reg_flags & FLAG_CF) != 0;
        return reg_ax;
    }
    // Only AX and BX are loaded. Other registers keep what the test or the previous call left in
    // them, which lets a test see whether a call touched them.
    void Int2F(uint16_t ax, uint16_t bx = 0) {
        reg_ax = ax;
        reg_bx = bx;
        CALLBACK_RunRealInt(0x2F);
        cf = (reg_flags & FLAG_CF) != 0;
    }

    std::string dir;
    DosMachine m;
    // Carry as the last Int21 or Int2F left it; direct DOS_ calls do not update it.
    bool cf = false;
};

TEST_F(DosKernel, StartUpTablesAndVersion) {
    Int21(0x5200);
    EXPECT_EQ(SegValue(es), 0x0080);
    EXPECT_EQ(reg_bx, 0x0026);
    // The pointer returned is 0080:0026, so offset 24h is the word just below it. The next two
    // checks read 22h and 20h bytes above it.
    EXPECT_EQ(mem_readw(PhysMake(0x80, 0x24)), 0x016F) << "first MCB below the pointer";
    EXPECT_EQ(mem_readd(PhysMake(0x80, 0x48)), RealMake(0x00A0, 0)) << "NUL points at CON";
    EXPECT_EQ(mem_readb(PhysMake(0x80, 0x46)), 3) << "A:, B: and C:";
    EXPECT_EQ(Int21(0x3000), 0x0005);
    EXPECT_EQ(reg_bx, 0xFF00);
    EXPECT_EQ(reg_cx, 0);
    EXPECT_NE(Drives[25], nullptr) << "drive Z:";
    // The long file name functions are not served: AX comes back unchanged with carry set.
    EXPECT_EQ(Int21(0x7100), 0x7100);
    EXPECT_TRUE(cf);
    // Allocating everything reports the free block behind the shell's.
    Int21(0x4800, 0xFFFF);
    EXPECT_TRUE(cf);
    // The free block starts out at 9E77h paragraphs. The shell's block takes kShellParas of them,
    // and one more goes to the MCB that heads the remainder.
    EXPECT_EQ(reg_bx, 0x9E77 - dostest::kShellParas - 1);
}

// A global, because the handler is registered as a plain function and has no access to the
// fixture.
bool served_first = false;
bool TestMultiplex() {
    // Returning false declines the call, so a handler must do so for each function it does not
    // serve.
    if (reg_ax != 0x4A01) return false;
    served_first = true;
    reg_bx = 0x1234;
    return true;
}

TEST_F(DosKernel, MultiplexHandlersAndTheKernelsOwn) {
    Int2F(0x4A01);
    // With no handler added, the kernel answers 4A01h itself: ES:DI is FFFF:FFFF and BX is 0,
    // meaning no high memory is free.
    EXPECT_EQ(SegValue(es), 0xFFFF);
    EXPECT_EQ(reg_di, 0xFFFF);
    EXPECT_EQ(reg_bx, 0);
    DOS_AddMultiplexHandler(TestMultiplex);
    Int2F(0x4A01);
    EXPECT_TRUE(served_first);
    EXPECT_EQ(reg_bx, 0x1234) << "a handler added later is asked first";
    DOS_DelMultiplexHandler(TestMultiplex);
    Int2F(0x4A01);
    EXPECT_EQ(reg_bx, 0);
    // BX is an index into the system file table: 20h lies within it, 80h is beyond its end and is
    // refused with carry.
    Int2F(0x1216, 0x20);
    EXPECT_FALSE(cf);
    Int2F(0x1216, 0x80);
    EXPECT_TRUE(cf);
    reg_cx = 0x5555;
    Int2F(0x9999);
    EXPECT_EQ(reg_cx, 0x5555) << "an unserved call changes nothing";
}

TEST_F(DosKernel, DeviceTableLookups) {
    // A directory, an extension and letter case do not stop a device name from matching. An
    // unmounted drive does, and so does a longer word such as NULL. AUX finds nothing as long as
    // no serial port exists.
    struct Case {
        const char* name;
        const char* device;  // null: no device
    } cases[] = {
        {"NUL", "NUL"}, {"nul.dat", "NUL"}, {"C:\\GAMES\\NUL.TXT", "NUL"}, {"PRN", "LPT1"},
        {"lpt1", "LPT1"}, {"CON", "CON"}, {"AUX", nullptr}, {"Q:NUL", nullptr}, {"NULL", nullptr},
    };
    for (const Case& c : cases) {
        // DOS_DEVICES, one past the last valid slot, is the answer for "no such device". That is
        // why a slot is checked against it before Devices is indexed.
        uint8_t slot = DOS_FindDevice(c.name);
        if (!c.device) {
            EXPECT_EQ(slot, DOS_DEVICES) << c.name;
        } else {
            ASSERT_LT(slot, DOS_DEVICES) << c.name;
            EXPECT_STREQ(Devices[slot]->GetName(), c.device) << c.name;
        }
    }
    // A serial port brings COM1, and AUX with it.
    std::vector<SERIAL_PortSetting> settings = {{"dummy", ""}, {"disabled", ""}, {"disabled", ""}, {"disabled", ""}};
    uint16_t bios[SERIAL_PORTS];
    SERIAL_Setup(settings.data(), bios);
    uint8_t aux = DOS_FindDevice("AUX");
    ASSERT_LT(aux, DOS_DEVICES);
    EXPECT_STREQ(Devices[aux]->GetName(), "COM1");
    // A handle on COM1 outlives the port without reaching the empty slot.
    uint16_t h;
    // The handle is opened while the port exists, so that SERIAL_Release pulls the device from
    // under it. The write must then fail, yet closing must still succeed to give the handle back.
    ASSERT_TRUE(DOS_OpenFile("COM1", 2, &h));
    SERIAL_Release();
    EXPECT_EQ(DOS_FindDevice("AUX"), DOS_DEVICES);
    uint8_t byte = 'x';
    uint16_t n = 1;
    EXPECT_FALSE(DOS_WriteFile(h, &byte, &n));
    EXPECT_TRUE(DOS_CloseFile(h));
    // Two handles on CON are two copies; closing both leaves the installed device.
    uint16_t a, b;
    ASSERT_TRUE(DOS_OpenFile("CON", 2, &a));
    ASSERT_TRUE(DOS_OpenFile("CON", 2, &b));
    DOS_PSP psp(m.shell_psp);
    // GetFileHandle turns a process handle into an index of Files, so this compares the two open
    // file objects and not the handle numbers.
    EXPECT_NE(Files[psp.GetFileHandle(a)], Files[psp.GetFileHandle(b)]);
    DOS_Device* con = Devices[DOS_FindDevice("CON")];
    DOS_CloseFile(a);
    DOS_CloseFile(b);
    EXPECT_EQ(Devices[DOS_FindDevice("CON")], con);
    // NUL reads nothing and takes everything; LPT1 refuses reads.
    ASSERT_TRUE(DOS_OpenFile("NUL", 2, &a));
    uint8_t buf[8] = {};
    // The count is both input and output: it goes in as the bytes wanted and comes back as the
    // bytes moved, so it is set again before each call.
    n = 8;
    EXPECT_TRUE(DOS_ReadFile(a, buf, &n));
    EXPECT_EQ(n, 0);
    n = 8;
    EXPECT_TRUE(DOS_WriteFile(a, buf, &n));
    EXPECT_EQ(n, 8);
    ASSERT_TRUE(DOS_OpenFile("PRN", 2, &b));
    n = 1;
    EXPECT_FALSE(DOS_ReadFile(b, buf, &n));
    EXPECT_EQ(dos.error_code, DOSERR_ACCESS_DENIED);
}

TEST_F(DosKernel, HandleTablesGrowAndChildrenInheritWhatMayBeInherited) {
    uint16_t seg, paras = 0x20;
    ASSERT_TRUE(DOS_AllocateMemory(&seg, &paras));
    DOS_PSP psp(seg);
    psp.MakeNew(paras);
    EXPECT_TRUE(psp.SetNumFiles(20));
    EXPECT_EQ(psp.GetNumFiles(), 20);
    // Twenty one-byte entries fit in the PSP itself, at offset 18h.
    EXPECT_EQ(psp.GetFileTablePt(), RealMake(seg, 0x18));
    psp.SetFileHandle(3, 7);
    EXPECT_TRUE(psp.SetNumFiles(30));
    // The request for 30 is rounded up to 32 entries, which fill two whole paragraphs of the new
    // block. Entries already set move along, and the added ones read FFh, meaning free.
    EXPECT_EQ(psp.GetNumFiles(), 32);
    EXPECT_NE(RealSeg(psp.GetFileTablePt()), seg) << "moved to a private block";
    EXPECT_EQ(psp.GetFileHandle(3), 7);
    EXPECT_EQ(psp.GetFileHandle(25), 0xFF);
    EXPECT_TRUE(psp.SetNumFiles(25));
    // Lowering the count takes the number as given, without rounding. Handle 30 was valid under 32
    // entries and now reads as free.
    EXPECT_EQ(psp.GetNumFiles(), 25);
    EXPECT_EQ(psp.GetFileHandle(30), 0xFF) << "beyond the count";

    dostest::WriteHostFile(dir + "/A.TXT", {1});
    uint16_t inherit, private_one;
    ASSERT_TRUE(DOS_OpenFile("A.TXT", 0x00, &inherit));
    // Bit 7 of the open mode marks the handle as not to be inherited.
    ASSERT_TRUE(DOS_OpenFile("A.TXT", 0x80, &private_one));
    DOS_PSP parent(m.shell_psp);
    uint8_t shared = parent.GetFileHandle(inherit);
    DOS_PSP child(seg);
    // The same segment is made into a PSP again, which puts its handle table back to the start
    // state before the copy.
    child.MakeNew(paras);
    child.CopyFileTable(&parent, true);
    EXPECT_EQ(child.GetFileHandle(inherit), shared);
    EXPECT_EQ(child.GetFileHandle(private_one), 0xFF);
    // The child refers to the parent's open file and does not open its own, so the count is one
    // for each process. Both must close it before the file can go.
    EXPECT_EQ(Files[shared]->ref_count, 2);
}

TEST_F(DosKernel, FcbNameParsing) {
    // A: has to be mounted for the first case. Without a drive there, "a:" would give FFh as "q:"
    // does.
    Drives[0] = new localDrive((dir + "/").c_str(), 512, 1, 2880, 2880, 0xF0);
    // The result is 0 for a plain name, 1 when it holds wildcards and FFh for an invalid drive,
    // where the FCB is filled in all the same. Drive numbers count from 1, with 0 for the default
    // drive. Overlong parts are cut but still consumed: all 22 characters of
    // "verylongname.extension" count. Flag bit 0 skips leading separators, so "  ;c:y.z" uses 3 +
    // 5 = 8. Bits 1 to 3 (0Eh) keep the drive, name and extension already in the FCB when the text
    // has none.
    struct Case {
        const char* text;
        uint8_t flags;
        uint8_t result;
        uint8_t drive;
        const char* name;  // 11 bytes
        uint8_t used;
    } cases[] = {
        {"a:foo.txt", 0, 0, 1, "FOO     TXT", 9},
        {"*.txt", 0, 1, 0, "????????TXT", 5},
        {"ab?.txt", 0, 1, 0, "AB?     TXT", 7},
        {"verylongname.extension", 0, 0, 0, "VERYLONGEXT", 22},
        {"q:x", 0, 0xFF, 17, "X          ", 3},
        {"  ;c:y.z", 1, 0, 3, "Y       Z  ", 8},
        {"", 0x0E, 0, 7, "KEEPME  OLD", 0},
    };
    PhysPt fcb = PhysMake(m.shell_psp, 0x300);
    for (const Case& c : cases) {
        // The FCB is seeded with recognisable values, so that a field left alone can be told from
        // one overwritten with 0 or blanks.
        mem_writeb(fcb, 7);
        MEM_BlockWrite(fcb + 1, "KEEPME  OLD", 11);
        uint8_t used = 0;
        uint8_t result = FCB_Parsename(m.shell_psp, 0x300, c.flags, c.text, &used);
        EXPECT_EQ(result, c.result) << c.text;
        EXPECT_EQ(used, c.used) << c.text;
        EXPECT_EQ(mem_readb(fcb), c.drive) << c.text;
        char name[12] = {};
        MEM_BlockRead(fcb + 1, name, 11);
        EXPECT_STREQ(name, c.name) << c.text;
    }
}

TEST_F(DosKernel, DatesAdvanceAtMidnightAndAreChecked) {
    // 28 February 1996; the clock passed midnight twice.
    mem_writeb(0x470, 2);
    // Reading the date applies the pending midnights. 1996 is a leap year, so two days on from the
    // 28th pass over 29 February and land on 1 March.
    Int21(0x2A00);
    EXPECT_EQ(reg_cx, 1996);
    EXPECT_EQ(reg_dh, 3);
    EXPECT_EQ(reg_dl, 1);
    EXPECT_EQ(reg_al, 5) << "Friday";
    struct Case {
        uint16_t year;
        uint8_t month, day, al;
    } cases[] = {{1999, 2, 29, 0xFF}, {2000, 2, 29, 0}, {1979, 1, 1, 0xFF}, {2001, 13, 1, 0xFF},
                 {2001, 4, 31, 0xFF}, {2001, 4, 30, 0}, {2001, 1, 0, 0xFF}};
    for (const Case& c : cases) {
        // DX carries the month in DH and the day in DL: 30 April becomes 041Eh.
        Int21(0x2B00, 0, c.year, static_cast<uint16_t>(c.month << 8 | c.day));
        EXPECT_EQ(reg_al, c.al) << c.year << "-" << int(c.month) << "-" << int(c.day);
    }
    // The last case is refused, so the date still stands at 30 April 2001, the last one accepted.
    EXPECT_EQ(dos.date_year, 2001);
    EXPECT_EQ(dos.date_month, 4);
    EXPECT_EQ(dos.date_day, 30);
}

TEST_F(DosKernel, ExtendedOpenActions) {
    dostest::WriteHostFile(dir + "/E.TXT", {1, 2, 3});
    uint16_t h = 0, status = 0;
    // The action byte has two halves. The low digit says what to do with an existing file: 0
    // fails, 1 opens, 2 truncates. The high digit covers a missing one: 0 fails, 1 creates. So 10h
    // creates only and must fail on E.TXT.
    EXPECT_FALSE(DOS_OpenFileExtended("E.TXT", 2, 0, 0x10, &h, &status));
    EXPECT_EQ(dos.error_code, DOSERR_FILE_ALREADY_EXISTS);
    // Handles 0 to 2 are taken at the start. A file opened merely to learn that it exists, and not
    // closed again, would push this to 4.
    EXPECT_EQ(DOS_PSP(m.shell_psp).FindFreeFileEntry(), 3) << "no handle left open";
    ASSERT_TRUE(DOS_OpenFileExtended("E.TXT", 2, 0, 0x12, &h, &status));
    // Status reports the action taken: 3 for replaced here, 2 for created below.
    EXPECT_EQ(status, 3);
    DOS_CloseFile(h);
    EXPECT_EQ(dostest::ReadHostFile(dir + "/E.TXT"), "");
    ASSERT_TRUE(DOS_OpenFileExtended("NEW.TXT", 2, 0, 0x10, &h, &status));
    EXPECT_EQ(status, 2);
    DOS_CloseFile(h);
    // A low digit of 3 is no defined action, so the call is refused as invalid even though the
    // file exists.
    EXPECT_FALSE(DOS_OpenFileExtended("E.TXT", 2, 0, 0x03, &h, &status));
    EXPECT_EQ(dos.error_code, DOSERR_FUNCTION_NUMBER_INVALID);
}

// An FCB open on D: must not pick up a file of the same name open on C:.
TEST_F(DosKernel, FcbOpenComparesTheDrive) {
    std::string other = dir + "/other";
    mkdir(other.c_str(), 0755);
    dostest::WriteHostFile(dir + "/X.DAT", {'C', 'C'});
    dostest::WriteHostFile(other + "/X.DAT", {'D', 'D'});
    Drives[3] = new localDrive((other + "/").c_str(), 512, 32, 32765, 16000, 0xF8);
    uint16_t h;
    ASSERT_TRUE(DOS_OpenFile("C:X.DAT", 2, &h));
    PhysPt fcb = PhysMake(m.shell_psp, 0x300);
    for (uint32_t i = 0; i < 37; i++) mem_writeb(fcb + i, 0);
    // An FCB counts drives from 1, so 4 is D:, while Drives and the drive field of an open file
    // count from 0 and use 3.
    mem_writeb(fcb, 4);
    MEM_BlockWrite(fcb + 1, "X       DAT", 11);
    ASSERT_TRUE(DOS_FCBOpen(m.shell_psp, 0x300));
    // Byte 1Bh of an open FCB holds the index into Files. An FCB open does not go through the
    // PSP's handle table, hence the comparison with the C: handle's own index.
    uint8_t slot = mem_readb(fcb + 0x1B);
    ASSERT_LT(slot, DOS_FILES);
    EXPECT_NE(slot, DOS_PSP(m.shell_psp).GetFileHandle(h));
    EXPECT_EQ(Files[slot]->drive, 3);
    DOS_SetCurrentDTA(RealMake(m.shell_psp, 0x400));
    // The file holds 2 bytes, less than one record, so the read reports 3: end of file with a
    // partial record delivered to the DTA.
    EXPECT_EQ(DOS_FCBRead(m.shell_psp, 0x300, 0), 3);
    EXPECT_EQ(mem_readb(PhysMake(m.shell_psp, 0x400)), 'D');
}

// Setting a date, attributes or flushing: done, or refused when it cannot be.
TEST_F(DosKernel, FileDateAttributesAndCommitReportWhatHappened) {
    dostest::WriteHostFile(dir + "/T.TXT", {1, 2, 3});
    Int21(0x3D02, 0, 0, 0);  // DS:DX at PSP:0 is no name
    EXPECT_TRUE(cf);
    MEM_BlockWrite(PhysMake(m.shell_psp, 0x100), "T.TXT", 6);
    uint16_t h = Int21(0x3D02, 0, 0, 0x100);
    ASSERT_FALSE(cf);
    Int21(0x5700, h);
    ASSERT_FALSE(cf);
    uint16_t time = reg_cx, date = reg_dx;
    Int21(0x5701, h, time, date);
    EXPECT_FALSE(cf) << "the date it already has";
    // Bit 5 is the lowest bit of the minutes in a DOS time. Flipping it moves the time by one
    // minute and gives a valid time for any start value, for example minute 59 becomes 58.
    Int21(0x5701, h, static_cast<uint16_t>(time ^ 0x20), date);
    EXPECT_FALSE(cf) << "another date is stored";
    Int21(0x5700, h);
    EXPECT_EQ(reg_cx, static_cast<uint16_t>(time ^ 0x20));
    Int21(0x4301, 0, DOS_ATTR_ARCHIVE, 0x100);
    EXPECT_FALSE(cf) << "the attributes it already has";
    Int21(0x4301, 0, DOS_ATTR_DIRECTORY, 0x100);
    EXPECT_TRUE(cf) << "a file does not become a directory";
    EXPECT_EQ(Int21(0x6800, h), 0x6800);
    EXPECT_FALSE(cf);
}

TEST_F(DosKernel, ConsoleKeys) {
    // Handle 0 is standard input, which the shell has on CON.
    uint16_t con = 0;
    DOS_Device* dev = Devices[DOS_FindDevice("CON")];
    // A cursor key read one byte at a time: 00h, then its scan code without waiting.
    ASSERT_TRUE(dostest::TypeKeys({0x4800}));
    uint8_t b = 0xEE;
    uint16_t n = 1;
    ASSERT_TRUE(DOS_ReadFile(con, &b, &n));
    EXPECT_EQ(b, 0);
    // Bit 6 of the information word is set when there is nothing to read. It is clear here (8093h)
    // because of the kept scan code, and set in the 80D3h expected further down.
    EXPECT_EQ(dev->GetInformation(), 0x8093) << "the scan code is waiting";
    n = 1;
    ASSERT_TRUE(DOS_ReadFile(con, &b, &n));
    EXPECT_EQ(b, 0x48);
    // A typed line read in one go ends in CR LF, counted.
    ASSERT_TRUE(dostest::TypeKeys({0x1E61, 0x3062, 0x1C0D}));
    uint8_t line[128];
    n = 128;
    ASSERT_TRUE(DOS_ReadFile(con, line, &n));
    // Two letters and CR were typed; the LF is added by the device, which makes 4.
    EXPECT_EQ(n, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(line), 4), "ab\r\n");
    // An empty entry at the head of the BIOS buffer is dropped and reports nothing to read.
    uint16_t head = real_readw(0x40, 0x1A);
    // Head and tail of the keyboard buffer are at 0040:001A and 0040:001C. A tail one word past
    // the head makes exactly one entry, here a zero word. Asking for the information must move the
    // head up to the tail.
    real_writew(0x40, head, 0);
    real_writew(0x40, 0x1C, static_cast<uint16_t>(head + 2));
    EXPECT_EQ(dev->GetInformation(), 0x80D3);
    EXPECT_EQ(real_readw(0x40, 0x1A), real_readw(0x40, 0x1C));
}

}  // namespace

namespace {

TEST(DosMemoryLayout, StartLayoutPerMachine) {
    struct Case {
        const char* name;
        MachineKind kind;
        uint8_t last_type;
        uint16_t last_size;
        uint16_t pcjr_reserved;  // owner of the MCB at 17FFh, 0 when none
    } cases[] = {
        {"VGA", MACHINE_VGA, DOS_MCB::kLast, 0x9E77, 0},
        {"Tandy", MACHINE_TANDY, DOS_MCB::kLast, 0x9A78, 0},
        {"PCjr", MACHINE_PCJR, DOS_MCB::kMore, 0x1677, 0x0008},
    };
    for (const Case& c : cases) {
        guesttest::SetUpGuestMachine(1);
        // The machine kind has to be set before DOS_SetupMemory, which lays out the MCB chain
        // according to it.
        machine = c.kind;
        dos_infoblock.SetLocation(DOS_INFOBLOCK_SEG);
        DOS_SetupMemory();
        DOS_MCB free_block(0x0187);
        EXPECT_EQ(free_block.GetType(), c.last_type) << c.name;
        EXPECT_EQ(free_block.GetSize(), c.last_size) << c.name;
        EXPECT_EQ(DOS_MCB(0x016F).GetPSPSeg(), 8) << c.name;
        EXPECT_EQ(DOS_MCB(0x0176).GetPSPSeg(), 0x40) << c.name;
        if (c.pcjr_reserved) {
            EXPECT_EQ(DOS_MCB(0x17FF).GetPSPSeg(), c.pcjr_reserved) << c.name;
            EXPECT_EQ(DOS_MCB(0x2000).GetType(), DOS_MCB::kLast) << c.name;
        }
        // The current PSP owns what it gets: DOS itself here.
        DOS_SetCurrentPSP(8);
        // No block can hold FFFFh paragraphs, so the call fails and leaves the size of the largest
        // free block in paras. On a PCjr that is the upper block's 7FFFh, not the 1677h below.
        uint16_t seg, paras = 0xFFFF;
        EXPECT_FALSE(DOS_AllocateMemory(&seg, &paras)) << c.name;
        EXPECT_EQ(paras, c.kind == MACHINE_PCJR ? 0x7FFF : c.last_size) << c.name;
        // DOS_FreeMemory takes the segment of the memory, one above its MCB. 016Fh is an MCB
        // itself, and there is none at 016Eh.
        EXPECT_FALSE(DOS_FreeMemory(0x016F)) << c.name;
        EXPECT_EQ(dos.error_code, DOSERR_MB_ADDRESS_INVALID) << c.name;
        guesttest::TearDownGuestMachine();
    }
    // The machine kind is a global, so it is put back for the tests that run afterwards.
    machine = MACHINE_VGA;
}

}  // namespace

namespace {

TEST_F(DosKernel, LoadOnlyFillsTheBlockAndNamesTheProgram) {
    mkdir((dir + "/GAMES").c_str(), 0755);
    dostest::WriteHostFile(dir + "/GAMES/PLAY.EXE", guesttest::LoadGuest("dos_child"));
    const uint16_t psp = m.shell_psp;
    MEM_BlockWrite(PhysMake(psp, 0x100), "C:\\GAMES\\PLAY.EXE", 18);
    // First FCB on the unmounted Q:, second on the default drive.
    mem_writeb(PhysMake(psp, 0x180), 0);
    PhysPt fcb1 = PhysMake(psp, 0x1C0), fcb2 = PhysMake(psp, 0x1E0);
    for (uint32_t i = 0; i < 16; i++) {
        mem_writeb(fcb1 + i, 0);
        mem_writeb(fcb2 + i, 0);
    }
    // Drive 17 is Q:, counted from 1; the second FCB keeps 0 for the default drive.
    mem_writeb(fcb1, 17);
    DOS_ParamBlock block(PhysMake(psp, 0x200));
    block.Clear();
    block.exec.cmdtail = RealMake(psp, 0x180);
    block.exec.fcb1 = RealMake(psp, 0x1C0);
    block.exec.fcb2 = RealMake(psp, 0x1E0);
    block.SaveData();
    const uint16_t sp = reg_sp;
    // Function 4Bh with AL = 81h loads the program without running it. The child becomes the
    // current process, but the caller's registers stay, as the unchanged SP shows.
    Int21(0x4B81, 0x200, 0, 0x100);
    ASSERT_FALSE(cf);
    EXPECT_EQ(reg_sp, sp);
    block.LoadData();
    const uint16_t child = DOS_CurrentPSP();
    EXPECT_NE(child, psp);
    // The PSP is 100h bytes long, so the image begins 10h paragraphs above it.
    EXPECT_EQ(RealSeg(block.exec.initcsip), child + 0x10) << "CS of the image";
    // The start value of AX lies on the child's stack: AL = FFh because the first FCB names an
    // invalid drive, AH = 00h because the second is valid. That word takes SP from 100h down to
    // FEh.
    EXPECT_EQ(mem_readw(Real2Phys(block.exec.initsssp)), 0x00FF) << "FCB drive bytes below SS:SP";
    EXPECT_EQ(RealOff(block.exec.initsssp), 0x100 - 2);
    EXPECT_EQ(RunningProgram, "PLAY");
    char name[9];
    DOS_MCB(static_cast<uint16_t>(child - 1)).GetFileName(name);
    EXPECT_STREQ(name, "PLAY");
    // The environment ends in the program's full name.
    uint16_t env = DOS_PSP(child).GetEnvironment();
    char envtail[32] = {};
    MEM_BlockRead(PhysMake(env, 3), envtail, 20);
    // An empty environment is a single zero byte, so the word counting the strings that follow is
    // at offset 1 and the program's name at 3.
    EXPECT_EQ(mem_readw(PhysMake(env, 1)), 1);
    EXPECT_STREQ(envtail, "C:\\GAMES\\PLAY.EXE");
    // Loading made the child current, so the shell's PSP is restored before the child's memory is
    // released.
    DOS_SetCurrentPSP(psp);
    DOS_FreeProcessMemory(child);

    for (uint16_t ax : {0x4B82, 0x4B04}) {
        EXPECT_EQ(Int21(ax, 0x200, 0, 0x100), DOSERR_FORMAT_INVALID) << ax;
        EXPECT_TRUE(cf);
    }
    // A child PSP keeps the size value itself at offset 2.
    uint16_t seg, paras = 0x20;
    ASSERT_TRUE(DOS_AllocateMemory(&seg, &paras));
    // Function 55h takes the size value in SI, which Int21 does not load.
    reg_si = 0x1234;
    Int21(0x5500, 0, 0, seg);
    EXPECT_EQ(reg_al, 0xF0);
    EXPECT_EQ(DOS_PSP(seg).GetSize(), 0x1234);
    EXPECT_EQ(DOS_CurrentPSP(), seg);
    EXPECT_EQ(DOS_PSP(seg).GetParent(), psp);
}

}  // namespace

namespace {

TEST_F(DosKernel, Int27KeepsTheParagraphsOfDx) {
    // mov dx, 0101h; int 27h
    dostest::WriteHostFile(dir + "/KEEP.COM", {0xBA, 0x01, 0x01, 0xCD, 0x27});
    ASSERT_TRUE(m.Exec("KEEP.COM"));
    // AH = 3 says the program ended by staying resident, and AL is its exit code, 0.
    EXPECT_EQ(Int21(0x4D00), 0x0300);
    bool found = false;
    // Walks the MCB chain from its start. The limit of 100 steps ends the loop even if the chain
    // is damaged and never reaches a last block.
    for (uint16_t seg = dos.first_mcb, steps = 0; steps < 100; steps++) {
        DOS_MCB mcb(seg);
        char name[9];
        mcb.GetFileName(name);
        if (!std::strcmp(name, "KEEP")) {
            // The program's own block is the one owned by the PSP that starts directly above its
            // MCB.
            found = mcb.GetPSPSeg() == seg + 1;
            // DX counts bytes from the start of the PSP and is rounded up to paragraphs: 101h
            // bytes need 11h, since 10h would cover only 100h.
            EXPECT_EQ(mcb.GetSize(), 0x11);
        }
        if (mcb.GetType() == DOS_MCB::kLast) break;
        seg = mcb.Next();
    }
    EXPECT_TRUE(found);
}

}  // namespace

namespace {

// INT 25h and 26h leave the caller's flags on its stack: the test takes them off again.
uint16_t AbsoluteDisk(uint8_t intno, uint8_t drive, uint16_t count, uint16_t first, uint16_t seg, uint16_t off,
                      bool& carry) {
    const uint16_t sp = reg_sp;
    // Drives count from 0 here, so 3 is D:. A count of FFFFh changes the meaning of DS:BX: it then
    // points to a packet, not to the data.
    reg_al = drive;
    reg_cx = count;
    reg_dx = first;
    SegSet16(ds, seg);
    reg_bx = off;
    CALLBACK_RunRealInt(intno);
    carry = (reg_flags & FLAG_CF) != 0;
    reg_sp = sp;
    return reg_ax;
}

TEST_F(DosKernel, AbsoluteSectorsOfAnImageDrive) {
    const std::string image = dir + "/floppy.img";
    ASSERT_EQ(system(("mkfs.fat -C -F 12 '" + image + "' 1440 > /dev/null").c_str()), 0);
    auto* fd = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
    ASSERT_TRUE(fd->mounted);
    Drives[3] = fd;
    const uint16_t buf = 0x3000;
    bool carry = true;
    EXPECT_EQ(AbsoluteDisk(0x25, 3, 1, 0, buf, 0, carry), 0);
    EXPECT_FALSE(carry);
    EXPECT_EQ(mem_readw(PhysMake(buf, 510)), 0xAA55) << "the boot sector";
    char fs[6] = {};
    MEM_BlockRead(PhysMake(buf, 0x36), fs, 5);
    EXPECT_STREQ(fs, "FAT12");
    // Two sectors written at 100, read back from the image file.
    for (uint32_t i = 0; i < 1024; i++) mem_writeb(PhysMake(buf, static_cast<uint16_t>(0x1000 + i)), static_cast<uint8_t>(i * 7));
    EXPECT_EQ(AbsoluteDisk(0x26, 3, 2, 100, buf, 0x1000, carry), 0);
    EXPECT_FALSE(carry);
    // The packet form: sector 100 through a far pointer.
    PhysPt packet = PhysMake(buf, 0x3000);
    // The packet holds the first sector as 32 bits, then the count, then the buffer's offset and
    // segment.
    mem_writed(packet, 100);
    mem_writew(packet + 4, 1);
    mem_writew(packet + 6, 0x4000);
    mem_writew(packet + 8, buf);
    EXPECT_EQ(AbsoluteDisk(0x25, 3, 0xFFFF, 0, buf, 0x3000, carry), 0);
    EXPECT_EQ(mem_readb(PhysMake(buf, 0x4003)), 21);
    // Beyond the volume, and on drives that have no sectors.
    EXPECT_EQ(AbsoluteDisk(0x25, 3, 2, 2879, buf, 0, carry), 0x0408);
    EXPECT_TRUE(carry);
    EXPECT_EQ(AbsoluteDisk(0x25, 20, 1, 0, buf, 0, carry), 0x8002);
    EXPECT_TRUE(carry);
    // A host-folder C: has no sectors: refused, nothing made up in the buffer.
    mem_writew(PhysMake(buf, 0x1C), 0);
    EXPECT_EQ(AbsoluteDisk(0x25, 2, 1, 0, buf, 0, carry), 0x8002);
    EXPECT_TRUE(carry);
    EXPECT_EQ(AbsoluteDisk(0x26, 2, 1, 0, buf, 0, carry), 0x8002);
    EXPECT_TRUE(carry);
    EXPECT_EQ(mem_readw(PhysMake(buf, 0x1C)), 0);
    // Unmounted, the image file holds what was written.
    delete Drives[3];
    Drives[3] = nullptr;
    std::string raw = dostest::ReadHostFile(image);
    ASSERT_GE(raw.size(), 102u * 512);
    EXPECT_EQ(static_cast<uint8_t>(raw[100 * 512 + 3]), 21);
    EXPECT_EQ(static_cast<uint8_t>(raw[101 * 512 + 1]), static_cast<uint8_t>(513 * 7));
}

// A volume that ends before its image does: the sectors past the volume's last are refused
// although the file holds them, and the image bytes there stay as they were.
TEST_F(DosKernel, AbsoluteSectorsStopAtTheVolumesEnd) {
    const std::string image = dir + "/short.img";
    constexpr uint32_t kVolume = 2016;  // 1008 KB of the file's 1440 KB
    // The whole file is filled with Z first, so a stray write past the volume can be seen. The
    // volume is then made over the first 1008 KB only, which is 2016 sectors or 56 cylinders of 2
    // heads and 18 sectors.
    ASSERT_EQ(system(("head -c 1474560 /dev/zero | tr '\\0' Z > '" + image + "' && mkfs.fat -F 12 -g 2/18 -M 0xF0 '" +
                      image + "' 1008 > /dev/null 2>&1").c_str()), 0);
    auto* fd = new fatDrive(image.c_str(), 0, 0, 0, 0, 0);
    ASSERT_TRUE(fd->mounted);
    // The limit must come from the volume's own size and not from the file's, which would give
    // 2880.
    ASSERT_EQ(fd->getSectorCount(), kVolume);
    Drives[3] = fd;
    const uint16_t buf = 0x3000;
    // Packets for the sector after the volume: reads go to 1000h, writes come from 0.
    for (uint16_t off : {0x3000, 0x3010}) {
        const PhysPt packet = PhysMake(buf, off);
        mem_writed(packet, kVolume);
        mem_writew(packet + 4, 1);
        mem_writew(packet + 6, off == 0x3000 ? 0x1000 : 0);
        mem_writew(packet + 8, buf);
    }
    // Two sectors of A5h are the source for the writes. Reads land at 1000h so that they leave
    // this source intact.
    for (uint32_t i = 0; i < 1024; i++) mem_writeb(PhysMake(buf, static_cast<uint16_t>(i)), 0xA5);
    struct Case {
        const char* what;
        uint8_t intno;
        uint16_t count, first, off;
        uint16_t ax;
    } cases[] = {
        {"read the last sector", 0x25, 1, kVolume - 1, 0x1000, 0},
        {"read the one after", 0x25, 1, kVolume, 0x1000, 0x0408},
        {"read across the end", 0x25, 2, kVolume - 1, 0x1000, 0x0408},
        {"read the one after by packet", 0x25, 0xFFFF, 0, 0x3000, 0x0408},
        {"write the one after", 0x26, 1, kVolume, 0, 0x0408},
        {"write across the end", 0x26, 2, kVolume - 1, 0, 0x0408},
        {"write the one after by packet", 0x26, 0xFFFF, 0, 0x3010, 0x0408},
    };
    for (const Case& c : cases) {
        bool carry = false;
        EXPECT_EQ(AbsoluteDisk(c.intno, 3, c.count, c.first, buf, c.off, carry), c.ax) << c.what;
        EXPECT_EQ(carry, c.ax != 0) << c.what;
    }
    delete Drives[3];
    Drives[3] = nullptr;
    const std::string raw = dostest::ReadHostFile(image);
    ASSERT_EQ(raw.size(), 1474560u);
    // The Z bytes must run unbroken from offset 2016 * 512 = 1032192 to the end of the file.
    EXPECT_EQ(raw.find_first_not_of('Z', kVolume * 512), std::string::npos) << "the bytes past the volume";
    // Only the write across the end touches sector 2015. It is refused at the second sector, but
    // the first has been written by then and stays.
    EXPECT_EQ(static_cast<uint8_t>(raw[(kVolume - 1) * 512]), 0xA5) << "the volume's last sector took the write";
}

}  // namespace
