// 8254 programmable interval timer and the per-millisecond tick handlers.
#pragma once

#include <cstdint>

class Section;

using TIMER_TickHandler = void (*)();

// Starts the next emulated millisecond: PIC_Ticks, cycle budget, event indices, tick handlers.
void TIMER_AddTick();
// The newest registration runs first.
void TIMER_AddTickHandler(TIMER_TickHandler handler);
// Forgets every handler a machine left, before the core is unloaded.
void TIMER_ReleaseTickHandlers();
// Removes the newest registration of handler; nothing when absent.
void TIMER_DelTickHandler(TIMER_TickHandler handler);

// Counter 2 gate (port 61h bit 0) and output (read back through bit 5 of 61h/62h).
void TIMER_SetGate2(bool in);
bool TIMER_GetOutput2();

// Puts the three counters in their power-on state, installs ports 40h-43h and starts counter 0's
// interrupt chain. Used by TIMER_Init and by tests; needs PIC_Setup first.
void TIMER_Setup();
// Removes counter 0's events and the port handlers.
void TIMER_Release();

void TIMER_Init(Section* sec);
void TIMER_Destroy(Section* sec);
