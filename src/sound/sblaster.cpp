// Sound Blaster 1.0 to 16 at sbbase: the mixer chip at base+4/5, the DSP at base+6 to base+0Fh.
// The DSP produces its sound only when the mixer pulls the channel "SB" or when a block end falls
// due, never per byte.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "shell/shell.h"
#include "sound/cms.h"
#include "sound/midi.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"

// Gathers port bytes into DSP commands and plays the DMA transfers they start. DSP_WriteByte
// collects a command with its parameters, DSP_DoCommand acts on it, and DSP_DoDMATransfer sets a
// transfer up as masked until the DMA channel reports its unmasking. From then on
// GenerateDMASound, called by the mixer, by a timed end or on masking, reads the data, counts
// dma.left down and signals the interrupt at 0. The shared state is sb; DSP_DoDMATransfer and
// DSP_ChangeMode call FillUp while the old rate and mode still stand, an order to keep.
SbState sb;
uint8_t adlib_commandreg;

static uint8_t ASP_regs[256];
static bool ASP_init_in_progress = false;
// When DMA data was last asked for; on masking, the time since then tells how many units are still
// owed.
static double last_dma_callback = 0.0;

static const uint32_t kDspQueue = 64;
static const uint32_t kDacSamples = 512;
static const uint32_t kBufBytes = sizeof(sb.dma.buf.b8);
static const uint32_t kBufWords = sizeof(sb.dma.buf.b16) / sizeof(int16_t);

// Parameter bytes of each command.
static constexpr uint8_t DSP_cmd_len_sb[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x00
    1, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x10
    0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x20
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // 0x30
    1, 2, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0,  // 0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x50
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x60
    0, 0, 0, 0, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x70
    2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x80
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x90
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xA0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xB0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xC0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xD0
    1, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xE0
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0xF0
};

// The SB16 takes parameters for its signal-processor commands (04h, 05h, 08h, 0Eh, 0Fh, F9h)
// and three for the generic transfers B0h to CFh.
struct Sb16Lengths {
    uint8_t len[256];
    constexpr Sb16Lengths() : len() {
        // Starts from the common table; the entries after it replace those that differ on the
        // SB16.
        for (int i = 0; i < 256; ++i) len[i] = DSP_cmd_len_sb[i];
        len[0x04] = 1;
        // DSP_DoCommand has no case for 05h, but its two bytes must still be counted, or they
        // would be taken for commands.
        len[0x05] = 2;
        len[0x08] = 1;
        len[0x0E] = 2;
        len[0x0F] = 1;
        for (int i = 0xB0; i <= 0xCF; ++i) len[i] = 3;
        len[0xF9] = 1;
    }
};
static constexpr Sb16Lengths kSb16Lengths;
// A reference to the array itself, so that DSP_WriteByte can choose between the two tables in one
// expression.
static const uint8_t (&DSP_cmd_len_sb16)[256] = kSb16Lengths.len;

// One row for each of four successive E2h commands, then over again. Columns 0 to 7 are added for
// the set bits of the parameter, column 8 in any case.
static const int32_t E2_incr_table[4][9] = {
    {0x01, -0x02, -0x04, 0x08, -0x10, 0x20, 0x40, -0x80, -106},
    {-0x01, 0x02, -0x04, 0x08, 0x10, -0x20, 0x40, -0x80, 165},
    {-0x01, 0x02, 0x04, -0x08, 0x10, -0x20, -0x40, 0x80, -151},
    {0x01, -0x02, 0x04, -0x08, -0x10, 0x20, -0x40, 0x80, 90},
};

static const int8_t kScale2[24] = {0, 1,  0, -1, 1, 3,  -1, -3,  2, 6,  -2, -6,
                                   4, 12, -4, -12, 8, 24, -8, -24, 16, 48, -16, -48};
// Added to the step size modulo 256, so 0xFC takes 4 away. A row holds four codes, so a change of
// 4 moves one row up or down.
static const uint8_t kAdjust2[24] = {0,    4, 0,    4, 0xFC, 4, 0xFC, 4, 0xFC, 4, 0xFC, 4,
                                     0xFC, 4, 0xFC, 4, 0xFC, 4, 0xFC, 4, 0xFC, 0, 0xFC, 0};
static const int8_t kScale3[40] = {0, 1,  2,  3,  0,  -1,  -2,  -3,  1, 3,  5,  7,  -1, -3,
                                   -5, -7, 2, 6, 10, 14, -2, -6, -10, -14, 4, 12, 20, 28,
                                   -4, -12, -20, -28, 5, 15, 25, 35, -5, -15, -25, -35};
static const uint8_t kAdjust3[40] = {0, 0, 0, 8,    0, 0, 0, 8,    0xF8, 0, 0, 8,    0xF8, 0,
                                     0, 8, 0xF8, 0, 0, 8, 0xF8, 0, 0, 8, 0xF8, 0, 0, 8,
                                     0xF8, 0, 0, 8, 0xF8, 0, 0, 0, 0xF8, 0, 0, 0};
static const int8_t kScale4[64] = {
    0, 1,  2,  3,  4,  5,  6,  7,  0,  -1,  -2,  -3,  -4,  -5,  -6,  -7,  1, 3,  5,  7,  9,  11,
    13, 15, -1, -3, -5, -7, -9, -11, -13, -15, 2, 6, 10, 14, 18, 22, 26, 30, -2, -6, -10, -14,
    -18, -22, -26, -30, 4, 12, 20, 28, 36, 44, 52, 60, -4, -12, -20, -28, -36, -44, -52, -60};
static const uint8_t kAdjust4[64] = {
    0,    0, 0, 0, 0, 16, 16, 16, 0,    0, 0, 0, 0, 16, 16, 16, 0xF0, 0, 0, 0, 0, 16,
    16,   16, 0xF0, 0, 0, 0, 0, 16, 16, 16, 0xF0, 0, 0, 0, 0, 16, 16, 16, 0xF0, 0, 0, 0,
    0,    16, 16, 16, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0, 0, 0, 0, 0, 0, 0};

// Units per sample in 1/16384, indexed by transfer mode. 4096 is a quarter of a byte, as each byte
// holds four 2-bit samples; 32768 is two bytes for a 16-bit sample read over an 8-bit channel.
static const uint32_t kModeStep[7] = {0, 4096, 5461, 8192, 16384, 16384, 32768};

// ---- Interrupts and the output queue ----

// An IRQ of FFh (none selected through mixer register 80h) reaches no controller line.
static bool IrqWired() { return sb.hw.irq < 16; }

static void SB_LowerIRQ() {
    if (IrqWired()) PIC_DeActivateIRQ(sb.hw.irq);
}

static void SB_SignalIRQ(bool sixteen) {
    bool& pending = sixteen ? sb.irq16_pending : sb.irq8_pending;
    // A block end that comes before the program has acknowledged the last one raises nothing new.
    // The two flags are separate though both use the same line.
    if (pending) return;
    pending = true;
    if (IrqWired()) PIC_ActivateIRQ(sb.hw.irq);
}

static void DSP_PutOutput(uint8_t val) {
    // A full queue drops the new byte and keeps the older ones.
    if (sb.dsp.out.used >= kDspQueue) return;
    sb.dsp.out.data[(sb.dsp.out.pos + sb.dsp.out.used) % kDspQueue] = val;
    ++sb.dsp.out.used;
}

static void DSP_ClearOutput() { sb.dsp.out.pos = sb.dsp.out.used = 0; }

