// On-screen keyboard against the machine's keyboard controller: port 0's joypad shows it, moves
// the highlight and types keys that come out of port 60h as scan codes; modifiers latch until the
// next ordinary key; each presented frame is composed pixel for pixel from the layout, the ROM
// font and the frame under it; hiding it hands the frontend the frame itself again.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bios/int10.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "frontend/vkbd.h"
#include "test_vkbd_picture.h"
#include "hardware/inout.h"
#include "hardware/keyboard.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/setup.h"
#include "platform/virezedo.h"
#include "support/scan_codes.h"

namespace {

using namespace vkbd_picture;

constexpr int32_t kCyclesPerMs = 1000000;

// What the fake frontend reports and what it was shown.
struct Frontend {
    std::map<unsigned, bool> pad;  // port 0 joypad
    std::vector<uint32_t> picture;
    bool repeated = false;
    const void* data = nullptr;
    uint32_t width = 0, height = 0;
    size_t pitch = 0;
    uint32_t frames = 0;
};

Frontend fe;

int16_t InputState(unsigned port, unsigned device, unsigned, unsigned id) {
    if (port != 0 || device != RETRO_DEVICE_JOYPAD) return 0;
    auto it = fe.pad.find(id);
    return it != fe.pad.end() && it->second ? 1 : 0;
}

void Video(const void* data, unsigned width, unsigned height, size_t pitch) {
    fe.frames++;
    fe.data = data;
    fe.repeated = data == nullptr;
    fe.width = width;
    fe.height = height;
    fe.pitch = pitch;
    if (!data) return;
    // A malformed frame passed through (pitch short of the width) is read no further than its rows.
    const size_t row = pitch < width * 4u ? pitch : width * 4u;
    fe.picture.assign(static_cast<size_t>(width) * height, 0);
    for (unsigned y = 0; y < height; y++)
        std::memcpy(&fe.picture[static_cast<size_t>(y) * width], static_cast<const uint8_t*>(data) + y * pitch, row);
}

std::vector<uint32_t> Pattern(uint32_t width, uint32_t height, uint32_t seed) {
    std::vector<uint32_t> frame(static_cast<size_t>(width) * height);
    std::mt19937 random(seed);
    for (uint32_t& p : frame) p = random() & 0xFFFFFF;
    return frame;
}


class OnScreenKeyboard : public ::testing::Test {
protected:
    void SetUp() override {
        fe = Frontend();
        input_cb = InputState;
        savedVideo = video_cb;
        video_cb = Video;
        karvel_exit = false;
        config.reset(new Config(nullptr));
        control = config.get();
        vkbd_enabled = true;
        VKBD_Reset();
        Build();
    }
    void TearDown() override {
        VKBD_Disable();
        VKBD_Reset();
        TakeDown();
        control = nullptr;
        config.reset();
        input_cb = nullptr;
        video_cb = savedVideo;
    }

    static void Build() {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(16);
        PIC_Setup(false);
        reg_flags = 0x2;
        CPU_CycleMax = kCyclesPerMs;
        CPU_CycleLeft = kCyclesPerMs;
        CPU_Cycles = 0;
        TIMER_Setup();
        KEYBOARD_Setup(MACHINE_VGA);
    }
    static void TakeDown() {
        KEYBOARD_Release();
        TIMER_Release();
        PIC_Release();
        MEM_Release();
    }

    // Scan codes the BIOS handler would read at each rise of IRQ 1.
    static std::vector<uint8_t> ScanCodes(double for_ms = 40.0) {
        return guesttest::RunForScanCodes(for_ms);
    }

    // One frame with these buttons down and every other up.
    static void Frame(std::initializer_list<unsigned> down = {}) {
        fe.pad.clear();
        for (unsigned id : down) fe.pad[id] = true;
        VKBD_Input();
    }
    // A button pressed for a frame and released the next.
    static void Tap(unsigned id) {
        Frame({id});
        Frame();
    }
    static void Show() {
        ASSERT_FALSE(VKBD_Visible());
        Tap(RETRO_DEVICE_ID_JOYPAD_SELECT);
        ASSERT_TRUE(VKBD_Visible());
    }

    // The highlighted cell, found from the composed picture of a 640x480 frame.
    static Cell Highlighted() {
        std::vector<uint32_t> frame(640 * 480, 0);
        VKBD_Present(frame.data(), true, 640, 480, 640 * 4);
        for (uint32_t r = 0; r < 6; r++) {
            uint32_t units = 0;
            for (uint32_t k = 0; k < kLayout[r].size(); k++) {
                const uint32_t x = 636 * units / 60;
                units += kLayout[r][k].width;
                if (fe.picture[(480 - 88 + 3 + 14 * r) * 640 + x + 3] == kHighlight) return {r, k, kHighlight};
            }
        }
        return {99, 99, 0};
    }

