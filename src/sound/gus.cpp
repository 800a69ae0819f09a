// Gravis UltraSound at gusbase: the GF1's register file behind B+103h-105h, sample memory through
// B+107h or DMA, 32 voices mixed into one stereo channel whose rate follows the active voices.
#include "sound/gus.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "shell/shell.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"

// Emulates the card's registers and renders its voices from sample memory. Port writes choose a
// voice and a register and hold the data until ExecuteGlobalRegister applies it; the mixer
// callback then sums the active voices, block by block, into one stereo stream. Voices that reach
// an end set bits in shared pending masks, which updateVoiceIrq turns into status bits and an
// interrupt. Nearly everything lives in myGUS, the voice array and the sample memory, so the
// module must make the tables and voices before its first reset and reset before deleting the
// voices.
static const uint32_t kVoices = 32;
// Wraps an address correctly only while the memory size is a power of two.
static const uint32_t kMemMask = GUS_MEMSIZE - 1;
static const uint32_t kMaxFrames = 16384;
static const uint32_t kVolIndexMax = 4095;
static const float kTimer1TickMs = 0.080f;
static const float kTimer2TickMs = 0.320f;
// The output rate is 1000000 / (this * voices): 14 voices give 44100 Hz and 32 give 19294 Hz.
static const double kVoiceClockUs = 1.619695497;  // output period per active voice
static const uint8_t kIrqTable[8] = {0, 2, 5, 3, 7, 11, 12, 15};
static const uint8_t kDmaTable[8] = {0, 1, 3, 5, 6, 7, 0, 0};

// Control bits shared by the wave and volume control registers.
enum : uint8_t {
    // A wave or ramp moves only while this bit and CTRL_STOP are both clear, hence the many tests
    // against 3.
    CTRL_STOPPED = 0x01,
    CTRL_STOP = 0x02,
    CTRL_16BIT = 0x04,  // wave: 16-bit samples; volume: rollover
    CTRL_LOOP = 0x08,
    CTRL_BIDIR = 0x10,
    CTRL_IRQ = 0x20,
    CTRL_BACKWARD = 0x40,
};
static const uint8_t kIrqTimer1 = 0x04, kIrqWave = 0x20, kIrqRamp = 0x40, kIrqDma = 0x80;
// Lies above the eight register bits, so the flag can share dmaControl with them; a read of 41h
// shows it as bit 6.
static const uint16_t kDmaDone = 0x100;
// 41h bits.
static const uint16_t kDmaEnable = 0x01, kDmaToGuest = 0x02, kDma16BitAddr = 0x04, kDmaIrq = 0x20,
                      kDma16BitData = 0x40, kDmaFlipSign = 0x80;

GusState myGUS;
uint8_t* gusMemory = nullptr;
static uint16_t vol16bit[4096];
// In the units of a voice's volume, where 1024 is one step in vol16bit.
static uint32_t panAttenuation[16];
static MixerChannel* gusMixerChannel = nullptr;
// Summed in 64 bits so that full-scale voices saturate at 32 bits instead of wrapping.
static int64_t mixSums[kMaxFrames][2];
static int32_t mixOut[kMaxFrames][2];

static inline uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

// A 16-bit sample at an even address of the sample memory (hosts are little-endian).
static inline int32_t Word(uint32_t a) {
    int16_t w;
    std::memcpy(&w, gusMemory + a, sizeof w);
    return w;
}

static void updateVoiceIrq();
static void GUS_DMA_Callback(DmaChannel* chan, DMAEvent event);

// ---- Voices ----

class GUSChannels {
public:
    // irqBit is the voice's place in the pending masks, so num must stay below 32.
    explicit GUSChannels(uint8_t num) : voiceNumber(num), irqBit(1u << num) {}

    // Fixed point with 9 fraction bits under a 20-bit address: 512 is address 1.
    uint32_t loopStart = 0, loopEnd = 0, position = 0;
    // Added per output frame in the same units; 512 plays one sample per frame.
    uint32_t step = 0;
    uint8_t voiceControl = 3;
    uint32_t volumeStart = 0, volumeEnd = 0, volume = 0;
    uint32_t volumeStep = 0;
    uint8_t volumeControl = 3;
    uint8_t pan = 7;
    uint8_t voiceNumber;
    uint32_t irqBit;
    uint32_t panLeft = 0, panRight = 0;
    int32_t gainLeft = 0, gainRight = 0;

