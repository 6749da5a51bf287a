/*
 * Runs a one-job pipeline from the per-frame tick: sample the interpreter's counters, snapshot
 * RAM, write the snapshot on a background thread, then ask the active code provider to compile it.
 * A tick deals with the first stage that applies, so a finished write, a failed write and a
 * waiting request each come before a new capture. The job pointer and the pending signature carry
 * the work between stages, and one atomic state passes the job between the two threads. The quit
 * functions reuse the last sample's counters to decide whether a compile is worth waiting for.
 */
#include "codegen/overlay_autocapture.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "codegen/code_provider.h"
#include "codegen/overlay_capture_internal.h"
#include "codegen/overlay_loader.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "platform/thread_priority.h"
#include "psx/cdrom.h"
#include "psx/cpu_dispatch.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"

namespace {

enum WriteState : int { kWriteIdle = 0, kWriting = 1, kWritten = 2 };
enum Gate : int {
    kGateNone = 0,
    kGateWriteJoin = 1,
    kGateWriteRetry = 2,
    kGateProviderPending = 3,
    kGateDisabled = 4,
    kGateWriteBusy = 5,
    kGateInterval = 6,
};

constexpr uint64_t kCheckFrames = 120, kCheckMs = 2000;
constexpr uint64_t kDispatchPressure = 128, kInsnPressure = 100000;
constexpr uint64_t kCaptureFrames = 300, kCaptureMs = 5000;
constexpr uint32_t kBackoffMax = 64;

struct Autocapture {
    int enabled = 0;
    // Hands the job between threads: kWriting is stored before the writer starts, kWritten is the
    // writer's last act, and whoever joins it stores kWriteIdle again.
    std::atomic<int> write_state{kWriteIdle};
    OverlaySnapshot* job = nullptr;  // its signature, retry frame and attempts are the write job's
    std::thread writer;
    int gate = kGateNone;
    uint64_t last_check_frame = 0, last_check_ms = 0, last_sample_ms = 0;
    // The last_ values are the counters' readings at the latest sample, and the deltas are what
    // ran between that sample and the one before.
    uint64_t last_dispatches = 0, dispatch_delta = 0, last_insns = 0, insns_delta = 0;
    uint64_t next_frame = 0, next_ms = 0;
    uint32_t backoff = 1, futile = 0, requests = 0;
    // Nonzero while a written capture waits for the provider; zero means none, just as a zero job
    // signature means a failed write.
    uint64_t pending_signature = 0, pending_retry_frame = 0;
    uint32_t pending_attempts = 0;
    uint64_t signature_at_request = 0;
    int64_t count_at_request = -1;  // the first request is never futile
    uint64_t (*clock)() = nullptr;
};
// Never destroyed: the writer may still run while the process exits.
Autocapture& s = *new Autocapture;

uint64_t now_ms() { return s.clock ? s.clock() : platform::mono_ms(); }

// Frames until the next try, 6 more per attempt up to 60: 6 after the first, 54 after the ninth,
// 60 from the tenth on.
uint64_t retry_after(uint32_t attempts) { return 6ull * attempts < 60 ? 6ull * attempts : 60; }

void capture_write_thread(OverlaySnapshot* job) {
    pthread_setname_np(pthread_self(), "ovl-capture-wr");  // "overlay-capture-write"
    platform::lower_current_thread_priority();
    // Must be set before kWritten is stored, because the tick reads the signature as soon as it
    // sees that state.
    job->signature = write_and_commit_snapshot(job, "autocap", job->sequence);
    s.write_state.store(kWritten);
}

bool start_writer() {
    // Stored before the thread exists: a quick writer's kWritten could otherwise be overwritten by
    // kWriting, and the tick would never collect the job.
    s.write_state.store(kWriting);
    try {
        s.writer = std::thread(capture_write_thread, s.job);
    } catch (const std::system_error&) {
        s.write_state.store(kWriteIdle);
        return false;
    }
    return true;
}

// Settles the pending signature in one of three ways: dropped as futile, accepted by the provider,
// or kept with a later retry frame. A busy provider costs no attempt; the next tick simply asks
// again.
void request_attempt(uint64_t frame) {
    const PsxCodeProvider* p = code_provider_active();
    if (!s.pending_signature || frame < s.pending_retry_frame) return;
    if (p->busy && p->busy()) return;
    const int64_t n = overlay_loader_registered_count();
    // Futile means that neither the signature nor the registered count differs from the last
    // accepted request. The first futile round doubles backoff to 2, so the next capture waits 600
    // frames or 10000 ms; at 64 it is 19200 frames or 320000 ms.
    if (s.pending_signature == s.signature_at_request && n == s.count_at_request) {
        ++s.futile;
        if (s.backoff <= kBackoffMax - 1) s.backoff *= 2;
        s.next_frame = frame + uint64_t(s.backoff) * kCaptureFrames;
        s.next_ms = now_ms() + uint64_t(s.backoff) * kCaptureMs;
    } else if (p->request && p->request()) {
        s.signature_at_request = s.pending_signature;
        ++s.requests;
        s.backoff = 1;
        s.count_at_request = n;
    } else {
        ++s.pending_attempts;
        s.pending_retry_frame = frame + retry_after(s.pending_attempts);
        return;
    }
    s.pending_signature = 0;
    s.pending_retry_frame = 0;
    s.pending_attempts = 0;
}

void join_writer() {
    if (s.writer.joinable()) s.writer.join();
}

}  // namespace

