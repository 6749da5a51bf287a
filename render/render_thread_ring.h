// The OpenGL render thread: one producer (the emulation thread) writes command records into a byte
// ring, one consumer (the render thread) hands them to an executor in order. Frame boundaries bound
// how far the producer runs ahead; a hold gives the GL context back to the producer for a while.
#pragma once

#include <cstdint>

struct RenderThreadConfig {
    uint64_t ring_size;  // a power of two, at least 1 MiB
    int32_t max_frames;  // frames-ahead limit; 0 or less counts as 1
    void (*exec)(void* user, const struct RenderThreadCommand* record, const void* payload);
    void (*context)(void* user, int32_t acquire);  // 1: make the context current here, 0: release it
    void* user;
    uint64_t (*tick)(void* user, uint64_t now_ns);  // optional; the next wanted tick time, 0 none
};

// Record header, 16 bytes at a 16-byte aligned ring offset; the payload follows.
struct RenderThreadCommand {
    uint32_t size;  // whole record, a multiple of 16
    uint16_t op;    // 1..44 commands; 0 frame boundary (flags 0x8000) or wrap filler
    uint16_t flags;
    uint32_t payload_len;
    uint32_t seq;  // fillers carry 0
};
static_assert(sizeof(RenderThreadCommand) == 16, "the record header is 16 bytes");

constexpr uint16_t kRtFrameBoundaryFlag = 0x8000;

struct RenderThreadStats {
    uint64_t records, bytes, frames_produced, frames_consumed, acquires, releases, oversize;
    uint64_t backpressure_waits, ring_full_waits;
    uint64_t backpressure_ns, ring_full_ns, acquire_ns, render_busy_ns, render_idle_ns;
    uint64_t ring_high_water;
    // Frames the producer ran past its limit because the render thread was drawing generated frames,
    // the time spent drawing them, and the producer's waits that began while it did.
    uint64_t aside_frames, aside_ns, aside_wait_ns;
    int32_t max_frames, active, held;
};

struct RenderThreadAcquireEvent {
    uint64_t frame;  // frames produced when the hold began
    uint64_t wait_ns;
    const char* reason;
};

int rt_start(const RenderThreadConfig* config);
void rt_stop();
int rt_running();
int rt_held();
int rt_on_render_thread();
void* rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_len);
void rt_cmd_commit();
void rt_frame_end();
void rt_drain();
void rt_acquire(const char* reason);
void rt_release();
void rt_tick_at(uint64_t time_ns);
int64_t rt_frames_ahead();
uint64_t rt_backpressure_events();
uint64_t rt_render_idle_ns();
uint64_t rt_now_ns();
// Render thread only: work the producer never waits for (a generated frame). While it lasts the
// producer may run up to 4 frames past its limit, and the frames it made meanwhile stay excused
// until the render thread has passed them.
void rt_aside_begin();
void rt_aside_end();
void rt_get_stats(RenderThreadStats* out);
int rt_acquire_events(RenderThreadAcquireEvent* out, int max);
