// What the YM3812 and YMF262 emulators share: the chips' constant tables, the builders of the
// tables each emulator keeps its own copy of, the register writes both decode alike, and the
// per-sample steps of oscillators, noise, phases and envelopes, written once over either chip's
// records.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

namespace ymcommon {

constexpr int kTlRes = 256;
constexpr int kSinLen = 1024;
constexpr int32_t kMaxAtten = 511;

enum : uint8_t { EGS_OFF = 0, EGS_RELEASE = 1, EGS_SUSTAIN = 2, EGS_DECAY = 3, EGS_ATTACK = 4 };

inline constexpr uint8_t mul_tab[16] = {1, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 20, 24, 24, 30, 30};
inline constexpr uint8_t ksl_shift[4] = {31, 1, 2, 0};
inline constexpr uint8_t ksl_base[16] = {0, 24, 32, 37, 40, 43, 45, 47, 48, 50, 51, 52, 53, 54, 55, 56};
inline constexpr uint8_t eg_inc[15 * 8] = {
    0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1,
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 1, 1, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 2, 2, 1, 2, 2, 2,
    2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 4, 2, 2, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 2, 4, 4, 4, 2, 4, 4, 4,
    4, 4, 4, 4, 4, 4, 4, 4, 8, 8, 8, 8, 8, 8, 8, 8, 0, 0, 0, 0, 0, 0, 0, 0};
// Register slot to operator number (2 x channel + operator); -1 for none.
inline constexpr int8_t slot_array[32] = {0,  2,  4,  1,  3,  5,  -1, -1, 6,  8,  10, 7,  9,  11, -1, -1,
                                          12, 14, 16, 13, 15, 17, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};

// The rate-independent tables built when the first chip of an emulator is made.
struct Tables {
    double ksl_tab[8 * 16];
    uint32_t sl_tab[16];
    uint8_t eg_rate_select[96];
    uint8_t eg_rate_shift[96];
    uint8_t lfo_am_table[210];
    int8_t lfo_pm_table[128];
    uint32_t log_sine[kSinLen];  // the basic waveform as attenuation indexes

