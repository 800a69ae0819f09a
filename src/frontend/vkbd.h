// On-screen keyboard: drawn over the presented picture while shown.
#pragma once

#include <cstdint>

// The largest picture the keyboard composes; larger frames go out without it.
constexpr uint32_t VKBD_MAX_WIDTH = 1024;
constexpr uint32_t VKBD_MAX_HEIGHT = 768;
constexpr uint32_t VKBD_ROWS = 6;

// Hands a frame to the frontend; without a new picture the frontend repeats the last one.
void VKBD_Present(uint32_t* buffer, bool newPicture, uint32_t width, uint32_t height, uint32_t pitch);
// Per-frame joypad handling, after the frontend's input poll.
void VKBD_Input();
// Whether the keyboard is shown (port 0 then belongs to it).
bool VKBD_Visible();
// Hides the keyboard, releasing every key it holds.
void VKBD_Disable();
// The keyboard's hot key: each press shows or hides it as the joypad's Select does.
void VKBD_ToggleEvent(bool pressed);
// Back to the start state without sending anything (tests).
void VKBD_Reset();
