// No OpenXR runtime is compiled into this build: the statistics and views stay zero with the stage
// "off", enabling XR output is refused, recentering has nothing to move, and the input and hands
// records hold no mod-supplied values.
#include <cstring>

#include "render/openxr.h"

void psx_openxr_stats(OpenXrStats* out) {
    if (!out) return;
    *out = OpenXrStats{};
    std::strcpy(out->stage, "off");
}

void psx_openxr_views(OpenXrViews* out) {
    if (out) *out = OpenXrViews{};
}

void psx_openxr_input_snapshot(OpenXrInput* out) {
    if (out) *out = OpenXrInput{};
}

int psx_openxr_hands(OpenXrHands* hands) {
    if (!hands || hands->size != sizeof(OpenXrHands)) return 0;
    *hands = OpenXrHands{};
    hands->size = sizeof(OpenXrHands);
    return 1;
}

int psx_mod_openxr_enable(int) { return 0; }

void psx_mod_openxr_recenter() {}
