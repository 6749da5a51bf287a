// Saved-register, thread-event and restore traces, and the thread layer's context ring.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/parity_trace.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "psx/guest_scheduler.h"

// The traces here share one ring scheme. The counter beside a ring holds the next sequence number,
// which is also the total since the last clear, and record seq lives in slot seq % capacity.
// Commands take total, subtract what the ring still holds to get the oldest sequence, and walk the
// half-open range from there to total. This ring is allocated by debug_thread_trace_startup and
// stays null until then, or if that allocation fails, so readers test it first.
SregTraceRecord* s_sreg_trace = nullptr;
uint64_t s_sreg_trace_seq = 0;
// Unlike the saved-register ring, this one and the restore ring have static storage: they start
// zeroed and need no null test.
ThreadTraceRecord s_thread_trace[kThreadTraceCapacity];
uint64_t s_thread_trace_seq = 0;
RestoreTraceRecord s_restore_trace[kRestoreTraceCapacity];
uint64_t s_restore_trace_seq = 0;

namespace {

// The recorder's previous register values per thread; nothing records in this build.
struct SregLast {
    uint32_t tcb, s[4];
};
SregLast s_sreg_last[64];

// Compared with a record's func by the yield_only filter of cmd_sreg_trace_find. That test names
// the three elements one by one, so a fourth address needs a change there too.
constexpr uint32_t kYieldFuncs[] = {0x800223E0, 0x800171D4, 0x8005B40C};

// The lower bound is tested first and would win if lo exceeded hi. Callers pass oldest and total,
// which are always in order.
uint64_t clamp_u64(uint64_t v, uint64_t lo, uint64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A slot is reused after kSregTraceCapacity records, so the record's own seq decides whether it is
// still the one asked for; null means it isn't. The ring must be allocated before calling this.
// Zeroed slots carry seq 0, so callers must keep seq below the total.
const SregTraceRecord* sreg_at(uint64_t seq) {
    const SregTraceRecord& r = s_sreg_trace[seq % kSregTraceCapacity];
    return r.seq == seq ? &r : nullptr;
}

// Shared by both restore commands, which keeps their entries identical. The caller passes first
// for the opening entry only; later ones bring their own leading comma.
void add_restore_entry(ReplyText& t, const RestoreTraceRecord& r, bool first) {
    t.add("%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
          "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
          "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
          "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\","
          "\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
          first ? "" : ",", static_cast<unsigned long long>(r.seq), r.kind, restore_kind_name(r.kind), r.jmp, r.target,
          r.cpu_pc, r.func, r.store_pc, r.byte_seq, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.s0, r.s1, r.sr,
          r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.in_exc));
}

}  // namespace

void debug_server_log_restore_event(uint32_t, uint32_t, uint32_t) {}
// Only kind 8 has an effect, the code that thread_kind_name calls "switch_to". Other kinds return
// without doing anything, and nothing is added to s_thread_trace here.
void debug_server_log_thread_event(uint32_t kind, CPUState* cpu, uint32_t, uint32_t to, uint32_t pc) {
    // The switch of the system-call path, once the current thread is the target: the parity
    // trace's yield.
    constexpr uint32_t kSwitchTo = 8;
    // The registers are read through cpu, so a null cpu has to be ruled out first. By MIPS
    // convention gpr[31] is the return address and gpr[29] the stack pointer.
    if (kind == kSwitchTo && cpu)
        parity_trace_record(kParityYield, pc, cpu->gpr[31], cpu->gpr[29], to, cpu->read_word, cpu);
}

// The codes have gaps, for example 14 to 19 and 21 to 23, and these come back as "unknown".
// Entries print the number next to the name, so an unlisted kind can still be identified.
const char* thread_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "save";
        case 2: return "restore";
        case 3: return "change_enter";
        case 4: return "invalid";
        case 5: return "same";
        case 6: return "inactive_current";
        case 7: return "target_missing";
        case 8: return "switch_to";
        case 9: return "switch_back";
        case 10: return "fiber_entry";
        case 11: return "fiber_done";
        case 12: return "fiber_return_restore";
        case 13: return "fiber_dispatch_exit";
        case 20: return "syscall3_enter";
        case 24: return "syscall3_enter_in_exc";
        case 26: return "fiber_dispatch_exit_in_exc";
        case 30: return "inexc_switch_escape";
        case 31: return "inexc_switch_defer";
        case 32: return "deferred_switch_escape";
        case 33: return "deferred_switch_stale";
        case 34: return "syscall3_in_exc_switch";
        default: return "unknown";
    }
}

