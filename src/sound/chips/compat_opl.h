// The compatible OPL emulator: operators with floating-point envelopes, built twice from one
// source, as an OPL2 (mono, 9 channels) and an OPL3 (stereo, 18 channels, four-operator pairs).
// Each build keeps one chip in its own module state, so one handler of each may exist at a time.
#pragma once

#include <cstdint>

#include "sound/adlib.h"

namespace OPL2 {
class Handler : public Adlib::Handler {
public:
    uint32_t WriteAddr(uint32_t port, uint8_t value) override;
    void WriteReg(uint32_t reg, uint8_t value) override;
    void Generate(MixerChannel* channel, uint32_t frames) override;
    void Init(uint32_t rate) override;
};
// Register writes and samples without a mixer channel (tests, benchmarks).
void adlib_init(uint32_t samplerate);
void adlib_write(uint32_t idx, uint8_t val);
void adlib_getsample(int16_t* sndptr, int32_t numsamples);
}  // namespace OPL2

namespace OPL3 {
class Handler : public Adlib::Handler {
public:
    uint32_t WriteAddr(uint32_t port, uint8_t value) override;
    void WriteReg(uint32_t reg, uint8_t value) override;
    void Generate(MixerChannel* channel, uint32_t frames) override;
    void Init(uint32_t rate) override;
};
void adlib_init(uint32_t samplerate);
void adlib_write(uint32_t idx, uint8_t val);
// Interleaved stereo: 2 x numsamples values.
void adlib_getsample(int16_t* sndptr, int32_t numsamples);
}  // namespace OPL3
