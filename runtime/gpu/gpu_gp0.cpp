// GP0 port: routing, the word state machine, CPU-to-VRAM data and command execution.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "psx/cpu_hooks.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/gpu.h"
#include "psx/gpu_attribute_plane.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_sw_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gpu_widescreen.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/source_gpu_runtime.h"
#include "psx/widescreen.h"
#include "render/frame_timing.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"
#include "text/translation.h"

namespace {
// Collects the words written to the GP0 port into packets and runs each command once its packet is
// whole. gpu_write_gp0 lets join_packet buffer a packet's early words; other words go through
// write_gp0_word to the source runtime, the timed queue or gpu_write_gp0_body. There gp0_state
// gives a word its meaning: 0 opens a command, 1 continues a packet, 2 is upload data, 3 and 4 are
// flat and shaded polylines. gp0_execute_command then does the counting and widescreen work before
// gp0_dispatch_command picks the executor.
uint16_t vram_write_pixels[1024 * 512];
// The history slot of the upload in progress, or -1 when the history was full at its start; the
// words are then not recorded.
int32_t a0_capture_slot = -1;
char s_fatal_text[96];

// fmt must take op and word, in that order. Callers rely on this not returning: the code after
// them assumes a known opcode.
[[noreturn]] void fatal_command(const char* fmt, uint32_t op, uint32_t word) {
    std::snprintf(s_fatal_text, sizeof(s_fatal_text), fmt, op, word);
    psx_debug_fatal(s_fatal_text);
}

// Looks at the top four bits of both halves alone, so 0x55555555 ends a line and so does
// 0x50005000.
bool polyline_terminator(uint32_t word) { return (word & 0xF000F000u) == 0x50005000u; }

// Adds the drawing offset at once, so the previous vertex kept in GpuState is already in VRAM
// coordinates.
void polyline_vertex(uint32_t word, int* x, int* y) {
    GpuState& gpu = gpu_state();
    parse_vertex(word, x, y);
    *x += gpu.draw_offset_x;
    *y += gpu.draw_offset_y;
}

// A segment spanning more than 1023 columns or 511 rows is not drawn, but its end still becomes
// the start of the next one.
bool segment_drawable(int x0, int y0, int x1, int y1) { return std::abs(x1 - x0) <= 1023 && std::abs(y1 - y0) <= 511; }

void cpu_to_vram_word(uint32_t word) {
    GpuState& gpu = gpu_state();
    if (a0_capture_slot >= 0 && a0_capture_slot < 128) gpu_debug_a0_word(a0_capture_slot, word);
    // A word carries two pixels, the low half first.
    for (int half = 0; half < 2; half++) {
        const uint16_t pixel = static_cast<uint16_t>(half ? word >> 16 : word);
        // The position wraps at the edges of VRAM, so an upload may run off the right side and go
        // on at column 0 of the same row.
        const int x = (gpu.vram_write_x + gpu.vram_write_col) & 1023;
        const int y = (gpu.vram_write_y + gpu.vram_write_row) & 511;
        // With mask checking on, a pixel whose bit 15 is set is left alone, but the column and row
        // below still advance past it.
        if (!(gpu.check_mask_bit && (gr_vram_read(x, y) & 0x8000))) {
            gpu.vram[y * 1024 + x] = gpu.set_mask_bit ? static_cast<uint16_t>(pixel | 0x8000) : pixel;
            if (g_psx_vram_dirty_tracking) gpu_vram_dirty_mark_row_impl(y);
        }
        if (++gpu.vram_write_col == gpu.vram_write_w) {
            gpu.vram_write_col = 0;
            if (++gpu.vram_write_row == gpu.vram_write_h) {
                gp0_commit_cpu_to_vram();
                // Leaves before the high half is used: a 3x1 upload takes two words and the last
                // half is padding. It also skips the countdown below, as the commit has already
                // zeroed it.
                return;
            }
        }
    }
    if (gpu.vram_write_remaining > 0 && --gpu.vram_write_remaining == 0) gp0_commit_cpu_to_vram();
}

void feed_depth24_upload(int x, int y, int w, int h) {
    GpuState& gpu = gpu_state();
    if (!(gpu.display_depth & 1)) return;
    const int active = mdec_recently_active(10);
    if (active) {
        // The first upload of a new stream wipes the old marks before it sets its own.
        if (!gpu.d24_streaming) std::memset(gpu.d24_rows, 0, sizeof(gpu.d24_rows));
        gpu.d24_streaming = active;
        for (int i = 0; i < h; i++) gpu.d24_rows[(y + i) & 511] = 1;
    } else {
        gpu.d24_streaming = 0;
    }
    // The covered edge only moves right, up to 1024, and stands still while a hold is in force.
    if (w != 0 && gpu.d24_present_hold <= 0) gpu.d24_upload_x1 = std::max(gpu.d24_upload_x1, std::min(x + w, 1024));
}

// The least and greatest X of a polygon command's vertices.
void polygon_x_range(uint8_t op, int* xmin, int* xmax) {
    const GpuState& gpu = gpu_state();
    // Words from one vertex to the next: the position, plus a colour if shaded and a texture
    // coordinate if textured. Opcode 0x3C has a stride of 3, so its vertices are words 1, 4, 7 and
    // 10.
    const int stride = 1 + ((op & 0x10) ? 1 : 0) + ((op & 4) ? 1 : 0);
    const uint32_t* words = gpu.gp0_cmd_buf + 1;
    int lo = *xmin, hi = *xmax;
    auto take = [&](uint32_t word) {
        int x, y;
        parse_vertex(word, &x, &y);
        lo = std::min(lo, x);
        hi = std::max(hi, x);
    };
    take(words[0]);
    take(words[stride]);
    take(words[2 * stride]);
    if (op & 8) take(words[3 * stride]);
    *xmin = lo;
    *xmax = hi;
}

// A scratchpad half the census notes, as the CPU's load would read it: through the bus while a
// lockstep or a data shard traces loads, straight from the scratchpad otherwise.
uint16_t census_scratch_half(const uint8_t* scratchpad, uint32_t addr) {
    // psx_read_half makes the read visible to the tracing; the direct path skips the bus and wraps
    // the address to the 1 KiB scratchpad.
    if (g_ls_mode | g_ds_recording) return static_cast<uint16_t>(psx_read_half(addr));
    const uint8_t* at = scratchpad + (addr & 0x3FF);
    return static_cast<uint16_t>(at[0] | at[1] << 8);
}

void census_record(uint8_t op, int x0, int y0, int xmin, int xmax) {
    GpuState& gpu = gpu_state();
    // The ring is allocated with the first record. If that fails the census switches itself off,
    // so that the allocation is not tried again for each command.
    if (!gpu.ws_census) {
        gpu.ws_census = static_cast<WsCensusRecord*>(std::calloc(kWsCensusCapacity, sizeof(WsCensusRecord)));
        if (!gpu.ws_census) {
            gpu.ws_census_on = 0;
            return;
        }
    }
    WsCensusRecord& r = gpu.ws_census[gpu.ws_census_seq % kWsCensusCapacity];
    r.frame = static_cast<uint32_t>(debug_frame_count());
    r.src_addr = gpu.gp0_cmd_source_addr;
    const uint8_t* scratchpad = memory_get_scratchpad_ptr();
    r.cam_x = census_scratch_half(scratchpad, 0x1F800176);
    r.cam_y = census_scratch_half(scratchpad, 0x1F800186);
    r.x = static_cast<uint16_t>(x0);
    r.y = static_cast<uint16_t>(y0);
    r.xmin = static_cast<uint16_t>(xmin);
    r.xmax = static_cast<uint16_t>(xmax);
    r.base_x = static_cast<uint16_t>(gpu.draw_area_left);
    r.opcode = op;
    // A source address of 0xFFFFFFFF never counts as tagged, and the hook is not asked then.
    r.tagged = (ws_mode && gpu.gp0_cmd_source_addr != 0xFFFFFFFFu && g_gpu_ws.psx_ws_prim_is_tagged()) ? 1 : 0;
    // Raised last, once the slot is filled; the dump reads no further than this number.
    gpu.ws_census_seq++;
}

bool packet_tagged() {
    return ws_mode && gpu_state().gp0_cmd_source_addr != 0xFFFFFFFFu && g_gpu_ws.psx_ws_prim_is_tagged();
}

// Counts the frame's polygons reaching past the display's sides (an untagged one's x range).
void overhead_statistics(int xmin, int xmax) {
    // A polygon has to pass the side by more than 24 pixels to count.
    if (!(xmin < -24 || xmax > g_gpu_ws.ws_disp_w() + 24)) return;
    const uint32_t frame = static_cast<uint32_t>(debug_frame_count());
    if (frame != ws_ovh_frame) {
        // The previous count is kept just for the frame directly before; after a gap it is 0.
        ws_ovh_prev = (frame == ws_ovh_frame + 1) ? ws_ovh_count : 0;
        ws_ovh_frame = frame;
        ws_ovh_count = 1;
    } else {
        ws_ovh_count++;
    }
    // Testing for exactly four makes this run once a frame. If frames 10 and 11 both reach four
    // polygons, the second finds the stamp 10 and sets the sustained stamp to 11.
    if (ws_ovh_count == 4) {
        if (ws_last_ovh_stamp == frame - 1) ws_sust_ovh_stamp = frame;
        ws_last_ovh_stamp = frame;
    }
}

// Clears the wide margins around the framebuffer being drawn once per frame (or, with host
// background streaming, once per background generation) for each draw-area top row: clearing per
// packet would wipe what the frame already drew there.
void clear_margins_once(int source, uint32_t generation, const WsView& current) {
    GpuState& gpu = gpu_state();
    const bool streaming = (source & 2) != 0;
    const bool wide = g_gpu_ws.ws_view_enabled() ||
                      (ws_mode == 2 && streaming && !g_gpu_ws.gpu_ws_present_native_43() && g_gpu_ws.ws_disp_w() <= 384);
    if (!wide) return;
    bool base = false;
    // Drawing whose left edge is not one of the known framebuffer bases, at most four, has no
    // margins to clear.
    for (int i = 0; i < gpu.ws_fb_n && i < 4; i++) base = base || gpu.ws_fb_base[i] == gpu.draw_area_left;
    if (!base) return;
    const int top = gpu.draw_area_top;
    if (streaming) {
        if (top > 511) return;
    } else if (current.pad_left == 0 && current.pad_right == 0) {
        return;
    }
    // The top bit keeps generation stamps apart from frame counts, so a switch between the two
    // kinds always starts a new set of rows.
    const uint64_t stamp = streaming ? (uint64_t{1} << 63 | generation) : static_cast<uint64_t>(debug_frame_count());
    if (stamp != gpu.ws_margin_stamp) {
        gpu.ws_margin_stamp = stamp;
        std::memset(gpu.ws_margin_rows, 0, sizeof(gpu.ws_margin_rows));
    }
    // One bit stands for each top row: 240 is bit 16 of word 7. A bit already set means this row's
    // margins were cleared under the current stamp.
    const uint32_t bit = 1u << (top & 31);
    uint32_t& word = gpu.ws_margin_rows[(top >> 5) & 31];
    if (word & bit) return;
    word |= bit;
    gr_wide_clear_margins(gpu.draw_area_left, top, gpu.draw_area_bottom - top + 1, 0, 3);
}

// The packet's view goes to the renderer with every command while any view is configured.
void packet_view(uint8_t op) {
    uint32_t generation = 0;
    const int source = g_gpu_ws.ws_view_source(&generation);
    if (!source) return;
    WsView current{};
    g_gpu_ws.ws_view_current(&current);
    // Runs before the packet's own view is set, and for drawing opcodes only, so fills, copies and
    // settings do not trigger a clear.
    if (op >= 0x20 && op <= 0x7F) clear_margins_once(source, generation, current);
    WsView packet{};
    g_gpu_ws.ws_view_packet(&packet);
    // In mode 2 a packet that the hook reports as HUD is drawn without shift or padding.
    if (ws_mode == 2 && g_gpu_ws.ws_nw_hud_packet()) packet.shift = packet.pad_left = packet.pad_right = 0;
    gr_wide_set_view(g_gpu_ws.ws_view_enabled(), packet.shift, packet.pad_left, packet.pad_right);
}

int field_x(uint32_t w) { return static_cast<int>(w & 0x3FF); }
int field_y(uint32_t w) { return static_cast<int>((w >> 16) & 0x1FF); }

void exec_fill() {
    GpuState& gpu = gpu_state();
    const uint32_t w0 = gpu.gp0_cmd_buf[0], w1 = gpu.gp0_cmd_buf[1], w2 = gpu.gp0_cmd_buf[2];
    const uint16_t colour = gpu_color15(w0);
    // Fills work in steps of 16 pixels: x is rounded down, so 100 becomes 96, and the width is
    // rounded up, so 20 becomes 32. Unlike in a copy, a size of 0 stays 0.
    const int x = static_cast<int>(w1 & 0x3F0);
    const int y = field_y(w1);
    const int width = static_cast<int>(((w2 & 0x3FF) + 15) & ~15u);
    const int height = field_y(w2);
    gr_fill_rect(x, y, width, height, colour);
    gpu_timeline_note(9, static_cast<int>(w1 & 0x01FF03F0), static_cast<int>(width | (w2 & 0x01FF0000)));
    // A fill that starts at a framebuffer base, or at the local viewport's draw target, is
    // repeated on the wide picture so that both are cleared to the same colour.
    if (ws_mode == 2 && !g_gpu_ws.gpu_ws_present_native_43()) {
        bool hit = false;
        for (int i = 0; i < gpu.ws_fb_n && i < 4; i++) hit = hit || gpu.ws_fb_base[i] == x;
        int target = 0;
        if (!hit && g_gpu_ws.ws_local_viewport_draw_target(&target)) hit = target == x;
        if (hit) gr_wide_clear(x, y, height, colour);
    }
}

void exec_copy() {
    GpuState& gpu = gpu_state();
    const uint32_t w1 = gpu.gp0_cmd_buf[1], w2 = gpu.gp0_cmd_buf[2], w3 = gpu.gp0_cmd_buf[3];
    // A size field of 0 stands for the whole extent, 1024 columns or 512 rows, here and in both
    // transfer setups.
    const int w = field_x(w3) ? field_x(w3) : 1024;
    const int h = field_y(w3) ? field_y(w3) : 512;
    gr_copy_rect(field_x(w1), field_y(w1), field_x(w2), field_y(w2), w, h);
    // Carries the 24-bit row marks along, so a movie picture copied within VRAM is not taken for
    // rows that never arrived.
    depth24_note_copy(static_cast<unsigned>(field_y(w1)), static_cast<unsigned>(field_y(w2)), static_cast<unsigned>(h));
}

void exec_cpu_to_vram_setup() {
    GpuState& gpu = gpu_state();
    const uint32_t w1 = gpu.gp0_cmd_buf[1], w2 = gpu.gp0_cmd_buf[2];
    gpu.vram_write_x = static_cast<uint16_t>(field_x(w1));
    gpu.vram_write_y = static_cast<uint16_t>(field_y(w1));
    gpu.vram_write_w = static_cast<uint16_t>(field_x(w2) ? field_x(w2) : 1024);
    gpu.vram_write_h = static_cast<uint16_t>(field_y(w2) ? field_y(w2) : 512);
    gr_vram_upload_begin(gpu.vram_write_x, gpu.vram_write_y, gpu.vram_write_w, gpu.vram_write_h);
    a0_capture_slot = gpu_debug_a0_begin(gpu.vram_write_x, gpu.vram_write_y, gpu.vram_write_w, gpu.vram_write_h);
    gpu.vram_write_col = gpu.vram_write_row = 0;
    // Two pixels fit in a word, and an odd count needs one more half: 3x3 is 9 pixels and 5 words.
    gpu.vram_write_remaining = (uint32_t{gpu.vram_write_w} * gpu.vram_write_h + 1) / 2;
    // From here on words are pixel data until gp0_commit_cpu_to_vram returns the state to 0.
    gpu.gp0_state = 2;
}

void exec_vram_to_cpu_setup() {
    GpuState& gpu = gpu_state();
    const uint32_t w1 = gpu.gp0_cmd_buf[1], w2 = gpu.gp0_cmd_buf[2];
    gpu.vram_read_x = static_cast<uint16_t>(field_x(w1));
    gpu.vram_read_y = static_cast<uint16_t>(field_y(w1));
    gpu.vram_read_w = static_cast<uint16_t>(field_x(w2) ? field_x(w2) : 1024);
    gpu.vram_read_h = static_cast<uint16_t>(field_y(w2) ? field_y(w2) : 512);
    gpu_debug_c0_begin(gpu.vram_read_x, gpu.vram_read_y, gpu.vram_read_w, gpu.vram_read_h);
    gpu.vram_read_active = 1;
    // gp0_state is left at 0, so the port goes on taking commands while the read is open.
    gpu.vram_read_col = gpu.vram_read_row = 0;
}

void exec_environment(uint8_t op, uint32_t w0) {
    GpuState& gpu = gpu_state();
    switch (op) {
        case 0xE1:
            gpu.texpage_x = static_cast<int32_t>(w0 & 15);
            gpu.texpage_y = static_cast<int32_t>((w0 >> 4) & 1);
            gpu.semi_transparency = static_cast<int32_t>((w0 >> 5) & 3);
            gpu.texpage_colors = static_cast<int32_t>((w0 >> 7) & 3);
            gpu.dither_enabled = static_cast<int32_t>((w0 >> 9) & 1);
            gpu.draw_to_display = static_cast<int32_t>((w0 >> 10) & 1);
            gr_set_dither(gpu.dither_enabled);
            // The bit has an effect only while texture disabling is allowed; otherwise the setting
            // is forced to 0.
            gpu.texture_disable = gpu.texture_disable_allowed ? static_cast<int32_t>((w0 >> 11) & 1) : 0;
            gpu.rect_flip = static_cast<int32_t>((w0 >> 12) & 3);
            break;
        case 0xE2:
            gpu.texture_window_value = w0 & 0xFFFFF;
            gr_set_texture_window(gpu.texture_window_value);
            break;
        case 0xE3:
            gpu.draw_area_left = static_cast<int32_t>(w0 & 0x3FF);
            gpu.draw_area_top = static_cast<int32_t>((w0 >> 10) & 0x3FF);
            g_gpu_ws.split_trace_note_draw_area();
            // The area arrives in two commands, so the renderer gets all four edges each time, one
            // pair still from the earlier command. The target is synchronised after that, when the
            // new edges are in place.
            gr_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right, gpu.draw_area_bottom);
            g_gpu_ws.ws_nw_sync_target();
            gpu_timeline_note(3, gpu.draw_area_left, gpu.draw_area_top);
            break;
        case 0xE4:
            gpu.draw_area_right = static_cast<int32_t>(w0 & 0x3FF);
            gpu.draw_area_bottom = static_cast<int32_t>((w0 >> 10) & 0x3FF);
            g_gpu_ws.split_trace_note_draw_area();
            gr_set_draw_area(gpu.draw_area_left, gpu.draw_area_top, gpu.draw_area_right, gpu.draw_area_bottom);
            g_gpu_ws.ws_nw_sync_target();
            break;
        case 0xE5:
            // Both offsets are signed 11-bit fields, y directly above x.
            gpu.draw_offset_x = gpu_sign11(w0);
            gpu.draw_offset_y = gpu_sign11(w0 >> 11);
            // Gathers the range and number of vertical offsets set in this period, for the debug
            // record.
            gpu.doff_min_this = std::min(gpu.doff_min_this, gpu.draw_offset_y);
            gpu.doff_max_this = std::max(gpu.doff_max_this, gpu.draw_offset_y);
            gpu.doff_cnt_this++;
            gr_set_draw_offset(gpu.draw_offset_x, gpu.draw_offset_y);
            break;
        case 0xE6:
            gpu.set_mask_bit = static_cast<int32_t>(w0 & 1);
            gpu.check_mask_bit = static_cast<int32_t>((w0 >> 1) & 1);
            gr_set_mask_bits(gpu.set_mask_bit, gpu.check_mask_bit);
            break;
        default: break;
    }
}
}  // namespace