// Codes 1 and 2 are the escapes, 3 and 4 the matching resumes. A code outside 1 to 4 gives
// "unknown", with its number still in the entry.
const char* restore_kind_name(uint32_t kind) {
    switch (kind) {
        case 1: return "restore_escape";
        case 2: return "rfe_escape";
        case 3: return "restore_resume";
        case 4: return "rfe_resume";
        default: return "unknown";
    }
}

// Appends one JSON object at pos and returns the new end, so calls can be chained. A null buffer
// or a full one leaves pos as it was. The result doesn't pass size - 1, which keeps the terminator
// inside the buffer.
size_t append_thread_entry(char* buf, size_t pos, size_t size, const ThreadTraceRecord& r, bool first) {
    if (!buf || pos >= size) return pos;
    const int n = std::snprintf(
        buf + pos, size - pos,
        "%s{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
        "\"current_state\":\"0x%08X\",\"target_state\":\"0x%08X\",\"current_ptr\":\"0x%08X\",\"target_pc\":\"0x%08X\","
        "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\","
        "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"saved_a0\":\"0x%08X\",\"saved_a1\":\"0x%08X\",\"saved_a2\":\"0x%08X\","
        "\"saved_a3\":\"0x%08X\",\"saved_s0\":\"0x%08X\",\"saved_s1\":\"0x%08X\",\"saved_s2\":\"0x%08X\","
        "\"saved_s3\":\"0x%08X\",\"saved_sp\":\"0x%08X\",\"saved_ra\":\"0x%08X\",\"saved_pc\":\"0x%08X\","
        "\"saved_sr\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\","
        "\"task_submode\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,\"in_exc\":%u}",
        first ? "" : ",", static_cast<unsigned long long>(r.seq), r.kind, thread_kind_name(r.kind), r.current_tcb,
        r.target_tcb, r.current_state, r.target_state, r.current_ptr, r.target_pc, r.func, r.store_pc, r.ra, r.sp, r.a[0],
        r.a[1], r.a[2], r.a[3], r.s[0], r.s[1], r.s[2], r.s[3], r.sr, r.epc, r.saved_a[0], r.saved_a[1], r.saved_a[2],
        r.saved_a[3], r.saved_s[0], r.saved_s[1], r.saved_s[2], r.saved_s[3], r.saved_sp, r.saved_ra, r.saved_pc,
        r.saved_sr, r.task_ptr, r.task_state, r.task_mode, r.task_submode, r.i_stat, r.i_mask, r.frame,
        unsigned(r.in_exc));
    // A formatting error leaves the position alone, so the next entry overwrites whatever was
    // attempted.
    if (n < 0) return pos;
    // snprintf returns the length the full text would have had, not what it stored. With size 100,
    // pos 90 and n 20, only 9 characters fit, so the position becomes 99, where the terminator
    // sits. Adding n blindly would give 110, outside the buffer.
    return static_cast<size_t>(n) < size - pos ? pos + static_cast<size_t>(n) : size - 1;
}

void debug_thread_trace_startup() {
    // A second call keeps the existing buffer and only resets the counters. calloc supplies zeroed
    // records.
    if (!s_sreg_trace) s_sreg_trace = static_cast<SregTraceRecord*>(std::calloc(kSregTraceCapacity, sizeof(SregTraceRecord)));
    // With the totals at 0, records left in the rings can't be reached, because the readers stop
    // at the total.
    s_sreg_trace_seq = s_thread_trace_seq = s_restore_trace_seq = 0;
}

