// The render thread's command ring: positions only grow, records are written in place, publishing
// (32 records or 16 KiB) and waking the consumer (128 KiB, 256 records or a frame boundary) are
// batched separately so a frame of small commands costs few lock operations.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "render/render_thread_ring.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace {

// rt_start accepts a ring only if it is at least 1 MiB and a power of two, because positions are
// turned into offsets with a mask.
constexpr uint64_t kMinRing = 1048576;
// Compared with a plain greater-than, so a batch goes out once it reaches 16384 bytes, filler
// included.
constexpr uint32_t kPublishBytes = 16383;
constexpr uint64_t kWakeBytes = 131071;
constexpr uint32_t kWakeRecords = 255;
constexpr int kSpins = 4096;
constexpr int kEvents = 64;
// Frames the producer may run beyond max_frames during aside work, and also the cap on what stays
// excused afterwards.
constexpr uint64_t kAsideFrames = 4;

// The producer's fields, what the producer writes for the consumer and what the consumer writes
// each record lie on cache lines of their own: sharing one, every record the emulation thread
// reserved waited for the line the render thread had just written (a third of the reservation's
// time on a busy scene).
struct RingState {
    uint8_t* ring = nullptr;
    uint64_t size = 0, mask = 0;
    int32_t max_frames = 1;
    // A copy of the caller's configuration, so the struct passed to rt_start need not outlive that
    // call.
    RenderThreadConfig cfg{};

    // Producer side (emulation thread only).
    alignas(64) uint64_t head = 0, cached_consumed = 0;
    // Bytes and records committed since the last publish. The bytes include filler and frame
    // boundaries, while the record count covers only committed commands.
    uint64_t unpub_bytes = 0;
    uint32_t unpub_records = 0, publish_records = 32;
    // Position and size of the record handed out by rt_cmd_begin, kept until rt_cmd_commit. The
    // position lies past any filler, so it can be ahead of head.
    uint64_t open_start = 0;
    uint32_t open_size = 0;
    int open = 0;
    uint64_t wake_bytes = 0;
    uint32_t wake_records = 0;
    uint32_t seq = 0;
    // Statistics the producer writes.
    std::atomic<uint64_t> records{0}, bytes{0}, acquires{0}, releases{0}, oversize{0};
    std::atomic<uint64_t> backpressure_waits{0}, ring_full_waits{0};
    std::atomic<uint64_t> backpressure_ns{0}, ring_full_ns{0}, acquire_ns{0};
    std::atomic<uint64_t> high_water{0}, bp_events{0};
    std::atomic<uint64_t> aside_frames{0}, aside_wait_ns{0};

    // Written by the producer, read by the consumer.
    alignas(64) std::atomic<uint64_t> published{0}, frames_produced{0};
    // Written by the consumer at each record, read by the producer.
    alignas(64) std::atomic<uint64_t> consumed{0}, frames_consumed{0};
    // Steady-clock time in nanoseconds at which the tick callback is due, with 0 meaning no
    // deadline.
    std::atomic<uint64_t> next_tick{0};
    std::atomic<uint64_t> busy_ns{0}, idle_ns{0};
    std::atomic<uint64_t> aside_ns{0};

    // running covers the span from rt_start to rt_stop, held is set while the caller owns the
    // context, and sleeping and producer_waiting tell the other side that a notify is needed.
    alignas(64) std::atomic<int> running{0}, held{0}, sleeping{0}, producer_waiting{0};
    // parked becomes 1 only after the render thread has given the context up, so rt_acquire may
    // take the context once it sees it.
    int hold_requested = 0, stop_requested = 0, parked = 0;  // under the lock
    std::mutex lock;
    std::condition_variable work, progress;

    // The producer's excuse: frames made during aside work, allowed until consumed reaches the end.
    std::atomic<int> aside{0};
    // Extra frames allowed, and the frames_consumed value at which that allowance ends. Both are
    // written before aside is cleared with release order, so a producer that reads the cleared
    // flag also sees them.
    std::atomic<uint64_t> excused{0}, excused_until{0};
    uint64_t aside_start_frame = 0, aside_start_ns = 0;  // render thread only
    RenderThreadAcquireEvent events[kEvents]{};
    uint64_t event_count = 0;

