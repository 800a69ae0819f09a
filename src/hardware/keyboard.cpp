// PC/AT keyboard controller as the guest sees it at ports 60h, 61h, 62h and 64h.
#include "hardware/keyboard.h"

#include "hardware/inout.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "hardware/timer.h"
#include "machine/karvel.h"
#include "machine/setup.h"
#include "machine/support.h"
#include "sound/pcspeaker.h"

namespace {

constexpr uint32_t kQueueSize = 32;
// A queued byte reaches port 60h this long after the port became free.
constexpr float kTransferDelayMs = 0.3f;
constexpr uint32_t kResetRepeatDelayMs = 500;
constexpr uint32_t kResetRepeatRateMs = 33;

constexpr uint8_t kAck = 0xFA;
constexpr uint8_t kEcho = 0xEE;
constexpr uint8_t kExtendedPrefix = 0xE0;
constexpr uint8_t kBreakBit = 0x80;

constexpr uint32_t kIrqKeyboard = 1;
constexpr uint32_t kIrqKeyboardPcjr = 6;

constexpr uint8_t kStatusBase = 0x1C;        // port 64h: system flag, command/data, unlocked
constexpr uint8_t kStatusOutputFull = 0x01;  // port 64h bit 0
constexpr uint8_t kP61Counter2Out = 0x20;
constexpr uint8_t kP61Refresh = 0x10;
constexpr uint8_t kP61GateAndSpeaker = 0x03;
constexpr uint8_t kP61Gate2 = 0x01;
constexpr uint8_t kOutReset = 0x01;  // output port: the processor's reset line, active low
constexpr uint8_t kOutA20 = 0x02;    // output port: the A20 gate

// Typematic delay by bits 5-6 and interval by bits 0-4 of the F3h rate byte.
const uint32_t kRepeatDelayMs[4] = {250, 500, 750, 1000};
const uint32_t kRepeatRateMs[32] = {33,  37,  42,  46,  50,  54,  58,  63,  67,  75,  83,
                                    92,  100, 109, 118, 125, 133, 149, 167, 182, 200, 217,
                                    233, 250, 270, 303, 333, 370, 400, 435, 476, 500};

struct ScanCode {
    uint8_t make;
    bool extended;  // make and break each preceded by E0h
};

// Scan-code set 1 by KBD_KEYS; Print Screen and Pause have fixed sequences of their own.
const ScanCode kScanCodes[KBD_LAST] = {
    {0x00, false},                                                           // none
    {0x02, false}, {0x03, false}, {0x04, false}, {0x05, false}, {0x06, false},  // 1-5
    {0x07, false}, {0x08, false}, {0x09, false}, {0x0A, false}, {0x0B, false},  // 6-0
    {0x10, false}, {0x11, false}, {0x12, false}, {0x13, false}, {0x14, false},  // q w e r t
    {0x15, false}, {0x16, false}, {0x17, false}, {0x18, false}, {0x19, false},  // y u i o p
    {0x1E, false}, {0x1F, false}, {0x20, false}, {0x21, false}, {0x22, false},  // a s d f g
    {0x23, false}, {0x24, false}, {0x25, false}, {0x26, false},                 // h j k l
    {0x2C, false}, {0x2D, false}, {0x2E, false}, {0x2F, false}, {0x30, false},  // z x c v b
    {0x31, false}, {0x32, false},                                               // n m
    {0x3B, false}, {0x3C, false}, {0x3D, false}, {0x3E, false}, {0x3F, false},  // F1-F5
    {0x40, false}, {0x41, false}, {0x42, false}, {0x43, false}, {0x44, false},  // F6-F10
    {0x57, false}, {0x58, false},                                               // F11 F12
    {0x01, false}, {0x0F, false}, {0x0E, false}, {0x1C, false}, {0x39, false},  // esc tab bs enter space
    {0x38, false}, {0x38, true},  {0x1D, false}, {0x1D, true},                  // alt, ctrl
    {0x2A, false}, {0x36, false},                                               // shifts
    {0x3A, false}, {0x46, false}, {0x45, false},                                // locks
    {0x29, false}, {0x0C, false}, {0x0D, false}, {0x2B, false}, {0x1A, false},  // ` - = \ [
    {0x1B, false}, {0x27, false}, {0x28, false}, {0x34, false}, {0x33, false},  // ] ; ' . ,
    {0x35, false}, {0x56, false},                                               // / extra
    {0x00, false}, {0x00, false},                                               // print screen, pause
    {0x52, true},  {0x47, true},  {0x49, true},  {0x53, true},  {0x4F, true},   // ins home pgup del end
    {0x51, true},  {0x4B, true},  {0x48, true},  {0x50, true},  {0x4D, true},   // pgdn left up down right
    {0x4F, false}, {0x50, false}, {0x51, false}, {0x4B, false}, {0x4C, false},  // kp 1-5
    {0x4D, false}, {0x47, false}, {0x48, false}, {0x49, false}, {0x52, false},  // kp 6-9, 0
    {0x35, true},  {0x37, false}, {0x4A, false}, {0x4E, false}, {0x1C, true},   // kp / * - + enter
    {0x53, false},                                                              // kp period
};

const uint8_t kPrintScreenPress[] = {0xE0, 0x2A, 0xE0, 0x37};
const uint8_t kPrintScreenRelease[] = {0xE0, 0xAA, 0xE0, 0xB7};
const uint8_t kPausePress[] = {0xE1, 0x1D, 0x45};
const uint8_t kPauseRelease[] = {0xE1, 0x9D, 0xC5};

// What the next data byte written to port 60h means.
enum class Pending : uint32_t { Command = 0, Leds = 1, Rate = 2, OutputPort = 3 };

struct KeyboardState {
    uint8_t p61;
    uint8_t buffer[kQueueSize];
    uint32_t used;
    uint32_t pos;
    KBD_KEYS repeat_key;
    uint32_t repeat_wait;
    uint32_t repeat_delay;
    uint32_t repeat_rate;
    Pending command;
    uint8_t p60data;
    bool p60changed;  // the presented byte has not been read yet
    bool scheduled;
    MachineKind machine;
};

KeyboardState keyb;

void KEYBOARD_TransferBuffer(uint32_t val);

void ScheduleTransfer() {
    keyb.scheduled = true;
    PIC_AddEvent(KEYBOARD_TransferBuffer, kTransferDelayMs);
}

void KEYBOARD_TransferBuffer(uint32_t val) {
    keyb.scheduled = false;
    if (!keyb.used) return;
    keyb.p60data = keyb.buffer[keyb.pos];
    keyb.p60changed = true;
    PIC_ActivateIRQ(keyb.machine == MACHINE_PCJR ? kIrqKeyboardPcjr : kIrqKeyboard);
    keyb.used--;
    keyb.pos = (keyb.pos + 1) % kQueueSize;
}

// Queues a whole sequence or nothing: a guest must never see half of a multi-byte key event.
void AddSequence(const uint8_t* bytes, uint32_t count) {
    if (keyb.used + count > kQueueSize) return;
    for (uint32_t i = 0; i < count; i++) {
        keyb.buffer[(keyb.pos + keyb.used) % kQueueSize] = bytes[i];
        keyb.used++;
    }
    if (!keyb.p60changed && !keyb.scheduled) ScheduleTransfer();
}

void AddBuffer(uint8_t data) { AddSequence(&data, 1); }

uint32_t read_p60(uint32_t port, uint32_t iolen) {
    keyb.p60changed = false;
    if (!keyb.scheduled && keyb.used) ScheduleTransfer();
    return keyb.p60data;
}

void write_p60(uint32_t port, uint32_t val, uint32_t iolen) {
    switch (keyb.command) {
    case Pending::Command:
        // A keyboard command discards whatever the keyboard still had to send.
        KEYBOARD_ClrBuffer();
        switch (val) {
        case 0xED:
            keyb.command = Pending::Leds;
            AddBuffer(kAck);
            break;
        case 0xEE:
            AddBuffer(kEcho);
            break;
        case 0xF3:
            keyb.command = Pending::Rate;
            AddBuffer(kAck);
            break;
        default:
            AddBuffer(kAck);
            break;
        }
        break;
    case Pending::Leds:
        KEYBOARD_ClrBuffer();
        keyb.command = Pending::Command;
        AddBuffer(kAck);
        break;
    case Pending::Rate:
        keyb.repeat_delay = kRepeatDelayMs[(val >> 5) & 3];
        keyb.repeat_rate = kRepeatRateMs[val & 0x1F];
        keyb.command = Pending::Command;
        KEYBOARD_ClrBuffer();
        AddBuffer(kAck);
        break;
    case Pending::OutputPort:
        MEM_A20_Enable((val & kOutA20) != 0);
        keyb.command = Pending::Command;
        // The reset line is active low: a byte with bit 0 clear holds the processor in reset.
        if (!(val & kOutReset)) KARVEL_RequestReset();
        break;
    }
}

uint32_t read_p61(uint32_t port, uint32_t iolen) {
    if (TIMER_GetOutput2())
        keyb.p61 |= kP61Counter2Out;
    else
        keyb.p61 &= static_cast<uint8_t>(~kP61Counter2Out);
    keyb.p61 ^= kP61Refresh;
    return keyb.p61;
}

void write_p61(uint32_t port, uint32_t val, uint32_t iolen) {
    if ((keyb.p61 ^ val) & kP61GateAndSpeaker) {
        if ((keyb.p61 ^ val) & kP61Gate2) TIMER_SetGate2((val & kP61Gate2) != 0);
        PCSPEAKER_SetType(val & kP61GateAndSpeaker);
    }
    keyb.p61 = static_cast<uint8_t>(val);
}

uint32_t read_p62(uint32_t port, uint32_t iolen) { return TIMER_GetOutput2() ? 0xFF : 0xDF; }

uint32_t read_p64(uint32_t port, uint32_t iolen) {
    return kStatusBase | (keyb.p60changed ? kStatusOutputFull : 0);
}

void write_p64(uint32_t port, uint32_t val, uint32_t iolen) {
    switch (val) {
    case 0xAD:  // disable keyboard: delivery goes on regardless
        break;
    case 0xAE:
        if (keyb.used && !keyb.p60changed && !keyb.scheduled) ScheduleTransfer();
        break;
    case 0xD0:  // read output port: the reset line inactive, the A20 gate in bit 1
        // Bit 0 reads set, so that a guest writing back what it read does not reset the machine.
        keyb.p60data = kOutReset | (MEM_A20_Enabled() ? kOutA20 : 0);
        keyb.p60changed = true;
        PIC_ActivateIRQ(keyb.machine == MACHINE_PCJR ? kIrqKeyboardPcjr : kIrqKeyboard);
        break;
    case 0xD1:
        keyb.command = Pending::OutputPort;
        break;
    default:
        // Fxh pulses the output port lines whose bits are clear; bit 0 is the reset line.
        if ((val & 0xF1) == 0xF0) KARVEL_RequestReset();
        break;
    }
}

void KEYBOARD_TickHandler() {
    if (!keyb.repeat_wait) return;
    keyb.repeat_wait--;
    if (!keyb.repeat_wait) KEYBOARD_AddKey(keyb.repeat_key, true);
}

}  // namespace

