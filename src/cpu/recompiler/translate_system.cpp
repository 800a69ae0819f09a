// Segment, system and port instructions.
#include <cstdint>

#include "cpu/recompiler/translator.h"

bool TranslateSystem(Translator &, uint8_t) { return false; }
