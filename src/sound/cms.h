// Game Blaster (CMS): two SAA1099 chips at the Sound Blaster's base port, built and deleted by
// the Sound Blaster module.
#pragma once

#include <cstdint>

class Section;

void CMS_CallBack(uint32_t frames);
// Both take the Sound Blaster's section.
void CMS_Init(Section* sec);
void CMS_ShutDown(Section* sec);