static uint8_t DSP_ReadOutput() {
    // With an empty queue the last byte is read again, so a program that reads too often sees it
    // repeated.
    if (sb.dsp.out.used) {
        sb.dsp.out.lastval = sb.dsp.out.data[sb.dsp.out.pos];
        sb.dsp.out.pos = (sb.dsp.out.pos + 1) % kDspQueue;
        --sb.dsp.out.used;
    }
    return sb.dsp.out.lastval;
}

// ---- DMA sound ----

static void DSP_RaiseIRQEvent(uint32_t) { SB_SignalIRQ(false); }

// The 80h silence's event carries 1 so that a new 80h replaces it without touching F2h's.
static const uint32_t kSilenceBlock = 1;

static void DMA_Silent_Event(uint32_t units);
static void END_DMA_Event(uint32_t units);

// Judged by the kind of transfer, not the channel: 16-bit data sent over the 8-bit channel still
// reports a 16-bit interrupt.
static bool SixteenBitIrq() { return sb.dma.mode == DMA_MODE_PCM16 || sb.dma.mode == DMA_MODE_PCM16_ALIASED; }

static float UnitsMs(uint32_t units) {
    // The rate must not be 0; both callers test it. 2048 units at 11025 a second last about 185.8
    // ms.
    return static_cast<float>(static_cast<double>(units) * 1000.0 / static_cast<double>(sb.dma.rate));
}

static void DSP_ScheduleEnd() {
    // A rate of 0 has no end to schedule.
    if (!sb.dma.left || !sb.dma.rate) return;
    // With the speaker off the channel is disabled, so the transfer is stepped by events of about
    // 3 ms instead, and programs still get their interrupts.
    if (!sb.speaker && sb.type != SB_TYPE_SB16) {
        const uint32_t n = std::min(sb.dma.left, sb.dma.min);
        PIC_RemoveEvents(DMA_Silent_Event);
        PIC_AddEvent(DMA_Silent_Event, UnitsMs(n), n);
    } else if (sb.dma.left < sb.dma.min) {
        // One end at a time: a channel unmasked again and again would fill the event queue.
        PIC_RemoveEvents(END_DMA_Event);
        PIC_AddEvent(END_DMA_Event, UnitsMs(sb.dma.left), sb.dma.left);
    }
}

// Units a second at the channel's rate: a classic stereo transfer plays its DSP rate as pairs at
// half that rate, so its bytes come at the DSP rate, not twice it. In 64 bits: fast rates times a
// stereo step leave 32.
static void UpdateByteRate() {
    // 16384 in mul is one unit per sample. Classic 8-bit stereo at a DSP rate of 44100 has a
    // channel rate of 22050 and a mul of 32768: 44100 bytes a second, and a min of 132.
    sb.dma.rate = static_cast<uint32_t>((static_cast<uint64_t>(sb.chan->freq) * sb.dma.mul) >> 14);
    sb.dma.min = static_cast<uint32_t>(static_cast<uint64_t>(sb.dma.rate) * 3 / 1000);
}

// Reads up to want units of the transfer in pieces the buffer holds; the count read.
static uint32_t ReadAndDrop(uint32_t want) {
    uint32_t done = 0;
    // A 16-bit channel counts in words, so the same buffer takes half as many units.
    const uint32_t cap = sb.dma.chan->DMA16 ? kBufWords : kBufBytes;
    while (done < want) {
        const uint32_t piece = std::min(want - done, cap);
        const uint32_t got = sb.dma.chan->Read(piece, sb.dma.buf.b8);
        done += got;
        // A short read means the channel has no more to give for now; asking again would loop
        // without progress.
        if (got < piece) break;
    }
    return done;
}

static void BlockEnd() {
    // The block has ended now, so an end still scheduled for it must not fire into the next block.
    PIC_RemoveEvents(END_DMA_Event);
    SB_SignalIRQ(SixteenBitIrq());
}

// Decodes n ADPCM codes of bits each into samples starting at out.
template <int bits, size_t size>
static inline uint8_t DecodeADPCM(uint8_t code, const int8_t (&scale)[size], const uint8_t (&adjust)[size]) {
    // The step size selects the row and the code the entry in it. With 4-bit codes, reference 128
    // and step 0, code 7 adds 7 and raises the step to 16; a second 7 then adds 15, giving 150.
    int32_t index = static_cast<int32_t>(sb.adpcm.stepsize) + code;
    index = std::clamp(index, 0, static_cast<int32_t>(size) - 1);
    const int32_t ref = std::clamp(static_cast<int32_t>(sb.adpcm.reference) + scale[index], 0, 255);
    sb.adpcm.reference = static_cast<uint8_t>(ref);
    sb.adpcm.stepsize = (sb.adpcm.stepsize + adjust[index]) & 0xFF;
    return sb.adpcm.reference;
}

// A switched-off channel (the speaker of the cards before the SB16) hears nothing of what is
// read, also of the catch-up when the DMA channel is masked.
static uint32_t PlayADPCM(uint32_t units) {
    const uint32_t read = sb.dma.chan->Read(units, sb.dma.buf.b8);
    if (!read) return 0;
    uint32_t i = 0;
    // The first byte of such a transfer is the starting level, not codes. It still counts as read,
    // since it is part of the block length.
    if (sb.adpcm.haveref) {
        sb.adpcm.haveref = false;
        sb.adpcm.reference = sb.dma.buf.b8[0];
        sb.adpcm.stepsize = 0;
        i = 1;
    }
    uint8_t* out = MixTemp;
    uint32_t done = 0;
    for (; i < read; ++i) {
        const uint8_t b = sb.dma.buf.b8[i];
        switch (sb.dma.mode) {
            case DMA_MODE_ADPCM2:
                out[done++] = DecodeADPCM<2>((b >> 6) & 3, kScale2, kAdjust2);
                out[done++] = DecodeADPCM<2>((b >> 4) & 3, kScale2, kAdjust2);
                out[done++] = DecodeADPCM<2>((b >> 2) & 3, kScale2, kAdjust2);
                out[done++] = DecodeADPCM<2>(b & 3, kScale2, kAdjust2);
                break;
            case DMA_MODE_ADPCM3:
                out[done++] = DecodeADPCM<3>((b >> 5) & 7, kScale3, kAdjust3);
                out[done++] = DecodeADPCM<3>((b >> 2) & 7, kScale3, kAdjust3);
                // Two bits are left for the third code, so its low bit is 0. The byte B6h gives
                // the codes 5, 5 and 4.
                out[done++] = DecodeADPCM<3>((b & 3) << 1, kScale3, kAdjust3);
                break;
            default:
                out[done++] = DecodeADPCM<4>(b >> 4, kScale4, kAdjust4);
                out[done++] = DecodeADPCM<4>(b & 0xF, kScale4, kAdjust4);
                break;
        }
    }
    if (sb.chan->enabled) sb.chan->AddSamples_m8(done, MixTemp);
    return read;
}

static uint32_t PlayPCM8(uint32_t units) {
    if (!sb.dma.stereo) {
        const uint32_t read = sb.dma.chan->Read(units, sb.dma.buf.b8);
        if (!sb.chan->enabled) return read;
        if (sb.dma.sign) sb.chan->AddSamples_m8s(read, reinterpret_cast<int8_t*>(sb.dma.buf.b8));
        else sb.chan->AddSamples_m8(read, sb.dma.buf.b8);
        return read;
    }
    // An odd byte of the last read waits at the front of the buffer as the left half of a frame.
    // With 1 held and 6 read, 3 frames are played and the seventh byte moves to the front.
    const uint32_t held = sb.dma.remain_size;
    const uint32_t read = sb.dma.chan->Read(units, sb.dma.buf.b8 + held);
    const uint32_t total = read + held;
    if (sb.chan->enabled) {
        if (sb.dma.sign) sb.chan->AddSamples_s8s(total / 2, reinterpret_cast<int8_t*>(sb.dma.buf.b8));
        else sb.chan->AddSamples_s8(total / 2, sb.dma.buf.b8);
    }
    if (total & 1) {
        sb.dma.buf.b8[0] = sb.dma.buf.b8[total - 1];
        sb.dma.remain_size = 1;
    } else {
        sb.dma.remain_size = 0;
    }
    // The held byte was counted when it was read, so it is left out here.
    return read;
}