// Keeps the top five bits of each 8-bit channel, red lowest: 0xFF8040 gives red 8, green 16 and
// blue 31, which is 0x7E08.
uint16_t gpu_color15(uint32_t word) {
    return static_cast<uint16_t>(((word >> 3) & 0x1F) | ((word >> 11) & 0x1F) << 5 | ((word >> 19) & 0x1F) << 10);
}

uint32_t gpu_line_colour(uint32_t word) { return word & 0xFFFFFFu; }

// Uses the finer colour as long as it still reduces to the 15-bit one. If they disagree, the
// 15-bit value wins and is widened again.
uint32_t gpu_line_colour_kept(uint32_t colour24, uint16_t colour15) {
    return gpu_color15(colour24) == colour15 ? colour24 : gpu_colour24_of15(colour15);
}

namespace {
// Returns the packet's length in words with the opcode word included, -1 for a polyline, whose end
// is marked in its data, and 0 for an unknown opcode.
constexpr int word_count_of(uint32_t op) {
    if (op <= 0x01) return 1;
    if (op == 0x02) return 3;
    if (op <= 0x1F) return 1;
    if (op <= 0x3F) {
        // Indexed by the shaded, quad and textured bits: 0x2C is a textured quad, index 3, and
        // takes 9 words.
        constexpr int kPoly[8] = {4, 7, 5, 9, 6, 9, 8, 12};
        return kPoly[(op >> 2) & 7];
    }
    if (op <= 0x47) return 3;
    if (op <= 0x4F) return -1;
    if (op <= 0x57) return 4;
    if (op <= 0x5F) return -1;
    if (op <= 0x7F) {
        const bool textured = op & 4;
        // Size code 0 is a rectangle of free size, which needs one more word for its width and
        // height.
        if (((op >> 3) & 3) == 0) return textured ? 4 : 3;
        return textured ? 3 : 2;
    }
    if (op <= 0x9F) return 4;
    // Covers just the three header words of a transfer; upload pixels are counted separately in
    // state 2.
    if (op <= 0xDF) return 3;
    if (op <= 0xEF) return 1;
    if (op <= 0xFE) return 0;
    return 1;
}

// Lengths run from -1 to 12, so a signed byte holds them.
struct WordCounts {
    int8_t n[256];
};
constexpr WordCounts word_counts() {
    WordCounts t{};
    for (uint32_t op = 0; op < 256; op++) t.n[op] = static_cast<int8_t>(word_count_of(op));
    return t;
}
// Every opcode's packet length, read once a command.
constexpr WordCounts kWordCounts = word_counts();
}  // namespace

