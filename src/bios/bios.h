// System BIOS: the data area at 0040h, the ROM segment F000h, the system interrupts (timer,
// keyboard, serial, system services, printer, clock) and the operations other units use to keep
// the data area right.
#pragma once

#include <cstdint>
#include <ctime>

#include "hardware/memory.h"

class Section;

// BIOS data area fields, as offsets from 0040h:0000h.
enum BiosDataField : uint16_t {
    BDA_COM_PORTS = 0x00,        // 4 words
    BDA_LPT_PORTS = 0x08,        // 3 words
    BDA_EQUIPMENT = 0x10,        // word
    BDA_MEMORY_SIZE = 0x13,      // word, KB
    BDA_FULL_MEMORY_SIZE = 0x15, // word, KB (Tandy, PCjr)
    BDA_KB_FLAGS1 = 0x17,
    BDA_KB_FLAGS2 = 0x18,
    BDA_KB_ALT_KEYPAD = 0x19,
    BDA_KB_HEAD = 0x1A,          // word
    BDA_KB_TAIL = 0x1C,          // word
    BDA_KB_RING = 0x1E,          // 16 words
    BDA_FLOPPY_MOTOR_STATUS = 0x3F,
    BDA_FLOPPY_MOTOR_COUNT = 0x40,
    BDA_LAST_IRQ = 0x6B,
    BDA_TIMER_TICKS = 0x6C,      // dword
    BDA_MIDNIGHT = 0x70,
    BDA_HARD_DISKS = 0x75,
    BDA_LPT_TIMEOUT = 0x78,      // 3 bytes
    BDA_COM_TIMEOUT = 0x7C,      // 4 bytes
    BDA_KB_RING_START = 0x80,    // word
    BDA_KB_RING_END = 0x82,      // word
    BDA_KB_FLAGS3 = 0x96,
    BDA_KB_LEDS = 0x97,
    BDA_WAIT_FLAG_POINTER = 0x98,  // far pointer
    BDA_WAIT_COUNT = 0x9C,         // dword, microseconds
    BDA_WAIT_ACTIVE = 0xA0,
    BDA_WAIT_FLAG = 0xA1,
    BDA_VIDEO_SAVE_POINTER = 0xA8,
    BDA_DAC_BYTES_LEFT = 0xD0,     // word
    BDA_DAC_CONTROL = 0xD2,        // word
    BDA_DAC_PAGE = 0xD4,
    BDA_DAC_SAVED_VECTOR = 0xD6,   // dword
};

constexpr uint16_t BIOS_DATA_SEG = 0x40;
constexpr PhysPt BIOS_DATA_BASE = 0x400;
constexpr uint32_t BIOS_DATA_SIZE = 0x200;  // 400h-5FFh, cleared at start

// The one accessor of the data area: every field by its offset, through the paging tables.
struct BiosData {
    static uint8_t ReadB(uint16_t field) { return mem_readb(BIOS_DATA_BASE + field); }
    static uint16_t ReadW(uint16_t field) { return mem_readw(BIOS_DATA_BASE + field); }
    static uint32_t ReadD(uint16_t field) { return mem_readd(BIOS_DATA_BASE + field); }
    static void WriteB(uint16_t field, uint8_t v) { mem_writeb(BIOS_DATA_BASE + field, v); }
    static void WriteW(uint16_t field, uint16_t v) { mem_writew(BIOS_DATA_BASE + field, v); }
    static void WriteD(uint16_t field, uint32_t v) { mem_writed(BIOS_DATA_BASE + field, v); }
};

// ROM segment layout.
constexpr uint16_t BIOS_ROM_SEG = 0xF000;
constexpr uint16_t BIOS_PCJR_REBOOT_JUMP = 0x0043;
constexpr uint16_t BIOS_DAC_SILENCE = 0xA084;     // 16 bytes of 80h
constexpr uint16_t BIOS_ID_TEXT = 0xE00E;         // 50 bytes
constexpr uint16_t BIOS_REBOOT_JUMP = 0xE05B;
constexpr uint16_t BIOS_NAME_TEXT = 0xE061;       // 20 bytes
constexpr uint16_t BIOS_IRQ1_STUB = 0xE987;
constexpr uint16_t BIOS_IRQ0_STUB = 0xFEA5;
constexpr uint16_t BIOS_IRET_FF53 = 0xFF53;
constexpr uint16_t BIOS_INT05_IRET = 0xFF54;
constexpr uint16_t BIOS_IRQ2_STUB = 0xFF55;
constexpr uint16_t BIOS_RESET_VECTOR = 0xFFF0;
constexpr uint16_t BIOS_DATE_TEXT = 0xFFF5;       // 8 bytes
constexpr uint16_t BIOS_MODEL_BYTE = 0xFFFE;

// Init and destroy functions of the "joystick" section.
void BIOS_Init(Section* sec);
void BIOS_Destroy(Section* sec);
// The module without a configuration (tests): memory, CMOS, PIC and callbacks must exist.
void BIOS_Setup();
void BIOS_Release();

// Equipment word at 0410h, its low byte mirrored into CMOS register 14h.
void BIOS_SetEquipment(uint16_t equipment);
// COM1-COM4 base ports (0 when absent) into the data area and the equipment word's count.
void BIOS_SetComPorts(const uint16_t baseaddr[4]);
// A memory manager takes (true) or gives back (false) the extended memory.
void BIOS_ZeroExtendedSize(bool in);

// Keyboard BIOS.
void BIOS_SetupKeyboard();
bool BIOS_AddKeyToBuffer(uint16_t code);
uint32_t IRQ1_Handler();
uint32_t INT16_Handler();
// A keyboard layout's translation of each key IRQ 1 sees, before the BIOS's own handling: true
// when the layout took the key. DOS installs its layouts' translator; null for none.
using BIOS_KeyTranslator = bool (*)(uint32_t key, uint8_t flags1, uint8_t flags2, uint8_t flags3);
void BIOS_SetKeyTranslator(BIOS_KeyTranslator translator);

// System interrupts served by the BIOS services.
uint32_t INT14_Handler();
uint32_t INT15_Handler();
uint32_t INT17_Handler();
uint32_t INT1A_Handler();
uint32_t INT70_Handler();
uint32_t IRQ_TandyDAC();

// Host local time with milliseconds, read once at start for the tick count and the DOS date.
using BIOS_HostTimeSource = void (*)(std::tm& out, uint32_t& milliseconds);
// Null restores the host clock (tests fix the time with it).
void BIOS_SetHostTimeSource(BIOS_HostTimeSource source);
// Ticks since midnight for a local time: milliseconds × 1193182 / 65536 / 1000, truncated.
uint32_t BIOS_TicksForTime(uint32_t hour, uint32_t minute, uint32_t second, uint32_t milliseconds);
