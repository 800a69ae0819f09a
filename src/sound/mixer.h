// The mixer as the frontend binding pulls it.
#pragma once

#include <cstdint>

class Section;

// Writes len / 4 stereo frames of signed 16-bit samples into stream; the user data is ignored.
void MIXER_CallBack(void* userdata, uint8_t* stream, uint32_t len);
// Output rate in Hz.
uint32_t MIXER_RETRO_GetFrequency();
void MIXER_Init(Section* sec);
