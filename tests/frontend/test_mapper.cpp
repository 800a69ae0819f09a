// Input mapper against the machine's own devices: frontend key events become scan codes at port
// 60h with IRQ 1, pads and sticks move the game port at 201h, the host mouse and the
// gamepad-driven mouse reach the mouse driver, the descriptors follow the controller ports, and
// hot keys fire on their key and modifier, also after the input objects are rebuilt.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "bios/mouse.h"
#include "cpu/paging.h"
#include "cpu/regs.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "hardware/inout.h"
#include "hardware/joystick.h"
#include "hardware/keyboard.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/setup.h"
#include "platform/virezedo.h"
#include "support/scan_codes.h"

namespace {

// Build gives this figure to both CPU_CycleMax and CPU_CycleLeft and sets CPU_Cycles to 0, so a
// test begins with a whole millisecond unspent.
constexpr int32_t kCyclesPerMs = 1000000;

// The fake frontend: what it was given and the input state it reports.
struct Frontend {
    // Null until the core sends SET_KEYBOARD_CALLBACK; after that the tests call it directly, as a
    // frontend does on a key event.
    retro_keyboard_event_t keyboard = nullptr;
    // The structs are copied, but their description pointers still refer to the sender's strings,
    // so DescriptorsFollowThePorts turns them into std::string before comparing.
    std::vector<retro_input_descriptor> descriptors;
    // Keyed by port, device, index and id, in the order InputState receives them. An entry keeps
    // its value from frame to frame until a test changes it.
    std::map<std::tuple<unsigned, unsigned, unsigned, unsigned>, int16_t> input;
    std::vector<std::string> logs;
};

// Global because the callbacks are plain function pointers with no user argument; SetUp replaces
// it so that no test sees another's input or logs.
Frontend fe;

// Answers the two commands these tests need. Returning false for the rest tells the core that the
// frontend does not support them.
bool Environment(unsigned cmd, void* data) {
    switch (cmd) {
    case RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK:
        fe.keyboard = static_cast<retro_keyboard_callback*>(data)->callback;
        return true;
    case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        fe.descriptors.clear();
        // The descriptor array carries no count: the entry with a null description ends it, so an
        // empty list leaves fe.descriptors empty.
        for (const retro_input_descriptor* d = static_cast<retro_input_descriptor*>(data); d->description; d++)
            fe.descriptors.push_back(*d);
        return true;
    default:
        return false;
    }
}

// An input that was not set reads as 0, released for a button and centred or still for an axis, so
// clearing the map lets go of everything at once.
int16_t InputState(unsigned port, unsigned device, unsigned index, unsigned id) {
    auto it = fe.input.find(std::make_tuple(port, device, index, id));
    return it == fe.input.end() ? 0 : it->second;
}

// Keeps the formatted text so that tests can compare whole lines, newline included. vsnprintf cuts
// a message at 511 characters, and the level is dropped.
void Log(enum retro_log_level level, const char* fmt, ...) {
    char text[512];
    va_list args;
    va_start(args, fmt);
    std::vsnprintf(text, sizeof(text), fmt, args);
    va_end(args);
    fe.logs.emplace_back(text);
}

// Changes what the frontend reports and nothing more: the game port sees it after the next
// MAPPER_Run.
void Pad(unsigned port, unsigned id, bool down) {
    fe.input[std::make_tuple(port, RETRO_DEVICE_JOYPAD, 0u, id)] = down ? 1 : 0;
}
// index picks the left or right stick and id its X or Y axis; value is raw, from -32768 to 32767.
void Stick(unsigned port, unsigned index, unsigned id, int16_t value) {
    fe.input[std::make_tuple(port, RETRO_DEVICE_ANALOG, index, id)] = value;
}
// Motion ids take a signed distance, button ids 0 or 1. A motion value is reported again on each
// frame until a test sets it to 0.
void HostMouse(unsigned id, int16_t value) { fe.input[std::make_tuple(0u, RETRO_DEVICE_MOUSE, 0u, id)] = value; }

// A machine of keyboard controller, game port and the event queue, with a configuration that
// has no sections: the mapper's settings changes find nothing to change.
class InputMapper : public ::testing::Test {
protected:
    // Order matters: callbacks, configuration and port flags come first, then the devices, and
    // MAPPER_Init last, since it sends the keyboard callback and the descriptors through
    // environ_cb and goes by the port flags.
    void SetUp() override {
        fe = Frontend();
        environ_cb = Environment;
        input_cb = InputState;
        poll_cb = nullptr;
        savedLog = log_cb;
        log_cb = Log;
        karvel_exit = false;
        // control is a bare pointer to the object that config owns. While it is null, key events
        // are dropped, as KeysWithoutAMachineAreDropped checks.
        config.reset(new Config(nullptr));
        control = config.get();
        for (unsigned p = 0; p < MAPPER_MAX_PORTS; p++) connected[p] = gamepad[p] = false;
        emulated_mouse = false;
        vkbd_enabled = true;
        deadzone = 30;
        mouse_speed_factor_x = mouse_speed_factor_y = 1.0f;
        Build();
        // Build does not cover the mouse driver, whose counters HostMouseReachesTheDriver expects
        // to start from zero.
        MOUSE_Release();
        MAPPER_Init();
    }
    void TearDown() override {
        // Nothing stays down for the next test.
        for (uint32_t key = 0; key < MAPPER_KEY_STATES; key++) keyboardState[key] = false;
        fe.input.clear();
        // With the map empty, this run finds pads, sticks and mouse buttons at rest while the
        // devices that take the releases still exist.
        MAPPER_Run(false);
        TakeDown();
        // Cleared before the object it points to is freed on the next line.
        control = nullptr;
        config.reset();
        environ_cb = nullptr;
        input_cb = nullptr;
        log_cb = savedLog;
    }

