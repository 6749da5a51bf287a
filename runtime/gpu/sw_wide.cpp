// Wide surfaces of the software backend. Surfaces are not created yet: every target request
// answers "none" and read-outs answer 0 pixels, so callers use the plain display read-out.
#include "runtime/gpu/sw_wide.h"

#include <cstdlib>

#include "runtime/gpu/sw_internal.h"

void sw_wide_release_all() {
    for (int i = 0; i < 4; i++) {
        std::free(g_wide_surf[i]);
        g_wide_surf[i] = nullptr;
        g_wide_base[i] = -1;
    }
    g_wide_cur = nullptr;
    g_wide_cur_base = 0;
}

void sw_wide_configure(int width, int margin) {
    if (width <= 0) {
        g_wide_w = 0;
        g_wide_off = 0;
        sw_wide_release_all();
        return;
    }
    g_wide_w = width;
    g_wide_off = margin;
}

void sw_wide_set_view(int enabled, int shift, int pad_left, int pad_right) {
    view_enabled = enabled;
    view_shift = shift;
    view_pad_left = pad_left;
    view_pad_right = pad_right;
}

void* sw_wide_set_target(int) { return nullptr; }
void sw_wide_disable_target() { g_wide_cur = nullptr; }
void sw_wide_clear(int, int, int, uint16_t) {}
void sw_wide_clear_margins(int, int, int, uint16_t, int) {}
int sw_render_wide_display(uint32_t*, int, int, int, int) { return 0; }
int sw_wide_dump_full(uint32_t*, int, int*, int*, int) { return 0; }
void sw_wide_feedback_rect(int, int, int, int, int, int, int, int, int, int, int, int) {}
