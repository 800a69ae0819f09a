// Stand-ins for the sound cards until they are built: they only record that they ran.
#include "machine/standins.h"

STANDIN_MODULE(SBLASTER_Init, true)
STANDIN_MODULE(GUS_Init, true)
STANDIN_MODULE(TANDYSOUND_Init, true)

// No Sound Blaster or Tandy DAC yet: the BIOS finds neither.
bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}

bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}
