// Video timing (NTSC/PAL), VBlank edges and the SPU sample event.
#pragma once

#include <cstdint>

extern uint32_t g_psx_vblank_cycles;    // 564,480 NTSC, 677,376 PAL; console timing whole lines
extern uint32_t g_psx_hblank_cycles;    // 2,146 / 2,157; console timing 2,172 / 2,167
extern uint32_t g_psx_lines_per_frame;  // 263 / 314
extern uint64_t g_vblank_raise_count;

// Video clocks per dot of the display width in force (10, 8, 5, 4 for hres 0-3; 7 for 368 dots);
// one video clock is 7/11 of a CPU cycle.
extern uint32_t g_psx_dot_video_clocks;
// Video clocks per line (3,413 NTSC, 3,406 PAL).
extern uint32_t g_psx_line_video_clocks;
// Cycles at the end of each line that the counters' HBlank takes: the part of the line the
// horizontal display range (GP1(06h)) leaves uncovered, 543 for the usual 2,560 clocks; a whole
// line when the range is empty, an HBlank that never ends.
extern uint32_t g_psx_hblank_length_cycles;

int psx_video_timing_set_pal(int pal);
void psx_video_timing_set_dot_width(int hres1, int hres2);
// The horizontal display range in video clocks (GP1(06h) X1 and X2).
void psx_video_timing_set_display_range(uint32_t x1, uint32_t x2);
// Under console timing (PSX_CONSOLE_TIMING): whether HBlank or VBlank is on `since` cycles after
// the last VBlank edge, and how many cycles that state lasts from there.
bool psx_video_timing_console();
bool psx_video_timing_in_hblank(uint32_t since, uint32_t* left);
bool psx_video_timing_in_vblank(uint32_t since, uint32_t* left);
int psx_video_timing_is_pal();
uint32_t psx_video_timing_generation();

// Device interface of the VBlank source.
void interrupts_advance_cycles(uint32_t cycles);
void interrupts_service_scheduled_events();
void fire_vblank_edge();
uint32_t interrupts_cycles_to_vblank();
uint32_t interrupts_get_cycles_since_vblank();
void interrupts_set_cycles_since_vblank(uint32_t cycles);
// Nearest interrupt the guest has enabled in I_MASK.
uint32_t cycles_to_next_event();

// SPU sample boundaries (768 guest cycles).
uint32_t psx_spu_sample_event_cycles_to_next();
void psx_spu_sample_event_service();
void psx_set_midframe_audio_pump(void (*pump)());

uint64_t interrupts_cosim_hash(uint64_t hash);
void interrupts_cosim_dump(uint32_t* out_cycles_since_vblank, uint32_t* out_in_exception);

// Counters of the SPU sample event.
extern uint64_t g_spu_sample_deadline_queries, g_spu_sample_enabled_queries, g_spu_sample_mode_rejects,
    g_spu_sample_pump_null_rejects, g_spu_sample_ctrl_rejects, g_spu_sample_service_checks,
    g_spu_sample_enabled_services, g_spu_sample_service_pumps, g_spu_sample_raw_boundaries,
    g_spu_sample_deferred_mismatches;
extern uint32_t g_spu_sample_last_query_phase, g_spu_sample_last_query_delta, g_spu_sample_last_service_phase;
