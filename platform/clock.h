// Monotonic clock and precise sleeps.
#pragma once

#include <cstdint>

namespace platform {

// Nanoseconds of CLOCK_MONOTONIC.
uint64_t mono_ns();
// Milliseconds of the same clock.
uint64_t mono_ms();
// Sleeps at least us microseconds; 0 returns at once.
void sleep_micros(uint64_t us);
// Sleeps until the monotonic clock reaches deadline_ns: coarse sleep first, then a short spin
// so the deadline is met within the clock's resolution. Returns the nanoseconds waited.
uint64_t wait_until_ns(uint64_t deadline_ns);
// Sleeps until the monotonic clock reaches deadline_ns, without a spin; returns the clock at wake-up,
// which on a busy machine can be well past the deadline (the wait for a processor after the timer).
uint64_t sleep_until_ns(uint64_t deadline_ns);

}  // namespace platform
