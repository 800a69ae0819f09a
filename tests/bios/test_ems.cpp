// The EMS driver: a DOS program through INT 67h and the page frame, and the worst values a
// program can hand the mapping, map and move functions.

#include <gtest/gtest.h>

#include "bios/bios_extras_rig.h"
#include "cpu/cpu.h"

namespace {

using extrastest::ExtrasMachine;
using guesttest::BiosRegs;

// Fixture with the EMS driver set up on a fresh machine for each test. The tests reach it in two
// ways: a DOS program started with Run, whose recorded results are compared afterwards, and single
// calls through Int67, which suit bad arguments better.
class EmsDriver : public ::testing::Test {
protected:
    void SetUp() override { x.SetUp("karvel_ems"); }
    void TearDown() override { x.TearDown(); }
    // Issues one INT 67h and returns the registers afterwards: the status is in AH, with 0 for
    // success, and function 43h hands its new handle back in DX. The pointer registers come last,
    // in the order SI, DI, ES.
    BiosRegs Int67(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0,
                   uint16_t di = 0, uint16_t es = 0) {
        BiosRegs in;
        in.ax = ax;
        in.bx = bx;
        in.cx = cx;
        in.dx = dx;
        in.si = si;
        in.di = di;
        in.es = es;
        return guesttest::CallBios(0x67, in);
    }
    ExtrasMachine x;
};

TEST_F(EmsDriver, PagesThroughTheFrameSavedMapsAndMovesFromAProgram) {
    // The comparison means nothing if the program did not run, so a failed run ends the test here.
    ASSERT_TRUE(x.Run("ems_pages", "EMS.COM"));
    // The name words are little-endian text: 4D45h is 'E', 'M' and 3058h is 'X', '0', the two ends
    // of EMMXXXX0. A handle holds one saved map, so a second save gives 8Dh, and restoring uses it
    // up, so a second restore gives 8Eh.
    extrastest::CheckResults(x, {{"device name", 0x4D45},
                                 {"device name end", 0x3058},
                                 {"status", 0},
                                 {"frame segment", 0xE000},
                                 {"allocate 4 pages", 0},
                                 {"map", 0},
                                 {"page 0 in frame page 1", 0x1111},
                                 {"page 1 in frame page 0", 0x2222},
                                 {"save map", 0},
                                 {"save twice", 0x8D},
                                 {"restore map", 0},
                                 {"page 1 back in frame page 0", 0x2222},
                                 {"restore without a saved map", 0x8E},
                                 {"move into page 3", 0},
                                 {"moved data in page 3", 0x5678},
                                 {"pages of the handle", 4},
                                 {"INT 15h AH=88h", 0},
                                 {"free", 0},
                                 {"freed handle", 0x83}});
}

// The calling program runs with DS = ES = 2000h: DS:SI and ES:DI of the table calls point at
// 2000:8000h.
constexpr uint16_t kSeg = 0x2000;
constexpr uint16_t kOff = 0x8000;
// The same place as a linear address: 2000h * 16 + 8000h = 28000h. It has to follow kSeg and kOff
// if they change.
constexpr PhysPt kBuf = 0x28000;

TEST_F(EmsDriver, WorstHandlesPagesMapsAndMovesGiveErrorCodes) {
    // The handle gets a single page, so logical page 0 is its only valid one and page 1 is already
    // an error. The tables below rely on that size.
    BiosRegs r = Int67(0x4300, 1);
    ASSERT_EQ(r.ah(), 0);
    const uint16_t h = r.dx;
    ASSERT_EQ(Int67(0x4400, 0, 0, h).ah(), 0);
    // The codes tell the faults apart: 83h for an unknown handle, 8Ah for a logical page outside
    // the handle, 8Bh for a frame page above 3, 88h for more pages than exist, 89h for a request
    // of none and 8Fh for a bad subfunction.
    const struct Case {
        const char* what;
        uint16_t ax, bx, cx, dx;
        uint8_t code;
    } cases[] = {
        {"map frame page 4", 0x4404, 0, 0, h, 0x8B},
        {"map frame page FFh", 0x44FF, 0, 0, h, 0x8B},
        {"map handle 200", 0x4400, 0, 0, 200, 0x83},
        {"map handle FFFFh", 0x4400, 0, 0, 0xFFFF, 0x83},
        {"map logical page 1 of a 1-page handle", 0x4400, 1, 0, h, 0x8A},
        {"map logical page FFFEh", 0x4400, 0xFFFE, 0, h, 0x8A},
        {"allocate 0", 0x4300, 0, 0, 0, 0x89},
        {"allocate beyond memory", 0x4300, 0x7FFF, 0, 0, 0x88},
        {"free handle 200", 0x4500, 0, 0, 200, 0x83},
        {"pages of a free handle", 0x4C00, 0, 0, 150, 0x83},
        {"save into handle FFFFh", 0x4700, 0, 0, 0xFFFF, 0x83},
        {"reallocate handle 200", 0x5100, 1, 0, 200, 0x83},
        {"reallocate beyond memory", 0x5100, 0x7FFF, 0, h, 0x88},
        {"name of handle 200", 0x5300, 0, 0, 200, 0x83},
        {"bad subfunction", 0x4E07, 0, 0, 0, 0x8F},
    };
    for (const Case& c : cases) EXPECT_EQ(Int67(c.ax, c.bx, c.cx, c.dx).ah(), c.code) << c.what;

    // A move: 10 bytes from conventional memory into page 0 at offset 16380; a length past
    // 1 MB; a handle beyond the table.
    const struct Move {
        // The handle ends at byte 16384. Offset 16380 plus 10 bytes gives 16390 and offset 1 plus
        // 16384 gives 16385, both too far, while 16384 bytes from offset 0 fit exactly and must
        // succeed.
        const char* what;
        uint32_t length;
        uint16_t handle, offset, page;
        uint8_t code;
    } moves[] = {
        {"past the handle's last page", 10, h, 16380, 0, 0x8A},
        {"logical page beyond the handle", 1, h, 0, 1, 0x8A},
        {"length FFFFFFFFh", 0xFFFFFFFF, h, 0, 0, 0x96},
        {"length past the pages with the offset", 16384, h, 1, 0, 0x8A},
        {"handle 200", 1, 200, 0, 0, 0x83},
        {"a whole page", 16384, h, 0, 0, 0},
    };
    for (const Move& m : moves) {
        // Builds the move record: length at +0, then a source and a destination of seven bytes
        // each, made of type, handle, offset and segment or page. Source type 0 is conventional
        // memory, here 2000:0100; destination type 1 is expanded memory.
        phys_writed(kBuf, m.length);
        phys_writeb(kBuf + 4, 0);
        phys_writew(kBuf + 5, 0);
        phys_writew(kBuf + 7, 0x100);
        phys_writew(kBuf + 9, kSeg);
        phys_writeb(kBuf + 0x0B, 1);
        phys_writew(kBuf + 0x0C, m.handle);
        phys_writew(kBuf + 0x0E, m.offset);
        phys_writew(kBuf + 0x10, m.page);
        EXPECT_EQ(Int67(0x5700, 0, 0, 0, kOff, 0, kSeg).ah(), m.code) << m.what;
    }

    // A frame map naming handles and pages that do not exist: those frame pages end unmapped,
    // and the VCPI page lookup finds nothing there.
    for (uint32_t i = 0; i < 4; i++) {
        // Entries are four bytes, handle then logical page. Entry 0 is valid; entries 1 to 3 name
        // handles FFFDh, FFFCh and FFFBh with page 1234h. The call as a whole still reports
        // success.
        phys_writew(kBuf + 4 * i, static_cast<uint16_t>(i == 0 ? h : 0xFFFE - i));
        phys_writew(kBuf + 4 * i + 2, static_cast<uint16_t>(i == 0 ? 0 : 0x1234));
    }
    EXPECT_EQ(Int67(0x4E01, 0, 0, 0, kOff, 0, kSeg).ah(), 0);
    // CX is a 4 KB page number, so E0h means address E0000h, the start of the frame. A frame page
    // spans four of them: E4h opens frame page 1 and EFh is the last of frame page 3.
    EXPECT_EQ(Int67(0xDE06, 0, 0xE0).ah(), 0) << "frame page 0 still mapped";
    EXPECT_EQ(Int67(0xDE06, 0, 0xE4).ah(), 0x8B) << "frame page 1 unmapped";
    EXPECT_EQ(Int67(0xDE06, 0, 0xEF).ah(), 0x8B) << "frame page 3 unmapped";
    // A partial map with a slot beyond the 64 of the first megabyte.
    phys_writew(kBuf, 1);
    // Slots are 16 KB each, so 0 to 63 cover the first megabyte and 40h (64) is the first one
    // beyond it.
    phys_writeb(kBuf + 2, 0x40);
    EXPECT_EQ(Int67(0x4F01, 0, 0, 0, kOff, 0, kSeg).ah(), 0x8B);
    // VCPI page release of a page the server never handed out.
    EXPECT_EQ(Int67(0xDE05).ah(), 0x8A);
    // INT 4Bh function 81h.
    BiosRegs v;
    v.ax = 0x8100;
    const BiosRegs out = guesttest::CallBios(0x4B, v);
    EXPECT_TRUE(out.cf());
    EXPECT_EQ(out.ax, 0x0001);
}

}  // namespace

