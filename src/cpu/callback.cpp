// Callbacks: handler slots, guest stubs and the nested runs of guest code.
#include "cpu/callback.h"

#include <cstring>
#include <initializer_list>

#include "cpu/regs.h"
#include "hardware/memory.h"
#include "machine/karvel.h"
#include "machine/logging.h"
#include "machine/support.h"

static const uint32_t kIdleNops = 12;
static const uint32_t kStubSlots = 256;
static const uint8_t kVecDefaultLow = 0x00, kVecDefaultHigh = 0x5F;
static const uint8_t kVecIrqHighFirst = 0x68, kVecIrqHighLast = 0x6F;
static const uint8_t kVecCgaCleared = 0x68;
static const uint8_t kVecExtraDefaults[] = {0x66, 0x67, 0x5C};

CallBack_Handler CallBack_Handlers[CB_MAX];
char *CallBack_Description[CB_MAX];
uint32_t call_stop, call_idle, call_default, call_priv_io;

// ---- handlers ----

// A guest that runs a callback instruction of a free number: said once, then the instruction does
// nothing.
static uint32_t illegal_handler() {
    static bool told = false;
    if (!told) LOG(Callback, Debug, "Illegal CallBack Called");
    told = true;
    return 0;
}

// A number that is allocated but has not been given its function yet. The guest can still
// execute its callback instruction, so it must find something callable here.
static uint32_t reserved_handler() { return 0; }

static uint32_t stop_handler() { return 1; }
static uint32_t default_handler() { return 0; }

static inline bool SlotFree(uint32_t callback) { return CallBack_Handlers[callback] == illegal_handler; }

uint32_t CALLBACK_Allocate() {
    for (uint32_t i = 1; i < CB_MAX; ++i) {
        if (SlotFree(i)) {
            CallBack_Handlers[i] = reserved_handler;
            return i;
        }
    }
    E_Exit("CALLBACK:Can't allocate handler.");
}

void CALLBACK_DeAllocate(uint32_t callback) {
    if (callback < CB_MAX) CallBack_Handlers[callback] = illegal_handler;
}

// ---- descriptions ----

static char *CopyText(const char *text) {
    if (!text) return nullptr;
    const size_t len = std::strlen(text);
    char *copy = new char[len + 1];
    std::memcpy(copy, text, len + 1);
    return copy;
}

void CALLBACK_SetDescription(uint32_t callback, const char *descr) {
    if (callback >= CB_MAX) return;
    delete[] CallBack_Description[callback];
    CallBack_Description[callback] = CopyText(descr);
}

void CALLBACK_ReleaseDescriptions() {
    for (char *&description : CallBack_Description) {
        delete[] description;
        description = nullptr;
    }
}

const char *CALLBACK_GetDescription(uint32_t callback) {
    return callback < CB_MAX ? CallBack_Description[callback] : nullptr;
}

// ---- stubs ----

// Writes stub bytes straight into RAM by physical address.
class StubWriter {
public:
    explicit StubWriter(PhysPt at) : start(at), pos(at) {}
    void b(uint8_t v) { phys_writeb(pos++, v); }
    void bytes(std::initializer_list<uint8_t> list) {
        for (uint8_t v : list) b(v);
    }
    void w(uint16_t v) {
        b(static_cast<uint8_t>(v));
        b(static_cast<uint8_t>(v >> 8));
    }
    void callback(uint32_t callback, bool use_cb) {
        if (!use_cb) return;
        bytes({0xFE, 0x38});
        w(static_cast<uint16_t>(callback));
    }
    void skip(uint32_t n) { pos += n; }
    uint32_t length() const { return pos - start; }

private:
    PhysPt start;
    PhysPt pos;
};

