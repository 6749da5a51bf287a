// The debug server's side of the core's debug hook record.
#include "debug/bios_call_trace.h"
#include "debug/card_recorders.h"
#include "debug/crash_report.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/event_ring.h"
#include "debug/host_timing.h"
#include "debug/segment_miss.h"
#include "debug/function_trace.h"
#include "debug/game_start.h"
#include "debug/parity_trace.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/input_route.h"
#include "psx/sio.h"
#include "psx/source_gpu_runtime.h"
#include "render/frame_timing.h"

// Fills the global hook record, through which the core reaches the debug side. Installing a hook
// starts no recording by itself where the recorder has to be armed, as the parity trace does.
void debug_hooks_install() {
    PsxDebugHooks& h = g_debug_hooks;
    // The core gets the counter's address, not its value, so it reads the current frame each time.
    h.frame_count = &s_frame_count;
    // Frame timing takes the same cycle and frame sources as the parity and publish records, so
    // their stamps can be compared.
    frame_timing_set_sources(psx_get_cycle_count, &s_frame_count);
    h.fatal_halt = psx_fatal_halt;
    h.poll = debug_server_poll_in_frame;
    h.wait_if_paused = debug_server_wait_if_paused;
    h.trace_mmio_read = debug_server_trace_mmio_read;
    h.trace_mmio_write = debug_server_trace_mmio_write;
    h.trace_ram_read_watch = debug_server_trace_ram_read_watch;
    h.log_restore_event = debug_server_log_restore_event;
    h.log_thread_event = debug_server_log_thread_event;
    h.device_trace_note = device_trace_note;
    // The core calls this for RAM stores only while the parity bit of g_debug_store_watch is set,
    // which takes an armed trace and at least one watched slot.
    h.parity_trace_note_write = parity_trace_note_write;
    h.fntrace_is_game_started = fntrace_is_game_started;
    h.fntrace_restore_game_started = fntrace_restore_game_started;
    h.fntrace_maybe_mark_game_started = fntrace_maybe_mark_game_started;
    h.fntrace_record = fntrace_record;
    h.guest_ra = debug_guest_ra;
    // This lambda and those below capture nothing, so each can be held as a plain function
    // pointer.
    h.crash_trace_dump = [](const char* reason) { psx_crash_trace_dump(reason); };
    h.set_exit_origin = psx_crash_trace_set_exit_origin;
    h.crash_trace_dispatch_seq_get = crash_trace_dispatch_seq_get;
    h.crash_trace_dispatch_ring_get = crash_trace_dispatch_ring_get;
    h.unknown_dispatch_record = psx_unknown_dispatch_record;
    h.bioscall_record = [](uint32_t table, uint32_t index, uint32_t function, uint32_t a0, uint32_t a1, uint32_t a2,
                           uint32_t a3, uint32_t ra) { psx_bioscall_record(table, index, function, a0, a1, a2, a3, ra); };
    h.bioscall_set_namer = psx_bioscall_set_namer;
    h.card_data_writes_arm = card_data_writes_arm;
    h.card_data_writes_check = [](uint32_t phys, uint32_t value, uint32_t width) {
        card_data_writes_check(phys, value, width);
    };
    h.card_read_summary_record = card_read_summary_record;
    h.event_ring_record = [](uint32_t kind, uint32_t detail) { event_ring_record(kind, detail); };
    h.event_ring_record_aux = [](uint32_t kind, uint32_t detail, uint32_t aux) {
        event_ring_record_aux(kind, detail, aux);
    };
    h.publish_note = psx_publish_note;
    h.host_span_begin = host_span_begin;
    h.host_span_end = host_span_end;
    // The variant with a kind is installed so that the caller can tell BIOS misses from game
    // misses; psx_segment_miss_record would mark them all as game.
    h.segment_miss_record_kind = psx_segment_miss_record_kind;
    // The route that plays: the session's when one is loaded, else a route the debug server plays.
    g_source_gpu_links.input_route_consumed = [] {
        // The result is fetched once, so the value tested is the value returned. The debug
        // server's route is asked only when the session gives 0.
        const uint32_t released = input_route_session_released();
        return released ? released : uint32_t(debug_server_input_route_consumed());
    };
    // Port 2 (slot 1) polls pass untouched; port 1 polls go through the update-poll audit.
    h.update_poll = [](int slot, uint16_t buttons, int pad_mode) {
        // The audit takes a yes or no, so every pad mode other than SIO_PAD_DIGITAL counts as the
        // same.
        return debug_server_update_poll(slot, buttons, pad_mode != SIO_PAD_DIGITAL);
    };
}
