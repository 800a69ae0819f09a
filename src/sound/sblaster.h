// Sound Blaster card: ports, mixer chip and the DSP with its direct, DMA and ADPCM sound.
#pragma once

#include <cstdint>

#include "sound/adlib.h"

class Section;
class DmaChannel;
class MixerChannel;

enum SB_TYPES : uint32_t {
    SB_TYPE_NONE = 0,
    SB_TYPE_SB1 = 1,
    SB_TYPE_PRO1 = 2,
    SB_TYPE_SB2 = 3,
    SB_TYPE_PRO2 = 4,
    SB_TYPE_SB16 = 6,
    SB_TYPE_GB = 7,
};

// The FM chip the card carries (OPL_Mode, OPL_Init, OPL_ShutDown) comes from the AdLib module;
// the AdLib and Game Blaster (sound/cms.h) modules are created by the card.

enum DMA_MODES : uint32_t {
    DMA_MODE_NONE = 0,
    DMA_MODE_ADPCM2 = 1,
    DMA_MODE_ADPCM3 = 2,
    DMA_MODE_ADPCM4 = 3,
    DMA_MODE_PCM8 = 4,
    DMA_MODE_PCM16 = 5,
    DMA_MODE_PCM16_ALIASED = 6,
};

enum OutputMode : uint32_t { OUT_NONE = 0, OUT_DAC = 1, OUT_DMA = 2, OUT_DMA_PAUSED = 3, OUT_DMA_MASKED = 4 };

enum DSP_STATES : uint32_t { DSP_STATE_RESET = 0, DSP_STATE_RESET_WAIT = 1, DSP_STATE_NORMAL = 2 };

struct SbState {
    SB_TYPES type;
    struct {
        uint32_t base;
        uint32_t irq;  // 0xFF: none selected through the mixer chip
        uint8_t dma8, dma16;  // 0xFF: none
    } hw;
    struct {
        uint8_t index;
        uint8_t dac[2], fm[2], cda[2], master[2], lin[2];
        uint8_t mic;
        bool stereo;
        bool filtered;
        bool enabled;
        uint8_t unhandled[0x48];
    } mixer;
    bool speaker;
    bool midi;
    MixerChannel* chan;

    uint32_t freq;  // DSP rate
    struct {
        bool stereo, sign, autoinit;
        DMA_MODES mode;
        uint32_t rate;  // units a second
        uint32_t mul;   // units per output frame << 14
        uint32_t singlesize, autosize, left, min;
        union {
            uint8_t b8[2048];
            int16_t b16[1024];
        } buf;
        DmaChannel* chan;
        uint32_t remain_size;  // held-over entries of an odd stereo read
    } dma;
    OutputMode mode;
    bool irq8_pending, irq16_pending;
    struct {
        DSP_STATES state;
        uint8_t cmd, cmd_len, cmd_in_pos;
        uint8_t cmd_in[64];
        struct {
            uint8_t lastval;
            uint8_t data[64];
            uint32_t pos, used;
        } out;
        uint8_t test_register;
        uint32_t write_busy;
    } dsp;
    struct {
        int16_t data[512];
        uint32_t used;
    } dac;
    struct {
        uint8_t reference;
        uint32_t stepsize;
        bool haveref;
    } adpcm;
    struct {
        int32_t value;
        uint32_t count;
    } e2;
};

extern SbState sb;
// Written by the Sound Blaster from 388h when it emulates no OPL chip; the Gravis UltraSound's
// AdLib registers read it.
extern uint8_t adlib_commandreg;

void SBLASTER_Init(Section* sec);
bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma);
void CTMIXER_UpdateVolumes();
