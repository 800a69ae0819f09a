// On-screen keyboard: port 0's joypad moves a highlight over six rows of PC keys and presses them;
// the keyboard is drawn over a (possibly doubled) copy of each presented frame.
#include "frontend/vkbd.h"

#include <cstring>

#include "bios/int10.h"
#include "frontend/virezedo.h"
#include "frontend/virezedo_mapper.h"
#include "hardware/keyboard.h"
#include "platform/virezedo.h"

namespace {

// Joypad state polled by VKBD_Input moves a selection through constant key tables and turns A into
// key events for the emulated keyboard, while VKBD_Present paints the same tables and state onto a
// copy of the frame. The two halves share only file-level state: the selection, the held key, the
// latched modifiers and the visibility and position flags. Hiding the keyboard releases whatever
// it still holds down and makes the next presented frame replace the one showing the keyboard.
struct Key {
    const char* label;
    KBD_KEYS key;
    uint32_t width;  // units; every row holds 60
};

// Both the vertical moves and the drawing scale rely on each row adding up to this; row 3 is 7 +
// 11 * 4 + 9 = 60.
constexpr uint32_t kRowUnits = 60;

const Key kRow0[] = {{"Esc", KBD_esc, 4},   {"F1", KBD_f1, 4},   {"F2", KBD_f2, 4},     {"F3", KBD_f3, 4},
                     {"F4", KBD_f4, 4},     {"F5", KBD_f5, 4},   {"F6", KBD_f6, 4},     {"F7", KBD_f7, 4},
                     {"F8", KBD_f8, 4},     {"F9", KBD_f9, 4},   {"F10", KBD_f10, 4},   {"F11", KBD_f11, 4},
                     {"F12", KBD_f12, 4},   {"Ins", KBD_insert, 4}, {"Del", KBD_delete, 4}};
const Key kRow1[] = {{"`", KBD_grave, 4}, {"1", KBD_1, 4}, {"2", KBD_2, 4},     {"3", KBD_3, 4},
                     {"4", KBD_4, 4},     {"5", KBD_5, 4}, {"6", KBD_6, 4},     {"7", KBD_7, 4},
                     {"8", KBD_8, 4},     {"9", KBD_9, 4}, {"0", KBD_0, 4},     {"-", KBD_minus, 4},
                     {"=", KBD_equals, 4}, {"Bksp", KBD_backspace, 8}};
const Key kRow2[] = {{"Tab", KBD_tab, 6}, {"Q", KBD_q, 4}, {"W", KBD_w, 4}, {"E", KBD_e, 4},
                     {"R", KBD_r, 4},     {"T", KBD_t, 4}, {"Y", KBD_y, 4}, {"U", KBD_u, 4},
                     {"I", KBD_i, 4},     {"O", KBD_o, 4}, {"P", KBD_p, 4}, {"[", KBD_leftbracket, 4},
                     {"]", KBD_rightbracket, 4}, {"\\", KBD_backslash, 6}};
const Key kRow3[] = {{"Caps", KBD_capslock, 7}, {"A", KBD_a, 4}, {"S", KBD_s, 4}, {"D", KBD_d, 4},
                     {"F", KBD_f, 4},           {"G", KBD_g, 4}, {"H", KBD_h, 4}, {"J", KBD_j, 4},
                     {"K", KBD_k, 4},           {"L", KBD_l, 4}, {";", KBD_semicolon, 4},
                     {"'", KBD_quote, 4},       {"Enter", KBD_enter, 9}};
const Key kRow4[] = {{"Shift", KBD_leftshift, 5}, {"Z", KBD_z, 4},       {"X", KBD_x, 4},
                     {"C", KBD_c, 4},             {"V", KBD_v, 4},       {"B", KBD_b, 4},
                     {"N", KBD_n, 4},             {"M", KBD_m, 4},       {",", KBD_comma, 4},
                     {".", KBD_period, 4},        {"/", KBD_slash, 4},   {"Sh", KBD_rightshift, 3},
                     {"\x18", KBD_up, 4},         {"PgU", KBD_pageup, 4}, {"PgD", KBD_pagedown, 4}};
const Key kRow5[] = {{"Ctrl", KBD_leftctrl, 6}, {"Alt", KBD_leftalt, 6},  {"Space", KBD_space, 24},
                     {"Home", KBD_home, 4},     {"End", KBD_end, 4},      {"\x1b", KBD_left, 4},
                     {"\x19", KBD_down, 4},     {"\x1a", KBD_right, 4},   {"Pau", KBD_pause, 4}};

struct Row {
    const Key* keys;
    uint32_t count;
};

// The count is deduced from the array, so adding or removing a key in a table cannot leave a stale
// length behind.
template <uint32_t N>
constexpr Row MakeRow(const Key (&keys)[N]) {
    return Row{keys, N};
}

const Row kRows[VKBD_ROWS] = {MakeRow(kRow0), MakeRow(kRow1), MakeRow(kRow2),
                              MakeRow(kRow3), MakeRow(kRow4), MakeRow(kRow5)};

// Six rows at a pitch of 14 take 84 lines; with keys starting at offset 3, the last one ends at
// offset 84 and leaves three lines below it.
constexpr uint32_t kBandLines = 88;
constexpr uint32_t kRowPitch = 14;
constexpr uint32_t kKeyBackground = 0x404040;
constexpr uint32_t kKeyDown = 0xC08020;
constexpr uint32_t kKeyHighlight = 0x2860C8;
constexpr uint32_t kLabel = 0xFFFFFF;
// Counted in VKBD_Input calls: a direction held from call 1 moves then, again on call 16, and
// after that on calls 20, 24 and so on.
constexpr uint32_t kFirstRepeat = 15;
constexpr uint32_t kNextRepeat = 4;

// ---- State ----

uint32_t selectedRow = 2;
uint32_t selectedColumn = 1;
bool visible = false;
bool selectHeld = false;
bool aHeld = false;
bool yHeld = false;
bool atTop = false;
// Holds the joypad id plus one, so that 0 can mean no direction.
uint32_t lastDirection = 0;
uint32_t repeatCountdown = 0;
KBD_KEYS heldKey = KBD_NONE;
// Indexed by KBD_KEYS; an entry is true while that modifier has been sent down and not yet up.
bool latched[KBD_LAST];
// The frontend still shows the keyboard: the next frame goes out even when nothing new came.
bool uncovered = false;
uint32_t composed[VKBD_MAX_WIDTH * VKBD_MAX_HEIGHT];

// Depends on the enum order: whatever lies between these two values latches instead of being held
// with A.
bool IsModifier(KBD_KEYS key) { return key >= KBD_leftalt && key <= KBD_rightshift; }

// Key events reach the controller only while a machine exists to take them.
void Send(KBD_KEYS key, bool pressed) {
    if (karvel_config_alive()) KEYBOARD_AddKey(key, pressed);
}

// Without an input callback every button reads as up.
bool JoypadDown(unsigned id) { return input_cb && input_cb(0, RETRO_DEVICE_JOYPAD, 0, id) != 0; }

// The held key goes up, then the latched modifiers.
void ReleaseKeys() {
    // The ordinary key goes up while its modifiers are still down, as on a real keyboard; the
    // machine never sees it held without them.
    if (heldKey != KBD_NONE) {
        Send(heldKey, false);
        heldKey = KBD_NONE;
    }
    for (uint32_t key = 0; key < KBD_LAST; key++) {
        if (!latched[key]) continue;
        latched[key] = false;
        Send(static_cast<KBD_KEYS>(key), false);
    }
}

void ReleaseEverything() {
    // The frontend's last frame has the keyboard on it, so VKBD_Present must send a clean one even
    // if the picture has not changed.
    uncovered = true;
    ReleaseKeys();
}

uint32_t UnitsBefore(const Row& row, uint32_t column) {
    uint32_t units = 0;
    for (uint32_t i = 0; i < column && i < row.count; i++) units += row.keys[i].width;
    return units;
}

void move(unsigned direction) {
    const Row& row = kRows[selectedRow];
    switch (direction) {
    case RETRO_DEVICE_ID_JOYPAD_UP:
    case RETRO_DEVICE_ID_JOYPAD_DOWN: {
        // Twice the key's centre, which keeps half units in integers. From Q, 2 * 6 + 4 = 16:
        // going down, Caps ends at 7 (14, not past 16) and A at 11 (22), so A is chosen.
        const uint32_t centre2 = 2 * UnitsBefore(row, selectedColumn) + row.keys[selectedColumn].width;
        selectedRow = direction == RETRO_DEVICE_ID_JOYPAD_UP ? (selectedRow + VKBD_ROWS - 1) % VKBD_ROWS
                                                             : (selectedRow + 1) % VKBD_ROWS;
        const Row& next = kRows[selectedRow];
        uint32_t right = 0;
        // A fallback that keeps the column valid for the new row; with equal row widths the loop
        // finds a key first.
        selectedColumn = next.count - 1;
        for (uint32_t i = 0; i < next.count; i++) {
            right += next.keys[i].width;
            // The comparison is strict, so a centre lying exactly on a border goes to the key on
            // its right: going up from Q, key 1 ends at 8 (16) and is passed over for key 2.
            if (2 * right > centre2) {
                selectedColumn = i;
                break;
            }
        }
        break;
    }
    case RETRO_DEVICE_ID_JOYPAD_LEFT:
        selectedColumn = selectedColumn == 0 ? row.count - 1 : selectedColumn - 1;
        break;
    case RETRO_DEVICE_ID_JOYPAD_RIGHT:
        selectedColumn = selectedColumn + 1 >= row.count ? 0 : selectedColumn + 1;
        break;
    default:
        break;
    }
}

// Both end coordinates are inclusive, and pitch counts pixels, not bytes.
void Fill(uint32_t* out, uint32_t pitch, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t colour) {
    for (uint32_t y = y0; y <= y1; y++) {
        uint32_t* line = out + y * pitch;
        for (uint32_t x = x0; x <= x1; x++) line[x] = colour;
    }
}

void DrawLabel(uint32_t* out, uint32_t pitch, uint32_t x, uint32_t y, const char* label) {
    for (const char* c = label; *c; c++, x += 8) {
        // Eight bytes per glyph, the highest bit leftmost. The cast keeps the index from going
        // negative for characters above 127 where char is signed.
        const uint8_t* glyph = &int10_font_08[static_cast<uint8_t>(*c) * 8];
        for (uint32_t gy = 0; gy < 8; gy++) {
            uint32_t* line = out + (y + gy) * pitch + x;
            const uint8_t bits = glyph[gy];
            for (uint32_t gx = 0; gx < 8; gx++)
                if (bits & (0x80 >> gx)) line[gx] = kLabel;
        }
    }
}

// Draws the keyboard into the band from line y0 of a W-wide picture; W >= 4 and the band fits.
void DrawKeyboard(uint32_t* out, uint32_t width, uint32_t y0) {
    for (uint32_t y = y0; y < y0 + kBandLines; y++) {
        uint32_t* line = out + y * width;
        // Quarters each colour channel. The mask drops bits shifted in from the channel above:
        // 0x010000 becomes 0x004000, which would otherwise show up as green.
        for (uint32_t x = 0; x < width; x++) line[x] = (line[x] >> 2) & 0x3F3F3F;
    }
    // Key fills start three pixels after their left edge and end on their right edge, so taking
    // off four leaves a three-pixel margin on both sides.
    const uint32_t u = width - 4;
    for (uint32_t r = 0; r < VKBD_ROWS; r++) {
        const Row& row = kRows[r];
        uint32_t units = 0;
        for (uint32_t i = 0; i < row.count; i++) {
            const Key& key = row.keys[i];
            // Both edges come from the running unit total, so rounding errors do not add up and
            // neighbours share an edge. At width 640, four units span 0 to 636 * 4 / 60 = 42.
            const uint32_t x = u * units / kRowUnits;
            units += key.width;
            const uint32_t x2 = u * units / kRowUnits;
            uint32_t colour = kKeyBackground;
            if (latched[key.key] || (heldKey != KBD_NONE && key.key == heldKey)) colour = kKeyDown;
            // Tested last, so the selected key shows the highlight even while it is down or
            // latched.
            if (r == selectedRow && i == selectedColumn) colour = kKeyHighlight;
            const uint32_t top = y0 + 3 + kRowPitch * r;
            if (x + 3 <= x2) Fill(out, width, x + 3, x2, top, top + 11, colour);
            const uint32_t length = static_cast<uint32_t>(std::strlen(key.label));
            // A label that does not fit is left out rather than cut: at width 320 a four-unit key
            // spans 21 pixels, too few for the 24 of "Esc".
            if (x2 - x >= 8 * length)
                DrawLabel(out, width, x + 2 + ((x2 - x) - 8 * length) / 2, y0 + 5 + kRowPitch * r, key.label);
        }
    }
}

}  // namespace

