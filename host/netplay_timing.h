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
// A new picture of the game (not the last one shown again) reached the window during a match.
void netplay_note_new_picture();
// When a new picture last reached the window (monotonic ns; 0 before the first).
uint64_t netplay_last_new_picture_ns();
// When a picture last reached the window during a match (monotonic ms; 0 before the first).
uint64_t netplay_last_present_ms();
// The same in monotonic nanoseconds.
uint64_t netplay_last_present_ns();

// A match's tick ran the guest from the end of its admission to its VBlank: `ns` of work, a replayed
// tick's or a live one's. Kept as a high water mark that sinks an eighth of the way to each new tick,
// so the estimate covers the costly ticks of the recent past.
void netplay_note_tick_work(bool replayed, uint64_t ns);
// The work the next tick is expected to take before its picture can be shown: the larger estimate
// of a live and a replayed tick (a replay's last tick is followed by a live one).
uint64_t netplay_tick_work_estimate_ns();
// The estimate's rule alone: the next high water mark after `estimate` for a tick of `ns`.
uint64_t netplay_tick_work_step(uint64_t estimate, uint64_t ns);
// The work at a replay's tip, from its last tick's end to live play: `ns`, kept as a high water mark
// as the ticks' work is, apart from it (it comes once a correction).
void netplay_note_tip_work(uint64_t ns);
// What the work at a replay's tip is expected to take (0 before the first).
uint64_t netplay_tip_work_estimate_ns();
// A repeated picture's present took `ns`: kept as a high water mark as the ticks' work is.
void netplay_note_present_cost(uint64_t ns);
// What a repeated picture's present is expected to take (1.5 ms before the first).
uint64_t netplay_present_cost_estimate_ns();
// How long after the last picture's end a repeat starts so that it ends a period after it: the period
// less the present's own time, never under half a period. Gaps are counted between presents' ends.
uint64_t netplay_hold_aim(uint64_t period_ns, uint64_t present_ns);
// Forgets the estimates and the last picture (a new match).
void netplay_timing_session_reset();
// Whether a wait shows the last picture again now: the next chance to show a picture comes `next_ns`
// from now (the tick's work and a poll) and would leave the window more than a period without one.
// Never before half a period: a tick longer than a period repeats it only that often.
bool netplay_hold_due(uint64_t now_ns, uint64_t last_ns, uint64_t period_ns, uint64_t next_ns);
// The first moment netplay_hold_due holds for that picture and work; UINT64_MAX never (no picture or
// no period).
uint64_t netplay_hold_due_at(uint64_t last_ns, uint64_t period_ns, uint64_t next_ns);
// In a wait whose end is known (the pacer's release, `left_ns` away): whether the last picture is shown
// again exactly a period after it, because the release comes later, and that time falls within the
// next `slice_ns`; *wait_ns is then how long to wait for it first.
bool netplay_period_hold_due(uint64_t now_ns, uint64_t last_ns, uint64_t period_ns, uint64_t left_ns, uint64_t slice_ns,
                             uint64_t* wait_ns);
// Whether a live tick played to catch up may leave its picture unshown: the next tick's picture,
// `next_ns` away, still comes within a period of the last picture.
bool netplay_catchup_present_skippable(uint64_t now_ns, uint64_t last_ns, uint64_t period_ns, uint64_t next_ns);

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
