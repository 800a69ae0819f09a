// YMF262: the YM3812's log-sine and exponential tables and envelope clock, with two register
// banks, eight waveforms, four-operator connections through two modulation accumulators, and
// four outputs per channel selected by masks.
#include "sound/chips/ymf262.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "sound/chips/ym_common.h"
#include "sound/mixer_channel.h"

namespace YMF262 {

using namespace ymcommon;

static const int kTlTabLen = 13 * 2 * kTlRes;  // 6656: beyond it the output is 0
// Equals kTlTabLen / 16. An envelope value is shifted left by 4 before it indexes tl_tab, so from
// 416 on each index is at least 6656 and skipping the lookup changes nothing.
static const uint32_t kEnvQuiet = 416;
static const uint32_t kPiece = 1024;
static const uint32_t kAttackTop = 76;  // attack rates from here up reach full level at once

// Output targets: none, a channel's accumulator (1-18), the two modulation inputs.
enum : uint8_t { CONN_NONE = 0, CONN_MOD = 19, CONN_MOD2 = 20 };

// Where the four operators of a four-operator pair (the first channel's two, then the second's)
// send their output, by the two channels' connection bits: the modulation inputs, or the output
// of the pair's first or second channel.
enum : uint8_t { TO_MOD, TO_MOD2, TO_FIRST, TO_SECOND };
// The row is the first channel's connection bit times 2 plus the second's. Row 0 chains all four
// operators; row 1 sums two modulator-carrier pairs; row 2 sums operator 1 with the chain 2-3-4;
// row 3 sums operator 1, the pair 2-3 and operator 4.
static const uint8_t kFourOpTargets[4][4] = {
    {TO_MOD, TO_MOD2, TO_MOD, TO_SECOND},
    {TO_MOD, TO_FIRST, TO_MOD, TO_SECOND},
    {TO_FIRST, TO_MOD2, TO_MOD, TO_SECOND},
    {TO_FIRST, TO_MOD2, TO_SECOND, TO_SECOND},
};


// Pairs of a positive level and its complement, in rows of 512 that each halve the level. The low
// bit of a waveform entry therefore carries the sign, and adding the envelope times 16 leaves it
// alone.
static int32_t tl_tab[kTlTabLen];
static uint32_t sin_tab[8 * kSinLen];
static Tables tables;
// Count of live chips. The tables are shared by them and are built again when a chip is made while
// the count is 0.
static int num_lock = 0;

struct OPL3_OPERATOR {
    uint32_t attack_rate, decay_rate, release_rate;
    uint8_t ksr_shift, ksl_rshift, rate_offset, multiple;
    uint32_t phase, phase_step;
    uint8_t fb_shift;
    uint8_t conn_code;
    // Points into the operator's own chip, so a bytewise copy of an OPL3 would still write into
    // the original. Null means the output is dropped.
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
    // Bit 1 is the channel's key and bit 2 the rhythm key. The attack starts when the first of
    // them is set, and the release when the last is cleared.
    uint32_t key_bits;
    uint32_t trem_mask;
    uint8_t vib_on;
    uint8_t wave_no;
    uint32_t wave_offset;
};

struct OPL3_CH {
    OPL3_OPERATOR op[2];
    // Block in bits 10-12, frequency number in bits 0-9.
    uint32_t freq_word;
    uint32_t base_step;
    uint32_t ksl_value;
    uint8_t key_code;
    // Set by register 104h on the first channel of a pair only; the second channel is recognised
    // by looking three channels back.
    uint8_t four_op;
};

struct OPL3 {
    OPL3_CH channels[18];
    // Four masks per channel, one per output, each all ones or 0, so the mix can use a plain AND.
    int32_t pan_mask[72];
    int32_t channel_sum[18];
    int32_t mod_input, mod_input2;
    uint32_t eg_ticks, eg_accum, eg_accum_step, eg_accum_period;
    uint32_t fnum_table[1024];
    uint32_t am_level;
    int32_t pm_index;
    uint8_t am_deep, pm_deep;
    uint32_t am_pos, am_step, pm_pos, pm_step;
    uint32_t noise_lfsr, noise_clock, noise_clock_step;
    uint8_t ext_mode, rhythm_bits;
    uint32_t reg_select;
    uint8_t status_reg, irq_mask, note_select;
    uint32_t clock_hz, rate_hz;
    double rate_ratio;
    void* owner;
};

static void BuildTables() {
    tables.Build(tl_tab, 13, true);
    const uint32_t* base = tables.log_sine;
    const uint32_t quiet = kTlTabLen;
    BuildBasicWaves(sin_tab, base, quiet);
    for (int i = 0; i < kSinLen; ++i) {
        sin_tab[4 * kSinLen + i] = (i & 512) ? quiet : base[(2 * i) & 1023];
        sin_tab[5 * kSinLen + i] = (i & 512) ? quiet : base[2 * (i & 255)];
        // A square wave: index 0 is full positive level, index 1 full negative.
        sin_tab[6 * kSinLen + i] = (i >> 9) & 1;
        // Attenuation that grows by 16 per step is linear in the logarithm, so the level decays
        // exponentially. It is capped at silence from i = 416; the second half runs the same curve
        // backwards with the sign bit set.
        const uint32_t x = (i & 512) ? static_cast<uint32_t>((1023 - i) * 16 + 1) : static_cast<uint32_t>(16 * i);
        sin_tab[7 * kSinLen + i] = std::min(x, quiet);
    }
}

static void SetTarget(OPL3* chip, OPL3_OPERATOR& op, uint8_t code) {
    op.conn_code = code;
    if (code == CONN_NONE) op.out_target = nullptr;
    else if (code == CONN_MOD) op.out_target = &chip->mod_input;
    else if (code == CONN_MOD2) op.out_target = &chip->mod_input2;
    else op.out_target = &chip->channel_sum[code - 1];
}

// In each bank of nine, channels 0-2 can head a pair, 3-5 are their partners and 6-8 are always
// two-operator. PairTail must hold before channel n - 3 is looked up, since n - 3 would wrap for
// small n.
static inline bool PairHead(uint32_t n) { return n % 9 < 3; }
static inline bool PairTail(uint32_t n) { return n % 9 >= 3 && n % 9 < 6; }

// The channel whose frequency and key scale the channel's operators follow.
static const OPL3_CH& FrequencySource(const OPL3* chip, uint32_t n) {
    if (chip->ext_mode && PairTail(n) && chip->channels[n - 3].four_op) return chip->channels[n - 3];
    return chip->channels[n];
}

// Called for register C0h writes, so changes to 104h or 105h reach the targets with the next such
// write. A write to either channel of a pair retargets all four operators, because each one's
// route depends on both connection bits.
static void UpdateConnections(OPL3* chip, uint32_t n) {
    OPL3_CH& ch = chip->channels[n];
    const bool head = PairHead(n) && ch.four_op;
    const bool tail = PairTail(n) && chip->channels[n - 3].four_op;
    if (!chip->ext_mode || n > 14 || !(head || tail)) {
        SetTarget(chip, ch.op[0], ch.op[0].connection ? static_cast<uint8_t>(n + 1) : static_cast<uint8_t>(CONN_MOD));
        SetTarget(chip, ch.op[1], static_cast<uint8_t>(n + 1));
        return;
    }
    // For example n = 4 as a partner gives p = 1, outP = 2 and outQ = 5. With connection bits 1
    // and 0, row 2 sends the operators to channel_sum[1], mod_input2, mod_input and
    // channel_sum[4].
    const uint32_t p = head ? n : n - 3;
    OPL3_CH& a = chip->channels[p];
    OPL3_CH& b = chip->channels[p + 3];
    const uint8_t outP = static_cast<uint8_t>(p + 1), outQ = static_cast<uint8_t>(p + 4);
    const uint8_t codes[4] = {CONN_MOD, CONN_MOD2, outP, outQ};
    OPL3_OPERATOR* ops[4] = {&a.op[0], &a.op[1], &b.op[0], &b.op[1]};
    const uint8_t* targets = kFourOpTargets[(a.op[0].connection << 1) | b.op[0].connection];
    for (int i = 0; i < 4; ++i) SetTarget(chip, *ops[i], codes[targets[i]]);
}

static void OPL3WriteReg(OPL3* chip, uint32_t r, uint8_t v) {
    const uint32_t bank = (r & 0x100) ? 9 : 0;
    if (r == 0x101 || r == 0x1BD) return;
    if (r == 0x105) {
        chip->ext_mode = v & 1;
        return;
    }
    if (r == 0x104) {
        static const uint8_t heads[6] = {0, 1, 2, 9, 10, 11};
        for (int b = 0; b < 6; ++b) chip->channels[heads[b]].four_op = (v >> b) & 1;
        return;
    }
    const uint8_t low = static_cast<uint8_t>(r);
    if (low < 0x20) {
        if (low == 0x08) chip->note_select = v;
        return;
    }
    if ((low >= 0x20 && low < 0xA0) || (low >= 0xE0 && low <= 0xF5)) {
        // Register 2Bh has offset 11, which maps to slot 7: channel 3, second operator. In the
        // upper bank the same offset reaches channel 12.
        const int8_t slot = slot_array[low & 0x1F];
        if (slot < 0) return;
        const uint32_t n = bank + static_cast<uint32_t>(slot / 2);
        OPL3_CH& ch = chip->channels[n];
        OPL3_OPERATOR& op = ch.op[slot & 1];
        const OPL3_CH& src = FrequencySource(chip, n);
        if ((low & 0xE0) == 0xE0) {
            op.wave_no = v & 7;
            // The waveform number is cut to 0-3 at the time of the write when extended mode is
            // off; switching the mode later leaves the offset as it is.
            op.wave_offset = static_cast<uint32_t>((chip->ext_mode ? (v & 7) : (v & 3)) * kSinLen);
        } else {
            WriteOperatorReg<kAttackTop>(op, src, low, v, tables);
        }
        return;
    }
    if (low == 0xBD) {
        WriteRhythmReg(chip, v);
        return;
    }
    if ((low & 0x0F) > 8) return;
    const uint32_t n = bank + (low & 0x0F);
    OPL3_CH& ch = chip->channels[n];
    switch (low & 0xF0) {
        case 0xA0:
        case 0xB0: {
            const bool head = chip->ext_mode && PairHead(n) && ch.four_op;
            const bool tail = chip->ext_mode && PairTail(n) && chip->channels[n - 3].four_op;
            uint32_t fw;
            // A0h replaces the low eight bits and B0h the upper five. Writing 98h and then 31h
            // gives 1198h: block 4, frequency number 198h, with bit 5 of the second value as the
            // key.
            if ((low & 0xF0) == 0xA0) fw = (ch.freq_word & 0x1F00) | v;
            else fw = ((v & 0x1Fu) << 8) | (ch.freq_word & 0xFF);
            if (tail) {
                ch.freq_word = fw;  // the pair's first channel sets frequency and key
                return;
            }
            OPL3_CH* last = head ? &chip->channels[n + 3] : &ch;
            if ((low & 0xF0) == 0xB0) {
                // Keys are handled before the unchanged-frequency return below, since a note is
                // often repeated at the same pitch. The step of 3 moves from the pair's first
                // channel to its second.
                for (OPL3_CH* c = &ch; c <= last; c += 3) KeyChannel(*c, (v & 0x20) != 0);
            }
            if (fw == ch.freq_word) return;
            SetFrequency(chip, ch, fw, chip->note_select, tables);
            for (OPL3_CH* c = &ch; c <= last; c += 3)
                for (OPL3_OPERATOR& op : c->op) {
                    op.attenuation = static_cast<int32_t>(op.total_level + (ch.ksl_value >> op.ksl_rshift));
                    UpdateOperator<kAttackTop>(ch, op, tables);
                }
            return;
        }
        case 0xC0: {
            for (int x = 0; x < 4; ++x)
                chip->pan_mask[4 * n + x] = (!chip->ext_mode || (v & (0x10 << x))) ? ~0 : 0;
            OPL3_OPERATOR& op = ch.op[0];
            const uint8_t fb = (v >> 1) & 7;
            // The sum of the last two outputs is shifted by 8 to 14 into 16.16 phase, so setting 7
            // moves the waveform index by a quarter of the sum. A shift of 0 marks feedback as
            // off.
            op.fb_shift = fb ? static_cast<uint8_t>(fb + 7) : 0;
            op.connection = v & 1;
            UpdateConnections(chip, n);
            return;
        }
        default: return;
    }
}

using Ops = Operators<tl_tab, kTlTabLen, sin_tab, kEnvQuiet>;

// The first operator must run before the second, as its output may be the mod_input the second
// reads. In a pair, mod_input2 has to survive until chan_calc_ext, which must therefore follow
// directly.
static void chan_calc(OPL3* chip, OPL3_CH& ch) {
    chip->mod_input = chip->mod_input2 = 0;
    Ops::Feedback(chip, ch.op[0]);
    if (ch.op[0].out_target) *ch.op[0].out_target += ch.op[0].fb_out[1];
    const uint32_t env = Ops::Env(chip, ch.op[1]);
    if (Ops::Audible(env) && ch.op[1].out_target)
        *ch.op[1].out_target += Ops::Calc(env, ch.op[1], static_cast<uint32_t>(chip->mod_input) << 16);
}

// The second channel of a four-operator pair: no feedback, fed by the first channel.
static void chan_calc_ext(OPL3* chip, OPL3_CH& ch) {
    // Only mod_input is cleared; mod_input2 still holds what the first channel sent.
    chip->mod_input = 0;
    uint32_t env = Ops::Env(chip, ch.op[0]);
    if (Ops::Audible(env) && ch.op[0].out_target)
        *ch.op[0].out_target += Ops::Calc(env, ch.op[0], static_cast<uint32_t>(chip->mod_input2) << 16);
    env = Ops::Env(chip, ch.op[1]);
    if (Ops::Audible(env) && ch.op[1].out_target)
        *ch.op[1].out_target += Ops::Calc(env, ch.op[1], static_cast<uint32_t>(chip->mod_input) << 16);
}

}  // namespace YMF262

