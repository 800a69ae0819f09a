// Gravis UltraSound: 1 MiB of sample memory, 32 wavetable voices with loops, volume ramps and
// panning, two timers on the AdLib-style ports, DMA both ways and the card's IRQ logic.
#pragma once

#include <cstdint>

class Section;

constexpr uint32_t GUS_MEMSIZE = 1024 * 1024;

struct GusTimer {
    uint8_t count;
    bool reached;
    bool raiseIrq;
    bool masked;
    bool running;
    float delay;  // milliseconds
};

struct GusState {
    uint8_t regSelect;
    uint16_t regData;
    uint32_t dramAddress;
    uint16_t voiceSelect;
    uint16_t dmaControl;  // bits 0-7 as written to 41h, bit 8 a completed block
    uint16_t dmaAddress;
    uint8_t timerControl;
    uint8_t samplingControl;
    uint8_t mixControl;
    uint8_t activeVoices;
    uint32_t outputRate;
    GusTimer gusTimers[2];
    uint32_t portBase;
    uint8_t playDma, recordDma;
    uint8_t gf1Irq, midiIrq;
    bool outOfReset, dacEnabled, irqEnabled;
    bool irqDmaSelectPending;
    uint8_t irqStatus;  // 2 timer 1, 3 timer 2, 5 wave, 6 ramp, 7 DMA terminal count
    uint32_t activeMask;
    uint8_t irqVoice;
    uint32_t rampIrqPending, waveIrqPending;
};

extern GusState myGUS;
// The sample memory; null while no card is built.
extern uint8_t* gusMemory;

void GUS_Init(Section* sec);
