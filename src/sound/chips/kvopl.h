// KVOPL: a table-driven OPL2/OPL3 with 18 two-operator channels. Every step size is scaled from
// the chip's native rate to the output rate at set-up, so it generates directly at any rate.
#pragma once

#include <cstdint>

#include "sound/adlib.h"

namespace KVOPL {

// Declares a synthesiser as nested values: a Handler holds one Chip, the Chip holds 18 Channels in
// a row, and each Channel holds two Operators. Behaviour is picked through member-function
// pointers, not tested per sample: volHandler fits the TemplateVolume instances, one per envelope
// state, and synthHandler fits the BlockTemplate instances, one per SynthMode. The rate-dependent
// tables live in the Chip, which is why operator and channel methods take it as a const pointer.
enum SynthMode : uint32_t {
    SM_OPL2_AM = 0,
    SM_OPL2_FM = 1,
    SM_OPL3_AM = 2,
    SM_OPL3_FM = 3,
    SM_4OP_START = 4,
    SM_4OP_FMFM = 5,
    SM_4OP_AMFM = 6,
    SM_4OP_FMAM = 7,
    SM_4OP_AMAM = 8,
    SM_6OP_START = 9,
    SM_OPL2_PERCUSSION = 10,
    SM_OPL3_PERCUSSION = 11,
};

// Chip clock over 288, about 49716 Hz.
constexpr double kNativeRate = 14318180.0 / 288.0;
constexpr int32_t kEnvMax = 511;
constexpr int32_t kEnvLimit = 384;  // at or above this an operator is silent

struct Chip;
struct Channel;

struct Operator {
    enum State : uint8_t { ENV_OFF = 0, ENV_RELEASE = 1, ENV_SUSTAIN = 2, ENV_DECAY = 3, ENV_ATTACK = 4 };
    using VolumeHandler = int32_t (Operator::*)();

    // Has the signature of TemplateVolume, so it can hold any instance of it.
    VolumeHandler volHandler;
    const int16_t* waveBase;
    uint32_t waveMask;
    uint32_t waveStart;
    uint32_t waveIndex;    // phase
    uint32_t waveAdd;      // step without vibrato
    uint32_t waveCurrent;  // step with vibrato
    uint32_t chanData;
    uint32_t freqMul;
    uint32_t vibrato;
    int32_t sustainLevel;
    int32_t totalLevel;
    uint32_t currentLevel;
    int32_t volume;
    uint32_t attackAdd, decayAdd, releaseAdd;
    uint32_t rateIndex;
    uint8_t rateZero;
    uint8_t keyOn;
    uint8_t reg20, reg40, reg60, reg80, regE0;
    uint8_t state;
    uint8_t tremoloMask;
    uint8_t vibStrength;
    uint8_t ksr;

    Operator();
    void SetState(uint8_t s);
    void UpdateAttenuation();
    void UpdateRates(const Chip* chip);
    void UpdateAttack(const Chip* chip);
    void UpdateDecay(const Chip* chip);
    void UpdateRelease(const Chip* chip);
    void UpdateFrequency();
    void Write20(const Chip* chip, uint8_t val);
    void Write40(const Chip* chip, uint8_t val);
    void Write60(const Chip* chip, uint8_t val);
    void Write80(const Chip* chip, uint8_t val);
    void WriteE0(const Chip* chip, uint8_t val);
    void KeyOn(uint8_t mask);
    void KeyOff(uint8_t mask);
    // Const, so asking whether an operator can be skipped never moves its phase or envelope.
    bool Silent() const;
    void Prepare(const Chip* chip);
    template <State S>
    int32_t TemplateVolume();
    uint32_t RateForward(uint32_t add);
    uint32_t ForwardWave();
    uint32_t ForwardVolume();
    int32_t GetSample(int32_t modulation);
    int32_t GetWave(uint32_t index, uint32_t vol) const;
};

struct Channel {
    using SynthHandler = Channel* (Channel::*)(Chip* chip, uint32_t samples, int32_t* output);

    // Held by value and side by side, which Op() relies on.
    Operator op[2];
    SynthHandler synthHandler;
    uint32_t chanData;  // bits 0-9 F-number, 10-12 block, 16-23 key scale level base, 24-31 key code
    int32_t old[2];     // operator 0's last two outputs, for feedback
    uint8_t feedback;
    uint8_t regB0;
    uint8_t regC0;
    uint8_t fourMask;
    int8_t maskLeft;
    int8_t maskRight;

    Channel();
    // Counts operators across neighbouring channels: index 3 gives op[1] of the channel after this
    // one. Indices 2 and up are valid only when this channel lies in an array with enough channels
    // behind it, as in Chip::chan.
    Operator* Op(uint32_t index) { return &((this + (index >> 1))->op[index & 1]); }
    void SetChanData(const Chip* chip, uint32_t data);
    void UpdateFrequency(const Chip* chip, uint8_t fourOp);
    void WriteA0(const Chip* chip, uint8_t val);
    void WriteB0(const Chip* chip, uint8_t val);
    void WriteC0(const Chip* chip, uint8_t val);
    void UpdateSynth(const Chip* chip);
    template <bool opl3Mode>
    void GeneratePercussion(Chip* chip, int32_t* output);
    template <SynthMode mode>
    Channel* BlockTemplate(Chip* chip, uint32_t samples, int32_t* output);
};

struct Chip {
    uint32_t lfoCounter, lfoAdd;
    uint32_t noiseCounter, noiseAdd;
    uint32_t noiseValue;
    uint32_t freqMul[16];
    // Indices run from 0 to 75, enough for a four-bit rate times four plus an offset of up to 15:
    // 15 * 4 + 15 = 75.
    uint32_t linearRates[76];
    uint32_t attackRates[76];
    // Must stay one contiguous array, because Channel::Op reaches the next channel by pointer
    // arithmetic.
    Channel chan[18];
    uint8_t reg104, reg08, regBD;
    uint8_t vibratoIndex, tremoloIndex;
    int8_t vibratoSign;
    uint8_t vibratoShift, tremoloValue, vibratoStrength, tremoloStrength;
    uint8_t waveFormMask;
    int8_t opl3Active;
    bool opl3Mode;

    explicit Chip(bool opl3Mode);
    void Setup(uint32_t rate);
    // Const: working out a register number from a port and value leaves the chip unchanged.
    uint32_t WriteAddr(uint32_t port, uint8_t val) const;
    void WriteReg(uint32_t reg, uint8_t val);
    void WriteBD(uint8_t val);
    void UpdateSynths();
    uint32_t ForwardLFO(uint32_t samples);
    uint32_t ForwardNoise();
    // Mono frames of channels 0-8, and interleaved stereo frames of all 18.
    void GenerateBlock2(uint32_t total, int32_t* output);
    // Two values per frame, so output needs room for 2 * total: 512 frames fill 1024 entries.
    void GenerateBlock3(uint32_t total, int32_t* output);
};

void InitTables();

class Handler : public Adlib::Handler {
public:
    // Only the mode is fixed here. The output rate arrives later through Init, and the step sizes
    // depend on it, so Init has to come before Generate.
    explicit Handler(bool opl3Mode) : chip(opl3Mode) {}
    uint32_t WriteAddr(uint32_t port, uint8_t value) override;
    void WriteReg(uint32_t reg, uint8_t value) override;
    void Generate(MixerChannel* channel, uint32_t frames) override;
    void Init(uint32_t rate) override;
    Chip chip;
};

}  // namespace KVOPL
