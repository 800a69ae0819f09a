// The mouse driver: INT 33h and its far-call entry, motion and buttons from the frontend, the
// event queue behind IRQ 12, the program's event routine and the PS/2 device handler.
#include "bios/mouse.h"

#include <cmath>
#include <cstring>

#include "bios/int10.h"
#include "bios/int10_internal.h"
#include "bios/mouse_internal.h"
#include "cpu/callback.h"
#include "cpu/cpu.h"
#include "cpu/regs.h"
#include "dos/dos.h"
#include "hardware/memory.h"
#include "hardware/pic.h"
#include "machine/karvel.h"
#include "machine/video_sink.h"

// Turns frontend mouse input into what a DOS program sees through INT 33h, a far-call entry, an
// event routine or a PS/2 handler. Motion and button calls update the shared MouseState and queue
// events, and a rate timer raises IRQ 12 for them. The interrupt handler takes one event per call,
// oldest first, and steers the CPU to the program's routine, the PS/2 handler or straight to the
// return stub. INT 33h functions read and change the same state through registers. MOUSE_Init has
// to run first, since motion and button events are not queued until then.
MouseState mouse;
// Function 09h fills these rows from guest memory. They lie outside MouseState, so the block
// written by function 16h does not contain them.
uint16_t mouseUserMaskRows[32];

const uint16_t kMouseDefaultScreenMask[16] = {0x3FFF, 0x1FFF, 0x0FFF, 0x07FF, 0x03FF, 0x01FF, 0x00FF, 0x007F,
                                              0x003F, 0x001F, 0x01FF, 0x00FF, 0x30FF, 0xF87F, 0xF87F, 0xFCFF};
const uint16_t kMouseDefaultCursorMask[16] = {0x0000, 0x4000, 0x6000, 0x7000, 0x7800, 0x7C00, 0x7E00, 0x7F00,
                                              0x7F80, 0x7C00, 0x6C00, 0x4600, 0x0600, 0x0300, 0x0300, 0x0000};

static bool ps2HandlerSet = false;
static uint16_t ps2HandlerSegment = 0, ps2HandlerOffset = 0;
static bool ps2Active = false;
// Position at the last PS/2 packet, against which the next packet's deltas are taken. It is a
// 16-bit value so that the subtraction wraps the way the position does.
static uint16_t ps2LastX = 0, ps2LastY = 0;
static RealPt ps2ReturnAddress = 0;
static RealPt userRoutineReturn = 0;
// Latch for CaptureRequest: once set, further requests do nothing until MOUSE_Init clears it.
static bool captureRequested = false;

static uint32_t call_int33 = 0, call_mouse_bd = 0, call_int74 = 0, call_int74_ret = 0, call_ps2 = 0, call_uir = 0;
static bool installed = false;

// Delay of the rate timer. While events keep coming, the timer raises IRQ 12 about once per 5 ms,
// some 200 times a second.
static constexpr uint32_t kLimitMs = 5;

// The mask rounds down to the cell or pixel step of the video mode, while posX keeps its full
// precision. With the mask 0xFFF8 of mode 03h, position 325 is reported as 320.
static uint16_t ReportedX() { return static_cast<uint16_t>(MouseTrunc(mouse.posX) & mouse.granularityX); }
static uint16_t ReportedY() { return static_cast<uint16_t>(MouseTrunc(mouse.posY) & mouse.granularityY); }

static void CaptureRequest() {
    if (captureRequested) return;
    Mouse_AutoLock(true);
    captureRequested = true;
}

static bool TextMode() {
    // Refreshes CurMode before it is tested. If it is null the answer is false, so RemovePointer
    // then takes the graphics path.
    INT10_SetCurMode();
    return CurMode && CurMode->kind == VGAMODE_TEXT;
}

static void RemovePointer() {
    if (TextMode())
        RestoreCursorBackgroundText();
    else
        RestoreCursorBackground();
}

// ---- Events and IRQ 12 ----

static void MOUSE_Limit_Events(uint32_t) {
    // Cleared first so that an empty queue lets the timer die, and the next event then interrupts
    // at once through RateStep. With events still waiting, the timer is armed again and IRQ 12
    // raised once more, which repeats until the queue is drained.
    mouse.rateTimerPending = false;
    if (mouse.pendingCount == 0) return;
    mouse.rateTimerPending = true;
    PIC_AddEvent(MOUSE_Limit_Events, kLimitMs);
    PIC_ActivateIRQ(12);
}

static void RateStep() {
    // The first event after a pause raises IRQ 12 immediately. Later ones wait in the queue for
    // the running timer, so a burst does not flood the program with interrupts.
    if (mouse.rateTimerPending) return;
    mouse.rateTimerPending = true;
    PIC_AddEvent(MOUSE_Limit_Events, kLimitMs);
    PIC_ActivateIRQ(12);
}

// The newest event goes to index 0 and the oldest sits at pendingCount - 1, where INT74_Handler
// takes it. When the queue is full the new event is dropped, but RateStep still runs so that the
// backlog keeps moving.
static void QueueButtonEvent(uint8_t type) {
    if (mouse.pendingCount < kMouseQueueSize) {
        std::memmove(&mouse.pending[1], &mouse.pending[0], mouse.pendingCount * sizeof(MouseEvent));
        mouse.pending[0].type = type;
        // The buttons are copied here, so callers must update buttonState before they queue.
        mouse.pending[0].buttons = mouse.buttonState;
        mouse.pendingCount++;
    }
    RateStep();
}

