// Widescreen views: how the native-wide extra splits between the two sides (anchored to a 2D
// camera, set by a mod, or per background layer), and the drawing area widened by it.
#include <algorithm>

#include "psx/gpu_renderer.h"
#include "psx/memory.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/widescreen/ws_internal.h"
#include "runtime/widescreen/ws_tag_tables.h"

// Samples a camera and its scroll limits from guest memory and turns them into a split of the
// extra columns, kept in one shared view stamped with its frame. ws_view_packet picks the view for
// the current GP0 packet: values carried by a host background packet come first, then a matching
// layer, then the shared view, then an even split. The drawing area edges are widened from that
// choice. A stored view counts only while its stamp is this frame's or the previous one's, so it
// has to be refreshed continually.
uint32_t ws_view_camera_addr = 0;
int32_t ws_view_manual = 0;
uint32_t ws_view_frame = static_cast<uint32_t>(-1);
WsViewLayer ws_view_layers[8];

namespace {

uint32_t ws_view_min_addr = 0, ws_view_max_addr = 0, ws_view_active_addr = 0;
int32_t ws_view_bounds_override = 0, ws_view_bounds_min = 0, ws_view_bounds_max = 0;
WsView ws_view = {};

constexpr uint32_t kHostMarker = 0x3C1E5A29u, kHostMarkerSigned = 0x3C1E5A2Au;

bool recent(uint32_t frame) {
    const uint32_t f = ws_frame();
    return frame == f || frame + 1 == f;
}

// The host background packet whose command word lies at a, with its marker; 0 when none.
uint32_t host_packet_marker(uint32_t a) {
    // The command word follows a one-word header, so the packet starts at a - 4. It must lie on a
    // 32-byte slot of the host buffer and carry a marker in its last word, whose top bit is
    // ignored.
    if (g_bg2d_host_size == 0) return 0;
    const uint32_t p = a - 4;
    if (p == 0 || p < g_bg2d_host_base || p - g_bg2d_host_base >= g_bg2d_host_size || (p - g_bg2d_host_base) % 32)
        return 0;
    const uint32_t marker = psx_read_word(p + 28) & 0x7FFFFFFFu;
    return marker == kHostMarker || marker == kHostMarkerSigned ? marker : 0;
}

// The drawing area's horizontal edges, widened when native-wide draws into a wide target.
void widened_x(int* left, int* right) {
    const GpuState& gpu = gpu_state();
    int l = gpu.draw_area_left, r = gpu.draw_area_right;
    if (ws_native_wide_active()) {
        const int o = ws_nw_target_offset();
        if (o > 0) {
            WsView v{};
            ws_view_packet(&v);
            // The shift moves only one edge further out. With a left edge of 0, width 320, offset
            // 52 and shift -42, the area runs from -52 to 413.
            l = std::min(l, gpu.draw_area_left - o - std::max(v.shift, 0));
            r = std::max(r, gpu.draw_area_left + ws_disp_w() + o - 1 - std::min(v.shift, 0));
        }
    }
    *left = l;
    *right = r;
}

}  // namespace

void gpu_ws_set_view_anchor(uint32_t camera_addr, uint32_t min_addr, uint32_t max_addr, uint32_t active_addr) {
    ws_view_manual = 0;
    ws_view_bounds_override = 0;
    ws_view = {};
    ws_view_frame = static_cast<uint32_t>(-1);
    ws_view_camera_addr = camera_addr;
    ws_view_min_addr = min_addr;
    ws_view_max_addr = max_addr;
    ws_view_active_addr = active_addr;
    gr_wide_set_view(0, 0, 0, 0);
}

// Returns whether the override took effect; a range with max below min leaves it off, and sampling
// keeps reading the limits from guest memory.
int gpu_ws_set_view_bounds_override(int on, int min, int max) {
    ws_view_bounds_min = min;
    ws_view_bounds_max = max;
    ws_view_bounds_override = on && max >= min ? 1 : 0;
    return ws_view_bounds_override;
}

void gpu_ws_set_manual_view_anchor(int on, int shift) {
    const int was = ws_view_manual;
    ws_view_manual = on != 0 ? 1 : 0;
    if (on) {
        const int o = ws_nw_configured_offset();
        // Clamping keeps both sides non-negative while their sum stays 2 * o: with o = 52, a shift
        // of 80 becomes 52 and gives 104 left, 0 right.
        const int s = std::clamp(shift, -o, o);
        ws_view = {o + s, o - s, s, 0, 0};
        ws_view_frame = ws_frame();
        const int e = ws_mode == 2 && !gpu_ws_present_native_43() && ws_disp_w() <= 384 ? 1 : 0;
        gr_wide_set_view(e, s, 0, 0);
    } else if (was && ws_view_camera_addr == 0) {
        // Reached only without a camera address; with one, the stored view stays until it is
        // replaced.
        ws_view_frame = static_cast<uint32_t>(-1);
        gr_wide_set_view(0, 0, 0, 0);
    }
}

int ws_view_configured() {
    return ws_view_manual || (ws_view_camera_addr && ws_view_min_addr && ws_view_max_addr && ws_view_active_addr) ? 1
                                                                                                                  : 0;
}

int ws_view_enabled() { return ws_view_configured() && ws_native_wide_active() && ws_disp_w() <= 384 ? 1 : 0; }