static void Add16(uint32_t frames, int16_t* data) {
    if (!sb.chan->enabled) return;
    uint16_t* const u = reinterpret_cast<uint16_t*>(data);
    if (sb.dma.stereo) {
        if (sb.dma.sign) sb.chan->AddSamples_s16(frames, data);
        else sb.chan->AddSamples_s16u(frames, u);
    } else {
        if (sb.dma.sign) sb.chan->AddSamples_m16(frames, data);
        else sb.chan->AddSamples_m16u(frames, u);
    }
}

static uint32_t PlayPCM16(uint32_t units) {
    const bool aliased = sb.dma.mode == DMA_MODE_PCM16_ALIASED;
    const uint32_t held = sb.dma.remain_size;
    // New data lands behind a held sample, so that the pair lines up as one frame.
    uint32_t read = sb.dma.chan->Read(units, reinterpret_cast<uint8_t*>(sb.dma.buf.b16 + held));
    const uint32_t samples = aliased ? read / 2 : read;
    int16_t* const data = sb.dma.buf.b16;
    if (!sb.dma.stereo) {
        Add16(samples, data);
    } else {
        const uint32_t total = samples + held;
        Add16(total / 2, data);
        if (total & 1) {
            data[0] = data[total - 1];
            sb.dma.remain_size = 1;
        } else {
            sb.dma.remain_size = 0;
        }
    }
    // Aliased transfers count in bytes but play whole samples: 7 bytes read make 3 samples and are
    // reported as 6.
    if (aliased) read = samples * 2;
    return read;
}

// Units one read may ask for without running past the transfer buffer.
static uint32_t PieceCap() {
    switch (sb.dma.mode) {
        // A held sample takes up room at the front of the buffer, so the read has to be shorter by
        // that much.
        case DMA_MODE_PCM8: return kBufBytes - sb.dma.remain_size;
        case DMA_MODE_PCM16: return kBufWords - sb.dma.remain_size;
        case DMA_MODE_PCM16_ALIASED: return (kBufWords - sb.dma.remain_size) * 2;
        default: return kBufBytes;
    }
}

static void GenerateDMASound(uint32_t units) {
    last_dma_callback = PIC_EmulatedTime();
    // An end event carries the count from when it was scheduled, and the mixer may have played
    // part of it since; these limits keep the read inside the block.
    if (sb.dma.autoinit) units = std::min(units, sb.dma.left);
    else if (sb.dma.left <= sb.dma.min) units = sb.dma.left;
    uint32_t read = 0;
    while (units) {
        const uint32_t piece = std::min(units, PieceCap());
        uint32_t got;
        switch (sb.dma.mode) {
            case DMA_MODE_ADPCM2:
            case DMA_MODE_ADPCM3:
            case DMA_MODE_ADPCM4: got = PlayADPCM(piece); break;
            case DMA_MODE_PCM8: got = PlayPCM8(piece); break;
            case DMA_MODE_PCM16:
            case DMA_MODE_PCM16_ALIASED: got = PlayPCM16(piece); break;
            default:
                LOG(SBlaster, Debug, "Unhandled dma mode %d", static_cast<int>(sb.dma.mode));
                sb.mode = OUT_NONE;
                return;
        }
        read += got;
        units -= piece;
        // The channel delivered less than asked, so the loop stops; what is left of the block
        // stays in dma.left.
        if (got < piece) break;
    }
    // Subtracts at most what is left, as the unsigned count would wrap below 0.
    sb.dma.left -= std::min(read, sb.dma.left);
    if (sb.dma.left) return;
    // Must come before the mode is cleared below, because the choice between the 8-bit and 16-bit
    // interrupt reads dma.mode.
    BlockEnd();
    if (sb.dma.autoinit) {
        sb.dma.left = sb.dma.autosize;
        if (!sb.dma.left) sb.mode = OUT_NONE;
    } else if (sb.dma.singlesize) {
        sb.dma.left = sb.dma.singlesize;
        sb.dma.singlesize = 0;
    } else {
        sb.mode = OUT_NONE;
        sb.dma.mode = DMA_MODE_NONE;
    }
}

static void END_DMA_Event(uint32_t units) { GenerateDMASound(units); }

static void DMA_Silent_Event(uint32_t units) {
    if (!sb.dma.chan) return;
    // The data is read and thrown away, so the DMA counters a program may watch move as if it were
    // played.
    const uint32_t read = ReadAndDrop(std::min(units, sb.dma.left));
    sb.dma.left -= std::min(read, sb.dma.left);
    if (!sb.dma.left) {
        // Signalled before dma.mode is cleared, as the mode decides which flag is set.
        SB_SignalIRQ(SixteenBitIrq());
        if (sb.dma.autoinit) {
            sb.dma.left = sb.dma.autosize;
        } else {
            sb.mode = OUT_NONE;
            sb.dma.mode = DMA_MODE_NONE;
        }
    }
    // Keeps itself going in steps of up to 3 ms. At 22050 units a second a step is 66 units; a
    // final shorter step lands on the block's end.
    if (sb.dma.left && sb.dma.rate) {
        const uint32_t n = std::min(sb.dma.left, sb.dma.min);
        PIC_AddEvent(DMA_Silent_Event, UnitsMs(n), n);
    }
}

static void DSP_DMA_CallBack(DmaChannel* chan, DMAEvent event) {
    // Events from a channel that no longer carries the transfer are dropped. Terminal count is
    // ignored too, since block ends are counted here.
    if (chan != sb.dma.chan || event == DMA_REACHED_TC) return;
    if (event == DMA_MASKED) {
        if (sb.mode != OUT_DMA) return;
        // Catch up to the moment of masking without an interrupt.
        const double elapsed = PIC_EmulatedTime() - last_dma_callback;
        // The units due since the last read: 2 ms at 22050 a second make 44.
        uint32_t s = static_cast<uint32_t>(elapsed * static_cast<double>(sb.dma.rate) / 1000.0);
        s = std::min(s, sb.dma.min);
        // Holds back at least two units per channel, so that left stays above 0 and no block ends
        // here: 2 units for 8-bit mono, 4 for stereo.
        const uint32_t m = 2 * std::max(1u, sb.dma.mul >> 14);
        if (sb.dma.left > m) s = std::min(s, sb.dma.left - m);
        // GenerateDMASound would take the whole remainder of such a block and end it, interrupt
        // included, so nothing is played.
        if (!sb.dma.autoinit && sb.dma.left <= sb.dma.min) s = 0;
        if (s) GenerateDMASound(s);
        sb.mode = OUT_DMA_MASKED;
    } else if (sb.mode == OUT_DMA_MASKED && sb.dma.mode != DMA_MODE_NONE) {
        // The silent stretch is settled while the mode is still masked; after the switch the same
        // time would be filled with DMA data.
        sb.chan->FillUp();
        sb.mode = OUT_DMA;
        DSP_ScheduleEnd();
    }
}

