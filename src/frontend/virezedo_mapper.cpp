// Input mapper: the frontend's key events become emulated key presses, and once per frame the
// host mouse, the joypads and the analog sticks of ports 0 and 1 are polled and handed to the
// mouse driver and the game port through a list of input objects that MAPPER_Init builds.
#include "frontend/virezedo_mapper.h"

#include <memory>
#include <new>
#include <vector>

#include "bios/mouse.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_options.h"
#include "frontend/vkbd.h"
#include "hardware/joystick.h"
#include "hardware/keyboard.h"
#include "machine/logging.h"
#include "machine/support.h"
#include "platform/virezedo.h"

// Carries frontend input into the emulated machine along two paths. Key events arrive through
// keyboard_event, which translates the code by this table and drops repeats. Everything else is
// polled: MAPPER_Init builds a list of objects from the connected ports and options, and
// MAPPER_Run lets each object read its input and pass it on. Button objects remember their last
// state and act only on a change, whereas analog axes are sent every frame. A change to the ports,
// the gamepad flags or emulated_mouse reaches the list only when MAPPER_Init runs again. Calls
// into the machine go through ToMachine, so that exceptions do not escape to the frontend.
struct KeyMapEntry {
    uint32_t code;  // frontend key code
    uint32_t key;   // KBD_KEYS
};

