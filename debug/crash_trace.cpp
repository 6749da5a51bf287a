#include "debug/crash_trace.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "codegen/shard_load_marker.h"
#include "debug/crash_report.h"
#include "debug/freeze_watchdog.h"
#include "debug/native_stack.h"

namespace {
std::atomic<const char*> s_exit_origin{"unknown"};
std::atomic<int> s_stop_signal{0};
std::atomic<bool> s_stop_polled{false};
int s_settings_file_format = 0, s_settings_current_format = 2, s_settings_boot_keys_ignored = 0;
char s_signal_reason[64];
// The fault handlers run here: a stack overflow still leaves room to write the report.
alignas(16) char s_alt_stack[256 * 1024];

const char* soft_origin(int sig) {
    return sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : sig == SIGHUP ? "console_close"
                                                                                              : "signal_soft";
}

// A start that dies while a shard's code runs in its load names the shard (write(2) only).
void say_shard_in_load() {
    const char* shard = shard_load_in_progress();
    if (!shard) return;
    static const char kHead[] = "kestrivel: the start ended while loading the native code of ";
    static const char kTail[] = "; the next start sets it aside\n";
    size_t n = 0;
    while (shard[n]) ++n;
    ssize_t ignored = write(2, kHead, sizeof kHead - 1);
    ignored = write(2, shard, n);
    ignored = write(2, kTail, sizeof kTail - 1);
    (void)ignored;
}

// Only async-signal-safe work here. Once a run loop polls for the request, the program ends
// through its own shutdown at the next poll point; before that, or when a second request comes,
// it ends at once, still through the exit handlers (cards, options, the report).
void psx_soft_exit_handler(int sig) {
    s_exit_origin.store(soft_origin(sig));
    say_shard_in_load();
    if (!s_stop_polled.load() || s_stop_signal.exchange(sig) != 0) std::exit(0);
}

// Writes the report with the signal as reason, then lets the signal end the process as it would
// have without the handler (core file, exit status).
void psx_signal_handler(int sig, siginfo_t* info, void* ucontext) {
    say_shard_in_load();
    std::snprintf(s_signal_reason, sizeof s_signal_reason, "signal_%d", sig);
    // Recorded before the report: the watchdog must not take the time the report takes, with the
    // frames standing still, for a wedge of its own.
    if (!g_psx_fatal_reason) g_psx_fatal_reason = s_signal_reason;
    const PsxFaultContext fault{sig, info, ucontext};
    psx_crash_trace_dump(s_signal_reason, sig == SIGABRT ? nullptr : &fault);
    freeze_heartbeat_fatal_dump(s_signal_reason);
    signal(sig, SIG_DFL);
    raise(sig);
}

// A run that ends without a fatal stop still leaves its report.
void psx_atexit_handler() {
    if (!g_psx_fatal_reason) psx_crash_trace_dump("atexit");
}
}  // namespace

void psx_crash_trace_set_exit_origin(const char* origin) {
    if (origin) s_exit_origin.store(origin);
}

const char* psx_crash_trace_exit_origin() { return s_exit_origin.load(); }

int psx_crash_trace_install_handlers() {
    native_image_init();
    struct sigaction sa {};
    sa.sa_handler = psx_soft_exit_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    stack_t alt{};
    alt.ss_sp = s_alt_stack;
    alt.ss_size = sizeof s_alt_stack;
    sigaltstack(&alt, nullptr);
    struct sigaction fault {};
    fault.sa_sigaction = psx_signal_handler;
    sigemptyset(&fault.sa_mask);
    fault.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
    sigaction(SIGABRT, &fault, nullptr);
    for (int sig : {SIGSEGV, SIGBUS, SIGILL, SIGFPE}) sigaction(sig, &fault, nullptr);
    return std::atexit(psx_atexit_handler);
}

void psx_crash_trace_poll_stop_signals() { s_stop_polled.store(true); }

int psx_crash_trace_set_stop_polling(int on) { return s_stop_polled.exchange(on != 0) ? 1 : 0; }

int psx_crash_trace_stop_signal() { return s_stop_signal.load(); }

const char* psx_crash_trace_stop_signal_name() {
    const int sig = s_stop_signal.load();
    return sig == SIGINT ? "SIGINT" : sig == SIGTERM ? "SIGTERM" : sig == SIGHUP ? "SIGHUP" : nullptr;
}

void psx_crash_trace_note_settings(int settings_format, int expected_format, int legacy_boot_keys_ignored) {
    s_settings_file_format = settings_format;
    s_settings_current_format = expected_format;
    s_settings_boot_keys_ignored = legacy_boot_keys_ignored ? 1 : 0;
}

void psx_crash_trace_settings(int* settings_format, int* expected_format, int* legacy_boot_keys_ignored) {
    *settings_format = s_settings_file_format;
    *expected_format = s_settings_current_format;
    *legacy_boot_keys_ignored = s_settings_boot_keys_ignored;
}
