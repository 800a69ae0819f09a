// SAA1099: six square-wave voices with octave and tone code, two noise generators and two
// envelope generators, mixed into a left and a right output.
#pragma once

#include <cstdint>

#include "sound/chips/chip_device.h"

// Keeps a register file split into per-voice, per-noise and per-envelope state, written through
// control_w and data_w and read by sound_stream_update. device_start must run before rendering, as
// it sets the rate and clock that the pitch calculations divide by and scale.
class saa1099_device : public device_t, public device_sound_interface {
public:
    saa1099_device(const char* tag, device_t* owner, uint32_t clock);
    void device_start() override;
    void sound_stream_update(sound_stream& stream, stream_sample_t** inputs, stream_sample_t** outputs,
                             int samples) override;

    void control_w(uint32_t offset, uint8_t mask, uint8_t data);
    void data_w(uint32_t offset, uint8_t mask, uint8_t data);
    void write(uint32_t offset, uint8_t mask, uint8_t data);

    // Taken over as the rendering rate by device_start, so a different value has to be set before
    // that.
    uint32_t streamRate;

private:
    struct Voice {
        int32_t toneCode;
        bool toneOn;
        bool noiseOn;
        int32_t octave;
        int32_t amplitudeLeft;
        int32_t amplitudeRight;
        // 0-15 from the envelope table, or 16 when the envelope is off.
        int32_t envelopeLeft;
        int32_t envelopeRight;
        // Counts down by step per sample; falling below zero marks a half-wave.
        double phase;
        double step;
        int32_t output;
    };
    struct Noise {
        double phase;
        double step;
        // Bit 0 is the noise output.
        uint32_t shift;
    };

    void envelope_w(int g);
    double VoiceStep(const Voice& v) const;

    int32_t noiseClock[2];
    bool envOn[2];
    bool envMirrorRight[2];
    int32_t envShape[2];
    bool envThreeBits[2];
    bool envByWrites[2];
    int32_t envPosition[2];
    bool soundOn;
    bool syncBit;
    int32_t registerIndex;
    Voice voices[6];
    Noise noises[2];
    double renderRate;
    int32_t chipClock;
};
