// Stand-ins for the sound cards until they are built: they only record that they ran.
#include "machine/standins.h"

STANDIN_MODULE(SBLASTER_Init, true)
STANDIN_MODULE(GUS_Init, true)

// No Sound Blaster yet: the BIOS and the Tandy DAC find none.
bool SB_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}
