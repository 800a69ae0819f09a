// SAA1099: double-precision phase accumulators per voice and per noise generator; a voice takes
// a new tone code or octave only at its next half-wave, as the chip does.
#include "sound/chips/saa1099.h"

#include <cstring>

// Amplitude nibble to level: i * 32767 / 16.
static const int32_t amplitude_lookup[16] = {0,     2047,  4095,  6143,  8191,  10239, 12287, 14335,
                                             16383, 18431, 20479, 22527, 24575, 26623, 28671, 30719};

// Envelope shapes: zero, maximum, single decay, repeated decay, single triangle, repeated
// triangle, single attack, repeated attack; 64 steps each, the last 32 repeating.
static const uint8_t envelope[8][64] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15, 15},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
};

static const int kVoices = 6;
static const int32_t kEnvelopeOff = 16;

// The default output rate is one sample per 256 clocks. All registers start at zero with the sound
// off, so nothing is heard until register 0x1C is written.
saa1099_device::saa1099_device(const char*, device_t*, uint32_t clock)
    : device_t(clock), streamRate(clock / 256), noiseClock(), envOn(), envMirrorRight(), envShape(), envThreeBits(),
      envByWrites(), envPosition(), soundOn(false), syncBit(false), registerIndex(0), voices(), noises(),
      renderRate(0), chipClock(0) {
    // The register must not start at zero: the feedback is an exclusive-or of two of its bits, so
    // zero would only ever shift in more zeros.
    for (Noise& n : noises) n.shift = 0xFFFFFFFFu;
}

// Fixes the rate used by every phase accumulator. A change to streamRate after this call has no
// effect on pitch.
void saa1099_device::device_start() {
    renderRate = streamRate;
    chipClock = static_cast<int32_t>(clock());
}

// Half-waves per second. With an 8 MHz clock, octave 3 and tone code 255: 31250 << 3 is 250000,
// divided by 256 gives about 977 half-waves, a tone near 488 Hz. The tone code comes from one
// byte, so the divisor stays between 256 and 511 and is never zero.
double saa1099_device::VoiceStep(const Voice& v) const {
    return static_cast<double>((chipClock / 256) << v.octave) / (511.0 - v.toneCode);
}

// Moves envelope generator g on by one step and copies its levels to its three voices, 0-2 or 3-5.
// Switching an envelope off in data_w therefore reaches the voices only at the next call here.
void saa1099_device::envelope_w(int g) {
    Voice* v = &voices[3 * g];
    if (!envOn[g]) {
        // 16 is one above the table's maximum of 15, so the division by 16 in the mixer leaves the
        // amplitude unchanged.
        for (int i = 0; i < 3; ++i) v[i].envelopeLeft = v[i].envelopeRight = kEnvelopeOff;
        return;
    }
    const int32_t pos = envPosition[g];
    // Bit 5 is sticky: once the position reaches 32 it cycles through 32-63, so 63 is followed by
    // 32 and not 0. That plays the opening half once and repeats the second half for ever.
    envPosition[g] = ((pos + 1) & 0x3F) | (pos & 0x20);
    // Three-bit mode drops the lowest bit, so the levels move in steps of two and peak at 14.
    const int32_t mask = envThreeBits[g] ? 14 : 15;
    const int32_t e = envelope[envShape[g]][envPosition[g]];
    const int32_t left = e & mask;
    // The mirrored side is inverted before masking. For a level of 11 the right side gets 4; in
    // three-bit mode the left becomes 10 and the right stays 4.
    const int32_t right = envMirrorRight[g] ? (15 - e) & mask : left;
    for (int i = 0; i < 3; ++i) {
        v[i].envelopeLeft = left;
        v[i].envelopeRight = right;
    }
}

void saa1099_device::control_w(uint32_t, uint8_t, uint8_t data) {
    registerIndex = data & 0x1F;
    // Selecting either envelope register serves as a clock for the generators set to follow
    // writes. Both are checked whichever of the two is selected, and the step uses the old
    // settings, since the data byte comes later.
    if (registerIndex == 0x18 || registerIndex == 0x19) {
        for (int g = 0; g < 2; ++g)
            if (envByWrites[g]) envelope_w(g);
    }
}