static void DSP_DoDMATransfer(DMA_MODES mode, uint32_t freq, bool autoinit, bool stereo) {
    // Comes before the count, mode and rate change, so that output already due uses those of the
    // transfer before.
    sb.chan->FillUp();
    // Starting a transfer also acknowledges interrupts still pending; SB_SignalIRQ would otherwise
    // swallow the next block's.
    sb.irq8_pending = sb.irq16_pending = false;
    SB_LowerIRQ();
    // Also keeps the index into kModeStep within its seven entries.
    if (mode < DMA_MODE_ADPCM2 || mode > DMA_MODE_PCM16_ALIASED) return;
    sb.dma.mul = kModeStep[mode];
    const bool running = sb.mode >= OUT_DMA;
    // A single-cycle command during auto-init lets the running block play out, with its own length
    // left in singlesize for the block after. Otherwise the length is loaded now, and singlesize
    // goes to 0 so that it is not played twice.
    if (!(running && sb.dma.autoinit && !autoinit)) {
        if (autoinit) {
            sb.dma.left = sb.dma.autosize;
        } else {
            sb.dma.left = sb.dma.singlesize;
            sb.dma.singlesize = 0;
        }
    }
    sb.dma.mode = mode;
    sb.dma.autoinit = autoinit;
    sb.dma.stereo = stereo;
    // A stereo frame takes twice the units of a sample. This must precede UpdateByteRate, which
    // works from mul.
    if (stereo) sb.dma.mul *= 2;
    sb.chan->SetFreq(freq);
    UpdateByteRate();
    PIC_RemoveEvents(END_DMA_Event);
    // Set before the callback is registered, because DSP_DMA_CallBack starts the sound from this
    // state alone.
    sb.mode = OUT_DMA_MASKED;
    sb.dma.chan->Register_Callback(DSP_DMA_CallBack);
}

// The commands that need a DMA channel do nothing without one.
static void DSP_StartClassicDMA(DMA_MODES mode, bool autoinit) {
    DmaChannel* chan = GetDMAChannel(sb.hw.dma8);
    if (!chan) return;
    sb.dma.sign = false;
    sb.dma.chan = chan;
    // Classic stereo sends left and right as separate bytes at the DSP rate, so frames come at
    // half of it: 44100 plays as 22050 pairs.
    DSP_DoDMATransfer(mode, sb.mixer.stereo ? sb.freq >> 1 : sb.freq, autoinit, sb.mixer.stereo);
}

static void DSP_StartGenericDMA(uint8_t cmd, uint8_t flags, uint32_t length) {
    // B6h has both bits set: 16-bit and auto-init. C0h has neither: 8-bit and single-cycle.
    const bool sixteen = cmd & 0x10, autoinit = cmd & 0x04;
    DMA_MODES mode = DMA_MODE_PCM8;
    DmaChannel* chan = nullptr;
    if (sixteen) {
        if (sb.hw.dma16 != 0xFF) chan = GetDMAChannel(sb.hw.dma16);
        if (chan) {
            mode = DMA_MODE_PCM16;
        } else {
            chan = GetDMAChannel(sb.hw.dma8);
            mode = DMA_MODE_PCM16_ALIASED;
            // The length was given in 16-bit samples, but an 8-bit channel is counted in bytes:
            // 1024 samples become 2048 units.
            length *= 2;
        }
    } else {
        chan = GetDMAChannel(sb.hw.dma8);
    }
    if (!chan) return;
    sb.dma.sign = flags & 0x10;
    sb.dma.chan = chan;
    if (autoinit) sb.dma.autosize = length;
    else sb.dma.singlesize = length;
    // Here the rate already counts frames, so unlike the classic commands it is not halved for
    // stereo.
    DSP_DoDMATransfer(mode, sb.freq, autoinit, flags & 0x20);
}

static void DSP_SetRate(uint32_t freq) {
    // A running transfer takes the new rate at once. UpdateByteRate reads the channel's rate, so
    // it has to follow SetFreq.
    if (sb.freq != freq && sb.dma.mode != DMA_MODE_NONE) {
        sb.chan->FillUp();
        sb.chan->SetFreq(sb.mixer.stereo ? freq >> 1 : freq);
        UpdateByteRate();
    }
    sb.freq = freq;
}

static void DSP_SetStereo(bool stereo) {
    // Acts on a change alone: setting the same bit twice must not double mul again.
    if (stereo && !sb.dma.stereo) {
        sb.chan->SetFreq(sb.freq / 2);
        sb.dma.mul *= 2;
    } else if (!stereo && sb.dma.stereo) {
        sb.chan->SetFreq(sb.freq);
        sb.dma.mul /= 2;
    } else {
        return;
    }
    UpdateByteRate();
    sb.dma.stereo = stereo;
}

static void DSP_SpeakerSwitch(bool on) {
    if (on == sb.speaker) return;
    sb.speaker = on;
    // The SB16's channel stays enabled; there the switch is just remembered, for command D8h to
    // report.
    if (sb.type == SB_TYPE_SB16) return;
    sb.chan->Enable(on);
    if (on) {
        // The channel plays again, so the silent steps must stop, or both would read the same
        // transfer.
        PIC_RemoveEvents(DMA_Silent_Event);
        DSP_ScheduleEnd();
    }
}

static void DSP_ChangeMode(OutputMode mode) {
    if (sb.mode == mode) return;
    sb.chan->FillUp();
    sb.mode = mode;
}

static void DSP_FinishReset(uint32_t) {
    DSP_ClearOutput();
    // AAh is what programs wait for after a reset to find the card.
    DSP_PutOutput(0xAA);
    sb.dsp.state = DSP_STATE_NORMAL;
}

static void DSP_RemoveEvents() {
    PIC_RemoveEvents(DSP_FinishReset);
    PIC_RemoveEvents(DSP_RaiseIRQEvent);
    PIC_RemoveEvents(END_DMA_Event);
    PIC_RemoveEvents(DMA_Silent_Event);
}

static void DSP_Reset() {
    SB_LowerIRQ();
    // Comes first, since its FillUp may still play what was queued under the mode, rate and counts
    // cleared below.
    DSP_ChangeMode(OUT_NONE);
    sb.dsp.cmd = 0;
    sb.dsp.cmd_len = 0;
    sb.dsp.cmd_in_pos = 0;
    DSP_ClearOutput();
    sb.dsp.write_busy = 0;
    // Nothing the DSP had scheduled outlives the reset.
    DSP_RemoveEvents();
    sb.freq = 22050;
    sb.dma.singlesize = sb.dma.autosize = sb.dma.left = 0;
    sb.dma.remain_size = 0;
    sb.dma.mode = DMA_MODE_NONE;
    sb.dma.stereo = sb.dma.sign = sb.dma.autoinit = false;
    if (sb.dma.chan) sb.dma.chan->request = false;
    sb.irq8_pending = sb.irq16_pending = false;
    // The starting value of the E2h sequence, which has to begin the same way after each reset.
    sb.e2.value = 0xAA;
    sb.e2.count = 0;
    sb.dac.used = 0;
    sb.chan->SetFreq(22050);
}

static void DSP_ResetPortWrite(uint8_t val) {
    // Reset needs a 1 and then a 0. Further 1s while it is held do nothing, and the answer comes
    // 0.02 ms after the 0.
    if (val & 1) {
        if (sb.dsp.state != DSP_STATE_RESET) {
            DSP_Reset();
            sb.dsp.state = DSP_STATE_RESET;
        }
    } else if (sb.dsp.state == DSP_STATE_RESET) {
        sb.dsp.state = DSP_STATE_RESET_WAIT;
        PIC_RemoveEvents(DSP_FinishReset);
        PIC_AddEvent(DSP_FinishReset, 0.02f);
    }
}

