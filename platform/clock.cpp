/*
 * Reads CLOCK_MONOTONIC and sleeps on it. The sleeps turn their goal into an absolute time through
 * to_timespec, so a retry after a signal does not lengthen the wait. sleep_until_ns relies on the
 * kernel's timer alone, while wait_until_ns finishes by polling the clock.
 */
#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace platform {

namespace {
constexpr uint64_t kSpinNs = 300'000;    // spin the last 300 us
constexpr uint64_t kMarginNs = 200'000;  // wake 200 us early from a sleep

timespec to_timespec(uint64_t ns) {
    timespec ts;
    ts.tv_sec = time_t(ns / 1'000'000'000u);
    ts.tv_nsec = long(ns % 1'000'000'000u);
    return ts;
}
}  // namespace

uint64_t mono_ns() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1'000'000'000u + uint64_t(ts.tv_nsec);
}

uint64_t mono_ms() { return mono_ns() / 1'000'000u; }

void sleep_micros(uint64_t us) {
    if (us == 0) return;
    const timespec abs = to_timespec(mono_ns() + us * 1000u);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &abs, nullptr) == EINTR) {
    }
}

uint64_t wait_until_ns(uint64_t deadline_ns) {
    const uint64_t start = mono_ns();
    uint64_t now = start;
    // A deadline already past skips the loop and returns 0. With 1,000 us to go the thread sleeps
    // about 800, then polls for the last 200; an interrupted sleep just goes round again.
    while (now < deadline_ns) {
        const uint64_t remaining = deadline_ns - now;
        if (remaining > kSpinNs) {
            const timespec abs = to_timespec(deadline_ns - kMarginNs);
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &abs, nullptr);
        }
        now = mono_ns();
    }
    return now - start;
}

uint64_t sleep_until_ns(uint64_t deadline_ns) {
    const timespec abs = to_timespec(deadline_ns);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &abs, nullptr) == EINTR) {
    }
    return mono_ns();
}

}  // namespace platform
