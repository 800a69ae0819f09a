// Disney Sound Source and Covox-style DACs on the printer port at 378h-37Ah.
#pragma once

#include <cstdint>

class Section;

// Whether the device is wanted; the frontend's "disney" option sets it.
extern bool disney_init;

void DISNEY_CallBack(uint32_t len);
// Build and delete the device; both act only when the frontend asked for it (disney_init).
void DISNEY_Init(Section* sec);
void DISNEY_ShutDown(Section* sec);
