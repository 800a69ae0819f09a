// Mixer channels: sound sources the mixer asks for frames at their own rate and mixes into
// what the frontend is handed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using MIXER_Handler = void (*)(uint32_t frames);

class MixerChannel {
public:
    MixerChannel(MIXER_Handler handler, uint32_t rate, const char* name);
    void Enable(bool yes);
    // Adds frames of interleaved 16-bit stereo samples at the channel's rate.
    void AddSamples_s16(uint32_t frames, const int16_t* data);
    // Completes the frames asked for with silence, the last values fading toward zero.
    void AddSilence();
    bool IsEnabled() const { return enabled; }
    const std::string& GetName() const { return name; }

    // Mixes frames at the mixer's rate into out (interleaved stereo, 32-bit sums).
    void Mix(int32_t* out, uint32_t frames, uint32_t mixerRate);

private:
    MIXER_Handler handler;
    uint32_t rate;
    std::string name;
    bool enabled = false;
    uint32_t asked = 0;             // frames of the current request not yet delivered
    std::vector<int16_t> pending;   // delivered frames at the channel's rate
    uint64_t phase = 0;             // position in pending, in 1/mixerRate steps of a frame
    int16_t last[2] = {0, 0};
};

MixerChannel* MIXER_AddChannel(MIXER_Handler handler, uint32_t rate, const char* name);
MixerChannel* MIXER_FindChannel(const char* name);
// Mixes every enabled channel into len / 4 frames of 16-bit stereo at stream, saturating.
void MIXER_MixChannels(uint8_t* stream, uint32_t len, uint32_t mixerRate);
