// The monotonic clock of the reachability services (beacon listener, host port, host relay). Tests
// move it to show ages and retry delays measured in seconds without waiting for them.
#pragma once

#include <cstdint>

using QNetReachClockFn = uint64_t (*)();

// Null restores qnet_os_monotonic_ms.
void qnet_reach_clock_install(QNetReachClockFn now);
uint64_t qnet_reach_now_ms();
