// x87 instructions, through the interpreter's x87 unit on the same state.
#include <cstdint>

#include "cpu/recompiler/translator.h"

bool TranslateFpu(Translator &, uint8_t) { return false; }
