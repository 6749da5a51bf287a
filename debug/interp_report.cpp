// The interpreter report object.
#include "debug/interp_report.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "psx/code_guard.h"
#include "psx/overlay_hooks.h"

namespace {

// Also written to the report as hottest_max, so that a list of this length can be recognised as
// possibly cut off.
constexpr int kHottest = 32;
// Indexed by what psx_interp_place returns, so the order here must match its numbering.
const char* const kPlaces[3] = {"kernel", "text", "overlay"};
// Indexed by miss reason, in the order of the counters in misses. A reason added to
// kInterpMissReasons without a name here would leave a null entry that put_misses passes to %s.
const char* const kReasons[kInterpMissReasons] = {
    "miss_cached", "no_unit",   "stale_bytes", "outside_window", "device_touch", "native_off", "diff_gate",
    "rank",        "bad_entry", "modified_text_backoff", "modified_text_load_bound", "kernel_patch", "static_text"};
// Same order as the five values of PsxInterpReportInput::counters; put_counters pairs the two by
// index.
const char* const kCounterKeys[5] = {"blocks_run", "insns_run", "aborts", "guard_yields", "native_handoffs"};

// Appends at *pos and moves it on. Once a piece fails, *pos is -1 and later calls do nothing, so a
// caller can chain calls and check once at the end.
__attribute__((format(printf, 4, 5))) void put(char* buf, int size, int* pos, const char* fmt, ...) {
    if (*pos < 0) return;
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf returns the length the whole text needs, without its terminator. With size 10 and
    // *pos 6, four bytes are left: three characters fit, while a result of 4 means the text was
    // cut and sets *pos to -1.
    const int n = std::vsnprintf(buf + *pos, size_t(size - *pos), fmt, ap);
    va_end(ap);
    *pos = n < 0 || n >= size - *pos ? -1 : *pos + n;
}

// Equal hit counts go to the lower address, so the order of the list doesn't depend on where
// entries sit in the table.
bool better(const DirtyPcEntry& a, const DirtyPcEntry& b) {
    return a.dispatches > b.dispatches || (a.dispatches == b.dispatches && a.pc < b.pc);
}

void put_counters(char* buf, int size, int* pos, const uint64_t v[5]) {
    for (int i = 0; i < 5; ++i) put(buf, size, pos, "%s\"%s\":%" PRIu64, i ? "," : "", kCounterKeys[i], v[i]);
}

void put_places(char* buf, int size, int* pos, const uint32_t addresses[3], const uint64_t hits[3],
                const uint64_t entries[3]) {
    for (int p = 0; p < 3; ++p)
        put(buf, size, pos, "%s\"%s\":{\"addresses\":%u,\"hits\":%" PRIu64 ",\"entries\":%" PRIu64 "}", p ? "," : "",
            kPlaces[p], addresses[p], hits[p], entries[p]);
}

void put_misses(char* buf, int size, int* pos, const char* key, const uint64_t m[kInterpMissCounters]) {
    put(buf, size, pos, ",\n    \"%s\":{\"above_kernel\":{", key);
    for (int half = 0; half < 2; ++half) {
        if (half) put(buf, size, pos, "},\"kernel\":{");
        // m holds two blocks of kInterpMissReasons counts, above_kernel first; the kernel count of
        // reason 1 is at m[kInterpMissReasons + 1].
        for (int r = 0; r < kInterpMissReasons; ++r)
            put(buf, size, pos, "%s\"%s\":%" PRIu64, r ? "," : "", kReasons[r], m[half * kInterpMissReasons + r]);
    }
    put(buf, size, pos, "}}");
}

}  // namespace

const char* psx_interp_miss_reason_name(int reason) {
    return reason >= 0 && reason < kInterpMissReasons ? kReasons[reason] : "unknown";
}

uint64_t psx_interp_after_entry(uint64_t now, uint64_t at_start, uint64_t started) {
    // A counter now below its value at the start gives 0, not a huge number from unsigned wrap:
    // 500 against 200 gives 300, 100 against 200 gives 0.
    return started && now >= at_start ? now - at_start : 0;
}

