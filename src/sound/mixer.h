// The mixer: every emulated millisecond each enabled channel adds its share into a ring of
// accumulators; once per frontend frame the binding pulls the frames, and the pull steers the
// length of the millisecond in frames so that the ring keeps a small reserve.
#pragma once

#include <cstdint>

#include "sound/mixer_channel.h"

class Section;

constexpr uint32_t MIXER_BUFSIZE = 16 * 1024;  // ring frames
constexpr uint32_t MIXER_BUFMASK = MIXER_BUFSIZE - 1;
constexpr int32_t MIXER_SHIFT = 13;  // volume multipliers are in units of 1/8192
constexpr uint32_t MIXER_VOLMUL = 1u << MIXER_SHIFT;

struct MixerState {
    // Summed in 64 bits, so that loud or overdriven channels saturate at the pull instead of
    // wrapping into noise.
    int64_t ring[MIXER_BUFSIZE][2];
    uint32_t read_pos;
    uint32_t frames_done;
    uint32_t frames_needed;
    uint32_t min_fill;
    uint32_t max_fill;
    uint32_t tick_step;   // frames per emulated millisecond, 8.24 fixed point
    uint32_t tick_phase;
    float master_volume[2];
    MixerChannel* channel_list;
    bool no_sound;
    uint32_t rate;
    uint32_t block_size;
};

extern MixerState mixer;
// Scratch space a channel handler may fill before handing it to an AddSamples member.
alignas(8) extern uint8_t MixTemp[MIXER_BUFSIZE];

// Writes len / 4 stereo frames of signed 16-bit samples into stream; the user data is ignored.
// When the ring is short by more than len / 512 frames nothing is written.
void MIXER_CallBack(void* userdata, uint8_t* stream, uint32_t len);
// Output rate in Hz.
uint32_t MIXER_RETRO_GetFrequency();
// The tick handlers: one of them runs every emulated millisecond.
void MIXER_Mix();
void MIXER_Mix_NoSound();
// MIXER.COM's volume argument: percent, or decibels after "D"; "L:R" or one value for both.
// Only finite values from 0 to 100 (10000 %) are kept; negative ones become 1.
void MIXER_MakeVolume(const char* text, float& left, float& right);
// Builds the mixer state as MIXER_Init does, without the tick handler or MIXER.COM (tests).
void MIXER_Setup(uint32_t rate, uint32_t block_size, int32_t prebuffer, bool no_sound);
void MIXER_Init(Section* sec);
