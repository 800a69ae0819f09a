// YM3812: waveforms are attenuations in a log-sine table, turned into levels through an
// exponential table; the envelope runs on ticks of the chip's 50 kHz sample clock.
#include "sound/chips/ym3812.h"

#include <cmath>
#include <cstring>
#include <new>

#include "sound/chips/ym_common.h"
#include "sound/mixer_channel.h"

using namespace ymcommon;

// Emulates the chip behind a register interface, one mono sample at a time. The handler selects a
// register and writes it, WriteReg spreads the value over channels and operators, and
// ym3812_update_one has CALC_CH add each channel into out_accum before clamping it. Waveform and
// level tables are static and shared by all chips, while everything else belongs to one FM_OPL. A
// chip has to come from ym3812_init, which sets the rate ratio and resets it.
static const int kTlTabLen = 12 * 2 * kTlRes;  // 6144: beyond it the output is 0
static const uint32_t kEnvQuiet = 384;
static const uint32_t kPiece = 1024;
static const uint32_t kAttackTop = 78;  // attack rates from here up reach full level at once


static int32_t tl_tab[kTlTabLen];
// Four waveforms of kSinLen entries in a row; wave_offset selects one.
static uint32_t sin_tab[4 * kSinLen];
static Tables tables;
// Goes to both NewChip and DeleteChip, so every chip has to be created and destroyed through that
// pair.
static int num_lock = 0;

struct OPL_OPERATOR {
    uint32_t attack_rate, decay_rate, release_rate;
    uint8_t ksr_shift, ksl_rshift, rate_offset, multiple;
    uint32_t phase, phase_step;
    uint8_t fb_shift;
    // Points at mod_input or out_accum inside the owning FM_OPL, so a chip must not be copied or
    // moved in memory.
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
    // 13 bits: F-number in bits 0-9, block in bits 10-12.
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
    // Modulation for the second operator, cleared for each channel in CALC_CH.
    int32_t mod_input;
    int32_t out_accum;

    void WriteReg(uint8_t r, uint8_t v);
    void CALC_CH(OPL_CH& ch);
};

static void BuildTables() {
    tables.Build(tl_tab, 12, false);
    BuildBasicWaves(sin_tab, tables.log_sine, kTlTabLen);
}

void FM_OPL::WriteReg(uint8_t r, uint8_t v) {
    if (r >= 0x20 && r < 0xA0) {
        // The operator registers have gaps, marked by negative slots. Otherwise slot / 2 is the
        // channel and slot & 1 the operator, so slot 5 is the second operator of channel 2.
        const int8_t slot = slot_array[r & 0x1F];
        if (slot < 0) return;
        OPL_CH& ch = channels[slot / 2];
        OPL_OPERATOR& op = ch.op[slot & 1];
        WriteOperatorReg<kAttackTop>(op, ch, r, v, tables);
        return;
    }
    if (r >= 0xE0 && r <= 0xF5) {
        const int8_t slot = slot_array[r & 0x1F];
        // Waveform writes are dropped, not remembered, while the enable bit of register 0x01 is
        // clear.
        if (slot < 0 || !wave_select_enable) return;
        channels[slot / 2].op[slot & 1].wave_offset = static_cast<uint16_t>((v & 3) * kSinLen);
        return;
    }
    switch (r) {
        case 0x01: wave_select_enable = v & 0x20; return;
        case 0x08: mode_bits = v; return;
        // Has to be caught here: its low nibble is 13, so the channel check below would throw it
        // away.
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
                // Replaces the low eight bits and keeps the rest. 0x98 to 0xA0 and 0x31 to 0xB0
                // give 0x1198, which is block 4 and F-number 408, with the key on.
                fw = (ch.freq_word & 0x1F00) | v;
            } else {
                fw = ((v & 0x1Fu) << 8) | (ch.freq_word & 0xFF);
                // Keying comes before the early return, since a note is often started or stopped
                // without any change of frequency.
                KeyChannel(ch, (v & 0x20) != 0);
            }
            if (fw == ch.freq_word) return;
            SetFrequency(this, ch, fw, mode_bits, tables);
            for (OPL_OPERATOR& op : ch.op) {
                // Key scaling depends on the frequency, so the attenuation has to be worked out
                // again from the new ksl_value.
                op.attenuation = static_cast<int32_t>(op.total_level + (ch.ksl_value >> op.ksl_rshift));
                UpdateOperator<kAttackTop>(ch, op, tables);
            }
            return;
        }
        case 0xC0: {
            OPL_OPERATOR& op = ch.op[0];
            const uint8_t fb = (v >> 1) & 7;
            // Feedback 1-7 becomes a shift of 8-14, and 0 stays 0 to mean no feedback.
            op.fb_shift = fb ? static_cast<uint8_t>(fb + 7) : 0;
            op.connection = v & 1;
            // With the connection bit set the first operator is heard directly; otherwise it
            // modulates the second.
            op.out_target = op.connection ? &out_accum : &mod_input;
            return;
        }
        default: return;
    }
}

using Ops = Operators<tl_tab, kTlTabLen, sin_tab, kEnvQuiet>;