using namespace YMF262;

// Each sample sets the tremolo and vibrato levels first, sums the channels, mixes, and advances
// phases, envelopes and noise last. Every operator thus sees the same clock state within a sample.
void ymf262_update_one(OPL3* chip, int16_t** buffers, int length) {
    for (int i = 0; i < length; ++i) {
        StepOscillators(chip, tables);

        std::memset(chip->channel_sum, 0, sizeof chip->channel_sum);
        for (uint32_t bank = 0; bank < 18; bank += 9) {
            for (uint32_t k = bank; k < bank + 3; ++k) {
                chan_calc(chip, chip->channels[k]);
                if (chip->channels[k].four_op) chan_calc_ext(chip, chip->channels[k + 3]);
                else chan_calc(chip, chip->channels[k + 3]);
            }
            if (bank == 0 && (chip->rhythm_bits & 0x20)) {
                // The drums replace channels 6-8 and land in their sums, so those channels' output
                // masks apply to them too.
                Ops::Rhythm(chip, chip->channel_sum[6], chip->channel_sum[7], chip->channel_sum[8]);
            } else {
                for (uint32_t k = bank + 6; k < bank + 9; ++k) chan_calc(chip, chip->channels[k]);
            }
        }
        for (int x = 0; x < 4; ++x) {
            int32_t sum = 0;
            for (int k = 0; k < 18; ++k) sum += chip->channel_sum[k] & chip->pan_mask[4 * k + x];
            buffers[x][i] = static_cast<int16_t>(sum > 32767 ? 32767 : (sum < -32768 ? -32768 : sum));
        }

        StepClocks(chip, tables);
    }
}

