// YM3812: waveforms are attenuations in a log-sine table, turned into levels through an
// exponential table; the envelope runs on ticks of the chip's 50 kHz sample clock.
#include "sound/chips/ym3812.h"

#include <cmath>
#include <cstring>
#include <new>

#include "sound/chips/ym_common.h"
#include "sound/mixer_channel.h"

using namespace ymcommon;

static const int kTlTabLen = 12 * 2 * kTlRes;  // 6144: beyond it the output is 0
static const int32_t kEnvQuiet = 384;
static const uint32_t kPiece = 1024;
static const uint32_t kAttackTop = 78;  // attack rates from here up reach full level at once


static int32_t tl_tab[kTlTabLen];
static uint32_t sin_tab[4 * kSinLen];
static Tables tables;
static int num_lock = 0;

struct OPL_OPERATOR {
    uint32_t attack_rate, decay_rate, release_rate;
    uint8_t ksr_shift, ksl_rshift, rate_offset, multiple;
    uint32_t phase, phase_step;
    uint8_t fb_shift;
    int32_t* out_target;
    int32_t fb_out[2];
    uint8_t connection;
    uint8_t sustaining;
    uint8_t eg_state;
    uint32_t total_level;
    int32_t attenuation;
    int32_t env_atten;
    uint32_t sustain_atten;
    uint8_t ar_shift, ar_select, dr_shift, dr_select, rr_shift, rr_select;
    uint32_t key_bits;
    uint32_t trem_mask;
    uint8_t vib_on;
    uint16_t wave_offset;
};

struct OPL_CH {
    OPL_OPERATOR op[2];
    uint32_t freq_word;
    uint32_t base_step;
    uint32_t ksl_value;
    uint8_t key_code;
};

struct FM_OPL {
    OPL_CH channels[9];
    uint32_t eg_ticks, eg_accum, eg_accum_step, eg_accum_period;
    uint8_t rhythm_bits;
    uint32_t fnum_table[1024];
    uint32_t am_level;
    int32_t pm_index;
    uint8_t am_deep, pm_deep;
    uint32_t am_pos, am_step, pm_pos, pm_step;
    uint32_t noise_lfsr, noise_clock, noise_clock_step;
    uint8_t wave_select_enable;
    uint8_t chip_type;
    uint8_t reg_select, status_reg, irq_mask, mode_bits;
    uint32_t clock_hz, rate_hz;
    double rate_ratio;
    void* owner;
    int32_t mod_input;
    int32_t out_accum;

    void WriteReg(uint8_t r, uint8_t v);
    void CALC_CH(OPL_CH& ch);
};

static void BuildTables() {
    tables.Build(tl_tab, 12, false);
    const uint32_t* base = tables.log_sine;
    for (int i = 0; i < kSinLen; ++i) {
        sin_tab[i] = base[i];
        sin_tab[1 * kSinLen + i] = (i & 512) ? kTlTabLen : base[i];
        sin_tab[2 * kSinLen + i] = base[i & 511];
        sin_tab[3 * kSinLen + i] = (i & 256) ? kTlTabLen : base[i & 255];
    }
}

void FM_OPL::WriteReg(uint8_t r, uint8_t v) {
    if (r >= 0x20 && r < 0xA0) {
        const int8_t slot = slot_array[r & 0x1F];
        if (slot < 0) return;
        OPL_CH& ch = channels[slot / 2];
        OPL_OPERATOR& op = ch.op[slot & 1];
        WriteOperatorReg<kAttackTop>(op, ch, r, v, tables);
        return;
    }
    if (r >= 0xE0 && r <= 0xF5) {
        const int8_t slot = slot_array[r & 0x1F];
        if (slot < 0 || !wave_select_enable) return;
        channels[slot / 2].op[slot & 1].wave_offset = static_cast<uint16_t>((v & 3) * kSinLen);
        return;
    }
    switch (r) {
        case 0x01: wave_select_enable = v & 0x20; return;
        case 0x08: mode_bits = v; return;
        case 0xBD: WriteRhythmReg(this, v); return;
        default: break;
    }
    const uint32_t n = r & 0x0F;
    if (n > 8) return;
    OPL_CH& ch = channels[n];
    switch (r & 0xF0) {
        case 0xA0:
        case 0xB0: {
            uint32_t fw;
            if ((r & 0xF0) == 0xA0) {
                fw = (ch.freq_word & 0x1F00) | v;
            } else {
                fw = ((v & 0x1Fu) << 8) | (ch.freq_word & 0xFF);
                KeyChannel(ch, (v & 0x20) != 0);
            }
            if (fw == ch.freq_word) return;
            SetFrequency(this, ch, fw, mode_bits, tables);
            for (OPL_OPERATOR& op : ch.op) {
                op.attenuation = static_cast<int32_t>(op.total_level + (ch.ksl_value >> op.ksl_rshift));
                UpdateOperator<kAttackTop>(ch, op, tables);
            }
            return;
        }
        case 0xC0: {
            OPL_OPERATOR& op = ch.op[0];
            const uint8_t fb = (v >> 1) & 7;
            op.fb_shift = fb ? static_cast<uint8_t>(fb + 7) : 0;
            op.connection = v & 1;
            op.out_target = op.connection ? &out_accum : &mod_input;
            return;
        }
        default: return;
    }
}

