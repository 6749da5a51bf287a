// The guest cycle profile: where guest time went, sampled every PSX_GCP_PERIOD guest cycles
// (default 4,096) from the cycle clock's sample hook into a ring of 524,288 samples.
#pragma once

#include <cstdint>

struct GuestCycleProfileSample {
    uint64_t cycle;
    uint32_t frame;
    uint32_t block;
    uint32_t function;
    uint32_t ra;
    uint32_t native;
    uint32_t dispatch;
    uint32_t weight;
    uint8_t phase;
    uint8_t flags;  // bit 0: an exception was being handled
};

constexpr uint32_t kGuestCycleProfileCapacity = 524288;

// Installs the sampler as the cycle clock's sample hook; returns its period (0: the clock never
// samples).
int guest_cycle_profile_install();
uint32_t guest_cycle_profile_period();
uint64_t guest_cycle_profile_total();
uint32_t guest_cycle_profile_capacity();
uint64_t guest_cycle_profile_oldest();
int guest_cycle_profile_get(uint64_t sequence, GuestCycleProfileSample* out);
// Writes the samples of frames first_frame..last_frame as CSV; 0 when the file cannot be written.
int guest_cycle_profile_write_csv(const char* path, uint32_t first_frame, uint32_t last_frame, uint64_t* out_count,
                                  uint64_t* out_weight_sum);