namespace {

// Which segments each mode maps pages at, and what the device offers.
TEST(EmsModes, SegmentsAndTheImportRecordByMode) {
    // The at columns hold the expected status of mapping a page at that segment, 00h when the mode
    // accepts it and 8Bh when it refuses. The last column says whether the device's control
    // channel read succeeds.
    const struct Case {
        const char* ems;
        uint8_t at4000, atA000, atD000, atE400;
        bool importRecord;
    } cases[] = {
        {"true", 0x00, 0x00, 0x00, 0x00, true},
        {"emsboard", 0x8B, 0x00, 0x8B, 0x00, false},
        {"emm386", 0x00, 0x00, 0x00, 0x00, true},
    };
    for (const Case& c : cases) {
        extrastest::ExtrasMachine x;
        // The mode is given when the machine is set up, so each row needs a machine of its own,
        // with a handle allocated on it.
        x.SetUp("karvel_ems_modes", c.ems);
        guesttest::BiosRegs in;
        in.ax = 0x4300;
        in.bx = 1;
        const uint16_t h = guesttest::CallBios(0x67, in).dx;
        const uint16_t segments[] = {0x4000, 0xA000, 0xD000, 0xE400};
        const uint8_t expected[] = {c.at4000, c.atA000, c.atD000, c.atE400};
        for (uint32_t i = 0; i < 4; i++) {
            // One (logical page, segment) pair at 2000:8000h, then unmapped again.
            phys_writew(0x28000, 0);
            phys_writew(0x28002, segments[i]);
            // Subfunction 01h of function 50h takes segment addresses in place of frame page
            // numbers. CX is the number of pairs and DX the handle that owns the pages.
            in.ax = 0x5001;
            in.cx = 1;
            in.dx = h;
            in.si = 0x8000;
            EXPECT_EQ(guesttest::CallBios(0x67, in).ah(), expected[i]) << c.ems << " " << segments[i];
            // Logical page FFFFh unmaps. The registers still hold the map call, so only the table
            // changes. The status is not checked, since a refused segment was never mapped.
            phys_writew(0x28000, 0xFFFF);
            guesttest::CallBios(0x67, in);
        }
        const uint8_t slot = DOS_FindDevice("EMMXXXX0");
        // The slot is used as an index into Devices below, so a missing device has to stop the
        // test here.
        ASSERT_LT(slot, DOS_DEVICES) << c.ems;
        const PhysPt buf = 0x28100;
        // The buffer serves both ways: its first byte selects what to read, and the reply
        // overwrites it.
        phys_writeb(buf, 0x01);
        uint16_t count = 0;
        EXPECT_EQ(Devices[slot]->ReadFromControlChannel(buf, 6, &count), c.importRecord) << c.ems;
        if (c.importRecord) {
            // The first four bytes of the reply are the physical address of the record, which is
            // why it is read with the phys functions and not through a segment.
            const PhysPt record = phys_readd(buf);
            EXPECT_EQ(phys_readw(record + 2), 0x019D) << c.ems;
            EXPECT_EQ(phys_readb(record + 0x18A), 0x74) << c.ems;
        }
        x.TearDown();
    }
}

// Fixture for the VCPI test on a machine of its own. The check in TearDown comes after the machine
// is shut down, because until then the processor may still be running under the monitor.
class VcpiServer : public ::testing::Test {
protected:
    void SetUp() override { x.SetUp("karvel_vcpi"); }
    void TearDown() override {
        x.TearDown();
        EXPECT_FALSE(cpu.pmode) << "the EMS shut-down returns the processor to real mode";
    }
    extrastest::ExtrasMachine x;
};

TEST_F(VcpiServer, AnExtenderSwitchesToProtectedModeAndBackUnderTheMonitor) {
    ASSERT_TRUE(x.Run("vcpi_switch", "VCPI.COM"));
    // The results follow the program through real mode, protected mode and virtual-8086 mode. The
    // page table pointer advances by 400h because 256 entries of 4 bytes describe the first
    // megabyte in 4 KB pages. Releasing a page twice gives 8Ah, and 200h at the end is the
    // interrupt flag, bit 9 of the flags register.
    extrastest::CheckResults(x, {{"installation check in real mode", 0},
                                 {"version", 0x0100},
                                 {"interface", 0},
                                 {"page table advanced", 0x400},
                                 {"entry 255", 0x110},
                                 {"allocate a page", 0},
                                 {"release it", 0},
                                 {"release it again", 0x8A},
                                 {"page 20h", 0x2000},
                                 {"ran in protected mode", 0x1234},
                                 {"PE there", 1},
                                 {"free pages through the entry", 0},
                                 {"some free", 1},
                                 {"PE in virtual-8086 mode", 1},
                                 {"installation check there", 0},
                                 {"DOS call reflected", 0},
                                 {"after the port beyond the map", 0xAA},
                                 {"LGDT raised as INT 6", 1},
                                 {"HLT waited for a timer tick", 1},
                                 {"interrupts on after the HLT", 0x200}});
}

}  // namespace
