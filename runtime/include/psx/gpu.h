// The GPU as the rest of the system sees it: GP0/GP1 ports, GPUSTAT/GPUREAD, VRAM, start-up,
// the drawing-time model and the debug histories.
#pragma once

#include <cstdint>

// --- start-up and state ---
void gpu_init();
void gpu_set_power_on_video_mode(int pal);
void gpu_reset_state(int clear_vram);
uint16_t* gpu_get_vram();
uint16_t* gpu_get_vram_ptr();
uint32_t gpu_get_vram_bytes();
uint16_t gpu_vram_peek(unsigned x, unsigned y);
int gpu_video_standard_is_pal();
int gpu_display_is_interlaced();
int gpu_display_is_depth24();
void gpu_get_crtc_debug(uint32_t* x1, uint32_t* x2, uint32_t* y1, uint32_t* y2, uint32_t* hres1, uint32_t* hres2);

struct GpuDrawArea {
    int32_t left, top, right, bottom, offset_x, offset_y;
};
void gpu_get_draw_area(GpuDrawArea* out);

// -1 when no rows are skipped, else the row parity 480-line interlaced drawing leaves alone.
int gpu_raster_skipped_row();

struct GpuObserverVideoState {
    uint32_t display_mode, vertical_start, vertical_end, gpu_field, lcf;
};
uint32_t gpu_observer_video_state(GpuObserverVideoState* out);

// --- GP0 port ---
void gpu_write_gp0(uint32_t word);
void gpu_write_gp0_body(uint32_t word);
void gpu_set_gp0_source(uint32_t guest_addr);  // before every gpu_write_gp0; 0xFFFFFFFF when unknown
// gpu_set_gp0_source(guest_addr) and gpu_write_gp0(word) for a word that only opens a packet or joins
// one before its last word: 1 when it went so, nothing run or charged and the queue's room as it was;
// 0, nothing taken, for any other word.
int gpu_write_gp0_packet_word(uint32_t guest_addr, uint32_t word);
void gpu_set_gp0_linked_list_node(uint32_t node_addr, int skip);
uint32_t gpu_dma_vram_upload_words();
uint64_t gpu_get_gp0_count();
int gpu_gp0_command_word_count(uint32_t opcode);  // -1 polylines, 0 unknown
// The signed 11-bit field at bit 0 of a command word (vertex coordinates, drawing offsets).
inline int gpu_sign11(uint32_t v) { return static_cast<int>((v & 0x7FF) ^ 0x400) - 0x400; }
void gpu_get_gp0_stats(uint64_t* nop, uint64_t* fill, uint64_t* draw, uint64_t* env, uint64_t* copy);

// --- GP1, GPUSTAT, GPUREAD ---
void gpu_write_gp1(uint32_t word);
uint32_t gpu_read_gpustat();
// 1 while GPUSTAT shows state that moves with the devices' catch-up between their events: an
// interlaced field, the command queue's credit, the reference runtime's bits.
int gpu_status_follows_device_time();
// Cycles until GPUSTAT changes by itself: a running draw's end (or the start of one charged behind
// it) changes its ready bits, the next line its bit 31; 0xFFFFFFFF while neither comes.
uint32_t gpu_status_cycles_to_change();
// The same for the ready bits alone: a running draw's end, or the start of one charged behind it.
uint32_t gpu_draw_cycles_to_change();
uint32_t gpu_read_gpuread();
// The GPU's own clock, in Hz, for the video mode set.
uint32_t gpu_clock_hz();
// 1 while an image from the CPU goes to VRAM (GP0(A0h)'s data words).
int gpu_takes_image_words();
// 1 while the display's scanout leaves the GPU too little VRAM time to keep up with a block DMA of
// an image (console timing): it then writes a pixel a GPU clock. Measured with 640 pixels of 15
// bits a line; a narrower scanout, the lines outside the display range and VBlank leave it enough.
int gpu_scanout_starves_uploads();

// --- drawing-time model and queue queries ---
int gpu_queue_command_cost();
void gpu_set_draw_timing(int on);
int gpu_draw_timing();
int gpu_drawing_busy();  // 1 while the drawing-time model's last command still runs
int gpu_queue_has_space();
uint32_t gpu_queue_cycles_to_event();
// The light GPU queue of a reference GPU DMA model without the reference runtime: the scheduler
// hook credits it for the elapsed cycles and executes the words it has credit for.
void gpu_queue_service();
void gpu_queue_consume();
// Whether the GPU linked-list walker may send its next packet (1) or waits (0).
int gpu_dma_walk_ready();
// Readiness for the reference DMA model's linked-list walk: 1 ready, 0 not yet, -1 stall.
int gpu_dma_source_ll_ready();

// --- VBlank (per-frame GPU work and host presentation) ---
void gpu_vblank_tick();
void gpu_set_vblank_callback(void (*fn)());
void gpu_vblank_flush_present();
void gpu_vblank_clear_deferred_present();

// --- debug histories and counters ---
int gpu_get_a0_count();
int gpu_get_a0_history(int index, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* first_word,
                       uint32_t* second_word, uint32_t* word_count);
int gpu_get_a0_extra(int index, uint32_t* func, uint32_t* sp, uint32_t* ra, uint32_t* s1, uint32_t stack_words[10]);
int gpu_get_a0_src(int index, uint32_t* s2, uint32_t* a0, uint32_t* a1, uint32_t* frame);
uint64_t gpu_get_c0_total();
int gpu_get_c0_count();
int gpu_get_c0_history(int index, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h, uint32_t* func, uint32_t* sp,
                       uint32_t* s1, uint32_t* first_word, uint32_t* second_word, uint32_t* read_count);