int gp0_command_word_count(uint32_t opcode) { return kWordCounts.n[opcode & 0xFF]; }

int gpu_gp0_command_word_count(uint32_t opcode) { return gp0_command_word_count(opcode); }

// The address stays in force until the next call; a packet copies it when its first word arrives.
void gpu_set_gp0_source(uint32_t guest_addr) { gpu_state().gp0_next_source_addr = guest_addr; }

void gpu_set_gp0_linked_list_node(uint32_t, int skip) {
    GpuState& gpu = gpu_state();
    // A skipped node does not advance the rank, which wraps to 0 after 65535.
    if (skip == 0) gpu.gp0_ot_rank = static_cast<uint16_t>(gpu.gp0_ot_rank + 1);
}

// Upload words still expected; 0 when no upload is open, since the commit clears the count.
uint32_t gpu_dma_vram_upload_words() { return gpu_state().vram_write_remaining; }
uint64_t gpu_get_gp0_count() { return gpu_state().gp0_write_count; }

void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy) {
    GpuState& gpu = gpu_state();
    if (nop) *nop = gpu.gp0_nop_count;
    if (fill) *fill = gpu.gp0_fill_count;
    if (draw) *draw = gpu.gp0_draw_count;
    if (env) *env = gpu.gp0_env_count;
    if (copy) *copy = gpu.gp0_copy_count;
}