    // Volume and attenuation are logarithmic, so panning is a subtraction before the table turns
    // the result into a linear factor of 0 to 8192.
    static int32_t Gain(uint32_t vol, uint32_t attenuation) {
        if (vol <= attenuation) return 0;
        // A ramp reflected past its end can leave the volume anywhere in 32 bits.
        uint32_t index = (vol - attenuation) >> 10;
        if (index > kVolIndexMax) index = kVolIndexMax;
        return vol16bit[index];
    }
    void UpdateGains() {
        gainLeft = Gain(volume, panLeft);
        gainRight = Gain(volume, panRight);
    }
    void SetPan(uint8_t value) {
        pan = value;
        // The two indexes add up to 15. Pan 0 gives the left no attenuation and silences the
        // right, and pan 15 does the reverse.
        panLeft = panAttenuation[15 - (value & 15)];
        panRight = panAttenuation[value & 15];
        UpdateGains();
    }
    void WriteWaveCtrl(uint8_t value) {
        const uint32_t old = myGUS.waveIrqPending;
        voiceControl = value & 0x7F;
        // Bit 7 is not stored but becomes the pending bit: A0h makes the voice's interrupt
        // pending, 20h clears it. A change re-evaluates the interrupt at once.
        if ((value & 0xA0) == 0xA0) myGUS.waveIrqPending |= irqBit;
        else myGUS.waveIrqPending &= ~irqBit;
        if (old != myGUS.waveIrqPending) updateVoiceIrq();
    }
    void WriteRampCtrl(uint8_t value) {
        const uint32_t old = myGUS.rampIrqPending;
        volumeControl = value & 0x7F;
        if ((value & 0xA0) == 0xA0) myGUS.rampIrqPending |= irqBit;
        else myGUS.rampIrqPending &= ~irqBit;
        if (old != myGUS.rampIrqPending) updateVoiceIrq();
    }
    // Bit 7 is put back from the pending mask, which rendering may have changed since the last
    // write.
    uint8_t ReadWaveCtrl() const { return voiceControl | ((myGUS.waveIrqPending & irqBit) ? 0x80 : 0); }
    uint8_t ReadRampCtrl() const { return volumeControl | ((myGUS.rampIrqPending & irqBit) ? 0x80 : 0); }

    // Scales to 16 bits and interpolates with the 9 fraction bits: 10 and 20 at fraction 256 give
    // 2560 + 1280 = 3840. From step 512 on, the nearest lower sample is used alone.
    int32_t Sample8() const {
        const uint32_t p = position >> 9;
        const int32_t b0 = static_cast<int8_t>(gusMemory[p]);
        if (step >= 512) return b0 * 256;
        const int32_t b1 = static_cast<int8_t>(gusMemory[(p + 1) & kMemMask]);
        return b0 * 256 + (((b1 - b0) * 256 * static_cast<int32_t>(position & 511)) >> 9);
    }
    int32_t Sample16() const {
        const uint32_t p = position >> 9;
        // For 16-bit data the top two address bits select a 256 KB bank and the rest is doubled
        // inside it: 40001h becomes 40002h.
        const uint32_t a = (p & 0xC0000) | ((p * 2) & 0x3FFFE);
        const int32_t w0 = Word(a);
        if (step >= 512) return w0;
        const int32_t w1 = Word((a + 2) & 0xFFFFE);
        return w0 + (((w1 - w0) * static_cast<int32_t>(position & 511)) >> 9);
    }

    void WaveUpdate() {
        int32_t overshoot;
        if (voiceControl & CTRL_BACKWARD) {
            position -= step;
            // The difference is taken as signed, so a position that has wrapped below 0 still
            // counts as past the start: start 0 and position 100 less step 200 give an overshoot
            // of 100.
            overshoot = static_cast<int32_t>(loopStart - position);
        } else {
            position += step;
            overshoot = static_cast<int32_t>(position - loopEnd);
        }
        if (overshoot >= 0) {
            if (voiceControl & CTRL_IRQ) myGUS.waveIrqPending |= irqBit;
            // With rollover set, the interrupt is still raised but the position runs on past the
            // end.
            if (!(volumeControl & CTRL_16BIT)) {
                if (voiceControl & CTRL_LOOP) {
                    // The direction flips first, as it decides which end the overshoot is measured
                    // from. With a loop of 1000 to 5000 and position 5200, a plain loop goes on at
                    // 1200 and a bidirectional one at 4800, backward.
                    if (voiceControl & CTRL_BIDIR) voiceControl ^= CTRL_BACKWARD;
                    position = (voiceControl & CTRL_BACKWARD) ? loopEnd - static_cast<uint32_t>(overshoot)
                                                              : loopStart + static_cast<uint32_t>(overshoot);
                } else {
                    voiceControl |= CTRL_STOPPED;
                    position = (voiceControl & CTRL_BACKWARD) ? loopStart : loopEnd;
                }
            }
        }
        // Keeps 29 bits, so that position >> 9 stays a 20-bit address.
        position &= 0x1FFFFFFF;
    }

    // Moves the volume as WaveUpdate moves the position, once per frame, then refreshes the gains
    // that depend on it.
    void RampUpdate() {
        if (volumeControl & 3) return;
        int32_t overshoot;
        if (volumeControl & CTRL_BACKWARD) {
            volume -= volumeStep;
            overshoot = static_cast<int32_t>(volumeStart - volume);
        } else {
            volume += volumeStep;
            overshoot = static_cast<int32_t>(volume - volumeEnd);
        }
        if (overshoot >= 0) {
            if (volumeControl & CTRL_IRQ) myGUS.rampIrqPending |= irqBit;
            if (volumeControl & CTRL_LOOP) {
                if (volumeControl & CTRL_BIDIR) volumeControl ^= CTRL_BACKWARD;
                volume = (volumeControl & CTRL_BACKWARD) ? volumeEnd - static_cast<uint32_t>(overshoot)
                                                         : volumeStart + static_cast<uint32_t>(overshoot);
            } else {
                volumeControl |= CTRL_STOPPED;
                volume = (volumeControl & CTRL_BACKWARD) ? volumeStart : volumeEnd;
            }
        }
        UpdateGains();
    }