    // Separate from SetUp so that the scan code test can replace the devices between cases while
    // the mapper and its keyboard callback stay as they are.
    static void Build() {
        IO_Setup();
        PAGING_Setup();
        MEM_Setup(16);
        PIC_Setup(false);
        reg_flags = 0x2;  // requests stay in IRR, where the tests look
        CPU_CycleMax = kCyclesPerMs;
        CPU_CycleLeft = kCyclesPerMs;
        CPU_Cycles = 0;
        TIMER_Setup();
        KEYBOARD_Setup(MACHINE_VGA);
        JOYSTICK_Settings untimed;
        // Untimed axes clear after a number of port reads instead of a span of time, which makes
        // AxisReads exact: 64 for a centred axis.
        untimed.timed = false;
        JOYSTICK_Setup(untimed);
    }
    // Undoes Build from the last device back to memory.
    static void TakeDown() {
        JOYSTICK_Release();
        KEYBOARD_Release();
        TIMER_Release();
        PIC_Release();
        MEM_Release();
    }

    // Runs the machine for some milliseconds; at every rise of IRQ 1 reads port 60h as the
    // BIOS handler would.
    static std::vector<uint8_t> ScanCodes(double for_ms = 20.0) {
        // The default of 20 ms has to cover the longest sequence here, Print Screen's press and
        // release with eight bytes.
        return guesttest::RunForScanCodes(for_ms);
    }

    // Reads of port 201h after a write until the axis bit clears.
    static uint32_t AxisReads(uint8_t bit) {
        // The write starts the axes again, so each call measures afresh.
        IO_WriteB(0x201, 0);
        uint32_t n = 0;
        while (n < 1000 && (IO_ReadB(0x201) & bit)) n++;
        // Counts the reads that still found the bit set, so an axis at its low end gives 0. The
        // cap of 1000 turns a bit that never clears into a failed comparison instead of an endless
        // loop.
        return n;
    }

    // Plays the frontend's choice of controllers. A pad sets both gamepad and connected, a
    // joystick just connected, and anything else, such as RETRO_DEVICE_KEYBOARD, neither.
    static void Ports(unsigned device0, unsigned device1) {
        const unsigned devices[2] = {device0, device1};
        for (unsigned p = 0; p < 2; p++) {
            gamepad[p] = devices[p] == RETRO_DEVICE_JOYPAD;
            connected[p] = gamepad[p] || devices[p] == RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1);
        }
        MAPPER_Init();
    }

    std::unique_ptr<Config> config;
    retro_log_printf_t savedLog = nullptr;
};

// Has to be the same subclass id that Ports compares with; otherwise the port would count as
// unconnected.
const unsigned kJoystick = RETRO_DEVICE_SUBCLASS(RETRO_DEVICE_ANALOG, 1);

