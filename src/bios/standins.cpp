// Stand-ins for the BIOS services until they are built: system BIOS, mouse, EMS, XMS.
#include "machine/standins.h"

STANDIN_MODULE(BIOS_Init, false)
void MOUSE_Init(Section* sec) { STANDIN_Record("MOUSE_Init"); }
STANDIN_MODULE(XMS_Init, true)
STANDIN_MODULE(EMS_Init, true)
