// SN76496 family of programmable sound generators: three square-wave tones and a noise source,
// each with its own attenuation. The variants differ in the noise register's taps and feedback,
// the output's sign and how some writes are decoded.
#pragma once

#include <cstdint>

#include "sound/chips/chip_device.h"

// Holds the shared state of all the variants, which add nothing but constructor arguments. Writes
// go through a latched register number, so the order of the bytes matters, and their effect is
// heard at the next sound_stream_update. Call device_start before anything else and
// convert_samplerate after it.
class sn76496_base_device : public device_t, public device_sound_interface {
public:
    sn76496_base_device(uint32_t clock, int32_t feedback, int32_t tapA, int32_t tapB, bool invert, bool stereo,
                        int32_t divider, bool ncr, bool sega);
    void device_start() override;
    virtual void device_clock_changed() {}
    void sound_stream_update(sound_stream& stream, stream_sample_t** inputs, stream_sample_t** outputs,
                             int samples) override;

    void write(uint8_t data);
    void write(uint32_t offset, uint8_t data, uint8_t mem_mask) { (void)offset, (void)mem_mask, write(data); }
    void stereo_w(uint8_t) {}
    void convert_samplerate(int32_t rate);

    bool ready;

private:
    void countdown_cycles();
    void register_for_save_states() {}

    int32_t noiseFeedback;
    // Masks, not bit numbers; both are tested against noiseShift.
    int32_t noiseTapA;
    int32_t noiseTapB;
    bool invertOutput;
    bool twoOutputs;
    int32_t stepDivider;
    bool ncrBehaviour;
    bool segaBehaviour;
    int32_t levelTable[16];
    // Raw register values; periods and levels hold the decoded form that rendering uses.
    int32_t chipRegisters[8];
    // Target of bytes without the top bit, until the next latch byte.
    int32_t latchedRegister;
    int32_t levels[4];
    int32_t noiseShift;
    int32_t dividerCount;
    // Bits 4-7 enable channels 0-3 on the first output, bits 0-3 on the second.
    int32_t panMask;
    int32_t periods[4];
    int32_t counters[4];
    int32_t outputBits[4];
    int32_t busyCycles;
    int32_t chipStepRate;
    int32_t rateStep;
    // Position within the current output sample, carried over from one call to the next.
    int32_t ratePhase;
};

// Declares the constructor only. Its arguments are in the table of the same macro name in the
// source file, so a new variant needs an entry in both.
#define SN76496_VARIANT(NAME)                  \
    class NAME : public sn76496_base_device { \
    public:                                   \
        explicit NAME(uint32_t clock);        \
    };
SN76496_VARIANT(sn76496_device)
SN76496_VARIANT(ncr8496_device)
SN76496_VARIANT(u8106_device)
SN76496_VARIANT(y2404_device)
SN76496_VARIANT(sn76489_device)
SN76496_VARIANT(sn76489a_device)
SN76496_VARIANT(sn76494_device)
SN76496_VARIANT(sn94624_device)
SN76496_VARIANT(pssj3_device)
SN76496_VARIANT(gamegear_device)
SN76496_VARIANT(segapsg_device)
#undef SN76496_VARIANT
