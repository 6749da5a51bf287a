// Split-screen local viewports: the vertical split seen from the guest's drawing areas, the
// widened geometry of the local player's half, its divider line, its draw targets and the
// viewport width the game reads at configured sites.
#include <algorithm>

#include "psx/gpu.h"
#include "psx/widescreen_sites.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"

// Works out how one half of a vertically split picture is widened and tells the drawing code where
// that half lies. split_trace_note_draw_area marks which halves the guest draws to, and the split
// test combines the recent ages of both halves in the GPU state with a gate on a guest memory
// word. Once the split, mode 2 and a wide aspect all hold, split_terms turns the display width
// into a half width and an extra width, and the layout, target, divider and width queries build on
// those two numbers. The configured sites at the end serve mode 1 instead, where the game itself
// reads a larger viewport width.
int32_t ws_local_viewport_cfg = 0, ws_local_viewport_slot = 0;

namespace {

uint32_t ws_local_width_sites[16];
int32_t ws_local_width_count = 0;

// The display information is valid for a layout: on, 15-bit, an even width above 1, a height.
bool display_info_valid(const GpuDisplayInfo& d) {
    return !d.disabled && !d.depth24 && d.width > 1 && (d.width & 1) == 0 && d.height != 0;
}

// h, F and E for a display width W.
void split_terms(int w, int* h, int* e) {
    *h = w / 2;
    const int64_t num = ws_cfg_num, den = ws_cfg_den;
    // F is the width of the whole picture at the configured aspect, rounded to nearest. For W =
    // 320 at 16:9 it is (15360 + 18) / 36 = 427, so h = 160 and e = 267: the local half grows to
    // about the full wide picture. The sum is 64-bit because the products of settings and width
    // could overflow an int.
    const int f = static_cast<int>((3 * num * w + 2 * den) / (4 * den));
    *e = std::max(f, *h) - *h;
}

bool display_usable(const WsDisplayRegs& r) {
    const GpuState& gpu = gpu_state();
    return !gpu.display_depth && !gpu.display_disabled && r.height != 0;
}

}  // namespace

// Derives the size from the raw registers. The width comes from the horizontal range divided by
// the clock cycles per pixel, the height from the vertical range clipped to the visible lines. A
// reversed or empty range falls back to the nominal width or to 240 lines.
WsDisplayRegs ws_display_regs() {
    const GpuState& gpu = gpu_state();
    WsDisplayRegs r{};
    int cycles;
    if (gpu.hres2 & 1) {
        r.nominal = 368;
        cycles = 7;
    } else {
        static const int kWidths[4] = {256, 320, 512, 640};
        static const int kCycles[4] = {10, 8, 5, 4};
        r.nominal = kWidths[gpu.hres1 & 3];
        cycles = kCycles[gpu.hres1 & 3];
    }
    const int x1 = gpu.h_display_x1, x2 = gpu.h_display_x2;
    r.range_empty = x1 >= x2 ? 1 : 0;
    if (!r.range_empty) {
        // Rounds to the nearest multiple of 4, with ties going up: 318 becomes 320, 317 becomes
        // 316. A tiny range would round to 0, so it is raised to 4, since callers rely on a width
        // that is not zero.
        int w = ((x2 - x1) / cycles + 2) & ~3;
        if (w == 0) w = 4;
        r.width = std::min(w, 640);
    } else {
        r.width = std::min(r.nominal, 640);
    }
    const uint32_t y1 = static_cast<uint32_t>(gpu.v_display_y1), y2 = static_cast<uint32_t>(gpu.v_display_y2);
    if (y1 >= y2) {
        r.height = 240;
    } else {
        const bool pal = (gpu.video_mode & 1) != 0;
        const uint32_t lo = pal ? 20 : 16, hi = pal ? 308 : 256;
        const uint32_t s = std::max(y1, lo), e = std::min(y2, hi);
        r.height = (y2 < lo || e <= s) ? 0 : static_cast<int>(e - s);
    }
    if (gpu.vertical_interlace) r.height *= 2;
    return r;
}

int ws_split_widening_applies() {
    return ws_local_viewport_cfg && ws_mode == 2 && ws_aspect_wider_than_43() && gpu_last_frame_vertical_split_screen()
               ? 1
               : 0;
}