void saa1099_device::data_w(uint32_t, uint8_t, uint8_t data) {
    const int32_t r = registerIndex;
    switch (r) {
        case 0x00: case 0x01: case 0x02: case 0x03: case 0x04: case 0x05:
            // The low nibble is the left level and the high nibble the right. Unlike tone code and
            // octave, amplitudes act from the next rendered sample.
            voices[r].amplitudeLeft = amplitude_lookup[data & 0x0F];
            voices[r].amplitudeRight = amplitude_lookup[data >> 4];
            break;
        case 0x08: case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D:
            voices[r - 8].toneCode = data;
            break;
        case 0x10: case 0x11: case 0x12: {
            // Each octave register serves two voices: 0x11 gives i = 2, so its low nibble sets
            // voice 2 and its high nibble voice 3.
            const int i = 2 * (r - 0x10);
            voices[i].octave = data & 7;
            voices[i + 1].octave = (data >> 4) & 7;
            break;
        }
        case 0x14:
            for (int i = 0; i < kVoices; ++i) voices[i].toneOn = (data & (1 << i)) != 0;
            break;
        case 0x15:
            for (int i = 0; i < kVoices; ++i) voices[i].noiseOn = (data & (1 << i)) != 0;
            break;
        case 0x16:
            noiseClock[0] = data & 3;
            noiseClock[1] = (data >> 4) & 3;
            break;
        case 0x18: case 0x19: {
            const int g = r - 0x18;
            envMirrorRight[g] = data & 0x01;
            envShape[g] = (data >> 1) & 7;
            envThreeBits[g] = (data & 0x10) != 0;
            envByWrites[g] = (data & 0x20) != 0;
            envOn[g] = (data & 0x80) != 0;
            // Any write restarts the shape, even one that repeats the current settings.
            envPosition[g] = 0;
            break;
        }
        case 0x1C:
            soundOn = data & 0x01;
            syncBit = (data & 0x02) != 0;
            if (syncBit) {
                for (Voice& v : voices) {
                    // With the phase at zero the next rendered sample goes negative at once, so
                    // the six voices flip together and load their pending tone codes and octaves
                    // there.
                    v.phase = 0.0;
                    v.output = 0;
                }
            }
            break;
        default: break;
    }
}

// Odd offsets select a register, even offsets write to the one selected, so the control write has
// to come first.
void saa1099_device::write(uint32_t offset, uint8_t mask, uint8_t data) {
    if (offset & 1) control_w(0, mask, data);
    else data_w(0, mask, data);
}

void saa1099_device::sound_stream_update(sound_stream&, stream_sample_t**, stream_sample_t** outputs, int samples) {
    stream_sample_t* left_out = outputs[0];
    stream_sample_t* right_out = outputs[1];
    // While the sound is off, phases, envelopes and noise stand still and resume where they
    // stopped.
    if (!soundOn) {
        memset(left_out, 0, sizeof(stream_sample_t) * samples);
        memset(right_out, 0, sizeof(stream_sample_t) * samples);
        return;
    }
    for (int g = 0; g < 2; ++g) {
        switch (noiseClock[g]) {
            // At the default rate of clock / 256 these three settings give two shifts per sample,
            // one shift per sample and one shift every two samples.
            case 0: noises[g].step = chipClock / 256.0 * 2; break;
            case 1: noises[g].step = chipClock / 512.0 * 2; break;
            case 2: noises[g].step = chipClock / 1024.0 * 2; break;
            // Noise generator 0 follows voice 0 and generator 1 follows voice 3, with one shift
            // per half-wave. The step is copied once per call, so a pitch change during this block
            // reaches the noise in the next one.
            default: noises[g].step = voices[g * 3].step; break;
        }
    }
    for (int s = 0; s < samples; ++s) {
        int32_t left = 0, right = 0;
        for (int i = 0; i < kVoices; ++i) {
            Voice& v = voices[i];
            // A zero step marks a voice that has not run yet; without this it would never reach
            // the half-wave that loads its step.
            if (v.step == 0.0) v.step = VoiceStep(v);
            v.phase -= v.step;
            if (v.phase < 0) {
                // Adding renderRate, not resetting to it, keeps the fraction and so the exact
                // pitch. The loop allows for several half-waves in one sample when the output rate
                // is low.
                while (v.phase < 0) {
                    v.phase += renderRate;
                    v.output ^= 1;
                    // Voices 1 and 4 clock their envelope unless it follows the control writes.
                    if (i == 1 && !envByWrites[0]) envelope_w(0);
                    else if (i == 4 && !envByWrites[1]) envelope_w(1);
                }
                // New registers take effect at the half-wave.
                v.step = VoiceStep(v);
            }
            if (v.noiseOn && (noises[i / 3].shift & 1)) {
                // Noise is subtracted at half the weight of a tone, so a voice with both on swings
                // to either side of zero.
                left -= v.amplitudeLeft * v.envelopeLeft / 32;
                right -= v.amplitudeRight * v.envelopeRight / 32;
            }
            if (v.toneOn && v.output) {
                left += v.amplitudeLeft * v.envelopeLeft / 16;
                right += v.amplitudeRight * v.envelopeRight / 16;
            }
        }
        for (Noise& n : noises) {
            n.phase -= n.step;
            while (n.phase < 0) {
                n.phase += renderRate;
                // Bits 17 and 10 feed the new bit 0, which is also the bit the mixer tests.
                n.shift = (n.shift << 1) | (((n.shift >> 17) ^ (n.shift >> 10)) & 1);
            }
        }
        // Six voices at 30719 with a multiplier of 16/16 add up to 184314; dividing by six brings
        // that back to 30719, inside 16 bits.
        left_out[s] = static_cast<stream_sample_t>(left / 6);
        right_out[s] = static_cast<stream_sample_t>(right / 6);
    }
}