// Searched from the first entry on.
static const KeyMapEntry keyMap[] = {
    {RETROK_1, KBD_1}, {RETROK_2, KBD_2}, {RETROK_3, KBD_3}, {RETROK_4, KBD_4}, {RETROK_5, KBD_5},
    {RETROK_6, KBD_6}, {RETROK_7, KBD_7}, {RETROK_8, KBD_8}, {RETROK_9, KBD_9}, {RETROK_0, KBD_0},
    {RETROK_a, KBD_a}, {RETROK_b, KBD_b}, {RETROK_c, KBD_c}, {RETROK_d, KBD_d}, {RETROK_e, KBD_e},
    {RETROK_f, KBD_f}, {RETROK_g, KBD_g}, {RETROK_h, KBD_h}, {RETROK_i, KBD_i}, {RETROK_j, KBD_j},
    {RETROK_k, KBD_k}, {RETROK_l, KBD_l}, {RETROK_m, KBD_m},
    {RETROK_n, KBD_n}, {RETROK_o, KBD_o}, {RETROK_p, KBD_p}, {RETROK_q, KBD_q}, {RETROK_r, KBD_r},
    {RETROK_s, KBD_s}, {RETROK_t, KBD_t}, {RETROK_u, KBD_u}, {RETROK_v, KBD_v}, {RETROK_w, KBD_w},
    {RETROK_x, KBD_x}, {RETROK_y, KBD_y}, {RETROK_z, KBD_z},
    {RETROK_F1, KBD_f1}, {RETROK_F2, KBD_f2}, {RETROK_F3, KBD_f3}, {RETROK_F4, KBD_f4},
    {RETROK_F5, KBD_f5}, {RETROK_F6, KBD_f6}, {RETROK_F7, KBD_f7}, {RETROK_F8, KBD_f8},
    {RETROK_F9, KBD_f9}, {RETROK_F10, KBD_f10}, {RETROK_F11, KBD_f11}, {RETROK_F12, KBD_f12},
    {RETROK_ESCAPE, KBD_esc}, {RETROK_TAB, KBD_tab}, {RETROK_BACKSPACE, KBD_backspace},
    {RETROK_RETURN, KBD_enter}, {RETROK_SPACE, KBD_space},
    {RETROK_LALT, KBD_leftalt}, {RETROK_RALT, KBD_rightalt}, {RETROK_LCTRL, KBD_leftctrl},
    // Under a layout whose right Alt is AltGr the frontend reports that key as the mode key.
    {RETROK_MODE, KBD_rightalt},
    {RETROK_RCTRL, KBD_rightctrl}, {RETROK_LSHIFT, KBD_leftshift}, {RETROK_RSHIFT, KBD_rightshift},
    {RETROK_CAPSLOCK, KBD_capslock}, {RETROK_SCROLLOCK, KBD_scrolllock}, {RETROK_NUMLOCK, KBD_numlock},
    {RETROK_MINUS, KBD_minus}, {RETROK_EQUALS, KBD_equals}, {RETROK_BACKSLASH, KBD_backslash},
    {RETROK_LEFTBRACKET, KBD_leftbracket}, {RETROK_RIGHTBRACKET, KBD_rightbracket},
    {RETROK_SEMICOLON, KBD_semicolon}, {RETROK_QUOTE, KBD_quote}, {RETROK_PERIOD, KBD_period},
    {RETROK_COMMA, KBD_comma}, {RETROK_SLASH, KBD_slash},
    {RETROK_SYSREQ, KBD_printscreen}, {RETROK_PAUSE, KBD_pause},
    {RETROK_INSERT, KBD_insert}, {RETROK_HOME, KBD_home}, {RETROK_PAGEUP, KBD_pageup},
    {RETROK_PAGEDOWN, KBD_pagedown}, {RETROK_DELETE, KBD_delete}, {RETROK_END, KBD_end},
    {RETROK_LEFT, KBD_left}, {RETROK_UP, KBD_up}, {RETROK_DOWN, KBD_down}, {RETROK_RIGHT, KBD_right},
    {RETROK_KP1, KBD_kp1}, {RETROK_KP2, KBD_kp2}, {RETROK_KP3, KBD_kp3}, {RETROK_KP4, KBD_kp4},
    {RETROK_KP5, KBD_kp5}, {RETROK_KP6, KBD_kp6}, {RETROK_KP7, KBD_kp7}, {RETROK_KP8, KBD_kp8},
    {RETROK_KP9, KBD_kp9}, {RETROK_KP0, KBD_kp0},
    {RETROK_KP_DIVIDE, KBD_kpdivide}, {RETROK_KP_MULTIPLY, KBD_kpmultiply}, {RETROK_KP_MINUS, KBD_kpminus},
    {RETROK_KP_PLUS, KBD_kpplus}, {RETROK_KP_ENTER, KBD_kpenter}, {RETROK_KP_PERIOD, KBD_kpperiod},
    {RETROK_BACKQUOTE, KBD_grave},
};
// Adding or removing a table entry means changing this number too, which catches a line lost by
// accident.
static_assert(sizeof(keyMap) / sizeof(keyMap[0]) == 102, "one entry per frontend key");

// One slot is reserved for the empty entry that ends the list, leaving 63 for descriptions.
static const uint32_t kDescriptorSlots = 64;
// Unmapped key codes are reported once each; codes beyond this share one report.
static const uint32_t kReportedCodes = 1024;
// Full deflection of an analog stick, whose raw values run from -32768 to 32767.
static const double kStickRange = 32768.0;
// Brings a raw axis value into the game port's range: -32768 becomes -1.0 and 32767 just under
// 1.0.
static const float kAxisScale = 1.0f / 32768.0f;
// Emulated mouse: guest units per frame at full deflection, and the speed-up and slow-down steps.
static const double kStickMouseUnits = 8.0;
// These steps change a divisor, so a smaller value means a faster pointer: a third of the stick
// range triples the speed, and the slow-down factor multiplies the divisor by 8.
static const double kSpeedUpDivisor = 32768.0 / 3.0;
static const double kSlowDownFactor = 8.0;
// The same tripling for the host mouse, whose normal divisor is 1 rather than the stick range.
static const float kHostSpeedUpDivisor = 0.33333334f;

// ---- State ----

