// Stand-ins for modules that are not built yet: each records that it ran, so that the start-up
// and shut-down order of the whole machine can be checked before the real module exists.
#pragma once

#include <string>
#include <vector>

#include "machine/setup.h"

// Appends an event ("VGA_Init", or "~VGA_Init" for its destroy function) to the record.
void STANDIN_Record(const char* event);
const std::vector<std::string>& STANDIN_Events();
void STANDIN_ClearEvents();

// An init function that only records itself and registers a destroy function that does the same.
#define STANDIN_MODULE(NAME, CHANGEABLE)                                      \
    static void NAME##_StandinDestroy(Section*) { STANDIN_Record("~" #NAME); } \
    void NAME(Section* sec) {                                                 \
        STANDIN_Record(#NAME);                                                \
        sec->AddDestroyFunction(NAME##_StandinDestroy, CHANGEABLE);           \
    }

