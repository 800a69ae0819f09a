// Stand-ins for the sound cards until they are built: they only record that they ran.
#include "machine/standins.h"
#include "sound/sblaster.h"

STANDIN_MODULE(TANDYSOUND_Init, true)
STANDIN_MODULE(DISNEY_Init, true)

// The Game Blaster the Sound Blaster card creates.
void CMS_Init(Section*) { STANDIN_Record("CMS_Init"); }
void CMS_ShutDown(Section*) { STANDIN_Record("CMS_ShutDown"); }

// No Tandy DAC yet: the BIOS finds none.
bool TS_Get_Address(unsigned long& base, unsigned long& irq, unsigned long& dma) {
    base = irq = dma = 0;
    return false;
}
