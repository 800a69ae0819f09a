// On-screen keyboard: drawn over the presented picture while shown.
#pragma once

#include <cstdint>

// Hands a frame to the frontend; without a new picture the frontend repeats the last one.
void VKBD_Present(uint32_t* buffer, bool newPicture, uint32_t width, uint32_t height, uint32_t pitch);