TEST_F(InputMapper, KeyEventsBecomeScanCodesWithIrq1) {
    struct Case {
        const char* name;
        // Key code first, then down or up; the callback takes them the other way round.
        std::vector<std::pair<unsigned, bool>> events;
        // Bytes read from port 60h. A release is the press code with bit 7 set, so the letter a
        // gives 0x1E then 0x9E; an extended key has 0xE0 before each, as in right Ctrl's 0xE0 0x1D
        // 0xE0 0x9D.
        std::vector<uint8_t> expected;
    };
    // Rows with an empty list check that a key without a PC counterpart, a code as high as
    // 0xFFFFFFFF, or a release without a press sends nothing. Repeats fold into one: three presses
    // of s and a release leave 0x1F 0x9F.
    const Case cases[] = {
        {"letter a", {{RETROK_a, true}, {RETROK_a, false}}, {0x1E, 0x9E}},
        {"letter q", {{RETROK_q, true}, {RETROK_q, false}}, {0x10, 0x90}},
        {"digit 0", {{RETROK_0, true}, {RETROK_0, false}}, {0x0B, 0x8B}},
        {"grave accent", {{RETROK_BACKQUOTE, true}, {RETROK_BACKQUOTE, false}}, {0x29, 0xA9}},
        {"F12", {{RETROK_F12, true}, {RETROK_F12, false}}, {0x58, 0xD8}},
        {"right Ctrl", {{RETROK_RCTRL, true}, {RETROK_RCTRL, false}}, {0xE0, 0x1D, 0xE0, 0x9D}},
        {"cursor left", {{RETROK_LEFT, true}, {RETROK_LEFT, false}}, {0xE0, 0x4B, 0xE0, 0xCB}},
        {"keypad 7", {{RETROK_KP7, true}, {RETROK_KP7, false}}, {0x47, 0xC7}},
        {"keypad Enter", {{RETROK_KP_ENTER, true}, {RETROK_KP_ENTER, false}}, {0xE0, 0x1C, 0xE0, 0x9C}},
        {"SysReq is Print Screen",
         {{RETROK_SYSREQ, true}, {RETROK_SYSREQ, false}},
         {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xAA, 0xE0, 0xB7}},
        {"Pause", {{RETROK_PAUSE, true}, {RETROK_PAUSE, false}}, {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}},
        {"Print has no PC key", {{RETROK_PRINT, true}, {RETROK_PRINT, false}}, {}},
        {"keypad equals has no PC key", {{RETROK_KP_EQUALS, true}}, {}},
        {"code beyond the frontend's keys", {{5000u, true}, {0xFFFFFFFFu, true}}, {}},
        {"frontend repeats make one press",
         {{RETROK_s, true}, {RETROK_s, true}, {RETROK_s, true}, {RETROK_s, false}},
         {0x1F, 0x9F}},
        {"release of a key never pressed", {{RETROK_d, false}}, {}},
    };
    // Fatal, because the loop below calls through this pointer.
    ASSERT_NE(fe.keyboard, nullptr) << "MAPPER_Init hands the frontend its keyboard callback";
    for (const Case& c : cases) {
        // Each row gets new devices, so that bytes or held keys left by one case, such as the
        // unreleased keypad equals, cannot mix into the next.
        TakeDown();
        Build();
        for (const auto& e : c.events) fe.keyboard(e.second, e.first, 0, 0);
        EXPECT_EQ(ScanCodes(), c.expected) << c.name;
    }
}

TEST_F(InputMapper, KeysWithoutAMachineAreDropped) {
    control = nullptr;
    fe.keyboard(true, RETROK_a, 'a', 0);
    // The press must not be remembered either, or the key would appear held once a machine exists.
    EXPECT_FALSE(keyboardState[KBD_a]);
    control = config.get();
    // With the machine back, the earlier press must not turn up late.
    EXPECT_EQ(ScanCodes(), std::vector<uint8_t>());
}

