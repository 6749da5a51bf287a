// Overlay autocapture: while the game keeps interpreting new RAM code, a whole-RAM capture every
// few seconds, written on a background thread, after which the active code provider is asked to
// compile it. The same capture coming back with nothing new registered backs off, up to 64-fold.
// Driven once per presented guest frame from the emulation thread.
#pragma once

#include <cstdint>

void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_tick();
// Joins and frees a running or finished write; a failed one waiting for its retry stays for
// overlay_capture_wait_pending.
void overlay_autocapture_shutdown();

// At quit, after the last capture was written: when the interpreter ran as much code in the last
// sample's window, or since that sample, as asks for a periodic capture, asks the code provider to
// compile what was captured and waits up to limit_ms for the run to end, so that a short program
// gets its shards from its first run. 1 when a run started and ended in time, -1 when it started
// and was still running at the limit, 0 when none started.
int overlay_autocapture_compile_at_quit(uint32_t limit_ms);
// At quit, before the last capture is written: under the same test, waits up to limit_ms for the
// provider's run under way (started in play, or going on with what the last run left) rather than
// stopping it, so that a unit longer than the quit's limit can finish across a run's play and its
// quit. 1 when such a run ended in time, -1 when it was still running at the limit, 0 when there
// was none to wait for.
int overlay_autocapture_await_compile_at_quit(uint32_t limit_ms);

// Getters for the debug server (any pointer may be null).
void overlay_autocapture_get_status(int* enabled, uint32_t* requests, uint64_t* last_dispatch_delta);
uint64_t overlay_autocapture_last_insns_delta();
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile);
const char* overlay_autocapture_gate_name();
uint64_t overlay_autocapture_ms_since_sample();
void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_pending, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts);

// The millisecond clock autocapture reads (null: the monotonic clock), for embedders that run the
// guest on a clock of their own.
void overlay_autocapture_set_clock(uint64_t (*now_ms)());
