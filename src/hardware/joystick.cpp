// PC game port at 201h. A write starts four one-shots whose length grows with the axis
// position; a read shows which still run and which buttons are down.
#include "hardware/joystick.h"

#include <strings.h>

#include <cmath>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"

namespace {

// Keeps the state of two sticks and answers reads and writes of the game port from it. Input code
// sets positions, buttons and enable flags through the JOYSTICK_ functions. A port write turns the
// current positions into end times or read counts, and a later read compares these with the clock
// or counts them down, so movement shows in the axis bits only after the next write. The module
// object picks the timed or untimed handler pair when it is built and holds the port until it is
// deleted. The stick state lives outside that object, so enable flags and buttons survive a
// rebuild.
constexpr uint32_t kGamePort = 0x201;
constexpr uint32_t kSticks = 2;
constexpr uint32_t kButtons = 2;

// One-shot length in seconds: a fixed part plus a 120 kOhm potentiometer on a 0.011 uF
// capacitor, the position taking half of it per unit.
constexpr double kOneShotFixedS = 2.42e-5;
constexpr double kOneShotResistance = 120000.0;
constexpr double kOneShotCapacitance = 1.1e-8;
// Untimed mode: reads per axis at the centre, and how long a write stays meaningful.
constexpr float kUntimedCentreReads = 64.0f;
// Counts are still kept at exactly 10 ticks after the write; the first read after that drops them.
constexpr uint32_t kUntimedExpiryTicks = 10;

enum class MapState : uint32_t { Square = 0, Circle = 1 };

struct JoyStick {
    MapState mapstate = MapState::Square;
    bool enabled = false;
    // Positions as the input side delivered them, with 0 as the centre; Transform leaves them
    // untouched.
    float xpos = 0.0f, ypos = 0.0f;
    // Emulated times in milliseconds at which each axis one-shot ends; used by the timed handlers
    // only, while the counts below serve the untimed ones.
    double xtick = 0.0, ytick = 0.0;
    uint32_t xcount = 0, ycount = 0;
    bool button[kButtons] = {false, false};
    int32_t deadzone = 0;
    // True while xfinal and yfinal match the current position. Whatever changes the position, the
    // dead zone or the map state must clear it, or Transform keeps returning the old result.
    bool transformed = false;
    float xfinal = 0.0f, yfinal = 0.0f;

    static float Clamp(float v) { return v > 1.0f ? 1.0f : (v < -1.0f ? -1.0f : v); }