static float WrapCounter(float v) {
    // Folds the value back into the signed 16-bit range that programs read: 32770 becomes -32766.
    // A single correction is made, which is enough while one step stays below 65536.
    if (v >= 32768.0f) v -= 65536.0f;
    else if (v <= -32769.0f) v += 65536.0f;
    return v;
}

// The BIOS data area holds the row count minus one, hence the + 1. Other adapters than EGA and VGA
// are taken to have 25 rows.
static uint8_t BiosRows() { return IsEgaVga() ? static_cast<uint8_t>(bda::rb(bda::kRows) + 1) : 25; }

static uint32_t motionCalls = 0;
static float lastXrel = 0.0f, lastYrel = 0.0f;
static bool lastEmulate = false;

void Mouse_CursorMoved(float xrel, float yrel, float xabs, float yabs, bool emulate) {
    // The raw input is recorded before the installed test, so MOUSE_View can show that motion
    // arrived even when no driver took it.
    motionCalls++;
    lastXrel = xrel;
    lastYrel = yrel;
    lastEmulate = emulate;
    if (!installed) return;
    float dx = xrel * mouse.pixelScaleX;
    // A factor of 1 or more is not applied to motion of at most one unit, which keeps slow
    // movement fine. A factor below 1 slows motion of any size.
    if (std::fabs(xrel) > 1.0f || mouse.sensitivityFactorX < 1.0f) dx *= mouse.sensitivityFactorX;
    float dy = yrel * mouse.pixelScaleY;
    if (std::fabs(yrel) > 1.0f || mouse.sensitivityFactorY < 1.0f) dy *= mouse.sensitivityFactorY;
    // Doubling cancels the default vertical pixel scale of 0.5 for the PS/2 device: 10 units down
    // give 10 * 0.5 * 2 = 10.
    const float dyCount = ps2Active ? dy * 2.0f : dy;
    // dx is in pixels here, and mickeyScaleX turns it back into counts. The two scales are
    // reciprocals as function 0Fh sets them, so before sensitivity a motion of 10 counts as 10.
    mouse.motionX = WrapCounter(mouse.motionX + dx * mouse.mickeyScaleX);
    mouse.motionY = WrapCounter(mouse.motionY + dyCount * mouse.mickeyScaleY);
    if (emulate) {
        mouse.posX += dx;
        mouse.posY += dyCount;
    } else if (TextMode()) {
        // In text modes xabs and yabs are fractions of the screen and each cell is 8 units wide:
        // 80 columns at 0.5 give 320.
        mouse.posX = static_cast<float>(bda::rw(bda::kColumns)) * xabs * 8.0f;
        mouse.posY = static_cast<float>(BiosRows()) * yabs * 8.0f;
    } else if ((mouse.rangeMaxX >= 2048 && mouse.rangeMaxY >= 2048 && mouse.rangeMaxX == mouse.rangeMaxY) ||
               mouse.rangeMaxX < 1 || mouse.rangeMaxY < 1) {
        // If both maxima are equal and at least 2048, or one is below 1, the range is not used as
        // a screen size. The raw motion is added instead, without pixel scale or sensitivity.
        mouse.posX += xrel;
        mouse.posY += yrel;
    } else {
        // The absolute position is a fraction of the maximum: 639 at 0.5 gives 319.5.
        mouse.posX = mouse.rangeMaxX * xabs;
        mouse.posY = mouse.rangeMaxY * yabs;
    }
    // A NaN would slip through the limits below, because each comparison with it is false.
    if (!std::isfinite(mouse.posX)) mouse.posX = 0.0f;
    if (!std::isfinite(mouse.posY)) mouse.posY = 0.0f;
    if (ps2Active) {
        // The PS/2 device reports differences, so the position wraps instead of stopping at a
        // range edge, where further motion would be lost.
        mouse.posX = WrapCounter(mouse.posX);
        mouse.posY = WrapCounter(mouse.posY);
    } else {
        if (mouse.posX > mouse.rangeMaxX) mouse.posX = mouse.rangeMaxX;
        if (mouse.posX < mouse.rangeMinX) mouse.posX = mouse.rangeMinX;
        if (mouse.posY > mouse.rangeMaxY) mouse.posY = mouse.rangeMaxY;
        if (mouse.posY < mouse.rangeMinY) mouse.posY = mouse.rangeMinY;
    }
    // One waiting event is enough for motion, since the handler reads the position at delivery and
    // not from the queue. No motion event is added behind others, which leaves the room to button
    // events.
    if (mouse.pendingCount == 0) {
        mouse.pending[0].type = 0x01;
        mouse.pending[0].buttons = mouse.buttonState;
        mouse.pendingCount = 1;
        RateStep();
    } else if (mouse.pendingCount >= kMouseQueueSize) {
        RateStep();
    }
    DrawCursor();
}

// Places the pointer as given: no range limit, no motion count and no event.
void Mouse_CursorSet(float x, float y) {
    mouse.posX = x;
    mouse.posY = y;
    DrawCursor();
}