bool connected[MAPPER_MAX_PORTS];
// Per port: true drives the stick from the D-pad, false from the analog axes. Read while the input
// objects are built.
bool gamepad[MAPPER_MAX_PORTS];
bool vkbd_enabled = true;
bool emulated_mouse = false;
// Percentage of full stick deflection that the emulated mouse ignores; MoveMouse limits it to 0 to
// 100 when it is used.
int32_t deadzone = 30;
float mouse_speed_factor_x = 1.0f;
float mouse_speed_factor_y = 1.0f;
// Whether each emulated key is down, indexed by the machine's key number and not by the frontend's
// code. Frontend keys that map to the same emulated key therefore share one state.
bool keyboardState[MAPPER_KEY_STATES];

// Held states of the two speed buttons, written by EmulatedMouseButton and read by MoveMouse. They
// affect the host mouse as well as the stick.
static bool mouseSpeedUp = false;
static bool mouseSlowDown = false;
// Owns the input objects; they are processed in the order they were added.
static std::vector<std::unique_ptr<Processable>> inputObjects;
static retro_input_descriptor descriptors[kDescriptorSlots];
static bool codeReported[kReportedCodes];
static bool highCodeReported = false;

// ---- Helpers ----

static bool env(unsigned cmd, void* data) { return environ_cb && environ_cb(cmd, data); }

// Without a callback everything reads as released or centred. That happens while TakeMachineDown
// has cleared input_cb.
static int16_t Input(unsigned port, unsigned device, unsigned index, unsigned id) {
    return input_cb ? input_cb(port, device, index, id) : 0;
}

static bool JoypadDown(unsigned port, unsigned id) {
    return Input(port, RETRO_DEVICE_JOYPAD, 0, id) != 0;
}

// Port 0 belongs to the on-screen keyboard while it is shown.
static bool Blocked(unsigned port) { return port == 0 && VKBD_Visible(); }

// The machine can take input only while it exists; a fatal stop on the way must not unwind
// into the frontend, which called us.
template <typename Work>
static void ToMachine(Work work) {
    // Memory exhaustion gets its own log line. A fatal stop has already logged its message in
    // E_Exit, so the general handler only marks the core for exit.
    try {
        work();
    } catch (const std::bad_alloc&) {
        LOG(Mapper, Error, "core has run out of memory\n");
        karvel_exit = true;
    } catch (...) {
        karvel_exit = true;
    }
}

static void ReportUnmapped(unsigned keycode) {
    // Code 1023 still has a flag of its own; 1024 and everything above share the last one. The
    // flags are never cleared, so rebuilding the mapper does not repeat the reports.
    bool& reported = keycode < kReportedCodes ? codeReported[keycode] : highCodeReported;
    if (reported) return;
    reported = true;
    LOG(Mapper, Info, "[karvel] key code %u has no PC key\n", keycode);
}

// ---- Input objects ----

