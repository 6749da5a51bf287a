// The present thread's slot pool. Each slot cycles free -> current (the producer draws into it) ->
// queued -> presenting -> free with a done fence, which the producer waits on (on the GPU) before
// drawing into the slot again. One lock and one condition serve both directions.
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "render/present_thread.h"
#include "render/render_thread_ring.h"

namespace {

enum SlotState : int { kFree = 0, kCurrent = 1, kQueued = 2, kPresenting = 3 };

// lock guards the slot, queue and statistics fields. cfg is written by pt_start before the thread
// exists, so present_main reads it without the lock. queue is a ring of slot numbers; a slot is in
// it at most once, so four entries are enough for the four slots allowed.
struct PresentState {
    PresentThreadConfig cfg{};
    std::mutex lock;
    std::condition_variable cond;
    std::thread thread;
    int running = 0, stop = 0, ready = 0, ctx_ok = 0;
    int state[4] = {};
    void* submit_fence[4] = {};
    void* done_fence[4] = {};
    int queue[4] = {};
    int head = 0, count = 0, current = 0;
    PresentThreadStats stats{};
};

// Never destroyed: a process that exits with the thread still running must not end in the
// destructor of a joinable thread.
PresentState& s_pt = *new PresentState;

void present_main() {
    PresentState& p = s_pt;
    const int ok = p.cfg.context(p.cfg.user, 1) ? 1 : 0;
    std::unique_lock<std::mutex> g(p.lock);
    p.ctx_ok = ok;
    p.ready = 1;
    p.cond.notify_all();
    if (!ok) return;
    for (;;) {
        // The queue is looked at before stop, so slots submitted before pt_stop are still
        // presented.
        if (p.count > 0) {
            const int slot = p.queue[p.head];
            p.head = (p.head + 1) % 4;
            p.count--;
            p.state[slot] = kPresenting;
            void* fence = p.submit_fence[slot];
            p.submit_fence[slot] = nullptr;
            // Presenting without the lock lets the producer submit and pick slots meanwhile;
            // kPresenting keeps it off this one.
            g.unlock();
            const uint64_t t0 = rt_now_ns();
            void* done = p.cfg.present(p.cfg.user, slot, fence);
            const uint64_t took = rt_now_ns() - t0;
            g.lock();
            p.stats.presents++;
            p.stats.present_ns += took;
            if (took > p.stats.present_max_ns) p.stats.present_max_ns = took;
            // The fence is stored under the same lock hold that frees the slot, so a producer that
            // finds the slot free also finds its fence.
            p.done_fence[slot] = done;
            p.state[slot] = kFree;
            p.cond.notify_all();
        } else if (p.stop) {
            // Fences that no pt_submit has picked up are disposed of here, on this thread, before
            // the closing context call.
            for (void*& f : p.done_fence) {
                if (f && p.cfg.dispose) p.cfg.dispose(p.cfg.user, f);
                f = nullptr;
            }
            g.unlock();
            p.cfg.context(p.cfg.user, 0);
            return;
        } else {
            p.cond.wait(g);
        }
    }
}

}  // namespace

int pt_start(const PresentThreadConfig* config) {
    if (!config || !config->context || !config->present || config->slots < 2 || config->slots > 4) return 0;
    PresentState& p = s_pt;
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (p.running) return 0;
        p.cfg = *config;
        std::memset(p.state, 0, sizeof p.state);
        std::memset(p.submit_fence, 0, sizeof p.submit_fence);
        std::memset(p.done_fence, 0, sizeof p.done_fence);
        p.head = p.count = 0;
        p.stats = PresentThreadStats{};
        p.stats.slots = config->slots;
        p.stop = p.ready = p.ctx_ok = 0;
        p.current = 0;
        p.state[0] = kCurrent;
    }
    // Raising the priority above normal needs privileges under SCHED_OTHER, so the thread keeps the default.
    try {
        p.thread = std::thread(present_main);
    } catch (...) {
        return 0;
    }
    std::unique_lock<std::mutex> g(p.lock);
    while (!p.ready) p.cond.wait(g);
    // ready is set whether or not the context call worked, so ctx_ok decides. The failed thread
    // must be joined, because assigning to a joinable std::thread in a later start would terminate
    // the process.
    if (!p.ctx_ok) {
        g.unlock();
        p.thread.join();
        return 0;
    }
    p.running = 1;
    return 1;
}