// Indexed by button number. Together with 0x01 for motion these are the bits that INT74_Handler
// tests against the program's event mask.
static const uint8_t kPressTypes[3] = {0x02, 0x08, 0x20};
static const uint8_t kReleaseTypes[3] = {0x04, 0x10, 0x40};

void Mouse_ButtonPressed(uint8_t button) {
    if (button > 2) return;
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    // A repeated press without a release between is ignored, so it is neither counted nor queued.
    if (mouse.buttonState & bit) return;
    mouse.buttonState |= bit;
    if (installed) QueueButtonEvent(kPressTypes[button]);
    mouse.pressCount[button]++;
    // The position is kept at the moment of the press because function 05h may ask for it much
    // later, after the pointer has moved on.
    mouse.pressX[button] = ReportedX();
    mouse.pressY[button] = ReportedY();
}

void Mouse_ButtonReleased(uint8_t button) {
    if (button > 2) return;
    const uint8_t bit = static_cast<uint8_t>(1u << button);
    // A release needs a recorded press. If a program resets the driver while a button is held,
    // buttonState is cleared and the later release is dropped.
    if (!(mouse.buttonState & bit)) return;
    mouse.buttonState &= static_cast<uint8_t>(~bit);
    if (installed) QueueButtonEvent(kReleaseTypes[button]);
    mouse.releaseCount[button]++;
    mouse.releaseX[button] = ReportedX();
    mouse.releaseY[button] = ReportedY();
}

MouseView MOUSE_View() {
    MouseView v;
    v.buttons = mouse.buttonState;
    for (int i = 0; i < 3; i++) {
        v.presses[i] = mouse.pressCount[i];
        v.releases[i] = mouse.releaseCount[i];
    }
    v.x = mouse.posX;
    v.y = mouse.posY;
    v.motionX = mouse.motionX;
    v.motionY = mouse.motionY;
    v.pending = mouse.pendingCount;
    v.motionCalls = motionCalls;
    v.lastXrel = lastXrel;
    v.lastYrel = lastYrel;
    v.lastEmulate = lastEmulate;
    return v;
}

static void PushFar(RealPt pt) {
    CPU_Push16(RealSeg(pt));
    CPU_Push16(RealOff(pt));
}

static void DoPS2Callback(uint8_t buttons, uint16_t x, uint16_t y) {
    if (!ps2Active) return;
    // The 16-bit subtraction survives a wrap: moving from 65534 to 2 gives 4. The Y difference is
    // reversed because PS/2 counts upward motion as positive while screen coordinates grow
    // downward.
    const int16_t dx = static_cast<int16_t>(x - ps2LastX);
    const int16_t dy = static_cast<int16_t>(ps2LastY - y);
    ps2LastX = x;
    ps2LastY = y;
    // The status word follows the PS/2 packet: two button bits, bit 3 set, then the signs in bits
    // 4 and 5 and the overflow flags in bits 6 and 7. The sign bits matter because the deltas are
    // cut to 8 bits: -3 is pushed as 0xFD with bit 4 set.
    uint16_t status = static_cast<uint16_t>((buttons & 3) | 0x08);
    if (dx < 0) status |= 0x10;
    if (dy < 0) status |= 0x20;
    if (dx < -255 || dx > 255) status |= 0x40;
    if (dy < -255 || dy > 255) status |= 0x80;
    CPU_Push16(status);
    CPU_Push16(static_cast<uint16_t>(dx & 0xFF));
    CPU_Push16(static_cast<uint16_t>(dy & 0xFF));
    CPU_Push16(0);
    // The handler's far return lands in PS2_Handler, which drops the four words above. The address
    // that INT74_Handler pushed before them is then on top for the stub's own far return.
    PushFar(ps2ReturnAddress);
    SegSet16(cs, ps2HandlerSegment);
    reg_ip = ps2HandlerOffset;
}

static void JumpTo(RealPt pt) {
    SegSet16(cs, RealSeg(pt));
    reg_ip = RealOff(pt);
}

static uint32_t INT74_Handler() {
    const RealPt ret = CALLBACK_RealPointer(call_int74_ret);
    // While the program's routine is running, new events stay queued so that it is not entered a
    // second time.
    if (mouse.pendingCount > 0 && !mouse.inUserRoutine) {
        mouse.pendingCount--;
        const MouseEvent ev = mouse.pending[mouse.pendingCount];
        // A routine that asked for this event type goes first, and the PS/2 handler is tried only
        // when the mask does not match. With mask 0x03, motion 0x01 and press 0x02 match but
        // release 0x04 does not.
        if (ev.type & mouse.handlerMask) {
            reg_ax = ev.type;
            reg_bx = ev.buttons;
            reg_cx = ReportedX();
            reg_dx = ReportedY();
            reg_si = static_cast<uint16_t>(MouseTrunc(mouse.motionX));
            reg_di = static_cast<uint16_t>(MouseTrunc(mouse.motionY));
            // Three far addresses are stacked in reverse order of use: the interrupt's return stub
            // at the bottom, then userRoutineReturn, and the program's routine on top.
            CPU_Push16(RealSeg(ret));
            CPU_Push16(static_cast<uint16_t>(RealOff(ret) + 7));
            PushFar(userRoutineReturn);
            CPU_Push16(mouse.handlerSegment);
            CPU_Push16(mouse.handlerOffset);
            mouse.inUserRoutine = true;
            return 0;
        }
        if (ps2Active) {
            PushFar(ret);
            DoPS2Callback(ev.buttons, static_cast<uint16_t>(MouseTrunc(mouse.posX)),
                          static_cast<uint16_t>(MouseTrunc(mouse.posY)));
            return 0;
        }
    }
    // Reached when nothing is waiting, the routine is busy or nobody wants the event. In the last
    // case the event is already off the queue and is gone.
    JumpTo(ret);
    return 0;
}