    // Computes xfinal and yfinal from the raw position, dead zone and map state, at most once per
    // change. The port handlers and getters call it for stick 0 only; stick 1 is used raw.
    void Transform() {
        if (transformed) return;
        transformed = true;
        const float d = deadzone / 100.0f;
        // Handled apart because d would be 1 here and the divisions by 1 - d below would divide by
        // zero.
        if (deadzone == 100) {
            // A digital stick: only the outer half of the travel counts.
            xfinal = xpos > 0.5f ? 1.0f : (xpos < -0.5f ? -1.0f : 0.0f);
            yfinal = ypos > 0.5f ? 1.0f : (ypos < -0.5f ? -1.0f : 0.0f);
            return;
        }
        if (mapstate == MapState::Square) {
            // Rescales what lies beyond the dead zone so that output starts at 0 on its edge and
            // still reaches 1. With a dead zone of 10, 0.55 becomes 0.45 / 0.9 = 0.5.
            auto axis = [d](float p) {
                if (p > d) return (p - d) / (1.0f - d);
                if (p < -d) return (p + d) / (1.0f - d);
                return 0.0f;
            };
            xfinal = Clamp(axis(xpos));
            yfinal = Clamp(axis(ypos));
            return;
        }
        const float r = std::sqrt(xpos * xpos + ypos * ypos);
        // The test for zero matters when the dead zone is 0: r < d would then be false at the
        // centre and m below would be 0.
        if (r == 0.0f || r < d) {
            xfinal = 0.0f;
            yfinal = 0.0f;
            return;
        }
        // Stretches the circle onto the square.
        const float scaled = (r - d) / (1.0f - d);
        // Dividing by the larger axis sends a point on the unit circle to the edge of the square:
        // 0.707 on both axes has r = 1 and m = 0.707, so both become 1.
        const float m = std::fabs(xpos) >= std::fabs(ypos) ? std::fabs(xpos) : std::fabs(ypos);
        xfinal = Clamp(xpos * scaled / m);
        yfinal = Clamp(ypos * scaled / m);
    }
};

JoyStick stick[kSticks];
bool swap34 = false;
bool write_active = false;
uint32_t last_write = 0;
bool autofire = false;
bool button_wrapping_enabled = false;

double OneShotEnd(double now, float position) {
    return now + 1000.0 * (kOneShotFixedS +
                           (static_cast<double>(position) + 1.0) * kOneShotResistance * 0.5 * kOneShotCapacitance);
}

// Gives 0 reads at -1, 64 at the centre and 128 at +1.
uint32_t UntimedCount(float position) {
    return static_cast<uint32_t>(kUntimedCentreReads + kUntimedCentreReads * position);
}

// Buttons are active low: a pressed one clears its bit among 4 to 7, and a disabled stick leaves
// its bits set.
uint8_t ButtonBits(uint8_t ret) {
    if (stick[0].enabled) {
        if (stick[0].button[0]) ret &= ~0x10;
        if (stick[0].button[1]) ret &= ~0x20;
    }
    if (stick[1].enabled) {
        if (stick[1].button[0]) ret &= ~0x40;
        if (stick[1].button[1]) ret &= ~0x80;
    }
    return ret;
}

uint32_t read_p201_timed(uint32_t port, uint32_t iolen) {
    const double now = PIC_EmulatedTime();
    // Starting from all ones, a disabled stick's axis bits never drop, as if its one-shots never
    // ended.
    uint8_t ret = 0xFF;
    if (stick[0].enabled) {
        if (stick[0].xtick < now) ret &= ~0x01;
        if (stick[0].ytick < now) ret &= ~0x02;
    }
    if (stick[1].enabled) {
        if (stick[1].xtick < now) ret &= ~0x04;
        if (stick[1].ytick < now) ret &= ~0x08;
    }
    return ButtonBits(ret);
}

void write_p201_timed(uint32_t port, uint32_t val, uint32_t iolen) {
    const double now = PIC_EmulatedTime();
    if (stick[0].enabled) {
        stick[0].Transform();
        stick[0].xtick = OneShotEnd(now, stick[0].xfinal);
        stick[0].ytick = OneShotEnd(now, stick[0].yfinal);
    }
    if (stick[1].enabled) {
        // Swapping happens here, when the one-shots start, so the stored positions and the getters
        // keep the unswapped axes.
        stick[1].xtick = OneShotEnd(now, swap34 ? stick[1].ypos : stick[1].xpos);
        stick[1].ytick = OneShotEnd(now, swap34 ? stick[1].xpos : stick[1].ypos);
    }
}

// Bit stays set while the axis still has reads left.
uint8_t CountDown(uint32_t& count, uint8_t ret, uint8_t bit) {
    // A count of 64 keeps the bit set for 64 reads and clears it from the 65th on. Each port read
    // uses up one count on both axes of every enabled stick.
    if (count) {
        count--;
        return ret;
    }
    return ret & static_cast<uint8_t>(~bit);
}

uint32_t read_p201(uint32_t port, uint32_t iolen) {
    // A program that stopped polling leaves no stale measurement behind.
    if (write_active && PIC_Ticks - last_write > kUntimedExpiryTicks) {
        write_active = false;
        for (JoyStick& s : stick) s.xcount = s.ycount = 0;
    }
    uint8_t ret = 0xFF;
    if (stick[0].enabled) {
        ret = CountDown(stick[0].xcount, ret, 0x01);
        ret = CountDown(stick[0].ycount, ret, 0x02);
    }
    if (stick[1].enabled) {
        ret = CountDown(stick[1].xcount, ret, 0x04);
        ret = CountDown(stick[1].ycount, ret, 0x08);
    }
    return ButtonBits(ret);
}

void write_p201(uint32_t port, uint32_t val, uint32_t iolen) {
    write_active = true;
    last_write = PIC_Ticks;
    if (stick[0].enabled) {
        stick[0].Transform();
        stick[0].xcount = UntimedCount(stick[0].xfinal);
        stick[0].ycount = UntimedCount(stick[0].yfinal);
    }
    if (stick[1].enabled) {
        stick[1].xcount = UntimedCount(swap34 ? stick[1].ypos : stick[1].xpos);
        stick[1].ycount = UntimedCount(swap34 ? stick[1].xpos : stick[1].ypos);
    }
}

// Matches without regard to case; a null or unknown name falls back to JOY_AUTO.
JoystickType ParseType(const char* type) {
    if (!type) return JOY_AUTO;
    static const struct {
        const char* name;
        JoystickType type;
    } kTypes[] = {{"none", JOY_NONE},     {"false", JOY_NONE}, {"auto", JOY_AUTO}, {"2axis", JOY_2AXIS},
                  {"4axis", JOY_4AXIS},   {"4axis_2", JOY_4AXIS_2}, {"fcs", JOY_FCS}, {"ch", JOY_CH}};
    for (const auto& t : kTypes)
        if (strcasecmp(type, t.name) == 0) return t.type;
    return JOY_AUTO;
}

class JOYSTICK : public Module_base {
public:
    JOYSTICK(Section* configuration, const JOYSTICK_Settings& settings) : Module_base(configuration) {
        joytype = ParseType(settings.joysticktype);
        if (settings.timed) {
            read_handler.Install(kGamePort, read_p201_timed, IO_WIDTH_BYTE);
            write_handler.Install(kGamePort, write_p201_timed, IO_WIDTH_BYTE);
        } else {
            read_handler.Install(kGamePort, read_p201, IO_WIDTH_BYTE);
            write_handler.Install(kGamePort, write_p201, IO_WIDTH_BYTE);
        }
        autofire = settings.autofire;
        swap34 = settings.swap34;
        button_wrapping_enabled = settings.buttonwrap;

        stick[0].mapstate = MapState::Square;
        const double now = PIC_EmulatedTime();
        for (JoyStick& s : stick) {
            s.xpos = s.ypos = 0.0f;
            // Both one-shots count as ended once emulated time moves past this moment.
            s.xtick = s.ytick = now;
        }
        // Forces a fresh Transform, since the map state and dead zone may differ from those behind
        // the cached result.
        stick[0].transformed = false;
        if (settings.circularinput) stick[0].mapstate = MapState::Circle;
        stick[0].deadzone = settings.deadzone;
    }

private:
    // These two free the port when the module is destroyed.
    IO_ReadHandleObject read_handler;
    IO_WriteHandleObject write_handler;
};

JOYSTICK* gameport_module = nullptr;

}  // namespace

