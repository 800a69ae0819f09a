// Weak stand-ins for the CD-ROM extension services the CD-ROM folder drive uses; the real
// definitions replace them when the extension is built: every letter accepted, no media
// change, no volume name.
#include "drives/drives.h"

#define KARVEL_WEAK __attribute__((weak))

KARVEL_WEAK int MSCDEX_AddDrive(char, const char*, uint8_t& subUnit) {
    subUnit = 0;
    return 0;
}
KARVEL_WEAK int MSCDEX_RemoveDrive(char) { return 1; }
KARVEL_WEAK bool MSCDEX_HasMediaChanged(uint8_t) { return false; }
KARVEL_WEAK bool MSCDEX_GetVolumeName(uint8_t, char*) { return false; }
