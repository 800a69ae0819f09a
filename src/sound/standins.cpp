// Stand-ins for the sound devices until they are built: the mixer answers with silence at the
// configured rate, the devices only record that they ran.
#include <cstring>

#include "machine/standins.h"
#include "sound/mixer.h"
#include "sound/mixer_channel.h"

static const uint32_t kDefaultMixerRate = 44100;
static uint32_t mixerRate = kDefaultMixerRate;

void MIXER_CallBack(void* userdata, uint8_t* stream, uint32_t len) {
    std::memset(stream, 0, len & ~3u);
    MIXER_MixChannels(stream, len, mixerRate);
}

uint32_t MIXER_RETRO_GetFrequency() { return mixerRate; }

void MIXER_Init(Section* sec) {
    STANDIN_Record("MIXER_Init");
    const int32_t rate = static_cast<Section_prop*>(sec)->Get_int("rate");
    mixerRate = rate > 0 ? static_cast<uint32_t>(rate) : kDefaultMixerRate;
}

STANDIN_MODULE(HARDWARE_Init, false)
STANDIN_MODULE(MIDI_Init, true)
STANDIN_MODULE(MPU401_Init, true)
STANDIN_MODULE(SBLASTER_Init, true)
STANDIN_MODULE(GUS_Init, true)
STANDIN_MODULE(PCSPEAKER_Init, true)
STANDIN_MODULE(TANDYSOUND_Init, true)
STANDIN_MODULE(DISNEY_Init, true)

// The speaker's waveform follows timer counter 2 and port 61h once the speaker exists.
void PCSPEAKER_SetCounter(uint32_t cntr, uint32_t mode) {}
void PCSPEAKER_SetType(uint32_t mode) {}

// No Sound Blaster or Tandy DAC yet: the BIOS finds neither.
bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}

bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}