TEST_F(InputMapper, DpadAndButtonsDriveTheGamePort) {
    Ports(RETRO_DEVICE_JOYPAD, RETRO_DEVICE_NONE);
    // A single pad gets four buttons, which belong to two PC sticks, so both sticks are enabled
    // although one port is connected.
    EXPECT_EQ(joytype, JOY_4AXIS);
    EXPECT_TRUE(JOYSTICK_IsEnabled(0));
    EXPECT_TRUE(JOYSTICK_IsEnabled(1));

    struct Step {
        const char* name;
        unsigned id;
        bool down;
        float x;
        uint32_t reads;  // of the X bit after a write of 201h
    };
    // The steps build on one another: right wins while left is still held, and letting left go
    // must not recentre the axis. Reads follow (x + 1) * 64, so -1, 0 and 1 give 0, 64 and 128.
    const Step steps[] = {
        {"left", RETRO_DEVICE_ID_JOYPAD_LEFT, true, -1.0f, 0},
        {"right while left is held", RETRO_DEVICE_ID_JOYPAD_RIGHT, true, 1.0f, 128},
        {"left let go, right still held", RETRO_DEVICE_ID_JOYPAD_LEFT, false, 1.0f, 128},
        {"right let go", RETRO_DEVICE_ID_JOYPAD_RIGHT, false, 0.0f, 64},
    };
    for (const Step& s : steps) {
        Pad(0, s.id, s.down);
        MAPPER_Run(false);
        EXPECT_FLOAT_EQ(JOYSTICK_GetMove_X(0), s.x) << s.name;
        EXPECT_EQ(AxisReads(0x01), s.reads) << s.name;
    }
    // Up stays held to the end of the test; the button checks below mask the axis bits away with
    // 0xF0.
    Pad(0, RETRO_DEVICE_ID_JOYPAD_UP, true);
    MAPPER_Run(false);
    EXPECT_EQ(AxisReads(0x02), 0u) << "up is the Y axis's low end";

    // B and A are the first stick's buttons, Y and X the second's (bits clear while pressed).
    const std::pair<unsigned, uint8_t> buttons[] = {{RETRO_DEVICE_ID_JOYPAD_B, 0x10},
                                                    {RETRO_DEVICE_ID_JOYPAD_A, 0x20},
                                                    {RETRO_DEVICE_ID_JOYPAD_Y, 0x40},
                                                    {RETRO_DEVICE_ID_JOYPAD_X, 0x80}};
    for (const auto& b : buttons) {
        Pad(0, b.first, true);
        MAPPER_Run(false);
        // Idle buttons read 0xF0; pressing A, for example, clears 0x20 and leaves 0xD0.
        EXPECT_EQ(IO_ReadB(0x201) & 0xF0, 0xF0 & ~b.second) << "button " << b.first;
        Pad(0, b.first, false);
        MAPPER_Run(false);
        EXPECT_EQ(IO_ReadB(0x201) & 0xF0, 0xF0) << "button " << b.first << " released";
    }
}

TEST_F(InputMapper, AnalogSticksDriveTheGamePort) {
    Ports(kJoystick, RETRO_DEVICE_NONE);
    // Raw values are divided by 32768, so -32768 reaches -1.0 exactly while 32767 falls just short
    // of 1.0.
    Stick(0, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, -32768);
    Stick(0, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, 32767);
    MAPPER_Run(false);
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_X(0), -1.0f);
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_Y(0), 0.0f);
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_Y(1), 32767.0f / 32768.0f);
    EXPECT_EQ(AxisReads(0x01), 0u);
    EXPECT_EQ(AxisReads(0x02), 64u);
    // Bit 0x08 is the second stick's Y axis. (32767 / 32768 + 1) * 64 is 127.998, cut to 127: one
    // read fewer than a D-pad held right.
    EXPECT_EQ(AxisReads(0x08), 127u);
}

TEST_F(InputMapper, SecondPortAloneDrivesTheSecondStick) {
    Ports(RETRO_DEVICE_NONE, RETRO_DEVICE_JOYPAD);
    EXPECT_EQ(joytype, JOY_4AXIS_2);
    Pad(1, RETRO_DEVICE_ID_JOYPAD_B, true);
    Pad(1, RETRO_DEVICE_ID_JOYPAD_UP, true);
    // Port 0's pad reaches nothing.
    Pad(0, RETRO_DEVICE_ID_JOYPAD_A, true);
    Pad(0, RETRO_DEVICE_ID_JOYPAD_LEFT, true);
    MAPPER_Run(false);
    // Port 1's B lands on the second stick's first button, bit 0x40, leaving 0xB0. If port 0's A
    // came through, 0x20 would clear too and the result would be 0x90.
    EXPECT_EQ(IO_ReadB(0x201) & 0xF0, 0xB0);
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_Y(1), -1.0f);
    EXPECT_FLOAT_EQ(JOYSTICK_GetMove_X(0), 0.0f);

    Ports(RETRO_DEVICE_JOYPAD, kJoystick);
    // With both ports connected each controller is left with one two-axis stick, even when one is
    // a pad and the other a joystick.
    EXPECT_EQ(joytype, JOY_2AXIS);
}

