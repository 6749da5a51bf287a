// Host time services shared by the core and its neighbours: a monotonic millisecond clock, precise
// sleeps and a wait for a deadline in performance-counter ticks that sleeps coarsely and spins the
// last fraction. Safe from any thread.
#pragma once

#include <cstdint>

uint64_t psx_host_mono_ms();
// Sleep the calling thread; 0 returns at once. Milliseconds are held to 1,000,000.
void psx_host_sleep_micros(uint32_t us);
void psx_host_sleep_ms(uint32_t ms);

// The performance counter and its ticks per second.
uint64_t psx_host_counter();
uint64_t psx_host_counter_frequency();

// Waits until the counter reaches deadline, at most max_ticks from now; the ticks waited. 0 at once
// for a zero argument or a deadline already reached.
uint64_t psx_host_wait_until(uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
// Sleeps until the counter reaches deadline, without a spin; the counter at wake-up, which a busy
// machine can leave well past the deadline.
uint64_t psx_host_sleep_until(uint64_t deadline);
// Microseconds worth sleeping at now before deadline (200 short of the time left when that exceeds
// 300, else 0: the rest is spun).
uint32_t psx_host_deadline_sleep_us(uint64_t now, uint64_t deadline, uint64_t frequency, uint64_t max_ticks);
