// Jumps, conditions, loops, calls, returns, far transfers and interrupts.
#include <cstdint>

#include "cpu/recompiler/translator.h"

bool TranslateControl(Translator &, uint8_t) { return false; }