namespace {

// A button of the host mouse. It keeps working while the on-screen keyboard is shown, because it
// does not ask Blocked.
class MouseButton : public Processable {
public:
    MouseButton(uint32_t id, uint8_t button) : id_(id), button_(button) {}
    void process() override {
        const bool down = Input(0, RETRO_DEVICE_MOUSE, 0, id_) != 0;
        // Only a change is passed on, so a button held for ten frames gives one press and, later,
        // one release.
        if (down == pressed_) return;
        pressed_ = down;
        if (down)
            Mouse_ButtonPressed(button_);
        else
            Mouse_ButtonReleased(button_);
    }

private:
    uint32_t id_;
    uint8_t button_;
    bool pressed_ = false;
};

// The first two values double as the button numbers handed to the mouse driver, so they must stay
// 0 and 1.
enum EmulatedMouseAction : uint32_t { kMouseLeft = 0, kMouseRight = 1, kMouseSlowDown = 2, kMouseSpeedUp = 3 };

// A joypad button acting for the emulated mouse: either a mouse button or one of the held speed
// changes.
class EmulatedMouseButton : public Processable {
public:
    EmulatedMouseButton(uint32_t port, uint32_t id, uint32_t action) : port_(port), id_(id), action_(action) {}
    void process() override {
        // A blocked port reads as released, so showing the on-screen keyboard lets go of a button
        // that is still held, and hiding it presses the button again.
        const bool down = !Blocked(port_) && JoypadDown(port_, id_);
        if (down == pressed_) return;
        pressed_ = down;
        switch (action_) {
        case kMouseSpeedUp: mouseSpeedUp = down; break;
        case kMouseSlowDown: mouseSlowDown = down; break;
        default:
            if (down)
                Mouse_ButtonPressed(static_cast<uint8_t>(action_));
            else
                Mouse_ButtonReleased(static_cast<uint8_t>(action_));
        }
    }

private:
    uint32_t port_, id_, action_;
    bool pressed_ = false;
};

// A joypad button wired to one button of a game port stick. The port it is read from and the stick
// it drives are separate numbers, since a four-button port spreads over two sticks.
class JoystickButton : public Processable {
public:
    JoystickButton(uint32_t port, uint32_t id, uint32_t stick, uint32_t button)
        : port_(port), id_(id), stick_(stick), button_(button) {}
    void process() override {
        const bool down = !Blocked(port_) && JoypadDown(port_, id_);
        if (down == pressed_) return;
        pressed_ = down;
        JOYSTICK_Button(stick_, button_, down);
    }

private:
    uint32_t port_, id_, stick_, button_;
    bool pressed_ = false;
};

// One direction of the D-pad standing in for half of an analog axis. Two objects share each axis,
// and the direction pressed last sets it, because an object moves the axis only when its own
// button changes.
class JoystickHat : public Processable {
public:
    JoystickHat(uint32_t port, uint32_t id, uint32_t stick, uint32_t axis)
        : port_(port), id_(id), stick_(stick), axis_(axis) {}
    void process() override {
        const bool down = !Blocked(port_) && JoypadDown(port_, id_);
        if (down == pressed_) return;
        pressed_ = down;
        if (down)
            Move(End(id_));
        else
            release();
    }
    // The axis goes to the end of the opposite direction while that is held, else to the centre.
    void release() {
        const uint32_t opposite = Opposite(id_);
        // With left and right both held, letting go of left moves the axis to 1.0 for right; the
        // object for right sees no change and would not set it by itself.
        Move(JoypadDown(port_, opposite) ? End(opposite) : 0.0f);
    }

private:
    static float End(uint32_t id) {
        // Up and left are the negative ends of their axes.
        return (id == RETRO_DEVICE_ID_JOYPAD_UP || id == RETRO_DEVICE_ID_JOYPAD_LEFT) ? -1.0f : 1.0f;
    }
    static uint32_t Opposite(uint32_t id) {
        switch (id) {
        case RETRO_DEVICE_ID_JOYPAD_UP: return RETRO_DEVICE_ID_JOYPAD_DOWN;
        case RETRO_DEVICE_ID_JOYPAD_DOWN: return RETRO_DEVICE_ID_JOYPAD_UP;
        case RETRO_DEVICE_ID_JOYPAD_LEFT: return RETRO_DEVICE_ID_JOYPAD_RIGHT;
        default: return RETRO_DEVICE_ID_JOYPAD_LEFT;
        }
    }
    void Move(float value) {
        // Axis 1 is vertical; any other value is treated as horizontal.
        if (axis_ == 1)
            JOYSTICK_Move_Y(stick_, value);
        else
            JOYSTICK_Move_X(stick_, value);
    }

