// SN76496 family: the chip steps at half its clock, and every stepDivider steps the tone and
// noise counters count once; a fixed-point phase turns chip steps into output samples.
#include "sound/chips/sn76496.h"

// Turns register writes into periods and levels, then counts those periods down to build square
// waves and shifted noise. write() decodes a byte and updates the state, and sound_stream_update
// runs as many chip steps as one output sample spans and then adds up the active channels.
// device_start must come first, since it fills the level table and the clock rate, and
// convert_samplerate comes after it because it divides by that rate. Without convert_samplerate,
// each chip step gives one output sample.
static const int32_t kPhaseOne = 0x40000000;  // one output sample, 30 fraction bits

// Output levels, 2 dB apart; the last attenuation is silence.
static const int32_t kLevelTable[16] = {8191, 6506, 5168, 4105, 3260, 2590, 2057, 1634,
                                        1298, 1031, 819,  650,  516,  410,  326,  0};

enum : int32_t { kNoiseRegister = 6, kWhiteNoise = 0x04 };

// Stores only what sets a variant apart. The level table and step rate stay zero until
// device_start.
sn76496_base_device::sn76496_base_device(uint32_t clock, int32_t feedback, int32_t tapA, int32_t tapB, bool invert,
                                         bool stereo, int32_t divider, bool ncr, bool sega)
    : device_t(clock),
      ready(false),
      noiseFeedback(feedback),
      noiseTapA(tapA),
      noiseTapB(tapB),
      invertOutput(invert),
      twoOutputs(stereo),
      stepDivider(divider),
      ncrBehaviour(ncr),
      segaBehaviour(sega),
      levelTable(),
      chipRegisters(),
      latchedRegister(0),
      levels(),
      noiseShift(0),
      dividerCount(0),
      panMask(0xFF),
      periods(),
      counters(),
      outputBits(),
      busyCycles(0),
      chipStepRate(0),
      rateStep(0),
      ratePhase(0) {}

// The variants: noise feedback and taps, inverted output, two outputs, step divider, NCR and
// Sega decoding.
#define SN76496_VARIANT(NAME, FB, TA, TB, INV, ST, DIV, NCR, SEGA) \
    NAME::NAME(uint32_t clock) : sn76496_base_device(clock, FB, TA, TB, INV, ST, DIV, NCR, SEGA) {}
// segaBehaviour being true makes a tone period of zero count as 0x400; the gamegear and segapsg
// variants pass false and keep zero. A divider of 1 makes the counters run eight times as fast as
// with 8. Only gamegear_device asks for two outputs.
SN76496_VARIANT(sn76496_device, 0x10000, 0x04, 0x08, false, false, 8, false, true)
SN76496_VARIANT(ncr8496_device, 0x8000, 0x02, 0x20, true, false, 8, true, true)
SN76496_VARIANT(u8106_device, 0x4000, 0x01, 0x02, true, false, 8, false, true)
SN76496_VARIANT(y2404_device, 0x10000, 0x04, 0x08, false, false, 8, false, true)
SN76496_VARIANT(sn76489_device, 0x4000, 0x01, 0x02, true, false, 8, false, true)
SN76496_VARIANT(sn76489a_device, 0x10000, 0x04, 0x08, false, false, 8, false, true)
SN76496_VARIANT(sn76494_device, 0x10000, 0x04, 0x08, false, false, 1, false, true)
SN76496_VARIANT(sn94624_device, 0x4000, 0x01, 0x02, true, false, 1, false, true)
SN76496_VARIANT(pssj3_device, 0x8000, 0x02, 0x20, false, false, 8, true, true)
SN76496_VARIANT(gamegear_device, 0x8000, 0x01, 0x08, true, true, 8, false, false)
SN76496_VARIANT(segapsg_device, 0x8000, 0x01, 0x08, true, false, 8, false, false)
#undef SN76496_VARIANT

void sn76496_base_device::device_start() {
    for (int i = 0; i < 4; ++i) levels[i] = periods[i] = counters[i] = outputBits[i] = 0;
    for (int32_t& r : chipRegisters) r = 0;
    // One set bit is enough to start the noise; an empty register would stay empty in periodic
    // mode.
    noiseShift = noiseFeedback;
    outputBits[3] = noiseFeedback & 1;
    chipStepRate = static_cast<int32_t>(clock() >> 1);
    ratePhase = 0;
    rateStep = kPhaseOne;
    panMask = 0xFF;
    latchedRegister = segaBehaviour ? 3 : 0;
    busyCycles = 1;
    // Counting from stepDivider - 1 down to 0 takes exactly stepDivider chip steps, 8 for most
    // variants.
    dividerCount = stepDivider - 1;
    ready = true;
    for (int i = 0; i < 16; ++i) levelTable[i] = kLevelTable[i];
    register_for_save_states();
}

// Phase gained per chip step. A clock of 3579545 gives 1789772 steps a second, so at 44100 Hz
// about 40.6 steps pass per sample. The rate should not exceed the step rate, because the render
// loop takes at least one step for each sample and ratePhase would keep growing.
void sn76496_base_device::convert_samplerate(int32_t rate) {
    ratePhase = 0;
    rateStep = static_cast<int32_t>(static_cast<double>(rate) / chipStepRate * kPhaseOne);
}

// After a write the next counter tick clears ready and the one after sets it again. Since ticks
// happen only while rendering, ready does not change at the write itself.
void sn76496_base_device::countdown_cycles() {
    if (busyCycles >= 1) {
        --busyCycles;
        ready = false;
    } else {
        ready = true;
    }
}

