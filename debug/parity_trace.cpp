// The parity trace (see parity_trace.h).
#include "debug/parity_trace.h"

#include <cstring>

#include "debug/debug_server.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"

namespace {

// Events, stores and reads are recorded only while s_armed is set and s_frozen is clear. Arming
// again doesn't lift a freeze; parity_trace_reset does.
int s_armed = 0, s_frozen = 0;
uint64_t s_seq = 0;
ParityRecord s_ring[kParityRingCapacity];
// Watched reads have their own ring and counter, so a run of them can't push thread events out of
// s_ring.
uint64_t s_rseq = 0;
ParityRecord s_rring[kParityRingCapacity];
// A zero s_watched_tcb lets events of every thread in, and a zero s_trigger means nothing freezes
// the trace.
uint32_t s_watched_tcb = 0, s_trigger = 0, s_epc_off = 0x88, s_state_off = 0;
int s_watch_count = 0;
uint32_t s_watch[kParityWatchSlots];
uint32_t s_wpc[kParityWatchSlots];
uint64_t s_wcycle[kParityWatchSlots];
uint32_t s_wframe[kParityWatchSlots];
uint32_t s_wtcb[kParityWatchSlots];
// The thread seen by the latest parity_trace_record call; watched stores that follow are charged
// to it.
uint32_t s_last_current_tcb = 0;

// The core writes a RAM store without asking the trace while this bit is clear.
void publish_store_watch() {
    // The freeze isn't considered here: the bit stays set while frozen, and
    // parity_trace_note_write turns the store away itself.
    if (s_armed && s_watch_count > 0)
        g_debug_store_watch |= kDebugStoreWatchParity;
    else
        g_debug_store_watch &= ~kDebugStoreWatchParity;
}

void clear_last_writes() {
    std::memset(s_wpc, 0, sizeof s_wpc);
    std::memset(s_wcycle, 0, sizeof s_wcycle);
    std::memset(s_wframe, 0, sizeof s_wframe);
    std::memset(s_wtcb, 0, sizeof s_wtcb);
}

void copy_last_write(ParityRecord& r, int i) {
    r.wpc[i] = s_wpc[i];
    r.wcycle[i] = s_wcycle[i];
    r.wframe[i] = s_wframe[i];
    r.wtcb[i] = s_wtcb[i];
}

// The first watched slot whose word overlaps [a, a + len), or -1; all of them when `each` is set.
template <class Each>
void overlapping_slots(uint32_t a, uint32_t len, Each each) {
    for (int i = 0; i < s_watch_count; i++) {
        if (s_watch[i] == 0) continue;
        // The segment bits are dropped, as callers do for `a`, so a watch on 0x80010000 is hit
        // through 0x00010000 or 0xA0010000 too. A slot covers four bytes: a one-byte store at
        // 0x10003 hits it, one at 0x10004 doesn't.
        const uint32_t w = s_watch[i] & 0x1FFFFFFFu;
        if (a < w + 4 && w < a + len && !each(i)) return;
    }
}

uint32_t copy_newest(ParityRecord* out, uint32_t n, const ParityRecord* ring, uint64_t total) {
    if (!out || n == 0) return 0;
    uint64_t count = total < kParityRingCapacity ? total : kParityRingCapacity;
    if (count > n) count = n;
    // Copies from the oldest wanted record to the newest, wrapping at the end of the ring. With
    // total 131075 and count 4, the records 131071 to 131074 come from slots 131071, 0, 1 and 2.
    for (uint64_t k = 0; k < count; k++) out[k] = ring[(total - count + k) % kParityRingCapacity];
    return static_cast<uint32_t>(count);
}

}  // namespace

const char* parity_kind_str(uint32_t kind) {
    // The order must follow ParityKind, whose values index this table.
    static const char* const kNames[] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
    return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "?";
}

uint32_t parity_host_frame() { return static_cast<uint32_t>(s_frame_count); }
uint64_t parity_host_cycle() { return psx_get_cycle_count(); }

void parity_trace_config(uint32_t watched_tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off,
                         const uint32_t* watch, int watch_count) {
    s_watched_tcb = watched_tcb;
    s_trigger = trigger;
    s_epc_off = epc_off;
    s_state_off = state_off;
    s_watch_count = watch_count < 0 ? 0 : watch_count > kParityWatchSlots ? kParityWatchSlots : watch_count;
    for (int i = 0; i < kParityWatchSlots; i++) s_watch[i] = watch && i < s_watch_count ? watch[i] : 0;
    // The last-write entries and the watched reads belong to the previous addresses, so both are
    // dropped. Events in s_ring and the frozen flag stay.
    clear_last_writes();
    s_rseq = 0;
    publish_store_watch();
}

