// File and device objects, the device table and the NUL and LPT1 devices.

#include <cctype>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "dos/dos_internal.h"
#include "drives/drives.h"
#include "machine/support.h"

namespace {

// Keeps the table of installed devices and tells which slot, if any, a file name refers to. A
// DOS_Device works in two ways: an installed one overrides the virtual calls, while a plain copy
// finds the installed one through its slot number in Target() and passes each call on.
// DOS_FindDevice turns a name into a slot, with DOS_DEVICES meaning none, and DOS_SetupDevices
// fills the table by way of DOS_DelDevice and DOS_AddDevice. The table owns its entries: taking
// one out deletes it.
constexpr uint16_t kNulInformation = 0x8084;
constexpr uint16_t kLpt1Information = 0x80A0;

// Reads give zero bytes and still succeed, which a caller sees as end of file. Writes leave *size
// alone, so the full count passes as written.
class device_NUL : public DOS_Device {
public:
    device_NUL() { SetName("NUL"); }
    bool Read(uint8_t* data, uint16_t* size) override {
        *size = 0;
        return true;
    }
    bool Write(const uint8_t* data, uint16_t* size) override { return true; }
    bool Seek(uint32_t* pos, uint32_t type) override { return true; }
    bool Close() override { return true; }
    uint16_t GetInformation() override { return kNulInformation; }
    bool ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override { return false; }
    bool WriteToControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) override { return false; }
};

// Write, Seek and Close come from device_NUL, so printed data is accepted and dropped; reading is
// an error here instead of an end of file.
class device_LPT1 : public device_NUL {
public:
    device_LPT1() { SetName("LPT1"); }
    bool Read(uint8_t* data, uint16_t* size) override {
        *size = 0;
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    uint16_t GetInformation() override { return kLpt1Information; }
};

}  // namespace

DOS_File* Files[DOS_FILES];
DOS_Device* Devices[DOS_DEVICES];

bool DOS_File::IsName(const char* other) {
    if (name.empty() || !other) return false;
    return strcasecmp(name.c_str(), other) == 0;
}

// A forwarding copy reaches its installed device only while that slot still holds a device of
// its name: a removed COM port leaves the copy failing instead of reaching a stranger.
DOS_Device* DOS_Device::Target() {
    // The range check must come first because the slot number indexes Devices. The test against
    // this keeps an installed device that lacks an override from calling itself without end.
    if (device_slot >= DOS_DEVICES) return nullptr;
    DOS_Device* dev = Devices[device_slot];
    if (!dev || dev == this || !dev->IsName(name.c_str())) return nullptr;
    return dev;
}

bool DOS_Device::Read(uint8_t* data, uint16_t* size) {
    DOS_Device* dev = Target();
    // The count is zeroed on failure so that the requested size cannot be taken for bytes moved.
    if (!dev) {
        *size = 0;
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return dev->Read(data, size);
}

bool DOS_Device::Write(const uint8_t* data, uint16_t* size) {
    DOS_Device* dev = Target();
    if (!dev) {
        *size = 0;
        DOS_SetError(DOSERR_ACCESS_DENIED);
        return false;
    }
    return dev->Write(data, size);
}

bool DOS_Device::Seek(uint32_t* pos, uint32_t type) {
    DOS_Device* dev = Target();
    return dev ? dev->Seek(pos, type) : false;
}

bool DOS_Device::Close() {
    DOS_Device* dev = Target();
    return dev ? dev->Close() : false;
}

uint16_t DOS_Device::GetInformation() {
    DOS_Device* dev = Target();
    // There is no error result to give here, so a copy without a target describes itself as NUL.
    return dev ? dev->GetInformation() : kNulInformation;
}

bool DOS_Device::ReadFromControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) {
    DOS_Device* dev = Target();
    return dev ? dev->ReadFromControlChannel(bufptr, size, retcode) : false;
}

bool DOS_Device::WriteToControlChannel(PhysPt bufptr, uint16_t size, uint16_t* retcode) {
    DOS_Device* dev = Target();
    return dev ? dev->WriteToControlChannel(bufptr, size, retcode) : false;
}

uint8_t DOS_FindDevice(const char* name) {
    char fullname[DOS_PATHLENGTH];
    uint8_t drive;
    if (!DOS_MakeName(name, fullname, &drive)) return DOS_DEVICES;
    const char* base = std::strrchr(fullname, '\\');
    // Directory and extension do not matter: C:\WORK\PRN.TXT becomes PRN.TXT, then PRN, then LPT1.
    // The two alias tests are case sensitive and rely on the case DOS_MakeName produces.
    std::string dev = base ? base + 1 : fullname;
    size_t dot = dev.rfind('.');
    if (dot != std::string::npos) dev.erase(dot);
    if (dev == "AUX") dev = "COM1";
    else if (dev == "PRN") dev = "LPT1";
    for (uint8_t i = 0; i < DOS_DEVICES; i++) {
        if (Devices[i] && Devices[i]->GetName() && WildFileCmp(dev.c_str(), Devices[i]->GetName()))
            return i;
    }
    return DOS_DEVICES;
}

void DOS_AddDevice(DOS_Device* device) {
    // The lowest free slot is taken and recorded in the device. From here on the table owns the
    // object.
    for (uint32_t i = 0; i < DOS_DEVICES; i++) {
        if (!Devices[i]) {
            Devices[i] = device;
            device->device_slot = i;
            return;
        }
    }
    E_Exit("DOS:Too many devices added");
}

void DOS_DelDevice(DOS_Device* device) {
    const char* name = device->GetName();
    // The match is by name, so the argument need not be the installed object itself. If it is,
    // name may point into what is deleted, hence the return straight after.
    for (DOS_Device*& slot : Devices) {
        if (slot && slot->IsName(name)) {
            delete slot;
            slot = nullptr;
            return;
        }
    }
}

void DOS_ReleaseDevices() {
    for (DOS_Device*& device : Devices) {
        delete device;
        device = nullptr;
    }
}

void DOS_SetupDevices() {
    // The devices outlive their kernel: a machine built again in the same process replaces
    // those of the one before instead of filling the table.
    DOS_Device* devices[] = {DOS_NewConsole(), new device_NUL(), new device_LPT1()};
    for (DOS_Device* device : devices) {
        DOS_DelDevice(device);
        DOS_AddDevice(device);
    }
}