    template <bool wide>
    int32_t Fetch() const {
        return wide ? Sample16() : Sample8();
    }

    // A ramp on the volume: the gains change every frame.
    template <bool wide>
    void RenderRamping(int64_t (*buffer)[2], uint32_t frames) {
        for (uint32_t i = 0; i < frames; ++i) {
            if (myGUS.dacEnabled && (gainLeft | gainRight)) {
                const int32_t s = Fetch<wide>();
                buffer[i][0] += s * gainLeft;
                buffer[i][1] += s * gainRight;
            }
            // The wave may stand still while the ramp runs; the sample it stopped on then keeps
            // sounding at the changing volume.
            if (!(voiceControl & 3)) WaveUpdate();
            RampUpdate();
        }
    }

    // The volume still, so the gains hold for the block; the common case, kept tight. The
    // boundary work is left to WaveUpdate when the position reaches an end.
    template <bool wide, bool interpolate>
    void RenderSteady(int64_t (*buffer)[2], uint32_t frames) {
        const int32_t gl = gainLeft, gr = gainRight;
        // A silent voice skips the sample reads but still steps, so its position and its
        // interrupts stay on time.
        const bool audible = myGUS.dacEnabled && (gl | gr);
        uint32_t i = 0;
        while (i < frames && !(voiceControl & 3)) {
            if (!(voiceControl & CTRL_BACKWARD)) {
                // Frames until the position reaches loopEnd, all of them plain steps.
                uint32_t pos = position;
                const uint32_t st = step;
                const uint32_t end = loopEnd;
                // Stops one step short of the end. From 4000 by 300 towards 5000 it covers the
                // frames at 4000, 4300 and 4600, and leaves the one at 4900 to the code below,
                // where WaveUpdate handles the crossing.
                while (i < frames && static_cast<int32_t>(pos + st - end) < 0) {
                    if (audible) {
                        const uint32_t p = pos >> 9;
                        int32_t smp;
                        if (wide) {
                            // The same arithmetic as Sample16, and below as Sample8, on the local
                            // position; a change there must be made here too.
                            const uint32_t a = (p & 0xC0000) | ((p * 2) & 0x3FFFE);
                            smp = Word(a);
                            if (interpolate) {
                                const int32_t w1 = Word((a + 2) & 0xFFFFE);
                                smp += ((w1 - smp) * static_cast<int32_t>(pos & 511)) >> 9;
                            }
                        } else {
                            const int32_t b0 = static_cast<int8_t>(gusMemory[p]);
                            smp = b0 * 256;
                            if (interpolate) {
                                const int32_t b1 = static_cast<int8_t>(gusMemory[(p + 1) & kMemMask]);
                                smp += ((b1 - b0) * 256 * static_cast<int32_t>(pos & 511)) >> 9;
                            }
                        }
                        buffer[i][0] += smp * gl;
                        buffer[i][1] += smp * gr;
                    }
                    pos = (pos + st) & 0x1FFFFFFF;
                    ++i;
                }
                // Written back before Fetch and WaveUpdate, which work on the member.
                position = pos;
                if (i == frames) break;
            }
            // Reached for the frame that touches the loop end, and for each frame of a backward
            // voice.
            if (audible) {
                const int32_t smp = Fetch<wide>();
                buffer[i][0] += smp * gl;
                buffer[i][1] += smp * gr;
            }
            WaveUpdate();
            ++i;
        }
        // A voice that stopped adds nothing more while its ramp is still too.
    }

    void generateSamples(int64_t (*buffer)[2], uint32_t frames) {
        // A stop bit set in both controls means neither wave nor ramp moves, and such a voice adds
        // nothing.
        if (voiceControl & volumeControl & 3) return;
        // A 16-bit voice that reaches its end changes only bit 0, so the width holds for the block.
        const bool wide = voiceControl & CTRL_16BIT;
        if (!(volumeControl & 3)) {
            if (wide) RenderRamping<true>(buffer, frames);
            else RenderRamping<false>(buffer, frames);
            return;
        }
        // The step cannot change within a block, so the choice is made once, outside the loops.
        const bool interpolate = step < 512;
        if (wide) {
            if (interpolate) RenderSteady<true, true>(buffer, frames);
            else RenderSteady<true, false>(buffer, frames);
        } else {
            if (interpolate) RenderSteady<false, true>(buffer, frames);
            else RenderSteady<false, false>(buffer, frames);
        }
    }
};

static GUSChannels* guschan[kVoices] = {};
static GUSChannels* selectedVoice = nullptr;

// ---- IRQ logic ----

