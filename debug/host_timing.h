// Host timing recorders: a microsecond clock, a lock-free ring of short host activities (spans)
// tagged with the guest frame, a lock-free ring of one stamp per presented frame with the process's
// page faults and read volume, and an inert statistical sampler. Safe from any thread.
#pragma once

#include <cstdint>

constexpr int kHostSpanRing = 65536;
// Resident in full once wrapped: about four minutes of frames at 60 Hz (0.8 MB), not half an hour.
constexpr int kHostFrameStampRing = 16384;
constexpr uint32_t kHostSamplerRing = 1048576;

// Microseconds of CLOCK_MONOTONIC since the first call.
uint64_t host_clock_us();

struct HostSpanRecord {
    uint64_t start_us;
    uint32_t duration_us;
    uint32_t frame;
    int32_t arg;
    uint16_t kind;
    uint16_t on_main;
};

uint64_t host_span_begin();
// Records the span from start_us to now unless it is shorter than 50 µs.
void host_span_end(int kind, uint64_t start_us, int arg);
void host_span_record(int kind, uint64_t start_us, uint64_t duration_us, int arg);
uint64_t host_span_total();
// 1 with the record while seq is held and not being written.
int host_span_get(uint64_t seq, HostSpanRecord* out);
const char* host_span_kind_name(int kind);

// One stamp per presented frame, from the thread that presents.
void host_frame_stamp(int frame, int value, int value2);
uint64_t host_frame_stamp_total();
int host_frame_stamp_get(uint64_t seq, int* frame, uint64_t* time_us, int* value, int* value2, uint32_t* page_faults,
                         uint32_t* read_kib);

struct HostSample {
    uint64_t pc;
    uint32_t frame;
    uint32_t pass;
};
// The statistical sampler has no source in this build: it never starts and holds no samples.
void host_sampler_start();
int host_sampler_supported();
const void* host_sampler_image_base();
uint64_t host_sampler_seq();
int host_sampler_get(uint64_t seq, HostSample* out);