    std::thread thread;
};

// Outlives rt_stop so that statistics can still be read; the next successful rt_start replaces it.
RingState* s = nullptr;
thread_local int t_on_render_thread = 0;

void pause_once() {
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#else
    std::this_thread::yield();
#endif
}

// Adds to a counter that only one thread writes.
void bump(std::atomic<uint64_t>& counter, uint64_t n = 1) {
    // A separate load and store avoids a locked read-modify-write, but a second writer on the same
    // counter would lose counts.
    counter.store(counter.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

// Maps an ever-growing position to its place in the ring: with a 1 MiB ring, position 1048592
// lands at offset 16.
RenderThreadCommand* header_at(uint64_t pos) { return reinterpret_cast<RenderThreadCommand*>(s->ring + (pos & s->mask)); }

// Makes everything up to head visible to the render thread. The records must be fully written by
// then, since the consumer may read them at once.
void publish() {
    if (s->unpub_bytes == 0 && s->unpub_records == 0) return;
    s->published.exchange(s->head, std::memory_order_seq_cst);
    s->unpub_bytes = 0;
    s->unpub_records = 0;
}

void wake_consumer() {
    s->wake_bytes = 0;
    s->wake_records = 0;
    // Sequentially consistent with the consumer's store of sleeping and its next read of published:
    // either it sees the new position or this sees it asleep, never neither.
    if (s->sleeping.load(std::memory_order_seq_cst)) {
        std::lock_guard<std::mutex> g(s->lock);
        s->work.notify_all();
    }
}

// Publishes and wakes, then sleeps until the end position fits the ring.
void emu_wait_space(uint64_t end) {
    // The consumer can free only what it can see. Records still held back in the batch would never
    // be consumed, and a wait for their space would not end.
    publish();
    wake_consumer();
    std::unique_lock<std::mutex> g(s->lock);
    s->producer_waiting.store(1, std::memory_order_release);
    for (;;) {
        // Positions are compared by unsigned difference: end minus consumed is the number of bytes
        // in use if the record were placed, and it may equal the ring size but not pass it.
        if (end - s->cached_consumed <= s->size) break;
        s->cached_consumed = s->consumed.load(std::memory_order_acquire);
        if (end - s->cached_consumed <= s->size) break;
        s->progress.wait(g);
    }
    s->producer_waiting.store(0, std::memory_order_release);
}

// Works out how many frames the producer may be ahead right now. With max_frames 1 it is 5 during
// aside work. If 3 frames were made during an aside that ended at frame 13, it is 4 until
// frames_consumed reaches 13, then 1 again.
uint64_t frame_limit() {
    const uint64_t limit = uint64_t(s->max_frames);
    if (s->aside.load(std::memory_order_acquire)) return limit + kAsideFrames;
    if (s->frames_consumed.load(std::memory_order_acquire) < s->excused_until.load(std::memory_order_relaxed))
        return limit + s->excused.load(std::memory_order_relaxed);
    return limit;
}

// Tries the cached consumer position first and reloads the shared one only when that fails. The
// cached value can only lag behind, so a stale copy may cause a reload but never lets a record
// overwrite unread data.
bool fits(uint64_t end) {
    if (end - s->cached_consumed <= s->size) return true;
    s->cached_consumed = s->consumed.load(std::memory_order_acquire);
    return end - s->cached_consumed <= s->size;
}

// Body of the render thread. Each pass runs a due tick, then at most one record; with nothing
// published it spins, then sleeps, and on waking handles a hold or a stop. Ticks therefore stay on
// time even in the middle of a long run of records.
void render_main() {
    RingState& st = *s;
    t_on_render_thread = 1;
    st.cfg.context(st.cfg.user, 1);
    // Tracks whether this thread has the context, so that it neither gives it up twice nor runs
    // leftover records without it.
    bool owns = true;
    uint64_t read = st.consumed.load(std::memory_order_acquire);
    uint64_t busy_start = 0;
    bool busy_open = false;
    uint32_t since_clock = 0;
    for (;;) {
        // a. Tick.
        if (st.cfg.tick) {
            const uint64_t due = st.next_tick.load(std::memory_order_acquire);
            const uint64_t now = rt_now_ns();
            if (due != 0 && now >= due) {
                // Cleared before the callback runs, so a deadline the callback sets through
                // rt_tick_at is not wiped afterwards.
                st.next_tick.store(0, std::memory_order_release);
                const uint64_t t = st.cfg.tick(st.cfg.user, now);
                // Keeps the earlier of the returned time and one already set. With no deadline, 0
                // - 1 wraps to the largest value, so the returned time is taken.
                if (t != 0 && st.next_tick.load(std::memory_order_acquire) - 1 >= t)
                    st.next_tick.store(t, std::memory_order_release);
                st.busy_ns.fetch_add(rt_now_ns() - now, std::memory_order_relaxed);
            }
        }
        // b. One record.
        if (st.published.load(std::memory_order_acquire) != read) {
            if (!busy_open) {
                busy_start = rt_now_ns();
                busy_open = true;
                since_clock = 0;
            }
            const RenderThreadCommand* r = header_at(read);
            // Op 0 is reserved for the ring itself: with the boundary flag it ends a frame,
            // without it it is filler to be skipped. The payload starts 16 bytes in, after the
            // header.
            if (r->op != 0)
                st.cfg.exec(st.cfg.user, r, reinterpret_cast<const uint8_t*>(r) + 16);
            else if (r->flags & kRtFrameBoundaryFlag)
                st.frames_consumed.fetch_add(1, std::memory_order_acq_rel);
            // The record's space may be overwritten as soon as consumed moves, so both exec and
            // the read of its size must come first.
            read += r->size;
            st.consumed.exchange(read, std::memory_order_acq_rel);
            // Reads the clock once per 64 records, which keeps timing cheap while busy time still
            // advances during a long stretch.
            if (++since_clock >= 64) {
                const uint64_t now = rt_now_ns();
                st.busy_ns.fetch_add(now - busy_start, std::memory_order_relaxed);
                busy_start = now;
                since_clock = 0;
            }
            // The lock is taken only when the producer has announced a wait, so an ordinary record
            // costs no lock here.
            if (st.producer_waiting.load(std::memory_order_acquire)) {
                std::lock_guard<std::mutex> g(st.lock);
                st.progress.notify_all();
            }
            continue;
        }
        // c. Nothing published: close the busy stretch and spin a little.
        if (busy_open) {
            st.busy_ns.fetch_add(rt_now_ns() - busy_start, std::memory_order_relaxed);
            busy_open = false;
        }
        bool arrived = false;
        // A short spin catches a batch that follows closely, without the cost of sleeping and
        // being woken.
        for (int i = 0; i < kSpins; i++) {
            if (st.published.load(std::memory_order_acquire) != read) {
                arrived = true;
                break;
            }
            pause_once();
        }
        if (arrived) continue;
        // d. Sleep.
        const uint64_t idle_start = rt_now_ns();
        std::unique_lock<std::mutex> g(st.lock);
        // Set before published is read again in the loop condition. In the other order a batch
        // could arrive between the two, with the producer seeing no sleeper and this thread going
        // to sleep.
        st.sleeping.store(1, std::memory_order_seq_cst);
        while (st.published.load(std::memory_order_seq_cst) == read && !st.hold_requested && !st.stop_requested) {
            const uint64_t due = st.next_tick.load(std::memory_order_acquire);
            if (due == 0) {
                st.work.wait(g);
                continue;
            }
            const uint64_t now = rt_now_ns();
            // A deadline that has passed ends the sleep, and the next pass of the main loop runs
            // the tick.
            if (due <= now) break;
            // Rounds up to whole milliseconds so the wait does not end before the deadline:
            // 1200000 ns left gives 2 ms, and 1 ns gives 1 ms.
            uint64_t ms = (due - now + 999999) / 1000000;
            if (ms < 1) ms = 1;
            st.work.wait_for(g, std::chrono::milliseconds(ms));
        }
        st.sleeping.store(0, std::memory_order_release);
        // e. Hold: give the context away and stay parked while it lasts.
        if (st.hold_requested && st.published.load(std::memory_order_acquire) == read) {
            // The context callback runs without the lock, so the producer is not blocked on it
            // meanwhile.
            g.unlock();
            st.cfg.context(st.cfg.user, 0);
            owns = false;
            g.lock();
            st.parked = 1;
            st.progress.notify_all();
            while (st.hold_requested && !st.stop_requested) st.work.wait(g);
            st.parked = 0;
            // On a stop during a hold the context belongs to the caller, so it is not taken back.
            if (!st.stop_requested) {
                g.unlock();
                st.cfg.context(st.cfg.user, 1);
                owns = true;
                g.lock();
            }
        }
        if (!st.stop_requested) {
            g.unlock();
            st.idle_ns.fetch_add(rt_now_ns() - idle_start, std::memory_order_relaxed);
            continue;
        }
        // g. Stop: finish what is still published first.
        const uint64_t pub = st.published.load(std::memory_order_acquire);
        g.unlock();
        st.idle_ns.fetch_add(rt_now_ns() - idle_start, std::memory_order_relaxed);
        // Records left at a stop are run only if this thread still has the context. After a held
        // stop it leaves without them.
        if (pub != read && owns) continue;
        break;
    }
    if (owns) st.cfg.context(st.cfg.user, 0);
    t_on_render_thread = 0;
}

uint32_t publish_threshold_from_env() {
    const char* v = std::getenv("PSX_RENDER_THREAD_PUBLISH");
    if (!v || !*v) return 32;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    // No digits, trailing characters or a value outside 1 to 4096 all fall back to 32: "16" gives
    // 16, "16k" gives 32.
    if (end == v || *end != '\0' || n < 1 || n > 4096) return 32;
    return uint32_t(n);
}

// The ring goes; the counters stay readable until the next start.
void free_ring() {
    std::free(s->ring);
    s->ring = nullptr;
}

}  // namespace

uint64_t rt_now_ns() {
    return uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Returns 1 once the render thread is started and 0 otherwise. Must be called on the thread that
// has the context, which passes to the render thread.
int rt_start(const RenderThreadConfig* config) {
    if ((s && s->running.load()) || !config || !config->exec || !config->context) return 0;
    const uint64_t size = config->ring_size;
    if (size < kMinRing || (size & (size - 1)) != 0) return 0;
    uint8_t* ring = static_cast<uint8_t*>(std::aligned_alloc(64, size));
    if (!ring) return 0;
    // The old state can go only here: running is 0, which rt_stop sets after joining the thread
    // that used it.
    delete s;
    s = new RingState;
    s->ring = ring;
    s->size = size;
    s->mask = size - 1;
    s->max_frames = config->max_frames < 1 ? 1 : config->max_frames;
    s->cfg = *config;
    s->publish_records = publish_threshold_from_env();
    // Given up before the thread exists, because taking the context is the first thing render_main
    // does.
    config->context(config->user, 0);
    s->running.store(1, std::memory_order_release);
    try {
        s->thread = std::thread(render_main);
    } catch (...) {
        // No thread was created, so the caller gets its context back and the state stays as a
        // stopped one.
        s->running.store(0);
        config->context(config->user, 1);
        free_ring();
        return 0;
    }
    return 1;
}

void rt_stop() {
    if (!s || !s->running.load(std::memory_order_acquire)) return;
    const bool held = s->held.load(std::memory_order_acquire) != 0;
    // While held, the render thread is parked and would never reach the drain target, so draining
    // is left out.
    if (!held) rt_drain();
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->stop_requested = 1;
        // Ends the hold together with the stop, under one lock, so the parked thread wakes to see
        // both and exits without touching the context.
        if (held) s->hold_requested = 0;
        s->work.notify_all();
    }
    s->thread.join();
    const RenderThreadConfig cfg = s->cfg;
    s->running.store(0);
    s->held.store(0);
    free_ring();
    // A held stop leaves the context where it is: with the caller already.
    if (!held) cfg.context(cfg.user, 1);
}

int rt_running() { return s && s->running.load(std::memory_order_acquire) ? 1 : 0; }
int rt_held() { return s && s->held.load(std::memory_order_acquire) ? 1 : 0; }
int rt_on_render_thread() { return t_on_render_thread; }

// Reserves a record and returns where to write its payload, or null when stopped, when a record is
// already open, for op 0 or when it is too large. Nothing is visible to the render thread until
// rt_cmd_commit moves head.
void* rt_cmd_begin(uint16_t op, uint16_t flags, uint32_t payload_len) {
    if (!rt_running() || s->open || op == 0) return nullptr;
    // Header plus payload, rounded up to 16 bytes: a payload of 20 gives 48, an empty one 16. The
    // 64-bit sum keeps a payload length near 4 GiB from wrapping.
    const uint64_t size = (uint64_t(payload_len) + 31) & ~uint64_t(15);
    // With at most half the ring per record, filler and record together always fit an empty ring,
    // so a wait for space can be met.
    if (size > s->size / 2) {
        bump(s->oversize);
        return nullptr;
    }
    const uint64_t off = s->head & s->mask;
    uint64_t pad = 0;
    // A record must be contiguous, so one that would cross the end starts at offset 0 instead. In
    // a 1 MiB ring, 48 bytes at offset 1048544 leave 32 bytes of filler.
    if (off + size > s->size) pad = s->size - off;
    const uint64_t start = s->head + pad, end = start + size;
    if (!fits(end)) {
        bump(s->ring_full_waits);
        const uint64_t t0 = rt_now_ns();
        if (!fits(end)) emu_wait_space(end);
        bump(s->ring_full_ns, rt_now_ns() - t0);
        bump(s->bp_events);
    }
    // Written only after the space check, since until then these bytes may still hold unread
    // records. Sizes are multiples of 16, so there is always room for the filler's header.
    if (pad) {
        RenderThreadCommand* f = header_at(s->head);
        *f = RenderThreadCommand{uint32_t(pad), 0, 0, 0, 0};
    }
    RenderThreadCommand* h = header_at(start);
    *h = RenderThreadCommand{uint32_t(size), op, flags, payload_len, s->seq++};
    s->open_start = start;
    s->open_size = uint32_t(size);
    s->open = 1;
    return reinterpret_cast<uint8_t*>(h) + 16;
}

void rt_cmd_commit() {
    if (!s || !s->open) return;
    s->open = 0;
    bump(s->records);
    bump(s->bytes, s->open_size);
    // Moves head over the filler and the record in one step, so the two are published together.
    const uint64_t new_head = s->open_start + s->open_size;
    s->unpub_bytes += new_head - s->head;
    s->unpub_records++;
    s->head = new_head;
    // Measured against the cached consumer position, so the figure can be higher than the true
    // fill but not lower.
    if (new_head - s->cached_consumed > s->high_water.load(std::memory_order_relaxed))
        s->high_water.store(new_head - s->cached_consumed, std::memory_order_relaxed);
    s->wake_bytes += s->open_size;
    s->wake_records++;
    // A record published while the render thread sleeps with no deadline must wake it: it would
    // otherwise lie unseen until the next wake, and a producer waiting on that record never gets one.
    const bool published = s->unpub_records >= s->publish_records || s->unpub_bytes > kPublishBytes;
    if (published) publish();
    if (published || s->wake_bytes > kWakeBytes || s->wake_records > kWakeRecords) wake_consumer();
}

// Ends a frame: writes a boundary record, publishes at once, then blocks while the render thread
// is too many frames behind. With max_frames 1 it returns when only the frame just ended is
// outstanding and waits at two.
void rt_frame_end() {
    if (!rt_running()) return;
    // The render thread is parked and would not reach a boundary record, so the frame counts as
    // produced and consumed right away.
    if (s->held.load(std::memory_order_acquire)) {
        s->frames_produced.fetch_add(1, std::memory_order_acq_rel);
        s->frames_consumed.fetch_add(1, std::memory_order_acq_rel);
        return;
    }
    s->frames_produced.fetch_add(1, std::memory_order_acq_rel);
    // Needs no filler check: head is a multiple of 16, so 16 bytes always fit before the ring's
    // end.
    if (!fits(s->head + 16)) emu_wait_space(s->head + 16);
    *header_at(s->head) = RenderThreadCommand{16, 0, kRtFrameBoundaryFlag, 0, s->seq++};
    s->head += 16;
    s->unpub_bytes += 16;
    publish();
    wake_consumer();
    auto ahead = [] {
        return s->frames_produced.load(std::memory_order_acquire) - s->frames_consumed.load(std::memory_order_acquire);
    };
    const uint64_t limit = uint64_t(s->max_frames);
    if (ahead() > limit) {
        // Over the normal limit but within the aside allowance: the frame is counted and let
        // through without waiting.
        if (ahead() <= frame_limit()) {
            bump(s->aside_frames);
            return;
        }
        bump(s->backpressure_waits);
        const uint64_t t0 = rt_now_ns();
        // Sampled before the wait, because the aside may be over by the time it ends.
        const bool during_aside = s->aside.load(std::memory_order_acquire) != 0;
        publish();
        wake_consumer();
        {
            std::unique_lock<std::mutex> g(s->lock);
            s->producer_waiting.store(1, std::memory_order_release);
            while (ahead() > frame_limit()) s->progress.wait(g);
            s->producer_waiting.store(0, std::memory_order_release);
        }
        bump(s->backpressure_ns, rt_now_ns() - t0);
        if (during_aside) bump(s->aside_wait_ns, rt_now_ns() - t0);
        bump(s->bp_events);
    }
}

// Blocks until every record committed so far has run. Only this thread moves head, so the target
// cannot be overtaken and an equality test is enough.
void rt_drain() {
    if (!rt_running() || s->held.load(std::memory_order_acquire)) return;
    publish();
    const uint64_t target = s->head;
    if (s->consumed.load(std::memory_order_acquire) == target) return;
    wake_consumer();
    std::unique_lock<std::mutex> g(s->lock);
    s->producer_waiting.store(1, std::memory_order_release);
    while (s->consumed.load(std::memory_order_acquire) != target) s->progress.wait(g);
    s->producer_waiting.store(0, std::memory_order_release);
}

// Takes the context for the caller: runs out the ring, asks for a hold, waits until the render
// thread is parked, then makes the context current here. Does nothing if already held.
void rt_acquire(const char* reason) {
    if (!rt_running() || s->held.load(std::memory_order_acquire)) return;
    const uint64_t t0 = rt_now_ns();
    rt_drain();
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->hold_requested = 1;
        s->work.notify_all();
    }
    bool parked;
    {
        std::lock_guard<std::mutex> g(s->lock);
        // Can already be 1 when a hold follows a release so quickly that the parked thread has not
        // woken; it then simply stays parked.
        parked = s->parked != 0;
    }
    if (!parked) {
        publish();
        wake_consumer();
        std::unique_lock<std::mutex> g(s->lock);
        s->producer_waiting.store(1, std::memory_order_release);
        while (!s->parked) s->progress.wait(g);
        s->producer_waiting.store(0, std::memory_order_release);
    }
    s->cfg.context(s->cfg.user, 1);
    s->held.store(1, std::memory_order_release);
    const uint64_t waited = rt_now_ns() - t0;
    bump(s->acquires);
    bump(s->acquire_ns, waited);
    s->events[s->event_count % kEvents] =
        RenderThreadAcquireEvent{s->frames_produced.load(std::memory_order_acquire), waited, reason ? reason : "?"};
    s->event_count++;
}

