// The freeze watchdog: a thread that samples the emulation's progress ten times a second, rewrites
// "psx_freeze_heartbeat.json" and writes a freeze dump ("psx_freeze_dump_<backend>_<wall>_<n>.json")
// when the samples show a wedge; the dump policy, the classification and the freeze_check command.
#pragma once

#include <cstddef>
#include <cstdint>

struct SigText;

struct HeartbeatSample {
    uint64_t frame, cycle, exc_re, dirty_insns;
    uint32_t cur_fn, store_pc, i_stat;
    uint16_t sio_stat, sio_ctrl;
    uint8_t in_exc, mc_max;
    int64_t wall;
    uint64_t tcp_ms;
    uint16_t t1_count;
    uint64_t t1_irq_fired, gcp_total;
};

enum FreezeWedgeKind : int {
    kWedgeNone = 0,
    kWedgeHardFreeze = 1,
    kWedgeReentryStorm = 2,
    kWedgeSlowFrames = 3,
    kWedgeFatal = 4,
    kWedgeSpinFreeze = 5,
    kWedgeRequested = 6,
};
// "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze"; "unknown" for any other.
const char* freeze_wedge_kind_name(int kind);

// The automatic dump allowance: a general slot (kinds 2, 3, 5) and a hard-freeze slot (kind 1), each
// refilled once after a minute of quiet samples.
struct FreezeDumpPolicy {
    uint32_t written, failed, suppressed, episode_quiet, episode_kind, in_flight_kind, general_failures,
        hard_failures, general_used, hard_used, episode_active, quiet_since_wedge, general_refilled, hard_refilled;
};
// 1 when a dump of this kind is to be written now.
int freeze_dump_policy_observe(FreezeDumpPolicy* policy, int kind, int fatal);
void freeze_dump_policy_record_result(FreezeDumpPolicy* policy, int ok);
// 1 when "psx_freeze_dump_<backend>_<epoch>_<n>.json" fits the buffer.
int freeze_dump_format_path(char* buf, size_t size, const char* backend, long long epoch, unsigned n);

// What classification reads of a sample.
struct FreezeClassifySample {
    uint64_t frame, exc_re, dirty_insns;
    uint32_t cur_fn, store_pc;
};
// The wedge kind of a window of samples (oldest first). diversity: distinct guest functions the
// cycle profile saw in the window (9 = nine or more, -1 = unknown); mdec_probe(n): was the MDEC
// active within the last n frames.
int freeze_wedge_classify(const FreezeClassifySample* samples, int count, int diversity,
                          int (*mdec_probe)(uint32_t frames));
// Distinct functions among the profile samples first..end-1 (none before oldest), leaving out
// samples taken inside an exception and samples no longer held: 9 once a ninth is seen, -1 when no
// sample was usable.
int freeze_window_fn_diversity(uint64_t first, uint64_t end, uint64_t oldest,
                               int (*sample_fn)(uint64_t seq, uint32_t* func, int* skip));
// One guest cycle profile sample: 0 when it is no longer held.
int gcp_sample_fn(uint64_t seq, uint32_t* func, int* skip);
struct FreezeDistinctSet {
    uint32_t values[9];
    int count;
};
// 0 when the value is present; stores it otherwise, answering 1 once the ninth value is stored or
// the set is full.
int freeze_distinct_add(FreezeDistinctSet* set, uint32_t value);
// The freeze_check window: the request's value clamped to 1..65536.
int freeze_check_window(int requested);

// Starts the watchdog once, on the emulation thread (whose stack it samples); a non-empty name
// replaces "psx-runtime" as backend name. 1 when running (or already running), 0 when the thread
// could not start.
int freeze_heartbeat_start(const char* backend);
// Around host pause loops: classification restarts after 20 fresh samples. The stored flag.
int freeze_heartbeat_set_paused(int paused);
// The one dump of a fatal event (kind 4), written on the calling thread; once per process.
void freeze_heartbeat_fatal_dump(const char* reason);

// The CPU block of heartbeat files and dumps: "cpu", "scratchpad" and "ram_peeks" members.
void hb_format_cpu_scratchpad(SigText& out);
// The freeze dump's ring tails, each a JSON array of the newest records (at most cap).
void debug_server_freeze_dump_wtrace_all_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_wtrace_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_frame_history_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_sio_pc_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_thread_trace_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_restore_trace_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_fn_entry_json(SigText& out, unsigned cap);
void debug_server_freeze_dump_dirty_block_json(SigText& out, unsigned cap);