static inline uint32_t Env(const FM_OPL* chip, const OPL_OPERATOR& op) {
    return static_cast<uint32_t>(op.attenuation + op.env_atten) + (chip->am_level & op.trem_mask);
}

static inline int32_t OpAt(uint32_t env, const OPL_OPERATOR& op, uint32_t index) {
    const uint32_t p = (env << 4) + sin_tab[op.wave_offset + (index & (kSinLen - 1))];
    return p >= static_cast<uint32_t>(kTlTabLen) ? 0 : tl_tab[p];
}

// m in phase units (16.16).
static inline int32_t OpCalc(uint32_t env, const OPL_OPERATOR& op, uint32_t m) {
    return OpAt(env, op, ((op.phase & 0xFFFF0000u) + m) >> 16);
}

// The first operator of a channel with its feedback; its output reaches the target a sample
// late. Returns the delayed output.
static inline int32_t FirstOperator(FM_OPL* chip, OPL_OPERATOR& op) {
    const uint32_t env = Env(chip, op);
    int32_t out = op.fb_out[0] + op.fb_out[1];
    op.fb_out[0] = op.fb_out[1];
    op.fb_out[1] = 0;
    if (env < static_cast<uint32_t>(kEnvQuiet)) {
        if (!op.fb_shift) out = 0;
        op.fb_out[1] = OpCalc(env, op, static_cast<uint32_t>(out) << op.fb_shift);
    }
    return op.fb_out[0];
}

void FM_OPL::CALC_CH(OPL_CH& ch) {
    mod_input = 0;
    *ch.op[0].out_target += FirstOperator(this, ch.op[0]);
    const uint32_t env = Env(this, ch.op[1]);
    if (env < static_cast<uint32_t>(kEnvQuiet)) out_accum += OpCalc(env, ch.op[1], static_cast<uint32_t>(mod_input) << 16);
}

static void CalcRhythm(FM_OPL* chip) {
    const uint32_t noise = chip->noise_lfsr & 1;
    // Bass drum.
    OPL_CH& bd = chip->channels[6];
    chip->mod_input = 0;
    const int32_t delayed = FirstOperator(chip, bd.op[0]);
    if (!bd.op[0].connection) chip->mod_input = delayed;
    uint32_t env = Env(chip, bd.op[1]);
    if (env < static_cast<uint32_t>(kEnvQuiet))
        chip->out_accum += 2 * OpCalc(env, bd.op[1], static_cast<uint32_t>(chip->mod_input) << 16);

    OPL_OPERATOR& hh = chip->channels[7].op[0];
    OPL_OPERATOR& sd = chip->channels[7].op[1];
    OPL_OPERATOR& tom = chip->channels[8].op[0];
    OPL_OPERATOR& cym = chip->channels[8].op[1];
    const uint32_t p7 = hh.phase >> 16, p8 = cym.phase >> 16;
    const uint32_t res = RhythmPhaseBit(p7, p8);
    env = Env(chip, hh);
    if (env < static_cast<uint32_t>(kEnvQuiet)) {
        const uint32_t index = res ? (noise ? 0x2D0 : 0x234) : (noise ? 0x34 : 0xD0);
        chip->out_accum += 2 * OpAt(env, hh, index);
    }
    env = Env(chip, sd);
    if (env < static_cast<uint32_t>(kEnvQuiet)) {
        const uint32_t index = (((p7 >> 8) & 1) ? 0x200u : 0x100u) ^ (noise ? 0x100u : 0u);
        chip->out_accum += 2 * OpAt(env, sd, index);
    }
    env = Env(chip, tom);
    if (env < static_cast<uint32_t>(kEnvQuiet)) chip->out_accum += 2 * OpCalc(env, tom, 0);
    env = Env(chip, cym);
    if (env < static_cast<uint32_t>(kEnvQuiet)) chip->out_accum += 2 * OpAt(env, cym, res ? 0x300 : 0x100);
}

