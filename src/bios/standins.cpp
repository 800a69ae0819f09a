// Stand-ins for the BIOS services until they are built: video BIOS, mouse, EMS, XMS.
#include "bios/int10.h"
#include "machine/standins.h"

Int10State int10;

void INT10_Init(Section* sec) { STANDIN_Record("INT10_Init"); }
void MOUSE_Init(Section* sec) { STANDIN_Record("MOUSE_Init"); }
STANDIN_MODULE(XMS_Init, true)
STANDIN_MODULE(EMS_Init, true)