    std::unique_ptr<Config> config;
    retro_video_refresh_t savedVideo = nullptr;
};

TEST_F(OnScreenKeyboard, HiddenHandsOverTheFrameOrARepeat) {
    std::vector<uint32_t> frame = Pattern(64, 48, 1);
    VKBD_Present(frame.data(), true, 64, 48, 64 * 4);
    EXPECT_EQ(fe.data, frame.data());
    EXPECT_EQ(fe.width, 64u);
    EXPECT_EQ(fe.pitch, 256u);
    VKBD_Present(frame.data(), false, 64, 48, 64 * 4);
    EXPECT_TRUE(fe.repeated);
}

TEST_F(OnScreenKeyboard, ComposedPictureMatchesTheLayoutPixelForPixel) {
    struct Case {
        const char* name;
        uint32_t width, height;
        bool top;
        uint32_t outWidth, outHeight;
    };
    const Case cases[] = {
        {"320x200 doubled, bottom", 320, 200, false, 640, 400},
        {"320x200 doubled, top", 320, 200, true, 640, 400},
        {"640x480 kept", 640, 480, false, 640, 480},
        {"720x400 kept", 720, 400, false, 720, 400},
        {"1024x768 kept", 1024, 768, true, 1024, 768},
        {"80 lines, doubled to 160, has the keyboard", 100, 80, false, 200, 160},
        {"40 lines, doubled to 80, has none", 100, 40, false, 200, 80},
        {"narrow frame: labels that do not fit are left out", 40, 100, false, 80, 200},
    };
    Show();
    bool top = false;
    for (const Case& c : cases) {
        if (c.top != top) {
            Tap(RETRO_DEVICE_ID_JOYPAD_Y);
            top = c.top;
        }
        // A padded pitch: the pixels past the width are never shown.
        const uint32_t pitch = c.width + 7;
        std::vector<uint32_t> frame = Pattern(c.width, c.height, c.width * 7 + c.height);
        std::vector<uint32_t> padded(static_cast<size_t>(pitch) * c.height, 0xABCDEF);
        for (uint32_t y = 0; y < c.height; y++)
            std::memcpy(&padded[y * pitch], &frame[y * c.width], c.width * 4);
        VKBD_Present(padded.data(), false, c.width, c.height, pitch * 4);
        uint32_t w = 0, h = 0;
        const std::vector<uint32_t> expected = Expected(frame, c.width, c.height, c.top, {{2, 1, kHighlight}}, &w, &h);
        ASSERT_EQ(w, c.outWidth) << c.name;
        ASSERT_EQ(h, c.outHeight) << c.name;
        EXPECT_EQ(fe.width, w) << c.name;
        EXPECT_EQ(fe.height, h) << c.name;
        EXPECT_EQ(fe.pitch, w * 4u) << c.name;
        EXPECT_TRUE(fe.picture == expected) << c.name;
    }
}

TEST_F(OnScreenKeyboard, TypesTheHighlightedKey) {
    Show();
    Frame({RETRO_DEVICE_ID_JOYPAD_RIGHT});
    Frame();
    Frame({RETRO_DEVICE_ID_JOYPAD_A});
    // While the button is down the key is drawn held.
    std::vector<uint32_t> frame = Pattern(320, 200, 3);
    VKBD_Present(frame.data(), true, 320, 200, 320 * 4);
    uint32_t w, h;
    EXPECT_TRUE(fe.picture == Expected(frame, 320, 200, false, {{2, 2, kHighlight}}, &w, &h));
    Frame();
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x11, 0x91})) << "W down and up";
    // Hiding gives the frame back untouched, also when nothing new came: a repeat would keep
    // the keyboard on the screen.
    Tap(RETRO_DEVICE_ID_JOYPAD_SELECT);
    EXPECT_FALSE(VKBD_Visible());
    VKBD_Present(frame.data(), false, 320, 200, 320 * 4);
    EXPECT_EQ(fe.data, frame.data());
    EXPECT_EQ(fe.width, 320u);
    EXPECT_EQ(fe.pitch, 320u * 4);
    VKBD_Present(frame.data(), false, 320, 200, 320 * 4);
    EXPECT_TRUE(fe.repeated) << "then repeats as before";
}

