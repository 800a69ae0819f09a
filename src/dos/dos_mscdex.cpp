// The CD-ROM extension's drive table: the sub-units with their letters and devices.
#include <cctype>
#include <cstring>

#include "dos/dos.h"
#include "drives/cdrom_image.h"
#include "hardware/memory.h"

namespace {

constexpr unsigned kMaxDrives = 7;

struct SubUnit {
    uint8_t drive = 0;
    uint8_t hostDrive = 0;
    bool playing = false;
    bool paused = false;
    uint32_t audioStart = 0;
    uint32_t audioLength = 0;
    bool lastResult = true;
    SCtrl channelControl = {{0, 1, 2, 3}, {0xFF, 0xFF, 0xFF, 0xFF}};
};

class CMscdex {
public:
    ~CMscdex() {
        for (auto*& c : cdrom) {
            delete c;
            c = nullptr;
        }
    }

    int AddDrive(uint8_t drive, const char* path, uint8_t& subUnit);
    int RemoveDrive(uint8_t drive);
    uint8_t GetSubUnit(uint8_t drive) const {
        for (uint8_t i = 0; i < numDrives; ++i)
            if (units[i].drive == drive) return i;
        return 0xFF;
    }
    bool HasDrive(uint8_t drive) const { return GetSubUnit(drive) != 0xFF; }
    void ReplaceDrive(CDROM_Interface* device, uint8_t subUnit) {
        if (subUnit >= kMaxDrives) {
            delete device;
            return;
        }
        if (cdrom[subUnit] && cdrom[subUnit] != device) {
            cdrom[subUnit]->StopAudio();
            delete cdrom[subUnit];
        }
        cdrom[subUnit] = device;
        units[subUnit].playing = units[subUnit].paused = false;
    }
    bool ReadSectors(uint8_t subUnit, bool raw, uint32_t sector, uint16_t count, PhysPt data) {
        if (subUnit >= numDrives || !cdrom[subUnit]) return false;
        units[subUnit].lastResult = cdrom[subUnit]->ReadSectors(data, raw, sector, count);
        return units[subUnit].lastResult;
    }
    bool GetVolumeName(uint8_t subUnit, char* name);
    bool HasMediaChanged(uint8_t subUnit) {
        if (subUnit >= numDrives || !cdrom[subUnit]) return true;
        bool present = false, changed = false, open = false;
        if (!cdrom[subUnit]->GetMediaTrayStatus(present, changed, open)) return true;
        return changed;
    }

    uint16_t numDrives = 0;
    SubUnit units[kMaxDrives + 1];
    CDROM_Interface* cdrom[kMaxDrives + 1] = {};
    int forceCD = -1;
};

CMscdex* mscdex = nullptr;

CMscdex& Driver() {
    if (!mscdex) mscdex = new CMscdex;
    return *mscdex;
}

uint8_t DriveNumber(char letter) { return static_cast<uint8_t>(toupper(static_cast<unsigned char>(letter)) - 'A'); }

int CMscdex::AddDrive(uint8_t drive, const char* path, uint8_t& subUnit) {
    subUnit = 0;
    if (numDrives >= kMaxDrives) return 4;
    if (numDrives && drive + 1 != units[0].drive && drive != units[numDrives - 1].drive + 1) return 1;
    const uint8_t slot = static_cast<uint8_t>(numDrives);
    CDROM_Interface* device = nullptr;
    int result;
    switch (CDROM_GetMountType(path, forceCD)) {
        case 1:
            device = new CDROM_Interface_Image(slot);
            result = 0;
            break;
        case 2:
            device = new CDROM_Interface_Fake;
            result = 5;
            break;
        default: return 6;
    }
    if (!device->SetDevice(path, forceCD)) {
        delete device;
        return 3;
    }
    uint8_t at = slot;
    if (numDrives && drive + 1 == units[0].drive) {
        CDROM_Interface_Image* image = CDROM_Interface_Image::images[slot];
        for (unsigned i = numDrives; i > 0; --i) {
            units[i] = units[i - 1];
            cdrom[i] = cdrom[i - 1];
            CDROM_Interface_Image::images[i] = CDROM_Interface_Image::images[i - 1];
        }
        CDROM_Interface_Image::images[0] = image;
        at = 0;
    }
    units[at] = SubUnit{};
    units[at].drive = drive;
    units[at].hostDrive = static_cast<uint8_t>(toupper(static_cast<unsigned char>(path[0])));
    cdrom[at] = device;
    subUnit = at;
    numDrives++;
    device->StopAudio();
    return result;
}

int CMscdex::RemoveDrive(uint8_t drive) {
    uint8_t unit = GetSubUnit(drive);
    if (unit == 0xFF || (unit != 0 && unit != numDrives - 1)) return 0;
    delete cdrom[unit];
    if (unit == 0) {
        for (unsigned i = 0; i + 1 < numDrives; ++i) {
            units[i] = units[i + 1];
            cdrom[i] = cdrom[i + 1];
            CDROM_Interface_Image::images[i] = CDROM_Interface_Image::images[i + 1];
        }
    }
    const unsigned last = numDrives - 1u;
    units[last] = SubUnit{};
    cdrom[last] = nullptr;
    CDROM_Interface_Image::images[last] = nullptr;
    numDrives--;
    return 1;
}

bool CMscdex::GetVolumeName(uint8_t subUnit, char* name) {
    if (subUnit >= numDrives || !cdrom[subUnit]) return false;
    auto* image = dynamic_cast<CDROM_Interface_Image*>(cdrom[subUnit]);
    uint8_t pvd[CD_COOKED_SECTOR];
    // A folder's constant device holds no sectors: it has no descriptor to read.
    if (!image || !image->ReadSector(pvd, false, 16)) return false;
    bool iso9660 = true;
    if (!CDROM_IsVolumeDescriptor(pvd, &iso9660)) {
        if (memcmp(pvd + 1, "CD001", 5) == 0) iso9660 = true;
        else if (memcmp(pvd + 9, "CDROM", 5) == 0) iso9660 = false;
        else return false;
    }
    memcpy(name, pvd + (iso9660 ? 0 : 8) + 40, 31);
    name[31] = 0;
    for (int i = 30; i >= 0 && name[i] == ' '; --i) name[i] = 0;
    return true;
}

}  // namespace

int MSCDEX_AddDrive(char driveLetter, const char* physicalPath, uint8_t& subUnit) {
    return Driver().AddDrive(DriveNumber(driveLetter), physicalPath, subUnit);
}
int MSCDEX_RemoveDrive(char driveLetter) {
    if (!mscdex) return 0;
    return mscdex->RemoveDrive(DriveNumber(driveLetter));
}
bool MSCDEX_HasDrive(char driveLetter) { return mscdex && mscdex->HasDrive(DriveNumber(driveLetter)); }
uint8_t MSCDEX_GetSubUnit(char driveLetter) {
    return mscdex ? mscdex->GetSubUnit(DriveNumber(driveLetter)) : 0xFF;
}
void MSCDEX_ReplaceDrive(CDROM_Interface* cdrom, uint8_t subUnit) { Driver().ReplaceDrive(cdrom, subUnit); }
bool MSCDEX_HasMediaChanged(uint8_t subUnit) { return mscdex && mscdex->HasMediaChanged(subUnit); }
bool MSCDEX_GetVolumeName(uint8_t subUnit, char* name) { return mscdex && mscdex->GetVolumeName(subUnit, name); }

// Ends the driver and releases its devices (between machines, and in tests).
void MSCDEX_ShutDown(Section*) {
    delete mscdex;
    mscdex = nullptr;
}
