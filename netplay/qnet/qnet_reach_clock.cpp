/*
 * Reads time through an atomic function pointer, loaded once per call so a concurrent install
 * cannot null it between test and call.
 */
#include "netplay/qnet/qnet_reach_clock.h"

#include <atomic>

#include "netplay/qnet/qnet_os.h"

namespace {
std::atomic<QNetReachClockFn> s_clock{nullptr};
}

void qnet_reach_clock_install(QNetReachClockFn now) { s_clock.store(now); }

uint64_t qnet_reach_now_ms() {
    const QNetReachClockFn f = s_clock.load();
    return f ? f() : qnet_os_monotonic_ms();
}