void gp0_commit_cpu_to_vram() {
    GpuState& gpu = gpu_state();
    const int x = gpu.vram_write_x, y = gpu.vram_write_y, w = gpu.vram_write_w, h = gpu.vram_write_h;
    if (w && h) {
        for (int i = 0; i < h; i++) {
            // Takes the pixels back out of VRAM instead of from the words received, so mask bits
            // and skipped pixels are as they ended up. The rows are packed without gaps for the
            // renderer.
            const uint16_t* src = gpu.vram + ((y + i) & 511) * 1024;
            uint16_t* dst = vram_write_pixels + static_cast<size_t>(i) * w;
            // A rectangle that stays inside the row is copied in one piece; one that crosses
            // column 1023 is wrapped pixel by pixel.
            if (x + w <= 1024) {
                std::memcpy(dst, src + x, static_cast<size_t>(w) * sizeof(uint16_t));
            } else {
                for (int j = 0; j < w; j++) dst[j] = src[(x + j) & 1023];
            }
        }
        gr_vram_upload_commit(x, y, w, h, vram_write_pixels);
    }
    feed_depth24_upload(x, y, w, h);
    // Back to commands. The translation hook comes last and so finds the upload closed and its
    // pixels with the renderer.
    gpu.gp0_state = 0;
    gpu.vram_write_remaining = 0;
    text_xlate_vram_upload(x, y, w, h);
}