void ymf262_reset_chip(OPL3* chip) {
    // The shift register must not be 0: its feedback is applied only when a 1 is shifted out, so
    // it would stay 0 for good.
    chip->noise_lfsr = 1;
    chip->eg_accum = chip->eg_ticks = 0;
    chip->note_select = 0;
    chip->status_reg &= ~0x60;
    if (chip->status_reg == 0x80) chip->status_reg = 0;
    OPL3WriteReg(chip, 0x02, 0);
    OPL3WriteReg(chip, 0x03, 0);
    // On a zeroed chip these writes matter: rate 0 selects the envelope row that changes nothing,
    // the multiplier becomes 1, and C0h sets the output targets and masks.
    for (int r = 0xFF; r >= 0x20; --r) OPL3WriteReg(chip, static_cast<uint32_t>(r), 0);
    for (int r = 0x1FF; r >= 0x120; --r) OPL3WriteReg(chip, static_cast<uint32_t>(r), 0);
    for (OPL3_CH& ch : chip->channels)
        for (OPL3_OPERATOR& op : ch.op) {
            // Done after the register writes, whose key-offs can leave operators in release.
            op.eg_state = EGS_OFF;
            op.env_atten = kMaxAtten;
        }
}

OPL3* ymf262_init(void* owner, uint32_t clock, uint32_t rate) {
    OPL3* chip = NewChip<OPL3>(owner, clock, rate, num_lock, BuildTables);
    if (!chip) return nullptr;
    // One native sample takes 288 clocks; the envelope and noise clocks advance once per native
    // sample.
    ymcommon::SetRateRatio(chip, 288.0);
    ymf262_reset_chip(chip);
    return chip;
}

