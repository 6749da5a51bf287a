// Frame timing rings: the latency ring, the presented-image ring and the GPU timeline, with the
// starvation watchdog's calls (no watchdog in this build). The guest cycle profile, which samples
// the CPU side, lives with the debug server (debug/guest_cycle_profile.h).
#pragma once

#include <cstddef>
#include <cstdint>

void starvation_watchdog_check();
void starvation_watchdog_heartbeat();
void starvation_ring_pc_sample();
void starvation_ring_record(uint32_t kind, uint32_t byte, uint32_t width, uint32_t ctrl, uint32_t stat,
                            uint32_t shift_active, uint32_t shift_remaining, uint32_t buffered, uint32_t ack_pending,
                            uint32_t ack_remaining, uint32_t bus_owner, uint32_t byte_index, uint32_t active_device,
                            uint32_t card_state, uint32_t pad_state, uint32_t slot, uint32_t timing_active);
void starvation_ring_reset();
uint64_t starvation_ring_total();
struct StarvationRecord {
    uint64_t sequence, cycle, microseconds;
    uint32_t function, store_pc;
    uint8_t kind, in_exception;
};
// 1 with the record of that sequence number while the ring holds it, else 0.
int starvation_ring_get(uint64_t sequence, StarvationRecord* out);

// Where the GPU timeline reads the guest's time: the current guest cycle and
// the host frame count. Start-up fills them; without them both read 0.
void frame_timing_set_sources(uint64_t (*guest_cycle)(), const uint64_t* frame_count);

// Latency ring: input, paced and swap times of the last 4,096 host frames, in performance-counter
// ticks (nanoseconds).
constexpr uint32_t kLatencyRingSize = 4096;
uint64_t latency_ring_frame_begin();
// 1 paced, 2 swap begins, 3 swap ended; the frame opened last.
void latency_ring_mark(int stage);
void latency_ring_restamp_input();
void latency_ring_set_backend(const char* name);
void latency_ring_set_present_mode(int mode);
uint64_t latency_ring_total();
// The summary object over the last `frames` frames (<= 0: 240) and the per-frame dump (< 1: 120);
// both return the length written.
int latency_ring_summary_json(char* buffer, size_t size, int frames);
int latency_ring_dump_json(char* buffer, size_t size, int frames);
// Tests drive the ring with their own ticks.
void latency_ring_set_clock(uint64_t (*now)(), uint64_t frequency);

// The presented-image ring: 600 thumbnails 120 rows high.
constexpr int kPresentImageSlots = 600;
constexpr int kPresentImageHeight = 120;
constexpr int kPresentImageMaxWidth = 720;
int present_image_ring_thumb_w(int width, int height);
int present_image_ring_accepting();
void present_image_ring_push(int frame, const uint8_t* pixels, int width, int stride, int flip);
void present_image_ring_push_argb(int frame, const uint32_t* pixels, int width, int height, int stride);
int present_image_ring_set_frozen(int on);
// 1 with the picture of that frame (or sequence), else 0; the caller frees *rgb.
int present_image_ring_get_rgb(int frame, uint8_t** rgb, int* w, int* h);
int present_image_ring_get_sequence_rgb(int sequence, uint8_t** rgb, int* w, int* h, int* frame);
void present_image_ring_span(int* oldest, int* newest, int* count);
void present_image_ring_sequence_span(int* oldest, int* newest);
int present_image_ring_frozen();

// The GPU timeline: the last 32,768 display, drawing, DMA and present events.
constexpr uint32_t kGpuTimelineSize = 32768;
struct GpuTimelineEvent {
    uint64_t cycle;
    uint32_t frame;
    int32_t a;
    int32_t b;
    uint8_t kind;
};
void gpu_timeline_note(int kind, int a, int b);
int gpu_timeline_set_frozen(int on);
uint64_t gpu_timeline_total();
int gpu_timeline_get(uint64_t sequence, GpuTimelineEvent* out);
const char* gpu_timeline_kind_name(int kind);

