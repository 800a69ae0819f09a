// The EMS driver: expanded memory through INT 67h with the page frame at E000h, the EMMXXXX0
// device, INT 4Bh, and the VCPI server with its virtual-8086 monitor.
#pragma once

#include <cstdint>

class Section;
class Section_prop;

// 0 off, 1 "true", 2 "emsboard", 3 "emm386".
uint8_t GetEMSType(Section_prop* section);

void EMS_Init(Section* sec);