bool VKBD_Visible() { return visible; }

void VKBD_Disable() {
    if (visible) ReleaseEverything();
    visible = false;
}

// A, Y or a direction already down when the keyboard appears does not act.
static void Show() {
    lastDirection = 0;
    aHeld = yHeld = true;
    visible = true;
}

static void Hide() {
    ReleaseEverything();
    visible = false;
}

// Acts on the press only; the release that follows must not toggle the keyboard back.
void VKBD_ToggleEvent(bool pressed) {
    if (!pressed || !vkbd_enabled) return;
    if (visible)
        Hide();
    else
        Show();
}

void VKBD_Input() {
    if (!vkbd_enabled) {
        if (visible) ReleaseEverything();
        visible = false;
        selectHeld = false;
        return;
    }

    // Select toggles once per press, with selectHeld remembering it until release. Closing returns
    // at once, so buttons pressed in the same call do nothing on the keyboard.
    const bool select = JoypadDown(RETRO_DEVICE_ID_JOYPAD_SELECT);
    if (!select) {
        selectHeld = false;
        if (!visible) return;
    } else if (selectHeld) {
        if (!visible) return;
    } else if (visible) {
        Hide();
        selectHeld = true;
        return;
    } else {
        selectHeld = true;
        Show();
    }

    static const unsigned kDirections[] = {RETRO_DEVICE_ID_JOYPAD_UP, RETRO_DEVICE_ID_JOYPAD_DOWN,
                                           RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_RIGHT};
    uint32_t direction = 0;
    // The first match wins, so diagonals resolve to up or down and only one step is made per call.
    for (unsigned id : kDirections) {
        if (JoypadDown(id)) {
            direction = id + 1;
            break;
        }
    }
    if (direction != 0) {
        if (direction == lastDirection) {
            // A countdown already at 0 cannot come from a held direction; move rather than wrap.
            if (repeatCountdown == 0 || --repeatCountdown == 0) {
                move(direction - 1);
                repeatCountdown = kNextRepeat;
            }
        } else {
            move(direction - 1);
            repeatCountdown = kFirstRepeat;
        }
    }
    lastDirection = direction;

    const bool y = JoypadDown(RETRO_DEVICE_ID_JOYPAD_Y);
    if (y && !yHeld) atTop = !atTop;
    yHeld = y;

    const bool a = JoypadDown(RETRO_DEVICE_ID_JOYPAD_A);
    if (a && !aHeld) {
        const KBD_KEYS key = kRows[selectedRow].keys[selectedColumn].key;
        if (IsModifier(key)) {
            // A first press sends the modifier down and a second sends it up; heldKey stays
            // untouched, so letting go of A leaves the latch in place.
            latched[key] = !latched[key];
            Send(key, latched[key]);
        } else {
            // A key still held from a press in the same frame as a toggle goes up first.
            if (heldKey != KBD_NONE) Send(heldKey, false);
            Send(key, true);
            heldKey = key;
        }
        aHeld = true;
        return;
    }
    // Letting go of an ordinary key also ends the latches, so they apply to one key: Shift then Q
    // sends Shift down, Q down, Q up, Shift up.
    if (!a && aHeld && heldKey != KBD_NONE) ReleaseKeys();
    aHeld = a;
}

