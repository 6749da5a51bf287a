// Shared between the overlay autocompile modules: configuration, the run and its threads, the
// output reader and the reports.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "codegen/overlay_autocompile.h"
#include "codegen/overlay_loader.h"

constexpr size_t kAcCommandMax = 8191;
constexpr size_t kAcTailMax = 8192;
constexpr size_t kAcLineMax = 1023;
constexpr size_t kAcPathMax = 767;
constexpr int kAcClassMax = 8;
constexpr size_t kAcClassNameMax = 31;
constexpr size_t kAcTextMax = 239;

enum AutocompileRunState : int { kAcIdle = 0, kAcRunning = 1, kAcDone = 2 };

struct FailureClass {
    std::string name, first_line, first_error;
    uint32_t count = 0;
};

struct PublishItem {
    OverlayPreparedShard* prepared = nullptr;
    std::string path;
};

struct AutocompileState {
    // Configuration, set before the game runs.
    std::string command, working_folder, cache_folder, capture_file;
    std::string degraded;
    int toolchain_available = -1;
    bool lock_created = false;  // the output lock "exists": polling and shutdown act only then

    std::atomic<int> state{kAcIdle};
    // Run counters (emulation thread).
    uint32_t runs = 0, fails = 0, rescans = 0, consecutive_fails = 0;
    uint64_t retry_not_before = 0;  // milliseconds of the monotonic clock
    bool reported_broken = false;
    uint32_t shard_fail_total = 0, units_ok_total = 0, units_skipped_total = 0, runs_with_result = 0;
    uint32_t runs_stopped_at_quit = 0;
    // The note of a compile the last run left unfinished was looked for, and one is to go on now.
    bool unfinished_checked = false, resume_unfinished = false;

    // Guarded by lock.
    std::mutex lock;
    std::condition_variable wake;
    int last_exit = -1;
    uint32_t shard_ok = 0, shard_failed = 0, shard_skipped = 0;
    bool result_seen = false;
    std::string tail, line;
    bool line_too_long = false;
    FailureClass classes[kAcClassMax];
    int class_count = 0;
    uint32_t fail_lines = 0, fail_lines_unnamed = 0;
    bool overflow_printed = false;
    bool in_error_context = false;
    std::string pending_error;
    std::deque<PublishItem> raw, ready;
    bool stop = false, input_done = false;
    uint32_t ready_count = 0, ready_high = 0, preparing = 0, commit_active = 0;
    uint32_t parse_failures = 0, load_failures = 0, drops = 0;
    uint32_t prep_count = 0, prep_fail = 0, prep_retry = 0, prep_giveup = 0;
    uint64_t prep_total_us = 0, prep_max_us = 0, prep_last_us = 0;
    int child = -1;  // the child's pid (and process group) while the run owns it
    std::atomic<int> child_group{-1};  // the same, for the exit handler

    std::thread watcher, preparer;
};
// Never destroyed: the run's threads may outlive static destruction at exit.
extern AutocompileState& g_ac;

// Records the degraded reason unless one is recorded already.
void autocompile_degrade(const char* reason);
// Feeds one chunk of the child's output (under the lock).
void autocompile_feed_locked(const char* bytes, size_t n);
// The child's output ended: an unfinished last line counts as a parse failure (under the lock).
void autocompile_output_ended_locked();
// Resets the per-run output state (under the lock).
void autocompile_reset_output_locked();
// The tail's last PSX_SHARD_RESULT line, checked with the grammar (under the lock).
bool autocompile_result_from_tail_locked(unsigned* ok, unsigned* failed, unsigned* skipped);
// JSON string escaping into out (room bytes), stopping with fewer than 8 bytes of room left.
void autocompile_json_escape(const char* in, size_t n, char* out, size_t room);
