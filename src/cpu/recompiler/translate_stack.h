// Inline stack accesses, shared by the stack family and the near calls and returns.
#pragma once

#include <cstdint>

class Translator;

// Pushes the value in r1 (size 2 or 4): SP or ESP by the stack's size, the store straight into
// host memory where the translation buffer maps the page for writing, else through the helper
// out of line (page ends, handlers, code pages, faults), or through the block's stack window
// (TEMP2), which the first push of an instruction may open (may_open_window: TEMP1 is free).
// ESP moves only once the store went through; a fault leaves the block in front of the
// instruction. TEMP1 is kept.
void EmitPush(Translator &t, uint32_t size, bool may_open_window = true);
// Pops into r1 the same way; TEMP1 is kept.
void EmitPop(Translator &t, uint32_t size);
