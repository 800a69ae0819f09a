// Stand-ins for the DOS kernel until it is built: no drives are ever mounted.
#include "dos/dos.h"
#include "machine/standins.h"

DOS_Drive* Drives[DOS_DRIVES];

STANDIN_MODULE(DOS_Init, false)
STANDIN_MODULE(DOS_KeyboardLayout_Init, true)
void MSCDEX_Init(Section* sec) { STANDIN_Record("MSCDEX_Init"); }