void rt_release() {
    if (!rt_running() || !s->held.load(std::memory_order_acquire)) return;
    // Must come before the hold is lifted, because the render thread takes the context as soon as
    // it wakes.
    s->cfg.context(s->cfg.user, 0);
    {
        std::lock_guard<std::mutex> g(s->lock);
        s->hold_requested = 0;
        s->work.notify_all();
    }
    bump(s->releases);
    s->held.store(0, std::memory_order_release);
}

// Asks for a tick no later than the given time; a later request does not move an earlier deadline.
// With 500 set, 300 replaces it and 600 is ignored. Calls from other threads are ignored.
void rt_tick_at(uint64_t time_ns) {
    if (!s || !t_on_render_thread || time_ns == 0) return;
    if (s->next_tick.load(std::memory_order_acquire) - 1 >= time_ns)
        s->next_tick.store(time_ns, std::memory_order_release);
}

void rt_aside_begin() {
    if (!s || !t_on_render_thread || s->aside.load(std::memory_order_relaxed)) return;
    s->aside_start_frame = s->frames_produced.load(std::memory_order_acquire);
    s->aside_start_ns = rt_now_ns();
    // Under the lock, so a producer about to wait sees the raised limit or is woken.
    std::lock_guard<std::mutex> g(s->lock);
    s->aside.store(1, std::memory_order_release);
    s->progress.notify_all();
}

