#include "debug/crash_trace.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "debug/crash_report.h"

namespace {
std::atomic<const char*> s_exit_origin{nullptr};
std::atomic<int> s_stop_signal{0};
std::atomic<bool> s_stop_polled{false};

// Only async-signal-safe work here. Once a run loop polls for the request, the program ends
// through its own shutdown at the next poll point; before that, or when a second request comes,
// it ends at once.
void on_stop_signal(int sig) {
    s_exit_origin.store(sig == SIGINT ? "signal_sigint" : "signal_sigterm");
    if (!s_stop_polled.load() || s_stop_signal.exchange(sig) != 0) _exit(0);
}

// A run that ends without a fatal stop still leaves its report.
void report_at_exit() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
}
}  // namespace

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin.store(origin);
}

const char* psx_crash_trace_exit_origin() { return s_exit_origin.load(); }

void psx_crash_trace_install_handlers() {
    struct sigaction sa {};
    sa.sa_handler = on_stop_signal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    std::atexit(report_at_exit);
}

void psx_crash_trace_poll_stop_signals() { s_stop_polled.store(true); }

int psx_crash_trace_stop_signal() { return s_stop_signal.load(); }

const char* psx_crash_trace_stop_signal_name() {
    const int sig = s_stop_signal.load();
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : nullptr;
}