static void raiseGusIrq() {
    // With irqEnabled off, 9Fh hides the wave and ramp bits while timer and DMA bits still count.
    // Mix control bit 3 gates the line itself.
    if ((myGUS.irqStatus & (myGUS.irqEnabled ? 0xFF : 0x9F)) && (myGUS.mixControl & 0x08))
        PIC_ActivateIRQ(myGUS.gf1Irq);
}

static void updateVoiceIrq() {
    // Both bits are rebuilt from the pending masks, so they drop by themselves once the last voice
    // has been served.
    myGUS.irqStatus &= static_cast<uint8_t>(~(kIrqWave | kIrqRamp));
    const uint32_t t = (myGUS.rampIrqPending | myGUS.waveIrqPending) & myGUS.activeMask;
    if (!t) return;
    if (myGUS.rampIrqPending) myGUS.irqStatus |= kIrqRamp;
    if (myGUS.waveIrqPending) myGUS.irqStatus |= kIrqWave;
    raiseGusIrq();
    // Moves on to the next active voice with something pending, wrapping at the active count. It
    // ends because t holds at least one active voice.
    while (!(t & (1u << myGUS.irqVoice))) {
        if (++myGUS.irqVoice >= myGUS.activeVoices) myGUS.irqVoice = 0;
    }
}

// Reports one voice and acknowledges it. Bits 6 and 7 are low when the ramp or wave is pending:
// voice 3 with only its wave pending gives 63h in the high byte. updateVoiceIrq then moves on to
// the next voice.
static uint16_t ReadIrqSource() {
    const uint32_t m = 1u << myGUS.irqVoice;
    uint16_t value = static_cast<uint16_t>(myGUS.irqVoice + 0x20);
    if (!(myGUS.rampIrqPending & m)) value += 0x40;
    if (!(myGUS.waveIrqPending & m)) value += 0x80;
    myGUS.rampIrqPending &= ~m;
    myGUS.waveIrqPending &= ~m;
    updateVoiceIrq();
    return static_cast<uint16_t>(value << 8);
}

// ---- Timers ----

static void GUS_TimerEvent(uint32_t t) {
    GusTimer& timer = myGUS.gusTimers[t];
    // The mask hides the flag the guest polls, but does not hold back the interrupt.
    if (!timer.masked) timer.reached = true;
    if (timer.raiseIrq) {
        myGUS.irqStatus |= static_cast<uint8_t>(kIrqTimer1 << t);
        raiseGusIrq();
    }
    // Reads the delay anew each time, so a new count takes effect from the next period.
    if (timer.running) PIC_AddEvent(GUS_TimerEvent, timer.delay, t);
}

static void StartTimer(uint32_t t, bool start) {
    GusTimer& timer = myGUS.gusTimers[t];
    if (!start) {
        timer.running = false;
        return;
    }
    // A timer already running keeps its phase.
    if (timer.running) return;
    // A stopped timer's event may still be queued; a second chain would double the rate.
    PIC_RemoveSpecificEvents(GUS_TimerEvent, t);
    PIC_AddEvent(GUS_TimerEvent, timer.delay, t);
    timer.running = true;
}

// ---- Reset and active voices ----

static void GUSReset() {
    const uint8_t hi = Hi(myGUS.regData);
    // Bit 0 set leaves reset. The write that does so ignores the other bits, so the guest has to
    // write 07h twice to get DAC and interrupts enabled.
    if (hi & 1) {
        if (myGUS.outOfReset) {
            myGUS.dacEnabled = (hi & 2) != 0;
            myGUS.irqEnabled = (hi & 4) != 0;
        } else {
            myGUS.regData = 0x0100;
            myGUS.dacEnabled = myGUS.irqEnabled = false;
            myGUS.outOfReset = true;
        }
        return;
    }
    adlib_commandreg = 0x55;
    for (GusTimer& timer : myGUS.gusTimers) {
        // Count FFh means one tick, which the delays set below match.
        timer.count = 0xFF;
        timer.reached = timer.raiseIrq = timer.running = false;
    }
    myGUS.gusTimers[0].delay = kTimer1TickMs;
    myGUS.gusTimers[1].delay = kTimer2TickMs;
    myGUS.dmaControl = 0;
    myGUS.irqDmaSelectPending = false;
    myGUS.irqStatus = 0;
    myGUS.mixControl = 0x0B;
    // All the voices must exist here. Their positions, steps and loop points survive the reset;
    // volume, pan and both controls do not.
    for (GUSChannels* v : guschan) {
        v->volume = 0;
        v->WriteWaveCtrl(CTRL_STOPPED);
        v->WriteRampCtrl(CTRL_STOPPED);
        v->panLeft = panAttenuation[8];
        v->panRight = panAttenuation[7];
        v->pan = 7;
        v->UpdateGains();
    }
    myGUS.irqVoice = 0;
    PIC_RemoveEvents(GUS_TimerEvent);
    if (gusMixerChannel) gusMixerChannel->Enable(false);
    myGUS.regData = 0;
    myGUS.irqEnabled = myGUS.dacEnabled = myGUS.outOfReset = false;
}

