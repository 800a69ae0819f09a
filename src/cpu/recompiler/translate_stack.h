// Inline stack accesses, shared by the stack family and the near calls and returns.
#pragma once

#include <cstdint>

class Translator;

// Pushes the value in r0 (size 2 or 4): SP or ESP by the stack's size, the store straight into
// host memory where the translation buffer maps the page for writing, else through the helper
// (page ends, handlers, code pages, faults). ESP moves only once the store went through; a
// fault leaves the block in front of the instruction. TEMP1 and TEMP2 are kept.
void EmitPush(Translator &t, uint32_t size);
// Pops into r1 the same way; TEMP1 and TEMP2 are kept.
void EmitPop(Translator &t, uint32_t size);