int psx_interp_report_json(char* buf, int size, const PsxInterpReportInput* in) {
    if (!buf || size < 1 || !in) {
        if (buf && size >= 1) buf[0] = '\0';
        return -1;
    }
    // One pass: the per-place totals and the hottest records, best first.
    const DirtyPcEntry* hot[kHottest];
    int hot_n = 0;
    uint32_t addresses[3] = {};
    uint64_t hits[3] = {}, entries[3] = {};
    uint32_t active = 0;
    for (uint32_t i = dirty_ram_pc_table_next(in->table_groups, 0); in->table && i < in->table_size;
         i = dirty_ram_pc_table_next(in->table_groups, i + 1)) {
        const DirtyPcEntry& e = in->table[i];
        if (e.pc == 0 || e.dispatches == 0) continue;
        ++active;
        const int place = psx_interp_place(e.pc, in->kernel_end, in->text_lo, in->text_hi);
        addresses[place]++;
        hits[place] += e.dispatches;
        entries[place] += e.fresh_entries;
        if (hot_n == kHottest && !better(e, *hot[kHottest - 1])) continue;
        // While there is room the list grows by one; when it is full, the last entry, the weakest,
        // gives up its place.
        int at = hot_n < kHottest ? hot_n++ : kHottest - 1;
        // Moves weaker entries down until the new one fits. With hits 9, 7, 4 and a new 8, the 4
        // and the 7 each move down and the 8 lands at index 1.
        while (at > 0 && better(e, *hot[at - 1])) {
            hot[at] = hot[at - 1];
            --at;
        }
        // Holds a pointer into the table, not a copy, so the table must stay in place until the
        // list is written below.
        hot[at] = &e;
    }

    const PsxInterpPreloadSummary& pre = in->preload;
    const uint64_t started = pre.closed ? 1 : 0;
    uint64_t after[5], pre_counters[5], miss_after[kInterpMissCounters], miss_pre[kInterpMissCounters];
    // Splits each counter at game entry: with 200 at entry and 500 now, preload gets 200 and
    // after-entry 300. Until the preload summary is closed, everything counts as preload and
    // after-entry is 0.
    for (int i = 0; i < 5; ++i) {
        after[i] = psx_interp_after_entry(in->counters[i], pre.counters[i], started);
        pre_counters[i] = started ? pre.counters[i] : in->counters[i];
    }
    for (int i = 0; i < kInterpMissCounters; ++i) {
        miss_after[i] = psx_interp_after_entry(in->misses[i], pre.misses[i], started);
        miss_pre[i] = started ? pre.misses[i] : in->misses[i];
    }

    int pos = 0;
    put(buf, size, &pos,
        "{\n    \"text_guard\":{\"armed\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"foreign_pages\":%u,"
        "\"native_blocked\":%" PRIu64 ",\"diverged_pages\":%u,\"exact_mismatches\":%" PRIu64
        ",\"last_mismatch\":{\"range\":\"0x%08X\",\"len\":%u,\"at\":\"0x%08X\",\"live_byte\":%u,\"image_byte\":%u}}",
        in->armed, in->lo, in->hi, in->foreign_pages, in->native_blocked, in->diverged_pages, in->exact_mismatches,
        in->mismatch_range, in->mismatch_len, in->mismatch_at, in->mismatch_live, in->mismatch_image);
    put(buf, size, &pos, ",\n    \"ranges\":{\"kernel_end\":\"0x%08X\",\"text_lo\":\"0x%08X\",\"text_hi\":\"0x%08X\"}",
        in->kernel_end, in->text_lo, in->text_hi);
    put(buf, size, &pos, ",\n    \"interpreter\":{");
    put_counters(buf, size, &pos, in->counters);
    put(buf, size, &pos, "},\n    \"interpreter_after_game_entry\":{");
    put_counters(buf, size, &pos, after);
    put(buf, size, &pos, "},\n    \"per_address\":{\"table_size\":%u,\"addresses\":%u,\"by_place\":{", in->table_size,
        active);
    put_places(buf, size, &pos, addresses, hits, entries);
    put(buf, size, &pos, "},\"preload\":{\"game_started\":%u,\"frame\":%" PRIu64 ",\"addresses\":%u,\"by_place\":{",
        unsigned(started), pre.frame, pre.addresses[0] + pre.addresses[1] + pre.addresses[2]);
    put_places(buf, size, &pos, pre.addresses, pre.hits, pre.entries);
    put(buf, size, &pos, "},\"interpreter\":{");
    put_counters(buf, size, &pos, pre_counters);
    put(buf, size, &pos, "}},\"hottest_max\":%d,\"hottest\":[", kHottest);
    for (int i = 0; i < hot_n; ++i) {
        const DirtyPcEntry& e = *hot[i];
        put(buf, size, &pos,
            "%s\n      {\"pc\":\"0x%08X\",\"place\":\"%s\",\"hits\":%" PRIu64 ",\"entries\":%" PRIu64
            ",\"insns\":%" PRIu64 ",\"last_caller_ra\":\"0x%08X\",\"unit_crc\":\"0x%08X\",\"unit_valid\":%u}",
            i ? "," : "", e.pc, kPlaces[psx_interp_place(e.pc, in->kernel_end, in->text_lo, in->text_hi)],
            e.dispatches, e.fresh_entries, e.insns, e.caller_ra, e.resident_crc, unsigned(e.resident_flag));
    }
    put(buf, size, &pos, "]}");
    put_misses(buf, size, &pos, "loader_miss", in->misses);
    put_misses(buf, size, &pos, "loader_miss_after_game_entry", miss_after);
    put_misses(buf, size, &pos, "loader_miss_preload", miss_pre);
    put(buf, size, &pos, "\n  }");
    // A report that overflowed anywhere is emptied, so no half-written JSON gets out.
    if (pos < 0) {
        buf[0] = '\0';
        return -1;
    }
    return pos;
}

void psx_interp_report_input_live(PsxInterpReportInput* out) {
    *out = PsxInterpReportInput{};
    out->armed = dirty_ram_text_image_registered() ? 1 : 0;
    dirty_ram_text_image_range(&out->lo, &out->hi);
    out->foreign_pages = dirty_ram_text_foreign_pages();
    out->native_blocked = dirty_ram_text_native_blocked();
    out->diverged_pages = dirty_ram_text_diverged_pages();
    TextExactMismatch last{};
    out->exact_mismatches = dirty_ram_text_exact_mismatch_stats(&last);
    out->mismatch_range = last.range_lo;
    out->mismatch_len = last.range_len;
    out->mismatch_at = last.first_mismatch;
    out->mismatch_live = last.live;
    out->mismatch_image = last.ref;
    out->kernel_end = 0x10000;
    out->text_lo = g_text_image_lo;
    out->text_hi = g_overlay_region_floor;
    dirty_ram_interp_counters(out->counters);
    // The table and its group bits are pointed to, not copied, so the report reads whatever they
    // hold when it is built.
    out->table = g_dirty_ram_pc_table;
    out->table_size = kDirtyPcTableSize;
    out->table_groups = g_dirty_ram_pc_table_groups;
    // The second pointer is where put_misses expects the kernel half to start.
    g_overlay_hooks.get_miss_reasons(out->misses, out->misses + kInterpMissReasons);
    out->preload = dirty_ram_pc_table_summary();
}