    // rows of the exponential table; the negative entries as negation or as complement.
    void Build(int32_t* tl_tab, int rows, bool complement) {
        for (int x = 0; x < kTlRes; ++x) {
            const int32_t m = static_cast<int32_t>(std::floor(65536.0 / std::pow(2.0, (x + 1) * 0.03125 / 8.0)));
            const int32_t n = ((m >> 5) + ((m >> 4) & 1)) * 2;
            for (int i = 0; i < rows; ++i) {
                tl_tab[i * 2 * kTlRes + 2 * x] = n >> i;
                tl_tab[i * 2 * kTlRes + 2 * x + 1] = complement ? ~(n >> i) : -(n >> i);
            }
        }
        for (int i = 0; i < kSinLen; ++i) {
            const double s = std::sin((2 * i + 1) * M_PI / kSinLen);
            const int k = static_cast<int>(2.0 * 256.0 * std::log2(1.0 / std::fabs(s)));
            log_sine[i] = static_cast<uint32_t>(2 * ((k >> 1) + (k & 1)) + (s < 0 ? 1 : 0));
        }
        for (int block = 0; block < 8; ++block)
            for (int i = 0; i < 16; ++i) ksl_tab[block * 16 + i] = std::max(0.0, 4.0 * ksl_base[i] - 32.0 * (7 - block));
        for (int i = 0; i < 15; ++i) sl_tab[i] = 16u * i;
        sl_tab[15] = 496;
        for (int i = 0; i < 96; ++i) {
            if (i < 16) {
                eg_rate_select[i] = 112;  // row 14: no change
                eg_rate_shift[i] = 0;
            } else if (i < 64) {
                eg_rate_select[i] = static_cast<uint8_t>(((i - 16) & 3) * 8);
                eg_rate_shift[i] = static_cast<uint8_t>(12 - ((i - 16) >> 2));
            } else if (i < 72) {
                eg_rate_select[i] = static_cast<uint8_t>(32 + (i - 64) * 8);
                eg_rate_shift[i] = 0;
            } else {
                eg_rate_select[i] = 96;
                eg_rate_shift[i] = 0;
            }
        }
        int at = 0;
        for (int i = 0; i < 7; ++i) lfo_am_table[at++] = 0;
        for (int v = 1; v <= 25; ++v)
            for (int r = 0; r < 4; ++r) lfo_am_table[at++] = static_cast<uint8_t>(v);
        for (int r = 0; r < 3; ++r) lfo_am_table[at++] = 26;
        for (int v = 25; v >= 1; --v)
            for (int r = 0; r < 4; ++r) lfo_am_table[at++] = static_cast<uint8_t>(v);
        for (int top = 0; top < 8; ++top)
            for (int deep = 0; deep < 2; ++deep) {
                const int v = deep ? top : top >> 1;
                const int steps[8] = {v, v >> 1, 0, -(v >> 1), -v, -(v >> 1), 0, v >> 1};
                for (int s = 0; s < 8; ++s) lfo_pm_table[16 * top + 8 * deep + s] = static_cast<int8_t>(steps[s]);
            }
    }
};

template <class Op>
inline void KeyOn(Op& op, uint32_t bit) {
    if (!op.key_bits) {
        op.phase = 0;
        op.eg_state = EGS_ATTACK;
    }
    op.key_bits |= bit;
}

template <class Op>
inline void KeyOff(Op& op, uint32_t bit) {
    if (!op.key_bits) return;
    op.key_bits &= ~bit;
    if (!op.key_bits && op.eg_state > EGS_RELEASE) op.eg_state = EGS_RELEASE;
}

// The envelope shift and row of a rate: attack rates of kAttackTop and above reach full level
// on the first tick.
template <uint32_t kAttackTop, class Op>
inline void SetRates(Op& op, const Tables& t, uint32_t rate, uint8_t& shift, uint8_t& select, bool attack) {
    const uint32_t eff = rate + op.rate_offset;
    if (attack && eff >= kAttackTop) {
        shift = 0;
        select = 104;  // row 13: full level on the first tick
        return;
    }
    shift = t.eg_rate_shift[eff];
    select = t.eg_rate_select[eff];
}

template <uint32_t kAttackTop, class Op>
inline void UpdateRates(Op& op, const Tables& t) {
    SetRates<kAttackTop>(op, t, op.attack_rate, op.ar_shift, op.ar_select, true);
    SetRates<kAttackTop>(op, t, op.decay_rate, op.dr_shift, op.dr_select, false);
    SetRates<kAttackTop>(op, t, op.release_rate, op.rr_shift, op.rr_select, false);
}

// freq is the channel whose frequency the operator plays.
template <uint32_t kAttackTop, class Op, class Ch>
inline void UpdateOperator(const Ch& freq, Op& op, const Tables& t) {
    op.phase_step = freq.base_step * op.multiple;
    const uint8_t offset = static_cast<uint8_t>(freq.key_code >> op.ksr_shift);
    if (offset != op.rate_offset) {
        op.rate_offset = offset;
        UpdateRates<kAttackTop>(op, t);
    }
}

// An operator's registers 20h-9Fh: multiplier and flags, level, attack and decay, sustain and
// release.
template <uint32_t kAttackTop, class Op, class Ch>
inline void WriteOperatorReg(Op& op, const Ch& freq, uint8_t reg, uint8_t v, const Tables& t) {
    switch (reg & 0xE0) {
        case 0x20:
            op.multiple = mul_tab[v & 15];
            op.ksr_shift = (v & 0x10) ? 0 : 2;
            op.sustaining = v & 0x20;
            op.vib_on = v & 0x40;
            op.trem_mask = (v & 0x80) ? ~0u : 0u;
            UpdateOperator<kAttackTop>(freq, op, t);
            break;
        case 0x40:
            op.ksl_rshift = ksl_shift[v >> 6];
            op.total_level = (v & 0x3Fu) << 2;
            op.attenuation = static_cast<int32_t>(op.total_level + (freq.ksl_value >> op.ksl_rshift));
            break;
        case 0x60:
            op.attack_rate = (v >> 4) ? 16 + ((v >> 4) << 2) : 0;
            SetRates<kAttackTop>(op, t, op.attack_rate, op.ar_shift, op.ar_select, true);
            op.decay_rate = (v & 15) ? 16 + ((v & 15) << 2) : 0;
            SetRates<kAttackTop>(op, t, op.decay_rate, op.dr_shift, op.dr_select, false);
            break;
        case 0x80:
            op.sustain_atten = t.sl_tab[v >> 4];
            op.release_rate = (v & 15) ? 16 + ((v & 15) << 2) : 0;
            SetRates<kAttackTop>(op, t, op.release_rate, op.rr_shift, op.rr_select, false);
            break;
    }
}

// A channel's new frequency word with what follows from it; note_select is register 08h.
template <class Chip, class Ch>
inline void SetFrequency(const Chip* chip, Ch& ch, uint32_t fw, uint8_t note_select, const Tables& t) {
    ch.freq_word = fw;
    const uint32_t block = fw >> 10;
    ch.ksl_value = static_cast<uint32_t>(t.ksl_tab[fw >> 6]);
    ch.base_step = chip->fnum_table[fw & 0x3FF] >> (7 - block);
    ch.key_code = static_cast<uint8_t>(((fw & 0x1C00) >> 9) | ((note_select & 0x40) ? (fw >> 8) & 1 : (fw >> 9) & 1));
}

template <class Ch>
inline void KeyChannel(Ch& ch, bool on) {
    if (on) {
        KeyOn(ch.op[0], 1);
        KeyOn(ch.op[1], 1);
    } else {
        KeyOff(ch.op[0], 1);
        KeyOff(ch.op[1], 1);
    }
}

// Register BDh: tremolo and vibrato depth, rhythm mode and the keys of its five drums.
template <class Chip>
inline void WriteRhythmReg(Chip* chip, uint8_t v) {
    chip->am_deep = v & 0x80;
    chip->pm_deep = (v & 0x40) ? 8 : 0;
    chip->rhythm_bits = v & 0x3F;
    static const uint8_t bits[6] = {0x10, 0x10, 0x01, 0x08, 0x04, 0x02};
    for (int i = 0; i < 6; ++i) {
        auto& op = chip->channels[6 + i / 2].op[i & 1];
        if ((v & 0x20) && (v & bits[i])) KeyOn(op, 2);
        else KeyOff(op, 2);
    }
}

// A zeroed chip of an emulator with its owner, clock and output rate; the emulator's tables are
// built with its first chip. Null when it cannot be allocated.
template <class Chip>
inline Chip* NewChip(void* owner, uint32_t clock, uint32_t rate, int& chips, void (*build_tables)()) {
    if (chips == 0) build_tables();
    Chip* chip = new (std::nothrow) Chip;
    if (!chip) return nullptr;
    std::memset(static_cast<void*>(chip), 0, sizeof *chip);
    ++chips;
    chip->owner = owner;
    chip->clock_hz = clock;
    chip->rate_hz = rate;
    return chip;
}

template <class Chip>
inline void DeleteChip(Chip* chip, int& chips) {
    if (chips > 0) --chips;
    delete chip;
}

// Rate-derived steps of a chip whose native rate is clock / divisor.
template <class Chip>
inline void SetRateRatio(Chip* chip, double divisor) {
    chip->rate_ratio = chip->rate_hz ? static_cast<double>(chip->clock_hz) / divisor / chip->rate_hz : 0.0;
    for (uint32_t i = 0; i < 1024; ++i) chip->fnum_table[i] = static_cast<uint32_t>(chip->rate_ratio * i * 64 * 64);
    chip->eg_accum_period = 65536;
    chip->eg_accum_step = static_cast<uint32_t>(chip->rate_ratio * 65536);
    chip->noise_clock_step = static_cast<uint32_t>(chip->rate_ratio * 65536);
    chip->pm_step = static_cast<uint32_t>(chip->rate_ratio * 16384);
    chip->am_step = static_cast<uint32_t>(chip->rate_ratio * 262144);
}

template <class Chip>
inline void StepOscillators(Chip* chip, const Tables& t) {
    chip->am_pos += chip->am_step;
    if (chip->am_pos >= (210u << 24)) chip->am_pos -= 210u << 24;
    chip->am_level = t.lfo_am_table[chip->am_pos >> 24] >> (chip->am_deep ? 0 : 2);
    chip->pm_pos += chip->pm_step;
    chip->pm_index = static_cast<int32_t>(((chip->pm_pos >> 24) & 7) | chip->pm_deep);
}

template <class Op>
inline void StepEnvelope(Op& op, uint32_t c) {
    uint8_t shift, select;
    switch (op.eg_state) {
        case EGS_ATTACK: shift = op.ar_shift, select = op.ar_select; break;
        case EGS_DECAY: shift = op.dr_shift, select = op.dr_select; break;
        case EGS_SUSTAIN:
            if (op.sustaining) return;
            shift = op.rr_shift, select = op.rr_select;
            break;
        case EGS_RELEASE: shift = op.rr_shift, select = op.rr_select; break;
        default: return;
    }
    if (c & ((1u << shift) - 1)) return;
    const int32_t inc = eg_inc[select + ((c >> shift) & 7)];
    switch (op.eg_state) {
        case EGS_ATTACK:
            op.env_atten += (~op.env_atten * inc) >> 3;
            if (op.env_atten <= 0) {
                op.env_atten = 0;
                op.eg_state = EGS_DECAY;
            }
            break;
        case EGS_DECAY:
            op.env_atten += inc;
            if (op.env_atten >= static_cast<int32_t>(op.sustain_atten)) op.eg_state = EGS_SUSTAIN;
            break;
        case EGS_SUSTAIN: op.env_atten = std::min(op.env_atten + inc, kMaxAtten); break;
        case EGS_RELEASE:
            op.env_atten += inc;
            if (op.env_atten >= kMaxAtten) {
                op.env_atten = kMaxAtten;
                op.eg_state = EGS_OFF;
            }
            break;
    }
}

// After a sample: the envelope clock, every operator's phase (with vibrato from its own
// channel's frequency) and the noise register.
template <class Chip>
inline void StepClocks(Chip* chip, const Tables& t) {
    chip->eg_accum += chip->eg_accum_step;
    while (chip->eg_accum >= chip->eg_accum_period) {
        chip->eg_accum -= chip->eg_accum_period;
        ++chip->eg_ticks;
        for (auto& ch : chip->channels)
            for (auto& op : ch.op) StepEnvelope(op, chip->eg_ticks);
    }
    for (auto& ch : chip->channels) {
        for (auto& op : ch.op) {
            const int8_t d = op.vib_on ? t.lfo_pm_table[chip->pm_index + 16 * ((ch.freq_word & 0x380) >> 7)] : 0;
            if (d) {
                const uint32_t f = static_cast<uint32_t>(static_cast<int32_t>(ch.freq_word) + d);
                const uint32_t block = (f & 0x1C00) >> 10;
                op.phase += (chip->fnum_table[f & 0x3FF] >> (7 - block)) * op.multiple;
            } else {
                op.phase += op.phase_step;
            }
        }
    }
    chip->noise_clock += chip->noise_clock_step;
    uint32_t n = chip->noise_clock >> 16;
    chip->noise_clock &= 0xFFFF;
    for (; n > 0; --n) {
        if (chip->noise_lfsr & 1) chip->noise_lfsr = (chip->noise_lfsr >> 1) ^ 0x400181;
        else chip->noise_lfsr >>= 1;
    }
}

// The hi-hat/cymbal phase bit from the hi-hat's and cymbal's phases.
inline uint32_t RhythmPhaseBit(uint32_t p7, uint32_t p8) {
    return (((p7 >> 2) ^ (p7 >> 7)) & 1) | ((p7 >> 3) & 1) | (((p8 >> 5) ^ (p8 >> 3)) & 1);
}

// The waveforms 0-3 both chips have, as attenuation indexes; quiet is the index of silence.
inline void BuildBasicWaves(uint32_t* sin_tab, const uint32_t* base, uint32_t quiet) {
    for (int i = 0; i < kSinLen; ++i) {
        sin_tab[i] = base[i];
        sin_tab[1 * kSinLen + i] = (i & 512) ? quiet : base[i];
        sin_tab[2 * kSinLen + i] = base[i & 511];
        sin_tab[3 * kSinLen + i] = (i & 256) ? quiet : base[i & 255];
    }
}

// An operator's output over one emulator's tables: kTl its kTlLen exponential levels (an
// index beyond them is silence), kSin its waveforms; an envelope of kQuiet or more is silent
// and not computed.
template <const int32_t* kTl, uint32_t kTlLen, const uint32_t* kSin, uint32_t kQuiet>
struct Operators {
    static bool Audible(uint32_t env) { return env < kQuiet; }

