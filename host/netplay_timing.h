// PSX_NETPLAY_TIMING: where a netplay frame's time goes (the guest's own work, the wait for the peers'
// inputs, replayed ticks) and how evenly pictures reach the window, summed between FPS readout lines.
#pragma once

#include <cstddef>
#include <cstdint>

// The admission barrier starts: the guest's work since the last admission is counted with a frame.
void netplay_timing_barrier_enter();
// The barrier admitted its tick: the wait since it started is counted.
void netplay_timing_admitted();
// A picture reached the window during a match: the gap since the previous one is kept (the first 128
// gaps of a readout interval).
void netplay_note_present();
// A wait for the admission ended a span of `ns` nanoseconds blamed on the pacer's stall tag (empty: the
// session's own). Summed by reason between the lines netplay_timing_wait_line writes.
void netplay_timing_note_wait(const char* tag, uint64_t ns);
// One whole admission wait ended after `ns` nanoseconds.
void netplay_timing_note_wait_total(uint64_t ns);
// "[NP-WAIT] ..." with the waits summed since the last call, longest first; false when the switch is
// off or nothing waited.
bool netplay_timing_wait_line(char* buf, size_t size);
// When a picture last reached the window during a match (monotonic ms; 0 before the first).
uint64_t netplay_last_present_ms();

struct NetplayTimingFigures {
    double guest_ms;    // per frame
    double admit_ms;    // per frame
    double replay_pct;  // replayed ticks per 100 frames
    uint32_t gap_p95_ms;
    uint32_t gap_max_ms;
    uint64_t frames;
};
// The figures of counters in nanoseconds; sorts the gaps in place.
NetplayTimingFigures netplay_timing_figures(uint64_t guest_ns, uint64_t admit_ns, uint64_t frames,
                                            uint64_t replay_ticks, uint32_t* gaps, uint32_t gap_count);
// The figures since the last call, with the counters then reset; false when the switch is off or no
// frame was measured.
bool netplay_timing_take(NetplayTimingFigures* out);