static void SetActiveVoices(uint8_t hi) {
    // The low six bits hold the count less one, clamped to 14 to 32: 0Dh means 14 voices and 3Fh
    // is cut to 32.
    uint32_t n = (hi & 63u) + 1;
    if (n < 14) n = 14;
    if (n > 32) n = 32;
    myGUS.activeVoices = static_cast<uint8_t>(n);
    // Shifting down from all ones also works for 32 voices, where shifting a 1 up by 32 would be
    // undefined.
    myGUS.activeMask = 0xFFFFFFFFu >> (32 - n);
    myGUS.outputRate = static_cast<uint32_t>(1000000.0 / (kVoiceClockUs * n) + 0.5);
    if (!gusMixerChannel) return;
    // This is where the mixer channel gets its rate and is turned on, so nothing sounds until the
    // guest sets the voice count out of reset.
    if (myGUS.outOfReset && myGUS.outputRate) {
        gusMixerChannel->SetFreq(myGUS.outputRate);
        gusMixerChannel->Enable(true);
    } else {
        gusMixerChannel->Enable(false);
    }
}

// ---- DMA ----

// The channel is looked up at each use: the second controller can be closed under the card.
static DmaChannel* PlayChannel() { return GetDMAChannel(myGUS.playDma); }

static void SetDmaCallback(bool on) {
    DmaChannel* chan = PlayChannel();
    if (chan) chan->Register_Callback(on ? GUS_DMA_Callback : nullptr);
}

static void GUS_DMA_Callback(DmaChannel* chan, DMAEvent event) {
    // The whole block is moved in one go when the guest unmasks the channel; other events are
    // ignored.
    if (event != DMA_UNMASKED) return;
    uint32_t addr;
    if (myGUS.dmaControl & kDma16BitAddr) {
        // The register counts 16-byte units. For a 16-bit channel the low 13 bits are doubled
        // within their bank: 4001h means 40020h, against 40010h in the 8-bit case.
        addr = (static_cast<uint32_t>(myGUS.dmaAddress & 0xC000) | ((myGUS.dmaAddress & 0x1FFFu) * 2)) << 4;
    } else {
        addr = static_cast<uint32_t>(myGUS.dmaAddress) << 4;
    }
    addr &= kMemMask;
    const uint32_t unitBytes = chan->DMA16 ? 2 : 1;
    // The controller's count is one less than the number of units, and a unit is two bytes on a
    // 16-bit channel.
    uint32_t units = static_cast<uint32_t>(chan->currcnt) + 1;
    // The transfer stops at the end of the sample memory.
    const uint32_t room = (GUS_MEMSIZE - addr) / unitBytes;
    if (units > room) units = room;
    if (myGUS.dmaControl & kDmaToGuest) {
        chan->Write(units, gusMemory + addr);
    } else {
        const uint32_t done = chan->Read(units, gusMemory + addr);
        if (myGUS.dmaControl & kDmaFlipSign) {
            // Only what was really read is converted, or older samples behind it would have their
            // sign flipped.
            const uint32_t bytes = done * unitBytes;
            if (myGUS.dmaControl & kDma16BitData) {
                // In a little-endian word the sign sits in the second byte, so every other byte is
                // touched.
                for (uint32_t i = 1; i < bytes; i += 2) gusMemory[addr + i] ^= 0x80;
            } else {
                for (uint32_t i = 0; i < bytes; ++i) gusMemory[addr + i] ^= 0x80;
            }
        }
    }
    myGUS.dmaControl |= kDmaDone;
    if (myGUS.dmaControl & kDmaIrq) {
        myGUS.irqStatus |= kIrqDma;
        if (myGUS.mixControl & 0x08) PIC_ActivateIRQ(myGUS.gf1Irq);
    }
    // Each enabling write arms one transfer; the guest must write the control register again for
    // the next.
    chan->Register_Callback(nullptr);
}

// ---- Registers ----

