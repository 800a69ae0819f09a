// Callbacks: the FE 38 nn nn instruction through which guest code calls host handlers, the stubs
// that wrap it in the system BIOS segment, and the nested runs through which the host calls
// guest code.
#pragma once

#include <cstdint>

#include "hardware/memory.h"

class Section;

// 0 lets the guest go on; non-zero ends the current run of the main loop.
using CallBack_Handler = uint32_t (*)();

constexpr uint32_t CB_MAX = 128;
constexpr uint16_t CB_SEG = 0xF000;
constexpr uint16_t CB_SOFFSET = 0x1000;     // stub of callback n at CB_SOFFSET + CB_SIZE * n
constexpr uint32_t CB_SIZE = 32;
constexpr uint32_t CB_INT16_RESUME = 18;    // in the INT 16h stub: after its HLT, the jump back
constexpr uint16_t CB_INT_SOFFSET = 0x2000;  // INT n; stop, for n = 0..255
constexpr uint32_t CB_INT_SIZE = 6;
constexpr PhysPt CB_BASE = (static_cast<uint32_t>(CB_SEG) << 4) + CB_SOFFSET;

enum CallbackStubKind : uint32_t {
    STUB_RETN = 0,
    STUB_RETF = 1,
    STUB_RETF8 = 2,
    STUB_STI_RETF = 3,
    STUB_CLI_RETF = 4,
    STUB_IRET = 5,
    STUB_IRETD = 6,
    STUB_STI_IRET = 7,
    STUB_IRET_EOI_MASTER = 8,
    STUB_IRQ0 = 9,
    STUB_IRQ1 = 10,
    STUB_IRQ9 = 11,
    STUB_IRQ12 = 12,
    STUB_IRQ12_RETURN = 13,
    STUB_SCANCODE_TO_INT9 = 14,
    STUB_JUMP_OVER = 15,
    STUB_INT29 = 16,
    STUB_INT16 = 17,
    STUB_HOOKABLE = 18,
    STUB_IRQ_DEVICE_POST = 19,
    STUB_INT21 = 22,
    STUB_INT13 = 23,
    STUB_VESA_WAIT = 24,
    STUB_VESA_PM = 25,
};

extern CallBack_Handler CallBack_Handlers[CB_MAX];
extern char *CallBack_Description[CB_MAX];

// Numbers of the special callbacks made at start-up.
extern uint32_t call_stop, call_idle, call_default, call_priv_io;

inline RealPt CALLBACK_RealPointer(uint32_t callback) {
    return RealMake(CB_SEG, static_cast<uint16_t>(CB_SOFFSET + callback * CB_SIZE));
}
inline PhysPt CALLBACK_PhysPointer(uint32_t callback) { return CB_BASE + callback * CB_SIZE; }

uint32_t CALLBACK_Allocate();
void CALLBACK_DeAllocate(uint32_t callback);

// Writes the stub at the callback's own slot; false for a number above 127.
bool CALLBACK_Setup(uint32_t callback, CallBack_Handler handler, CallbackStubKind kind, const char *descr);
// Writes the stub at a physical address; the stub length, 0 for a number above 127.
uint32_t CALLBACK_Setup(uint32_t callback, CallBack_Handler handler, CallbackStubKind kind, PhysPt addr,
                        const char *descr);
uint32_t CALLBACK_SetupExtra(uint32_t callback, CallbackStubKind kind, PhysPt addr, bool use_cb = true);
void CALLBACK_RemoveSetup(uint32_t callback);

void CALLBACK_SetDescription(uint32_t callback, const char *descr);
// Frees the texts a machine left for the next one, before the core is unloaded.
void CALLBACK_ReleaseDescriptions();
const char *CALLBACK_GetDescription(uint32_t callback);

// Host-driven guest execution, each a nested run of the main loop.
void CALLBACK_RunRealInt(uint8_t intnum);
void CALLBACK_RunRealFar(uint16_t seg, uint16_t off);
void CALLBACK_Idle();

// Flags in the interrupt frame on the guest stack (SS:SP + 4), handed on by the stub's IRET.
void CALLBACK_SZF(bool val);
void CALLBACK_SCF(bool val);
void CALLBACK_SIF(bool val);

// Owner of one callback number, its stub and optionally one real-mode vector.
class CALLBACK_HandlerObject {
public:
    CALLBACK_HandlerObject() = default;
    CALLBACK_HandlerObject(const CALLBACK_HandlerObject &) = delete;
    CALLBACK_HandlerObject &operator=(const CALLBACK_HandlerObject &) = delete;
    ~CALLBACK_HandlerObject();

    void Install(CallBack_Handler handler, CallbackStubKind kind, const char *descr);
    void Install(CallBack_Handler handler, CallbackStubKind kind, PhysPt addr, const char *descr);
    void Allocate(CallBack_Handler handler, const char *descr = nullptr);
    void Uninstall();
    void Set_RealVec(uint8_t vec);

    uint32_t Get_callback() const { return m_callback; }
    RealPt Get_RealPointer() const { return CALLBACK_RealPointer(m_callback); }

private:
    enum SetupKind : uint32_t { NONE = 0, SETUP = 1, SETUPAT = 2 };
    bool installed = false;
    uint32_t m_callback = 0;
    SetupKind m_type = NONE;
    struct {
        RealPt old_vector;
        uint8_t interrupt;
        bool installed;
    } vectorhandler = {0, 0, false};
};

// Start-up without a configuration: every slot free, the stop, idle, default and
// privileged-I/O callbacks, the interrupt stubs and the default vectors. Needs memory set up.
void CALLBACK_Reset(bool cga_machine);
void CALLBACK_Init(Section *sec);
