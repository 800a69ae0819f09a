// The S3 Trio64: its extended CRTC and sequencer registers, the clock synthesizer read-back, the
// hardware cursor switch and the video memory it is built with.
#pragma once

#include <cstdint>

void SVGA_Setup_S3Trio();
void SVGA_S3_WriteCRTC(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t SVGA_S3_ReadCRTC(uint32_t reg, uint32_t iolen);
void SVGA_S3_WriteSEQ(uint32_t reg, uint32_t val, uint32_t iolen);
uint32_t SVGA_S3_ReadSEQ(uint32_t reg, uint32_t iolen);
uint32_t SVGA_S3_GetClock();
bool SVGA_S3_HWCursorActive();
bool SVGA_S3_AcceptsMode(uint32_t mode);
