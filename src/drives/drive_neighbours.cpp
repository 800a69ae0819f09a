// Weak stand-ins for the kernel and CD-ROM extension services the drives use; the real
// definitions replace them as those units are built.
#include <cctype>
#include <cstring>
#include <strings.h>

#include "dos/dos.h"
#include "drives/drives.h"

#define KARVEL_WEAK __attribute__((weak))

KARVEL_WEAK DOS_State dos;
KARVEL_WEAK DOS_File* Files[DOS_FILES];

KARVEL_WEAK bool DOS_File::IsName(const char* other) {
    return !name.empty() && other && strcasecmp(name.c_str(), other) == 0;
}

KARVEL_WEAK void DOS_DTA::SetupSearch(uint8_t drive, uint8_t attr, const char* pattern) {
    mem_writeb(pt + kSearchDrive, drive);
    mem_writeb(pt + kSearchAttr, attr);
    for (unsigned i = 0; i < 11; ++i) mem_writeb(pt + kSearchName + i, ' ');
    const char* point = strchr(pattern, '.');
    size_t baselen = point ? static_cast<size_t>(point - pattern) : strlen(pattern);
    for (size_t i = 0; i < baselen && i < 8; ++i) mem_writeb(pt + kSearchName + static_cast<PhysPt>(i), static_cast<uint8_t>(pattern[i]));
    if (point)
        for (size_t i = 0; point[1 + i] && i < 3; ++i)
            mem_writeb(pt + kSearchExt + static_cast<PhysPt>(i), static_cast<uint8_t>(point[1 + i]));
}

KARVEL_WEAK void DOS_DTA::SetResult(const char* found, uint32_t size, uint16_t date, uint16_t time, uint8_t attr) {
    size_t n = strlen(found);
    if (n > 12) n = 12;
    for (size_t i = 0; i < n; ++i) mem_writeb(pt + kName + static_cast<PhysPt>(i), static_cast<uint8_t>(found[i]));
    mem_writeb(pt + kName + static_cast<PhysPt>(n), 0);
    mem_writed(pt + kSize, size);
    mem_writew(pt + kDate, date);
    mem_writew(pt + kTime, time);
    mem_writeb(pt + kAttr, attr);
}

KARVEL_WEAK void DOS_DTA::GetResult(char* found, uint32_t& size, uint16_t& date, uint16_t& time, uint8_t& attr) {
    for (unsigned i = 0; i < 13; ++i) found[i] = static_cast<char>(mem_readb(pt + kName + i));
    found[12] = 0;
    size = mem_readd(pt + kSize);
    date = mem_readw(pt + kDate);
    time = mem_readw(pt + kTime);
    attr = mem_readb(pt + kAttr);
}

KARVEL_WEAK void DOS_DTA::GetSearchParams(uint8_t& attr, char* pattern) {
    attr = mem_readb(pt + kSearchAttr);
    for (unsigned i = 0; i < 8; ++i) pattern[i] = static_cast<char>(mem_readb(pt + kSearchName + i));
    pattern[8] = '.';
    for (unsigned i = 0; i < 3; ++i) pattern[9 + i] = static_cast<char>(mem_readb(pt + kSearchExt + i));
    pattern[12] = 0;
}

static uint16_t standin_next_segment = DOS_PRIVATE_SEGMENT;
KARVEL_WEAK uint16_t DOS_GetMemory(uint16_t pages) {
    uint16_t seg = standin_next_segment;
    standin_next_segment = static_cast<uint16_t>(standin_next_segment + pages);
    return seg;
}

KARVEL_WEAK int MSCDEX_AddDrive(char, const char*, uint8_t& subUnit) {
    subUnit = 0;
    return 0;
}
KARVEL_WEAK int MSCDEX_RemoveDrive(char) { return 1; }
KARVEL_WEAK bool MSCDEX_HasMediaChanged(uint8_t) { return false; }
KARVEL_WEAK bool MSCDEX_GetVolumeName(uint8_t, char*) { return false; }