    uint32_t port_, id_, stick_, axis_;
    bool pressed_ = false;
};

// An analog axis passed straight to the game port, with no dead zone applied here. It is sent on
// every frame, and a blocked port sends the centre.
class JoystickAxis : public Processable {
public:
    JoystickAxis(uint32_t port, uint32_t index, uint32_t id, uint32_t stick, uint32_t axis)
        : port_(port), index_(index), id_(id), stick_(stick), axis_(axis) {}
    void process() override {
        const float value =
            Blocked(port_) ? 0.0f : static_cast<float>(Input(port_, RETRO_DEVICE_ANALOG, index_, id_)) * kAxisScale;
        if (axis_ == 1)
            JOYSTICK_Move_Y(stick_, value);
        else
            JOYSTICK_Move_X(stick_, value);
    }

private:
    uint32_t port_, index_, id_, stick_, axis_;
};

// ---- Descriptors ----

struct DescriptorEntry {
    // The frontend's address of an input within a port; the port itself is added when the entry is
    // copied into the list.
    uint32_t device, index, id;
    const char* description;
};

// A gamepad maps the D-pad and the first buttons, a joystick the first analog axes and the
// first buttons; the two- and four-button layouts differ only in how far they reach.
const DescriptorEntry kTableDpad[] = {
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_LEFT, "D-Pad Left"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_UP, "D-Pad Up"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_DOWN, "D-Pad Down"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_RIGHT, "D-Pad Right"},
};
// The order matters: the first two entries are the left stick and the last two the right, so
// taking the first two or all four matches the axes BuildStickPort creates.
const DescriptorEntry kTableAxes[] = {
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, "Left Analog X"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, "Left Analog Y"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, "Right Analog X"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "Right Analog Y"},
};
// Kept in the same order as the button objects in BuildStickPort, so that a two-button layout
// describes exactly the two buttons it reads.
const DescriptorEntry kTableButtons[] = {
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_B, "Button 1"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_A, "Button 2"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_Y, "Button 3"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_X, "Button 4"},
};
// Has to agree with the ids given to the emulated mouse buttons in MAPPER_Init and with the stick
// MoveMouse reads; nothing ties them together automatically.
const DescriptorEntry kTableM[] = {
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, "Emulated Mouse X Axis"},
    {RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, "Emulated Mouse Y Axis"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R, "Emulated Mouse Left Click"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L, "Emulated Mouse Right Click"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_R2, "Emulated Mouse Slow Down"},
    {RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_L2, "Emulated Mouse Speed Up"},
};

// Next free slot in descriptors, reset with the list in MAPPER_Init. The on-screen keyboard's
// entry is placed without counting it here.
uint32_t descriptorCount = 0;

// The first `count` entries of a table.
void AddDescriptors(uint32_t port, const DescriptorEntry* table, size_t count) {
    for (size_t i = 0; i < count; i++) {
        const DescriptorEntry& e = table[i];
        // The last slot stays empty: it ends the list.
        if (descriptorCount + 1 >= kDescriptorSlots) return;
        // Only the pointer to the description is stored. The tables use string literals, so it
        // stays valid for as long as the frontend may read the list.
        descriptors[descriptorCount++] = {port, e.device, e.index, e.id, e.description};
        LOG(Mapper, Info, "Map: %s\n", e.description);
    }
}

// Takes a table whole, with its length deduced from the array type; the three-argument call inside
// picks the function above.
template <size_t N>
void AddDescriptors(uint32_t port, const DescriptorEntry (&table)[N]) {
    AddDescriptors(port, table, N);
}

void AddGamepadDescriptors(uint32_t port, size_t buttons) {
    // All four directions are listed whatever the number of buttons, as AddHats creates all four
    // too.
    AddDescriptors(port, kTableDpad);
    AddDescriptors(port, kTableButtons, buttons);
}

// As many analog axes as buttons.
void AddJoystickDescriptors(uint32_t port, size_t buttons) {
    // Two buttons describe the left stick alone, four describe both sticks.
    AddDescriptors(port, kTableAxes, buttons);
    AddDescriptors(port, kTableButtons, buttons);
}

