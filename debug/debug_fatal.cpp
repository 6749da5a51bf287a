// Fatal emulation errors: record the report once, say why on standard error, then keep the debug
// server answering.
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "debug/crash_report.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "platform/log.h"

const char* g_psx_fatal_reason = nullptr;

namespace {
int s_halted = 0;

// The reason's first line: some reasons carry a register dump or advice below it, which the files
// keep in full.
std::string first_line(const char* reason) {
    std::string line(reason);
    const size_t end = line.find('\n');
    if (end != std::string::npos) line.resize(end);
    return line.empty() ? "(fatal)" : line;
}

// The player sees why the run stopped even when nothing else reaches the terminal.
void say_why(const char* reason) {
    const char* report = psx_crash_trace_report_path();
    if (*report)
        platform::log_error("stopped: %s (report: %s)", first_line(reason).c_str(), report);
    else
        platform::log_error("stopped: %s (no report could be written in the working folder)",
                            first_line(reason).c_str());
}
}  // namespace

[[noreturn]] void psx_fatal_halt(const char* message) {
    if (!s_halted) {
        s_halted = 1;
        const char* reason = message ? message : "(fatal)";
        // Recorded before the report: from here on the at-exit report and automatic dumps stay away.
        if (!g_psx_fatal_reason) g_psx_fatal_reason = reason;
        psx_crash_trace_dump(reason);
        freeze_heartbeat_fatal_dump(reason);
        say_why(reason);
    }
    int listening = 0, port = 0;
    debug_server_get_status(&listening, &port, nullptr);
    if (!listening) std::exit(1);
    platform::log_raw(
        "FATAL: %s \xE2\x80\x94 emulation halted; TCP debug server stays live on port %d for post-mortem ring "
        "queries.\n",
        g_psx_fatal_reason, port);
    for (;;) {
        // The run has already failed: Ctrl+C or SIGTERM ends it with the fatal status.
        if (psx_crash_trace_stop_signal()) std::exit(1);
        debug_server_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}