// h and e must not be null. They are written before the last test, so they count as a layout only
// when the result is 1.
int ws_local_layout(int* h, int* e) {
    if (!ws_split_widening_applies()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_info_valid(d)) return 0;
    split_terms(static_cast<int>(d.width), h, e);
    return *e > 1 ? 1 : 0;
}

int gpu_last_frame_vertical_split_screen() {
    return ws_split_ages_recent() &&
                   ws_state_gate_passes(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                                        ws_local_viewport_state_values)
               ? 1
               : 0;
}

void gpu_vertical_split_debug(int* active, int* left_age, int* right_age) {
    const GpuState& gpu = gpu_state();
    if (active) *active = gpu_last_frame_vertical_split_screen();
    if (left_age) *left_age = gpu.split_recent_left_age;
    if (right_age) *right_age = gpu.split_recent_right_age;
}

void gpu_ws_set_netplay_local_viewport(int enabled, int slot) {
    // The flag and the slot are stored first because ws_nw_sync_target reads both to choose the
    // width and the target. A slot other than 1 means the left half.
    ws_local_viewport_cfg = enabled != 0 ? 1 : 0;
    ws_local_viewport_slot = slot == 1 ? 1 : 0;
    ws_nw_sync_target();
}

// Each output pointer may be null. The outputs are filled as soon as the display is usable, even
// if the final test then returns 0, so callers must check the result before using them.
int ws_local_viewport_layout(int* x, int* half, int* wide, int* extra) {
    if (!ws_split_widening_applies()) return 0;
    const WsDisplayRegs r = ws_display_regs();
    if (!display_usable(r)) return 0;
    const GpuState& gpu = gpu_state();
    const int w = r.width;
    int h = 0, e = 0;
    split_terms(w, &h, &e);
    const int lx = gpu.display_area_x + (ws_local_viewport_slot == 1 ? h : 0);
    // Halving e first gives both sides the same margin: e = 267 gives 133 on each side and a width
    // of 160 + 266 = 426.
    const int lw = h + 2 * (e / 2);
    if (x) *x = lx;
    if (half) *half = h;
    if (wide) *wide = lw;
    if (extra) *extra = e / 2;
    return (w & 1) == 0 && e > 1 && lw > h ? 1 : 0;
}

int ws_disp_x() {
    int x = 0;
    return ws_local_viewport_layout(&x, nullptr, nullptr, nullptr) ? x : 0;
}

int gpu_ws_netplay_local_viewport_base_x() { return ws_disp_x(); }

int gpu_ws_netplay_local_viewport_width() {
    if (!ws_split_widening_applies()) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    if (!display_info_valid(d)) return 0;
    int h = 0, e = 0;
    split_terms(static_cast<int>(d.width), &h, &e);
    const int wide = h + 2 * (e / 2);
    return wide > h && e > 1 ? wide : 0;
}

int ws_local_viewport_draw_target(int* out) {
    int x = 0, h = 0;
    if (!ws_local_viewport_layout(&x, &h, nullptr, nullptr)) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const GpuState& gpu = gpu_state();
    if (d.height == 0 || h <= 0) return 0;
    // The right edge of the drawing area is inclusive while x + h is exclusive, hence the mixed
    // comparisons. Overlapping the half by one column is enough.
    if (!(gpu.draw_area_right >= x && gpu.draw_area_left < x + h) || gpu.draw_area_bottom < gpu.draw_area_top) return 0;
    if (out) *out = x;
    return 1;
}

int ws_display_viewport_draw_target(int* out) {
    const WsDisplayRegs r = ws_display_regs();
    if (!display_usable(r)) return 0;
    const GpuState& gpu = gpu_state();
    const int vh = std::min(r.height, 512);
    if (gpu.display_area_x <= gpu.draw_area_right && gpu.draw_area_left < gpu.display_area_x + r.width &&
        gpu.display_area_y <= gpu.draw_area_bottom && gpu.draw_area_top < gpu.display_area_y + vh) {
        if (out) *out = gpu.display_area_x;
        return 1;
    }
    return 0;
}

