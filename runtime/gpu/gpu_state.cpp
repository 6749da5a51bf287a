// GPU register state, reset and start-up.
#include <cstring>

#include "platform/zero_pages.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gte.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gpu_widescreen.h"
#include "psx/source_gpu_runtime.h"
#include "psx/switches.h"
#include "psx/video_timing.h"
#include "runtime/gpu/gpu_internal.h"
#include "text/translation.h"

// Holds the GPU state, brings it to its power-on or reset values and answers small queries about
// it. gpu_init reads the switches, installs the dispatch sink and then runs gpu_reset_state with
// VRAM cleared. The reset also informs the renderer and the video timing code, so those calls must
// stay in step with the fields they mirror. The power-on video standard is kept in a separate
// field because a reset sets the current one to zero.
GpuState g_gpu_state;

// Restarts the draw and queue timing from the current cycle.
void gpu_queue_reset_timed() {
    GpuState& gpu = gpu_state();
    uint64_t now = psx_get_cycle_count();
    gpu.gpu_draw_credit = 0;
    gpu.gpu_walk_quad_pending = gpu.gpu_walk_quad_floor = gpu.gpu_queue_quad_second = 0;
    gpu.gpu_dma_resume_at = gpu.gpu_draw_cycle = now;
    std::memset(&gpu.gpu_queue, 0, sizeof(gpu.gpu_queue));
    // This must follow the memset, which zeroes the field. Left at 0, the next gpu_queue_service
    // would count every cycle since start-up as elapsed and fill the credit to its ceiling.
    if (!source_gpu_runtime_active()) gpu.gpu_queue.last_cycle = now;
}

void gpu_reset_state(int clear_vram) {
    GpuState& gpu = gpu_state();
    gpu_line_bit_forget();
    g_gpu_ws.ws_scene_reset(0);
    // With clear_vram at 0 the picture memory survives the reset, though gr_init below still runs.
    // When it is cleared, all of it is marked dirty because the zeroing bypasses the normal write
    // paths.
    if (clear_vram) {
        platform::zero_pages(gpu.vram, sizeof(gpu.vram));
        gpu_vram_dirty_mark_all();
    }
    gr_init(gpu.vram);
    gpu_queue_reset_timed();

    gpu.gp0_state = 0;
    gpu.gp0_words_collected = gpu.gp0_words_needed = 0;
    gpu.gp0_next_source_addr = gpu.gp0_cmd_source_addr = 0xFFFFFFFFu;
    std::memset(gpu.gp0_cmd_buf, 0, sizeof(gpu.gp0_cmd_buf));

    gpu.polyline_color = gpu.polyline_prev_c = 0;
    gpu.polyline_color24 = gpu.polyline_prev_c24 = 0;
    gpu.polyline_prev_x = gpu.polyline_prev_y = gpu.polyline_semi_trans = gpu.polyline_has_prev = 0;
    gpu.vram_read_x = gpu.vram_read_y = gpu.vram_read_w = gpu.vram_read_h = gpu.vram_read_col = gpu.vram_read_row = 0;
    gpu.vram_write_x = gpu.vram_write_y = gpu.vram_write_w = gpu.vram_write_h = gpu.vram_write_col =
        gpu.vram_write_row = 0;
    gpu.vram_write_remaining = 0;
    gpu.vram_read_active = 0;
    gpu.source_ll_incomplete_terminator = gpu.source_ll_polyline_vertices = 0;

    gpu.texpage_x = gpu.texpage_y = gpu.semi_transparency = gpu.texpage_colors = gpu.dither_enabled = 0;
    gr_set_dither(0);

    gpu.draw_to_display = gpu.set_mask_bit = gpu.check_mask_bit = gpu.interlace_field = gpu.reverse_flag =
        gpu.texture_disable = gpu.texture_disable_allowed = gpu.rect_flip = 0;
    gpu.draw_area_left = gpu.draw_area_top = gpu.draw_area_right = gpu.draw_area_bottom = 0;
    gpu.draw_offset_x = gpu.draw_offset_y = 0;
    gpu.texture_window_value = 0;
    std::memset(gpu.split_trace_this, 0, sizeof(gpu.split_trace_this));
    std::memset(gpu.split_trace_last, 0, sizeof(gpu.split_trace_last));
    gpu.split_recent_left_age = gpu.split_recent_right_age = 255;
    gpu.ws_margin_stamp = 0;
    std::memset(gpu.ws_margin_rows, 0, sizeof(gpu.ws_margin_rows));

    gpu.hres2 = gpu.hres1 = gpu.vres = gpu.video_mode = 0;
    // A reset selects NTSC here whatever the console's standard is; gpu_init puts the power-on
    // standard back afterwards.
    psx_video_timing_set_pal(0);
    psx_video_timing_set_dot_width(0, 0);

    gpu.display_depth = gpu.vertical_interlace = 0;
    gpu.display_disabled = 1;
    gpu.irq1_flag = gpu.dma_direction = gpu.lcf = 0;
    gpu.display_area_x = gpu.display_area_y = 0;
    // The horizontal range spans 0xC00 - 0x200 = 2560 video clocks, or 256 dots at ten clocks each
    // in the reset width. The vertical range 0x10 to 0x100 spans 240 lines. The timing code
    // receives the same horizontal pair.
    gpu.h_display_x1 = 0x200;
    gpu.h_display_x2 = 0xC00;
    psx_video_timing_set_display_range(0x200, 0xC00);
    gpu.v_display_y1 = 0x10;
    gpu.v_display_y2 = 0x100;
    gpu.gpuread_latch = gpu.gpuread_data_last = 0;
    gpu.gpustat_poll_count = 0;
    gpu.d24_upload_x1 = gpu.d24_present_hold = gpu.d24_present_skip = gpu.d24_prev_disp_h = 0;

    // Called after the resolution, depth and range fields are set, so the renderer finds the new
    // mode in place.
    gr_display_mode_changed();

    std::memset(gpu.d24_rows, 0, sizeof(gpu.d24_rows));
    gpu.d24_streaming = 0;
}

