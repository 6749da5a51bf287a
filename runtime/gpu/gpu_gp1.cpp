// GP1 commands, GPUSTAT and GPUREAD.
#include <algorithm>
#include <cstring>

#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_widescreen.h"
#include "psx/interrupts.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "render/frame_timing.h"
#include "runtime/gpu/gpu_internal.h"

namespace {
int s_pollhack = -1;  // -1 not read yet

void record_display_origin(int x) {
    GpuState& gpu = gpu_state();
    for (int i = 0; i < gpu.ws_fb_n; i++)
        if (gpu.ws_fb_base[i] == x) return;
    if (gpu.ws_fb_n < 4) {
        gpu.ws_fb_base[gpu.ws_fb_n++] = x;
        return;
    }
    std::memmove(gpu.ws_fb_base, gpu.ws_fb_base + 1, 3 * sizeof(gpu.ws_fb_base[0]));
    gpu.ws_fb_base[3] = x;
}

void information_request(uint32_t which) {
    GpuState& gpu = gpu_state();
    const uint32_t kept20 = gpu.gpuread_data_last & 0xFFF00000u;
    uint32_t v;
    switch (which) {
        case 2: v = kept20 | (gpu.texture_window_value & 0xFFFFF); break;
        case 3:
            v = kept20 | static_cast<uint32_t>(gpu.draw_area_top) << 10 | static_cast<uint32_t>(gpu.draw_area_left);
            break;
        case 4:
            v = kept20 | static_cast<uint32_t>(gpu.draw_area_bottom) << 10 | static_cast<uint32_t>(gpu.draw_area_right);
            break;
        case 5:
            v = (gpu.gpuread_data_last & 0xFFC00000u) | (static_cast<uint32_t>(gpu.draw_offset_x) & 0x7FF) |
                (static_cast<uint32_t>(gpu.draw_offset_y) & 0x7FF) << 11;
            break;
        case 7: v = 2; break;
        case 8: v = 0; break;
        default: return;
    }
    gpu.gpuread_latch = gpu.gpuread_data_last = v;
}

void read_one_pixel(uint32_t* out, int shift) {
    GpuState& gpu = gpu_state();
    const int x = (gpu.vram_read_x + gpu.vram_read_col) & 1023;
    const int y = (gpu.vram_read_y + gpu.vram_read_row) & 511;
    *out |= static_cast<uint32_t>(gr_vram_read(x, y)) << shift;
    if (!gpu.vram_read_active) return;  // the pixel right of the finished rectangle
    if (++gpu.vram_read_col >= gpu.vram_read_w) {
        if (gpu.vram_read_row + 1 >= gpu.vram_read_h) {
            gpu.vram_read_active = 0;  // column stays just right of the rectangle on its last row
        } else {
            gpu.vram_read_col = 0;
            gpu.vram_read_row++;
        }
    }
}
}  // namespace