void sn76496_base_device::write(uint8_t data) {
    busyCycles = 1;
    const bool latch = (data & 0x80) != 0;
    int32_t r;
    if (latch) {
        // Bits 4-6 pick the register: even numbers 0, 2 and 4 are tone periods, 6 is the noise and
        // odd numbers are attenuations.
        r = (data >> 4) & 7;
        latchedRegister = r;
        // The NCR part restarts its noise only when the white-noise bit changes.
        if (ncrBehaviour && r == kNoiseRegister && (data & kWhiteNoise) != (chipRegisters[kNoiseRegister] & kWhiteNoise))
            noiseShift = noiseFeedback;
        // The store has to follow the test above, which compares the new white-noise bit with the
        // old one. For a tone this replaces the low four bits of the ten-bit period and keeps the
        // upper six.
        chipRegisters[r] = (chipRegisters[r] & 0x3F0) | (data & 0x0F);
    } else {
        r = latchedRegister;
        // ...and takes no data byte for the noise or an attenuation.
        if (ncrBehaviour && (r == kNoiseRegister || (r & 1))) return;
    }
    switch (r) {
        case 1:
        case 3:
        case 5:
        case 7:
            levels[r / 2] = levelTable[data & 0x0F];
            if (!latch) chipRegisters[r] = (chipRegisters[r] & 0x3F0) | (data & 0x0F);
            break;
        case 0:
        case 2:
        case 4:
            // A data byte supplies the upper six bits. 0x8E then 0x0F gives 0x0E | 0xF0 = 254,
            // which at 3579545 Hz and a divider of 8 is about 440 Hz.
            if (!latch) chipRegisters[r] = (chipRegisters[r] & 0x0F) | ((data & 0x3F) << 4);
            periods[r / 2] = chipRegisters[r] ? chipRegisters[r] : (segaBehaviour ? 0x400 : 0);
            // When the noise is tied to the third tone, its period has to follow each change of
            // that tone.
            if (r == 4 && (chipRegisters[kNoiseRegister] & 3) == 3) periods[3] = periods[2] * 2;
            break;
        case kNoiseRegister: {
            if (!latch) chipRegisters[r] = (chipRegisters[r] & 0x3F0) | (data & 0x0F);
            const int32_t n = chipRegisters[r] & 3;
            // Fixed periods are 32, 64 and 128 ticks. The tied setting uses twice the tone period
            // because a tone flips once per period, so the noise shifts once per full wave.
            periods[3] = n == 3 ? periods[2] * 2 : 32 << n;
            if (!ncrBehaviour) noiseShift = noiseFeedback;
            break;
        }
    }
}

void sn76496_base_device::sound_stream_update(sound_stream&, stream_sample_t**, stream_sample_t** outputs,
                                              int samples) {
    stream_sample_t* out0 = outputs[0];
    stream_sample_t* out1 = twoOutputs ? outputs[1] : nullptr;
    const bool white = (chipRegisters[kNoiseRegister] & kWhiteNoise) != 0;
    // With ncrBehaviour the second tap counts when its bit is clear, otherwise when it is set.
    const int32_t tapBSet = ncrBehaviour ? noiseTapB : 0;
    for (int s = 0; s < samples; ++s) {
        do {
            if (dividerCount > 0) {
                --dividerCount;
            } else {
                dividerCount = stepDivider - 1;
                countdown_cycles();
                for (int i = 0; i < 3; ++i) {
                    // A period of 0 acts like 1: the counter is at or below zero on each tick, so
                    // the output flips every time.
                    if (--counters[i] <= 0) {
                        outputBits[i] ^= 1;
                        counters[i] = periods[i];
                    }
                }
                if (--counters[3] <= 0) {
                    const bool a = (noiseShift & noiseTapA) != 0;
                    // In periodic mode b stays false and the first tap alone feeds back, so the
                    // pattern circulates. With feedback 0x4000 and tap 0x01 the single starting
                    // bit comes round every 15 shifts.
                    const bool b = white && (noiseShift & noiseTapB) != tapBSet;
                    noiseShift = a != b ? (noiseShift >> 1) | noiseFeedback : noiseShift >> 1;
                    outputBits[3] = noiseShift & 1;
                    counters[3] = periods[3];
                }
            }
            // ratePhase starts below kPhaseOne and rateStep should be at most that, so the sum
            // stays within 32 bits.
            ratePhase += rateStep;
        } while (ratePhase < kPhaseOne);
        int32_t sum0 = 0, sum1 = 0;
        for (int i = 0; i < 4; ++i) {
            // A channel is either at its level or at zero, so four at 8191 add up to 32764 and fit
            // in 16 bits.
            if (!outputBits[i]) continue;
            if (!twoOutputs) {
                sum0 += levels[i];
                continue;
            }
            if (panMask & (0x10 << i)) sum0 += levels[i];
            if (panMask & (0x01 << i)) sum1 += levels[i];
        }
        if (invertOutput) {
            sum0 = -sum0;
            sum1 = -sum1;
        }
        out0[s] = static_cast<stream_sample_t>(sum0);
        if (out1) out1[s] = static_cast<stream_sample_t>(sum1);
        // Subtracting keeps the remainder, so 40.6 steps per sample comes out as a mix of 40 and
        // 41.
        ratePhase -= kPhaseOne;
    }
}
