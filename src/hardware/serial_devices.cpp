// The serial section: up to four ports with their COM devices.

#include "bios/bios.h"
#include "hardware/serialport.h"
#include "machine/logging.h"
#include "machine/setup.h"
#include "machine/support.h"

namespace {

constexpr uint32_t kComTimeoutMs = 1000;
constexpr uint8_t kMcrDtrRts = 0x03;  // DTR and RTS on, OUT2 off
constexpr uint8_t kMcrDtr = 0x01;     // RTS dropped
constexpr uint16_t kComInformation = 0x80A0;

// Fills the global serialports array from the settings and empties it again on destruction. The
// ports live in that array and not in the object, so two instances must not overlap: the older
// one's destructor would delete the newer one's ports.
class SERIALPORTS : public Module_base {
public:
    SERIALPORTS(Section* configuration, const SERIAL_PortSetting settings[SERIAL_PORTS],
                uint16_t biosports[SERIAL_PORTS])
        : Module_base(configuration) {
        for (uint32_t i = 0; i < SERIAL_PORTS; i++) {
            // Zero stays for a port that is not created, so the caller gets a defined value in
            // each slot.
            biosports[i] = 0;
            CommandLine cmd(nullptr, settings[i].parameters.c_str());
            if (settings[i].type == "dummy") {
                serialports[i] = new CSerialDummy(i, &cmd);
                biosports[i] = serial_baseaddr[i];
            } else if (settings[i].type == "disabled") {
                serialports[i] = nullptr;
            } else {
                serialports[i] = nullptr;
                LOG(Serial, Debug, "Invalid type for serial%d", static_cast<int>(i + 1));
            }
        }
    }
    ~SERIALPORTS() override {
        // Taken by reference so that the null lands in the array itself and no stale pointer
        // outlives the port.
        for (CSerial*& port : serialports) {
            delete port;
            port = nullptr;
        }
    }
};

SERIALPORTS* testSerialPortsBaseclass = nullptr;

}  // namespace

// ---- COM devices ----

device_COM::device_COM(CSerial* sc, const char* devname) : sclass(sc) { SetName(devname); }

// A timeout is not an error here: the call still succeeds and size tells how much arrived. With 10
// bytes asked for and a timeout on the fourth, size becomes 3 and data[0] to data[2] are valid.
bool device_COM::Read(uint8_t* data, uint16_t* size) {
    sclass->Write_MCR(kMcrDtrRts);
    for (uint16_t i = 0; i < *size; i++) {
        uint8_t lsr = 0;
        if (!sclass->Getchar(&data[i], &lsr, true, kComTimeoutMs)) {
            *size = i;
            return true;
        }
    }
    return true;
}

// Unlike Read, a timeout fails the call, with size cut to the bytes already accepted. Both exits
// drop RTS and keep DTR on.
bool device_COM::Write(const uint8_t* data, uint16_t* size) {
    sclass->Write_MCR(kMcrDtrRts);
    for (uint16_t i = 0; i < *size; i++) {
        if (!sclass->Putchar(data[i], true, true, kComTimeoutMs)) {
            *size = i;
            sclass->Write_MCR(kMcrDtr);
            return false;
        }
    }
    sclass->Write_MCR(kMcrDtr);
    return true;
}

bool device_COM::Seek(uint32_t* pos, uint32_t type) {
    *pos = 0;
    return true;
}

bool device_COM::Close() { return false; }

uint16_t device_COM::GetInformation() { return kComInformation; }

// The DOS device table owns the device from here on; detaching deletes it there.
device_COM* SERIAL_AttachComDevice(CSerial* port, uint32_t index) {
    device_COM* device = new device_COM(port, serial_comname[index]);
    DOS_DelDevice(device);  // one left by a machine abandoned without taking it down
    DOS_AddDevice(device);
    return device;
}

void SERIAL_DetachComDevice(device_COM* device) {
    if (device) DOS_DelDevice(device);
}

// ---- Module ----

void SERIAL_Setup(const SERIAL_PortSetting settings[SERIAL_PORTS], uint16_t biosports[SERIAL_PORTS]) {
    // The old module must go before the new one is built, since its destructor clears the same
    // serialports slots that the constructor fills.
    delete testSerialPortsBaseclass;
    testSerialPortsBaseclass = new SERIALPORTS(nullptr, settings, biosports);
}

void SERIAL_Release() {
    delete testSerialPortsBaseclass;
    testSerialPortsBaseclass = nullptr;
}

void SERIAL_Destroy(Section* sec) { SERIAL_Release(); }

void SERIAL_Init(Section* sec) {
    auto* section = static_cast<Section_prop*>(sec);
    SERIAL_PortSetting settings[SERIAL_PORTS];
    for (uint32_t i = 0; i < SERIAL_PORTS; i++) {
        char name[8] = "serial1";
        // Replaces the digit at index 6, so i = 2 gives "serial3"; this holds for single-digit
        // port numbers only.
        name[6] = static_cast<char>('1' + i);
        if (Prop_multival* prop = section->Get_multival(name)) {
            settings[i].type = prop->GetSection()->Get_string("type");
            settings[i].parameters = prop->GetSection()->Get_string("parameters");
        } else if (Prop_multival_remain* prop_remain = section->Get_multivalremain(name)) {
            settings[i].type = prop_remain->GetSection()->Get_string("type");
            settings[i].parameters = prop_remain->GetSection()->Get_string("parameters");
        }
    }
    uint16_t biosports[SERIAL_PORTS];
    delete testSerialPortsBaseclass;
    testSerialPortsBaseclass = new SERIALPORTS(sec, settings, biosports);
    // Must follow the constructor, which writes all entries of the uninitialised biosports array.
    BIOS_SetComPorts(biosports);
    sec->AddDestroyFunction(SERIAL_Destroy, true);
}