void gpu_write_gp1(uint32_t word) {
    GpuState& gpu = gpu_state();
    gpu_line_bit_forget();
    source_gpu_runtime_gp1(word);
    interrupts_raster_gp1(word);
    const uint32_t cmd = (word >> 24) & 0x3F;
    if (gpu.source_gpu_queue_enabled && cmd <= 1) gpu_queue_reset_timed();
    switch (cmd) {
        case 0x00:
            gpu_reset_state(0);
            if (source_gpu_runtime_active()) gr_source_texture_control(4, 0);
            break;
        case 0x01:
            // The reset of the command buffer empties the CLUT cache too.
            gr_clut_cache_clear();
            if (gpu.gp0_state == 2) gr_vram_upload_set_open(0);
            gpu.gp0_state = gpu.gp0_words_collected = gpu.gp0_words_needed = 0;
            gpu.vram_write_remaining = 0;
            gpu.gpu_draw_credit = 0;
            if (gpu.source_gpu_queue_enabled) {
                gpu_queue_reset_timed();
            } else {
                gpu.gpu_dma_resume_at = gpu.gpu_draw_cycle = psx_get_cycle_count();
            }
            break;
        case 0x02: gpu.irq1_flag = 0; break;
        case 0x03: {
            const int32_t disabled = static_cast<int32_t>(word & 1);
            if (ws_clear_reveal && disabled == 1 && !gpu.display_disabled && ws_mode == 2 && gpu.ws_fb_n > 0) {
                for (int i = 0; i < gpu.ws_fb_n; i++) gr_wide_clear_margins(gpu.ws_fb_base[i], 0, 512, 0, 3);
            }
            gpu.display_disabled = disabled;
            break;
        }
        case 0x04: gpu.dma_direction = static_cast<int32_t>(word & 3); break;
        case 0x05:
            gpu.display_area_x = static_cast<int32_t>(word & 0x3FF);
            gpu.display_area_y = static_cast<int32_t>((word >> 10) & 0x1FF);
            record_display_origin(gpu.display_area_x);
            gpu_timeline_note(2, gpu.display_area_x, gpu.display_area_y);
            break;
        case 0x06:
            gpu.h_display_x1 = static_cast<int32_t>(word & 0xFFF);
            gpu.h_display_x2 = static_cast<int32_t>((word >> 12) & 0xFFF);
            psx_video_timing_set_display_range(static_cast<uint32_t>(gpu.h_display_x1),
                                               static_cast<uint32_t>(gpu.h_display_x2));
            break;
        case 0x07: {
            const int32_t y1 = static_cast<int32_t>(word & 0x3FF);
            const int32_t y2 = static_cast<int32_t>((word >> 10) & 0x3FF);
            if ((gpu.display_depth & 1) && gpu.d24_prev_disp_h != 0 && (y1 >= y2 || y2 - y1 != gpu.d24_prev_disp_h)) {
                gpu.d24_upload_x1 = 0;
                gpu.d24_present_hold = 3;
            }
            gpu.v_display_y1 = y1;
            gpu.v_display_y2 = y2;
            if (y1 < y2) gpu.d24_prev_disp_h = y2 - y1;
            break;
        }
        case 0x08: {
            gpu.video_mode = static_cast<int32_t>((word >> 3) & 1);
            psx_video_timing_set_pal(gpu.video_mode);
            gpu.hres1 = static_cast<int32_t>(word & 3);
            gpu.vres = static_cast<int32_t>((word >> 2) & 1);
            const int32_t depth = static_cast<int32_t>((word >> 4) & 1);
            if (depth != gpu.display_depth) {
                gpu.d24_upload_x1 = 0;
                std::memset(gpu.d24_rows, 0, sizeof(gpu.d24_rows));
                gpu.d24_streaming = 0;
                gpu.display_depth = depth;
            }
            gpu.vertical_interlace = static_cast<int32_t>((word >> 5) & 1);
            if (!gpu.vertical_interlace) gpu.interlace_field = 0;
            gpu.reverse_flag = static_cast<int32_t>((word >> 7) & 1);
            gpu.hres2 = static_cast<int32_t>((word >> 6) & 1);
            psx_video_timing_set_dot_width(gpu.hres1, gpu.hres2);
            gr_display_mode_changed();
            break;
        }
        // Clearing the allowance leaves GPUSTAT bit 15 as it is until the next GP0(E1h).
        case 0x09: gpu.texture_disable_allowed = static_cast<int32_t>(word & 1); break;
        default:
            // Information requests; the console ignores every other command.
            if (cmd >= 0x10 && cmd <= 0x1F) information_request(word & 15);
            break;
    }
}