JoystickType joytype = JOY_AUTO;

void JOYSTICK_Enable(uint32_t which, bool enabled) {
    if (which < kSticks) stick[which].enabled = enabled;
}

void JOYSTICK_Button(uint32_t which, uint32_t num, bool pressed) {
    if (which < kSticks && num < kButtons) stick[which].button[num] = pressed;
}

void JOYSTICK_Move_X(uint32_t which, float x) {
    // An unchanged position returns early and keeps the cached transform valid.
    if (which >= kSticks || stick[which].xpos == x) return;
    stick[which].xpos = x;
    stick[which].transformed = false;
}

void JOYSTICK_Move_Y(uint32_t which, float y) {
    if (which >= kSticks || stick[which].ypos == y) return;
    stick[which].ypos = y;
    stick[which].transformed = false;
}

bool JOYSTICK_IsEnabled(uint32_t which) { return which < kSticks && stick[which].enabled; }

bool JOYSTICK_GetButton(uint32_t which, uint32_t num) {
    return which < kSticks && num < kButtons && stick[which].button[num];
}

// Stick 0 reports its position after dead zone and mapping, stick 1 its raw one, and any other
// index 0.
float JOYSTICK_GetMove_X(uint32_t which) {
    if (which == 0) {
        stick[0].Transform();
        return stick[0].xfinal;
    }
    return which == 1 ? stick[1].xpos : 0.0f;
}

float JOYSTICK_GetMove_Y(uint32_t which) {
    if (which == 0) {
        stick[0].Transform();
        return stick[0].yfinal;
    }
    return which == 1 ? stick[1].ypos : 0.0f;
}

void JOYSTICK_Setup(const JOYSTICK_Settings& settings) {
    // The old module must go first: its destructor clears the port's handlers and would remove
    // those a new module had just installed.
    delete gameport_module;
    gameport_module = new JOYSTICK(nullptr, settings);
}

void JOYSTICK_Release() {
    delete gameport_module;
    gameport_module = nullptr;
}

void JOYSTICK_Destroy(Section* sec) { JOYSTICK_Release(); }

void JOYSTICK_Init(Section* sec) {
    auto* section = static_cast<Section_prop*>(sec);
    JOYSTICK_Settings s;
    s.joysticktype = section->Get_string("joysticktype");
    s.timed = section->Get_bool("timed");
    s.autofire = section->Get_bool("autofire");
    s.swap34 = section->Get_bool("swap34");
    s.buttonwrap = section->Get_bool("buttonwrap");
    s.circularinput = section->Get_bool("circularinput");
    s.deadzone = section->Get_int("deadzone");
    delete gameport_module;
    gameport_module = new JOYSTICK(sec, s);
    sec->AddDestroyFunction(JOYSTICK_Destroy, true);
}