static uint32_t INT74_Ret_Handler() {
    // Events left over with no timer running would otherwise wait for the next input, so the timer
    // is armed to raise the interrupt later.
    if (mouse.pendingCount > 0 && !mouse.rateTimerPending) {
        mouse.rateTimerPending = true;
        PIC_AddEvent(MOUSE_Limit_Events, kLimitMs);
    }
    return 0;
}

static uint32_t UIR_Handler() {
    // Runs when the program's routine returns. Until then INT74_Handler delivers nothing more,
    // unless a reset clears the flag.
    mouse.inUserRoutine = false;
    return 0;
}

static uint32_t PS2_Handler() {
    // Removes status, X, Y and the zero word that DoPS2Callback pushed; the count must match those
    // pushes.
    for (int i = 0; i < 4; i++) CPU_Pop16();
    return 0;
}

bool Mouse_SetPS2State(bool use) {
    // Without a handler address there is nowhere to jump, so the device stays off, IRQ 12 is
    // masked and the caller is told of the failure.
    if (use && !ps2HandlerSet) {
        ps2Active = false;
        PIC_SetIRQMask(12, true);
        return false;
    }
    // The first packet counts the motion since the device came on, not since the last mode set.
    if (use && !ps2Active) {
        ps2LastX = static_cast<uint16_t>(MouseTrunc(mouse.posX));
        ps2LastY = static_cast<uint16_t>(MouseTrunc(mouse.posY));
    }
    ps2Active = use;
    Mouse_AutoLock(use);
    // Switching the device off also stops IRQ 12 for INT 33h event routines, until function 00h or
    // a later switch-on unmasks it.
    PIC_SetIRQMask(12, !use);
    return true;
}

void Mouse_ChangePS2Callback(uint16_t pseg, uint16_t pofs) {
    // Address 0:0 withdraws the handler, after which Mouse_SetPS2State refuses to switch the
    // device on.
    if (pseg != 0 || pofs != 0) {
        ps2HandlerSegment = pseg;
        ps2HandlerOffset = pofs;
        ps2HandlerSet = true;
        Mouse_AutoLock(true);
    } else {
        ps2HandlerSet = false;
        Mouse_AutoLock(false);
    }
}

// ---- Mode changes ----

void Mouse_BeforeNewVideoMode(bool) {
    if (!installed) return;
    // This has to happen while the old mode is current, because RemovePointer chooses the text or
    // graphics path by mode. The saved background is then marked invalid so that it is not drawn
    // onto the new screen.
    RemovePointer();
    mouse.hideLevelSaved = 1;
    mouse.hideLevel = 1;
    mouse.savedValid = false;
}

void Mouse_AfterNewVideoMode(bool) {
    if (!installed) return;
    mouse.drawingOff = false;
    const uint8_t m = bda::rb(bda::kCurrentMode);
    mouse.granularityX = mouse.granularityY = 0xFFFF;
    bool textRule = false;
    switch (m) {
    // The 40-column modes step by 16 units per column, so 40 columns still cover X from 0 to 639.
    // Eight units per row are used in all text modes.
    case 0x00: case 0x01: mouse.granularityX = 0xFFF0; mouse.granularityY = 0xFFF8; textRule = true; break;
    case 0x02: case 0x03: case 0x07: mouse.granularityX = mouse.granularityY = 0xFFF8; textRule = true; break;
    case 0x04: case 0x05: case 0x06: case 0x08: case 0x09: case 0x0A: case 0x0E: mouse.rangeMaxY = 199; break;
    // These modes are 320 pixels wide, but X still runs to 639, so reported values are kept even.
    case 0x0D: case 0x13: mouse.granularityX = 0xFFFE; mouse.rangeMaxY = 199; break;
    case 0x0F: case 0x10: mouse.rangeMaxY = 349; break;
    case 0x11: case 0x12: mouse.rangeMaxY = 479; break;
    // For a mode not listed, drawing is turned off and the function leaves early: ranges, queue,
    // timer and cursor settings keep their values.
    default: mouse.drawingOff = true; return;
    }
    if (textRule) {
        const uint32_t r = IsEgaVga() ? bda::rb(bda::kRows) : 24u;
        // The BIOS value is the last row number: 24 gives 8 * 24 + 7 = 199 and 49 gives 399. Zero
        // or more than 250 is not believed and falls back to 199.
        mouse.rangeMaxY = (r >= 1 && r <= 250) ? static_cast<int16_t>(8 * r + 7) : 199;
    }
    mouse.videoMode = m;
    mouse.rateTimerPending = false;
    // The timer event goes together with its flag. If it stayed scheduled, RateStep could start a
    // second one beside it.
    PIC_RemoveEvents(MOUSE_Limit_Events);
    mouse.pendingCount = 0;
    mouse.rangeMinX = mouse.rangeMinY = 0;
    mouse.rangeMaxX = 639;
    mouse.displayPage = 0;
    mouse.driverEnabled = true;
    mouse.cursorKind = 0;
    mouse.excludeBottom = -1;
    mouse.textAnd = 0x77FF;
    mouse.textXor = 0x7700;
    mouse.userMasks = false;
    mouse.hotSpotX = mouse.hotSpotY = 0;
    mouse.speedThreshold = 64;
    mouse.languageCode = 0;
    ps2LastX = static_cast<uint16_t>(MouseTrunc(mouse.posX));
    ps2LastY = static_cast<uint16_t>(MouseTrunc(mouse.posY));
}