    // The attenuation: level with key scale, envelope, tremolo.
    template <class Chip, class Op>
    static uint32_t Env(const Chip* chip, const Op& op) {
        return static_cast<uint32_t>(op.attenuation + op.env_atten) + (chip->am_level & op.trem_mask);
    }

    // The level at a waveform index.
    template <class Op>
    static int32_t At(uint32_t env, const Op& op, uint32_t index) {
        const uint32_t p = (env << 4) + kSin[op.wave_offset + (index & (kSinLen - 1))];
        return p >= kTlLen ? 0 : kTl[p];
    }

    // The level at the operator's phase moved by m (16.16 phase units).
    template <class Op>
    static int32_t Calc(uint32_t env, const Op& op, uint32_t m) {
        return At(env, op, ((op.phase & 0xFFFF0000u) + m) >> 16);
    }

    // A channel's first operator, modulated by its own last two outputs: fb_out[1] is the new
    // output, fb_out[0] the one before.
    template <class Chip, class Op>
    static void Feedback(const Chip* chip, Op& op) {
        const uint32_t env = Env(chip, op);
        int32_t out = op.fb_out[0] + op.fb_out[1];
        op.fb_out[0] = op.fb_out[1];
        op.fb_out[1] = 0;
        if (Audible(env)) {
            if (!op.fb_shift) out = 0;
            op.fb_out[1] = Calc(env, op, static_cast<uint32_t>(out) << op.fb_shift);
        }
    }