uint32_t gpu_get_c0_frame(int index);

struct GpuShadedQuadRecord {
    int32_t x[4];
    int32_t y[4];
    uint32_t colour[4];
};
void gpu_arm_shaded_quad_capture();
int gpu_get_shaded_quad_capture(const GpuShadedQuadRecord** out);
uint32_t gpu_get_opcode_count(uint32_t opcode);
int psx_mod_texture_banks_supported();

void gpu_gp0_ring_set_frozen(int frozen);
uint64_t gpu_gp0_ring_total();
uint32_t gpu_gp0_ring_capacity();
uint32_t gpu_gp0_ring_max_words();
int gpu_gp0_ring_dump_frame(uint32_t frame, char* out, int size);
void gpu_gp0_ring_frame_span(uint32_t* first, uint32_t* last);

// --- perspective-correct texturing from the precision store ---
void gpu_texture_correction_set(int flag);
int gpu_texture_correction_enabled();
uint32_t gpu_texture_correction_hits();
void gpu_texture_correction_stats(uint64_t* attempts, uint64_t* armed, uint64_t* off, uint64_t* no_source,
                                  uint64_t* no_depth);
void gpu_pgxp_rederive_enable();

// --- display information and read-out ---
struct GpuDisplayInfo {
    uint32_t display_x, display_y;
    uint32_t width, height;
    uint32_t screen_height, screen_origin_y, top_cut;
    int32_t screen_offset_y;
    uint32_t depth24, disabled;
    uint32_t placed, canvas_width, canvas_height, place_x, place_y;
};
int gpu_get_display_info(GpuDisplayInfo* out);  // returns screen_offset_y
// The record's width alone (never 0), for the callers that ask it of every command.
uint32_t gpu_display_width();
void gpu_display_pixel_rgb(const GpuDisplayInfo* info, unsigned x, unsigned y, uint8_t* r, uint8_t* g, uint8_t* b);
void gpu_display_pixel_rgb_in(const uint16_t* vram_copy, const GpuDisplayInfo* info, unsigned x, unsigned y, uint8_t* r,
                              uint8_t* g, uint8_t* b);
uint32_t gpu_display_pixel_argb(const GpuDisplayInfo* info, unsigned x, unsigned y);
// Pixels 0..count-1 of displayed row y as gpu_display_pixel_argb gives them, in one call.
void gpu_display_row_argb(const GpuDisplayInfo* info, unsigned y, unsigned count, uint32_t* out);
int gpu_display_stage_placed(const GpuDisplayInfo* info, uint32_t* canvas);
void gpu_set_screen_kind(unsigned kind);
// The screen kind the read-out uses (PSX_SCREEN stands for the setting): 0 raw, 1 crt, 2 composite, 3 trinitron.
// Presenters that draw the VRAM picture themselves apply the same colour table.
unsigned gpu_screen_kind();

// --- 24-bit display (movies) ---
void depth24_note_copy(unsigned src_y, unsigned dst_y, unsigned height);
unsigned gpu_depth24_rgb_limit(unsigned x, unsigned width);
void gpu_depth24_upload_span_reset();
int gpu_depth24_present_hold_tick();
void gpu_depth24_on_savestate_loaded();
void gpu_set_depth24_crop_to_picture(int on);
int gpu_depth24_crop_to_picture();
void gpu_depth24_present_row(const GpuDisplayInfo* info, unsigned line, uint32_t* out, unsigned width);
int gpu_depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* out, unsigned width, unsigned right_crop);

// --- deferred presentation ---
int gpu_vblank_arm_deferred_present();
int gpu_vblank_present_pending();
void gpu_vblank_release_present_flush_guard();

// --- state section, render-pass checkpoints, cosimulation ---
uint32_t gpu_snapshot_bytes();
void gpu_snapshot_write(void* out);
int gpu_snapshot_validate(const void* data, uint32_t size);
int gpu_snapshot_read(const void* data, uint32_t size);
void gpu_snapshot_mask_present_helpers(void* block, uint32_t size);
// The drawing-time model as the machine's own record: the running draw's start and its credit, and
// when the DMA may send again, in guest cycles. A load without it finds no draw running.
constexpr uint32_t kGpuDrawTimingSnapshotBytes = 20;
void gpu_draw_timing_snapshot_write(uint8_t* out);
void gpu_draw_timing_snapshot_read(const uint8_t* in);
// The renderer's CLUT cache as the machine's own record: the CLUT it holds and its entries as
// loaded. A load without it (an older state) leaves the cache empty.
constexpr uint32_t kGpuClutCacheSnapshotBytes = 524;
void gpu_clut_cache_snapshot_write(uint8_t* out);
int gpu_clut_cache_snapshot_validate(const uint8_t* in);
void gpu_clut_cache_snapshot_read(const uint8_t* in);
int gpu_pass_checkpoint_save();
int gpu_pass_checkpoint_restore();
uint64_t gpu_pass_state_hash();
uint32_t gpu_cosim_snapshot_bytes();
void gpu_cosim_snapshot_write(void* out);
void gpu_cosim_dump(char* text, int size);

// VBlanks the GPU-status poll shortcut raised, and the drawing-offset Y range (lowest, highest,
// times set by GP0 E5) of the last frame that set one.
struct GpuVblankDebug {
    uint64_t pollhack_vblanks;
    int32_t doff_min_last, doff_max_last;
    uint32_t doff_cnt_last;
};
void gpu_get_vblank_debug(GpuVblankDebug* out);