void pt_stop() {
    PresentState& p = s_pt;
    {
        std::lock_guard<std::mutex> g(p.lock);
        if (!p.running) return;
        p.stop = 1;
        p.cond.notify_all();
    }
    // Joined without the lock, which present_main needs to empty the queue. running stays 1 until
    // afterwards, so pt_start refuses in the meantime.
    p.thread.join();
    std::lock_guard<std::mutex> g(p.lock);
    p.running = 0;
}

int pt_running() {
    std::lock_guard<std::mutex> g(s_pt.lock);
    return s_pt.running;
}

int pt_current() {
    std::lock_guard<std::mutex> g(s_pt.lock);
    return s_pt.running ? s_pt.current : -1;
}

// Queues the current slot and returns the next one to draw into, blocking while none is free. When
// the thread is not running it returns -1 and leaves fence untouched with the caller.
int pt_submit(void* fence, void** out_done, uint64_t* out_wait_ns) {
    if (out_done) *out_done = nullptr;
    if (out_wait_ns) *out_wait_ns = 0;
    PresentState& p = s_pt;
    std::unique_lock<std::mutex> g(p.lock);
    if (!p.running) return -1;
    const int n = p.cfg.slots;
    p.stats.submits++;
    p.submit_fence[p.current] = fence;
    p.state[p.current] = kQueued;
    p.queue[(p.head + p.count) % 4] = p.current;
    p.count++;
    if (p.count > p.stats.queue_high) p.stats.queue_high = p.count;
    p.cond.notify_all();
    int found = -1;
    bool waited = false;
    uint64_t t0 = 0;
    for (;;) {
        for (int i = 1; i <= n; i++) {
            // The search starts after the current slot and ends with it: with 3 slots and current
            // 1 it tries 2, 0, 1.
            const int c = (p.current + i) % n;
            if (p.state[c] == kFree) {
                found = c;
                break;
            }
        }
        if (found >= 0) break;
        // The clock starts once, so wait_ns covers the whole wait however often the condition
        // wakes, and waits counts submits rather than wake-ups.
        if (!waited) {
            waited = true;
            p.stats.waits++;
            t0 = rt_now_ns();
        }
        p.cond.wait(g);
    }
    if (waited) {
        const uint64_t w = rt_now_ns() - t0;
        p.stats.wait_ns += w;
        if (out_wait_ns) *out_wait_ns = w;
    }
    p.current = found;
    p.state[found] = kCurrent;
    // The fence goes to the caller, or to dispose when no out_done was passed. Clearing the entry
    // keeps the stopping thread from disposing of it a second time. It is null for a slot that has
    // not been presented yet.
    void* done = p.done_fence[found];
    p.done_fence[found] = nullptr;
    if (out_done)
        *out_done = done;
    else if (done && p.cfg.dispose)
        p.cfg.dispose(p.cfg.user, done);
    return found;
}

void pt_drain() {
    PresentState& p = s_pt;
    std::unique_lock<std::mutex> g(p.lock);
    // The queue count alone is not enough: the slot being presented has already left the queue.
    auto busy = [&p] {
        if (p.count > 0) return true;
        for (int i = 0; i < p.cfg.slots && i < 4; i++)
            if (p.state[i] == kPresenting) return true;
        return false;
    };
    while (busy()) p.cond.wait(g);
}

void pt_get_stats(PresentThreadStats* out) {
    if (!out) return;
    // Copied under the lock so that the counters in one snapshot belong together.
    std::lock_guard<std::mutex> g(s_pt.lock);
    *out = s_pt.stats;
}
