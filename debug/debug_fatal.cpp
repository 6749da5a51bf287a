// Fatal emulation errors: record the report once, then keep the debug server answering.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "debug/crash_report.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"

const char* g_psx_fatal_reason = nullptr;

namespace {
int s_halted = 0;
}

[[noreturn]] void psx_fatal_halt(const char* message) {
    if (!s_halted) {
        s_halted = 1;
        g_psx_fatal_reason = message ? message : "(fatal)";
        psx_crash_trace_dump(g_psx_fatal_reason);
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) std::exit(1);
    std::fprintf(stderr,
                 "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
                 "queries.\n",
                 g_psx_fatal_reason, port);
    std::fflush(stderr);
    for (;;) {
        // The run has already failed: Ctrl+C or SIGTERM ends it with the fatal status.
        if (psx_crash_trace_stop_signal()) std::exit(1);
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