TEST_F(InputMapper, DescriptorsFollowThePorts) {
    struct Case {
        const char* name;
        unsigned port0, port1;
        bool mouse, vkbd;
        std::vector<std::pair<unsigned, std::string>> expected;  // port, description
        // Lines that must appear somewhere in the log; others may be there too, and their order is
        // not checked.
        std::vector<std::string> logs;
    };
    const std::vector<std::pair<unsigned, std::string>> g4 = {
        {0, "D-Pad Left"}, {0, "D-Pad Up"}, {0, "D-Pad Down"}, {0, "D-Pad Right"},
        {0, "Button 1"},   {0, "Button 2"}, {0, "Button 3"},   {0, "Button 4"}};
    const std::vector<std::pair<unsigned, std::string>> m = {
        {0, "Emulated Mouse X Axis"},     {0, "Emulated Mouse Y Axis"},
        {0, "Emulated Mouse Left Click"}, {0, "Emulated Mouse Right Click"},
        {0, "Emulated Mouse Slow Down"},  {0, "Emulated Mouse Speed Up"}};
    // Keeps the parts in call order, which counts because the descriptors are compared element by
    // element.
    auto join = [](std::initializer_list<std::vector<std::pair<unsigned, std::string>>> parts) {
        std::vector<std::pair<unsigned, std::string>> all;
        for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
        return all;
    };
    const std::vector<std::pair<unsigned, std::string>> vk = {{0, "Virtual Keyboard"}};
    // The emulated mouse needs a controller on port 0: "gamepad on port 1" has it enabled yet
    // expects no mouse entries, while the virtual keyboard stays listed under port 0. A lone
    // controller on port 0 offers four buttons, the other arrangements two each.
    const Case cases[] = {
        {"keyboard and mouse on both ports", RETRO_DEVICE_KEYBOARD, RETRO_DEVICE_KEYBOARD, true, true, vk, {}},
        {"nothing at all", RETRO_DEVICE_NONE, RETRO_DEVICE_NONE, false, false, {}, {}},
        {"gamepad on port 0 with the emulated mouse", RETRO_DEVICE_JOYPAD, RETRO_DEVICE_NONE, true, true,
         join({g4, m, vk}),
         {"One port connected, enabling gravis gamepad in connected port\n", "Port 0 connected\n",
          "Port 0 gamepad\n", "Map: D-Pad Left\n", "Map: Emulated Mouse Speed Up\n"}},
        {"joystick on port 0",
         kJoystick,
         RETRO_DEVICE_NONE,
         false,
         false,
         {{0, "Left Analog X"}, {0, "Left Analog Y"}, {0, "Right Analog X"}, {0, "Right Analog Y"},
          {0, "Button 1"}, {0, "Button 2"}, {0, "Button 3"}, {0, "Button 4"}},
         {"Port 0 joystick\n"}},
        {"gamepad on port 1",
         RETRO_DEVICE_NONE,
         RETRO_DEVICE_JOYPAD,
         true,
         true,
         {{1, "D-Pad Left"}, {1, "D-Pad Up"}, {1, "D-Pad Down"}, {1, "D-Pad Right"}, {1, "Button 1"},
          {1, "Button 2"}, {0, "Virtual Keyboard"}},
         {"Port 1 connected\n", "Port 1 gamepad\n"}},
        {"both ports",
         RETRO_DEVICE_JOYPAD,
         kJoystick,
         true,
         true,
         join({{{0, "D-Pad Left"}, {0, "D-Pad Up"}, {0, "D-Pad Down"}, {0, "D-Pad Right"}, {0, "Button 1"},
                {0, "Button 2"}},
               m,
               {{1, "Left Analog X"}, {1, "Left Analog Y"}, {1, "Button 1"}, {1, "Button 2"}},
               vk}),
         {"Both ports connected, defering to two axis, two button pads\n", "Port 1 joystick\n"}},
    };
    for (const Case& c : cases) {
        // Both switches are set before Ports, whose MAPPER_Init call builds the descriptors from
        // them.
        emulated_mouse = c.mouse;
        vkbd_enabled = c.vkbd;
        fe.logs.clear();
        Ports(c.port0, c.port1);
        std::vector<std::pair<unsigned, std::string>> got;
        for (const retro_input_descriptor& d : fe.descriptors) got.emplace_back(d.port, d.description);
        EXPECT_EQ(got, c.expected) << c.name;
        for (const std::string& line : c.logs) {
            bool found = false;
            for (const std::string& l : fe.logs) found = found || l == line;
            EXPECT_TRUE(found) << c.name << ": " << line;
        }
    }
}

