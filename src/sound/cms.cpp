// Game Blaster: two SAA1099 chips written through four ports at the Sound Blaster base, one
// stereo mixer channel "CMS", and on the "gb" card the detection latch at base+4 to base+0Fh.
#include <algorithm>
#include <strings.h>

#include "hardware/inout.h"
#include "hardware/pic.h"
#include "machine/setup.h"
#include "sound/chips/saa1099.h"
#include "sound/cms.h"
#include "sound/mixer.h"

// Plays the music of two SAA1099 chips from guest port writes. A write reaches its chip at once,
// wakes the mixer channel and stamps the time; the mixer callback later renders both chips, adds
// them together and switches the channel off after ten seconds without a write. Port handlers,
// callback and module share the file-level pointers, which the module fills when built and clears
// when deleted.
static const uint32_t kChipClock = 7159090;
static const uint32_t kIdleMs = 10000;
static const uint32_t kMaxBlock = 2048;
static const uint8_t kDetectId = 0x7F;

class CMS;
static CMS* test = nullptr;
static uint32_t cmsBasePort = 0;
static MixerChannel* cmsChannel = nullptr;
static uint32_t cmsLastWrite = 0;
static saa1099_device* cmsChips[2] = {nullptr, nullptr};
// Survives the module: the card keeps its latch across a rebuild of the emulation.
static uint8_t cms_detect_register = 0xFF;

// Offsets 0 and 1 are data and control of the first chip, 2 and 3 those of the second.
static void write_cms(uint32_t port, uint32_t val, uint32_t) {
    if (cmsChannel && !cmsChannel->enabled) cmsChannel->Enable(true);
    cmsLastWrite = PIC_Ticks;
    const uint8_t data = static_cast<uint8_t>(val);
    switch (port - cmsBasePort) {
        case 0: cmsChips[0]->data_w(0, 0, data); break;
        case 1: cmsChips[0]->control_w(0, 0, data); break;
        case 2: cmsChips[1]->data_w(0, 0, data); break;
        case 3: cmsChips[1]->control_w(0, 0, data); break;
    }
}

static void write_cms_detect(uint32_t port, uint32_t val, uint32_t) {
    const uint32_t at = port - cmsBasePort;
    if (at == 0x6 || at == 0x7) cms_detect_register = static_cast<uint8_t>(val);
}

// Offsets 0Ah and 0Bh give back the byte last written to 6 or 7, FFh before the first write.
static uint32_t read_cms_detect(uint32_t port, uint32_t) {
    switch (port - cmsBasePort) {
        case 0x4: return kDetectId;
        case 0xA:
        case 0xB: return cms_detect_register;
        default: return 0xFF;
    }
}

void CMS_CallBack(uint32_t frames) {
    if (!cmsChannel) return;
    // With the last write at tick 5000 the channel still plays at tick 15000 and goes off at
    // 15001; the next write enables it again.
    if (cmsLastWrite + kIdleMs < PIC_Ticks) {
        cmsChannel->Enable(false);
        return;
    }
    // Long requests (the mixer's first tick with a large prebuffer) come in blocks rather than
    // being refused, which would have the mixer ask again for ever.
    static int16_t left[kMaxBlock], right[kMaxBlock];
    int32_t* sums = reinterpret_cast<int32_t*>(MixTemp);
    sound_stream stream;
    stream_sample_t* outputs[2] = {left, right};
    while (frames) {
        const uint32_t block = std::min(frames, kMaxBlock);
        cmsChips[0]->sound_stream_update(stream, nullptr, outputs, static_cast<int>(block));
        // The first chip's block must be copied out before the second renders into the same two
        // buffers. The sums are 32 bits wide because two samples of 32767 make 65534.
        for (uint32_t i = 0; i < block; ++i) {
            sums[i * 2] = left[i];
            sums[i * 2 + 1] = right[i];
        }
        cmsChips[1]->sound_stream_update(stream, nullptr, outputs, static_cast<int>(block));
        for (uint32_t i = 0; i < block; ++i) {
            sums[i * 2] += left[i];
            sums[i * 2 + 1] += right[i];
        }
        cmsChannel->AddSamples_s32(block, sums);
        frames -= block;
    }
}

class CMS : public Module_base {
public:
    explicit CMS(Section* configuration) : Module_base(configuration) {
        Section_prop* section = static_cast<Section_prop*>(configuration);
        const uint32_t rate = static_cast<uint32_t>(section->Get_int("oplrate"));
        cmsBasePort = static_cast<uint32_t>(section->Get_hex("sbbase"));
        writeHandler[0].Install(cmsBasePort, write_cms, IO_WIDTH_BYTE, 4);
        if (!strcasecmp(section->Get_string("sbtype"), "gb")) {
            writeHandler[1].Install(cmsBasePort + 4, write_cms_detect, IO_WIDTH_BYTE, 12);
            readHandler.Install(cmsBasePort, read_cms_detect, IO_WIDTH_BYTE, 16);
        }
        cmsChannel = mixerObject.Install(CMS_CallBack, rate, "CMS");
        cmsLastWrite = PIC_Ticks;
        for (saa1099_device*& chip : cmsChips) {
            chip = new saa1099_device("", nullptr, kChipClock);
            // Chip and mixer channel run at the same rate, so one generated frame is one mixer
            // frame.
            chip->streamRate = rate;
            chip->device_start();
        }
    }
    ~CMS() override {
        // Cleared first, so that a callback returns before it touches a deleted chip.
        cmsChannel = nullptr;
        for (saa1099_device*& chip : cmsChips) {
            delete chip;
            chip = nullptr;
        }
    }

private:
    IO_WriteHandleObject writeHandler[2];
    IO_ReadHandleObject readHandler;
    MixerObject mixerObject;
};

void CMS_Init(Section* sec) {
    // The old module goes first: its destructor clears the shared pointers and would otherwise
    // wipe those of the new one.
    delete test;
    test = new CMS(sec);
}

void CMS_ShutDown(Section*) {
    delete test;
    test = nullptr;
}