void gpu_init() {
    text_xlate_set_vram_access(gr_vram_read, gr_vram_write);
    GpuState& gpu = gpu_state();
    g_gte_gpu.gpu_pgxp_rederive_enable = gpu_pgxp_rederive_enable;
    const PsxSwitches& sw = psx_switches();
    gpu.console_timing = sw.core.console_timing ? 1 : 0;
    // Console timing can only switch draw timing on; when the switch is off, the flag keeps
    // whatever value it had.
    if (gpu.console_timing) gpu.gpu_draw_timing_on = 1;
    const char* model = sw.gpu.dma_model.c_str();
    if (model[0]) {
        // A configured model name turns the light queue on. The name must match one of the three
        // exactly, giving configuration 1 to 3, and the switches must also allow reference models;
        // failing either is fatal.
        gpu.source_gpu_queue_enabled = 1;
        if (std::strcmp(model, "octoshock-2.2.2-vram-upload") == 0) {
            gpu.source_gpu_config = 1;
        } else if (std::strcmp(model, "octoshock-2.2.2-bounded-linked-list") == 0) {
            gpu.source_gpu_config = 2;
        } else if (std::strcmp(model, "octoshock-2.2.2-bounded-quad") == 0) {
            gpu.source_gpu_config = 3;
        } else {
            gpu.source_gpu_config = 0;
            psx_debug_fatal("invalid source GPU configuration");
        }
        if (!psx_reference_models_allowed(sw)) psx_debug_fatal("invalid source GPU configuration");
    } else {
        gpu.source_gpu_queue_enabled = 0;
        gpu.source_gpu_config = 0;
    }
    gpu_queue_reset_timed();
    gpu.source_ll_polyline_vertices = gpu.source_ll_incomplete_terminator = 0;
    // A GPU just powered on has shown no display origin yet (GP1 reset keeps the list; this does not).
    gpu.ws_fb_n = 0;
    source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
    gr_source_texture_control(0, 0);
    gpu_reset_state(1);
    // Must come after gpu_reset_state, which has just set video_mode to 0. Without it a PAL
    // console would start with NTSC timing.
    gpu.video_mode = gpu.power_on_video_mode;
    psx_video_timing_set_pal(gpu.video_mode);
    gpu_line_bit_forget();
}