uint32_t CALLBACK_SetupExtra(uint32_t callback, CallbackStubKind kind, PhysPt addr, bool use_cb) {
    if (callback >= CB_MAX) return 0;
    StubWriter s(addr);
    switch (kind) {
    case STUB_RETN:
        s.callback(callback, use_cb);
        s.b(0xC3);
        break;
    case STUB_RETF:
        s.callback(callback, use_cb);
        s.b(0xCB);
        break;
    case STUB_RETF8:
        s.callback(callback, use_cb);
        s.bytes({0xCA, 0x08, 0x00});
        break;
    case STUB_STI_RETF:
        s.b(0xFB);
        s.callback(callback, use_cb);
        s.b(0xCB);
        break;
    case STUB_CLI_RETF:
        s.b(0xFA);
        s.callback(callback, use_cb);
        s.b(0xCB);
        break;
    case STUB_IRET:
        s.callback(callback, use_cb);
        s.b(0xCF);
        break;
    case STUB_IRETD:
        s.callback(callback, use_cb);
        s.bytes({0x66, 0xCF});
        break;
    case STUB_STI_IRET:
        s.b(0xFB);
        s.callback(callback, use_cb);
        s.b(0xCF);
        break;
    case STUB_IRET_EOI_MASTER:  // push ax; mov al,20h; out 20h,al; pop ax; iret
        s.callback(callback, use_cb);
        s.bytes({0x50, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF});
        break;
    case STUB_IRQ0:  // timer tick: chain INT 1Ch, then EOI
        s.b(0xFB);
        s.callback(callback, use_cb);
        s.bytes({0x1E, 0x50, 0x52, 0xCD, 0x1C, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x5A, 0x58, 0x1F, 0xCF});
        break;
    case STUB_IRQ1:  // keyboard: read the scan code, offer it to INT 15h/4Fh
        s.bytes({0x50, 0xE4, 0x60, 0xB4, 0x4F, 0xF9, 0xCD, 0x15});
        if (use_cb) {
            s.bytes({0x73, 0x04});  // jnc: INT 15h swallowed the key
            s.callback(callback, true);
        }
        s.bytes({0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF});
        // Second exit: print screen through INT 5.
        s.bytes({0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x55, 0xCD, 0x05, 0x5D, 0x58, 0xCF});
        break;
    case STUB_IRQ9:  // specific EOI for the cascade line, then the IRQ 2 handler
        s.callback(callback, use_cb);
        s.bytes({0x50, 0xB0, 0x61, 0xE6, 0xA0, 0xCD, 0x0A, 0xFA, 0x58, 0xCF});
        break;
    case STUB_IRQ12:  // mouse: the handler calls the user routine, which returns here
        if (!use_cb) E_Exit("int74 callback must implement a callback handler!");
        s.bytes({0xFB, 0x1E, 0x06, 0x66, 0x60});
        s.callback(callback, true);
        s.bytes({0x50, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20, 0x58, 0xFC, 0xCB});
        break;
    case STUB_IRQ12_RETURN:
        s.bytes({0xFA, 0xB0, 0x20, 0xE6, 0xA0, 0xE6, 0x20});
        s.callback(callback, use_cb);
        s.bytes({0x66, 0x61, 0x07, 0x1F, 0xCF});
        break;
    case STUB_SCANCODE_TO_INT9:  // E0 prefixes skip INT 9
        s.bytes({0x50, 0xE4, 0x60, 0x3C, 0xE0, 0x74, static_cast<uint8_t>(use_cb ? 0x0B : 0x07)});
        s.callback(callback, use_cb);
        s.bytes({0x1E, 0x6A, 0x40, 0x1F, 0xCD, 0x09, 0x1F, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF});
        break;
    case STUB_JUMP_OVER:  // the seven skipped bytes belong to the caller
        s.bytes({0xEB, 0x07});
        s.skip(7);
        s.callback(callback, use_cb);
        s.b(0xCF);
        break;
    case STUB_INT29:  // fast console output through the video BIOS teletype
        s.callback(callback, use_cb);
        s.bytes({0x50, 0x53, 0xB4, 0x0E, 0xBB, 0x07, 0x00, 0xCD, 0x10, 0x5B, 0x58, 0xCF});
        break;
    case STUB_INT16: {  // the handler loops the guest back to the callback while it waits
        s.b(0xFB);
        s.callback(callback, use_cb);
        s.b(0xCF);
        // A waiting read halts until the next interrupt (a key, a timer tick) instead of
        // spinning through the slice, as a PC's BIOS does; the interrupt returns onto the jump,
        // so a key is taken at once.
        for (uint32_t i = 1; i < kIdleNops; ++i) s.b(0x90);
        s.b(0xF4);  // ends at CB_INT16_RESUME with the callback in the stub
        s.bytes({0xEB, 0xED});
        // The last two NOPs and the jump are not part of the reported length.
        return s.length() - 4;
    }
    case STUB_HOOKABLE:  // a TSR may patch the jump
        s.bytes({0xEB, 0x03, 0x90, 0x90, 0x90});
        s.callback(callback, use_cb);
        s.b(0xCB);
        break;
    case STUB_IRQ_DEVICE_POST:  // INT 15h/91FBh device post, then EOI
        s.callback(callback, use_cb);
        s.bytes({0x50, 0xB8, 0xFB, 0x91, 0xCD, 0x15, 0xFA, 0xB0, 0x20, 0xE6, 0x20, 0x58, 0xCF});
        break;
    case STUB_INT21:  // iret, retf and a short delay loop the handler can return through
        s.b(0xFB);
        s.callback(callback, use_cb);
        s.bytes({0xCF, 0xCB, 0x51, 0xB9, 0x40, 0x01, 0xE2, 0xFE, 0x59, 0xCF});
        break;
    case STUB_INT13:  // skipping the first iret runs INT 0Eh (floppy IRQ)
        s.b(0xFB);
        s.callback(callback, use_cb);
        s.bytes({0xCF, 0xCD, 0x0E, 0xCF});
        break;
    case STUB_VESA_WAIT:  // waits for the next vertical retrace
        if (use_cb) E_Exit("VESA wait must not implement a callback handler!");
        s.bytes({0xFB, 0x50, 0x52, 0xBA, 0xDA, 0x03, 0xEC, 0xA8, 0x08, 0x75, 0xFB, 0xEC, 0xA8, 0x08, 0x74,
                 0xFB, 0x5A, 0x58, 0xCB});
        break;
    case STUB_VESA_PM:  // 32-bit code; without a callback the caller appends its own return
        s.callback(callback, use_cb);
        s.bytes({0xF6, 0xC3, 0x80, 0x74, 0x16, 0x66, 0x50, 0x66, 0x52, 0x66, 0xBA, 0xDA, 0x03, 0xEC,
                 0xA8, 0x08, 0x75, 0xFB, 0xEC, 0xA8, 0x08, 0x74, 0xFB, 0x66, 0x5A, 0x66, 0x58});
        if (use_cb) s.b(0xC3);
        break;
    default:
        E_Exit("CALLBACK:Setup:Illegal type %du", static_cast<unsigned>(kind));
    }
    return s.length();
}