TEST_F(OnScreenKeyboard, ModifiersLatchUntilTheNextOrdinaryKey) {
    Show();
    // Q, down to A, left to Caps, down to Shift.
    Tap(RETRO_DEVICE_ID_JOYPAD_DOWN);
    Tap(RETRO_DEVICE_ID_JOYPAD_LEFT);
    Tap(RETRO_DEVICE_ID_JOYPAD_DOWN);
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x2A})) << "Shift stays down after the button goes up";
    std::vector<uint32_t> frame = Pattern(640, 480, 4);
    Tap(RETRO_DEVICE_ID_JOYPAD_UP);  // to Caps
    Tap(RETRO_DEVICE_ID_JOYPAD_RIGHT);  // to A
    VKBD_Present(frame.data(), true, 640, 480, 640 * 4);
    uint32_t w, h;
    EXPECT_TRUE(fe.picture == Expected(frame, 640, 480, false, {{4, 0, kDown}, {3, 1, kHighlight}}, &w, &h))
        << "latched Shift drawn down";
    Frame({RETRO_DEVICE_ID_JOYPAD_A});
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x1E}));
    Frame();
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x9E, 0xAA})) << "A up, then Shift up";

    // Shift twice: down, then up, and nothing is held afterwards.
    Tap(RETRO_DEVICE_ID_JOYPAD_LEFT);
    Tap(RETRO_DEVICE_ID_JOYPAD_DOWN);
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x2A, 0xAA}));

    // Ctrl and Alt latched together go up after the next key.
    Tap(RETRO_DEVICE_ID_JOYPAD_DOWN);  // Ctrl
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    Tap(RETRO_DEVICE_ID_JOYPAD_RIGHT);  // Alt
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    Tap(RETRO_DEVICE_ID_JOYPAD_LEFT);
    Tap(RETRO_DEVICE_ID_JOYPAD_LEFT);  // Pau, the last key
    Tap(RETRO_DEVICE_ID_JOYPAD_LEFT);  // right arrow
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x1D, 0x38, 0xE0, 0x4D, 0xE0, 0xCD, 0x38 | 0x80, 0x1D | 0x80}));
}

TEST_F(OnScreenKeyboard, HidingReleasesEverythingItHolds) {
    struct Case {
        const char* name;
        bool byOption;
    };
    for (const Case c : {Case{"Select", false}, Case{"option off", true}}) {
        VKBD_Reset();
        vkbd_enabled = true;
        Show();
        Tap(RETRO_DEVICE_ID_JOYPAD_DOWN);
        Tap(RETRO_DEVICE_ID_JOYPAD_LEFT);
        Tap(RETRO_DEVICE_ID_JOYPAD_DOWN);
        Tap(RETRO_DEVICE_ID_JOYPAD_A);  // Shift latched
        Tap(RETRO_DEVICE_ID_JOYPAD_RIGHT);
        Frame({RETRO_DEVICE_ID_JOYPAD_A});  // Z held down
        if (c.byOption) {
            vkbd_enabled = false;
            Frame({RETRO_DEVICE_ID_JOYPAD_A});
        } else {
            Frame({RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_SELECT});
        }
        EXPECT_FALSE(VKBD_Visible()) << c.name;
        EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x2A, 0x2C, 0xAC, 0xAA})) << c.name;
        Frame();
        EXPECT_EQ(ScanCodes(), std::vector<uint8_t>()) << c.name << ": nothing more once hidden";
    }
    // With the option off Select shows nothing.
    Tap(RETRO_DEVICE_ID_JOYPAD_SELECT);
    EXPECT_FALSE(VKBD_Visible());
}

TEST_F(OnScreenKeyboard, OpeningWithAHeldPressesNothing) {
    Frame({RETRO_DEVICE_ID_JOYPAD_SELECT, RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_Y});
    Frame({RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_Y});
    EXPECT_TRUE(VKBD_Visible());
    EXPECT_EQ(ScanCodes(), std::vector<uint8_t>());
    std::vector<uint32_t> frame = Pattern(640, 480, 5);
    VKBD_Present(frame.data(), true, 640, 480, 640 * 4);
    uint32_t w, h;
    EXPECT_TRUE(fe.picture == Expected(frame, 640, 480, false, {{2, 1, kHighlight}}, &w, &h)) << "still at the bottom";
    Frame();
    Tap(RETRO_DEVICE_ID_JOYPAD_A);
    EXPECT_EQ(ScanCodes(), (std::vector<uint8_t>{0x10, 0x90}));
}

TEST_F(OnScreenKeyboard, HeldDirectionRepeatsAfterADelay) {
    Show();
    std::vector<uint32_t> columns;
    for (int frame = 1; frame <= 30; frame++) {
        Frame({RETRO_DEVICE_ID_JOYPAD_RIGHT});
        columns.push_back(Highlighted().column);
    }
    // Q is column 1: W at frame 1, E at 16, R at 20, T at 24, Y at 28.
    for (int frame = 1; frame <= 30; frame++) {
        const uint32_t expected = frame < 16 ? 2 : frame < 20 ? 3 : frame < 24 ? 4 : frame < 28 ? 5 : 6;
        EXPECT_EQ(columns[frame - 1], expected) << "frame " << frame;
    }
}