void ym3812_update_one(FM_OPL* chip, int16_t* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        StepOscillators(chip, tables);

        chip->out_accum = 0;
        for (int c = 0; c < 6; ++c) chip->CALC_CH(chip->channels[c]);
        if (chip->rhythm_bits & 0x20) {
            CalcRhythm(chip);
        } else {
            for (int c = 6; c < 9; ++c) chip->CALC_CH(chip->channels[c]);
        }
        const int32_t out = chip->out_accum;
        buffer[i] = static_cast<int16_t>(out > 32767 ? 32767 : (out < -32768 ? -32768 : out));

        StepClocks(chip, tables);
    }
}

void ym3812_reset_chip(FM_OPL* chip) {
    chip->eg_accum = chip->eg_ticks = 0;
    chip->noise_lfsr = 1;
    chip->mode_bits = 0;
    chip->status_reg &= 0x80;
    if ((chip->status_reg & 0x80) && !(chip->status_reg & chip->irq_mask & 0x7F)) chip->status_reg = 0;
    chip->WriteReg(0x01, 0);
    chip->WriteReg(0x02, 0);
    chip->WriteReg(0x03, 0);
    chip->WriteReg(0x04, 0);
    for (int r = 0xFF; r >= 0x20; --r) chip->WriteReg(static_cast<uint8_t>(r), 0);
    for (OPL_CH& ch : chip->channels)
        for (OPL_OPERATOR& op : ch.op) {
            op.wave_offset = 0;
            op.eg_state = EGS_OFF;
            op.env_atten = kMaxAtten;
        }
}

FM_OPL* ym3812_init(void* owner, uint32_t clock, uint32_t rate) {
    if (num_lock == 0) BuildTables();
    FM_OPL* chip = new (std::nothrow) FM_OPL;
    if (!chip) return nullptr;
    std::memset(static_cast<void*>(chip), 0, sizeof *chip);
    ++num_lock;
    chip->owner = owner;
    chip->clock_hz = clock;
    chip->rate_hz = rate;
    chip->chip_type = 1;
    for (OPL_CH& ch : chip->channels) ch.op[0].out_target = &chip->mod_input;
    SetRateRatio(chip, 72.0);
    ym3812_reset_chip(chip);
    return chip;
}

void ym3812_shutdown(FM_OPL* chip) {
    if (num_lock > 0) --num_lock;
    delete chip;
}

int ym3812_write(FM_OPL* chip, int port, int value) {
    if (!(port & 1)) chip->reg_select = static_cast<uint8_t>(value);
    else chip->WriteReg(chip->reg_select, static_cast<uint8_t>(value));
    return chip->status_reg >> 7;
}

uint8_t ym3812_read(FM_OPL* chip, int port) {
    if (port & 1) return 0xFF;
    return static_cast<uint8_t>((chip->status_reg & (chip->irq_mask | 0x80)) | 6);
}

namespace MAMEOPL2 {

Handler::~Handler() {
    if (chip) ym3812_shutdown(chip);
}

uint32_t Handler::WriteAddr(uint32_t, uint8_t value) { return value; }

void Handler::WriteReg(uint32_t reg, uint8_t value) {
    ym3812_write(chip, 0, static_cast<int>(reg));
    ym3812_write(chip, 1, value);
}

void Handler::Generate(MixerChannel* channel, uint32_t frames) {
    int16_t buffer[kPiece];
    while (frames > 0) {
        const uint32_t m = frames < kPiece ? frames : kPiece;
        ym3812_update_one(chip, buffer, static_cast<int>(m));
        channel->AddSamples_m16(m, buffer);
        frames -= m;
    }
}

void Handler::Init(uint32_t rate) { chip = ym3812_init(nullptr, 3600000, rate); }

}  // namespace MAMEOPL2