namespace {
// A packet of n words (two or more) begins with word: the rest are collected in state 1.
inline void open_packet(GpuState& gpu, uint32_t word, int n) {
    gpu.gp0_cmd_buf[0] = word;
    // The packet is known by the address of its opening word; addresses set for later words do not
    // change it.
    gpu.gp0_cmd_source_addr = gpu.gp0_next_source_addr;
    gpu.gp0_state = 1;
    gpu.gp0_words_collected = 1;
    gpu.gp0_words_needed = n;
}
}  // namespace

// Takes one word according to gp0_state and may run a command at once. Timing is left to the
// callers.
void gpu_write_gp0_body(uint32_t word) {
    GpuState& gpu = gpu_state();
    gpu.gp0_write_count++;
    switch (gpu.gp0_state) {
        case 1:
            gpu.gp0_cmd_buf[gpu.gp0_words_collected++] = word;
            if (gpu.gp0_words_collected >= gpu.gp0_words_needed) {
                // Must come before the command runs: an upload sets state 2 itself, and clearing
                // afterwards would turn its pixels into commands.
                gpu.gp0_state = 0;
                gp0_execute_command();
            }
            return;
        case 2: cpu_to_vram_word(word); return;
        case 3: {
            // The end mark counts only after two vertices, so the first two words are always taken
            // as positions.
            if (gpu.polyline_has_prev > 1 && polyline_terminator(word)) {
                gpu.gp0_state = 0;
                return;
            }
            int x, y;
            polyline_vertex(word, &x, &y);
            if (gpu.polyline_has_prev > 0) {
                if (segment_drawable(gpu.polyline_prev_x, gpu.polyline_prev_y, x, y))
                    gpu_draw_flat_line(gpu.polyline_prev_x, gpu.polyline_prev_y, x, y, gpu.polyline_color24);
                gpu.polyline_has_prev = 2;
            } else {
                gpu.polyline_has_prev = 1;
            }
            gpu.polyline_prev_x = x;
            gpu.polyline_prev_y = y;
            return;
        }
        case 4: {
            // polyline_has_prev says what comes next: 0 the first vertex, whose colour came with
            // the opcode; 1 a colour; 2 a vertex; 3 a colour or the end mark, as a segment is
            // complete.
            if (gpu.polyline_has_prev == 0) {
                polyline_vertex(word, &gpu.polyline_prev_x, &gpu.polyline_prev_y);
                gpu.polyline_prev_c = gpu.polyline_color;
                gpu.polyline_prev_c24 = gpu.polyline_color24;
                gpu.polyline_has_prev = 1;
            } else if (gpu.polyline_has_prev == 1 || gpu.polyline_has_prev == 3) {
                if (gpu.polyline_has_prev == 3 && polyline_terminator(word)) {
                    gpu.gp0_state = 0;
                    return;
                }
                gpu.polyline_color = gpu_color15(word);
                gpu.polyline_color24 = gpu_line_colour(word);
                gpu.polyline_has_prev = 2;
            } else {
                int x, y;
                polyline_vertex(word, &x, &y);
                if (segment_drawable(gpu.polyline_prev_x, gpu.polyline_prev_y, x, y))
                    gr_draw_shaded_line(gpu.polyline_prev_x, gpu.polyline_prev_y,
                                        gpu_line_colour_kept(gpu.polyline_prev_c24, gpu.polyline_prev_c), x, y,
                                        gpu_line_colour_kept(gpu.polyline_color24, gpu.polyline_color));
                gpu.polyline_prev_x = x;
                gpu.polyline_prev_y = y;
                // The end colour becomes the next segment's start colour, so shading runs on
                // without a break.
                gpu.polyline_prev_c = gpu.polyline_color;
                gpu.polyline_prev_c24 = gpu.polyline_color24;
                gpu.polyline_has_prev = 3;
            }
            return;
        }
        default: break;
    }
    const uint32_t op = word >> 24;
    const int n = gp0_command_word_count(op);
    if (n == 0) fatal_command("GPU GP0 unknown command 0x%02X (word 0x%08X)", op, word);
    if (n < 0) {
        gpu.polyline_has_prev = 0;
        gpu.polyline_color = gpu.polyline_prev_c = gpu_color15(word);
        gpu.polyline_color24 = gpu.polyline_prev_c24 = gpu_line_colour(word);
        gpu.polyline_semi_trans = static_cast<int32_t>((word >> 25) & 1);
        gr_set_semi_transparency(gpu.polyline_semi_trans, gpu.semi_transparency);
        // Counted here because polylines do not pass through gp0_execute_command, where other
        // commands are counted.
        gpu.gp0_draw_count++;
        gpu.gp0_opcode_count[op]++;
        // Bit 4 marks a shaded line, whose words alternate between colours and vertices.
        gpu.gp0_state = (op & 0x10) ? 4 : 3;
        return;
    }
    if (n == 1) {
        gpu.gp0_cmd_buf[0] = word;
        gpu.gp0_cmd_source_addr = gpu.gp0_next_source_addr;
        // A one-word command runs from state 0 without ever entering state 1.
        gpu.gp0_words_collected = gpu.gp0_words_needed = 1;
        gp0_execute_command();
        return;
    }
    open_packet(gpu, word, n);
}