// ---- INT 33h ----

static void ResetCounters() {
    // These defaults equal function 0Fh with CX = 8 and DX = 16: 8 counts per 8 pixels across, 16
    // per 8 down.
    mouse.mickeyScaleX = 1.0f;
    mouse.mickeyScaleY = 2.0f;
    mouse.pixelScaleX = 1.0f;
    mouse.pixelScaleY = 0.5f;
    for (int i = 0; i < 3; i++) {
        mouse.pressCount[i] = mouse.releaseCount[i] = 0;
        mouse.pressX[i] = mouse.pressY[i] = mouse.releaseX[i] = mouse.releaseY[i] = 0;
    }
    mouse.motionX = mouse.motionY = 0.0f;
    mouse.buttonState = 0;
    mouse.inUserRoutine = false;
    mouse.handlerMask = 0;
    // The pointer goes to the centre, such as 320 and 100 for maxima of 639 and 199. The ranges
    // must therefore be set before this call.
    mouse.posX = static_cast<float>((mouse.rangeMaxX + 1) / 2);
    mouse.posY = static_cast<float>((mouse.rangeMaxY + 1) / 2);
}

static void SoftwareReset() {
    // The pointer is taken off while the old cursor state still describes it.
    // Mouse_AfterNewVideoMode then sets the ranges from which ResetCounters works out the centre.
    // Sensitivity is not touched, so a program's setting outlives a reset.
    RemovePointer();
    mouse.hideLevelSaved = 1;
    mouse.hideLevel = 1;
    mouse.savedValid = false;
    Mouse_AfterNewVideoMode(true);
    ResetCounters();
}

static float SensitivityFactor(uint16_t v) {
    const float s = static_cast<float>(v) - 1.0f;
    // A setting of 1 gives a third of the speed, 50 gives 2401 / 3600 + 1/3, or about 1.0, and 100
    // gives about 3.06.
    return s * s / 3600.0f + 1.0f / 3.0f;
}

static void SetPositionAxis(float& pos, int16_t v, int16_t lo, int16_t hi, uint16_t reported) {
    if (v > lo && v < hi) {
        // If the program writes back the value it was just told, the finer position is kept. At
        // 325 reported as 320, setting 320 changes nothing, so repeated read and write calls do
        // not make the pointer creep.
        if (static_cast<int16_t>(reported) != v) pos = v;
    } else if (v >= hi) {
        pos = hi;
    } else {
        pos = lo;
    }
}

static void SaveState(PhysPt to) {
    // The block starts as zeros so that bytes past the structure are defined. It must be at least
    // as large as MouseState, both here and in RestoreState.
    uint8_t block[kMouseStateSize] = {};
    std::memcpy(block, &mouse, sizeof(mouse));
    MEM_BlockWrite(to, block, kMouseStateSize);
}

// A block handed back by a program may hold anything: every value that indexes or bounds the
// driver's own tables is brought into range.
static void RestoreState(PhysPt from) {
    uint8_t block[kMouseStateSize];
    MEM_BlockRead(from, block, kMouseStateSize);
    std::memcpy(&mouse, block, sizeof(mouse));
    if (mouse.pendingCount > kMouseQueueSize) mouse.pendingCount = kMouseQueueSize;
    // The flags are handled as bytes because a bool holding something other than 0 or 1 must not
    // be read as a bool in C++.
    uint8_t* flags[] = {reinterpret_cast<uint8_t*>(&mouse.savedValid), reinterpret_cast<uint8_t*>(&mouse.userMasks),
                        reinterpret_cast<uint8_t*>(&mouse.driverEnabled), reinterpret_cast<uint8_t*>(&mouse.drawingOff),
                        reinterpret_cast<uint8_t*>(&mouse.rateTimerPending),
                        reinterpret_cast<uint8_t*>(&mouse.inUserRoutine)};
    for (uint8_t* f : flags) *f = *f ? 1 : 0;
    float* coordinates[] = {&mouse.posX, &mouse.posY, &mouse.motionX, &mouse.motionY};
    // The range test is written as a negation so that NaN, which fails both comparisons, is also
    // replaced by zero.
    for (float* f : coordinates)
        if (!(*f >= -65536.0f && *f <= 65536.0f)) *f = 0.0f;
    // Scales no function can set would make every later motion overflow.
    const struct {
        float* value;
        // The limits follow from the setters: function 0Fh reaches at most 65535 / 8, just under
        // 8192, and 8 / 1 = 8, and SensitivityFactor stays below 4.
        float lo, hi, fallback;
    } scales[] = {{&mouse.mickeyScaleX, 0.0f, 8192.0f, 1.0f},        {&mouse.mickeyScaleY, 0.0f, 8192.0f, 2.0f},
                  {&mouse.pixelScaleX, 0.0f, 8.0f, 1.0f},            {&mouse.pixelScaleY, 0.0f, 8.0f, 0.5f},
                  {&mouse.sensitivityFactorX, 0.0f, 4.0f, SensitivityFactor(50)},
                  {&mouse.sensitivityFactorY, 0.0f, 4.0f, SensitivityFactor(50)}};
    for (const auto& sc : scales)
        if (!(*sc.value >= sc.lo && *sc.value <= sc.hi)) *sc.value = sc.fallback;
    // The rate timer belongs to this run, not to the block.
    if (mouse.rateTimerPending) {
        PIC_RemoveEvents(MOUSE_Limit_Events);
        mouse.rateTimerPending = false;
    }
    // Restored events have no timer behind them, so delivery is started afresh.
    if (mouse.pendingCount > 0) RateStep();
}

