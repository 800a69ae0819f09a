// What the binding's files share among themselves: the frontend's environment call, the state of
// the emulator coroutine, how the machine ended, and the picture hand-over between the video sink
// and the coroutine.
#pragma once

#include <cstdint>
#include <string>

#include "frontend/virezedo.h"

// The picture announced before the adapter sets a mode.
constexpr unsigned kBaseWidth = 320;
constexpr unsigned kBaseHeight = 200;
constexpr float kDefaultFPS = 60.0f;

static inline bool env(unsigned cmd, void* data) { return environ_cb && environ_cb(cmd, data); }

static inline bool OnEmulator() { return emuThread && co_active() == emuThread; }

// ---- Entry points (virezedo.cpp) ----

// The name the content's overlay folder takes.
std::string ContentDirectoryName();
// Asks the frontend for its MIDI interface; the MIDI layer's output goes there.
void FetchMidiInterface();

// ---- Emulator coroutine (virezedo_coroutine.cpp) ----

// retro_load_game has entered the emulator; before that it has nothing to resume.
extern bool emuStarted;
// A coroutine was deleted with its machine still standing: what it points at stays.
extern bool machineAbandoned;
// What LoadGame found of a content path that names no file or folder, shown once the machine's
// console exists.
extern std::string missingContent;
// The text screen as the machine left it when it ended, for requests after it is gone.
extern std::string lastTextScreen;
extern bool lastTextScreenKept;

void init_threads();
// The coroutine is gone, and with it the configuration that lived on its stack.
void DropEmulator();
// Lets a running or stopped machine unwind through its destroy functions before the core goes.
void TakeMachineDown();
// Hands control to the frontend; a machine being taken down unwinds from here when resumed.
void YieldToFrontend();
// Where a fatal stop parks the machine until it is taken down.
[[noreturn]] void ParkStoppedMachine();

// ---- Fatal stop (virezedo_exit.cpp) ----

// How the machine ended, for KARVEL_MEMORY_RUN_END; empty while it runs.
extern std::string runEnd;
void EndedWithError(const char* message);

// ---- Video sink (virezedo_video.cpp) ----

// The back buffer holds a finished picture newer than the front one: it waits there while the
// front one is on offer.
extern bool backbufferNewer;
// The last screen has a new picture for the frontend (under external timing it is handed over
// once, when it is complete).
extern bool lastScreenChanged;
// Pictures the renderer has finished since the machine was built.
extern uint32_t picturesDrawn;
