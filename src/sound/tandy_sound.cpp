// Tandy and PCjr sound: the SN76496-family generator ("TANDY") and the Tandy DAC ("TANDYDAC"),
// which plays 8-bit samples by DMA and raises its IRQ when the block ends.
#include <algorithm>
#include <cstring>
#include <strings.h>

#include "hardware/dma.h"
#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "sound/chips/sn76496.h"
#include "sound/mixer.h"
#include "sound/sblaster.h"
#include "sound/tandy_sound.h"

// Emulates a tone generator and a DMA-fed 8-bit DAC, each driven by port writes and drained by a
// mixer callback. Port handlers store register values in one shared static state, and the mixer
// later asks the update functions for frames, which they render from the chip device or read from
// the DMA channel. The module's constructor picks the chip, claims ports and creates the mixer
// channels. A null channel pointer marks a part as absent, and both update functions test for it
// first. DMA playback needs the play bits, the DMA bits and a nonzero frequency before the channel
// is set up.
static const uint32_t kChipClock = 3579545;
static const uint32_t kGeneratorPort = 0xC0;
static const uint32_t kGeneratorMirror = 0x1E0;
static const uint32_t kDacPort = 0xC4;
static const uint32_t kDacMirror = 0x1E4;
static const uint32_t kDacIrq = 7;
static const uint32_t kDacDma = 1;
static const uint32_t kIdleMs = 5000;
static const uint32_t kMaxBlock = 2048;
static const uint32_t kDacBufferSize = 1024;
static const LinearPt kBiosDacByte = 0x4D4;

enum : uint8_t { kModePlay = 0x03, kModeDma = 0x0C };

struct TandyDac {
    MixerChannel* chan;
    bool enabled;
    uint32_t base, irq, dma;
    uint8_t buffer[kDacBufferSize];
    // Last byte obtained by DMA, repeated whenever the channel delivers too little.
    uint8_t lastSample;
    // Null until a mode change with the DMA bits set has looked the channel up.
    DmaChannel* dmaChannel;
    bool transferDone;
    uint8_t mode;
    uint8_t control;
    // A 12-bit divisor of the chip clock, not a rate in hertz; larger values play slower.
    uint16_t frequency;
    uint8_t amplitude;
    bool irqFlag;
};

struct TandyState {
    MixerChannel* chan;
    // Tells whether the generator's mixer channel is switched on, so that writes call Enable only
    // after an idle stop or at the start.
    bool enabled;
    uint32_t lastWrite;
    TandyDac dac;
};

static TandyState tandy;
static sn76496_device device_sn76496(kChipClock);
static ncr8496_device device_ncr8496(kChipClock);
static sn76496_base_device* activeDevice = &device_ncr8496;

// Both low bits must be set: 01h or 02h alone does not count as playing.
static bool Playing() { return (tandy.dac.mode & kModePlay) == kModePlay; }
static bool DmaMode() { return (tandy.dac.mode & kModeDma) == kModeDma; }

static void SN76496Write(uint32_t, uint32_t val, uint32_t) {
    tandy.lastWrite = PIC_Ticks;
    if (!tandy.enabled && tandy.chan) {
        tandy.chan->Enable(true);
        tandy.enabled = true;
    }
    activeDevice->write(static_cast<uint8_t>(val));
}

void SN76496Update(uint32_t frames) {
    if (!tandy.chan) return;
    // After more than 5000 ticks without a port write the channel is switched off; the next write
    // switches it on again.
    if (tandy.lastWrite + kIdleMs < PIC_Ticks) {
        tandy.enabled = false;
        tandy.chan->Enable(false);
        return;
    }
    // A long request (the mixer's first tick with a large prebuffer) is rendered in blocks
    // rather than refused, which would have the mixer ask again for ever.
    int16_t* buffer = reinterpret_cast<int16_t*>(MixTemp);
    sound_stream stream;
    // Only the first output is used, as the generator is rendered in mono.
    stream_sample_t* outputs[2] = {buffer, nullptr};
    while (frames) {
        const uint32_t block = std::min(frames, kMaxBlock);
        activeDevice->sound_stream_update(stream, nullptr, outputs, static_cast<int>(block));
        tandy.chan->AddSamples_m16(block, buffer);
        frames -= block;
    }
}

// Runs when the DMA channel reports an event; only terminal count ends the block. From then on
// TandyDACUpdate holds the last sample until TandyDACModeChanged clears the flag.
static void TandyDAC_DMA_CallBack(DmaChannel*, DMAEvent event) {
    if (event != DMA_REACHED_TC) return;
    tandy.dac.transferDone = true;
    PIC_ActivateIRQ(tandy.dac.irq);
}

