// The TCP debug server: one JSON request line per connection on 127.0.0.1, served on the
// emulation thread at its poll points.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"

struct CPUState;

// ---- life cycle and status ----
void debug_server_init(int port);
int debug_server_shutdown();
// The poll between frames answers every request; the poll inside a frame (the core's, at passed
// waits and periodic checks) leaves the requests that read the drawn picture for the next.
void debug_server_poll();
void debug_server_poll_in_frame();
// The poll while no game runs (the launcher is open again after a game): "quit" is answered and
// returns true, for the caller to close as the player's leaving does; every other request is
// refused with a sentence, for there is no machine to act on.
bool debug_server_poll_without_game();
void debug_server_get_status(int* listening, int* port, int* last_error);
int debug_server_is_connected();
uint64_t debug_server_get_tcp_stall_ms();
uint64_t debug_server_get_tcp_drops();
int debug_server_set_cpu(CPUState* cpu);
uint32_t debug_guest_ra();
uint32_t debug_guest_sp();
void debug_server_wait_if_paused();
void debug_server_trace_mmio_read(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_trace_mmio_write(uint32_t phys, uint32_t value, uint32_t width);
void debug_server_log_restore_event(uint32_t kind, uint32_t pc, uint32_t status);
void debug_server_log_thread_event(uint32_t kind, CPUState* cpu, uint32_t tcb_from, uint32_t tcb_to, uint32_t pc);
// Fills the core's debug hook record with this server's functions; call once at start-up, before
// the guest runs.
void debug_hooks_install();

// Host VBlank frames; the host frame adds 1 right after it polls the server.
extern uint64_t s_frame_count;

// Stops emulation with the message, writes the run report once and keeps the server answering.
[[noreturn]] void psx_fatal_halt(const char* message);

// The last guest function entered, as the call-entry hook was told.
extern uint32_t g_psx_last_fn_entry;
// The call-entry hooks: the function entered (kept in g_psx_last_fn_entry) and the CPU-side note,
// which records nothing.
void debug_server_log_call_entry_fn(uint32_t function);
void debug_server_log_call_entry_cpu();
// The dispatch trace hook handed to BIOS modules; the dispatch ring is not fed.
void debug_server_trace_dispatch();

// The data folder, one of the folders a request may write pictures into (the working and the
// system temporary folder are the others). The host sets it before the server starts.
void debug_server_set_data_dir(const char* dir);

// ---- save states ----
// The host tells of every state load (menus, hotkeys, rewind, debug requests): counted, and a
// route waiting for a load starts; 1 when that reset the frame fingerprint.
int debug_server_note_savestate_loaded();
uint64_t debug_server_savestate_loads();
// 1 when the save or load of slot that just finished was asked for over the debug server (whose
// slots count from 0, the menus' from 1); forgets the request.
int debug_server_take_savestate_request(int slot);

// ---- start/stop policy ----
int debug_server_request(int on);
int debug_server_requested();
void debug_server_apply_request(int port);

// ---- reply writers (inside a command handler only) ----
void debug_server_send_line(const char* line);
void debug_server_send_fmt(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

// ---- request readers ----
int json_get_int(const char* line, const char* key, int fallback);
// out, or null when the key is missing. A quoted value has its JSON escapes decoded (\uXXXX as
// UTF-8); a value longer than out_size - 1 bytes is cut.
const char* json_get_str(const char* line, const char* key, char* out, size_t out_size);
// True when the request's "id" is a number outside the int range; text is that number as given
// when it is plain decimal and fits in cap - 1 characters, else "0".
bool json_id_out_of_range(const char* line, char* text, size_t cap);
void json_escape_string(char* out, size_t cap, const char* in);
void append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* values, unsigned count);

// ---- pad input override: getters for the host frame and the SIO pad code ----
bool debug_server_input_override_active();
int debug_server_get_input_override();
int debug_server_get_input_override_port2();
int debug_server_get_input_override_extra(int index);
int debug_server_get_axis_override(uint32_t* sticks);
int debug_server_get_trigger_override(int* lt, int* rt);
int debug_server_get_host_pad(int16_t* buttons, uint32_t* sticks, uint8_t* lt, uint8_t* rt);
int debug_server_get_pad_type_override();
int debug_server_get_pad_connected_override(unsigned port_index);
int debug_server_turbo_enabled();

// ---- input routes the debug server plays ----
// Admits a route file before the first frame; nonzero when admitted.
int debug_server_preload_input_route(const char* path);
// Repositions a playing single-port route at a route frame; 1, or 0 when none can be moved.
int debug_server_seek_input_route(int frame);
// Route frames delivered so far.
int debug_server_input_route_consumed();
// While a DualShock route plays: the frame's sticks, Analog button and word into SIO pad 0; else 0.
int debug_server_apply_dualshock_input(int state_slot);
// 1 and the frame's port 2 word while a two-pad route plays, else 0.
int debug_server_route_port2(int16_t* word);
// A preloaded digital or two-pad route drives digital pads: the host keeps its own pad mode away.
bool debug_server_input_route_owns_ports();
// The word SIO delivers when port 1 is polled, through the update-poll audit.
uint16_t debug_server_update_poll(int skip, int word, int non_digital);
// Checks of the verification settings; null when good, else the message.
const char* input_update_clock_parse(const char* text, uint32_t out[12]);
const char* input_update_refresh_guard_parse(const char* text, uint32_t out[4]);
const char* input_update_decisions_parse(const char* text, uint32_t clock_frames, bool guard,
                                         uint32_t* count);
// The instruction histogram's settings: the frame window and the site addresses.
struct InstructionHistogramSettings {
    bool on = false;  // a range is set
    uint32_t window[2] = {};
    uint32_t sites[16] = {};
    uint32_t site_count = 0;
};
const char* input_instruction_histogram_parse(const char* range, const char* sites, InstructionHistogramSettings* out);
// The settings PSX_INPUT_HISTOGRAM_RANGE and PSX_INPUT_HISTOGRAM_SITES give.
const char* input_instruction_histogram_settings(InstructionHistogramSettings* out);
// The contexts file of the update-poll audit (its bytes) for a route of `route_frames`; null when
// good, else the message.
const char* input_update_contexts_parse(const std::string& bytes, uint32_t route_frames,
                                        std::vector<uint8_t>* out);
// A verification run asks for the update-poll audit or the instruction histogram: start-up gives
// the route file to the debug server's preload instead of the input-route session.
bool debug_server_route_verification_requested();
// The instruction histogram around a preloaded route: configure from good settings, one call per
// guest instruction-cache fetch, one per route frame, and the process exit.
void input_instruction_histogram_configure(const InstructionHistogramSettings& settings);
void input_instruction_histogram_record(unsigned pc);
void input_instruction_histogram_boundary(unsigned frame);
void input_instruction_histogram_exit();

// ---- memory inspection hooks ----
void debug_server_trace_ram_read_watch(uint32_t addr, uint32_t value);
void debug_server_dump_watched_writes(FILE* out, const uint32_t* addrs, unsigned count);
void debug_server_check_watchpoints();
int debug_server_dirty_break_maybe_pause(uint32_t pc, CPUState* cpu);
// Null on success, else the message.
const char* debug_bulk_write(const char* request);

struct PsxTraceRange {
    uint32_t lo, hi;
};
int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity);

// ---- picture capture ----
int png_write_channels(FILE* f, const uint8_t* rgb, unsigned width, unsigned height);
const char* write_wide_png(const char* path, int* width_out, int* height_out);
void debug_server_capture_mark();

// ---- frame history ----
// The per-frame hook of the history (nothing calls it in this build).
void debug_server_record_frame();
// Movie playback keeps the history quiet (unless PSX_DEBUG_FMV_QUIET starts with "0"); the new value.
int debug_server_set_fmv_quiet(int on);
int debug_server_fmv_quiet();