static void InstallHandler(uint32_t callback, CallBack_Handler handler, const char *descr) {
    CallBack_Handlers[callback] = handler ? handler : reserved_handler;
    CALLBACK_SetDescription(callback, descr);
}

bool CALLBACK_Setup(uint32_t callback, CallBack_Handler handler, CallbackStubKind kind, const char *descr) {
    if (callback >= CB_MAX) return false;
    CALLBACK_SetupExtra(callback, kind, CALLBACK_PhysPointer(callback), handler != nullptr);
    InstallHandler(callback, handler, descr);
    return true;
}

uint32_t CALLBACK_Setup(uint32_t callback, CallBack_Handler handler, CallbackStubKind kind, PhysPt addr,
                        const char *descr) {
    if (callback >= CB_MAX) return 0;
    const uint32_t length = CALLBACK_SetupExtra(callback, kind, addr, handler != nullptr);
    InstallHandler(callback, handler, descr);
    return length;
}

void CALLBACK_RemoveSetup(uint32_t callback) {
    if (callback >= CB_MAX) return;
    for (uint32_t i = 0; i < CB_SIZE; ++i) phys_writeb(CALLBACK_PhysPointer(callback) + i, 0);
}

// ---- host-driven guest execution ----

void CALLBACK_RunRealInt(uint8_t intnum) {
    const uint32_t oldeip = reg_eip;
    const uint16_t oldcs = SegValue(cs);
    reg_eip = CB_INT_SOFFSET + CB_INT_SIZE * intnum;
    SegSet16(cs, CB_SEG);
    KARVEL_RunMachine();
    reg_eip = oldeip;
    SegSet16(cs, oldcs);
}

