// Tandy and PCjr sound: the three-voice generator at C0h and the Tandy DAC at C4h-C7h.
#pragma once

#include <cstdint>

class Section;
class DmaChannel;

// Where the DAC lives; all three 0 and false when there is none.
bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma);
void SN76496Update(uint32_t frames);
void TandyDACUpdate(uint32_t frames);
void TANDYSOUND_Init(Section* sec);
void TANDYSOUND_ShutDown(Section* sec);
