// KVOPL: register decoding folds every change into precomputed steps, so that the sample loops
// only add phases, step envelopes and look up tables.
#include "sound/chips/kvopl.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "sound/mixer_channel.h"

namespace KVOPL {

// Emulates an FM chip, from register writes to mixed samples. Init builds the shared tables and
// has Setup derive the step sizes for the output rate, and it must run before the first register
// write. Chip::WriteReg then finds the operator or channel a register belongs to, and that object
// updates its own steps and the handler that will render it. Generate cuts a request into blocks
// over which the LFO values hold still; in a block the channel handlers add their sound to one
// buffer and return the next channel to run. Levels are attenuations, so 0 is the loudest.
static const uint32_t kWaveShift = 22;  // phase fraction bits below the 10-bit wave index
static const uint32_t kRateShift = 24;  // envelope rate fraction bits
static const uint32_t kRateMask = (1u << kRateShift) - 1;
static const uint32_t kLfoMax = 256u << 12;

// For a waveform these give its offset in WaveTable, the index where a new note starts and the
// mask that wraps the index. Waveform 2 masks with 511 and so repeats the positive half sine.
// Waveform 6 masks with 512, so it reads just two entries, 0x100 and 0x300, which are the negative
// and positive peaks: a square wave.
static const uint16_t WaveBaseTable[8] = {0x000, 0x200, 0x200, 0x800, 0xA00, 0xC00, 0x100, 0x400};
static const uint16_t WaveStartTable[8] = {512, 0, 0, 0, 0, 512, 512, 256};
static const uint16_t WaveMaskTable[8] = {1023, 1023, 511, 511, 1023, 1023, 512, 1023};
static const uint8_t EnvelopeIncreaseTable[13] = {4, 5, 6, 7, 8, 10, 12, 14, 16, 20, 24, 28, 32};
static const uint8_t AttackSamplesTable[13] = {69, 55, 46, 40, 35, 29, 23, 20, 19, 15, 11, 10, 9};
// Low 3 bits a shift, bit 7 the sign.
static const int8_t VibratoTable[8] = {1, 0, 1, 30, -127, -128, -127, -98};
// Indexed by the top two bits of register 40. A shift of 31 removes the 8-bit key scaling value
// completely, which turns it off.
static const uint8_t KslShiftTable[4] = {31, 1, 2, 0};
// Multipliers in half units, so that setting 0 can stand for one half.
static const uint8_t FreqCreateTable[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
static const uint8_t KslCreateTable[16] = {64, 32, 24, 19, 16, 12, 11, 10, 8, 6, 5, 4, 3, 2, 1, 0};

static uint16_t MulTable[kEnvLimit];
static int16_t WaveTable[4096];
static uint8_t KslTable[128];
static uint8_t TremoloTable[52];
// Register offset to channel index, and to channel index × 2 + operator; −1 for none.
static int8_t ChanOffsetTable[32];
static int8_t OpOffsetTable[64];

static void BuildTables() {
    for (int i = 0; i < kEnvLimit; ++i)
        MulTable[i] = static_cast<uint16_t>(0.5 + std::pow(2.0, -1.0 + (255 - i * 8) / 256.0) * 65536.0);
    for (int i = 0; i < 512; ++i) {
        WaveTable[0x200 + i] = static_cast<int16_t>(std::sin((i + 0.5) * M_PI / 512.0) * 4084);
        WaveTable[0x000 + i] = static_cast<int16_t>(-WaveTable[0x200 + i]);
    }
    for (int i = 0; i < 256; ++i) {
        WaveTable[0x700 + i] = static_cast<int16_t>(0.5 + std::pow(2.0, -1.0 + (255 - i * 8) / 256.0) * 4085);
        WaveTable[0x6FF - i] = static_cast<int16_t>(-WaveTable[0x700 + i]);
    }
    for (int i = 0; i < 256; ++i) {
        WaveTable[0x400 + i] = WaveTable[0];
        WaveTable[0x500 + i] = WaveTable[0];
        WaveTable[0x900 + i] = WaveTable[0];
        WaveTable[0xC00 + i] = WaveTable[0];
        WaveTable[0xD00 + i] = WaveTable[0];
        WaveTable[0x800 + i] = WaveTable[0x200 + i];
        WaveTable[0xA00 + i] = WaveTable[0x200 + i * 2];
        WaveTable[0xB00 + i] = WaveTable[0x000 + i * 2];
        WaveTable[0xE00 + i] = WaveTable[0x200 + i * 2];
        WaveTable[0xF00 + i] = WaveTable[0x200 + i * 2];
    }
    for (int oct = 0; oct < 8; ++oct)
        for (int i = 0; i < 16; ++i) {
            const int val = oct * 8 - KslCreateTable[i];
            KslTable[oct * 16 + i] = static_cast<uint8_t>((val < 0 ? 0 : val) * 4);
        }
    for (int i = 0; i < 26; ++i) {
        TremoloTable[i] = static_cast<uint8_t>(i);
        TremoloTable[51 - i] = static_cast<uint8_t>(i);
    }
    for (int i = 0; i < 32; ++i) {
        const int bank = i / 16, off = i % 16;
        int ch = -1;
        if (off < 6) ch = (off % 3) * 2 + off / 3;
        else if (off < 9) ch = off;
        ChanOffsetTable[i] = static_cast<int8_t>(ch < 0 ? -1 : ch + bank * 9);
    }
    for (int i = 0; i < 64; ++i) {
        OpOffsetTable[i] = -1;
        if (i % 8 >= 6 || (i / 8) % 4 == 3) continue;
        const int chanReg = ((i % 32) / 8) * 3 + (i % 8) % 3;
        const int ch = ChanOffsetTable[(i / 32) * 16 + chanReg];
        OpOffsetTable[i] = static_cast<int8_t>(ch * 2 + (i % 8) / 3);
    }
}

void InitTables() {
    // Once per process: the tables are the same for every chip, and a second machine set up on
    // another thread meanwhile waits for them instead of reading them half built.
    static const bool built = (BuildTables(), true);
    (void)built;
}

// ---- Operator ----

Operator::Operator() {
    waveBase = WaveTable;
    waveMask = waveStart = waveIndex = waveAdd = waveCurrent = 0;
    chanData = freqMul = vibrato = 0;
    sustainLevel = totalLevel = kEnvMax;
    currentLevel = kEnvMax;
    volume = kEnvMax;
    attackAdd = decayAdd = releaseAdd = rateIndex = 0;
    // One bit per envelope state, set while that state cannot move the volume. Silent relies on
    // it.
    rateZero = 1 << ENV_OFF;
    keyOn = 0;
    reg20 = reg40 = reg60 = reg80 = regE0 = 0;
    tremoloMask = vibStrength = ksr = 0;
    SetState(ENV_OFF);
}

void Operator::SetState(uint8_t s) {
    // Indexed by the state's value, so the order here must follow that of the ENV_ constants.
    static const VolumeHandler handlers[5] = {
        &Operator::TemplateVolume<ENV_OFF>, &Operator::TemplateVolume<ENV_RELEASE>,
        &Operator::TemplateVolume<ENV_SUSTAIN>, &Operator::TemplateVolume<ENV_DECAY>,
        &Operator::TemplateVolume<ENV_ATTACK>};
    state = s;
    volHandler = handlers[s];
}

// Combines the level from register 40 with the key scaling in bits 16-23 of chanData. With the
// register at 0x50 and a scaling of 96 the result is (16 << 2) + (96 >> 1) = 112.
void Operator::UpdateAttenuation() {
    const uint32_t kslBase = (chanData >> 16) & 0xFF;
    totalLevel = static_cast<int32_t>(((reg40 & 0x3F) << 2) + (kslBase >> KslShiftTable[reg40 >> 6]));
}

// Four times the rate plus ksr, at most 60 + 15 = 75, picks the step. Rate 0 is not looked up: it
// stops the envelope in this state and sets the state's rateZero bit. Decay and release follow the
// same pattern.
void Operator::UpdateAttack(const Chip* chip) {
    const uint8_t rate = reg60 >> 4;
    if (rate) {
        attackAdd = chip->attackRates[(rate << 2) + ksr];
        rateZero &= ~(1 << ENV_ATTACK);
    } else {
        attackAdd = 0;
        rateZero |= 1 << ENV_ATTACK;
    }
}

void Operator::UpdateDecay(const Chip* chip) {
    const uint8_t rate = reg60 & 0xF;
    if (rate) {
        decayAdd = chip->linearRates[(rate << 2) + ksr];
        rateZero &= ~(1 << ENV_DECAY);
    } else {
        decayAdd = 0;
        rateZero |= 1 << ENV_DECAY;
    }
}

void Operator::UpdateRelease(const Chip* chip) {
    const uint8_t rate = reg80 & 0xF;
    if (rate) {
        releaseAdd = chip->linearRates[(rate << 2) + ksr];
        rateZero &= ~(1 << ENV_RELEASE);
        // Without bit 0x20 of register 20 the sustain state runs down at the release rate, so its
        // bit has to follow the release.
        if (!(reg20 & 0x20)) rateZero &= ~(1 << ENV_SUSTAIN);
    } else {
        releaseAdd = 0;
        rateZero |= 1 << ENV_RELEASE;
        if (!(reg20 & 0x20)) rateZero |= 1 << ENV_SUSTAIN;
    }
}

// The key code is 0 to 15; without bit 0x10 of register 20 it is reduced to 0 to 3. The bit is
// read from reg20, so Write20 must store the new value before it calls this.
void Operator::UpdateRates(const Chip* chip) {
    uint8_t newKsr = static_cast<uint8_t>(chanData >> 24);
    if (!(reg20 & 0x10)) newKsr >>= 2;
    if (ksr == newKsr) return;
    ksr = newKsr;
    UpdateAttack(chip);
    UpdateDecay(chip);
    UpdateRelease(chip);
}

void Operator::UpdateFrequency() {
    const uint32_t freq = chanData & 0x3FF;
    // The mask also covers bits 16 and 17, the low end of the key scaling byte. They are 0 because
    // KslTable holds multiples of 4; another kind of entry there would corrupt the block.
    const uint32_t block = (chanData >> 10) & 0xFF;
    // At the native rate freqMul is 4096 for a multiplier of 1. Frequency 512 in block 4 then
    // gives 8192 * 4096, which is 8 table entries per sample and a period of 128 samples.
    waveAdd = (freq << block) * freqMul;
    if (reg20 & 0x40) {
        vibStrength = static_cast<uint8_t>(freq >> 7);
        vibrato = (static_cast<uint32_t>(vibStrength) << block) * freqMul;
    } else {
        vibStrength = 0;
        vibrato = 0;
    }
}

void Operator::Write20(const Chip* chip, uint8_t val) {
    const uint8_t change = reg20 ^ val;
    if (!change) return;
    reg20 = val;
    tremoloMask = (val & 0x80) ? 0xFF : 0;
    if (change & 0x10) UpdateRates(chip);
    if ((reg20 & 0x20) || !releaseAdd) rateZero |= 1 << ENV_SUSTAIN;
    else rateZero &= ~(1 << ENV_SUSTAIN);
    if (change & (0x40 | 0x0F)) {
        freqMul = chip->freqMul[val & 0xF];
        UpdateFrequency();
    }
}

void Operator::Write40(const Chip*, uint8_t val) {
    if (!(reg40 ^ val)) return;
    reg40 = val;
    UpdateAttenuation();
}

void Operator::Write60(const Chip* chip, uint8_t val) {
    const uint8_t change = reg60 ^ val;
    reg60 = val;
    if (change & 0x0F) UpdateDecay(chip);
    if (change & 0xF0) UpdateAttack(chip);
}

void Operator::Write80(const Chip* chip, uint8_t val) {
    const uint8_t change = reg80 ^ val;
    if (!change) return;
    reg80 = val;
    uint8_t sustain = val >> 4;
    if (sustain == 15) sustain = 31;  // the top step is the fully quiet level
    sustainLevel = sustain << 4;
    if (change & 0x0F) UpdateRelease(chip);
}

void Operator::WriteE0(const Chip* chip, uint8_t val) {
    if (!(regE0 ^ val)) return;
    // opl3Active is 0 or -1 and so works as a mask. OPL3 mode allows eight waveforms; otherwise
    // waveFormMask allows four, or waveform 0 alone.
    const uint8_t waveForm = val & ((0x3 & chip->waveFormMask) | (0x7 & static_cast<uint8_t>(chip->opl3Active)));
    regE0 = val;
    waveBase = WaveTable + WaveBaseTable[waveForm];
    waveStart = static_cast<uint32_t>(WaveStartTable[waveForm]) << kWaveShift;
    waveMask = WaveMaskTable[waveForm];
}

// Two sources can hold a key: bit 0 from register B0 and bit 1 from the rhythm register. Only the
// first to arrive restarts phase and envelope. The volume is not reset, so the attack climbs from
// wherever the previous note had got to.
void Operator::KeyOn(uint8_t mask) {
    if (!keyOn) {
        waveIndex = waveStart;
        rateIndex = 0;
        SetState(ENV_ATTACK);
    }
    keyOn |= mask;
}

void Operator::KeyOff(uint8_t mask) {
    // Release waits until the last source has let go.
    keyOn &= ~mask;
    if (!keyOn && state != ENV_OFF) SetState(ENV_RELEASE);
}

// Both tests are needed: an operator too quiet to hear may be in its attack and about to rise, so
// it counts as silent only if its present state cannot move. The ENV_OFF bit is set in the
// constructor and not cleared again.
bool Operator::Silent() const {
    if (totalLevel + volume < kEnvLimit) return false;
    return (rateZero & (1 << state)) != 0;
}

// Runs once per block and not per sample, because tremolo and vibrato hold still within a block.
void Operator::Prepare(const Chip* chip) {
    currentLevel = static_cast<uint32_t>(totalLevel) + (chip->tremoloValue & tremoloMask);
    waveCurrent = waveAdd;
    if (vibStrength >> chip->vibratoShift) {
        int32_t add = static_cast<int32_t>(vibrato >> chip->vibratoShift);
        // With a sign of -1 this negates: 5 ^ -1 is -6, and -6 + 1 is -5. With 0 it changes
        // nothing.
        add = (add ^ chip->vibratoSign) - chip->vibratoSign;
        waveCurrent += static_cast<uint32_t>(add);
    }
}

// Returns the whole steps and keeps the fraction for the next call. From 0, an add of 1.5 steps
// (0x1800000) returns 1 and 2 by turns.
uint32_t Operator::RateForward(uint32_t add) {
    rateIndex += add;
    const uint32_t ret = rateIndex >> kRateShift;
    rateIndex &= kRateMask;
    return ret;
}

// Advances the envelope by one sample and returns its attenuation. State changes go through
// SetState, which swaps the handler used for the next sample. The early returns have either stored
// the volume themselves or left it as it was.
template <Operator::State S>
int32_t Operator::TemplateVolume() {
    int32_t vol = volume;
    switch (S) {
        case ENV_OFF: return kEnvMax;
        case ENV_ATTACK: {
            const int32_t change = static_cast<int32_t>(RateForward(attackAdd));
            if (!change) return vol;
            // ~vol is -(vol + 1), so the steps shrink as the note gets louder. From 100 with a
            // change of 1 the step is -101 >> 3 = -13, giving 87. At 0 the step is still -1, so
            // the volume does pass below 0, which is what ends the attack.
            vol += ((~vol) * change) >> 3;
            if (vol < 0) {
                volume = 0;
                rateIndex = 0;
                SetState(ENV_DECAY);
                return 0;
            }
            break;
        }
        case ENV_DECAY:
            vol += static_cast<int32_t>(RateForward(decayAdd));
            // The volume is not pulled back to the sustain level; it stays where the last step put
            // it.
            if (vol >= sustainLevel) {
                if (vol >= kEnvMax) {
                    volume = kEnvMax;
                    SetState(ENV_OFF);
                    return kEnvMax;
                }
                rateIndex = 0;
                SetState(ENV_SUSTAIN);
            }
            break;
        case ENV_SUSTAIN:
            // Returns before the release step, so the note holds until key-off.
            if (reg20 & 0x20) return vol;
            [[fallthrough]];
        case ENV_RELEASE:
            vol += static_cast<int32_t>(RateForward(releaseAdd));
            if (vol >= kEnvMax) {
                volume = kEnvMax;
                SetState(ENV_OFF);
                return kEnvMax;
            }
            break;
    }
    volume = vol;
    return vol;
}

inline uint32_t Operator::ForwardWave() {
    // The phase wraps by unsigned overflow, which is exactly one turn of the 1024 index values.
    waveIndex += waveCurrent;
    return waveIndex >> kWaveShift;
}

inline uint32_t Operator::ForwardVolume() { return currentLevel + static_cast<uint32_t>((this->*volHandler)()); }

// vol must be below kEnvLimit, the size of MulTable; callers test this first.
inline int32_t Operator::GetWave(uint32_t index, uint32_t vol) const {
    return (waveBase[index & waveMask] * MulTable[vol]) >> 16;
}

inline int32_t Operator::GetSample(int32_t modulation) {
    const uint32_t vol = ForwardVolume();
    if (vol >= static_cast<uint32_t>(kEnvLimit)) {
        // A quiet operator still moves its phase, so that it is in the right place when its level
        // comes back.
        waveIndex += waveCurrent;
        return 0;
    }
    // Modulation shifts the table index for this sample and is not kept in the phase. A negative
    // value wraps as unsigned, and the wave mask brings the index back into the table.
    const uint32_t index = ForwardWave() + static_cast<uint32_t>(modulation);
    return GetWave(index, vol);
}

// ---- Channel ----

Channel::Channel() {
    synthHandler = &Channel::BlockTemplate<SM_OPL2_FM>;
    chanData = 0;
    old[0] = old[1] = 0;
    feedback = 31;
    regB0 = regC0 = 0;
    fourMask = 0;
    maskLeft = maskRight = -1;
}

// WriteA0 and WriteB0 store the new frequency bits in chanData before they lead here, so change
// cannot show them and the frequency is recomputed regardless. The level and rate updates wait for
// a change in their own bytes.
void Channel::SetChanData(const Chip* chip, uint32_t data) {
    const uint32_t change = chanData ^ data;
    chanData = data;
    for (Operator& o : op) {
        o.chanData = data;
        o.UpdateFrequency();
        if (change & (0xFFu << 16)) o.UpdateAttenuation();
        if (change & (0xFFu << 24)) o.UpdateRates(chip);
    }
}

// Packs what depends on pitch into chanData: frequency in bits 0-9, block in 10-12, key scaling in
// 16-23, key code in 24-31. For block 4 and frequency 0x200, data is 0x1200, so KslTable[72] gives
// 96. The key code is 8 plus the frequency bit that register 08 selects: 9 if that is bit 9, 8 if
// it is bit 8.
void Channel::UpdateFrequency(const Chip* chip, uint8_t fourOp) {
    uint32_t data = chanData & 0xFFFF;
    const uint32_t kslBase = KslTable[data >> 6];
    uint32_t keyCode = (data & 0x1C00) >> 9;
    if (chip->reg08 & 0x40) keyCode |= (data & 0x100) >> 8;
    else keyCode |= (data & 0x200) >> 9;
    data |= (keyCode << 24) | (kslBase << 16);
    SetChanData(chip, data);
    if (fourOp & 0x3F) (this + 1)->SetChanData(chip, data);
}

// The low six bits are nonzero while the channel's pair is active. 0x80 alone is a second channel
// whose pair is off, which is why callers test for more than 0x80.
static inline uint8_t FourOp(const Chip* chip, const Channel* ch) {
    return chip->reg104 & static_cast<uint8_t>(chip->opl3Active) & ch->fourMask;
}

void Channel::WriteA0(const Chip* chip, uint8_t val) {
    const uint8_t fourOp = FourOp(chip, this);
    if (fourOp > 0x80) return;  // the pair's first channel holds the frequency
    if ((chanData ^ val) & 0xFF) {
        chanData = (chanData & ~0xFFu) | val;
        UpdateFrequency(chip, fourOp);
    }
}

void Channel::WriteB0(const Chip* chip, uint8_t val) {
    const uint8_t fourOp = FourOp(chip, this);
    if (fourOp > 0x80) return;
    const uint32_t change = (chanData ^ (static_cast<uint32_t>(val) << 8)) & 0x1F00;
    if (change) {
        chanData ^= change;
        UpdateFrequency(chip, fourOp);
    }
    // Only a change of the key bit goes further, so repeating the same key state does not
    // retrigger the note.
    if (!((val ^ regB0) & 0x20)) return;
    regB0 = val;
    // In an active pair the first channel's key bit drives all four operators.
    Channel* last = (fourOp & 0x3F) ? this + 1 : this;
    for (Channel* ch = this; ch <= last; ++ch) {
        if (val & 0x20) {
            ch->op[0].KeyOn(1);
            ch->op[1].KeyOn(1);
        } else {
            ch->op[0].KeyOff(1);
            ch->op[1].KeyOff(1);
        }
    }
}

void Channel::WriteC0(const Chip* chip, uint8_t val) {
    if (!(val ^ regC0)) return;
    regC0 = val;
    const uint8_t fb = (val >> 1) & 7;
    // Feedback 1 to 7 becomes a shift of 8 down to 2. For 0 the shift of 31 leaves just 0 or 1 of
    // the sum.
    feedback = fb ? static_cast<uint8_t>(9 - fb) : 31;
    UpdateSynth(chip);
}

// A pair's handler sits on its first channel, so a write to either half sets it there. In rhythm
// mode channels 6 to 8 keep their handlers, as the one on channel 6 renders all three.
void Channel::UpdateSynth(const Chip* chip) {
    const bool percussion = (fourMask & 0x40) && (chip->regBD & 0x20);
    if (chip->opl3Active) {
        if ((chip->reg104 & fourMask) & 0x3F) {
            Channel* chan0 = (fourMask & 0x80) ? this - 1 : this;
            Channel* chan1 = chan0 + 1;
            // The first channel's connection bit is bit 0 and the second's is bit 1: additive
            // first and modulating second gives 1, the AMFM entry.
            const uint8_t synth = (chan0->regC0 & 1) | ((chan1->regC0 & 1) << 1);
            static const SynthHandler pairs[4] = {&Channel::BlockTemplate<SM_4OP_FMFM>,
                                                  &Channel::BlockTemplate<SM_4OP_AMFM>,
                                                  &Channel::BlockTemplate<SM_4OP_FMAM>,
                                                  &Channel::BlockTemplate<SM_4OP_AMAM>};
            chan0->synthHandler = pairs[synth];
        } else if (!percussion) {
            synthHandler = (regC0 & 1) ? &Channel::BlockTemplate<SM_OPL3_AM> : &Channel::BlockTemplate<SM_OPL3_FM>;
        }
        // All ones or zero, so the sample loop can switch a side with a plain AND.
        maskLeft = (regC0 & 0x10) ? -1 : 0;
        maskRight = (regC0 & 0x20) ? -1 : 0;
    } else if (!percussion) {
        synthHandler = (regC0 & 1) ? &Channel::BlockTemplate<SM_OPL2_AM> : &Channel::BlockTemplate<SM_OPL2_FM>;
    }
}

// Makes one sample of the five rhythm sounds. It runs on channel 6 and reaches into the next two:
// Op(0) and Op(1) are the bass drum, Op(2) the hi-hat, Op(3) the snare, Op(4) the tom-tom and
// Op(5) the cymbal.
template <bool opl3Mode>
inline void Channel::GeneratePercussion(Chip* chip, int32_t* output) {
    // Bass drum: a two-operator voice whose connection bit drops the modulation.
    const int32_t mod = static_cast<int32_t>(static_cast<uint32_t>(old[0] + old[1]) >> feedback);
    old[0] = old[1];
    old[1] = Op(0)->GetSample(mod);
    int32_t sample = Op(1)->GetSample((regC0 & 1) ? 0 : old[0]);

    const uint32_t noiseBit = chip->ForwardNoise() & 1;
    // The hi-hat and cymbal phases advance here, once, because several sounds below use them. That
    // is why those sounds take ForwardVolume and GetWave: GetSample would advance the phase a
    // second time.
    const uint32_t c2 = Op(2)->ForwardWave();
    const uint32_t c5 = Op(5)->ForwardWave();
    const uint32_t phaseBit = (((c2 & 0x88) ^ ((c2 << 5) & 0x80)) | ((c5 ^ (c5 << 2)) & 0x20)) ? 0x02 : 0x00;

    const uint32_t hhVol = Op(2)->ForwardVolume();
    if (hhVol < static_cast<uint32_t>(kEnvLimit)) {
        // Gives four positions: 0x34 or 0xD0 for phaseBit 0 with noise 0 or 1, and 0x2D0 or 0x234
        // for phaseBit 2.
        const uint32_t hhIndex = (phaseBit << 8) | (0x34u << (phaseBit ^ (noiseBit << 1)));
        sample += Op(2)->GetWave(hhIndex, hhVol);
    }
    const uint32_t sdVol = Op(3)->ForwardVolume();
    if (sdVol < static_cast<uint32_t>(kEnvLimit)) {
        // Bit 8 of the hi-hat phase picks 0x100 or 0x200; a noise bit of 1 turns these into 0x000
        // and 0x300.
        const uint32_t sdIndex = (0x100 + (c2 & 0x100)) ^ (noiseBit << 8);
        sample += Op(3)->GetWave(sdIndex, sdVol);
    }
    sample += Op(4)->GetSample(0);
    const uint32_t tcVol = Op(5)->ForwardVolume();
    if (tcVol < static_cast<uint32_t>(kEnvLimit)) {
        const uint32_t tcIndex = (1 + phaseBit) << 8;
        sample += Op(5)->GetWave(tcIndex, tcVol);
    }
    sample *= 2;
    output[0] += sample;
    if (opl3Mode) output[1] += sample;
}

// Adds one block of a channel, pair or rhythm group to the output. The returned pointer drives the
// caller's loop, so it must skip the channels rendered here: 1, 2 or 3. The early returns skip by
// the same amounts.
template <SynthMode mode>
Channel* Channel::BlockTemplate(Chip* chip, uint32_t samples, int32_t* output) {
    switch (mode) {
        case SM_OPL2_AM:
        case SM_OPL3_AM:
            // A block can be left out when the operators heard directly are silent; one that only
            // modulates another does not count. Clearing old keeps stale feedback out of the next
            // note.
            if (Op(0)->Silent() && Op(1)->Silent()) {
                old[0] = old[1] = 0;
                return this + 1;
            }
            break;
        case SM_OPL2_FM:
        case SM_OPL3_FM:
            if (Op(1)->Silent()) {
                old[0] = old[1] = 0;
                return this + 1;
            }
            break;
        case SM_4OP_FMFM:
            if (Op(3)->Silent()) {
                old[0] = old[1] = 0;
                return this + 2;
            }
            break;
        case SM_4OP_AMFM:
            if (Op(0)->Silent() && Op(3)->Silent()) {
                old[0] = old[1] = 0;
                return this + 2;
            }
            break;
        case SM_4OP_FMAM:
            if (Op(1)->Silent() && Op(3)->Silent()) {
                old[0] = old[1] = 0;
                return this + 2;
            }
            break;
        case SM_4OP_AMAM:
            if (Op(0)->Silent() && Op(2)->Silent() && Op(3)->Silent()) {
                old[0] = old[1] = 0;
                return this + 2;
            }
            break;
        default: break;
    }
    Op(0)->Prepare(chip);
    Op(1)->Prepare(chip);
    // The order of the mode values matters: those above SM_4OP_START prepare four operators, those
    // above SM_6OP_START six.
    if (mode > SM_4OP_START) {
        Op(2)->Prepare(chip);
        Op(3)->Prepare(chip);
    }
    if (mode > SM_6OP_START) {
        Op(4)->Prepare(chip);
        Op(5)->Prepare(chip);
    }
    for (uint32_t i = 0; i < samples; ++i) {
        if (mode == SM_OPL2_PERCUSSION) {
            GeneratePercussion<false>(chip, output + i);
            continue;
        }
        if (mode == SM_OPL3_PERCUSSION) {
            GeneratePercussion<true>(chip, output + i * 2);
            continue;
        }
        // The unsigned shift damages the upper bits of a negative sum, but with shifts of 2 to 8
        // the low ten bits, which are what the wave mask can use, stay right.
        const int32_t mod = static_cast<int32_t>(static_cast<uint32_t>(old[0] + old[1]) >> feedback);
        old[0] = old[1];
        old[1] = Op(0)->GetSample(mod);
        int32_t sample = 0;
        // This is operator 0's output from one sample earlier; the value just computed is used on
        // the next pass.
        const int32_t out0 = old[0];
        if (mode == SM_OPL2_AM || mode == SM_OPL3_AM) {
            sample = out0 + Op(1)->GetSample(0);
        } else if (mode == SM_OPL2_FM || mode == SM_OPL3_FM) {
            sample = Op(1)->GetSample(out0);
        } else if (mode == SM_4OP_FMFM) {
            int32_t next = Op(1)->GetSample(out0);
            next = Op(2)->GetSample(next);
            sample = Op(3)->GetSample(next);
        } else if (mode == SM_4OP_AMFM) {
            sample = out0;
            int32_t next = Op(1)->GetSample(0);
            next = Op(2)->GetSample(next);
            sample += Op(3)->GetSample(next);
        } else if (mode == SM_4OP_FMAM) {
            sample = Op(1)->GetSample(out0);
            const int32_t next = Op(2)->GetSample(0);
            sample += Op(3)->GetSample(next);
        } else if (mode == SM_4OP_AMAM) {
            sample = out0;
            const int32_t next = Op(1)->GetSample(0);
            sample += Op(2)->GetSample(next);
            sample += Op(3)->GetSample(0);
        }
        if (mode == SM_OPL2_AM || mode == SM_OPL2_FM) {
            output[i] += sample;
        } else {
            output[i * 2 + 0] += sample & maskLeft;
            output[i * 2 + 1] += sample & maskRight;
        }
    }
    switch (mode) {
        case SM_OPL2_AM:
        case SM_OPL2_FM:
        case SM_OPL3_AM:
        case SM_OPL3_FM: return this + 1;
        case SM_4OP_FMFM:
        case SM_4OP_AMFM:
        case SM_4OP_FMAM:
        case SM_4OP_AMAM: return this + 2;
        default: return this + 3;
    }
}

// ---- Chip ----

Chip::Chip(bool opl3) {
    lfoCounter = lfoAdd = noiseCounter = noiseAdd = 0;
    // The noise register must not be 0, or the shifts would leave it at 0 for good.
    noiseValue = 1;
    std::memset(freqMul, 0, sizeof freqMul);
    std::memset(linearRates, 0, sizeof linearRates);
    std::memset(attackRates, 0, sizeof attackRates);
    reg104 = reg08 = regBD = 0;
    vibratoIndex = tremoloIndex = 0;
    vibratoSign = 0;
    vibratoShift = tremoloValue = 0;
    vibratoStrength = 1;
    tremoloStrength = 2;
    waveFormMask = 0;
    opl3Active = 0;
    opl3Mode = opl3;
}

// Runs the noise at the chip's own pace with a 12-bit fraction. At half the native output rate
// noiseAdd is 8192, so the register shifts twice per sample.
uint32_t Chip::ForwardNoise() {
    noiseCounter += noiseAdd;
    uint32_t count = noiseCounter >> 12;
    noiseCounter &= 0xFFF;
    for (; count > 0; --count) {
        noiseValue = (noiseValue >> 1) ^ ((noiseValue & 1) ? 0x400181u : 0u);
    }
    return noiseValue;
}

// Sets the LFO values and returns for how many samples they hold. At the native rate lfoAdd is
// 4096, so an LFO step lasts 256 samples and a request for 512 from a fresh start becomes two
// blocks. lfoAdd is a divisor and starts at 0, so Setup has to come first.
uint32_t Chip::ForwardLFO(uint32_t samples) {
    // An entry lasts four LFO steps. 30 and -98 both have 6 in their low bits, and a shift of 6 or
    // more leaves nothing of the three-bit strength, so there is no vibrato in those steps.
    const int8_t vib = VibratoTable[vibratoIndex >> 2];
    vibratoSign = static_cast<int8_t>(vib >> 7);
    vibratoShift = static_cast<uint8_t>((vib & 7) + vibratoStrength);
    tremoloValue = static_cast<uint8_t>(TremoloTable[tremoloIndex] >> tremoloStrength);
    const uint32_t todo = kLfoMax - lfoCounter;
    // Rounded up, so the block ends with the sample that reaches the limit. The result is at least
    // 1 for a nonzero request, which keeps the callers' loops moving.
    uint32_t count = (todo + lfoAdd - 1) / lfoAdd;
    if (count > samples) {
        count = samples;
        lfoCounter += count * lfoAdd;
    } else {
        lfoCounter += count * lfoAdd;
        lfoCounter &= kLfoMax - 1;
        vibratoIndex = (vibratoIndex + 1) & 31;
        tremoloIndex = tremoloIndex + 1 < 52 ? tremoloIndex + 1 : 0;
    }
    return count;
}

void Chip::WriteBD(uint8_t val) {
    const uint8_t change = regBD ^ val;
    if (!change) return;
    regBD = val;
    vibratoStrength = (val & 0x40) ? 0 : 1;
    tremoloStrength = (val & 0x80) ? 0 : 2;
    if (val & 0x20) {
        // The handler changes only as rhythm mode turns on; later writes just key the drums.
        if (change & 0x20) {
            chan[6].synthHandler = opl3Active ? &Channel::BlockTemplate<SM_OPL3_PERCUSSION>
                                              : &Channel::BlockTemplate<SM_OPL2_PERCUSSION>;
        }
        // Bits 0-3: hi-hat, cymbal, tom-tom, snare.
        Operator* const drums[4] = {&chan[7].op[0], &chan[8].op[1], &chan[8].op[0], &chan[7].op[1]};
        for (int bit = 0; bit < 4; ++bit) {
            if (val & (1 << bit)) drums[bit]->KeyOn(2);
            else drums[bit]->KeyOff(2);
        }
        if (val & 0x10) {
            chan[6].op[0].KeyOn(2);
            chan[6].op[1].KeyOn(2);
        } else {
            chan[6].op[0].KeyOff(2);
            chan[6].op[1].KeyOff(2);
        }
    } else if (change & 0x20) {
        chan[6].UpdateSynth(this);
        // Drops the rhythm source alone, so a note held through register B0 keeps sounding.
        for (int c = 6; c < 9; ++c) {
            chan[c].op[0].KeyOff(2);
            chan[c].op[1].KeyOff(2);
        }
    }
}

void Chip::UpdateSynths() {
    for (Channel& ch : chan) ch.UpdateSynth(this);
}

void Chip::WriteReg(uint32_t reg, uint8_t val) {
    // Bit 8 of the register, the bank, becomes bit 5 of the operator index and bit 4 of the
    // channel index. Register 0x1A3 gives channel index 0x13, which is channel 10.
    const uint32_t opIndex = ((reg >> 3) & 0x20) | (reg & 0x1F);
    const uint32_t chIndex = ((reg >> 4) & 0x10) | (reg & 0xF);
    auto op = [&]() -> Operator* {
        const int8_t x = OpOffsetTable[opIndex];
        return x < 0 ? nullptr : &chan[x >> 1].op[x & 1];
    };
    auto ch = [&]() -> Channel* {
        const int8_t x = ChanOffsetTable[chIndex];
        return x < 0 ? nullptr : &chan[x];
    };
    switch ((reg & 0xF0) >> 4) {
        case 0x0:
            if (reg == 0x01) {
                waveFormMask = ((val & 0x20) || opl3Mode) ? 0x7 : 0x0;
            } else if (reg == 0x104) {
                if (!((reg104 ^ val) & 0x3F)) return;
                // Bit 7 is kept set so that FourOp can tell the second channel of a pair from the
                // first.
                reg104 = 0x80 | (val & 0x3F);
                UpdateSynths();
            } else if (reg == 0x105) {
                if (!((static_cast<uint8_t>(opl3Active) ^ val) & 1)) return;
                opl3Active = (val & 1) ? -1 : 0;
                UpdateSynths();
            } else if (reg == 0x08) {
                // Nothing is recomputed here; a channel picks up the new key code rule at its next
                // frequency change.
                reg08 = val;
            }
            break;
        case 0x2:
        case 0x3:
            if (Operator* o = op()) o->Write20(this, val);
            break;
        case 0x4:
        case 0x5:
            if (Operator* o = op()) o->Write40(this, val);
            break;
        case 0x6:
        case 0x7:
            if (Operator* o = op()) o->Write60(this, val);
            break;
        case 0x8:
        case 0x9:
            if (Operator* o = op()) o->Write80(this, val);
            break;
        case 0xA:
            if (Channel* c = ch()) c->WriteA0(this, val);
            break;
        case 0xB:
            // 0xBD has to be caught first, since its channel index maps to no channel.
            if (reg == 0xBD) WriteBD(val);
            else if (Channel* c = ch()) c->WriteB0(this, val);
            break;
        case 0xC:
            if (Channel* c = ch()) c->WriteC0(this, val);
            break;
        case 0xE:
        case 0xF:
            if (Operator* o = op()) o->WriteE0(this, val);
            break;
        default: break;
    }
}

uint32_t Chip::WriteAddr(uint32_t port, uint8_t val) const {
    switch (port & 3) {
        case 0: return val;
        case 2:
            // 0x05 passes in OPL2 mode as well; otherwise the write that turns OPL3 mode on could
            // not reach 0x105.
            if (opl3Active || val == 0x05) return 0x100 | val;
            return val;
        default: return 0;
    }
}

// Mono, channels 0 to 8. The buffer is cleared per block because handlers add to it and a silent
// channel leaves it untouched.
void Chip::GenerateBlock2(uint32_t total, int32_t* output) {
    while (total > 0) {
        const uint32_t samples = ForwardLFO(total);
        std::memset(output, 0, sizeof(int32_t) * samples);
        for (Channel* ch = chan; ch < chan + 9;) ch = (ch->*(ch->synthHandler))(this, samples, output);
        total -= samples;
        output += samples;
    }
}

// Stereo over 18 channels; output must have room for 2 * total values.
void Chip::GenerateBlock3(uint32_t total, int32_t* output) {
    while (total > 0) {
        const uint32_t samples = ForwardLFO(total);
        std::memset(output, 0, sizeof(int32_t) * samples * 2);
        for (Channel* ch = chan; ch < chan + 18;) ch = (ch->*(ch->synthHandler))(this, samples, output);
        total -= samples;
        output += samples * 2;
    }
}

// The envelope select of a rate value: the increase table's index and the rate's shift.
static void EnvelopeSelect(uint32_t val, uint8_t& index, uint8_t& shift) {
    // Below 52, four values share a shift: 22 gives index 2 and shift 7. From 52 to 59 the shift
    // stays 0 while the index runs from 4 to 11, and from 60 on it holds at 12.
    if (val < 13 * 4) {
        index = static_cast<uint8_t>(val & 3);
        shift = static_cast<uint8_t>(12 - (val >> 2));
    } else if (val < 15 * 4) {
        index = static_cast<uint8_t>(val - 12 * 4);
        shift = 0;
    } else {
        index = 12;
        shift = 0;
    }
}

// Carries of the rate counter an attack takes from silence to full volume when each moves it by
// one step.
static constexpr uint32_t AttackCarries() {
    int32_t vol = kEnvMax;
    uint32_t carries = 0;
    while (vol > 0) {
        vol += (~vol) >> 3;
        ++carries;
    }
    return carries;
}

// Samples an attack with step add takes from silence to full volume, at most limit. A step below
// one unit carries at most once a sample, so the curve always takes the same carries and its
// length follows from the step alone: the slowest rates would take seconds of samples to step.
static uint32_t AttackSamples(uint32_t add, uint32_t limit) {
    static_assert(AttackCarries() < 255, "the whole curve's counter fits 32 bits with a step added");
    if (add < (1u << kRateShift)) {
        if (!add) return limit;
        const uint32_t samples = ((AttackCarries() << kRateShift) + add - 1) / add;
        return samples < limit ? samples : limit;
    }
    int32_t vol = kEnvMax;
    uint32_t count = 0;
    uint32_t samples = 0;
    while (vol > 0 && samples < limit) {
        count += add;
        const int32_t change = static_cast<int32_t>(count >> kRateShift);
        count &= kRateMask;
        if (change) vol += ((~vol) * change) >> 3;
        ++samples;
    }
    return samples;
}

void Chip::Setup(uint32_t rate) {
    const double scale = kNativeRate / static_cast<double>(rate);
    vibratoIndex = tremoloIndex = 0;
    noiseValue = 1;
    noiseCounter = lfoCounter = 0;
    noiseAdd = lfoAdd = static_cast<uint32_t>(0.5 + scale * (1 << 12));
    const uint32_t freqScale = static_cast<uint32_t>(0.5 + scale * (1 << 11));
    for (int i = 0; i < 16; ++i) freqMul[i] = freqScale * FreqCreateTable[i];
    for (uint32_t i = 0; i < 76; ++i) {
        uint8_t index, shift;
        EnvelopeSelect(i, index, shift);
        linearRates[i] = static_cast<uint32_t>(scale * (EnvelopeIncreaseTable[index] << (21 - shift)));
    }
    // Attack rates are searched: the step whose curve takes as many samples as the chip's.
    for (uint32_t i = 0; i < 62; ++i) {
        uint8_t index, shift;
        EnvelopeSelect(i, index, shift);
        uint32_t original = static_cast<uint32_t>((AttackSamplesTable[index] << shift) / scale);
        if (original == 0) original = 1;
        uint32_t guessAdd = static_cast<uint32_t>(scale * (EnvelopeIncreaseTable[index] << (21 - shift)));
        uint32_t bestAdd = guessAdd;
        uint32_t bestDiff = 1u << 30;
        for (int pass = 0; pass < 16; ++pass) {
            const uint32_t samples = AttackSamples(guessAdd, original * 2);
            const int32_t diff = static_cast<int32_t>(original) - static_cast<int32_t>(samples);
            const uint32_t lDiff = static_cast<uint32_t>(std::abs(diff));
            if (lDiff < bestDiff) {
                bestDiff = lDiff;
                bestAdd = guessAdd;
                if (!bestDiff) break;
            }
            guessAdd = static_cast<uint32_t>(static_cast<double>(guessAdd) * samples / original);
            if (diff < 0) ++guessAdd;
        }
        attackRates[i] = bestAdd;
    }
    for (uint32_t i = 62; i < 76; ++i) attackRates[i] = 8u << kRateShift;

    static const uint8_t fourMasks[18] = {0x01, 0x81, 0x02, 0x82, 0x04, 0x84, 0x40, 0x40, 0x40,
                                          0x08, 0x88, 0x10, 0x90, 0x20, 0xA0, 0x00, 0x00, 0x00};
    for (int i = 0; i < 18; ++i) chan[i].fourMask = fourMasks[i];

    // Every register to 0 through a change, so that the derived steps follow the registers.
    opl3Active = -1;
    UpdateSynths();
    for (uint32_t i = 0; i < 512; ++i) {
        if (i == 0x105) continue;
        WriteReg(i, 0xFF);
        WriteReg(i, 0x00);
    }
    opl3Active = 0;
    UpdateSynths();
    for (uint32_t i = 0; i < 255; ++i) {
        WriteReg(i, 0xFF);
        WriteReg(i, 0x00);
    }
}

// ---- Handler ----

uint32_t Handler::WriteAddr(uint32_t port, uint8_t value) { return chip.WriteAddr(port, value); }

void Handler::WriteReg(uint32_t reg, uint8_t value) { chip.WriteReg(reg, value); }

void Handler::Generate(MixerChannel* channel, uint32_t frames) {
    int32_t buffer[1024];
    // The buffer holds 512 stereo frames; a larger request gets 512.
    if (frames > 512) frames = 512;
    if (chip.opl3Active) {
        chip.GenerateBlock3(frames, buffer);
        channel->AddSamples_s32(frames, buffer);
    } else {
        chip.GenerateBlock2(frames, buffer);
        channel->AddSamples_m32(frames, buffer);
    }
}

void Handler::Init(uint32_t rate) {
    // The tables come first, because Setup writes registers: with the offset tables still zero,
    // those writes would land on channel 0.
    InitTables();
    chip.Setup(rate);
}

}  // namespace KVOPL