namespace {
void queue_word(uint32_t word) {
    GpuState& gpu = gpu_state();
    const uint64_t now = psx_cycle_count_now();
    // The credit is built from elapsed cycles, and a clock running backwards would make that
    // unsigned difference huge.
    if (now < gpu.gpu_queue.last_cycle) psx_debug_fatal("GPU queue clock moved backwards");
    // Credit grows by two for each cycle; the limit of 2^40 on the elapsed time keeps the sum well
    // inside 64 bits.
    const int64_t grown = int64_t{gpu.gpu_queue.credit} + 2 * static_cast<int64_t>(std::min<uint64_t>(
                                                                  now - gpu.gpu_queue.last_cycle, uint64_t{1} << 40));
    // Growth stops at 256: a credit of 200 after 50 cycles becomes 256, not 300. A credit already
    // above 256 is not cut back.
    gpu.gpu_queue.credit = grown > 256 ? std::max(gpu.gpu_queue.credit, 256) : static_cast<int32_t>(grown);
    gpu.gpu_queue.last_cycle = now;
    // Commands that have become affordable leave first, so the test for 16 words sees the real
    // free space.
    gpu_queue_consume();
    if (gpu.gpu_queue.count >= 16) psx_debug_fatal("source GPU FIFO overflow");
    gpu.gpu_queue.words[gpu.gpu_queue.count] = word;
    // Source and rank travel with the word, because both may have changed by the time it is
    // executed.
    gpu.gpu_queue.sources[gpu.gpu_queue.count] = gpu.gp0_next_source_addr;
    gpu.gpu_queue.ranks[gpu.gpu_queue.count] = gpu.gp0_ot_rank;
    gpu.gpu_queue.count++;
    gpu_queue_consume();
    psx_next_service_cycle = 0;
}

// Charges the finished command to the drawing clock and sets the cycle at which DMA may go on.
// Credit is in half cycles, two to a cycle.
void charge_command() {
    GpuState& gpu = gpu_state();
    int cost = gpu_queue_command_cost();
    // The console's drawing engine measures about 8 % slower than the model's unit costs.
    if (gpu.console_timing) cost = int(int64_t{cost} * 27 / 25);
    gpu.gpu_queue_quad_second = 0;
    // Starts at the later of now and the last command's start, so time on the drawing clock never
    // runs back.
    uint64_t t = std::max(psx_cycle_count_now(), gpu.gpu_draw_cycle);
    const uint64_t elapsed = std::min<uint64_t>(t - gpu.gpu_draw_cycle, uint64_t{1} << 40);
    int64_t c = int64_t{gpu.gpu_draw_credit} + 2 * static_cast<int64_t>(elapsed);
    if (c > 256) c = std::max<int64_t>(gpu.gpu_draw_credit, 256);
    if (c < 0) {
        // A debt is waited off, rounded up to whole cycles: at -5 the start moves by 3 cycles and
        // the credit becomes 1.
        const int64_t advance = (1 - c) / 2;
        t += static_cast<uint64_t>(advance);
        c += 2 * advance;
    }
    // The cost is taken after the start is fixed, so the next command is the one that waits for
    // it.
    gpu.gpu_draw_credit = static_cast<int32_t>(c - cost);
    gpu.gpu_draw_cycle = t;
    gpu.gpu_dma_resume_at = t;
}

// Every word but a packet's middle ones (gpu_write_gp0), kept out of line so that those stay a
// few instructions.
__attribute__((noinline)) void write_gp0_word(uint32_t word) {
    GpuState& gpu = gpu_state();
    const uint32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    // With runtime and queue both off, state 1 here means the last word of a packet, as
    // join_packet has taken the earlier ones.
    if (gpu.gp0_state == 1 && !source_gpu_runtime_active() && !gpu.source_gpu_queue_enabled) {
        // A packet's last word: the command runs and, timed, is charged.
        gpu.gp0_write_count++;
        gpu.gp0_cmd_buf[gpu.gp0_words_collected++] = word;
        gpu.gp0_state = 0;
        gp0_execute_command();
        // State 0 is a finished command and 2 an upload whose header has just been read; both are
        // charged.
        if (gpu.gpu_draw_timing_on && (gpu.gp0_state == 0 || gpu.gp0_state == 2)) charge_command();
    } else if (source_gpu_runtime_active()) {
        source_gpu_runtime_gp0(word);
    } else if (gpu.source_gpu_queue_enabled) {
        queue_word(word);
    } else if (!gpu.gpu_draw_timing_on) {
        gpu_write_gp0_body(word);
    } else {
        const int before = gpu.gp0_state;
        gpu_write_gp0_body(word);
        // The state before the word shuts out upload data and polyline words, which come in with
        // state 2, 3 or 4.
        if ((before == 0 || before == 1) && (gpu.gp0_state == 0 || gpu.gp0_state == 2)) charge_command();
    }
    g_exec_phase = saved_phase;
}
}  // namespace