static void ExecuteGlobalRegister() {
    // Applies the held data to the selected register. Voice registers do nothing until a voice has
    // been selected.
    const uint16_t data = myGUS.regData;
    const uint8_t hi = Hi(data);
    GUSChannels* v = selectedVoice;
    switch (myGUS.regSelect) {
    case 0x00: if (v) v->WriteWaveCtrl(hi); break;
    // The register has 10 fraction bits and the position 9, so 0400h becomes a step of 512, one
    // sample per frame.
    case 0x01: if (v) v->step = data >> 1; break;
    // Addresses come in two halves: 13 high bits here and 16 low bits from the next register, each
    // leaving the other half as it was.
    case 0x02: if (v) v->loopStart = (v->loopStart & 0xFFFF) | (static_cast<uint32_t>(data & 0x1FFF) << 16); break;
    case 0x03: if (v) v->loopStart = (v->loopStart & 0xFFFF0000u) | data; break;
    case 0x04: if (v) v->loopEnd = (v->loopEnd & 0xFFFF) | (static_cast<uint32_t>(data & 0x1FFF) << 16); break;
    case 0x05: if (v) v->loopEnd = (v->loopEnd & 0xFFFF0000u) | data; break;
    // The low six bits are the increment and the top two divide it by 8 each time: 3Fh gives
    // 64512, 41h gives 128 and C1h gives 2.
    case 0x06: if (v) v->volumeStep = ((hi & 63u) * 1024) >> (3 * (hi >> 6)); break;
    case 0x07: if (v) v->volumeStart = hi * 16384u; break;
    case 0x08: if (v) v->volumeEnd = hi * 16384u; break;
    case 0x09:
        if (v) {
            // Keeps the top 12 bits as the table index: FFF0h becomes 4095 * 1024, and register
            // 89h reads back FFF0h.
            v->volume = (static_cast<uint32_t>(data) * 64) & 0x3FFC00;
            v->UpdateGains();
        }
        break;
    case 0x0A: if (v) v->position = (v->position & 0xFFFF) | (static_cast<uint32_t>(data & 0x1FFF) << 16); break;
    case 0x0B: if (v) v->position = (v->position & 0xFFFF0000u) | data; break;
    case 0x0C: if (v) v->SetPan(hi); break;
    case 0x0D: if (v) v->WriteRampCtrl(hi); break;
    case 0x0E:
        SetActiveVoices(hi);
        // The byte written also becomes the selected register, so the guest has to select again
        // before its next data write.
        myGUS.regSelect = hi;
        break;
    case 0x41:
        // Replacing the whole value also clears kDmaDone from the transfer before.
        myGUS.dmaControl = hi;
        SetDmaCallback(hi & kDmaEnable);
        break;
    case 0x42: myGUS.dmaAddress = data; break;
    case 0x43: myGUS.dramAddress = (myGUS.dramAddress & 0xF0000) | data; break;
    case 0x44: myGUS.dramAddress = (myGUS.dramAddress & 0xFFFF) | (static_cast<uint32_t>(hi & 0x0F) << 16); break;
    case 0x45:
        myGUS.timerControl = hi;
        myGUS.gusTimers[0].raiseIrq = (hi & 0x04) != 0;
        // Switching a timer's interrupt off is also how the guest acknowledges it.
        if (!(hi & 0x04)) myGUS.irqStatus &= static_cast<uint8_t>(~0x04);
        myGUS.gusTimers[1].raiseIrq = (hi & 0x08) != 0;
        if (!(hi & 0x08)) myGUS.irqStatus &= static_cast<uint8_t>(~0x08);
        break;
    case 0x46:
        myGUS.gusTimers[0].count = hi;
        // The counter runs up to 256: a count of 156 leaves 100 ticks, 8 ms on this timer and 32
        // ms on the other.
        myGUS.gusTimers[0].delay = (256 - hi) * kTimer1TickMs;
        break;
    case 0x47:
        myGUS.gusTimers[1].count = hi;
        myGUS.gusTimers[1].delay = (256 - hi) * kTimer2TickMs;
        break;
    case 0x49:
        myGUS.samplingControl = hi;
        SetDmaCallback(hi & kDmaEnable);
        break;
    case 0x4C: GUSReset(); break;
    default: break;
    }
}

static uint16_t ExecuteReadRegister() {
    const GUSChannels* v = selectedVoice;
    switch (myGUS.regSelect) {
    case 0x41: {
        // Bit 6 reads as transfer done instead of the data width written there. The read clears
        // the flag and the DMA interrupt status.
        uint16_t value = static_cast<uint16_t>(myGUS.dmaControl & 0xBF);
        if (myGUS.dmaControl & kDmaDone) value |= 0x40;
        myGUS.dmaControl &= static_cast<uint16_t>(~kDmaDone);
        myGUS.irqStatus &= static_cast<uint8_t>(~kIrqDma);
        return static_cast<uint16_t>(value << 8);
    }
    case 0x42: return myGUS.dmaAddress;
    case 0x45: return static_cast<uint16_t>(myGUS.timerControl << 8);
    case 0x49: {
        uint16_t value = static_cast<uint16_t>(myGUS.dmaControl & 0xBF);
        if (myGUS.irqStatus & kIrqDma) value |= 0x40;
        return static_cast<uint16_t>(value << 8);
    }
    case 0x4C:
        return static_cast<uint16_t>((myGUS.outOfReset + 2 * myGUS.dacEnabled + 4 * myGUS.irqEnabled) << 8);
    // With no voice selected the control reads as stopped.
    case 0x80: return v ? static_cast<uint16_t>(v->ReadWaveCtrl() << 8) : 0x0300;
    case 0x82: return v ? static_cast<uint16_t>(v->loopStart >> 16) : 0;
    case 0x83: return v ? static_cast<uint16_t>(v->loopStart) : 0;
    case 0x89: return v ? static_cast<uint16_t>((v->volume >> 10) << 4) : 0;
    case 0x8A: return v ? static_cast<uint16_t>(v->position >> 16) : 0;
    case 0x8B: return v ? static_cast<uint16_t>(v->position) : 0;
    case 0x8D: return v ? static_cast<uint16_t>(v->ReadRampCtrl() << 8) : 0x0300;
    case 0x8F: return ReadIrqSource();
    default: return myGUS.regData;
    }
}

// ---- Ports ----