void parity_trace_arm(int on) {
    s_armed = on != 0;
    publish_store_watch();
}
int parity_trace_is_armed() { return s_armed; }
int parity_trace_is_frozen() { return s_frozen; }
uint64_t parity_trace_total() { return s_seq; }

void parity_trace_reset() {
    s_seq = 0;
    s_frozen = 0;
    s_rseq = 0;
    s_last_current_tcb = 0;
    std::memset(static_cast<void*>(s_ring), 0, sizeof s_ring);
    std::memset(static_cast<void*>(s_rring), 0, sizeof s_rring);
    clear_last_writes();
}

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t target,
                         ParityReadWord read_word, CPUState*) {
    if (!s_armed || s_frozen || !read_word) return;
    // The word at 0x108 points to the word that holds the current thread's address. A null pointer
    // isn't followed and leaves current at 0.
    const uint32_t p = read_word(0x108);
    uint32_t current = 0;
    if (p != 0) current = read_word(p);
    // Stored before the filter below, so a switch to a thread that isn't watched still changes who
    // later stores are charged to.
    s_last_current_tcb = current;
    if (s_watched_tcb != 0 && (p == 0 || current != s_watched_tcb)) return;
    ParityRecord& r = s_ring[s_seq % kParityRingCapacity];
    // The slot may hold a record from the previous lap, and epc, state and the unused watch words
    // aren't assigned on every path.
    r = {};
    r.seq = s_seq;
    r.frame = parity_host_frame();
    r.kind = kind;
    r.cycle = parity_host_cycle();
    r.current_tcb = current;
    r.pc = pc;
    r.ra = ra;
    r.sp = sp;
    r.target = target;
    if (s_watched_tcb != 0) {
        r.epc = read_word(s_watched_tcb + s_epc_off);
        r.state = read_word(s_watched_tcb + s_state_off);
    }
    for (int i = 0; i < s_watch_count; i++) r.w[i] = s_watch[i] ? read_word(s_watch[i]) : 0;
    for (int i = 0; i < kParityWatchSlots; i++) copy_last_write(r, i);
    s_seq++;
    // The triggering event is kept as the last record, with its kind replaced. The whole address
    // must match, so a trigger of 0x80010000 ignores a target of 0x00010000.
    if (s_trigger != 0 && target == s_trigger) {
        s_frozen = 1;
        r.kind = kParityTrigger;
    }
}

void parity_trace_note_write(uint32_t address, uint32_t width, uint32_t pc) {
    if (!s_armed || s_frozen || s_watch_count == 0) return;
    const uint32_t a = address & 0x1FFFFFFFu;
    overlapping_slots(a, width ? width : 1, [&](int i) {
        s_wpc[i] = pc;
        s_wcycle[i] = parity_host_cycle();
        s_wframe[i] = parity_host_frame();
        s_wtcb[i] = s_last_current_tcb;
        return true;
    });
}

void parity_trace_note_read(uint32_t address, uint32_t value, uint32_t pc) {
    if (!s_armed || s_frozen || s_watch_count == 0) return;
    int hit = -1;
    // A read counts as four bytes wide and is charged to the first matching slot only, since
    // returning false ends the search.
    overlapping_slots(address & 0x1FFFFFFFu, 4, [&](int i) {
        hit = i;
        return false;
    });
    if (hit < 0) return;
    ParityRecord& r = s_rring[s_rseq % kParityRingCapacity];
    r = {};
    r.seq = s_rseq;
    r.frame = parity_host_frame();
    r.cycle = parity_host_cycle();
    r.kind = kParityDispatch;
    r.pc = pc;
    // In this ring epc carries the address as read, segment bits included, and target the value.
    r.epc = address;
    r.target = value;
    r.w[hit] = value;
    copy_last_write(r, hit);
    s_rseq++;
}

uint64_t parity_trace_reads_total() { return s_rseq; }
uint32_t parity_trace_reads_get(ParityRecord* out, uint32_t n) { return copy_newest(out, n, s_rring, s_rseq); }
uint32_t parity_trace_get(ParityRecord* out, uint32_t n) { return copy_newest(out, n, s_ring, s_seq); }
