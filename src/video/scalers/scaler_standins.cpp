// Tables of the scalers that are not built yet: names, capabilities and factors as they will
// be, with no handlers, so the render pipeline takes a Normal table in their place.
#include "video/scalers/scalers.h"

#define PLAIN_STANDIN(NAME, TEXT, SCALE) const ScalerSimpleTable NAME = {TEXT, 0x10e, SCALE, SCALE, {}, {}};
PLAIN_STANDIN(ScaleTV2x, "TV2x", 2)
PLAIN_STANDIN(ScaleTV3x, "TV3x", 3)
PLAIN_STANDIN(ScaleScan2x, "Scan2x", 2)
PLAIN_STANDIN(ScaleScan3x, "Scan3x", 3)
PLAIN_STANDIN(ScaleRGB2x, "RGB2x", 2)
PLAIN_STANDIN(ScaleRGB3x, "RGB3x", 3)
#undef PLAIN_STANDIN