TEST_F(InputMapper, HostMouseReachesTheDriver) {
    HostMouse(RETRO_DEVICE_ID_MOUSE_X, 5);
    HostMouse(RETRO_DEVICE_ID_MOUSE_Y, -3);
    // Scales X alone: 5 * 0.5 = 2.5, while Y keeps the factor 1 from SetUp and stays -3.
    mouse_speed_factor_x = 0.5f;
    MAPPER_Run(false);
    MouseView r = MOUSE_View();
    EXPECT_EQ(r.motionCalls, 1u);
    EXPECT_FLOAT_EQ(r.lastXrel, 2.5f);
    EXPECT_FLOAT_EQ(r.lastYrel, -3.0f);
    EXPECT_TRUE(r.lastEmulate);

    // No motion, no call.
    HostMouse(RETRO_DEVICE_ID_MOUSE_X, 0);
    HostMouse(RETRO_DEVICE_ID_MOUSE_Y, 0);
    HostMouse(RETRO_DEVICE_ID_MOUSE_LEFT, 1);
    HostMouse(RETRO_DEVICE_ID_MOUSE_MIDDLE, 1);
    // Two frames with the buttons held: a press must count once, when the state changes, not once
    // a frame.
    MAPPER_Run(false);
    MAPPER_Run(false);
    r = MOUSE_View();
    EXPECT_EQ(r.motionCalls, 1u);
    // Bit 0 is the left button and bit 2 the middle one; once left goes up, 0x04 remains.
    EXPECT_EQ(r.buttons, 0x05);
    EXPECT_EQ(r.presses[0], 1u);
    HostMouse(RETRO_DEVICE_ID_MOUSE_LEFT, 0);
    MAPPER_Run(false);
    r = MOUSE_View();
    EXPECT_EQ(r.buttons, 0x04);
    EXPECT_EQ(r.releases[0], 1u);
}

TEST_F(InputMapper, RightStickMovesTheEmulatedMouse) {
    emulated_mouse = true;
    // Ten percent of 32768 is 3276.8, which puts the edge between the first two cases, 3276 and
    // 3277.
    deadzone = 10;
    Ports(RETRO_DEVICE_JOYPAD, RETRO_DEVICE_NONE);
    struct Case {
        const char* name;
        int16_t x;
        bool speedUp, slowDown;
        // x * 8 / 32768 per frame; speed-up triples it to -24 and slow-down divides it by eight to
        // -1. Nothing is subtracted for the dead zone, so 3277 gives about 0.8 at once.
        float expected;
    };
    const Case cases[] = {
        {"inside the dead zone", 3276, false, false, 0.0f},
        {"just outside it", 3277, false, false, static_cast<float>(3277.0 * 8.0 / 32768.0)},
        {"full deflection", -32768, false, false, -8.0f},
        {"speed-up held", -32768, true, false, -24.0f},
        {"slow-down held", -32768, false, true, -1.0f},
    };
    for (const Case& c : cases) {
        Stick(0, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, c.x);
        Pad(0, RETRO_DEVICE_ID_JOYPAD_L2, c.speedUp);
        Pad(0, RETRO_DEVICE_ID_JOYPAD_R2, c.slowDown);
        MAPPER_Run(false);  // the buttons take effect for the next frame's motion
        // The counter runs on through the cases, so the check uses the difference. A zero motion
        // still makes a call here, unlike with the host mouse.
        const uint32_t before = MOUSE_View().motionCalls;
        MAPPER_Run(false);
        const MouseView r = MOUSE_View();
        EXPECT_EQ(r.motionCalls, before + 1) << c.name << ": a call every frame";
        EXPECT_NEAR(r.lastXrel, c.expected, 1e-4) << c.name;
        EXPECT_FLOAT_EQ(r.lastYrel, 0.0f) << c.name;
    }
    // R and L click the left and right buttons.
    Pad(0, RETRO_DEVICE_ID_JOYPAD_R, true);
    Pad(0, RETRO_DEVICE_ID_JOYPAD_L, true);
    MAPPER_Run(false);
    EXPECT_EQ(MOUSE_View().buttons, 0x03);
}