TEST_F(OnScreenKeyboard, MovesWrapAtEveryEdgeAndFollowTheKeyCentres) {
    struct Step {
        unsigned direction;
        uint32_t row, column;
    };
    const Step steps[] = {
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 2, 0},    // Tab
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 2, 13},   // wraps to backslash
        {RETRO_DEVICE_ID_JOYPAD_RIGHT, 2, 0},   // wraps to Tab
        {RETRO_DEVICE_ID_JOYPAD_UP, 1, 0},      // centre 6 lands on the grave accent (ends at 8)
        {RETRO_DEVICE_ID_JOYPAD_UP, 0, 0},      // Esc
        {RETRO_DEVICE_ID_JOYPAD_UP, 5, 0},      // wraps to Ctrl
        {RETRO_DEVICE_ID_JOYPAD_RIGHT, 5, 1},   // Alt
        {RETRO_DEVICE_ID_JOYPAD_RIGHT, 5, 2},   // Space
        {RETRO_DEVICE_ID_JOYPAD_UP, 4, 5},      // B
        {RETRO_DEVICE_ID_JOYPAD_DOWN, 5, 2},    // Space
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 5, 1},
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 5, 0},
        {RETRO_DEVICE_ID_JOYPAD_LEFT, 5, 8},    // wraps to Pau
        {RETRO_DEVICE_ID_JOYPAD_DOWN, 0, 14},   // wraps to Del
        {RETRO_DEVICE_ID_JOYPAD_DOWN, 1, 13},   // Bksp
        {RETRO_DEVICE_ID_JOYPAD_RIGHT, 1, 0},   // wraps
    };
    Show();
    for (const Step& s : steps) {
        Tap(s.direction);
        const Cell c = Highlighted();
        EXPECT_EQ(c.row, s.row) << "after direction " << s.direction;
        EXPECT_EQ(c.column, s.column) << "after direction " << s.direction;
    }
}

// Random joypad states every frame (toggles, presses and moves all at once) and frames of every
// size, including none and ones too large to compose: every picture handed over lies inside the
// buffer it came from, and the sanitizers see every access.
TEST_F(OnScreenKeyboard, NoInputOrFrameSizeDrawsOutsideTheBuffers) {
    struct Size {
        uint32_t width, height, pitchPixels;
    };
    const Size sizes[] = {{0, 0, 0},       {1, 1, 1},       {3, 200, 3},      {4, 88, 4},       {5, 44, 5},
                          {320, 200, 320}, {319, 201, 400}, {512, 384, 512},  {513, 385, 513},  {640, 480, 640},
                          {1024, 768, 1024}, {1025, 768, 1025}, {1024, 769, 1024}, {2048, 100, 2048},
                          {100, 2000, 100}, {100, 100, 50}};
    std::mt19937 random(21);
    const unsigned buttons[] = {RETRO_DEVICE_ID_JOYPAD_SELECT, RETRO_DEVICE_ID_JOYPAD_A, RETRO_DEVICE_ID_JOYPAD_Y,
                                RETRO_DEVICE_ID_JOYPAD_UP,     RETRO_DEVICE_ID_JOYPAD_DOWN,
                                RETRO_DEVICE_ID_JOYPAD_LEFT,   RETRO_DEVICE_ID_JOYPAD_RIGHT};
    for (int frame = 0; frame < 600; frame++) {
        fe.pad.clear();
        for (unsigned id : buttons) fe.pad[id] = (random() & 3) == 0;
        VKBD_Input();
        const Size& s = sizes[random() % (sizeof(sizes) / sizeof(sizes[0]))];
        std::vector<uint32_t> buffer(static_cast<size_t>(s.pitchPixels) * s.height + 1, 0x123456);
        fe.data = nullptr;
        VKBD_Present(s.height ? buffer.data() : nullptr, true, s.width, s.height, s.pitchPixels * 4);
        if (fe.data && fe.data != buffer.data()) {
            EXPECT_LE(fe.width, VKBD_MAX_WIDTH);
            EXPECT_LE(fe.height, VKBD_MAX_HEIGHT);
            EXPECT_EQ(fe.pitch, fe.width * 4u);
        }
    }
    // Whatever happened, hiding leaves no key down.
    VKBD_Disable();
    ScanCodes();
    for (int frame = 0; frame < 3; frame++) Frame();
    EXPECT_EQ(ScanCodes(), std::vector<uint8_t>());
}

}  // namespace
