// Stand-ins for the DOS modules that come later: keyboard layouts and the CD-ROM extension.
#include "dos/dos.h"
#include "machine/standins.h"

STANDIN_MODULE(DOS_KeyboardLayout_Init, true)
void MSCDEX_Init(Section* sec) { STANDIN_Record("MSCDEX_Init"); }
