// The compatible emulator's OPL3 build.
#define OPL_NAMESPACE OPL3
#define OPLTYPE_IS_OPL3
#include "sound/chips/compat_opl.inc"