void CALLBACK_RunRealFar(uint16_t seg, uint16_t off) {
    reg_sp -= 4;
    mem_writew(SegPhys(ss) + reg_sp, static_cast<uint16_t>(CB_SOFFSET + call_stop * CB_SIZE));
    mem_writew(SegPhys(ss) + ((reg_sp + 2) & 0xFFFF), CB_SEG);
    const uint32_t oldeip = reg_eip;
    const uint16_t oldcs = SegValue(cs);
    reg_eip = off;
    SegSet16(cs, seg);
    KARVEL_RunMachine();
    reg_eip = oldeip;
    SegSet16(cs, oldcs);
}

void CALLBACK_Idle() {
    const bool oldIF = GETFLAG(FLAG_IF);
    SETFLAGBIT(FLAG_IF, true);
    const uint32_t oldeip = reg_eip;
    const uint16_t oldcs = SegValue(cs);
    reg_eip = CB_SOFFSET + CB_SIZE * call_idle;
    SegSet16(cs, CB_SEG);
    KARVEL_RunMachine();
    reg_eip = oldeip;
    SegSet16(cs, oldcs);
    SETFLAGBIT(FLAG_IF, oldIF);
    if (!CPU_CycleAutoAdjust && CPU_Cycles > 0) CPU_Cycles = 0;
}

static void SetFrameFlag(uint32_t flag, bool val) {
    const LinearPt addr = SegPhys(ss) + ((reg_sp + 4) & 0xFFFF);
    uint16_t flags = mem_readw(addr);
    if (val)
        flags = static_cast<uint16_t>(flags | flag);
    else
        flags = static_cast<uint16_t>(flags & ~flag);
    mem_writew(addr, flags);
}

void CALLBACK_SZF(bool val) { SetFrameFlag(FLAG_ZF, val); }
void CALLBACK_SCF(bool val) { SetFrameFlag(FLAG_CF, val); }
void CALLBACK_SIF(bool val) { SetFrameFlag(FLAG_IF, val); }

// ---- handler objects ----

CALLBACK_HandlerObject::~CALLBACK_HandlerObject() { Uninstall(); }

void CALLBACK_HandlerObject::Install(CallBack_Handler handler, CallbackStubKind kind, const char *descr) {
    if (installed) E_Exit("Callback handler object already installed");
    installed = true;
    m_type = SETUP;
    m_callback = CALLBACK_Allocate();
    CALLBACK_Setup(m_callback, handler, kind, descr);
}

void CALLBACK_HandlerObject::Install(CallBack_Handler handler, CallbackStubKind kind, PhysPt addr,
                                     const char *descr) {
    if (installed) E_Exit("Callback handler object already installed");
    installed = true;
    m_type = SETUP;
    m_callback = CALLBACK_Allocate();
    CALLBACK_Setup(m_callback, handler, kind, addr, descr);
}

void CALLBACK_HandlerObject::Allocate(CallBack_Handler handler, const char *descr) {
    if (installed) E_Exit("Callback handler object already installed");
    installed = true;
    m_type = NONE;
    m_callback = CALLBACK_Allocate();
    InstallHandler(m_callback, handler, descr);
}