void rt_aside_end() {
    if (!s || !t_on_render_thread || !s->aside.load(std::memory_order_relaxed)) return;
    const uint64_t produced = s->frames_produced.load(std::memory_order_acquire);
    // What an earlier aside excused and the render thread has not passed yet stays excused.
    uint64_t excused = produced - s->aside_start_frame;
    if (s->frames_consumed.load(std::memory_order_acquire) < s->excused_until.load(std::memory_order_relaxed))
        excused += s->excused.load(std::memory_order_relaxed);
    // Capped so that overlapping asides cannot add up to an unbounded lead.
    s->excused.store(excused < kAsideFrames ? excused : kAsideFrames, std::memory_order_relaxed);
    s->excused_until.store(produced, std::memory_order_relaxed);
    bump(s->aside_ns, rt_now_ns() - s->aside_start_ns);
    s->aside.store(0, std::memory_order_release);
}

// Frames waiting behind the one in progress: 7 produced and 5 consumed gives 1, and equal counts
// give 0 instead of -1.
int64_t rt_frames_ahead() {
    if (!s) return 0;
    const int64_t d = int64_t(s->frames_produced.load(std::memory_order_acquire) -
                              s->frames_consumed.load(std::memory_order_acquire)) -
                      1;
    return d < 0 ? 0 : d;
}