void KEYBOARD_ClrBuffer() {
    keyb.used = 0;
    keyb.pos = 0;
    PIC_RemoveEvents(KEYBOARD_TransferBuffer);
    keyb.scheduled = false;
}

void KEYBOARD_AddKey(KBD_KEYS key, bool pressed) {
    if (key < KBD_1 || key > KBD_kpperiod) E_Exit("Unsupported key press");
    if (key == KBD_printscreen) {
        if (pressed)
            AddSequence(kPrintScreenPress, sizeof(kPrintScreenPress));
        else
            AddSequence(kPrintScreenRelease, sizeof(kPrintScreenRelease));
        return;
    }
    if (key == KBD_pause) {
        if (pressed)
            AddSequence(kPausePress, sizeof(kPausePress));
        else
            AddSequence(kPauseRelease, sizeof(kPauseRelease));
        return;
    }
    uint8_t code = kScanCodes[key].make;
    if (pressed) {
        keyb.repeat_wait = (keyb.repeat_key == key) ? keyb.repeat_rate : keyb.repeat_delay;
        keyb.repeat_key = key;
    } else {
        if (keyb.repeat_key == key) {
            keyb.repeat_key = KBD_NONE;
            keyb.repeat_wait = 0;
        }
        code |= kBreakBit;
    }
    if (kScanCodes[key].extended) {
        const uint8_t seq[2] = {kExtendedPrefix, code};
        AddSequence(seq, 2);
    } else {
        AddBuffer(code);
    }
}

