// The compatible emulator's OPL2 build.
#define OPL_NAMESPACE OPL2
#include "sound/chips/compat_opl.inc"