void ymf262_shutdown(OPL3* chip) { DeleteChip(chip, num_lock); }

int ymf262_write(OPL3* chip, int port, int value) {
    const uint8_t v = static_cast<uint8_t>(value);
    switch (port & 3) {
        case 0: chip->reg_select = v; break;
        case 2:
            // Outside extended mode the second address port reaches only 105h in the upper bank,
            // the register that turns the mode on. Other numbers select the lower bank.
            if (chip->ext_mode) chip->reg_select = v | 0x100u;
            else chip->reg_select = v == 5 ? 0x105u : v;
            break;
        default: OPL3WriteReg(chip, chip->reg_select, v); break;
    }
    return chip->status_reg >> 7;
}

uint8_t ymf262_read(OPL3* chip, int port) { return (port & 3) ? 0 : chip->status_reg; }

bool ymf262_ext_mode(const OPL3* chip) { return chip->ext_mode != 0; }

namespace MAMEOPL3 {

Handler::~Handler() {
    // The check keeps the live-chip count right, as DeleteChip lowers it even for a null chip.
    if (chip) ymf262_shutdown(chip);
}

// Follows the bank rule of ymf262_write without selecting anything; the returned number carries
// the bank in bit 8 for WriteReg. Needs a chip made by Init.
uint32_t Handler::WriteAddr(uint32_t port, uint8_t value) {
    if ((port & 3) == 2 && (ymf262_ext_mode(chip) || value == 5)) return value | 0x100u;
    return value;
}

void Handler::WriteReg(uint32_t reg, uint8_t value) {
    ymf262_write(chip, reg >= 0x100 ? 2 : 0, static_cast<int>(reg & 0xFF));
    ymf262_write(chip, 1, value);
}

void Handler::Generate(MixerChannel* channel, uint32_t frames) {
    // ymf262_update_one fills all four outputs, so all need room, though only the first two go to
    // the mixer.
    int16_t out[4][kPiece];
    int16_t* buffers[4] = {out[0], out[1], out[2], out[3]};
    int16_t stereo[kPiece * 2];
    while (frames > 0) {
        const uint32_t m = frames < kPiece ? frames : kPiece;
        ymf262_update_one(chip, buffers, static_cast<int>(m));
        for (uint32_t i = 0; i < m; ++i) {
            stereo[2 * i] = out[0][i];
            stereo[2 * i + 1] = out[1][i];
        }
        channel->AddSamples_s16(m, stereo);
        frames -= m;
    }
}

// 14400000 / 288 gives a native rate of exactly 50000 Hz. The chip stays null if allocation fails,
// which HasChip can tell.
void Handler::Init(uint32_t rate) { chip = ymf262_init(nullptr, 14400000, rate); }

}  // namespace MAMEOPL3