static void DSP_ADC_CallBack(DmaChannel* chan, DMAEvent event) {
    if (event != DMA_UNMASKED) return;
    const uint8_t silence = 0x80;
    // Recording delivers silence: the whole block is written at once as 80h, the middle of the
    // unsigned range, followed by the interrupt.
    for (uint32_t n = sb.dma.left; n; --n) chan->Write(1, &silence);
    SB_SignalIRQ(false);
    chan->Register_Callback(nullptr);
}

static void DSP_E2_DMA_CallBack(DmaChannel* chan, DMAEvent event) {
    if (event != DMA_UNMASKED) return;
    const uint8_t val = static_cast<uint8_t>(sb.e2.value);
    // The answer is one byte, so the callback is taken off again before it is written.
    chan->Register_Callback(nullptr);
    chan->Write(1, &val);
}

static const char kNotice[] = "COPYRIGHT (C) CREATIVE TECHNOLOGY LTD, 1992.";

static void DSP_DoCommand() {
    const uint8_t* p = sb.dsp.cmd_in;
    // Low byte first and one less than the length: FFh, 07h gives 1 + 255 + 1792 = 2048. It has a
    // meaning just for the commands that use it.
    const uint32_t length = 1u + p[0] + 256u * p[1];
    const bool sb2up = sb.type != SB_TYPE_SB1;
    const bool sb16 = sb.type == SB_TYPE_SB16;
    const bool pro = sb.type == SB_TYPE_PRO1 || sb.type == SB_TYPE_PRO2;
    switch (sb.dsp.cmd) {
        case 0x04:
            if (sb16) {
                ASP_init_in_progress = (p[0] & 0xF1) == 0xF1;
            } else {
                DSP_ClearOutput();
                DSP_PutOutput(pro ? 0x7B : sb.type == SB_TYPE_SB2 ? 0x88 : 0xFF);
            }
            break;
        case 0x08:
            if (sb16 && p[0] == 3) DSP_PutOutput(0x18);
            break;
        case 0x0E:
            if (sb16) ASP_regs[p[0]] = p[1];
            break;
        case 0x0F:
            if (sb16) {
                // During the set-up begun by command 04h this register flips its bits on each
                // read.
                if (ASP_init_in_progress && p[0] == 0x83) ASP_regs[0x83] = static_cast<uint8_t>(~ASP_regs[0x83]);
                DSP_PutOutput(ASP_regs[p[0]]);
            }
            break;
        case 0x10:
            DSP_ChangeMode(OUT_DAC);
            // Each sample is stored twice, so used stays even and one free place means two. FFh
            // becomes 32512, 80h becomes 0.
            if (sb.dac.used < kDacSamples) {
                const int16_t s = static_cast<int16_t>(static_cast<int8_t>(p[0] ^ 0x80) * 256);
                sb.dac.data[sb.dac.used++] = s;
                sb.dac.data[sb.dac.used++] = s;
            }
            break;
        case 0x14:
        case 0x15:
        case 0x91:
            // 91h has no parameters of its own and takes the bytes still in cmd_in, such as those
            // of an earlier 48h. Clearing cmd_in after a command would break this.
            sb.dma.singlesize = length;
            DSP_StartClassicDMA(DMA_MODE_PCM8, false);
            break;
        case 0x16:
        case 0x17:
            if (sb.dsp.cmd == 0x17) sb.adpcm.haveref = true;
            sb.dma.singlesize = length;
            DSP_StartClassicDMA(DMA_MODE_ADPCM2, false);
            break;
        case 0x1C:
        case 0x90:
            // Auto-init takes its block length from command 48h, which has to come first.
            if (sb2up) DSP_StartClassicDMA(DMA_MODE_PCM8, true);
            break;
        case 0x20: DSP_PutOutput(0x7F); break;
        case 0x24:
            if (DmaChannel* chan = GetDMAChannel(sb.hw.dma8)) {
                sb.dma.sign = false;
                sb.dma.left = length;
                chan->Register_Callback(DSP_ADC_CallBack);
            }
            break;
        case 0x38:
            if (sb.midi) MIDI_RawOutByte(p[0]);
            break;
        // The parameter is a time constant: 165 gives 1000000 / 91 = 10989 Hz. The divisor is at
        // least 1, as a byte ends at 255.
        case 0x40: DSP_SetRate(1000000u / (256u - p[0])); break;
        case 0x41:
        case 0x42:
            // High byte first, the other way round from the lengths: ACh, 44h is 44100.
            if (sb16) DSP_SetRate(256u * p[0] + p[1]);
            break;
        case 0x48:
            if (sb2up) sb.dma.autosize = length;
            break;
        case 0x74:
        case 0x75:
            if (sb.dsp.cmd == 0x75) sb.adpcm.haveref = true;
            sb.dma.singlesize = length;
            DSP_StartClassicDMA(DMA_MODE_ADPCM4, false);
            break;
        case 0x76:
        case 0x77:
            if (sb.dsp.cmd == 0x77) sb.adpcm.haveref = true;
            sb.dma.singlesize = length;
            DSP_StartClassicDMA(DMA_MODE_ADPCM3, false);
            break;
        case 0x7D:
            if (sb2up) {
                sb.adpcm.haveref = true;
                DSP_StartClassicDMA(DMA_MODE_ADPCM4, true);
            }
            break;
        case 0x80:
            // One silence block at a time, and none at a rate of 0.
            PIC_RemoveSpecificEvents(DSP_RaiseIRQEvent, kSilenceBlock);
            if (sb.freq)
                PIC_AddEvent(DSP_RaiseIRQEvent, 1000.0f * static_cast<float>(length) / static_cast<float>(sb.freq),
                             kSilenceBlock);
            break;
        case 0xD0:
        case 0xD5:
            if (sb.dsp.cmd == 0xD0 || sb16) {
                DSP_ChangeMode(OUT_DMA_PAUSED);
                // Without this the scheduled end would fire during the pause, read the rest of the
                // block and interrupt.
                PIC_RemoveEvents(END_DMA_Event);
            }
            break;
        case 0xD1: DSP_SpeakerSwitch(true); break;
        case 0xD3: DSP_SpeakerSwitch(false); break;
        case 0xD4:
        case 0xD6:
            // Continuing requires a pause before it. It goes back to the masked state and
            // registers the callback anew, the same way a transfer starts.
            if ((sb.dsp.cmd == 0xD4 || sb16) && sb.mode == OUT_DMA_PAUSED) {
                DSP_ChangeMode(OUT_DMA_MASKED);
                if (sb.dma.chan) sb.dma.chan->Register_Callback(DSP_DMA_CallBack);
            }
            break;
        case 0xD8:
            if (sb2up) {
                DSP_ClearOutput();
                DSP_PutOutput(sb.speaker ? 0xFF : 0x00);
            }
            break;
        case 0xD9:
        case 0xDA:
            // Lets the running block finish; GenerateDMASound then sees no auto-init and stops
            // instead of reloading.
            if ((sb.dsp.cmd == 0xDA && sb2up) || sb16) sb.dma.autoinit = false;
            break;
        case 0xE0:
            DSP_ClearOutput();
            // Programs send a byte and expect its complement to detect the DSP: C6h comes back as
            // 39h.
            DSP_PutOutput(static_cast<uint8_t>(~p[0]));
            break;
        case 0xE1: {
            DSP_ClearOutput();
            static const uint8_t versions[8][2] = {{0, 0}, {1, 5}, {3, 0}, {2, 1}, {3, 2}, {0, 0}, {4, 5}, {0, 0}};
            DSP_PutOutput(versions[sb.type & 7][0]);
            DSP_PutOutput(versions[sb.type & 7][1]);
            break;
        }
        case 0xE2:
            // After a reset the value is 170. A first parameter of 01h adds 1 and then -106, so
            // 65, or 41h, is what the DMA write delivers.
            for (int i = 0; i < 8; ++i)
                if ((p[0] >> i) & 1) sb.e2.value += E2_incr_table[sb.e2.count % 4][i];
            sb.e2.value += E2_incr_table[sb.e2.count % 4][8];
            ++sb.e2.count;
            if (DmaChannel* chan = GetDMAChannel(sb.hw.dma8)) chan->Register_Callback(DSP_E2_DMA_CallBack);
            break;
        case 0xE3:
            DSP_ClearOutput();
            // The loop covers the array, so the closing zero is sent as well: 45 bytes, which fit
            // into the 64 of the queue.
            for (const char c : kNotice) DSP_PutOutput(static_cast<uint8_t>(c));
            break;
        case 0xE4: sb.dsp.test_register = p[0]; break;
        case 0xE8:
            DSP_ClearOutput();
            DSP_PutOutput(sb.dsp.test_register);
            break;
        // Slightly delayed, so that the program gets to run on after its port write before the
        // interrupt arrives.
        case 0xF2: PIC_AddEvent(DSP_RaiseIRQEvent, 0.01f); break;
        case 0xF3:
            if (sb16) SB_SignalIRQ(true);
            break;
        case 0xF8:
            DSP_ClearOutput();
            DSP_PutOutput(0);
            break;
        case 0xF9:
            if (sb16) DSP_PutOutput(p[0] == 0x0E ? 0xFF : p[0] == 0x0F ? 0x07 : p[0] == 0x37 ? 0x38 : 0x00);
            break;
        default:
            // Older cards take these codes as commands without parameters and ignore them; their
            // length table has 0 there.
            if (sb.dsp.cmd >= 0xB0 && sb.dsp.cmd <= 0xCF && sb16)
                DSP_StartGenericDMA(sb.dsp.cmd, p[0], 1u + p[1] + 256u * p[2]);
            break;
    }
    // A cmd of 0 makes DSP_WriteByte take the next byte as a command.
    sb.dsp.cmd = 0;
    sb.dsp.cmd_len = 0;
    sb.dsp.cmd_in_pos = 0;
}

