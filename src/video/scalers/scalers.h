// Scaler tables and the buffers the render pipeline shares with every scaler.
#pragma once

#include <cstdint>

// One source line in the source format, read in whole 32-bit words.
using ScalerLineHandler = void (*)(const void* src);
// Output handler of a smoothing scaler, called once per cached source line.
using ScalerComplexHandler = void (*)();

// Output capability flags of a scaler table.
enum : uint32_t {
    SCALER_CAN_8 = 0x0001,
    SCALER_CAN_15 = 0x0002,
    SCALER_CAN_16 = 0x0004,
    SCALER_CAN_32 = 0x0008,
    SCALER_RGB_ONLY = 0x0100,  // needs a direct-colour output
};

// Source rows of the handler arrays.
enum ScalerSourceRow : uint32_t {
    SCALER_SRC_8 = 0,
    SCALER_SRC_15 = 1,
    SCALER_SRC_16 = 2,
    SCALER_SRC_32 = 3,
    SCALER_SRC_PALETTE = 4,  // 8-bit indices in a frame whose palette changed
    SCALER_SRC_ROWS = 5,
};
// Output columns of the handler arrays.
enum ScalerOutColumn : uint32_t {
    SCALER_OUT_8 = 0,
    SCALER_OUT_15 = 1,
    SCALER_OUT_16 = 2,
    SCALER_OUT_32 = 3,
    SCALER_OUT_COLUMNS = 4,
};

struct ScalerSimpleTable {
    const char* name;
    uint32_t flags;
    uint32_t xscale;
    uint32_t yscale;
    ScalerLineHandler linear[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS];
    ScalerLineHandler random[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS];
};

struct ScalerComplexTable {
    const char* name;
    uint32_t flags;
    uint32_t xscale;
    uint32_t yscale;
    ScalerComplexHandler linear[SCALER_OUT_COLUMNS];
    ScalerComplexHandler random[SCALER_OUT_COLUMNS];
};

// Limits of the exchange buffers.
constexpr uint32_t SCALER_MAXWIDTH = 1280;   // widest source line
constexpr uint32_t SCALER_MAXHEIGHT = 1024;  // most source lines
constexpr uint32_t SCALER_MAXLINE_WIDTH = 3840;  // widest scaled line in pixels
constexpr uint32_t SCALER_SOURCE_LINE_BYTES = SCALER_MAXWIDTH * 4;
constexpr uint32_t SCALER_SOURCE_CACHE_BYTES = SCALER_MAXHEIGHT * SCALER_SOURCE_LINE_BYTES;  // 5 MiB
constexpr uint32_t SCALER_WRITE_CACHE_BYTES = SCALER_MAXLINE_WIDTH * 4 * 4;               // 61,440
constexpr uint32_t SCALER_CHANGED_LINES = 1024;
// Smoothing scalers: their pixel rows start behind the plain scalers' copy of the frame, and
// their change marks cover 600 rows: the row's own mark, then 49 blocks of 16 pixels (the last
// one partial) and the mark right of the last block.
constexpr uint32_t SCALER_COMPLEX_CACHE_OFFSET = 2048000;
constexpr uint32_t SCALER_COMPLEX_HEIGHT = 600;
constexpr uint32_t SCALER_COMPLEX_BLOCKS = 51;
constexpr uint32_t SCALER_COMPLEX_ROW_BYTES = 800 * 4;  // widest smoothing row
// Largest source a smoothing scaler takes.
constexpr uint32_t SCALER_COMPLEX_WIDTH_LIMIT = 784;
constexpr uint32_t SCALER_COMPLEX_HEIGHT_LIMIT = 584;

// Output lines of each source line (smoothing scalers: one entry later).
extern uint8_t Scaler_Aspect[SCALER_MAXHEIGHT];
// Runs of output lines, unchanged at even indexes and changed at odd ones.
extern uint16_t Scaler_ChangedLines[SCALER_CHANGED_LINES];
extern int32_t Scaler_ChangedLineIndex;
// The previous frame's source lines (plain scalers), then the smoothing scalers' pixel rows.
// Line handlers read each word of a line whole, so a line may be read up to 3 bytes past its
// end; the buffer is padded for the last line.
extern uint8_t scalerSourceCache[SCALER_SOURCE_CACHE_BYTES + 16];
// Extra output lines of a span for the linear handlers, one row each.
extern uint8_t scalerWriteCache[SCALER_WRITE_CACHE_BYTES];
// Changed 16-pixel blocks of the smoothing scalers' line cache.
extern uint8_t scalerChangeCache[SCALER_COMPLEX_HEIGHT][SCALER_COMPLEX_BLOCKS];

// The Normal scalers.
extern const ScalerSimpleTable ScaleNormal1x;
extern const ScalerSimpleTable ScaleNormalDw;
extern const ScalerSimpleTable ScaleNormalDh;
extern const ScalerSimpleTable ScaleNormal2x;
extern const ScalerSimpleTable ScaleNormal3x;

// The TV, Scan and RGB scalers.
extern const ScalerSimpleTable ScaleTV2x;
extern const ScalerSimpleTable ScaleTV3x;
extern const ScalerSimpleTable ScaleScan2x;
extern const ScalerSimpleTable ScaleScan3x;
extern const ScalerSimpleTable ScaleRGB2x;
extern const ScalerSimpleTable ScaleRGB3x;
// The smoothing scalers' line-cache handlers by [source row][output column].
extern const ScalerLineHandler ScalerCache[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS];

// The smoothing scalers.
extern const ScalerComplexTable ScaleAdvMame2x;
extern const ScalerComplexTable ScaleAdvMame3x;
extern const ScalerComplexTable ScaleAdvInterp2x;
extern const ScalerComplexTable ScaleAdvInterp3x;
extern const ScalerComplexTable ScaleHQ2x;
extern const ScalerComplexTable ScaleHQ3x;
extern const ScalerComplexTable Scale2xSaI;
extern const ScalerComplexTable ScaleSuper2xSaI;
extern const ScalerComplexTable ScaleSuperEagle;
