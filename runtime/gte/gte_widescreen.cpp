// The GTE's widescreen record (see psx/gte_widescreen.h), with the answers of widescreen off.
#include "psx/gte_widescreen.h"

namespace {
void not_counted(unsigned) {}
int no() { return 0; }
void not_recorded(int, int) {}

constexpr PsxGteWidescreen kOff = {
    .psx_ws_note_gte_project = not_counted,
    .gpu_ws_present_native_43 = no,
    .gpu_ws_note_gte_sxy = not_recorded,
    .gpu_render_projective_enabled = no,
    .gpu_ws_precise_nclip_enabled = no,
};
}  // namespace

PsxGteWidescreen g_gte_ws = kOff;

PsxGteWidescreen psx_gte_widescreen_off() { return kOff; }