static void DSP_WriteByte(uint8_t val) {
    if (!sb.dsp.cmd) {
        sb.dsp.cmd = val;
        // 14h, FFh, 07h: the first byte sets a length of 2, the third completes the command and
        // runs it with 2048 units.
        sb.dsp.cmd_len = (sb.type == SB_TYPE_SB16 ? DSP_cmd_len_sb16 : DSP_cmd_len_sb)[val];
        sb.dsp.cmd_in_pos = 0;
        if (!sb.dsp.cmd_len) DSP_DoCommand();
    } else {
        sb.dsp.cmd_in[sb.dsp.cmd_in_pos++] = val;
        if (sb.dsp.cmd_in_pos >= sb.dsp.cmd_len) DSP_DoCommand();
    }
}

static void SBLASTER_CallBack(uint32_t len) {
    switch (sb.mode) {
        case OUT_DAC:
            // No direct sample since the last pull ends this mode; the next 10h command switches
            // it on again.
            if (!sb.dac.used) {
                sb.mode = OUT_NONE;
                return;
            }
            // Direct samples come without a known rate, so those collected since the last pull are
            // spread over the time asked for.
            sb.chan->AddStretched(sb.dac.used, sb.dac.data);
            sb.dac.used = 0;
            break;
        case OUT_DMA: {
            // Rounded up, so that small requests still move forward: 100 samples of 3-bit ADPCM
            // need 34 bytes, which decode to 102.
            uint32_t units = static_cast<uint32_t>((static_cast<uint64_t>(len) * sb.dma.mul + 16383) >> 14);
            units = std::min(units, sb.dma.left);
            GenerateDMASound(units);
            break;
        }
        // Masked, paused and idle all give silence, without touching the transfer's count.
        default: sb.chan->AddSilence(); break;
    }
}

// ---- The mixer chip ----

static float Gain(uint8_t level) {
    // Steps below full volume, turned into decibels in d. On the Pro, level 27 is 4 steps and 3
    // dB, a gain of 0.71, and more than 27 steps are silent; other cards lose 2 dB a step, so
    // level 30 gives 0.79.
    const int32_t c = 31 - level;
    float d;
    if (sb.type == SB_TYPE_PRO1 || sb.type == SB_TYPE_PRO2) {
        if (c == 0) return 1.0f;
        if (c > 27) return 0.0f;
        int32_t a = c;
        if (c < 16) a -= 1;
        if (c > 16) a += 1;
        if (c == 24) a += 2;
        d = static_cast<float>(a);
    } else {
        d = static_cast<float>(c > 20 ? 2 * c - 1 : 2 * c);
    }
    return std::pow(10.0f, -0.05f * d);
}

void CTMIXER_UpdateVolumes() {
    // With the mixer switched off in the configuration, programs can still write and read the
    // registers but change no volume.
    if (!sb.mixer.enabled) return;
    const float ml = Gain(sb.mixer.master[0]), mr = Gain(sb.mixer.master[1]);
    const struct {
        const char* name;
        const uint8_t* level;
    } sources[] = {{"SB", sb.mixer.dac}, {"FM", sb.mixer.fm}, {"CDAUDIO", sb.mixer.cda}};
    // The master gain multiplies each source's own, side by side. A source with no channel
    // installed is passed over.
    for (const auto& s : sources)
        if (MixerChannel* chan = MIXER_FindChannel(s.name)) chan->SetVolume(ml * Gain(s.level[0]), mr * Gain(s.level[1]));
}

static bool IsPro() { return sb.type == SB_TYPE_PRO1 || sb.type == SB_TYPE_PRO2; }

static bool StoresUnhandled(uint8_t index) {
    // Registers outside these ranges do not keep what is written and read back as 0Ah.
    return (IsPro() && index == 0x0C) || (sb.type == SB_TYPE_SB16 && index >= 0x3B && index <= 0x47);
}

static void SetPro(uint8_t* pair, uint8_t val, uint8_t f) {
    // The high half of the byte is left, the low half right, widened to five bits by f. C8h gives
    // 27 and 19 on the Pro, 25 and 17 on the SB16.
    pair[0] = static_cast<uint8_t>(((val & 0xF0) >> 3) | f);
    pair[1] = static_cast<uint8_t>(((val & 0x0F) << 1) | f);
}

static void SetBoth(uint8_t* pair, uint8_t val, uint8_t f) {
    pair[0] = pair[1] = static_cast<uint8_t>(((val & 0x0F) << 1) | f);
}

// The level behind each SB16 register 30h to 3Ah.
static uint8_t* Sb16Level(uint8_t index) {
    uint8_t* const levels[11] = {&sb.mixer.master[0], &sb.mixer.master[1], &sb.mixer.dac[0], &sb.mixer.dac[1],
                                 &sb.mixer.fm[0],     &sb.mixer.fm[1],     &sb.mixer.cda[0], &sb.mixer.cda[1],
                                 &sb.mixer.lin[0],    &sb.mixer.lin[1],    &sb.mixer.mic};
    // The index must lie within 30h to 3Ah, which both callers check.
    return levels[index - 0x30];
}

