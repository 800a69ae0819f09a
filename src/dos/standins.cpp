// Stand-ins for the DOS modules that come later: keyboard layouts.
#include "dos/dos.h"
#include "machine/standins.h"

STANDIN_MODULE(DOS_KeyboardLayout_Init, true)