uint64_t rt_backpressure_events() { return s ? s->bp_events.load(std::memory_order_relaxed) : 0; }
uint64_t rt_render_idle_ns() { return s ? s->idle_ns.load(std::memory_order_relaxed) : 0; }

// Zeroes the output first, so it is all zero before the first start. Counters are read one by one,
// so values taken while the threads run may not belong to the same instant.
void rt_get_stats(RenderThreadStats* out) {
    if (!out) return;
    std::memset(out, 0, sizeof *out);
    if (!s) return;
    out->records = s->records.load(std::memory_order_relaxed);
    out->bytes = s->bytes.load(std::memory_order_relaxed);
    out->frames_produced = s->frames_produced.load(std::memory_order_acquire);
    out->frames_consumed = s->frames_consumed.load(std::memory_order_acquire);
    out->acquires = s->acquires.load(std::memory_order_relaxed);
    out->releases = s->releases.load(std::memory_order_relaxed);
    out->oversize = s->oversize.load(std::memory_order_relaxed);
    out->backpressure_waits = s->backpressure_waits.load(std::memory_order_relaxed);
    out->ring_full_waits = s->ring_full_waits.load(std::memory_order_relaxed);
    out->backpressure_ns = s->backpressure_ns.load(std::memory_order_relaxed);
    out->ring_full_ns = s->ring_full_ns.load(std::memory_order_relaxed);
    out->acquire_ns = s->acquire_ns.load(std::memory_order_relaxed);
    out->render_busy_ns = s->busy_ns.load(std::memory_order_relaxed);
    out->render_idle_ns = s->idle_ns.load(std::memory_order_relaxed);
    out->ring_high_water = s->high_water.load(std::memory_order_relaxed);
    out->aside_frames = s->aside_frames.load(std::memory_order_relaxed);
    out->aside_ns = s->aside_ns.load(std::memory_order_relaxed);
    out->aside_wait_ns = s->aside_wait_ns.load(std::memory_order_relaxed);
    out->max_frames = s->max_frames;
    out->active = s->running.load(std::memory_order_acquire);
    out->held = s->held.load(std::memory_order_acquire);
}

int rt_acquire_events(RenderThreadAcquireEvent* out, int max) {
    if (!s || !out || max <= 0) return 0;
    uint64_t n = s->event_count < uint64_t(kEvents) ? s->event_count : uint64_t(kEvents);
    if (uint64_t(max) < n) n = uint64_t(max);
    // Newest first: after 70 acquires the last 64 are kept, and the first one returned is slot 69
    // % 64 = 5.
    for (uint64_t i = 0; i < n; i++) out[i] = s->events[(s->event_count - 1 - i) % kEvents];
    return int(n);
}
