// GPU register state, reset and start-up.
#include <cstdlib>
#include <cstring>

#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/source_gpu_runtime.h"
#include "psx/video_timing.h"
#include "runtime/gpu/gpu_internal.h"

uint16_t vram[1024 * 512];

int32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display, texture_disable;
uint32_t texture_window_value;
int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
int32_t draw_offset_x, draw_offset_y;
int32_t set_mask_bit, check_mask_bit;

int32_t display_area_x, display_area_y;
int32_t h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 0x10, v_display_y2 = 0x100;
int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag, display_disabled = 1,
                                                                                         irq1_flag, dma_direction;
int32_t s_power_on_video_mode;

int32_t lcf, interlace_field;
uint32_t gpustat_poll_count;
uint32_t gpuread_latch, gpuread_data_last;

int32_t gp0_state;
uint32_t gp0_cmd_buf[16];
int32_t gp0_words_needed, gp0_words_collected;
uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu, gp0_next_source_addr = 0xFFFFFFFFu;
uint16_t gp0_ot_rank = 0xFFFF;
uint64_t gp0_write_count;
int32_t polyline_has_prev;
uint16_t polyline_color, polyline_prev_c;
int32_t polyline_prev_x, polyline_prev_y, polyline_semi_trans;

uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
uint32_t vram_write_remaining;
uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
int32_t vram_read_active;

int32_t gpu_draw_timing_on;
int32_t gpu_draw_credit;
uint64_t gpu_draw_cycle, gpu_dma_resume_at;
int32_t source_gpu_queue_enabled, source_gpu_config;
GpuQueue gpu_queue;
int32_t gpu_queue_quad_second;
int32_t gpu_walk_quad_pending, gpu_walk_quad_floor;
int32_t source_ll_polyline_vertices, source_ll_incomplete_terminator;

int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_present_skip, s_d24_prev_disp_h;
uint8_t s_d24_rows[512];
int32_t s_d24_streaming, s_d24_crop;

int32_t ws_fb_base[4];
int32_t ws_fb_n;

int32_t g_doff_min_this = 0x7FFFFFFF, g_doff_max_this = -0x7FFFFFFF, g_doff_cnt_this, g_doff_min_last, g_doff_max_last,
        g_doff_cnt_last;
uint8_t split_trace_this[6], split_trace_last[6];
uint16_t split_recent_display_w, split_recent_display_h;
uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

void gpu_queue_reset_timed() {
    uint64_t now = psx_get_cycle_count();
    gpu_draw_credit = 0;
    gpu_walk_quad_pending = gpu_walk_quad_floor = gpu_queue_quad_second = 0;
    gpu_dma_resume_at = gpu_draw_cycle = now;
    std::memset(&gpu_queue, 0, sizeof(gpu_queue));
    if (!source_gpu_runtime_active()) gpu_queue.last_cycle = now;
}

void gpu_reset_state(int clear_vram) {
    // The widescreen scene state and tag tables kept beside this state belong to the widescreen
    // layer; it has nothing to clear while it is off.
    if (clear_vram) {
        std::memset(vram, 0, sizeof(vram));
        gpu_vram_dirty_mark_all();
    }
    gr_init(vram);
    gpu_queue_reset_timed();

    gp0_state = 0;
    gp0_words_collected = gp0_words_needed = 0;
    gp0_next_source_addr = gp0_cmd_source_addr = 0xFFFFFFFFu;
    std::memset(gp0_cmd_buf, 0, sizeof(gp0_cmd_buf));

    polyline_color = polyline_prev_c = 0;
    polyline_prev_x = polyline_prev_y = polyline_semi_trans = polyline_has_prev = 0;
    vram_read_x = vram_read_y = vram_read_w = vram_read_h = vram_read_col = vram_read_row = 0;
    vram_write_x = vram_write_y = vram_write_w = vram_write_h = vram_write_col = vram_write_row = 0;
    vram_write_remaining = 0;
    vram_read_active = 0;
    source_ll_incomplete_terminator = source_ll_polyline_vertices = 0;

    texpage_x = texpage_y = semi_transparency = texpage_colors = dither_enabled = 0;
    gr_set_dither(0);

    draw_to_display = set_mask_bit = check_mask_bit = interlace_field = reverse_flag = texture_disable = 0;
    draw_area_left = draw_area_top = draw_area_right = draw_area_bottom = 0;
    draw_offset_x = draw_offset_y = 0;
    texture_window_value = 0;
    std::memset(split_trace_this, 0, sizeof(split_trace_this));
    std::memset(split_trace_last, 0, sizeof(split_trace_last));
    split_recent_left_age = split_recent_right_age = 255;

    hres2 = hres1 = vres = video_mode = 0;
    psx_video_timing_set_pal(0);

    display_depth = vertical_interlace = 0;
    display_disabled = 1;
    irq1_flag = dma_direction = lcf = 0;
    display_area_x = display_area_y = 0;
    h_display_x1 = 0x200;
    h_display_x2 = 0xC00;
    v_display_y1 = 0x10;
    v_display_y2 = 0x100;
    gpuread_latch = gpuread_data_last = 0;
    gpustat_poll_count = 0;
    s_d24_upload_x1 = s_d24_present_hold = s_d24_present_skip = s_d24_prev_disp_h = 0;

    gr_display_mode_changed();

    std::memset(s_d24_rows, 0, sizeof(s_d24_rows));
    s_d24_streaming = 0;
}