namespace {
// The stretch of the frame (in cycles since the VBlank edge) the bit last stood still over: polls
// read it thousands of times a line. A change of the display or the field forgets it.
struct LineWindow {
    uint32_t frame = 0, from = 0, until = 0, bit = 0, changes = 0;
};
LineWindow s_line;

// A frame's lines: how many, the first of the vertical display range, and the first line shown
// after the VBlank edge (the lines outside that range come first; the count when the range is empty).
struct FrameLines {
    uint64_t count, y1, first_shown;
};
FrameLines frame_lines(const GpuState& gpu) {
    const uint64_t L = (gpu.video_mode & 1) ? 314 : 263;
    const uint64_t y1 = std::min<uint64_t>(static_cast<uint32_t>(gpu.v_display_y1), L);
    const uint64_t y2 = std::min<uint64_t>(static_cast<uint32_t>(gpu.v_display_y2), L);
    return {L, y1, y1 < y2 ? L - (y2 - y1) : L};
}

// The frame's length in cycles and the cycles into it since the VBlank edge: the devices may stand
// behind the CPU while no event of theirs falls before now.
uint32_t frame_cycles() { return g_psx_vblank_cycles ? g_psx_vblank_cycles : 1; }
uint64_t cycles_into_frame(uint32_t F) {
    const uint64_t C = interrupts_get_cycles_since_vblank() + psx_devices_cycles_behind();
    return C >= F ? C % F : C;
}

LineWindow line_window(const GpuState& gpu, uint32_t frame, uint32_t C) {
    const bool fields = gpu.vertical_interlace && gpu.vres;
    const uint64_t F = frame;
    const FrameLines lines = frame_lines(gpu);
    const uint64_t L = lines.count, y1 = lines.y1, T = lines.first_shown;
    // The first cycle of line n.
    auto start = [&](uint64_t n) { return static_cast<uint32_t>((F * n + L - 1) / L); };
    LineWindow w{frame, 0, frame, 0, 0};
    if ((fields && !(gpu.lcf & 1)) || T == L) return w;
    const uint64_t line = uint64_t{C} * L / F;
    if (line < T) {
        w.until = start(T);
        w.changes = 1;
        return w;
    }
    // A field's bit changes again only at the VBlank edge; a line's parity at every line.
    w.from = start(fields ? T : line);
    if (!fields && line + 1 < L) {
        w.until = start(line + 1);
        w.changes = 1;
    }
    w.bit = fields ? 1 : static_cast<uint32_t>((y1 + line - T) & 1);
    return w;
}
}  // namespace

void gpu_line_bit_forget() { s_line.frame = 0; }

// With 480 interlaced lines bit 31 shows the field drawn, so it changes per frame; in 240-line modes
// the parity of the line drawn, so it changes per scanline. It reads 0 outside the displayed lines.
uint32_t gpu_line_bit(uint32_t* cycles_to_change) {
    const uint32_t F = frame_cycles();
    const uint64_t C = cycles_into_frame(F);
    if (F != s_line.frame || C < s_line.from || C >= s_line.until)
        s_line = line_window(gpu_state(), F, static_cast<uint32_t>(C));
    if (cycles_to_change) *cycles_to_change = s_line.changes ? s_line.until - static_cast<uint32_t>(C) : 0xFFFFFFFFu;
    return s_line.bit;
}

int gpu_scanout_starves_uploads() {
    const GpuState& gpu = gpu_state();
    if (!gpu.console_timing || gpu.display_disabled) return 0;
    if (gpu_nominal_width(gpu) * (gpu.display_depth ? 3 : 2) < 1280) return 0;
    const uint32_t F = frame_cycles();
    const FrameLines lines = frame_lines(gpu);
    return cycles_into_frame(F) * lines.count / F >= lines.first_shown ? 1 : 0;
}

int gpu_takes_image_words() {
    const GpuState& gpu = gpu_state();
    return gpu.gp0_state == 2 && !gpu.source_gpu_queue_enabled && !source_gpu_runtime_active() ? 1 : 0;
}

uint32_t gpu_clock_hz() { return (gpu_state().video_mode & 1) ? 53203425u : 53693175u; }

