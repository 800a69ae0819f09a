// Stand-ins for the sound cards until they are built: they only record that they ran.
#include "machine/standins.h"

#include <cstdint>

// The AdLib command byte the Sound Blaster writes from 388h and the GUS reads back at B+0Ah.
uint8_t adlib_commandreg = 0;

STANDIN_MODULE(SBLASTER_Init, true)
STANDIN_MODULE(TANDYSOUND_Init, true)
STANDIN_MODULE(DISNEY_Init, true)

// No Sound Blaster or Tandy DAC yet: the BIOS finds neither.
bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}

bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}