// Stores the standard for later gpu_init calls and also applies it at once. Any nonzero argument
// counts as PAL and is stored as 1.
void gpu_set_power_on_video_mode(int pal) {
    GpuState& gpu = gpu_state();
    gpu.power_on_video_mode = pal ? 1 : 0;
    gpu.video_mode = gpu.power_on_video_mode;
    psx_video_timing_set_pal(gpu.video_mode);
    gpu_line_bit_forget();
}

uint16_t* gpu_get_vram() { return gpu_state().vram; }
uint16_t* gpu_get_vram_ptr() { return gpu_state().vram; }
uint32_t gpu_get_vram_bytes() { return sizeof(gpu_state().vram); }

// Reads through the renderer instead of the raw array. Coordinates outside 1024 by 512 give 0, and
// a negative argument converts to a large unsigned value, so it gives 0 too.
uint16_t gpu_vram_peek(unsigned x, unsigned y) {
    if (x > 1023 || y > 511) return 0;
    return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

int gpu_video_standard_is_pal() { return gpu_state().video_mode & 1; }
int gpu_display_is_interlaced() { return gpu_state().vertical_interlace & 1; }
int gpu_display_is_depth24() { return gpu_state().display_depth & 1; }

// Each pointer may be null on its own. h1 and h2 receive the two horizontal resolution fields, not
// the horizontal display range, which goes to x1 and x2.
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* h1, uint32_t* h2) {
    GpuState& gpu = gpu_state();
    if (x1) *x1 = static_cast<uint32_t>(gpu.h_display_x1);
    if (x2) *x2 = static_cast<uint32_t>(gpu.h_display_x2);
    if (y1) *y1 = static_cast<uint32_t>(gpu.v_display_y1);
    if (y2) *y2 = static_cast<uint32_t>(gpu.v_display_y2);
    if (h1) *h1 = static_cast<uint32_t>(gpu.hres1);
    if (h2) *h2 = static_cast<uint32_t>(gpu.hres2);
}

void gpu_get_draw_area(GpuDrawArea* out) {
    GpuState& gpu = gpu_state();
    if (!out) return;
    *out = {gpu.draw_area_left,   gpu.draw_area_top, gpu.draw_area_right,
            gpu.draw_area_bottom, gpu.draw_offset_x, gpu.draw_offset_y};
}

// Gives the parity, 0 or 1, of the rows the raster leaves out, or -1 when none are. Skipping needs
// interlace, the 480-line mode and drawing to the display disallowed. With display_area_y 3 and
// lcf 0 the answer is 1, so odd rows are skipped.
int gpu_raster_skipped_row() {
    GpuState& gpu = gpu_state();
    if (!gpu.vertical_interlace || !gpu.vres || gpu.draw_to_display) return -1;
    return (gpu.display_area_y + gpu.lcf) & 1;
}

uint32_t gpu_observer_video_state(GpuObserverVideoState* out) {
    GpuState& gpu = gpu_state();
    if (out) {
        // Packs the fields in the bit order of the GP1 display mode command. hres1 = 1 with vres
        // and interlace set gives 0x01 + 0x04 + 0x20 = 0x25.
        out->display_mode = static_cast<uint32_t>((gpu.hres1 & 3) | (gpu.vres & 1) << 2 | (gpu.video_mode & 1) << 3 |
                                                  (gpu.display_depth & 1) << 4 | (gpu.vertical_interlace & 1) << 5 |
                                                  (gpu.hres2 & 1) << 6);
        out->vertical_start = static_cast<uint32_t>(gpu.v_display_y1);
        out->vertical_end = static_cast<uint32_t>(gpu.v_display_y2);
        out->gpu_field = static_cast<uint32_t>(gpu.interlace_field);
        out->lcf = static_cast<uint32_t>(gpu.lcf);
    }
    // The lcf value is returned even when out is null, so a caller needing only that can pass no
    // structure.
    return static_cast<uint32_t>(gpu.lcf);
}