// ---- saved-register trace ----
void cmd_sreg_trace_stats(int id, const char*) {
    // "total" counts records since the last reset and can exceed "capacity"; "available" is the
    // part the ring still holds.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"capacity\":%u}", id,
                          static_cast<unsigned long long>(s_sreg_trace_seq),
                          static_cast<unsigned long long>(ring_available(s_sreg_trace_seq, kSregTraceCapacity)),
                          kSregTraceCapacity);
}

void cmd_sreg_trace_clear(int id, const char*) {
    // The records, the previous register values and the counter are reset together, so the next
    // sequence number is 0 again.
    ring_zero(s_sreg_trace, kSregTraceCapacity);
    std::memset(s_sreg_last, 0, sizeof s_sreg_last);
    s_sreg_trace_seq = 0;
    trace_reply_ok(id);
}

void cmd_sreg_trace_dump(int id, const char* line) {
    // The lower limit of 1 matters: the budget below is count * 1024 - 768, which would wrap to a
    // huge value for a count of 0.
    const int count = trace_get_count(line, "count", 256, 1, 4096);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = s_sreg_trace_seq;
    const uint64_t available = ring_available(total, kSregTraceCapacity);
    const uint64_t oldest = total - available;
    uint32_t tcb = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    const bool by_tcb = trace_get_hex(line, "tcb", &tcb);
    trace_get_hex(line, "func_lo", &func_lo);
    trace_get_hex(line, "func_hi", &func_hi);
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu, seq_lo = 0;
    trace_get_auto(line, "frame_lo", &frame_lo);
    trace_get_auto(line, "frame_hi", &frame_hi);
    // True as soon as one limit differs from its default. func_hi is exclusive and frame_hi
    // inclusive, so func_lo 0x80010000 with func_hi 0x80020000 accepts 0x8001FFFC but not
    // 0x80020000.
    const bool filter = by_tcb || func_lo || frame_lo || func_hi != 0xFFFFFFFFu || frame_hi != 0xFFFFFFFFu;
    uint64_t start;
    // An explicit seq_lo wins over the other rules and is pulled into the held range; a value past
    // the end becomes total and gives an empty list.
    if (trace_get_auto(line, "seq_lo", &seq_lo))
        start = clamp_u64(seq_lo, oldest, total);
    else if (filter)
        start = oldest;
    else
        start = total > static_cast<uint64_t>(count) && total - count > oldest ? total - count : oldest;
    // The buffer is 1024 bytes larger than this budget. The loop checks the budget before writing,
    // so the last entry it admits and the closing text still have room.
    const size_t budget = static_cast<size_t>(count) * 1024 - 768;
    ReplyText t(static_cast<size_t>(count) * 1024 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
          static_cast<unsigned long long>(oldest));
    int emitted = 0;
    // The null test covers the time before startup and a failed allocation; the reply then simply
    // has no entries.
    for (uint64_t k = 0; s_sreg_trace && start + k < total; k++) {
        if (emitted >= count || t.size() >= budget) break;
        // newest reverses the order but keeps the same range: with total 10 and start 6, k runs
        // from 0 to 3 and visits 9, 8, 7, 6. Without it the visit is 6 to 9.
        const uint64_t seq = newest ? total - 1 - k : start + k;
        const SregTraceRecord* r = sreg_at(seq);
        if (!r) continue;
        if (filter && ((by_tcb && r->tcb != tcb) || r->func < func_lo || r->func >= func_hi || r->frame < frame_lo ||
                       r->frame > frame_hi))
            continue;
        // The comma depends on emitted and not on k, because skipped records must not leave one
        // behind.
        t.add("%s{\"seq\":%llu,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"",
              emitted ? "," : "", static_cast<unsigned long long>(seq), r->tcb, r->func, r->ra, r->sp);
        for (int i = 0; i < 8; i++) t.add(",\"s%d\":\"0x%08X\"", i, r->s[i]);
        for (int i = 0; i < 4; i++) t.add(",\"prev_s%d\":\"0x%08X\"", i, r->prev_s[i]);
        for (int i = 0; i < 4; i++) t.add(",\"a%d\":\"0x%08X\"", i, r->a[i]);
        t.add(",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\",\"stk20\":\"0x%08X\","
              "\"stk28\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_state\":\"0x%08X\","
              "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\",\"frame\":%u,\"reason\":%u}",
              r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20, r->stk28, r->stk40, r->task_ptr, r->task_state,
              r->task_mode, r->task_submode, r->frame, unsigned(r->reason));
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_sreg_trace_find(int id, const char* line) {
    const uint64_t total = s_sreg_trace_seq;
    // Handles the empty and the unallocated ring in one reply, so the code below can use sreg_at
    // freely.
    if (total == 0 || !s_sreg_trace)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"found\":false,\"total\":0,\"entries\":[]}", id);
    const uint64_t available = ring_available(total, kSregTraceCapacity);
    const uint64_t oldest = total - available;
    uint32_t tcb = 0;
    const bool by_tcb = trace_get_hex(line, "tcb", &tcb);
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    trace_get_auto(line, "frame_lo", &frame_lo);
    trace_get_auto(line, "frame_hi", &frame_hi);
    // Both this filter and yield_only are on unless the request sends 0. A plain request therefore
    // looks for a record from one of kYieldFuncs with s[0] and s[1] both zero.
    const bool zero = json_get_int(line, "zero", 1) != 0;
    const bool yield_only = json_get_int(line, "yield_only", 1) != 0;
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // The number of neighbours wanted on each side of the match. The upper limit of 80 bounds the
    // reply at 161 entries.
    const int window = trace_get_count(line, "window", 24, 0, 80);
    const SregTraceRecord* match = nullptr;
    // Stops at the first hit. newest selects the direction, so the hit is either the earliest or
    // the latest matching record still held.
    for (uint64_t k = 0; k < available && !match; k++) {
        const SregTraceRecord* r = sreg_at(newest ? total - 1 - k : oldest + k);
        if (!r || (by_tcb && r->tcb != tcb) || r->frame < frame_lo || r->frame > frame_hi) continue;
        if (yield_only && r->func != kYieldFuncs[0] && r->func != kYieldFuncs[1] && r->func != kYieldFuncs[2]) continue;
        if (zero && (r->s[0] || r->s[1])) continue;
        match = r;
    }
    // Room for the match and window records on both sides, 640 bytes each: a window of 24 gives 49
    // * 640 + 512 = 31872 bytes.
    const size_t size = static_cast<size_t>(2 * window + 1) * 640 + 512;
    ReplyText t(size);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest_seq\":%llu,\"found\":%s", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
          static_cast<unsigned long long>(oldest), match ? "true" : "false");
    if (!match) {
        t.add(",\"entries\":[]}");
        return t.send();
    }
    const uint64_t m = match->seq;
    t.add(",\"match_seq\":%llu,\"match_frame\":%u,\"entries\":[", static_cast<unsigned long long>(m), match->frame);
    // Comparing before subtracting avoids an unsigned wrap near the start. With window 24, match
    // 100, oldest 0 and total 110, the range is 76 up to but not including 110, since 125 is cut
    // at the total.
    const uint64_t from = m > oldest + static_cast<uint64_t>(window) ? m - window : oldest;
    const uint64_t to = m + window + 1 < total ? m + window + 1 : total;
    bool first = true;
    for (uint64_t seq = from; seq < to && t.size() + 128 < size; seq++) {
        const SregTraceRecord* r = sreg_at(seq);
        // Only the thread filter applies to the neighbours. The frame, zero and yield filters pick
        // the match but must not hide the records around it.
        if (!r || (by_tcb && r->tcb != tcb)) continue;
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"tcb\":\"0x%08X\",\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"prev_s0\":\"0x%08X\","
              "\"prev_s1\":\"0x%08X\",\"stk10\":\"0x%08X\",\"stk14\":\"0x%08X\",\"stk18\":\"0x%08X\",\"stk1c\":\"0x%08X\","
              "\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"task_state\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"reason\":%u}",
              first ? "" : ",", static_cast<unsigned long long>(seq), r->frame, r->tcb, r->func, r->ra, r->sp, r->s[0],
              r->s[1], r->s[2], r->s[3], r->prev_s[0], r->prev_s[1], r->stk10, r->stk14, r->stk18, r->stk1c, r->stk20,
              r->stk40, r->task_state, r->task_mode, unsigned(r->reason));
        first = false;
    }
    t.add("]}");
    t.send();
}

