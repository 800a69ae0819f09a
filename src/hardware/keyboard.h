// PC/AT keyboard controller: scan-code queue and port 60h, system control port 61h, the
// counter 2 status port 62h of Hercules and CGA machines, and the controller's port 64h.
#pragma once

#include <cstdint>

#include "machine/karvel.h"

class Section;

// Emulated PC keys; every producer of key events uses this numbering.
enum KBD_KEYS : uint32_t {
    KBD_NONE = 0,
    KBD_1, KBD_2, KBD_3, KBD_4, KBD_5, KBD_6, KBD_7, KBD_8, KBD_9, KBD_0,
    KBD_q, KBD_w, KBD_e, KBD_r, KBD_t, KBD_y, KBD_u, KBD_i, KBD_o, KBD_p,
    KBD_a, KBD_s, KBD_d, KBD_f, KBD_g, KBD_h, KBD_j, KBD_k, KBD_l,
    KBD_z, KBD_x, KBD_c, KBD_v, KBD_b, KBD_n, KBD_m,
    KBD_f1, KBD_f2, KBD_f3, KBD_f4, KBD_f5, KBD_f6, KBD_f7, KBD_f8, KBD_f9, KBD_f10, KBD_f11, KBD_f12,
    KBD_esc, KBD_tab, KBD_backspace, KBD_enter, KBD_space,
    KBD_leftalt, KBD_rightalt, KBD_leftctrl, KBD_rightctrl, KBD_leftshift, KBD_rightshift,
    KBD_capslock, KBD_scrolllock, KBD_numlock,
    KBD_grave, KBD_minus, KBD_equals, KBD_backslash, KBD_leftbracket, KBD_rightbracket,
    KBD_semicolon, KBD_quote, KBD_period, KBD_comma, KBD_slash, KBD_extra_lt_gt,
    KBD_printscreen, KBD_pause,
    KBD_insert, KBD_home, KBD_pageup, KBD_delete, KBD_end, KBD_pagedown,
    KBD_left, KBD_up, KBD_down, KBD_right,
    KBD_kp1, KBD_kp2, KBD_kp3, KBD_kp4, KBD_kp5, KBD_kp6, KBD_kp7, KBD_kp8, KBD_kp9, KBD_kp0,
    KBD_kpdivide, KBD_kpmultiply, KBD_kpminus, KBD_kpplus, KBD_kpenter, KBD_kpperiod,
    KBD_LAST
};
static_assert(KBD_kpperiod == 102, "key numbering ends at keypad period");

// Queues the scan codes of one key event and runs the typematic bookkeeping.
void KEYBOARD_AddKey(KBD_KEYS key, bool pressed);
// Empties the scan-code queue and drops a pending transfer.
void KEYBOARD_ClrBuffer();

// Installs the port handlers for the machine kind (62h only on Hercules and CGA), the typematic
// tick handler, and resets the controller. Used by KEYBOARD_Init and by tests.
void KEYBOARD_Setup(MachineKind kind);
// Removes the tick handler and the pending transfer (tests).
void KEYBOARD_Release();

void KEYBOARD_Init(Section* sec);