// Takes ownership: the object lives until the list is cleared by the next MAPPER_Init.
void Add(Processable* object) { inputObjects.push_back(std::unique_ptr<Processable>(object)); }

// Left and right share axis 0, up and down share axis 1.
void AddHats(uint32_t port, uint32_t stick) {
    Add(new JoystickHat(port, RETRO_DEVICE_ID_JOYPAD_LEFT, stick, 0));
    Add(new JoystickHat(port, RETRO_DEVICE_ID_JOYPAD_RIGHT, stick, 0));
    Add(new JoystickHat(port, RETRO_DEVICE_ID_JOYPAD_UP, stick, 1));
    Add(new JoystickHat(port, RETRO_DEVICE_ID_JOYPAD_DOWN, stick, 1));
}

// Writes the type into the machine's joystick settings, so that the configuration agrees with the
// ports.
void SetJoystickType(const char* type) { update_karvel_variable(false, "joystick", "joysticktype", type); }

// A port as a stick of the game port with two buttons and two axes, or as both sticks with four
// of each (buttons 3 and 4 and the right analog reach the next stick). A gamepad's D-pad stands
// in for the axes.
void BuildStickPort(uint32_t port, uint32_t stick, uint32_t buttons) {
    LOG(Mapper, Info, "Port %u connected\n", static_cast<unsigned>(port));
    Add(new JoystickButton(port, RETRO_DEVICE_ID_JOYPAD_B, stick, 0));
    Add(new JoystickButton(port, RETRO_DEVICE_ID_JOYPAD_A, stick, 1));
    if (buttons == 4) {
        // The third and fourth buttons are the first and second of the following stick. A
        // four-button port must therefore start at stick 0, since the game port's second stick is
        // number 1.
        Add(new JoystickButton(port, RETRO_DEVICE_ID_JOYPAD_Y, stick + 1, 0));
        Add(new JoystickButton(port, RETRO_DEVICE_ID_JOYPAD_X, stick + 1, 1));
    }
    if (gamepad[port]) {
        LOG(Mapper, Info, "Port %u gamepad\n", static_cast<unsigned>(port));
        AddHats(port, stick);
        AddGamepadDescriptors(port, buttons);
        // A gamepad gets no analog objects. They write every frame and would pull the axis back to
        // the stick's position right after a D-pad press.
        return;
    }
    LOG(Mapper, Info, "Port %u joystick\n", static_cast<unsigned>(port));
    // Only the first stick's axes exist in a two-button layout; the right analog stick then stays
    // out of the game port.
    Add(new JoystickAxis(port, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_X, stick, 0));
    Add(new JoystickAxis(port, RETRO_DEVICE_INDEX_ANALOG_LEFT, RETRO_DEVICE_ID_ANALOG_Y, stick, 1));
    if (buttons == 4) {
        Add(new JoystickAxis(port, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X, stick + 1, 0));
        Add(new JoystickAxis(port, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y, stick + 1, 1));
    }
    AddJoystickDescriptors(port, buttons);
}

// Port 1 as one two-button stick on the game port's second stick.
void BuildPort1() { BuildStickPort(1, 1, 2); }

void BuildPort0FourAxis() {
    BuildStickPort(0, 0, 4);
    // These entries only label the controls. The mouse buttons are created in MAPPER_Init, and the
    // stick is read directly in MoveMouse.
    if (emulated_mouse) AddDescriptors(0, kTableM);
}

void BuildPort0TwoAxis() {
    BuildStickPort(0, 0, 2);
    if (emulated_mouse) AddDescriptors(0, kTableM);
}

}  // namespace

// ---- Keyboard ----