namespace {
// A packet's first and middle words only join its buffer: nothing runs or is charged before its
// last. False, taking nothing, for any other word. kSource: the word's guest address goes in as its
// source first (the opening word's is the packet's).
template <bool kSource>
[[gnu::always_inline]] inline bool join_packet(GpuState& gpu, uint32_t word, uint32_t guest_addr = 0) {
    // The source runtime and the queue must see every word, so nothing may be buffered past them.
    if (source_gpu_runtime_active() || gpu.source_gpu_queue_enabled) return false;
    if (gpu.gp0_state == 1) {
        // Refuses the last word so that it takes the path that runs the command: with 3 of 4 words
        // collected, 3 + 1 reaches 4.
        if (gpu.gp0_words_collected + 1 >= gpu.gp0_words_needed) return false;
        if constexpr (kSource) gpu.gp0_next_source_addr = guest_addr;
        gpu.gp0_write_count++;
        gpu.gp0_cmd_buf[gpu.gp0_words_collected++] = word;
        return true;
    }
    if (gpu.gp0_state != 0) return false;
    const int n = gp0_command_word_count(word >> 24);
    // Also turns away polylines (-1) and unknown opcodes (0), which gpu_write_gp0_body has to
    // handle.
    if (n < 2) return false;
    // Has to be set before open_packet, which copies it as the packet's source.
    if constexpr (kSource) gpu.gp0_next_source_addr = guest_addr;
    gpu.gp0_write_count++;
    open_packet(gpu, word, n);
    return true;
}
}  // namespace