void gpu_init() {
    const char* model = std::getenv("PSX_GPU_DMA_MODEL");
    if (model && model[0]) {
        source_gpu_queue_enabled = 1;
        if (std::strcmp(model, "octoshock-2.2.2-vram-upload") == 0) {
            source_gpu_config = 1;
        } else if (std::strcmp(model, "octoshock-2.2.2-bounded-linked-list") == 0) {
            source_gpu_config = 2;
        } else if (std::strcmp(model, "octoshock-2.2.2-bounded-quad") == 0) {
            source_gpu_config = 3;
        } else {
            source_gpu_config = 0;
            psx_debug_fatal("invalid source GPU configuration");
        }
        if (!std::getenv("PSX_INPUT_ROUTE_FILE")) psx_debug_fatal("invalid source GPU configuration");
    } else {
        source_gpu_queue_enabled = 0;
        source_gpu_config = 0;
    }
    gpu_queue_reset_timed();
    source_ll_polyline_vertices = source_ll_incomplete_terminator = 0;
    source_gpu_runtime_set_dispatch_sink(gpu_source_dispatch);
    gr_source_texture_control(0, 0);
    gpu_reset_state(1);
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(video_mode);
}

void gpu_set_power_on_video_mode(int pal) {
    s_power_on_video_mode = pal ? 1 : 0;
    video_mode = s_power_on_video_mode;
    psx_video_timing_set_pal(video_mode);
}

uint16_t* gpu_get_vram() { return vram; }
uint16_t* gpu_get_vram_ptr() { return vram; }
uint32_t gpu_get_vram_bytes() { return sizeof(vram); }

uint16_t gpu_vram_peek(unsigned x, unsigned y) {
    if (x > 1023 || y > 511) return 0;
    return gr_vram_read(static_cast<int>(x), static_cast<int>(y));
}

int gpu_video_standard_is_pal() { return video_mode & 1; }
int gpu_display_is_interlaced() { return vertical_interlace & 1; }
int gpu_display_is_depth24() { return display_depth & 1; }

void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* h1, uint32_t* h2) {
    if (x1) *x1 = static_cast<uint32_t>(h_display_x1);
    if (x2) *x2 = static_cast<uint32_t>(h_display_x2);
    if (y1) *y1 = static_cast<uint32_t>(v_display_y1);
    if (y2) *y2 = static_cast<uint32_t>(v_display_y2);
    if (h1) *h1 = static_cast<uint32_t>(hres1);
    if (h2) *h2 = static_cast<uint32_t>(hres2);
}

void gpu_get_draw_area(GpuDrawArea* out) {
    if (!out) return;
    *out = {draw_area_left, draw_area_top, draw_area_right, draw_area_bottom, draw_offset_x, draw_offset_y};
}

int gpu_raster_skipped_row() {
    if (!vertical_interlace || !vres || draw_to_display) return -1;
    return (display_area_y + lcf) & 1;
}

uint32_t gpu_observer_video_state(GpuObserverVideoState* out) {
    if (out) {
        out->display_mode =
            static_cast<uint32_t>((hres1 & 3) | (vres & 1) << 2 | (video_mode & 1) << 3 | (display_depth & 1) << 4 |
                                  (vertical_interlace & 1) << 5 | (hres2 & 1) << 6);
        out->vertical_start = static_cast<uint32_t>(v_display_y1);
        out->vertical_end = static_cast<uint32_t>(v_display_y2);
        out->gpu_field = static_cast<uint32_t>(interlace_field);
        out->lcf = static_cast<uint32_t>(lcf);
    }
    return static_cast<uint32_t>(lcf);
}