void keyboard_event(bool down, unsigned keycode, uint32_t character, uint16_t key_modifiers) {
    // Doubles as the mark for "not found": a code that matches no entry leaves it unchanged and is
    // reported instead of sent.
    uint32_t key = KBD_NONE;
    for (const KeyMapEntry& entry : keyMap) {
        if (entry.code == keycode) {
            key = entry.key;
            break;
        }
    }
    if (key == KBD_NONE) {
        ReportUnmapped(keycode);
        return;
    }
    // Frontend key repeats make no events; nor does anything while there is no machine, but a
    // key let go then (the stop key's, say) is up when the next machine comes.
    if (keyboardState[key] == down) return;
    if (!karvel_config_alive()) {
        if (!down) keyboardState[key] = false;
        return;
    }
    // The state is recorded before the machine is told, so it follows the real key even if the
    // call below ends in an exception.
    keyboardState[key] = down;
    ToMachine([key, down] { KEYBOARD_AddKey(static_cast<KBD_KEYS>(key), down); });
}

// ---- Building ----

void MAPPER_Init() {
    retro_keyboard_callback callback = {keyboard_event};
    env(RETRO_ENVIRONMENT_SET_KEYBOARD_CALLBACK, &callback);

    // Destroys the objects of the previous build together with their remembered button states.
    // Everything is built anew from the current ports and options, so calling this again does not
    // double any input.
    inputObjects.clear();
    // The host mouse buttons are present whatever is connected to the ports.
    Add(new MouseButton(RETRO_DEVICE_ID_MOUSE_LEFT, 0));
    Add(new MouseButton(RETRO_DEVICE_ID_MOUSE_RIGHT, 1));
    Add(new MouseButton(RETRO_DEVICE_ID_MOUSE_MIDDLE, 2));
    if (emulated_mouse) {
        // The shoulder buttons are read from port 0 without asking whether it is marked as
        // connected.
        Add(new EmulatedMouseButton(0, RETRO_DEVICE_ID_JOYPAD_R, kMouseLeft));
        Add(new EmulatedMouseButton(0, RETRO_DEVICE_ID_JOYPAD_L, kMouseRight));
        Add(new EmulatedMouseButton(0, RETRO_DEVICE_ID_JOYPAD_R2, kMouseSlowDown));
        Add(new EmulatedMouseButton(0, RETRO_DEVICE_ID_JOYPAD_L2, kMouseSpeedUp));
    }

    // Cleared entries have a null description, which is what ends the list for the frontend and
    // what the search for a free slot below looks for.
    for (retro_input_descriptor& d : descriptors) d = retro_input_descriptor();
    descriptorCount = 0;
    // Both sticks start disabled, so a port unplugged since the last build leaves none enabled by
    // accident; the branches below turn them on again.
    JOYSTICK_Enable(0, false);
    JOYSTICK_Enable(1, false);

    if (!connected[0] && !connected[1]) {
        SetJoystickType("none");
    } else if (connected[0] && connected[1]) {
        // Two ports share the game port's four axes and four buttons, so each gets one stick with
        // two of each.
        SetJoystickType("2axis");
        LOG(Mapper, Info, "Both ports connected, defering to two axis, two button pads\n");
        joytype = JOY_2AXIS;
        JOYSTICK_Enable(0, true);
        JOYSTICK_Enable(1, true);
        BuildPort0TwoAxis();
        BuildPort1();
    } else {
        LOG(Mapper, Info, "One port connected, enabling gravis gamepad in connected port\n");
        if (connected[0]) {
            SetJoystickType("4axis");
            joytype = JOY_4AXIS;
        } else {
            SetJoystickType("4axis_2");
            joytype = JOY_4AXIS_2;
        }
        // A single port 0 with four buttons drives both sticks, so both are enabled here even
        // though only one port is connected.
        JOYSTICK_Enable(0, true);
        JOYSTICK_Enable(1, true);
        if (connected[0])
            BuildPort0FourAxis();
        else
            BuildPort1();
    }

    if (vkbd_enabled) {
        // Takes the first free slot after the entries added above. The bound leaves out the last
        // slot, so the list keeps its end even when it is otherwise full.
        for (uint32_t i = 0; i + 1 < kDescriptorSlots; i++) {
            if (descriptors[i].description) continue;
            descriptors[i] = {0, RETRO_DEVICE_JOYPAD, 0, RETRO_DEVICE_ID_JOYPAD_SELECT, "Virtual Keyboard"};
            break;
        }
    }
    // Comes last because the whole list is handed over in one call; entries added afterwards would
    // not be announced.
    env(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS, descriptors);
}

