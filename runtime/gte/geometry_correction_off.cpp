// The GTE's geometry correction is not part of this build: it is never enabled.
#include "psx/gte.h"

int gte_geometry_correction_enabled() { return 0; }
// Nothing starts a speculative run, so the depth is always 0.
void gte_precision_speculative_end() {}
