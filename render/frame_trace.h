// The frame trace: one record per attempt to render an extra frame by re-running the guest (a
// stereo eye pair), with its stage times, draw counts and outcome, kept in a ring that the debug
// server exports as JSON, Chrome trace events or CSV. Off unless PSX_FRAME_TRACE switches it on.
// Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr int kFrameTraceStages = 33;
constexpr uint32_t kFrameTraceMaxCapacity = 4096;

enum FrameTraceFlag : uint32_t {
    kFrameTracePublished = 1,
    kFrameTraceStale = 2,
    kFrameTraceShed = 4,
    kFrameTraceFailed = 8,
    kFrameTraceXrEmpty = 16,
    kFrameTraceScene = 32,
    kFrameTraceIo = 64,
    kFrameTraceNoTelemetry = 128,
    kFrameTraceBaselineReused = 256,
    kFrameTraceXrRepeat = 512,
};

struct FrameTraceRecord {
    uint64_t seq;
    uint64_t open_ms;
    uint64_t guest_frame;
    uint64_t guest_cycle;
    uint64_t attempt;
    uint64_t pair_id;
    uint64_t pair_age_ms;
    uint32_t stages[kFrameTraceStages];
    uint32_t shed;
    uint32_t shed_ms;
    uint32_t prims;
    uint32_t tex_prims;
    uint32_t prims_l;
    uint32_t prims_r;
    uint32_t tex_prims_l;
    uint32_t tex_prims_r;
    uint32_t cycles_l;
    uint32_t cycles_r;
    uint32_t vram_leaks;
    uint64_t tex_bytes;
    uint32_t gpu_scene_us;
    uint32_t gpu_present_us;
    uint32_t gpu_sample_age_frames;
    uint32_t xr_display_delta_us;
    uint32_t flags;
    int32_t eye_failed;
    uint8_t source;
    uint8_t xr_submit_fresh;
    char note[24];
    char failure[24];
};

void psx_frame_trace_configure_from_env();
int psx_frame_trace_enabled();
int psx_frame_trace_set_enabled(int on);
void psx_frame_trace_set_clock(uint64_t (*clock_ms)());
void psx_frame_trace_reset();
void psx_frame_trace_session(const char* runtime_name, uint32_t target_period_us);

int psx_frame_trace_open();
void psx_frame_trace_add(int stage, uint32_t microseconds);
void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle);
void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms);
void psx_frame_trace_draw(int eye, uint32_t prims, uint32_t tex_prims);
void psx_frame_trace_eye_cycles(int eye, uint32_t cycles);
void psx_frame_trace_gpu(uint64_t tex_bytes, uint32_t vram_leaks);
void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames);
void psx_frame_trace_result(int published, int64_t pair_id, int eye_failed, const char* reason);
void psx_frame_trace_source(uint8_t value);
void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh);
void psx_frame_trace_flag(uint32_t bits);
void psx_frame_trace_note(const char* text);
void psx_frame_trace_io(const char* text);
void psx_frame_trace_commit();

uint32_t psx_frame_trace_capacity();
uint64_t psx_frame_trace_committed();
uint64_t psx_frame_trace_dropped();
uint64_t psx_frame_trace_missing();
int psx_frame_trace_read(FrameTraceRecord* buffer, int max_records);
const char* psx_frame_trace_stage_name(int index);
char* psx_frame_trace_flag_names(uint32_t flags, char* out, int size);
// The writers render the last `last` records (0: all held), oldest first, and return the length
// the whole text needs; a null out only measures, and a result not below size means truncation.
int psx_frame_trace_to_json(char* out, int size, int last);
int psx_frame_trace_to_csv(char* out, int size, int last);
int psx_frame_trace_to_chrome_json(char* out, int size, int last);