uint32_t gpu_read_gpustat() {
    GpuState& gpu = gpu_state();
    if (++gpu.gpustat_poll_count >= 1000) {
        gpu.gpustat_poll_count = 0;
        if (s_pollhack < 0) s_pollhack = psx_switches().gpu.pollhack_vblank;
        if (s_pollhack) {
            gpu.pollhack_vblank_count++;
            gpu.lcf ^= 1;
            gpu_line_bit_forget();
            psx_irq_raise(0, 0);
            g_debug_hooks.event_ring_record_aux(10, 16, -1);
        }
    }
    uint32_t s =
        static_cast<uint32_t>(gpu.texpage_x & 15) | static_cast<uint32_t>(gpu.texpage_y & 1) << 4 |
        static_cast<uint32_t>(gpu.semi_transparency & 3) << 5 | static_cast<uint32_t>(gpu.texpage_colors & 3) << 7 |
        static_cast<uint32_t>(gpu.dither_enabled & 1) << 9 | static_cast<uint32_t>(gpu.draw_to_display & 1) << 10 |
        static_cast<uint32_t>(gpu.set_mask_bit & 1) << 11 | static_cast<uint32_t>(gpu.check_mask_bit & 1) << 12 |
        // Without vertical interlace the field bit stays at 1.
        static_cast<uint32_t>(gpu.vertical_interlace ? gpu.interlace_field & 1 : 1) << 13 |
        static_cast<uint32_t>(gpu.reverse_flag & 1) << 14 | static_cast<uint32_t>(gpu.texture_disable & 1) << 15 |
        static_cast<uint32_t>(gpu.hres2 & 1) << 16 | static_cast<uint32_t>(gpu.hres1 & 3) << 17 |
        static_cast<uint32_t>(gpu.vres & 1) << 19 | static_cast<uint32_t>(gpu.video_mode & 1) << 20 |
        static_cast<uint32_t>(gpu.display_depth & 1) << 21 | static_cast<uint32_t>(gpu.vertical_interlace & 1) << 22 |
        static_cast<uint32_t>(gpu.display_disabled & 1) << 23 | static_cast<uint32_t>(gpu.irq1_flag & 1) << 24;
    const int dir = gpu.dma_direction & 3;
    if (gpu.gp0_state == 0) s |= 1u << 26;
    if (gpu.vram_read_active) s |= 1u << 27;
    s |= 1u << 28;
    // While a draw runs the GPU takes no command; on the console it still takes a DMA block
    // until words wait behind the draw.
    if (gpu.gp0_state != 2 && gpu_drawing_busy()) {
        s &= ~(1u << 26);
        if (!gpu.console_timing || gpu_words_wait_behind_draw()) s &= ~(1u << 28);
    }
    // The DMA request follows the direction: a FIFO with room (this model's never fills), the
    // ready-for-a-block bit, or the ready-to-send bit.
    if (dir == 1 || (dir == 2 && (s & 1u << 28)) || (dir == 3 && (s & 1u << 27))) s |= 1u << 25;
    s |= static_cast<uint32_t>(dir) << 29;

    s |= gpu_line_bit(nullptr) << 31;

    uint32_t raster = 0;
    if (interrupts_raster_gpu_status(&raster))
        s = (s & ~((1u << 13) | (1u << 31))) | (raster & ((1u << 13) | (1u << 31)));

    if (gpu.source_gpu_queue_enabled && !source_gpu_runtime_active()) {
        const bool empty = gpu.gpu_queue.count == 0;
        const uint32_t b28 = (empty && (gpu.gp0_state == 0 || gpu.gp0_state == 2)) ? 1 : 0;
        const uint32_t b26 = (empty && gpu.gpu_queue.credit >= 0 && gpu.gp0_state == 0) ? 1 : 0;
        const uint32_t b27 = gpu.vram_read_active ? 1 : 0;
        uint32_t b25 = 0;
        switch (dir) {
            case 1: b25 = gpu.gpu_queue.count <= 15 ? 1 : 0; break;
            case 2: b25 = b28; break;
            case 3: b25 = b27; break;
            default: break;
        }
        s = (s & ~(0xFu << 25)) | b25 << 25 | b26 << 26 | b27 << 27 | b28 << 28;
    }
    if (source_gpu_runtime_active()) s = (s & 0xE1FFFFFFu) | source_gpu_runtime_status_bits();
    return s;
}

int gpu_status_follows_device_time() {
    const GpuState& gpu = gpu_state();
    // A draw's busy time ends at a cycle, not at an event, but one the GPU knows ahead
    // (gpu_status_cycles_to_change): its ready bits need no catch-up, nor does a line's parity.
    return (gpu.vertical_interlace && gpu.vres) || gpu.source_gpu_queue_enabled || source_gpu_runtime_active() ? 1 : 0;
}

uint32_t gpu_read_gpuread() {
    GpuState& gpu = gpu_state();
    if (!gpu.vram_read_active) return gpu.gpuread_latch;
    uint32_t result = 0;
    read_one_pixel(&result, 0);
    read_one_pixel(&result, 16);
    gpu_debug_c0_word(result, gpu.vram_read_active ? 0 : 1);
    gpu.gpuread_data_last = result;
    if (source_gpu_runtime_active()) source_gpu_runtime_read();
    return result;
}
