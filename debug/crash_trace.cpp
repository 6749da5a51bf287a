#include "debug/crash_trace.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "debug/crash_report.h"

namespace {
std::atomic<const char*> s_exit_origin{nullptr};

void on_stop_signal(int sig) {
    const char* origin = sig == SIGINT ? "signal_sigint" : "signal_sigterm";
    s_exit_origin.store(origin);
    _exit(0);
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

void bios_phase_report_install() {}
