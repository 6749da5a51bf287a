// The debug hook record and the values the debug server shares with the runtime.
#include "psx/debug_hooks.h"

#include <cstdlib>

#include "platform/log.h"
#include "psx/cpu_state.h"

// Supplies a full set of debug callbacks that do nothing or give a neutral answer, so the runtime
// can call through g_debug_hooks with no debug server present. A server can take a copy from
// psx_debug_hooks_defaults, replace the entries it handles and leave the rest. Fatal errors go
// through the same table, and the process ends even if the installed handler returns.
uint32_t g_debug_last_store_pc = 0;
uint32_t g_debug_device_load_pc = 0;
uint32_t g_debug_device_load_next = 0;
uint32_t g_debug_current_func_addr = 0;
// Null until something sets it, so readers test it before taking the PC.
CPUState* debug_cpu_ptr = nullptr;
int32_t g_ram_read_watch_active = 0;
decltype(g_debug_store_watch) g_debug_store_watch;

namespace {

// The hook record holds a pointer to the frame counter, so the default needs a real object to
// point at; it stays at 0.
constexpr uint64_t kNoFrames = 0;

// Without a debug server nothing keeps the process alive after a fatal error.
void halt_and_exit(const char* message) {
    // A null message is replaced first, because printing null through %s is undefined.
    platform::log_raw("FATAL: %s\n", message ? message : "(fatal)");
    std::exit(1);
}

void no_op() {}
void ignore_3(uint32_t, uint32_t, uint32_t) {}
void ignore_2(uint32_t, uint32_t) {}
void ignore_thread_event(uint32_t, CPUState*, uint32_t, uint32_t, uint32_t) {}
int game_not_started() { return 0; }
void ignore_game_flag(int) {}
void ignore_game_entry(CPUState*, uint32_t) {}
void ignore_card_arm(uint8_t, int, uint8_t, uint8_t) {}
void ignore_card_read(int, int, int, uint8_t, uint8_t, const uint8_t*) {}
// The one default that must pass data on: returning 0 here would change the buttons the game sees.
uint16_t buttons_as_read(int, uint16_t buttons, int) { return buttons; }
uint32_t no_return_address() { return 0; }
void no_report(const char*) {}
uint64_t dispatch_ring_empty() { return 0; }
uint32_t dispatch_ring_entry(uint32_t) { return 0; }
void ignore_unknown_dispatch(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignore_bioscall(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}
void ignore_namer(const char* (*)(uint32_t, uint32_t)) {}
// The start value goes back into span_not_recorded, which ignores it, so 0 is enough.
uint64_t no_span() { return 0; }
void span_not_recorded(int, uint64_t, int) {}
void ignore_segment_miss(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

constexpr PsxDebugHooks kDefaults = {
    .frame_count = &kNoFrames,
    .fatal_halt = halt_and_exit,
    .poll = no_op,
    .wait_if_paused = no_op,
    .trace_mmio_read = ignore_3,
    .trace_mmio_write = ignore_3,
    .trace_ram_read_watch = ignore_2,
    .log_restore_event = ignore_3,
    .log_thread_event = ignore_thread_event,
    .event_ring_record = ignore_2,
    .event_ring_record_aux = ignore_3,
    .device_trace_note = ignore_2,
    .publish_note = ignore_3,
    .fntrace_is_game_started = game_not_started,
    .fntrace_restore_game_started = ignore_game_flag,
    .fntrace_maybe_mark_game_started = ignore_game_entry,
    .fntrace_record = ignore_game_entry,
    .parity_trace_note_write = ignore_3,
    .card_data_writes_check = ignore_3,
    .card_data_writes_arm = ignore_card_arm,
    .card_read_summary_record = ignore_card_read,
    .update_poll = buttons_as_read,
    .guest_ra = no_return_address,
    .crash_trace_dump = no_report,
    .set_exit_origin = no_report,
    .crash_trace_dispatch_seq_get = dispatch_ring_empty,
    .crash_trace_dispatch_ring_get = dispatch_ring_entry,
    .unknown_dispatch_record = ignore_unknown_dispatch,
    .bioscall_record = ignore_bioscall,
    .bioscall_set_namer = ignore_namer,
    .host_span_begin = no_span,
    .host_span_end = span_not_recorded,
    .segment_miss_record_kind = ignore_segment_miss,
};

}  // namespace

PsxDebugHooks psx_debug_hooks_defaults() { return kDefaults; }

// Copied from a compile-time constant, so the hooks are usable even from static constructors in
// other files.
PsxDebugHooks g_debug_hooks = kDefaults;

void psx_debug_fatal(const char* message) {
    g_debug_hooks.fatal_halt(message);
    // Reached only when the installed handler returns; callers count on not getting control back.
    std::exit(1);
}
