// GPU register state shared by the files of the GPU module (one module, several files).
#pragma once

#include <cstdint>

#include "psx/gpu.h"
#include "psx/gpu_widescreen.h"
#include "psx/source_gpu_runtime.h"

// Drawing time and the timed FIFO.
struct GpuQueue {
    uint32_t words[16];
    uint32_t sources[16];
    uint16_t ranks[16];
    uint32_t count;
    int32_t credit;  // half-cycles, at most 256
    uint64_t last_cycle;
};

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

// The GPU's one record. gpu_init powers it on and GP1 reset resets the registers (gpu_reset_state);
// the host's settings (power-on video standard, drawing-time model, 24-bit crop, texture
// correction) and the counters and census run on.
struct GpuState {
    uint16_t vram[1024 * 512];

    // Drawing environment (GP0 E1-E6).
    int32_t texpage_x, texpage_y, semi_transparency, texpage_colors, dither_enabled, draw_to_display, texture_disable;
    // GP1(09h) bit 0: whether GP0(E1h) bit 11 may set texture_disable.
    int32_t texture_disable_allowed;
    // GP0(E1h) bits 12 and 13: textured rectangles run their texels backwards in x (bit 0), y (bit 1).
    int32_t rect_flip;
    uint32_t texture_window_value;
    int32_t draw_area_left, draw_area_top, draw_area_right, draw_area_bottom;
    int32_t draw_offset_x, draw_offset_y;
    int32_t set_mask_bit, check_mask_bit;

    // Display control (GP1).
    int32_t display_area_x, display_area_y;
    int32_t h_display_x1 = 0x200, h_display_x2 = 0xC00, v_display_y1 = 0x10, v_display_y2 = 0x100;
    int32_t hres1, hres2, vres, video_mode, display_depth, vertical_interlace, reverse_flag, display_disabled = 1,
                                                                                             irq1_flag, dma_direction;
    int32_t power_on_video_mode;

    // Field and status.
    int32_t lcf, interlace_field;
    uint32_t gpustat_poll_count;
    uint32_t gpuread_latch, gpuread_data_last;

    // GP0 command collection.
    int32_t gp0_state;
    uint32_t gp0_cmd_buf[16];
    int32_t gp0_words_needed, gp0_words_collected;
    uint32_t gp0_cmd_source_addr = 0xFFFFFFFFu, gp0_next_source_addr = 0xFFFFFFFFu;
    uint16_t gp0_ot_rank = 0xFFFF;
    // While a command executes: what the widescreen layer's ws_primitives_plain answered for it
    // (0 between commands, where its geometry entries are asked).
    int32_t ws_plain_command;
    uint64_t gp0_write_count;
    int32_t polyline_has_prev;
    uint16_t polyline_color, polyline_prev_c;
    // The same colours at 24 bits for a shaded polyline; used while they still reduce to the 15-bit ones.
    uint32_t polyline_color24, polyline_prev_c24;
    int32_t polyline_prev_x, polyline_prev_y, polyline_semi_trans;

    // Transfer windows.
    uint16_t vram_write_x, vram_write_y, vram_write_w, vram_write_h, vram_write_col, vram_write_row;
    uint32_t vram_write_remaining;
    uint16_t vram_read_x, vram_read_y, vram_read_w, vram_read_h, vram_read_col, vram_read_row;
    int32_t vram_read_active;

    // Drawing time and the timed FIFO.
    int32_t gpu_draw_timing_on;
    int32_t gpu_draw_credit;
    int32_t console_timing;  // PSX_CONSOLE_TIMING: draws take time and the busy bits show it
    uint64_t gpu_draw_cycle, gpu_dma_resume_at;
    int32_t source_gpu_queue_enabled, source_gpu_config;
    GpuQueue gpu_queue;
    int32_t gpu_queue_quad_second;
    int32_t gpu_walk_quad_pending, gpu_walk_quad_floor;
    int32_t source_ll_polyline_vertices, source_ll_incomplete_terminator;

    // 24-bit display tracking.
    int32_t d24_upload_x1, d24_present_hold, d24_present_skip, d24_prev_disp_h;
    uint8_t d24_rows[512];
    int32_t d24_streaming, d24_crop;