static void TandyDACModeChanged() {
    if (!Playing()) return;
    // Must come before the new rate and volume, so that sound already due is produced with the old
    // settings.
    tandy.dac.chan->FillUp();
    // A zero divisor has no rate. DMA setup is skipped too, and happens on a later frequency write
    // if the play bits are still set.
    if (!tandy.dac.frequency) return;
    // Divisor 145h (325) gives 3579545 / 325, cut to 11013 Hz. Amplitude 7 gives volume 1.0 and 0
    // gives silence.
    const float rate = static_cast<float>(kChipClock) / static_cast<float>(tandy.dac.frequency);
    tandy.dac.chan->SetFreq(static_cast<uint32_t>(rate));
    const float vol = static_cast<float>(tandy.dac.amplitude) / 7.0f;
    tandy.dac.chan->SetVolume(vol, vol);
    if (!DmaMode()) return;
    // Rearms playback after a finished block; otherwise the update would go on holding the last
    // sample.
    tandy.dac.transferDone = false;
    tandy.dac.dmaChannel = GetDMAChannel(static_cast<uint8_t>(tandy.dac.dma));
    if (tandy.dac.dmaChannel) {
        tandy.dac.dmaChannel->Register_Callback(TandyDAC_DMA_CallBack);
        tandy.dac.chan->Enable(true);
    }
}

// Decoded by the absolute port: writes reaching it through 1E4h-1E7h change nothing.
static void TandyDACWrite(uint32_t port, uint32_t val, uint32_t) {
    TandyDac& dac = tandy.dac;
    switch (port) {
        case 0xC4: {
            const uint8_t old = dac.mode;
            dac.mode = static_cast<uint8_t>(val);
            // Reacts to a change in either play bit. When they are cleared the call returns at
            // once, since Playing() is then false.
            if ((old ^ dac.mode) & kModePlay) TandyDACModeChanged();
            // Catches DMA being switched on while already playing, such as 03h to 0Fh, where the
            // play bits do not change.
            if ((dac.mode & kModeDma) == kModeDma && (old & kModeDma) != kModeDma) TandyDACModeChanged();
            break;
        }
        case 0xC5:
            if ((dac.mode & kModePlay) == 1) dac.control = static_cast<uint8_t>(val);
            break;
        case 0xC6:
            dac.frequency = static_cast<uint16_t>((dac.frequency & 0xF00) | (val & 0xFF));
            if (dac.mode & kModePlay) TandyDACModeChanged();
            break;
        case 0xC7:
            // The upper four divisor bits share this port with the three-bit amplitude. Writing
            // 45h to C6h and E1h here gives divisor 145h and amplitude 7.
            dac.frequency = static_cast<uint16_t>((dac.frequency & 0x0FF) | ((val & 0x0F) << 8));
            dac.amplitude = static_cast<uint8_t>((val & 0xFF) >> 5);
            if (dac.mode & kModePlay) TandyDACModeChanged();
            break;
    }
}

static uint32_t TandyDACRead(uint32_t port, uint32_t) {
    const TandyDac& dac = tandy.dac;
    switch (port) {
        case 0xC4: return (dac.mode & 0x77) | (dac.irqFlag ? 0x08 : 0x00);
        case 0xC6: return dac.frequency & 0xFF;
        case 0xC7: return ((dac.frequency >> 8) & 0x0F) | ((dac.amplitude & 7) << 5);
        default:
            LOG(Tandy, Debug, "Tandy DAC: Read from unknown %X", port);
            return 0xFF;
    }
}

static void AddHeld(uint32_t frames) {
    // One fill is enough: later blocks are no longer than the first and reuse the same bytes.
    memset(MixTemp, tandy.dac.lastSample, std::min<uint32_t>(frames, MIXER_BUFSIZE));
    while (frames) {
        const uint32_t block = std::min<uint32_t>(frames, MIXER_BUFSIZE);
        tandy.dac.chan->AddSamples_m8(block, MixTemp);
        frames -= block;
    }
}

void TandyDACUpdate(uint32_t frames) {
    TandyDac& dac = tandy.dac;
    if (!dac.chan) return;
    if (!dac.enabled || !DmaMode()) {
        dac.chan->AddSilence();
        return;
    }
    // Between blocks the output stays at the last level instead of dropping to silence.
    if (dac.transferDone || !dac.dmaChannel) {
        AddHeld(frames);
        return;
    }
    // At the highest rates a millisecond asks for more than the buffer holds: read it in pieces.
    while (frames) {
        const uint32_t want = std::min(frames, kDacBufferSize);
        const uint32_t got = dac.dmaChannel->Read(want, dac.buffer);
        // A read may return nothing, and got - 1 would then index outside the buffer.
        if (got) {
            dac.chan->AddSamples_m8(got, dac.buffer);
            dac.lastSample = dac.buffer[got - 1];
        }
        frames -= got;
        // A short read means the channel has no more for now. Without this exit a read of zero
        // would loop for ever.
        if (got < want) break;
    }
    if (frames) AddHeld(frames);
}

