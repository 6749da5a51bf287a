// GPU register state shared by the files of the GPU module (one module, several files).
#pragma once

#include <cstdint>

#include "psx/gpu.h"

extern uint16_t vram[1024 * 512];

// Drawing environment (GP0 E1-E6).
extern int32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display,
    texture_disable;
extern uint32_t texture_window_value;
extern int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
extern int32_t draw_offset_x, draw_offset_y;
extern int32_t set_mask_bit, check_mask_bit;

// Display control (GP1).
extern int32_t display_area_x, display_area_y;
extern int32_t h_display_x1, h_display_x2, v_display_y1, v_display_y2;
extern int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag, display_disabled,
    irq1_flag, dma_direction;
extern int32_t s_power_on_video_mode;

// Field and status.
extern int32_t lcf, interlace_field;
extern uint32_t gpustat_poll_count;
extern uint32_t gpuread_latch, gpuread_data_last;

// GP0 command collection.
extern int32_t gp0_state;
extern uint32_t gp0_cmd_buf[16];
extern int32_t gp0_words_needed, gp0_words_collected;
extern uint32_t gp0_cmd_source_addr, gp0_next_source_addr;
extern uint16_t gp0_ot_rank;
extern uint64_t gp0_write_count;
extern int32_t polyline_has_prev;
extern uint16_t polyline_color, polyline_prev_c;
extern int32_t polyline_prev_x, polyline_prev_y, polyline_semi_trans;

// Transfer windows.
extern uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
extern uint32_t vram_write_remaining;
extern uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
extern int32_t vram_read_active;

// Drawing time and the timed FIFO.
struct GpuQueue {
    uint32_t words[16];
    uint32_t sources[16];
    uint16_t ranks[16];
    uint32_t count;
    int32_t credit;  // half-cycles, at most 256
    uint64_t last_cycle;
};
extern int32_t gpu_draw_timing_on;
extern int32_t gpu_draw_credit;
extern uint64_t gpu_draw_cycle, gpu_dma_resume_at;
extern int32_t source_gpu_queue_enabled, source_gpu_config;
extern GpuQueue gpu_queue;
extern int32_t gpu_queue_quad_second;
extern int32_t gpu_walk_quad_pending, gpu_walk_quad_floor;
extern int32_t source_ll_polyline_vertices, source_ll_incomplete_terminator;

// 24-bit display tracking.
extern int32_t s_d24_upload_x1, s_d24_present_hold, s_d24_present_skip, s_d24_prev_disp_h;
extern uint8_t s_d24_rows[512];
extern int32_t s_d24_streaming, s_d24_crop;

// Recent display origins (GP1 0x05).
extern int32_t ws_fb_base[4];
extern int32_t ws_fb_n;

// Per-frame statistics and the split-screen trace.
extern int32_t g_doff_min_this, g_doff_max_this, g_doff_cnt_this, g_doff_min_last, g_doff_max_last, g_doff_cnt_last;
extern uint8_t split_trace_this[6], split_trace_last[6];
extern uint16_t split_recent_display_w, split_recent_display_h;
extern uint8_t split_recent_left_age, split_recent_right_age;

// GP0 counters.
extern uint32_t gp0_opcode_count[256];
extern uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_copy_count, gp0_env_count;
extern uint64_t g_pollhack_vblank_count;

// Census ring of drawing commands.
struct WsCensusRecord {
    uint32_t frame;
    uint32_t src_addr;
    uint16_t cam_x, cam_y;
    uint16_t x, y;
    uint16_t xmin, xmax;
    uint16_t base_x;
    uint8_t opcode;
    uint8_t tagged;
};
static_assert(sizeof(WsCensusRecord) == 24);
constexpr uint32_t kWsCensusCapacity = 2097152;
extern int32_t ws_census_on;
extern WsCensusRecord* ws_census;
extern uint64_t ws_census_seq;

// Functions shared inside the module.
void gpu_queue_reset_timed();  // reset step 4
void gp0_execute_command();
void gp0_dispatch_command(uint8_t op);
void gp0_commit_cpu_to_vram();
int gp0_command_word_count(uint32_t opcode);
void parse_vertex(uint32_t word, int* x, int* y);
uint16_t gpu_color15(uint32_t word);
void gpu_source_dispatch(const uint32_t* words, int count, int kind);

// Debug-history hooks (written by GP0 and GPUREAD).
void gpu_debug_reset_histories();
int gpu_debug_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);  // returns the slot or -1
void gpu_debug_a0_word(int slot, uint32_t word);
void gpu_debug_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_debug_c0_word(uint32_t word, int ended);
// Records a shaded quad while the debug capture is armed (at most 32).
void gpu_debug_capture_shaded_quad(const int x[4], const int y[4], const uint32_t colour[4]);
