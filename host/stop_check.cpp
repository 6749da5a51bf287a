#include "host/stop_check.h"

#include <cstdlib>

#include "debug/crash_trace.h"
#include "host/session.h"
#include "platform/log.h"
#include "platform/stoppable_wait.h"
#include "psx/debug_hooks.h"

namespace {

int wait_watch_begin() { return psx_crash_trace_set_stop_polling(1); }

bool wait_stop_requested() { return psx_crash_trace_stop_signal() != 0; }

void wait_watch_end(int restore) {
    host_stop_check();
    psx_crash_trace_set_stop_polling(restore);
}

const platform::StopWaitHooks kWaitHooks = {wait_watch_begin, wait_stop_requested, wait_watch_end};

// The core's poll inside a frame runs many times a frame in guest code, its waits and loads: a
// slow frame on a loaded machine would otherwise hold a stop until the next frame starts.
void (*s_in_frame_poll)() = nullptr;

void poll_then_stop_check() {
    s_in_frame_poll();
    host_stop_check();
}

}  // namespace

void host_stop_check() {
    // The shutdown and the exit handlers may reach the core's poll again: one exit only.
    static bool s_stopping = false;
    const char* name = psx_crash_trace_stop_signal_name();
    if (!name || s_stopping) return;
    s_stopping = true;
    platform::log_notice("%s received, exiting", name);
    shutdown_runtime();
    std::exit(0);
}

void host_stop_check_install() {
    platform::stop_wait_set_hooks(&kWaitHooks);
    if (g_debug_hooks.poll == poll_then_stop_check) return;
    s_in_frame_poll = g_debug_hooks.poll;
    g_debug_hooks.poll = poll_then_stop_check;
}
