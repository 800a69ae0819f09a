// Stand-in for the disc images until they are built.
#include "machine/standins.h"

void CDROM_Image_Init(Section* sec) { STANDIN_Record("CDROM_Image_Init"); }