// Global since the handlers are plain functions; the test sets them to zero before it registers
// anything.
int coldPresses = 0, coldReleases = 0, altPresses = 0, ctrlPresses = 0;
void ColdKey(bool pressed) { (pressed ? coldPresses : coldReleases)++; }
void AltKey(bool pressed) { altPresses += pressed ? 1 : 0; }
void CtrlKey(bool pressed) { ctrlPresses += pressed ? 1 : 0; }

TEST_F(InputMapper, HotKeysFireOnTheirKeyAndModifierAndSurviveRebuilds) {
    coldPresses = coldReleases = altPresses = ctrlPresses = 0;
    // Handlers may already be registered, so the count is compared with this starting value.
    const uint32_t before = MAPPER_HotKeyCount();
    MAPPER_AddHandler(ColdKey, MK_f11, 0, "cold", "Cold");
    MAPPER_AddHandler(AltKey, MK_f11, 1, "alt", "Alt");
    MAPPER_AddHandler(CtrlKey, MK_f11, 2, "ctrl", "Ctrl");
    // A module started again registers its keys again: each is kept once.
    MAPPER_AddHandler(ColdKey, MK_f11, 0, "cold", "Cold");
    // MK_LAST is no usable key and must be refused, so five calls add three handlers.
    MAPPER_AddHandler(ColdKey, MK_LAST, 0, "bad", "Bad");
    EXPECT_EQ(MAPPER_HotKeyCount(), before + 3);

    // One event and one frame, so that the handlers have run by the time the counters are checked.
    auto key = [](unsigned code, bool down) {
        fe.keyboard(down, code, 0, 0);
        MAPPER_Run(false);
    };
    key(RETROK_F11, true);
    EXPECT_EQ(coldPresses, 1);
    key(RETROK_F11, false);
    EXPECT_EQ(coldReleases, 1);

    // A controller change rebuilds the input objects; the hot keys stay.
    Ports(RETRO_DEVICE_JOYPAD, RETRO_DEVICE_JOYPAD);
    key(RETROK_RALT, true);
    key(RETROK_F11, true);
    EXPECT_EQ(altPresses, 1);
    // Still 1: with right Alt down the plain handler of the same key is held back.
    EXPECT_EQ(coldPresses, 1);
    // F11 goes up while Alt is still down. That release does not count for the plain handler,
    // which is why coldReleases is 2, not 3, after the Ctrl round.
    key(RETROK_F11, false);
    key(RETROK_RALT, false);

    // Right Ctrl selects the handlers of value 2 and still leaves F11's plain handlers firing.
    key(RETROK_RCTRL, true);
    key(RETROK_F11, true);
    EXPECT_EQ(ctrlPresses, 1);
    EXPECT_EQ(coldPresses, 2);
    EXPECT_EQ(altPresses, 1);
    key(RETROK_F11, false);
    EXPECT_EQ(coldReleases, 2);
    key(RETROK_RCTRL, false);

    // Space, and AltGr where the layout makes right Alt one (the frontend's mode key), count as
    // the first modifier too.
    for (unsigned modifier : {RETROK_SPACE, RETROK_MODE}) {
        const int before_alt = altPresses;
        key(modifier, true);
        key(RETROK_F11, true);
        EXPECT_EQ(altPresses, before_alt + 1) << "modifier key " << modifier;
        key(RETROK_F11, false);
        key(modifier, false);
    }
    // Neither modifier key in the loop let the plain or the Ctrl handler fire.
    EXPECT_EQ(coldPresses, 2);
    EXPECT_EQ(ctrlPresses, 1);
}

}  // namespace