static void CTMIXER_Write(uint8_t val) {
    const uint8_t f = sb.type == SB_TYPE_SB16 ? 1 : 3;
    const uint8_t index = sb.mixer.index;
    switch (index) {
        case 0x00:
            for (uint8_t* pair : {sb.mixer.dac, sb.mixer.fm, sb.mixer.cda, sb.mixer.master}) pair[0] = pair[1] = 31;
            break;
        case 0x02: SetBoth(sb.mixer.master, val, f); break;
        case 0x04: SetPro(sb.mixer.dac, val, f); break;
        case 0x06: SetBoth(sb.mixer.fm, val, f); break;
        case 0x08: SetBoth(sb.mixer.cda, val, f); break;
        // No channel is scaled by the microphone level, so it returns without updating the
        // volumes; the line input does the same.
        case 0x0A: sb.mixer.mic = static_cast<uint8_t>(((val & 7) << 2) | f); return;
        case 0x0E:
            sb.mixer.filtered = val & 0x20;
            sb.mixer.stereo = val & 0x02;
            // A stereo change during a transfer takes effect at once on rate and byte count.
            DSP_SetStereo(sb.mixer.stereo);
            return;
        case 0x22: SetPro(sb.mixer.master, val, f); break;
        case 0x26: SetPro(sb.mixer.fm, val, f); break;
        case 0x28: SetPro(sb.mixer.cda, val, f); break;
        case 0x2E: SetPro(sb.mixer.lin, val, f); return;
        case 0x80:
            // Of several bits set the lowest wins. None leaves FFh, on which IrqWired keeps the
            // controller untouched.
            sb.hw.irq = (val & 1) ? 2 : (val & 2) ? 5 : (val & 4) ? 7 : (val & 8) ? 10 : 0xFF;
            return;
        case 0x81:
            sb.hw.dma8 = (val & 1) ? 0 : (val & 2) ? 1 : (val & 8) ? 3 : 0xFF;
            sb.hw.dma16 = (val & 0x20) ? 5 : (val & 0x40) ? 6 : (val & 0x80) ? 7 : 0xFF;
            return;
        default:
            if (index >= 0x30 && index <= 0x3A) {
                if (sb.type != SB_TYPE_SB16) return;
                *Sb16Level(index) = val >> 3;
                // From 38h on come the line and microphone levels, which affect no channel.
                if (index >= 0x38) return;
                break;
            }
            if (StoresUnhandled(index)) sb.mixer.unhandled[index] = val;
            return;
    }
    CTMIXER_UpdateVolumes();
}

static uint8_t ProRead(const uint8_t* pair) {
    // Reverses SetPro. After C8h is written, an SB16 reads back C8h, while on the Pro the unused
    // low bits read as ones and give D9h.
    return static_cast<uint8_t>(((pair[0] & 0x1E) << 3) | ((pair[1] & 0x1E) >> 1) | (IsPro() ? 0x11 : 0));
}

static uint8_t DmaSelect() {
    uint8_t r = sb.hw.dma8 == 0 ? 0x01 : sb.hw.dma8 == 1 ? 0x02 : sb.hw.dma8 == 3 ? 0x08 : 0;
    r |= sb.hw.dma16 == 5 ? 0x20 : sb.hw.dma16 == 6 ? 0x40 : sb.hw.dma16 == 7 ? 0x80 : 0;
    return r;
}

static uint8_t CTMIXER_Read() {
    const uint8_t index = sb.mixer.index;
    switch (index) {
        case 0x00: return 0;
        case 0x02: return (sb.mixer.master[1] >> 1) & 0x0E;
        case 0x06: return (sb.mixer.fm[1] >> 1) & 0x0E;
        case 0x08: return (sb.mixer.cda[1] >> 1) & 0x0E;
        case 0x04: return ProRead(sb.mixer.dac);
        case 0x22: return ProRead(sb.mixer.master);
        case 0x26: return ProRead(sb.mixer.fm);
        case 0x28: return ProRead(sb.mixer.cda);
        case 0x2E: return ProRead(sb.mixer.lin);
        case 0x0A: return (sb.mixer.mic >> 2) & (sb.type == SB_TYPE_SB16 ? 7 : 6);
        case 0x0E: return 0x11 | (sb.mixer.stereo ? 0x02 : 0) | (sb.mixer.filtered ? 0x20 : 0);
        case 0x80:
            switch (sb.hw.irq) {
                case 2: return 0x01;
                case 5: return 0x02;
                case 7: return 0x04;
                case 10: return 0x08;
                default: return DmaSelect();
            }
        case 0x81: return DmaSelect();
        case 0x82:
            // Tells a handler on the shared line whether the 8-bit or the 16-bit side raised the
            // interrupt.
            return (sb.irq8_pending ? 1 : 0) | (sb.irq16_pending ? 2 : 0) | (sb.type == SB_TYPE_SB16 ? 0x20 : 0);
        default:
            if (index >= 0x30 && index <= 0x3A)
                return sb.type == SB_TYPE_SB16 ? static_cast<uint8_t>(*Sb16Level(index) << 3) : 0x0A;
            return StoresUnhandled(index) ? sb.mixer.unhandled[index] : 0x0A;
    }
}

// ---- Ports ----

static uint32_t read_sb(uint32_t port, uint32_t) {
    switch (port - sb.hw.base) {
        case 0x04: return sb.mixer.index;
        case 0x05: return CTMIXER_Read();
        case 0x0A: return DSP_ReadOutput();
        case 0x0C:
            if (sb.dsp.state != DSP_STATE_NORMAL) return 0xFF;
            // Ready and busy alternate in runs of eight reads, so programs that wait for either
            // state of bit 7 get on.
            return (++sb.dsp.write_busy & 8) ? 0xFF : 0x7F;
        case 0x0E:
            // Reading this port acknowledges the 8-bit interrupt, and SB_SignalIRQ can raise the
            // next. Bit 7 of the result tells whether output is waiting.
            if (sb.irq8_pending) {
                sb.irq8_pending = false;
                SB_LowerIRQ();
            }
            return sb.dsp.out.used ? 0xFF : 0x7F;
        case 0x0F: sb.irq16_pending = false; return 0xFF;
        default: return 0xFF;
    }
}

static void write_sb(uint32_t port, uint32_t val, uint32_t) {
    const uint8_t v = static_cast<uint8_t>(val);
    switch (port - sb.hw.base) {
        case 0x04: sb.mixer.index = v; break;
        case 0x05: CTMIXER_Write(v); break;
        case 0x06: DSP_ResetPortWrite(v); break;
        case 0x0C: DSP_WriteByte(v); break;
        default: break;
    }
}

// With no OPL chip at 388h, the last byte written there is kept in adlib_commandreg.
static void adlib_gusforward(uint32_t, uint32_t val, uint32_t) { adlib_commandreg = static_cast<uint8_t>(val & 0xFF); }

bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    // Callers get zeros along with false when there is no card.
    base = irq = dma = 0;
    if (sb.type == SB_TYPE_NONE) return false;
    base = sb.hw.base;
    irq = sb.hw.irq;
    dma = sb.hw.dma8;
    return true;
}

// ---- The module ----

