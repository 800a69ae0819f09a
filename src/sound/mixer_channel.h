// Mixer channels: one per sound source. The mixer asks a channel's handler for samples at the
// channel's own rate; the AddSamples family resamples them to the mixer rate by linear
// interpolation, applies the channel's volume and adds them into the mixer's ring.
#pragma once

#include <cstdint>

// Called with the number of input samples (at the channel's rate) the mixer wants.
using MIXER_Handler = void (*)(uint32_t len);

class MixerChannel {
public:
    void SetVolume(float left, float right);
    void SetScale(float f);
    void UpdateVolume();
    void SetFreq(uint32_t rate);
    // Has the handler produce samples until the channel has written needed frames.
    void Mix(uint32_t needed);
    // Completes the frames still needed with the held samples fading toward zero.
    void AddSilence();

    // Sample types: m mono, s stereo; 8 unsigned, 8s signed 8-bit, 16 signed, 16u unsigned,
    // 32 signed 32-bit. The _nonnative members read their samples as the others do.
    void AddSamples_m8(uint32_t len, const uint8_t* data);
    void AddSamples_s8(uint32_t len, const uint8_t* data);
    void AddSamples_m8s(uint32_t len, const int8_t* data);
    void AddSamples_s8s(uint32_t len, const int8_t* data);
    void AddSamples_m16(uint32_t len, const int16_t* data);
    void AddSamples_s16(uint32_t len, const int16_t* data);
    void AddSamples_m16u(uint32_t len, const uint16_t* data);
    void AddSamples_s16u(uint32_t len, const uint16_t* data);
    void AddSamples_m32(uint32_t len, const int32_t* data);
    void AddSamples_s32(uint32_t len, const int32_t* data);
    void AddSamples_m16_nonnative(uint32_t len, const int16_t* data);
    void AddSamples_s16_nonnative(uint32_t len, const int16_t* data);
    void AddSamples_m16u_nonnative(uint32_t len, const uint16_t* data);
    void AddSamples_s16u_nonnative(uint32_t len, const uint16_t* data);
    void AddSamples_m32_nonnative(uint32_t len, const int32_t* data);
    void AddSamples_s32_nonnative(uint32_t len, const int32_t* data);
    // Spreads len mono samples over exactly the frames still needed.
    void AddStretched(uint32_t len, const int16_t* data);
    // Produces the samples up to the present moment before a device changes its state.
    void FillUp();
    void Enable(bool on);

    MIXER_Handler handler;
    float volume[2];
    float scale;
    int32_t volume_mul[2];  // 8192 is unity
    uint32_t rate_step;     // channel rate / mixer rate, 14 fraction bits
    uint32_t rate_phase;    // position between the held samples, 16384 is one input sample
    uint32_t frames_done;   // counted from the mixer's read position
    uint32_t frames_needed;
    int32_t older_sample[2];
    int32_t newer_sample[2];
    const char* name;  // not copied: it must outlive the channel
    bool interpolating;
    bool enabled;
    bool last_was_stereo;
    MixerChannel* next;
    uint32_t freq;  // the channel's own rate, kept for a mixer built again
    bool device_owned;  // made by a device's MixerObject, so it goes with that device's machine

private:
    template <class Type, bool stereo, bool signeddata>
    void AddSamples(uint32_t len, const Type* data);
};

MixerChannel* MIXER_AddChannel(MIXER_Handler handler, uint32_t rate, const char* name);
// The first channel in list order whose name matches without regard to case.
MixerChannel* MIXER_FindChannel(const char* name);
// Unlinks and frees the channel; one not in the list is left alone.
void MIXER_DelChannel(MixerChannel* channel);

// Owns one channel by name, for a device to embed.
class MixerObject {
public:
    MixerObject() = default;
    MixerObject(const MixerObject&) = delete;
    MixerObject& operator=(const MixerObject&) = delete;
    ~MixerObject();
    MixerChannel* Install(MIXER_Handler handler, uint32_t rate, const char* name);

private:
    bool installed = false;
    char name[32] = {};
};