void ws_view_sample() {
    int max, min;
    if (ws_view_bounds_override) {
        max = ws_view_bounds_max;
        min = ws_view_bounds_min;
    } else {
        max = static_cast<int16_t>(psx_read_half(ws_view_max_addr));
        min = static_cast<int16_t>(psx_read_half(ws_view_min_addr));
    }
    const int c = static_cast<int16_t>(psx_read_half(ws_view_camera_addr));
    const bool active = ws_native_wide_active() != 0;
    if (!active) {
        ws_view = {};
    } else {
        const int o = ws_nw_configured_offset();
        // With no extra width, an inverted range or a camera outside it, the split falls back to
        // even.
        if (o < 1 || max < min || c < min || c > max) {
            ws_view = {o, o, 0, 0, 0};
        } else {
            // Each side gets at most the scroll room it has, and what one side lacks goes to the
            // other. With o = 52, dl = 10 and dr = 990, right is 94, left 10 and shift -42. When
            // both are short, as with dl = 10 and dr = 20, the remaining 74 columns become padding
            // of 37 each and the shift is -5.
            const int dl = c - min, dr = max - c;
            const int right = std::min(2 * o - std::min(o, dl), dr);
            const int left = std::min(2 * o - right, dl);
            const int rest = 2 * o - left - right;
            const int pad_left = rest / 2, pad_right = rest - pad_left;
            ws_view = {left, right, left + pad_left - o, pad_left, pad_right};
        }
    }
    // A zero active byte overrides the split computed above with an even one.
    if ((psx_read_byte(ws_view_active_addr) & 0xFFu) == 0) {
        const int o = active ? ws_nw_configured_offset() : 0;
        ws_view = {o, o, 0, 0, 0};
    }
    ws_view_frame = ws_frame();
}

void ws_view_current(WsView* out) {
    if (!out) return;
    if (ws_view_enabled() && recent(ws_view_frame)) {
        *out = ws_view;
        return;
    }
    const int o = ws_nw_offset();
    *out = {o, o, 0, 0, 0};
}

void ws_view_packet(WsView* out) {
    if (!out) return;
    // Dropping the top three bits makes the KUSEG, KSEG0 and KSEG1 forms of an address compare
    // equal.
    const uint32_t a = gpu_state().gp0_cmd_source_addr & 0x1FFFFFFFu;
    if (const uint32_t marker = host_packet_marker(a)) {
        const uint32_t raw = psx_read_word(a + 12);
        const int x = marker == kHostMarkerSigned ? static_cast<int16_t>(raw & 0xFFFFu) : static_cast<int32_t>(raw);
        const int pad_left = static_cast<int32_t>(psx_read_word(a + 16));
        const int pad_right = static_cast<int32_t>(psx_read_word(a + 20));
        const bool wide = ws_mode == 2 && !gpu_ws_present_native_43();
        const int o = wide ? ws_nw_configured_offset() : 0;
        // Inverts the shift formula of ws_view_sample: x = -5 with pads of 37 and o = 52 gives
        // left 10 and right 20.
        const int left = x - pad_left + o;
        const int total = 2 * o;
        *out = {left, total - left - pad_left - pad_right, x, pad_left, pad_right};
        return;
    }
    if (!ws_view_enabled()) {
        ws_view_current(out);
        return;
    }
    // The first recent layer whose half-open address range holds the packet wins, so order matters
    // where ranges overlap.
    for (const WsViewLayer& layer : ws_view_layers)
        if (recent(layer.frame) && layer.start <= a && a < layer.end) {
            *out = layer.view;
            return;
        }
    ws_view_current(out);
}

int ws_draws_to_display() {
    const GpuState& gpu = gpu_state();
    int target = 0;
    if (ws_local_viewport_draw_target(&target)) return 1;
    if (!gpu_ws_present_native_43() && ws_display_viewport_draw_target(&target)) return 1;
    for (int i = 0; i < gpu.ws_fb_n && i < 4; i++)
        if (gpu.ws_fb_base[i] == gpu.draw_area_left) return 1;
    return 0;
}

// Zero for drawing that does not go to the display, which keeps widened_x from enlarging
// off-screen targets.
int ws_nw_target_offset() { return ws_native_wide_active() && ws_draws_to_display() ? ws_nw_offset() : 0; }

int ws_draw_area_x_bounds(int* left, int* right) {
    int l = 0, r = 0;
    widened_x(&l, &r);
    if (left) *left = l;
    if (right) *right = r;
    return r;
}

int ws_view_source(uint32_t* host_generation) {
    if (host_generation) *host_generation = g_bg2d_host_generation;
    // Bit 0 reports a camera or manual view, bit 1 a host background buffer; both can be set.
    return (ws_view_camera_addr || ws_view_manual ? 1 : 0) | (g_bg2d_host_size ? 2 : 0);
}

int ws_nw_hud_packet() {
    const GpuState& gpu = gpu_state();
    const uint32_t p = gpu.gp0_cmd_source_addr & 0x1FFFFFFFu;
    // The unmasked address is tested for 0xFFFFFFFF because masking would turn it into an
    // ordinary-looking one. An empty range matches nothing.
    const bool left_range = gpu.gp0_cmd_source_addr != 0xFFFFFFFFu &&
                            ws_nw_left_hud_packet_lo < ws_nw_left_hud_packet_hi && p >= ws_nw_left_hud_packet_lo &&
                            p < ws_nw_left_hud_packet_hi;
    if (!left_range && !ws_explicit_hud_anchor_ex(nullptr, nullptr)) return 0;
    // Host streaming draws world packets of these ranges in the wide view.
    int world = 0;
    if (g_bg2d_host_size != 0 && ws_primitive_role(nullptr, &world) && world) return 0;
    return 1;
}