static void Int33Function(uint16_t fn) {
    switch (fn) {
    case 0x00:
        PIC_SetIRQMask(12, false);
        // fall through
    case 0x21:
        reg_ax = 0xFFFF;
        reg_bx = 3;
        SoftwareReset();
        CaptureRequest();
        break;
    case 0x01:
        // The level stops at zero, so extra show calls are not saved up, while each hide adds one:
        // after two hides it takes two shows to bring the pointer back.
        if (mouse.hideLevel != 0) mouse.hideLevel--;
        mouse.excludeBottom = -1;
        DrawCursor();
        if (mouse.hideLevel == 0) CaptureRequest();
        break;
    case 0x02:
        RemovePointer();
        mouse.hideLevel++;
        break;
    case 0x03:
        reg_bx = mouse.buttonState;
        reg_cx = ReportedX();
        reg_dx = ReportedY();
        CaptureRequest();
        break;
    case 0x04:
        SetPositionAxis(mouse.posX, static_cast<int16_t>(reg_cx), mouse.rangeMinX, mouse.rangeMaxX, ReportedX());
        SetPositionAxis(mouse.posY, static_cast<int16_t>(reg_dx), mouse.rangeMinY, mouse.rangeMaxY, ReportedY());
        DrawCursor();
        break;
    case 0x05:
    case 0x06: {
        // Larger button numbers are treated as the third button, which keeps the index inside the
        // three-entry arrays.
        const uint16_t b = reg_bx > 2 ? 2 : reg_bx;
        reg_ax = mouse.buttonState;
        if (fn == 0x05) {
            reg_bx = mouse.pressCount[b];
            // Reading clears the count, so each call returns the presses since the previous one
            // for that button.
            mouse.pressCount[b] = 0;
            reg_cx = mouse.pressX[b];
            reg_dx = mouse.pressY[b];
        } else {
            reg_bx = mouse.releaseCount[b];
            mouse.releaseCount[b] = 0;
            reg_cx = mouse.releaseX[b];
            reg_dx = mouse.releaseY[b];
        }
        CaptureRequest();
        break;
    }
    case 0x07:
    case 0x08: {
        const int16_t a = static_cast<int16_t>(reg_cx), b = static_cast<int16_t>(reg_dx);
        // The limits may come in either order: CX = 600 and DX = 100 give 100 to 600. The position
        // is then pulled inside the new range at once.
        const int16_t lo = a < b ? a : b, hi = a < b ? b : a;
        float& pos = fn == 0x07 ? mouse.posX : mouse.posY;
        if (fn == 0x07) {
            mouse.rangeMinX = lo;
            mouse.rangeMaxX = hi;
        } else {
            mouse.rangeMinY = lo;
            mouse.rangeMaxY = hi;
        }
        if (pos > hi) pos = hi;
        if (pos < lo) pos = lo;
        break;
    }
    case 0x09: {
        const PhysPt masks = SegPhys(es) + reg_dx;
        for (uint32_t i = 0; i < 32; i++) mouseUserMaskRows[i] = mem_readw(masks + 2 * i);
        mouse.hotSpotX = static_cast<int16_t>(reg_bx);
        mouse.hotSpotY = static_cast<int16_t>(reg_cx);
        mouse.cursorKind = 2;
        mouse.userMasks = true;
        DrawCursor();
        break;
    }
    case 0x0A:
        mouse.textAnd = reg_cx;
        mouse.textXor = reg_dx;
        mouse.cursorKind = reg_bx != 0 ? 1 : 0;
        // A nonzero BX selects the hardware text cursor, with CL and DL as its shape; otherwise CX
        // and DX serve as the text masks.
        if (reg_bx != 0) INT10_SetCursorShape(reg_cl, reg_dl);
        DrawCursor();
        break;
    case 0x0B:
        reg_cx = static_cast<uint16_t>(MouseTrunc(mouse.motionX));
        reg_dx = static_cast<uint16_t>(MouseTrunc(mouse.motionY));
        mouse.motionX = mouse.motionY = 0.0f;
        CaptureRequest();
        break;
    case 0x0C:
        mouse.handlerMask = reg_cx;
        mouse.handlerSegment = SegValue(es);
        mouse.handlerOffset = reg_dx;
        if (reg_cx != 0) CaptureRequest();
        break;
    case 0x0F:
        // A zero ratio is ignored and the old scales stay, which also prevents a division by zero.
        // CX = 16 gives two counts per pixel and half a pixel per count.
        if (reg_cx != 0 && reg_dx != 0) {
            mouse.mickeyScaleX = static_cast<float>(reg_cx) / 8.0f;
            mouse.mickeyScaleY = static_cast<float>(reg_dx) / 8.0f;
            mouse.pixelScaleX = 8.0f / static_cast<float>(reg_cx);
            mouse.pixelScaleY = 8.0f / static_cast<float>(reg_dx);
        }
        break;
    case 0x10:
        mouse.excludeLeft = static_cast<int16_t>(reg_cx);
        mouse.excludeTop = static_cast<int16_t>(reg_dx);
        mouse.excludeRight = static_cast<int16_t>(reg_si);
        mouse.excludeBottom = static_cast<int16_t>(reg_di);
        DrawCursor();
        break;
    case 0x11:
        reg_ax = 0xFFFF;
        reg_bx = 3;
        break;
    case 0x13: mouse.speedThreshold = reg_bx ? reg_bx : 64; break;
    case 0x14: {
        // The registers carry the new routine in and the old one out, so the old values are copied
        // before anything is overwritten.
        const uint16_t mask = mouse.handlerMask, seg = mouse.handlerSegment, off = mouse.handlerOffset;
        mouse.handlerMask = reg_cx;
        mouse.handlerSegment = SegValue(es);
        mouse.handlerOffset = reg_dx;
        reg_cx = mask;
        SegSet16(es, seg);
        reg_dx = off;
        break;
    }
    case 0x15: reg_bx = kMouseStateSize; break;
    case 0x16: SaveState(SegPhys(es) + reg_dx); break;
    case 0x17: RestoreState(SegPhys(es) + reg_dx); break;
    case 0x1A: {
        const uint16_t bx = reg_bx > 100 ? 100 : reg_bx, cx = reg_cx > 100 ? 100 : reg_cx;
        mouse.sensitivityX = bx;
        mouse.sensitivityY = cx;
        mouse.doubleSpeedSetting = reg_dx > 100 ? 100 : reg_dx;
        // With a zero in either register the settings are stored for function 1Bh, but the factors
        // in use do not change.
        if (reg_bx != 0 && reg_cx != 0) {
            mouse.sensitivityFactorX = SensitivityFactor(bx);
            mouse.sensitivityFactorY = SensitivityFactor(cx);
        }
        break;
    }
    case 0x1B:
        reg_bx = mouse.sensitivityX;
        reg_cx = mouse.sensitivityY;
        reg_dx = mouse.doubleSpeedSetting;
        break;
    case 0x1D: mouse.displayPage = reg_bl; break;
    case 0x1E: reg_bx = mouse.displayPage; break;
    case 0x1F:
        // The hide level is kept for function 20h, which puts it back when the driver is enabled
        // again.
        mouse.hideLevelSaved = mouse.hideLevel;
        mouse.driverEnabled = false;
        mouse.hideLevel = 1;
        SegSet16(es, 0);
        reg_bx = 0;
        break;
    case 0x20:
        mouse.driverEnabled = true;
        mouse.hideLevel = mouse.hideLevelSaved;
        break;
    case 0x22: mouse.languageCode = reg_bx; break;
    case 0x23: reg_bx = mouse.languageCode; break;
    case 0x24:
        reg_bx = 0x0805;
        reg_cx = 0x0400;
        break;
    case 0x26:
        reg_bx = mouse.driverEnabled ? 0 : 0xFFFF;
        reg_cx = static_cast<uint16_t>(mouse.rangeMaxX);
        reg_dx = static_cast<uint16_t>(mouse.rangeMaxY);
        break;
    case 0x27:
        reg_ax = mouse.textAnd;
        reg_bx = mouse.textXor;
        // Function 0Bh supplies the motion in CX and DX, and so clears the counters here as well.
        Int33Function(0x0B);
        break;
    case 0x2A:
        // The level is returned negated in AL: 0 when visible, 0xFF for a level of 1 and 0xFE for
        // 2.
        reg_al = static_cast<uint8_t>(0 - static_cast<uint8_t>(mouse.hideLevel));
        reg_bx = static_cast<uint16_t>(mouse.hotSpotX);
        reg_cx = static_cast<uint16_t>(mouse.hotSpotY);
        reg_dx = 4;
        break;
    case 0x31:
        reg_ax = static_cast<uint16_t>(mouse.rangeMinX);
        reg_bx = static_cast<uint16_t>(mouse.rangeMinY);
        reg_cx = static_cast<uint16_t>(mouse.rangeMaxX);
        reg_dx = static_cast<uint16_t>(mouse.rangeMaxY);
        break;
    default: break;
    }
}

