// Tables of the scalers that are not built yet: names, capabilities and factors as they will
// be, with no handlers, so the render pipeline takes a Normal table in their place.
#include "video/scalers/scalers.h"

const ScalerLineHandler ScalerCache[SCALER_SRC_ROWS][SCALER_OUT_COLUMNS] = {};

#define COMPLEX_STANDIN(NAME, TEXT, FLAGS, SCALE) const ScalerComplexTable NAME = {TEXT, FLAGS, SCALE, SCALE, {}, {}};
COMPLEX_STANDIN(ScaleAdvMame2x, "AdvMame2x", 0xf, 2)
COMPLEX_STANDIN(ScaleAdvMame3x, "AdvMame3x", 0xf, 3)
COMPLEX_STANDIN(ScaleHQ2x, "HQ2x", 0x10e, 2)
COMPLEX_STANDIN(ScaleHQ3x, "HQ3x", 0x10e, 3)
COMPLEX_STANDIN(ScaleSuper2xSaI, "Super2xSaI", 0x10e, 2)
COMPLEX_STANDIN(Scale2xSaI, "2xSaI", 0x10e, 2)
COMPLEX_STANDIN(ScaleSuperEagle, "SuperEagle", 0x10e, 2)
COMPLEX_STANDIN(ScaleAdvInterp2x, "AdvInterp2x", 0x10e, 2)
COMPLEX_STANDIN(ScaleAdvInterp3x, "AdvInterp3x", 0x10e, 3)
#undef COMPLEX_STANDIN