    // Perspective-correct texturing and the projection correction of wide native scenes.
    int32_t texture_correction_enabled;
    int32_t native_wide_projection_correction;
    uint64_t native_wide_projection_vertices;

    // Recent display origins (GP1 0x05).
    int32_t ws_fb_base[4];
    int32_t ws_fb_n;
    // Draw-area top rows whose wide margins were cleared in this frame (or background generation).
    uint64_t ws_margin_stamp;
    uint32_t ws_margin_rows[32];

    // Per-frame statistics and the split-screen trace.
    int32_t doff_min_this = 0x7FFFFFFF, doff_max_this = -0x7FFFFFFF, doff_cnt_this, doff_min_last, doff_max_last,
            doff_cnt_last;
    uint8_t split_trace_this[6], split_trace_last[6];
    uint16_t split_recent_display_w, split_recent_display_h;
    uint8_t split_recent_left_age = 255, split_recent_right_age = 255;

    // GP0 counters.
    uint32_t gp0_opcode_count[256];
    uint64_t gp0_nop_count, gp0_fill_count, gp0_draw_count, gp0_copy_count, gp0_env_count;
    uint64_t pollhack_vblank_count;

    // Census ring of drawing commands, allocated on first use.
    int32_t ws_census_on = 1;
    WsCensusRecord* ws_census;
    uint64_t ws_census_seq;
};
// The GPU's state, asked for by every GP0 word and DMA step: read in place rather than through a call.
extern GpuState g_gpu_state;
inline GpuState& gpu_state() { return g_gpu_state; }

// Functions shared inside the module.
void gpu_queue_reset_timed();  // empties the timed FIFO at reset
// 1 while a draw runs and words sent after it wait for it (a command charged behind it, or a part of one).
int gpu_words_wait_behind_draw();
// The display's width in pixels by GP1(08h): 256, 320, 368, 512 or 640.
int gpu_nominal_width(const GpuState& gpu);
// GPUSTAT bit 31 now; cycles_to_change (when given) gets the cycles until it next changes by
// itself, 0xFFFFFFFF when only a device event or a command changes it.
uint32_t gpu_line_bit(uint32_t* cycles_to_change);
// Every change of the field, the display mode or its vertical range calls this: the bit worked out
// last no longer holds.
void gpu_line_bit_forget();
void gp0_execute_command();
void gp0_dispatch_command(uint8_t op);
void gp0_commit_cpu_to_vram();
int gp0_command_word_count(uint32_t opcode);
// A vertex word's X and Y (X 16 bits wide where the widescreen layer says so).
inline void parse_vertex(uint32_t word, int* x, int* y) {
    *y = gpu_sign11(word >> 16);
    *x = !g_gpu_state.ws_plain_command && g_gpu_ws.ws_wide_vertex_words() ? static_cast<int16_t>(word & 0xFFFFu)
                                                                           : gpu_sign11(word);
}
uint16_t gpu_color15(uint32_t word);
// A shaded line's vertex colour as the backends get it: 24-bit 0x00BBGGRR, since the console
// interpolates the full 8 bits and takes 5 only at each pixel.
uint32_t gpu_line_colour(uint32_t word);
// The 24-bit colour kept beside a 15-bit one, or the 15-bit one's levels when the two differ.
uint32_t gpu_line_colour_kept(uint32_t colour24, uint16_t colour15);
// The reference runtime's dispatch sink and its two draws; each answers the extra drawing cost.
int gpu_source_dispatch(const SourceGpuRelease* release);
int gpu_source_draw_block(const uint32_t* words);
int gpu_source_draw_triangle(const uint32_t* words, int second);

// Debug-history hooks (written by GP0 and GPUREAD).
void gpu_debug_reset_histories();
int gpu_debug_a0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);  // returns the slot or -1
void gpu_debug_a0_word(int slot, uint32_t word);
void gpu_debug_c0_begin(uint16_t x, uint16_t y, uint16_t w, uint16_t h);
void gpu_debug_c0_word(uint32_t word, int ended);
// Records a shaded quad while the debug capture is armed (at most 32).
void gpu_debug_capture_shaded_quad(const int x[4], const int y[4], const uint32_t colour[4]);