void FM_OPL::CALC_CH(OPL_CH& ch) {
    mod_input = 0;
    // The first operator's output reaches its target a sample late.
    Ops::Feedback(this, ch.op[0]);
    *ch.op[0].out_target += ch.op[0].fb_out[0];
    // Must follow the first operator, which may just have added to mod_input. A quiet envelope
    // skips the waveform lookup altogether.
    const uint32_t env = Ops::Env(this, ch.op[1]);
    if (Ops::Audible(env)) out_accum += Ops::Calc(env, ch.op[1], static_cast<uint32_t>(mod_input) << 16);
}

void ym3812_update_one(FM_OPL* chip, int16_t* buffer, int length) {
    for (int i = 0; i < length; ++i) {
        StepOscillators(chip, tables);

        chip->out_accum = 0;
        for (int c = 0; c < 6; ++c) chip->CALC_CH(chip->channels[c]);
        // In rhythm mode channels 6-8 are rendered by Rhythm. The output is mono, so the same
        // accumulator is passed for all three targets.
        if (chip->rhythm_bits & 0x20) {
            Ops::Rhythm(chip, chip->out_accum, chip->out_accum, chip->out_accum);
        } else {
            for (int c = 6; c < 9; ++c) chip->CALC_CH(chip->channels[c]);
        }
        const int32_t out = chip->out_accum;
        // Nine channels can add up to more than 16 bits, so the sum is clamped instead of
        // wrapping.
        buffer[i] = static_cast<int16_t>(out > 32767 ? 32767 : (out < -32768 ? -32768 : out));

        StepClocks(chip, tables);
    }
}

void ym3812_reset_chip(FM_OPL* chip) {
    chip->eg_accum = chip->eg_ticks = 0;
    chip->noise_lfsr = 1;
    chip->mode_bits = 0;
    chip->status_reg &= 0x80;
    // The line above has removed the low flags, so no enabled one can remain and the status ends
    // at 0.
    if ((chip->status_reg & 0x80) && !(chip->status_reg & chip->irq_mask & 0x7F)) chip->status_reg = 0;
    chip->WriteReg(0x01, 0);
    chip->WriteReg(0x02, 0);
    chip->WriteReg(0x03, 0);
    chip->WriteReg(0x04, 0);
    // Running through 0xB0-0xB8 with zero also releases each channel's key.
    for (int r = 0xFF; r >= 0x20; --r) chip->WriteReg(static_cast<uint8_t>(r), 0);
    for (OPL_CH& ch : chip->channels)
        for (OPL_OPERATOR& op : ch.op) {
            // Set directly because register 0x01 was cleared above, so the sweep's writes to
            // 0xE0-0xF5 were ignored.
            op.wave_offset = 0;
            op.eg_state = EGS_OFF;
            op.env_atten = kMaxAtten;
        }
}

// Returns null if the chip could not be created.
FM_OPL* ym3812_init(void* owner, uint32_t clock, uint32_t rate) {
    FM_OPL* chip = NewChip<FM_OPL>(owner, clock, rate, num_lock, BuildTables);
    if (!chip) return nullptr;
    chip->chip_type = 1;
    for (OPL_CH& ch : chip->channels) ch.op[0].out_target = &chip->mod_input;
    // 72 clocks make one chip sample: 3600000 / 72 is 50000 Hz.
    SetRateRatio(chip, 72.0);
    ym3812_reset_chip(chip);
    return chip;
}

void ym3812_shutdown(FM_OPL* chip) { DeleteChip(chip, num_lock); }

// An even port selects the register and an odd port writes to it. The result is the top status
// bit.
int ym3812_write(FM_OPL* chip, int port, int value) {
    if (!(port & 1)) chip->reg_select = static_cast<uint8_t>(value);
    else chip->WriteReg(chip->reg_select, static_cast<uint8_t>(value));
    return chip->status_reg >> 7;
}

uint8_t ym3812_read(FM_OPL* chip, int port) {
    if (port & 1) return 0xFF;
    // Flags outside irq_mask are hidden, apart from bit 7, and bits 1 and 2 read as set.
    return static_cast<uint8_t>((chip->status_reg & (chip->irq_mask | 0x80)) | 6);
}

namespace MAMEOPL2 {

Handler::~Handler() {
    if (chip) ym3812_shutdown(chip);
}

uint32_t Handler::WriteAddr(uint32_t, uint8_t value) { return value; }

// Needs a successful Init first, as ym3812_write uses the chip pointer unchecked. Only the low
// eight bits of reg count.
void Handler::WriteReg(uint32_t reg, uint8_t value) {
    ym3812_write(chip, 0, static_cast<int>(reg));
    ym3812_write(chip, 1, value);
}

void Handler::Generate(MixerChannel* channel, uint32_t frames) {
    int16_t buffer[kPiece];
    while (frames > 0) {
        // Works in pieces that fit the stack buffer: 2500 frames go out as 1024, 1024 and 452.
        const uint32_t m = frames < kPiece ? frames : kPiece;
        ym3812_update_one(chip, buffer, static_cast<int>(m));
        channel->AddSamples_m16(m, buffer);
        frames -= m;
    }
}

void Handler::Init(uint32_t rate) { chip = ym3812_init(nullptr, 3600000, rate); }

}  // namespace MAMEOPL2