static uint32_t INT33_Handler() {
    Int33Function(reg_ax);
    return 0;
}

// Far-call entry: the caller passes near pointers (in DS) to its AX, BX, CX and DX variables.
static uint32_t MOUSE_BD_Handler() {
    const PhysPt stack = SegPhys(ss) + reg_sp;
    // The far return address takes the first four bytes of the stack. The pointers were pushed
    // from AX to DX, so DX lies nearest at + 4.
    const uint16_t pax = mem_readw(stack + 10), pbx = mem_readw(stack + 8);
    const uint16_t pcx = mem_readw(stack + 6), pdx = mem_readw(stack + 4);
    const PhysPt ds_base = SegPhys(ds);
    auto var = [ds_base](uint16_t p) { return ds_base + p; };
    reg_ax = mem_readw(var(pax));
    reg_bx = mem_readw(var(pbx));
    reg_cx = mem_readw(var(pcx));
    reg_dx = mem_readw(var(pdx));
    // Kept apart because Int33Function may overwrite AX, and the number is needed again for the
    // results.
    const uint16_t fn = reg_ax;
    switch (fn) {
    // These functions expect a pointer in ES:DX, but the caller passes near pointers, so ES is set
    // to its data segment.
    case 0x09: case 0x16: case 0x17: SegSet16(es, SegValue(ds)); break;
    case 0x0C: case 0x14: SegSet16(es, reg_bx ? reg_bx : SegValue(ds)); break;
    case 0x10: {
        // Here DX points to four words holding the excluded area, which are spread over the
        // registers that INT 33h expects.
        const uint16_t area = reg_dx;
        reg_cx = mem_readw(var(area));
        reg_dx = mem_readw(var(static_cast<uint16_t>(area + 2)));
        reg_si = mem_readw(var(static_cast<uint16_t>(area + 4)));
        reg_di = mem_readw(var(static_cast<uint16_t>(area + 6)));
        break;
    }
    default: break;
    }
    Int33Function(fn);
    mem_writew(var(pax), reg_ax);
    mem_writew(var(pbx), reg_bx);
    mem_writew(var(pcx), reg_cx);
    mem_writew(var(pdx), reg_dx);
    // The segment comes back in ES, for which the caller has no variable. It replaces the BX
    // result and so must be stored after the general write-back.
    if (fn == 0x1F) mem_writew(var(pbx), SegValue(es));
    if (fn == 0x14) mem_writew(var(pcx), SegValue(es));
    reg_ax = fn;
    return 0;
}