void VKBD_Present(uint32_t* buffer, bool newPicture, uint32_t width, uint32_t height, uint32_t pitch) {
    if (!video_cb) return;
    if (!visible) {
        // In libretro a null frame tells the frontend to repeat the previous one.
        const bool send = newPicture || (uncovered && buffer);
        uncovered = false;
        video_cb(send ? buffer : nullptr, width, height, pitch);
        return;
    }
    // A frame that cannot be composed safely (none, or larger than the picture kept for it) goes out
    // as it came.
    if (!buffer || width == 0 || height == 0 || width > VKBD_MAX_WIDTH || height > VKBD_MAX_HEIGHT ||
        pitch / 4 < width) {
        video_cb(newPicture ? buffer : nullptr, width, height, pitch);
        return;
    }
    // Doubling makes room for labels: where the limits allow it, 320x200 becomes 640x400 and a
    // four-unit key grows from 21 to 42 pixels.
    const uint32_t scale = (width * 2 <= VKBD_MAX_WIDTH && width < 640 && height * 2 <= VKBD_MAX_HEIGHT) ? 2 : 1;
    const uint32_t outWidth = width * scale;
    const uint32_t outHeight = height * scale;
    const uint32_t sourcePitch = pitch / 4;
    // Rebuilt on every call, even without a new picture, because the selection may have moved.
    // Working on a copy also keeps the dimming from darkening the caller's buffer again each time.
    for (uint32_t i = 0; i < outHeight; i++) {
        const uint32_t* source = buffer + (i / scale) * sourcePitch;
        uint32_t* line = composed + i * outWidth;
        if (scale == 1) {
            std::memcpy(line, source, width * 4);
        } else {
            for (uint32_t j = 0; j < width; j++) line[2 * j] = line[2 * j + 1] = source[j];
        }
    }
    if (outHeight >= kBandLines && outWidth >= 4)
        DrawKeyboard(composed, outWidth, atTop ? 0 : outHeight - kBandLines);
    video_cb(composed, outWidth, outHeight, outWidth * 4);
}

// Only clears state and sends no key-up events, unlike VKBD_Disable. The selection returns to Q.
void VKBD_Reset() {
    selectedRow = 2;
    selectedColumn = 1;
    visible = selectHeld = aHeld = yHeld = atTop = false;
    lastDirection = repeatCountdown = 0;
    heldKey = KBD_NONE;
    for (bool& l : latched) l = false;
    uncovered = false;
}
