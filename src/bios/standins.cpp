// Stand-ins for the BIOS services until they are built: mouse, EMS, XMS.
#include "machine/standins.h"

void MOUSE_Init(Section* sec) { STANDIN_Record("MOUSE_Init"); }
STANDIN_MODULE(XMS_Init, true)
STANDIN_MODULE(EMS_Init, true)