    // The five drums of channels 6-8 at double level, into the outputs of the bass drum, of
    // hi-hat and snare, and of tom-tom and cymbal.
    template <class Chip>
    static void Rhythm(Chip* chip, int32_t& bd_out, int32_t& hh_sd_out, int32_t& tom_cym_out) {
        const uint32_t noise = chip->noise_lfsr & 1;
        auto& bd = chip->channels[6];
        chip->mod_input = 0;
        // The bass drum's first operator reaches the second one a sample late.
        Feedback(chip, bd.op[0]);
        if (!bd.op[0].connection) chip->mod_input = bd.op[0].fb_out[0];
        uint32_t env = Env(chip, bd.op[1]);
        if (Audible(env)) bd_out += 2 * Calc(env, bd.op[1], static_cast<uint32_t>(chip->mod_input) << 16);

        auto& hh = chip->channels[7].op[0];
        auto& sd = chip->channels[7].op[1];
        auto& tom = chip->channels[8].op[0];
        auto& cym = chip->channels[8].op[1];
        const uint32_t p7 = hh.phase >> 16, p8 = cym.phase >> 16;
        const uint32_t res = RhythmPhaseBit(p7, p8);
        env = Env(chip, hh);
        if (Audible(env)) hh_sd_out += 2 * At(env, hh, res ? (noise ? 0x2D0 : 0x234) : (noise ? 0x34 : 0xD0));
        env = Env(chip, sd);
        if (Audible(env)) hh_sd_out += 2 * At(env, sd, (((p7 >> 8) & 1) ? 0x200u : 0x100u) ^ (noise ? 0x100u : 0u));
        env = Env(chip, tom);
        if (Audible(env)) tom_cym_out += 2 * Calc(env, tom, 0);
        env = Env(chip, cym);
        if (Audible(env)) tom_cym_out += 2 * At(env, cym, res ? 0x300 : 0x100);
    }
};

}  // namespace ymcommon