static uint32_t read_gus(uint32_t port, uint32_t iolen) {
    switch (port - myGUS.portBase) {
    case 0x206: return myGUS.irqStatus;
    case 0x208: {
        uint8_t value = 0;
        // Bit 7 is set when either timer has expired; bits 6 and 5 tell which, and bits 2 and 1
        // show their interrupts.
        if (myGUS.gusTimers[0].reached || myGUS.gusTimers[1].reached) value |= 0x80;
        if (myGUS.gusTimers[0].reached) value |= 0x40;
        if (myGUS.gusTimers[1].reached) value |= 0x20;
        if (myGUS.irqStatus & 0x04) value |= 0x04;
        if (myGUS.irqStatus & 0x08) value |= 0x02;
        return value;
    }
    case 0x20A: return adlib_commandreg;
    case 0x302: return static_cast<uint8_t>(myGUS.voiceSelect);
    case 0x303: return myGUS.regSelect;
    case 0x304: {
        const uint16_t value = ExecuteReadRegister();
        return iolen == IO_WIDTH_WORD ? value : (value & 0xFF);
    }
    case 0x305: return ExecuteReadRegister() >> 8;
    case 0x307: return myGUS.dramAddress < GUS_MEMSIZE ? gusMemory[myGUS.dramAddress] : 0;
    default: return 0xFF;
    }
}

static void write_gus(uint32_t port, uint32_t val, uint32_t iolen) {
    switch (port - myGUS.portBase) {
    case 0x200:
        myGUS.mixControl = static_cast<uint8_t>(val);
        myGUS.irqDmaSelectPending = true;
        break;
    case 0x208: adlib_commandreg = static_cast<uint8_t>(val); break;
    case 0x209:
        // A write with bit 7 set clears the expired flags and ignores its other bits.
        if (val & 0x80) {
            myGUS.gusTimers[0].reached = myGUS.gusTimers[1].reached = false;
            break;
        }
        myGUS.gusTimers[0].masked = (val & 0x40) != 0;
        myGUS.gusTimers[1].masked = (val & 0x20) != 0;
        StartTimer(0, val & 1);
        StartTimer(1, val & 2);
        break;
    case 0x20B: {
        // Accepted once after each mix control write, whose bit 6 says whether the value picks an
        // IRQ or a DMA channel. Value 5 means IRQ 11 in the first case and DMA 6 in the second.
        if (!myGUS.irqDmaSelectPending) break;
        myGUS.irqDmaSelectPending = false;
        const uint32_t v = val & 7;
        if (myGUS.mixControl & 0x40) {
            if (v) myGUS.gf1Irq = kIrqTable[v];
        } else if (v >= 1 && v <= 5) {
            myGUS.playDma = kDmaTable[v];
        }
        break;
    }
    case 0x302:
        // Five bits keep the index within the 32 voices.
        myGUS.voiceSelect = static_cast<uint16_t>(val & 0x1F);
        selectedVoice = guschan[myGUS.voiceSelect];
        break;
    case 0x303:
        myGUS.regSelect = static_cast<uint8_t>(val);
        myGUS.regData = 0;
        break;
    case 0x304:
        myGUS.regData = static_cast<uint16_t>(val);
        // A byte here is only the low half and waits for the high half at 305h, which runs the
        // register; a word is complete and runs it at once.
        if (iolen == IO_WIDTH_WORD) ExecuteGlobalRegister();
        break;
    case 0x305:
        myGUS.regData = static_cast<uint16_t>((myGUS.regData & 0x00FF) | ((val & 0xFF) << 8));
        ExecuteGlobalRegister();
        break;
    case 0x307:
        if (myGUS.dramAddress < GUS_MEMSIZE) gusMemory[myGUS.dramAddress] = static_cast<uint8_t>(val);
        break;
    default: break;
    }
}

// ---- Mixer handler ----

static void RenderBlock(uint32_t frames) {
    std::memset(mixSums, 0, frames * sizeof(mixSums[0]));
    // Rendered even with the DAC off, since positions, ramps and interrupts must go on.
    for (uint32_t v = 0; v < myGUS.activeVoices; ++v) guschan[v]->generateSamples(mixSums, frames);
    if (myGUS.dacEnabled) {
        for (uint32_t i = 0; i < frames; ++i) {
            for (int c = 0; c < 2; ++c) {
                int64_t s = mixSums[i][c];
                if (s > INT32_MAX) s = INT32_MAX;
                if (s < INT32_MIN) s = INT32_MIN;
                // One full-scale voice, 32767 * 8192, comes out as 16383. The clamp keeps a loud
                // mix within about 131071 either way.
                mixOut[i][c] = static_cast<int32_t>(s) >> 14;
            }
        }
    } else {
        std::memset(mixOut, 0, frames * sizeof(mixOut[0]));
    }
    gusMixerChannel->AddSamples_s32(frames, &mixOut[0][0]);
}

static void GUS_CallBack(uint32_t frames) {
    while (frames) {
        const uint32_t n = frames < kMaxFrames ? frames : kMaxFrames;
        RenderBlock(n);
        frames -= n;
    }
    // Rendering only marks interrupts as pending; they are raised here, once the whole request is
    // done.
    updateVoiceIrq();
}

// ---- Tables ----