class SBLASTER : public Module_base {
public:
    explicit SBLASTER(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        sb.hw.base = static_cast<uint32_t>(static_cast<int32_t>(section->Get_hex("sbbase")));
        sb.hw.irq = static_cast<uint32_t>(section->Get_int("irq"));
        sb.hw.dma8 = Channel(section->Get_int("dma"));
        sb.hw.dma16 = Channel(section->Get_int("hdma"));
        sb.mixer.enabled = section->Get_bool("sbmixer");
        sb.mixer.stereo = false;
        Find_Type_And_Opl(section, sb.type, oplMode);

        switch (oplMode) {
            case OPL_MODE_NONE: writePorts[0].Install(0x388, adlib_gusforward, IO_WIDTH_BYTE); break;
            case OPL_MODE_CMS:
                writePorts[0].Install(0x388, adlib_gusforward, IO_WIDTH_BYTE);
                CMS_Init(section);
                break;
            case OPL_MODE_OPL2:
                CMS_Init(section);
                OPL_Init(section, oplMode);
                break;
            default: OPL_Init(section, oplMode); break;
        }
        // These types have no DSP, so sb.chan is not installed and no ports at the base are
        // claimed. The destructor stops at the same test.
        if (sb.type == SB_TYPE_NONE || sb.type == SB_TYPE_GB) return;

        // Must exist before DSP_Reset below, which sets the channel's rate.
        sb.chan = channelOwner.Install(&SBLASTER_CallBack, 22050, "SB");
        sb.dsp.out.lastval = 0xAA;
        sb.dsp.state = DSP_STATE_NORMAL;
        // DSP_Reset follows this pointer if it is set, so one from an earlier module has to go
        // first.
        sb.dma.chan = nullptr;
        sb.mode = OUT_NONE;

        for (uint32_t i = 4; i <= 0xF; ++i) {
            if (i == 8 || i == 9) continue;
            // The first two models have no mixer chip, so base+4 and base+5 stay unclaimed.
            if ((i == 4 || i == 5) && (sb.type == SB_TYPE_SB1 || sb.type == SB_TYPE_SB2)) continue;
            readPorts[i].Install(sb.hw.base + i, read_sb, IO_WIDTH_BYTE);
            writePorts[i].Install(sb.hw.base + i, write_sb, IO_WIDTH_BYTE);
        }
        std::memset(ASP_regs, 0, sizeof(ASP_regs));
        ASP_regs[5] = 0x01;
        ASP_regs[9] = 0xF8;

        DSP_Reset();
        for (uint8_t* pair : {sb.mixer.dac, sb.mixer.fm, sb.mixer.cda, sb.mixer.master}) pair[0] = pair[1] = 31;
        CTMIXER_UpdateVolumes();

        sb.speaker = false;
        // Before the SB16 the speaker starts switched off and command D1h enables the channel.
        sb.chan->Enable(sb.type == SB_TYPE_SB16);

        char line[80];
        // Programs read the card's settings from this variable. The address is written in hex
        // without a prefix, as in A220 I7 D1.
        std::snprintf(line, sizeof(line), "SET BLASTER=A%x I%u D%u", static_cast<unsigned>(sb.hw.base),
                      static_cast<unsigned>(sb.hw.irq), static_cast<unsigned>(sb.hw.dma8));
        std::string text = line;
        if (sb.type == SB_TYPE_SB16) text += " H" + std::to_string(sb.hw.dma16);
        text += " T" + std::to_string(static_cast<unsigned>(sb.type));
        blasterLine.Install(text);

        sb.midi = MIDI_Available();
    }

    ~SBLASTER() override {
        // Shuts down exactly the chips the constructor started for this mode.
        switch (oplMode) {
            case OPL_MODE_CMS: CMS_ShutDown(section); break;
            case OPL_MODE_OPL2:
                CMS_ShutDown(section);
                OPL_ShutDown(section);
                break;
            case OPL_MODE_DUALOPL2:
            case OPL_MODE_OPL3:
            case OPL_MODE_OPL3GOLD: OPL_ShutDown(section); break;
            default: break;
        }
        if (sb.type == SB_TYPE_NONE || sb.type == SB_TYPE_GB) return;
        // Needs sb.chan, so it runs before the pointers are cleared. It also removes the scheduled
        // events that would use them.
        DSP_Reset();
        // No callback of the card stays on a DMA channel once its channel is gone.
        for (uint8_t n = 0; n < 8; ++n) {
            DmaChannel* chan = GetDMAChannel(n);
            if (chan && (chan->callback == DSP_DMA_CallBack || chan->callback == DSP_ADC_CallBack ||
                         chan->callback == DSP_E2_DMA_CallBack))
                chan->callback = nullptr;
        }
        sb.dma.chan = nullptr;
        sb.chan = nullptr;
    }

    static void Find_Type_And_Opl(Section_prop* config, SB_TYPES& type, OPL_Mode& opl_mode) {
        const char* t = config->Get_string("sbtype");
        if (!strcasecmp(t, "sb1")) type = SB_TYPE_SB1;
        else if (!strcasecmp(t, "sb2")) type = SB_TYPE_SB2;
        else if (!strcasecmp(t, "sbpro1")) type = SB_TYPE_PRO1;
        else if (!strcasecmp(t, "sbpro2")) type = SB_TYPE_PRO2;
        else if (!strcasecmp(t, "gb")) type = SB_TYPE_GB;
        else if (!strcasecmp(t, "none")) type = SB_TYPE_NONE;
        else type = SB_TYPE_SB16;
        // 16-bit DMA needs the second controller; without it or an EGA or VGA machine, the card
        // falls back to the second Pro.
        if (type == SB_TYPE_SB16 &&
            !((machine == MACHINE_EGA || machine == MACHINE_VGA) && SecondDMAControllerAvailable()))
            type = SB_TYPE_PRO2;

        const char* o = config->Get_string("oplmode");
        if (!strcasecmp(o, "none")) opl_mode = OPL_MODE_NONE;
        else if (!strcasecmp(o, "cms")) opl_mode = OPL_MODE_CMS;
        else if (!strcasecmp(o, "opl2")) opl_mode = OPL_MODE_OPL2;
        else if (!strcasecmp(o, "dualopl2")) opl_mode = OPL_MODE_DUALOPL2;
        else if (!strcasecmp(o, "opl3")) opl_mode = OPL_MODE_OPL3;
        else if (!strcasecmp(o, "opl3gold")) opl_mode = OPL_MODE_OPL3GOLD;
        else {
            // Any other setting picks the chip that suits the card. The type is final by now, so
            // an SB16 that fell back is treated as a Pro.
            switch (type) {
                case SB_TYPE_NONE: opl_mode = OPL_MODE_NONE; break;
                case SB_TYPE_SB1:
                case SB_TYPE_SB2: opl_mode = OPL_MODE_OPL2; break;
                case SB_TYPE_PRO1: opl_mode = OPL_MODE_DUALOPL2; break;
                case SB_TYPE_GB: opl_mode = OPL_MODE_CMS; break;
                default: opl_mode = OPL_MODE_OPL3; break;
            }
        }
    }

private:
    // Negative or too large numbers become FFh, the mark for no channel.
    static uint8_t Channel(int32_t n) { return (n < 0 || n >= 255) ? 0xFF : static_cast<uint8_t>(n); }

    IO_ReadHandleObject readPorts[0x10];
    // Indexed by the offset from the base. The DSP and mixer ports start at 4, which leaves entry
    // 0 free for port 388h.
    IO_WriteHandleObject writePorts[0x10];
    AutoexecObject blasterLine;
    MixerObject channelOwner;
    // Kept after construction, so that the destructor knows what to shut down.
    OPL_Mode oplMode = OPL_MODE_NONE;
};

static SBLASTER* test = nullptr;

static void SBLASTER_ShutDown(Section*) {
    delete test;
    test = nullptr;
}

void SBLASTER_Init(Section* sec) {
    test = new SBLASTER(sec);
    sec->AddDestroyFunction(&SBLASTER_ShutDown, true);
}
