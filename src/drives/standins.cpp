// Stand-ins for the drives and disc images until they are built.
#include "machine/standins.h"

void DRIVES_Init(Section* sec) { STANDIN_Record("DRIVES_Init"); }
void CDROM_Image_Init(Section* sec) { STANDIN_Record("CDROM_Image_Init"); }
