// Stand-ins for the BIOS services until they are built: mouse, EMS, XMS.
#include "machine/standins.h"

STANDIN_MODULE(XMS_Init, true)
STANDIN_MODULE(EMS_Init, true)
