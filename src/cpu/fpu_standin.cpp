// Stand-in for the x87 unit until it is built: its reset needs no state yet.
#include "machine/standins.h"

void FPU_Init(Section* sec) { STANDIN_Record("FPU_Init"); }