// ---- thread events ----
void cmd_thread_trace(int id, const char* line) {
    const int count = trace_get_count(line, "count", 200, 0, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const uint64_t total = s_thread_trace_seq;
    const uint64_t available = ring_available(total, kThreadTraceCapacity);
    const uint64_t oldest = total - available;
    // The smaller of the request and what the ring holds. It limits the emitted entries and sizes
    // both buffers, so the two must stay tied to it. A count of 0 gives an empty list.
    const uint64_t b = available < static_cast<uint64_t>(count) ? available : static_cast<uint64_t>(count);
    uint64_t seq_lo = 0, frame_lo = 0, frame_hi = 0xFFFFFFFFu, kind = 0, cur = 0, tgt = 0, tcb = 0;
    const bool has_seq = trace_get_auto(line, "seq_lo", &seq_lo);
    trace_get_auto(line, "frame_lo", &frame_lo);
    trace_get_auto(line, "frame_hi", &frame_hi);
    const bool by_kind = trace_get_auto(line, "kind", &kind);
    const bool by_cur = trace_get_auto(line, "current_tcb", &cur);
    const bool by_tgt = trace_get_auto(line, "target_tcb", &tgt);
    const bool by_tcb = trace_get_auto(line, "tcb", &tcb);
    const bool filter = by_kind || by_cur || by_tgt || by_tcb || frame_lo != 0 || frame_hi != 0xFFFFFFFFu;
    // Same precedence as in cmd_sreg_trace_dump: an explicit seq_lo, then the oldest record when
    // filtering, otherwise the last b records. total - b can't wrap because b is at most the
    // available number.
    uint64_t start = has_seq ? clamp_u64(seq_lo, oldest, total) : filter ? oldest : total - b;
    const size_t cap = b * 1152 + 256;
    ReplyText t(cap);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    // The entries are written straight into a second buffer so append_thread_entry serves both.
    const size_t entries_cap = b * 1152 + 1;
    char* entries = static_cast<char*>(std::malloc(entries_cap));
    if (!entries) return debug_reply_error(id, "oom");
    entries[0] = '\0';
    size_t pos = 0;
    uint64_t emitted = 0;
    // With a filter or seq_lo the scan may pass over many more than b records; only those emitted
    // count towards the limit.
    for (uint64_t k = 0; start + k < total && emitted < b; k++) {
        if (pos + 896 > b * 1152) break;
        const uint64_t seq = newest ? total - 1 - k : start + k;
        const ThreadTraceRecord& r = s_thread_trace[seq % kThreadTraceCapacity];
        if (r.frame < frame_lo || r.frame > frame_hi) continue;
        // The given filters must all match. current_tcb and target_tcb each test one side of the
        // switch, while tcb accepts a record that has the thread on either side.
        if ((by_kind && r.kind != kind) || (by_cur && r.current_tcb != cur) || (by_tgt && r.target_tcb != tgt) ||
            (by_tcb && r.current_tcb != tcb && r.target_tcb != tcb))
            continue;
        // emitted is still 0 for the first accepted record, which is how that entry goes without a
        // comma even if earlier records were filtered out.
        pos = append_thread_entry(entries, pos, entries_cap, r, emitted == 0);
        emitted++;
    }
    t.add("%s],\"emitted\":%d,\"oldest_seq\":%llu}", entries, static_cast<int>(emitted),
          static_cast<unsigned long long>(oldest));
    std::free(entries);
    t.send();
}

void cmd_thread_trace_clear(int id, const char*) {
    ring_zero(s_thread_trace, kThreadTraceCapacity);
    s_thread_trace_seq = 0;
    trace_reply_ok(id);
}

// This ring and its counter belong to the guest scheduler. The literal 256 is used for the count
// limit, the available number and the slot index, and has to equal the ring's length in all three.
void cmd_thread_ctx_ring(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 0, 256);
    const uint64_t total = g_thread_ctx_ring_seq;
    const uint64_t available = ring_available(total, 256);
    const uint64_t n = available < static_cast<uint64_t>(count) ? available : static_cast<uint64_t>(count);
    ReplyText t(n * 320 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    // Starts n records before the end, oldest first. n is at most the available number, so the
    // subtraction can't go below 0.
    for (uint64_t seq = total - n; seq < total; seq++) {
        const ThreadCtxRecord& r = g_thread_ctx_ring[seq % 256];
        // Kind 0 is a save; every other value is shown as "restore".
        t.add("%s{\"seq\":%u,\"frame\":%u,\"op\":\"%s\",\"tcb\":\"0x%08X\",\"resume_pc\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"ra\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\"}",
              seq == total - n ? "" : ",", r.seq, r.frame, r.kind == 0 ? "save" : "restore", r.tcb, r.resume_pc, r.sp,
              r.ra, r.sr, r.epc);
    }
    t.add("]}");
    t.send();
}

// ---- restore trace ----
void cmd_restore_trace(int id, const char* line) {
    const int count = trace_get_count(line, "count", 200, 0, static_cast<int>(kRestoreTraceCapacity));
    const uint64_t total = s_restore_trace_seq;
    const uint64_t available = ring_available(total, kRestoreTraceCapacity);
    const uint64_t n = available < static_cast<uint64_t>(count) ? available : static_cast<uint64_t>(count);
    // 512 bytes per entry, enough for a restore entry with full-width values, plus 256 for the
    // header and the closing brackets.
    ReplyText t(n * 512 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    for (uint64_t seq = total - n; seq < total; seq++) {
        // Stops while 512 bytes of the buffer remain, enough for one more entry and the tail. The
        // first comparison protects the unsigned subtraction in the second from wrapping.
        if (n * 512 < 256 || t.size() > n * 512 - 256) break;
        add_restore_entry(t, s_restore_trace[seq % kRestoreTraceCapacity], seq == total - n);
    }
    t.add("]}");
    t.send();
}

void cmd_restore_trace_window(int id, const char* line) {
    // The byte number is required: a missing key reads as -1 and is refused just like a negative
    // value.
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
    int before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    // Negative margins count as 0. With both at 0, only records with exactly this byte_seq are
    // returned.
    before = before < 0 ? 0 : before;
    after = after < 0 ? 0 : after;
    // The window doesn't go below 0: byte 5 with before 8 starts at 0, byte 20 starts at 12. The
    // sums use 64 bits, so a large byte_seq plus after can't overflow an int.
    const int64_t lo = before >= byte_seq ? 0 : static_cast<int64_t>(byte_seq) - before;
    const int64_t hi = static_cast<int64_t>(byte_seq) + after;
    // A fixed 4 MiB, because the number of matches isn't known before the scan.
    constexpr size_t kSize = 4u << 20;
    ReplyText t(kSize);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = s_restore_trace_seq;
    const uint64_t available = ring_available(total, kRestoreTraceCapacity);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available), byte_seq);
    int emitted = 0;
    // Scans the whole held ring, since records are indexed by seq and not by byte_seq. The limit
    // is 4194304 - 512, which leaves space for a final entry and the closing text.
    for (uint64_t seq = total - available; seq < total && t.size() < 4193792; seq++) {
        const RestoreTraceRecord& r = s_restore_trace[seq % kRestoreTraceCapacity];
        // Both ends are inclusive, so byte 20 with the default margins accepts 12 to 36.
        if (r.byte_seq < lo || r.byte_seq > hi) continue;
        add_restore_entry(t, r, emitted == 0);
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_restore_trace_clear(int id, const char*) {
    // Wipes the records along with the counter, so numbering restarts at 0 with no old contents in
    // the slots.
    ring_zero(s_restore_trace, kRestoreTraceCapacity);
    s_restore_trace_seq = 0;
    trace_reply_ok(id);
}
