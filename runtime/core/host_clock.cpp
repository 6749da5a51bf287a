// The clock is CLOCK_MONOTONIC in nanoseconds, so the counter needs no one-time set-up and a sleep
// needs no per-thread timer: clock_nanosleep is already precise.
#include "psx/host_clock.h"

#include <algorithm>

#include "platform/clock.h"

namespace {
constexpr uint64_t kNsPerSecond = 1'000'000'000u;
constexpr uint32_t kSpinBelowUs = 300;
constexpr uint32_t kWakeEarlyUs = 200;
}  // namespace

uint64_t psx_host_mono_ms() { return platform::mono_ms(); }

void psx_host_sleep_micros(uint32_t us) { platform::sleep_micros(us); }

void psx_host_sleep_ms(uint32_t ms) { platform::sleep_micros(uint64_t(std::min<uint32_t>(ms, 1'000'000u)) * 1000u); }

uint64_t psx_host_counter() { return platform::mono_ns(); }

uint64_t psx_host_counter_frequency() { return kNsPerSecond; }

uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (now >= deadline || frequency == 0 || max_ticks == 0) return 0;
    const uint64_t remaining = std::min({deadline - now, max_ticks, frequency});
    const auto us = uint32_t(double(remaining) * 1'000'000.0 / double(frequency));
    return us > kSpinBelowUs ? us - kWakeEarlyUs : 0;
}

uint64_t psx_host_sleep_until(uint64_t deadline) { return platform::sleep_until_ns(deadline); }

uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks) {
    if (deadline == 0 || frequency == 0 || max_ticks == 0) return 0;
    const uint64_t start = psx_host_counter();
    if (start >= deadline) return 0;
    if (deadline - start > max_ticks) deadline = start + max_ticks;
    for (uint64_t now = start; now < deadline; now = psx_host_counter()) {
        if (const uint32_t us = psx_host_deadline_sleep_us(now, deadline, frequency, max_ticks))
            psx_host_sleep_micros(us);
    }
    return psx_host_counter() - start;
}