int ws_local_viewport_divider(int x0, int y0, int x1, int y1, uint16_t colour, int semi) {
    if (colour != 0 || semi || ws_mode != 2 || ws_scene_vetoed() || gpu_ws_present_native_43()) return 0;
    if (!ws_local_viewport_layout(nullptr, nullptr, nullptr, nullptr)) return 0;
    GpuDisplayInfo d{};
    gpu_get_display_info(&d);
    const int mid = static_cast<int>(d.display_x) + static_cast<int>(d.width) / 2;
    const int o = gpu_state().draw_offset_x;
    // The rectangle must stay within one pixel of the middle and cover the display height. With a
    // 320-wide display at x 0, the middle is 160 and the accepted span is 159 to 161.
    return x0 + o >= mid - 1 && x1 + o <= mid + 1 && x0 < x1 && y0 <= 0 && y1 >= static_cast<int>(d.height) ? 1 : 0;
}

void split_trace_note_draw_area() {
    GpuState& gpu = gpu_state();
    const WsDisplayRegs r = ws_display_regs();
    const int w = r.width, vh = std::min(r.height, 512);
    const int x = gpu.display_area_x, y = gpu.display_area_y;
    const int left = gpu.draw_area_left, right = gpu.draw_area_right;
    if (gpu.display_depth || gpu.display_disabled || r.height <= 127 || w <= 255 || (w & 1) || x + w > 1024 ||
        y + vh > 512 || left >= right || gpu.draw_area_top >= gpu.draw_area_bottom)
        return;
    const int mid = x + w / 2;
    // Tolerance for edges that miss the exact half: 10 pixels for a width of 320, 8 for 256.
    const int t = w > 287 ? w / 32 : 8;
    uint8_t* trace = gpu.split_trace_this;
    const uint16_t rec_w = static_cast<uint16_t>(trace[2] | trace[3] << 8);
    const uint16_t rec_h = static_cast<uint16_t>(trace[4] | trace[5] << 8);
    // Marks gathered at another display size say nothing about this one, so they are dropped when
    // the recorded size differs. A recorded size of 0 by 0 means nothing has been noted yet.
    if ((rec_w != 0 || rec_h != 0) && (rec_w != w || rec_h != vh)) trace[0] = trace[1] = 0;
    trace[2] = static_cast<uint8_t>(w & 0xFF);
    trace[3] = static_cast<uint8_t>(w >> 8);
    trace[4] = static_cast<uint8_t>(vh & 0xFF);
    trace[5] = static_cast<uint8_t>(vh >> 8);
    // For a 320-wide display at x 0, a left half starts at 10 or less and ends between 149 and
    // 169; a right half starts between 150 and 170 and ends at 309 or more.
    if (left <= x + t && right >= mid - 1 - t && right <= mid - 1 + t) trace[0] = 1;
    if (left >= mid - t && left <= mid + t && right >= x + w - 1 - t) trace[1] = 1;
}

void gpu_ws_set_local_viewport_width_sites(const uint32_t* addresses, int n) {
    if (n <= 0 || !addresses) {
        ws_local_width_count = 0;
        return;
    }
    ws_local_width_count = std::min(n, 16);
    // Masking off the top three bits makes the same code address match through each of the CPU's
    // memory segments; psx_ws_is_local_viewport_width_site masks its argument the same way.
    for (int i = 0; i < ws_local_width_count; i++) ws_local_width_sites[i] = addresses[i] & 0x1FFFFFFFu;
    g_psx_ws_site_rules_on = 1;
}

int psx_ws_is_local_viewport_width_site(uint32_t pc) {
    pc &= 0x1FFFFFFFu;
    for (int i = 0; i < ws_local_width_count; i++)
        if (ws_local_width_sites[i] == pc) return 1;
    return 0;
}

int32_t psx_ws_local_viewport_width(int32_t w) {
    if (!ws_local_viewport_cfg || ws_mode != 1 || !ws_split_ages_recent() ||
        !ws_state_gate_passes(ws_local_viewport_state_addr, ws_local_viewport_state_value_count,
                              ws_local_viewport_state_values) ||
        w <= 0 || 2 * w != ws_display_regs().width)
        return w;
    // Divides by the squeeze ratio and rounds up, so the widened view has no missing column: at
    // 16:9 the ratio is 3/4 and 160 becomes 642 / 3 = 214.
    return static_cast<int32_t>((static_cast<int64_t>(w) * ws_xden + ws_xnum - 1) / ws_xnum);
}