void overlay_autocapture_set_enabled(int on) { s.enabled = on != 0; }

void overlay_autocapture_set_clock(uint64_t (*clock)()) { s.clock = clock; }

void overlay_autocapture_tick() {
    const uint64_t frame = debug_frame_count();
    const PsxCodeProvider* p = code_provider_active();
    if (s.write_state.load() == kWritten) {
        s.gate = kGateWriteJoin;
        // The join has to precede any new start, since assigning to a std::thread that is still
        // joinable terminates the process.
        join_writer();
        s.write_state.store(kWriteIdle);
        if (!s.job) return;
        // A failed write keeps its job, so the same snapshot is written again later instead of a
        // new one being taken.
        if (s.job->signature == 0) {
            ++s.job->attempts;
            s.job->retry_frame = frame + retry_after(s.job->attempts);
            return;
        }
        // Setting the retry frame to the present one lets request_attempt ask the provider at
        // once.
        s.pending_retry_frame = frame;
        s.pending_signature = s.job->signature;
        s.pending_attempts = 0;
        OverlaySnapshot* done = s.job;
        s.job = nullptr;
        request_attempt(frame);
        overlay_snapshot_free(done);
        return;
    }
    if (s.job) {
        s.gate = kGateWriteRetry;
        if (s.write_state.load() != kWriteIdle || frame < s.job->retry_frame) return;
        s.job->signature = 0;
        if (!start_writer()) {
            ++s.job->attempts;
            s.job->retry_frame = frame + retry_after(s.job->attempts);
        }
        return;
    }
    if (s.pending_signature) {
        s.gate = kGateProviderPending;
        request_attempt(frame);
        return;
    }
    // Tested after the stages above, so switching autocapture off stops new captures but lets a
    // job or request under way go on.
    if (!s.enabled || !overlay_capture_is_active()) {
        s.gate = kGateDisabled;
        return;
    }
    if (s.write_state.load() != kWriteIdle) {
        s.gate = kGateWriteBusy;
        return;
    }
    const uint64_t t = now_ms();
    // Waits only while both limits are unreached, so 120 frames or 2000 ms, whichever passes
    // first, brings the next sample.
    if (frame - s.last_check_frame < kCheckFrames && t - s.last_check_ms < kCheckMs) {
        s.gate = kGateInterval;
        return;
    }
    s.last_check_frame = frame;
    s.last_check_ms = t;
    s.last_sample_ms = t;
    s.gate = kGateNone;
    s.dispatch_delta = g_dirty_window_dispatches - s.last_dispatches;
    s.insns_delta = g_dirty_ram_insns_run - s.last_insns;
    // Advanced even when a test below gives up, so pressure is judged window by window and does
    // not add up over several.
    s.last_dispatches = g_dirty_window_dispatches;
    s.last_insns = g_dirty_ram_insns_run;
    if (s.dispatch_delta < kDispatchPressure && s.insns_delta < kInsnPressure) return;
    if (cdrom_load_in_progress()) return;
    if (p->busy && p->busy()) return;
    if (frame < s.next_frame && t < s.next_ms) return;
    // Set before the snapshot is made, so a failed snapshot or thread start also waits out the
    // interval. request_attempt moves both limits further out when the capture proves futile.
    s.next_frame = frame + kCaptureFrames;
    s.next_ms = t + kCaptureMs;
    s.job = capture_snapshot_create(0, g_psx_ram_size);
    if (!s.job) return;
    if (start_writer()) {
        // The next snapshot holds only code executed after this one.
        overlay_capture_clear_live_evidence();
    } else {
        // Nothing is being written, so the snapshot is dropped, while the live evidence stays for
        // the next capture.
        overlay_snapshot_free(s.job);
        s.job = nullptr;
    }
}

