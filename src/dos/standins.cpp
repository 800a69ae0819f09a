// Stand-ins for the DOS modules that come later: the CD-ROM extension.
#include "dos/dos.h"
#include "machine/standins.h"

void MSCDEX_Init(Section* sec) { STANDIN_Record("MSCDEX_Init"); }