// ---- Per frame ----

static float StickComponent(int16_t raw, uint32_t threshold, float factor, double divisor) {
    const int32_t value = raw;
    // The value is widened to 32 bits first, because negating -32768 does not fit in 16.
    const uint32_t magnitude = static_cast<uint32_t>(value < 0 ? -value : value);
    // The dead zone only suppresses small values and is not subtracted from larger ones. With a
    // threshold of 9830, a raw value of 9831 already moves about 2.4 units.
    if (magnitude <= threshold) return 0.0f;
    const float product = factor * static_cast<float>(value);
    return static_cast<float>(static_cast<double>(product) * kStickMouseUnits / divisor);
}

// Moves the pointer from two sources, the right analog stick when the emulated mouse is on and the
// host mouse, as separate movements that add up within a frame.
static void MoveMouse() {
    const int16_t mx = Input(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_X);
    const int16_t my = Input(0, RETRO_DEVICE_MOUSE, 0, RETRO_DEVICE_ID_MOUSE_Y);

    if (emulated_mouse) {
        int16_t sx = 0, sy = 0;
        // While the on-screen keyboard is shown the stick counts as centred; the host mouse is not
        // held back.
        if (!VKBD_Visible()) {
            sx = Input(0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_X);
            sy = Input(0, RETRO_DEVICE_ANALOG, RETRO_DEVICE_INDEX_ANALOG_RIGHT, RETRO_DEVICE_ID_ANALOG_Y);
        }
        const int32_t percent = deadzone < 0 ? 0 : (deadzone > 100 ? 100 : deadzone);
        // The default of 30 percent gives 30 * 32768 / 100 = 9830. At 100 percent the threshold is
        // 32768, which no raw value exceeds, so the stick never moves the pointer.
        const uint32_t threshold = static_cast<uint32_t>(percent) * 32768u / 100u;
        double divisor = mouseSpeedUp ? kSpeedUpDivisor : kStickRange;
        // With both speed buttons held the effects combine: three times as fast and eight times as
        // slow leaves 3/8 of the normal speed.
        if (mouseSlowDown) divisor *= kSlowDownFactor;
        Mouse_CursorMoved(StickComponent(sx, threshold, mouse_speed_factor_x, divisor),
                          StickComponent(sy, threshold, mouse_speed_factor_y, divisor), 0.0f, 0.0f, true);
    }

    if (mx != 0 || my != 0) {
        float divisor = mouseSpeedUp ? kHostSpeedUpDivisor : 1.0f;
        if (mouseSlowDown) divisor *= static_cast<float>(kSlowDownFactor);
        // A host movement of 10 with a speed factor of 1 becomes about 30 with the speed-up held
        // and 1.25 with the slow-down held.
        Mouse_CursorMoved(mouse_speed_factor_x * mx / divisor, mouse_speed_factor_y * my / divisor, 0.0f, 0.0f, true);
    }
}

void MAPPER_Run(bool pressed) {
    // The frontend refreshes its input state here, so this has to come before any read through
    // input_cb. The on-screen keyboard is served next, even when no machine exists.
    if (poll_cb) poll_cb();
    VKBD_Input();
    if (!karvel_config_alive()) return;
    ToMachine([] {
        // Runs before the button objects, so a speed button pressed in this frame changes the
        // pointer's speed from the next frame on.
        MoveMouse();
        for (const auto& object : inputObjects) object->process();
        MAPPER_ProcessHotKeys();
    });
}

