// PC speaker: counter 2 of the interval timer and the gate and data bits of port 61h.
#pragma once

#include <cstdint>

class Section;

// A new count and mode for counter 2 (and (0, 3) for a control word for it).
void PCSPEAKER_SetCounter(uint32_t count, uint32_t mode);
// Bit 0 timer 2 gate, bit 1 speaker data.
void PCSPEAKER_SetType(uint32_t bits);
void PCSPEAKER_CallBack(uint32_t len);
void PCSPEAKER_Init(Section* sec);