namespace {

// The same test a periodic capture makes, on the last sample's window or on the time since it:
// only code that kept the interpreter busy is worth holding the quit for, and a run the shards
// served leaves almost nothing interpreted. A quit just after a sample still compiles what that
// sample found, its capture perhaps not yet handed to the compiler.
bool quit_finds_interpreter_busy() {
    const bool busy_sample = s.dispatch_delta >= kDispatchPressure || s.insns_delta >= kInsnPressure;
    return busy_sample || g_dirty_window_dispatches - s.last_dispatches >= kDispatchPressure ||
           g_dirty_ram_insns_run - s.last_insns >= kInsnPressure;
}

// Polls the provider's run as the frame does until it ends or the clock reaches until; 1 when it ended.
int wait_for_run(const PsxCodeProvider* p, uint64_t until) {
    while (p->busy && p->busy() && platform::mono_ms() < until) {
        // autocompile_busy stays 1 until the poll finishes the run, so with that provider the loop
        // would last to the limit without this call.
        if (p->poll_main) p->poll_main();
        platform::sleep_micros(10000);
    }
    return p->busy && p->busy() ? 0 : 1;
}

}  // namespace

int overlay_autocapture_await_compile_at_quit(uint32_t limit_ms) {
    const PsxCodeProvider* p = code_provider_active();
    if (!s.enabled || !overlay_capture_is_active() || !p->busy || !p->busy()) return 0;
    if (!quit_finds_interpreter_busy()) return 0;
    platform::log_notice(
        "letting the compile under way finish before exiting (a second Ctrl+C or SIGTERM skips it)");
    return wait_for_run(p, platform::mono_ms() + limit_ms) ? 1 : -1;
}

int overlay_autocapture_compile_at_quit(uint32_t limit_ms) {
    const PsxCodeProvider* p = code_provider_active();
    if (!s.enabled || !overlay_capture_is_active() || !p->request) return 0;
    if (!quit_finds_interpreter_busy()) return 0;
    if (p->busy && p->busy()) return 0;
    if (!p->request()) return 0;
    ++s.requests;
    platform::log_notice(
        "compiling the code captured in this run before exiting (a second Ctrl+C or SIGTERM skips it)");
    return wait_for_run(p, platform::mono_ms() + limit_ms) ? 1 : -1;
}

void overlay_autocapture_shutdown() {
    // A failed write the tick has already collected is idle and kept; one still marked kWritten is
    // freed whether it succeeded or not.
    if (s.write_state.load() == kWriteIdle) return;
    join_writer();
    overlay_snapshot_free(s.job);
    s.job = nullptr;
    s.write_state.store(kWriteIdle);
}

// Passes ownership of the snapshot to the caller. The join makes the signature final before it is
// read, and a job waiting for its retry comes back with written false.
OverlaySnapshot* overlay_autocapture_release_job(bool* written) {
    *written = false;
    if (!s.job) return nullptr;
    join_writer();
    OverlaySnapshot* job = s.job;
    s.job = nullptr;
    s.write_state.store(kWriteIdle);
    *written = job->signature != 0;
    return job;
}

void overlay_autocapture_get_status(int* enabled, uint32_t* requests, uint64_t* last_dispatch_delta) {
    if (enabled) *enabled = s.enabled;
    if (requests) *requests = s.requests;
    if (last_dispatch_delta) *last_dispatch_delta = s.dispatch_delta;
}

uint64_t overlay_autocapture_last_insns_delta() { return s.insns_delta; }

void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile) {
    if (backoff) *backoff = s.backoff;
    if (futile) *futile = s.futile;
}

const char* overlay_autocapture_gate_name() {
    // Indexed by the Gate values, so both lists must keep the same order.
    static const char* const kNames[] = {"none",     "write-join", "write-retry", "provider-pending",
                                         "disabled", "write-busy", "interval"};
    return s.gate >= 0 && s.gate <= kGateInterval ? kNames[s.gate] : "none";
}

uint64_t overlay_autocapture_ms_since_sample() {
    const uint64_t t = now_ms();
    // Gives 0 before the first sample and when the clock is not past it, so the subtraction cannot
    // wrap.
    return s.last_sample_ms == 0 || t <= s.last_sample_ms ? 0 : t - s.last_sample_ms;
}

void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* job_pending, uint32_t* job_attempts,
                                   int* provider_pending, uint32_t* provider_attempts) {
    if (capture_active) *capture_active = overlay_capture_is_active();
    if (write_state) *write_state = s.write_state.load();
    if (job_pending) *job_pending = s.job ? 1 : 0;
    if (job_attempts) *job_attempts = s.job ? s.job->attempts : 0;
    if (provider_pending) *provider_pending = s.pending_signature ? 1 : 0;
    if (provider_attempts) *provider_attempts = s.pending_attempts;
}