void KEYBOARD_Setup(MachineKind kind) {
    keyb.machine = kind;
    IO_RegisterWriteHandler(0x60, write_p60, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x60, read_p60, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x61, write_p61, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x61, read_p61, IO_WIDTH_BYTE);
    if (kind == MACHINE_HERCULES || kind == MACHINE_CGA) IO_RegisterReadHandler(0x62, read_p62, IO_WIDTH_BYTE);
    IO_RegisterWriteHandler(0x64, write_p64, IO_WIDTH_BYTE);
    IO_RegisterReadHandler(0x64, read_p64, IO_WIDTH_BYTE);
    // One registration only, however often the controller is set up.
    TIMER_DelTickHandler(KEYBOARD_TickHandler);
    TIMER_AddTickHandler(KEYBOARD_TickHandler);
    if (keyb.p61 & kP61GateAndSpeaker) {
        if (keyb.p61 & kP61Gate2) TIMER_SetGate2(false);
        PCSPEAKER_SetType(0);
    }
    keyb.p60changed = false;
    keyb.repeat_rate = kResetRepeatRateMs;
    keyb.repeat_delay = kResetRepeatDelayMs;
    keyb.p61 = 0;
    keyb.command = Pending::Command;
    keyb.repeat_key = KBD_NONE;
    keyb.repeat_wait = 0;
    KEYBOARD_ClrBuffer();
}

void KEYBOARD_Release() {
    TIMER_DelTickHandler(KEYBOARD_TickHandler);
    PIC_RemoveEvents(KEYBOARD_TransferBuffer);
    keyb.scheduled = false;
}

void KEYBOARD_Init(Section* sec) { KEYBOARD_Setup(machine); }