void gpu_write_gp0(uint32_t word) {
    if (!join_packet<false>(gpu_state(), word)) write_gp0_word(word);
}

// Returns 1 if the word was buffered. On 0 nothing has changed, not even the source address, and
// the caller still has to deliver the word.
int gpu_write_gp0_packet_word(uint32_t guest_addr, uint32_t word) {
    return join_packet<true>(gpu_state(), word, guest_addr) ? 1 : 0;
}

void gp0_execute_command() {
    GpuState& gpu = gpu_state();
    const uint32_t w0 = gpu.gp0_cmd_buf[0];
    const uint8_t op = static_cast<uint8_t>(w0 >> 24);
    gpu.gp0_opcode_count[op]++;

    // Holds for this one command and is cleared at the end.
    gpu.ws_plain_command = g_gpu_ws.ws_primitives_plain();

    ws_bg_phase_note(op);
    // The view must reach the renderer before anything is drawn with it.
    packet_view(op);

    if (op >= 0x20 && op <= 0x7F) {
        int x0, y0;
        parse_vertex(gpu.gp0_cmd_buf[1], &x0, &y0);
        const bool polygon = op <= 0x3F;
        // Overhead is counted for polygons without a tag; with ws_mode off that means all of them.
        const bool counted = polygon && !(ws_mode && packet_tagged());
        int xmin = x0, xmax = x0;
        // The range is worked out only when the census or the count needs it; otherwise, and for
        // lines and rectangles, both ends stay at the first vertex's x.
        if (polygon && (gpu.ws_census_on || counted)) polygon_x_range(op, &xmin, &xmax);
        if (gpu.ws_census_on) census_record(op, x0, y0, xmin, xmax);
        if (counted) overhead_statistics(xmin, xmax);
        if (ws_mode == 2) g_gpu_ws.ws_bdx_note_command(op);
    }

    if (op <= 0x01)
        gpu.gp0_nop_count++;
    else if (op == 0x02)
        gpu.gp0_fill_count++;
    else if (op >= 0x20 && op <= 0x7F)
        gpu.gp0_draw_count++;
    else if (op >= 0x80 && op <= 0xDF)
        gpu.gp0_copy_count++;
    else if (op >= 0xE1 && op <= 0xE6)
        gpu.gp0_env_count++;

    if (g_gpu_ws.ws_shared_ui_element(op)) {
        // A shared UI element is drawn twice, with ws_shared_ui_copy telling the drawing code
        // which copy is being made. The counters above still see one command.
        for (int copy = 0; copy < 2; copy++) {
            ws_shared_ui_copy = copy;
            gp0_dispatch_command(op);
        }
    } else {
        gp0_dispatch_command(op);
    }
    // -1 means no copy is being drawn.
    ws_shared_ui_copy = -1;
    gpu.ws_plain_command = 0;
}

// Chooses the executor by opcode range from the packet in gp0_cmd_buf. Opcodes that no branch
// takes, such as 0x00, 0xE0 and 0xFF, do nothing.
void gp0_dispatch_command(uint8_t op) {
    GpuState& gpu = gpu_state();
    const uint32_t w0 = gpu.gp0_cmd_buf[0];
    if (op == 0x01) {
        gr_clut_cache_clear();
    } else if (op == 0x02) {
        exec_fill();
    } else if (op == 0x1F || (op >= 0x48 && op <= 0x4F) || (op >= 0x58 && op <= 0x5F) || (op >= 0xF0 && op <= 0xFE)) {
        // 0x1F arrives here as a one-word command. Polylines normally stay in states 3 and 4, so
        // one that gets this far has no complete packet to draw from.
        fatal_command("GPU GP0 unimplemented command 0x%02X (word 0x%08X)", op, w0);
    } else if (op >= 0x20 && op <= 0x3F) {
        gp0_draw_polygon(op);
    } else if (op >= 0x40 && op <= 0x7F) {
        gp0_draw_line_or_rect(op);
    } else if (op >= 0x80 && op <= 0x9F) {
        exec_copy();
    } else if (op >= 0xA0 && op <= 0xBF) {
        exec_cpu_to_vram_setup();
    } else if (op >= 0xC0 && op <= 0xDF) {
        exec_vram_to_cpu_setup();
    } else if (op >= 0xE1 && op <= 0xE6) {
        exec_environment(op, w0);
    }
}