// ---- Start-up ----

static uint32_t AllocateAt(CallBack_Handler handler, CallbackStubKind kind, const char* name) {
    const uint32_t cb = CALLBACK_Allocate();
    CALLBACK_Setup(cb, handler, kind, name);
    return cb;
}

void MOUSE_Init(Section*) {
    const uint16_t seg = DOS_GetMemory(1);
    call_int33 = CALLBACK_Allocate();
    CALLBACK_Setup(call_int33, INT33_Handler, STUB_JUMP_OVER, PhysMake(seg, 0), "Mouse");
    // One paragraph back plus 0x10 is the same physical address as seg:0, where the stub was
    // placed. Seen from the vector, the far-call entry at seg:2 lies two bytes further on.
    RealSetVec(0x33, RealMake(static_cast<uint16_t>(seg - 1), 0x10));
    call_mouse_bd = CALLBACK_Allocate();
    CALLBACK_Setup(call_mouse_bd, MOUSE_BD_Handler, STUB_RETF8, PhysMake(seg, 2), "MouseBD");
    call_int74 = AllocateAt(INT74_Handler, STUB_IRQ12, "int 74");
    RealSetVec(0x74, CALLBACK_RealPointer(call_int74));
    call_int74_ret = AllocateAt(INT74_Ret_Handler, STUB_IRQ12_RETURN, "int 74 ret");
    ps2HandlerSet = false;
    ps2Active = false;
    call_ps2 = AllocateAt(PS2_Handler, STUB_RETF, "ps2 bios callback");
    ps2ReturnAddress = CALLBACK_RealPointer(call_ps2);
    call_uir = AllocateAt(UIR_Handler, STUB_CLI_RETF, "mouse uir ret");
    userRoutineReturn = CALLBACK_RealPointer(call_uir);
    captureRequested = false;

    // Clearing by bytes needs MouseState to stay a plain structure, as saving and restoring it do.
    std::memset(&mouse, 0, sizeof(mouse));
    mouse.videoMode = 255;
    mouse.handlerSegment = 0x6362;
    mouse.hideLevel = 1;
    installed = true;
    PIC_SetIRQMask(12, false);
    RemovePointer();
    mouse.hideLevelSaved = 1;
    mouse.hideLevel = 1;
    mouse.savedValid = false;
    Mouse_AfterNewVideoMode(true);
    mouse.doubleSpeedSetting = 50;
    ResetCounters();
    // After the memset the factors are zero, which would cancel all scaled motion. No reset sets
    // them, so they get their default here.
    mouse.sensitivityFactorX = mouse.sensitivityFactorY = SensitivityFactor(50);
    mouse.sensitivityX = mouse.sensitivityY = 50;
}

// The test machines start the driver anew in every test.
void MOUSE_Release() {
    if (installed) {
        // A timer left scheduled would fire after the driver is gone. The callbacks are freed only
        // if MOUSE_Init allocated them, so a second release does no harm.
        PIC_RemoveEvents(MOUSE_Limit_Events);
        const uint32_t cbs[] = {call_int33, call_mouse_bd, call_int74, call_int74_ret, call_ps2, call_uir};
        for (uint32_t cb : cbs) CALLBACK_DeAllocate(cb);
    }
    installed = false;
    ps2HandlerSet = ps2Active = false;
    std::memset(&mouse, 0, sizeof(mouse));
    motionCalls = 0;
    lastXrel = lastYrel = 0.0f;
    lastEmulate = false;
}
