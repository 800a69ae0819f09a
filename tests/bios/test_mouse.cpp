// The mouse driver seen from DOS programs: INT 33h, the event routine fed through the
// frontend's mouse entries, the pointer drawn in text and graphics memory, the state block.

#include <gtest/gtest.h>

#include "bios/bios_extras_rig.h"

namespace {

using extrastest::ExtrasMachine;

class MouseDriver : public ::testing::Test {
protected:
    void SetUp() override {
        x.SetUp("karvel_mouse");
        extrastest::Hook() = [](uint16_t ax) {
            switch (ax) {
            case 1: Mouse_CursorMoved(16.0f, 16.0f, 0.0f, 0.0f, true); break;
            case 2: Mouse_ButtonPressed(0); break;
            case 3: Mouse_ButtonReleased(0); break;
            case 4: Mouse_CursorMoved(0.0f, 3.0f, 0.0f, 0.0f, true); break;
            default: break;
            }
        };
    }
    void TearDown() override { x.TearDown(); }
    ExtrasMachine x;
};

TEST_F(MouseDriver, ResetRangesEventRoutineCountersAndStateFromAProgram) {
    ASSERT_TRUE(x.Run("mouse_driver", "MOUSE.COM"));
    // Motion of 16, 16 at the default scales: 16 pixels right, 8 down, 16 mickeys each way.
    extrastest::CheckResults(x, {{"reset", 0xFFFF},
                                 {"buttons", 3},
                                 {"X after reset", 320},
                                 {"Y after reset: 100 in steps of 8", 96},
                                 {"X beyond the range: its end", 600},
                                 {"Y below the range: its start", 16},
                                 {"range min X", 40},
                                 {"range min Y", 16},
                                 {"range max X", 600},
                                 {"range max Y", 150},
                                 {"routine calls", 3},
                                 {"move: type", 0x01},
                                 {"move: buttons", 0},
                                 {"move: X", 216},
                                 {"move: Y", 88},
                                 {"press: type", 0x02},
                                 {"press: buttons", 1},
                                 {"press: X", 216},
                                 {"press: Y", 88},
                                 {"release: type", 0x04},
                                 {"release: buttons", 0},
                                 {"release: X", 216},
                                 {"release: Y", 88},
                                 {"pointer cell inverted, cell left restored", 0x0770},
                                 {"mickeys X", 16},
                                 {"mickeys Y", 16},
                                 {"left presses", 1},
                                 {"left press X", 216},
                                 {"middle presses (BX=7)", 0},
                                 {"version through the far-call entry", 0x0805},
                                 {"state size", 488},
                                 {"X from the restored state", 216},
                                 {"Y from the restored state", 88},
                                 {"reset after a junk state", 0xFFFF},
                                 {"X after that reset", 320}});
    const MouseView v = MOUSE_View();
    EXPECT_EQ(v.buttons, 0);
    EXPECT_LE(v.pending, 32);
}

// The graphics pointer in mode 13h: the arrow's pixels over the screen, clipping at the
// bottom-right corner, and the screen put back when it moves or hides.
TEST_F(MouseDriver, GraphicsPointerDrawsClipsAndRestoresInMode13h) {
    ASSERT_TRUE(x.Run("mouse_gfx", "MOUSEG.COM"));
    extrastest::CheckResults(x, {{"row 0, col 0: both masks clear", 0x00},
                                 {"row 1, col 1: cursor mask", 0x0F},
                                 {"row 0, col 15: screen shows through", 0x22},
                                 {"row 12, col 2: screen", 0x22},
                                 {"row 12, col 5: cursor", 0x0F},
                                 {"row 16: below the pointer", 0x22},
                                 {"X 639 reaches column 319", 0x00},
                                 {"old place restored", 0x22},
                                 {"row 1 col 1 of the old place restored", 0x22},
                                 {"hidden: screen back", 0x22}});
}

TEST_F(MouseDriver, Ps2HandlerGetsPacketsOfTheFrontendsMotion) {
    ASSERT_TRUE(x.Run("mouse_ps2", "MOUSEP.COM"));
    // 3 rows down: 1.5 pixels, counted double while the PS/2 device is on; the packet counts up.
    extrastest::CheckResults(x, {{"enable without a handler: error 5", 5},
                                 {"... carry set", 1},
                                 {"enable with one", 0},
                                 {"... carry clear", 0},
                                 {"handler calls", 1},
                                 {"status: always-1 bit, dy negative", 0x28},
                                 {"dx", 0x00},
                                 {"dy", 0xFD},
                                 {"last word", 0}});
}

// The text pointer: the cell under it inverted, an exclusion area that keeps it off, the
// hardware pointer through the CRTC on page 1, and 40-column modes halving X.
TEST_F(MouseDriver, TextPointerCellsExclusionAndHardwareCursor) {
    auto call = [](uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t si = 0,
                   uint16_t di = 0) {
        guesttest::BiosRegs in;
        in.ax = ax;
        in.bx = bx;
        in.cx = cx;
        in.dx = dx;
        in.si = si;
        in.di = di;
        return guesttest::CallBios(0x33, in);
    };
    dostest::FillScreen('x', 0x1E);
    call(0x0000);
    call(0x0004, 0, 100, 50);
    call(0x0001);
    EXPECT_EQ(dostest::ScreenAttr(6, 12), 0x61) << "colours inverted, blink and intensity off";
    EXPECT_EQ(dostest::ScreenChar(6, 12), 'x');
    call(0x0010, 0, 96, 48, 104, 56);  // the area covers the pointer
    EXPECT_EQ(dostest::ScreenAttr(6, 12), 0x1E) << "excluded: the cell is put back";
    call(0x0004, 0, 300, 100);
    EXPECT_EQ(dostest::ScreenAttr(12, 37), 0x61) << "outside the area it is drawn";
    call(0x0004, 0, 100, 50);
    EXPECT_EQ(dostest::ScreenAttr(6, 12), 0x1E);
    call(0x0001);  // show switches the area off
    EXPECT_EQ(dostest::ScreenAttr(6, 12), 0x61);
    EXPECT_EQ(dostest::ScreenAttr(12, 37), 0x1E);
    call(0x0002);
    EXPECT_EQ(dostest::ScreenAttr(6, 12), 0x1E) << "hidden";

    // Hardware pointer at 0, 0 of page 1 (page length 1000h): the cursor moves to 0800h.
    guesttest::BiosRegs page;
    page.ax = 0x0501;
    guesttest::CallBios(0x10, page);
    call(0x000A, 1, 6, 7);
    call(0x0004, 0, 0, 0);
    call(0x0001);
    EXPECT_EQ(int10test::Adapter().crtc[0x0E], 0x08);
    EXPECT_EQ(int10test::Adapter().crtc[0x0F], 0x00);
    call(0x0002);
    page.ax = 0x0500;
    guesttest::CallBios(0x10, page);

    // Mode 1: 40 columns, X divided by 16.
    guesttest::BiosRegs mode;
    mode.ax = 0x0001;
    guesttest::CallBios(0x10, mode);
    call(0x0000);
    call(0x0004, 0, 320, 96);
    call(0x0001);
    EXPECT_EQ(mem_readb(0xB8000 + (12 * 40 + 20) * 2 + 1), 0x70) << "attribute 07h inverted";
}

// The coordinate space follows the video mode.
TEST_F(MouseDriver, RangesAndGranularityFollowTheMode) {
    const struct Case {
        uint16_t mode;
        uint16_t maxX, maxY;
        uint16_t x, y;  // reported after INT 33h 04h to 333, 77
    } cases[] = {
        {0x0003, 639, 199, 328, 72}, {0x0001, 639, 199, 320, 72}, {0x0013, 639, 199, 332, 77},
        {0x0012, 639, 479, 333, 77}, {0x0010, 639, 349, 333, 77}, {0x0006, 639, 199, 333, 77},
    };
    for (const Case& c : cases) {
        guesttest::BiosRegs in;
        in.ax = c.mode;
        guesttest::CallBios(0x10, in);
        in.ax = 0x0026;
        guesttest::BiosRegs out = guesttest::CallBios(0x33, in);
        EXPECT_EQ(out.cx, c.maxX) << c.mode;
        EXPECT_EQ(out.dx, c.maxY) << c.mode;
        in.ax = 0x0004;
        in.cx = 333;
        in.dx = 77;
        guesttest::CallBios(0x33, in);
        in.ax = 0x0003;
        out = guesttest::CallBios(0x33, in);
        EXPECT_EQ(out.cx, c.x) << c.mode;
        EXPECT_EQ(out.dx, c.y) << c.mode;
    }
    // A horizontal range given the wrong way round in mode 0Dh.
    guesttest::BiosRegs in;
    in.ax = 0x000D;
    guesttest::CallBios(0x10, in);
    in.ax = 0x0007;
    in.cx = 20;
    in.dx = 10;
    guesttest::CallBios(0x33, in);
    in.ax = 0x0031;
    const guesttest::BiosRegs out = guesttest::CallBios(0x33, in);
    EXPECT_EQ(out.ax, 10);
    EXPECT_EQ(out.cx, 20);
    EXPECT_EQ(out.dx, 199);
}

// Without XMS and EMS, INT 15h AH=88h reports the extended memory again.
TEST(ExtendedMemory, ReportedOnlyWhileNoMemoryManagerHoldsIt) {
    const struct Case {
        const char* ems;
        bool xms;
        bool reported;
    } cases[] = {{"false", false, true}, {"false", true, false}, {"true", false, false}, {"emsboard", false, false}};
    for (const Case& c : cases) {
        ExtrasMachine x;
        x.SetUp("karvel_ext", c.ems, c.xms);
        guesttest::BiosRegs in;
        in.ax = 0x8800;
        const guesttest::BiosRegs out = guesttest::CallBios(0x15, in);
        EXPECT_EQ(out.ax, c.reported ? 15u * 1024u : 0u) << c.ems << " " << c.xms;
        x.TearDown();
    }
}

}  // namespace