class TANDYSOUND : public Module_base {
public:
    explicit TANDYSOUND(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        unsigned long sbbase = 0, sbirq = 0, sbdma = 0;
        const bool soundBlaster = SB_Get_Address(sbbase, sbirq, sbdma);
        activeDevice = machine == MACHINE_PCJR ? static_cast<sn76496_base_device*>(&device_sn76496)
                                               : static_cast<sn76496_base_device*>(&device_ncr8496);
        // Cleared first, so that the early returns below leave the BIOS byte at 0; it becomes FFh
        // only once the sound is installed.
        mem_writeb(kBiosDacByte, 0x00);
        const char* setting = section->Get_string("tandy");
        const bool on = !strcasecmp(setting, "true") || !strcasecmp(setting, "on");
        if (machine == MACHINE_TANDY || machine == MACHINE_PCJR) {
            // These machines accept "auto" as well as an explicit yes; others need "true" or "on".
            if (!on && strcasecmp(setting, "auto")) return;
        } else {
            if (!on) return;
            // On a PC the second DMA controller occupies C0h to DFh, which covers the generator
            // and DAC ports.
            CloseSecondDMAController();
            if (!soundBlaster) {
                writeHandler[2].Install(kGeneratorMirror, SN76496Write, IO_WIDTH_BYTE, 2);
                writeHandler[3].Install(kDacMirror, TandyDACWrite, IO_WIDTH_BYTE, 4);
            }
        }
        const uint32_t rate = static_cast<uint32_t>(section->Get_int("tandyrate"));
        tandy.chan = mixerChannel[0].Install(SN76496Update, rate, "TANDY");
        writeHandler[0].Install(kGeneratorPort, SN76496Write, IO_WIDTH_BYTE, 2);
        TandyDac& dac = tandy.dac;
        // With a Sound Blaster present only the generator is installed, and TS_Get_Address then
        // reports no DAC.
        if (!soundBlaster) {
            writeHandler[1].Install(kDacPort, TandyDACWrite, IO_WIDTH_BYTE, 4);
            readHandler[0].Install(kDacPort, TandyDACRead, IO_WIDTH_BYTE, 4);
            dac.enabled = true;
            dac.chan = mixerChannel[1].Install(TandyDACUpdate, rate, "TANDYDAC");
            dac.base = kDacPort;
            dac.irq = kDacIrq;
            dac.dma = kDacDma;
        } else {
            dac.enabled = false;
            dac.base = dac.irq = dac.dma = 0;
        }
        dac.control = dac.mode = 0;
        dac.frequency = 0;
        dac.amplitude = 0;
        dac.irqFlag = false;
        dac.lastSample = 0;
        tandy.enabled = false;
        mem_writeb(kBiosDacByte, 0xFF);
        activeDevice->device_start();
        activeDevice->convert_samplerate(static_cast<int32_t>(rate));
    }
    ~TANDYSOUND() override {
        // A transfer finishing later must not raise the IRQ of a DAC that is gone.
        DmaChannel* channel = tandy.dac.dmaChannel ? GetDMAChannel(static_cast<uint8_t>(tandy.dac.dma)) : nullptr;
        // The callback is removed only if it is still this one, so that another user's
        // registration on the channel survives.
        if (channel && channel->callback == TandyDAC_DMA_CallBack) channel->Register_Callback(nullptr);
        // The handler and mixer members are destroyed after this body, so the pointers are cleared
        // while the channels still exist and a late update returns early.
        tandy.chan = nullptr;
        tandy.enabled = false;
        tandy.dac.chan = nullptr;
        tandy.dac.dmaChannel = nullptr;
        tandy.dac.enabled = false;
        tandy.dac.base = tandy.dac.irq = tandy.dac.dma = 0;
    }

private:
    IO_WriteHandleObject writeHandler[4];
    IO_ReadHandleObject readHandler[4];
    MixerObject mixerChannel[2];
};

static TANDYSOUND* test = nullptr;

bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    // The outputs are zeroed even on failure, so callers do not see stale values.
    base = irq = dma = 0;
    if (!tandy.dac.enabled) return false;
    base = tandy.dac.base;
    irq = tandy.dac.irq;
    dma = tandy.dac.dma;
    return true;
}

void TANDYSOUND_ShutDown(Section*) {
    // Deleting null does nothing, so a repeated shutdown is harmless.
    delete test;
    test = nullptr;
}

void TANDYSOUND_Init(Section* sec) {
    test = new TANDYSOUND(sec);
    sec->AddDestroyFunction(&TANDYSOUND_ShutDown, true);
}