void CALLBACK_HandlerObject::Uninstall() {
    if (!installed) return;
    if (m_type == SETUP) {
        if (vectorhandler.installed && RealGetVec(vectorhandler.interrupt) == Get_RealPointer())
            RealSetVec(vectorhandler.interrupt, vectorhandler.old_vector);
        CALLBACK_RemoveSetup(m_callback);
    } else if (m_type == SETUPAT) {
        E_Exit("Callback:SETUP at not handled yet.");
    } else if (m_type != NONE) {
        E_Exit("what kind of callback is this!");
    }
    CALLBACK_SetDescription(m_callback, nullptr);
    CALLBACK_DeAllocate(m_callback);
    vectorhandler.installed = false;
    installed = false;
}

void CALLBACK_HandlerObject::Set_RealVec(uint8_t vec) {
    if (vectorhandler.installed) E_Exit("double usage of vector handler");
    vectorhandler.installed = true;
    vectorhandler.interrupt = vec;
    vectorhandler.old_vector = RealGetVec(vec);
    RealSetVec(vec, Get_RealPointer());
}

// ---- start-up ----

static void SetVecPhys(uint8_t vec, RealPt pt) { phys_writed(static_cast<uint32_t>(vec) * 4, pt); }

void CALLBACK_Reset(bool cga_machine) {
    for (uint32_t i = 0; i < CB_MAX; ++i) {
        CallBack_Handlers[i] = illegal_handler;
        delete[] CallBack_Description[i];
        CallBack_Description[i] = nullptr;
    }

    // Ends the nested runs of CALLBACK_RunRealInt and CALLBACK_RunRealFar.
    call_stop = CALLBACK_Allocate();
    InstallHandler(call_stop, stop_handler, "stop");
    {
        StubWriter s(CALLBACK_PhysPointer(call_stop));
        s.callback(call_stop, true);
    }

    // NOPs first, so that pending interrupts are served before the callback ends the run.
    call_idle = CALLBACK_Allocate();
    InstallHandler(call_idle, stop_handler, "idle");
    {
        StubWriter s(CALLBACK_PhysPointer(call_idle));
        for (uint32_t i = 0; i < kIdleNops; ++i) s.b(0x90);
        s.callback(call_idle, true);
    }

    call_default = CALLBACK_Allocate();
    CALLBACK_Setup(call_default, default_handler, STUB_IRET, "default");
    const RealPt default_vec = CALLBACK_RealPointer(call_default);
    for (uint32_t vec = kVecDefaultLow; vec <= kVecDefaultHigh; ++vec) SetVecPhys(static_cast<uint8_t>(vec), default_vec);
    for (uint32_t vec = kVecIrqHighFirst; vec <= kVecIrqHighLast; ++vec)
        SetVecPhys(static_cast<uint8_t>(vec), default_vec);

    for (uint32_t n = 0; n < kStubSlots; ++n) {
        StubWriter s((static_cast<uint32_t>(CB_SEG) << 4) + CB_INT_SOFFSET + CB_INT_SIZE * n);
        s.bytes({0xCD, static_cast<uint8_t>(n)});
        s.callback(call_stop, true);
    }

    for (uint8_t vec : kVecExtraDefaults) SetVecPhys(vec, default_vec);
    if (cga_machine) SetVecPhys(kVecCgaCleared, 0);

    // Entered by the I/O-fault path, which jumps to one of these port instructions.
    call_priv_io = CALLBACK_Allocate();
    {
        const PhysPt base = CALLBACK_PhysPointer(call_priv_io);
        StubWriter in_b(base + 0), in_w(base + 2), in_d(base + 4);
        StubWriter out_b(base + 8), out_w(base + 10), out_d(base + 12);
        in_b.bytes({0xEC, 0xCB});
        in_w.bytes({0xED, 0xCB});
        in_d.bytes({0x66, 0xED, 0xCB});
        out_b.bytes({0xEE, 0xCB});
        out_w.bytes({0xEF, 0xCB});
        out_d.bytes({0x66, 0xEF, 0xCB});
    }
}

void CALLBACK_Init(Section * /*sec*/) { CALLBACK_Reset(machine == MACHINE_CGA); }
