// The buffers the render pipeline shares with every scaler.
#include "video/scalers/scalers.h"

uint8_t Scaler_Aspect[SCALER_MAXHEIGHT];
uint16_t Scaler_ChangedLines[SCALER_CHANGED_LINES];
int32_t Scaler_ChangedLineIndex;
alignas(16) uint8_t scalerSourceCache[SCALER_SOURCE_CACHE_BYTES + 16];
alignas(16) uint8_t scalerWriteCache[SCALER_WRITE_CACHE_BYTES];
uint8_t scalerChangeCache[SCALER_COMPLEX_HEIGHT][SCALER_COMPLEX_BLOCKS];