static void MakeTables() {
    double out = 8192.0;
    // Fills from the loudest entry down. About 256 steps halve the level.
    for (int i = 4095; i >= 0; --i) {
        vol16bit[i] = static_cast<uint16_t>(out);
        out /= 1.002709201;
    }
    // Zero has no logarithm, so this entry takes the full volume range, which makes Gain return 0.
    panAttenuation[0] = 4095 * 1024;
    for (int i = 1; i < 16; ++i)
        panAttenuation[i] = static_cast<uint32_t>(std::lround(-131072.0 * std::log2(i / 15.0)));
}

// ---- The module ----

class GUS : public Module_base {
public:
    explicit GUS(Section* configuration) : Module_base(configuration) {
        // An early return leaves enabled false, and the destructor then has nothing to undo.
        if (machine != MACHINE_EGA && machine != MACHINE_VGA) return;
        Section_prop* section = static_cast<Section_prop*>(configuration);
        if (!section->Get_bool("gus")) return;
        enabled = true;
        std::memset(&myGUS, 0, sizeof(myGUS));
        gusMemory = new uint8_t[GUS_MEMSIZE]();
        const uint32_t base = static_cast<uint32_t>(static_cast<int32_t>(section->Get_hex("gusbase")));
        // The offsets in the port handlers include the 200h: with gusbase 240h, 302h stands for
        // port 342h.
        myGUS.portBase = base - 0x200;
        const int32_t dma = section->Get_int("gusdma");
        // A setting that does not fit a byte falls back to DMA 3, and below to IRQ 5.
        myGUS.playDma = myGUS.recordDma = static_cast<uint8_t>(dma >= 0 && dma <= 255 ? dma : 3);
        const int32_t irq = section->Get_int("gusirq");
        myGUS.gf1Irq = myGUS.midiIrq = static_cast<uint8_t>(irq >= 0 && irq <= 255 ? irq : 5);

        static const uint32_t kReadPorts[8] = {0x206, 0x208, 0x20A, 0x302, 0x303, 0x304, 0x305, 0x307};
        static const uint32_t kWritePorts[9] = {0x200, 0x208, 0x209, 0x20B, 0x302, 0x303, 0x304, 0x305, 0x307};
        for (int i = 0; i < 8; ++i) {
            const uint32_t p = kReadPorts[i];
            readHandler[i].Install(myGUS.portBase + p, read_gus,
                                   p == 0x304 ? (IO_WIDTH_BYTE | IO_WIDTH_WORD) : IO_WIDTH_BYTE);
        }
        for (int i = 0; i < 9; ++i) {
            const uint32_t p = kWritePorts[i];
            writeHandler[i].Install(myGUS.portBase + p, write_gus,
                                    p == 0x304 ? (IO_WIDTH_BYTE | IO_WIDTH_WORD) : IO_WIDTH_BYTE);
        }
        // Must come before the reset, which works out each voice's gains from these tables.
        MakeTables();
        for (uint32_t i = 0; i < kVoices; ++i) guschan[i] = new GUSChannels(static_cast<uint8_t>(i));
        selectedVoice = nullptr;
        gusMixerChannel = channel.Install(&GUS_CallBack, 0, "GUS");
        // Bit 0 clear asks GUSReset for the full reset.
        myGUS.regData = 0;
        GUSReset();

        char line[64];
        // With base 240h, DMA 3 and IRQ 5 the line reads SET ULTRASND=240,3,3,5,5.
        std::snprintf(line, sizeof(line), "SET ULTRASND=%3x,%u,%u,%u,%u", base, myGUS.playDma, myGUS.recordDma,
                      myGUS.gf1Irq, myGUS.midiIrq);
        autoexecLine[0].Install(line);
        autoexecLine[1].Install(std::string("SET ULTRADIR=") + section->Get_string("ultradir"));
    }
    ~GUS() override {
        if (!enabled) return;
        // A callback left on the channel would copy into the freed memory at the next unmask.
        // The guest may have moved playDma since, so every channel is checked.
        for (uint8_t n = 0; n < 8; ++n) {
            DmaChannel* chan = GetDMAChannel(n);
            if (chan && chan->callback == GUS_DMA_Callback) {
                chan->Register_Callback(nullptr);
            }
        }
        // Reset while the voices still exist: it writes to each of them, removes the queued timer
        // events and turns the mixer channel off.
        myGUS.regData = 0;
        GUSReset();
        for (GUSChannels*& v : guschan) {
            delete v;
            v = nullptr;
        }
        selectedVoice = nullptr;
        std::memset(&myGUS, 0, sizeof(myGUS));
        delete[] gusMemory;
        gusMemory = nullptr;
        gusMixerChannel = nullptr;
    }

private:
    bool enabled = false;
    IO_ReadHandleObject readHandler[8];
    IO_WriteHandleObject writeHandler[9];
    AutoexecObject autoexecLine[2];
    MixerObject channel;
};

static GUS* test = nullptr;

static void GUS_ShutDown(Section*) {
    delete test;
    test = nullptr;
}

void GUS_Init(Section* sec) {
    test = new GUS(sec);
    sec->AddDestroyFunction(&GUS_ShutDown, true);
}
