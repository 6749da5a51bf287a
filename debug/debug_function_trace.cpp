// The function-trace commands (arm list, dump, clear) and the function entry and exit rings with
// their shadow-stack counters and filter; start-up arms both from the environment.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/function_trace.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "platform/log.h"

FnEntryRecord* s_fn_entry = nullptr;
FnExitRecord* s_fn_exit = nullptr;
uint64_t s_fn_entry_seq = 0, s_fn_exit_seq = 0;
uint32_t s_fn_trace_filter_lo = 0, s_fn_trace_filter_hi = 0xFFFFFFFFu, s_fn_trace_active = 0;

namespace {

using ull = unsigned long long;

int64_t s_fn_stack_top = 0;
uint64_t s_fn_unmatched_returns = 0, s_fn_stack_overflows = 0, s_fn_tail_calls = 0, s_fn_direct_seen = 0,
         s_fn_direct_no_cpu = 0, s_fn_direct_filtered = 0;

constexpr size_t kFntraceDumpBuffer = 4u << 20, kFntraceDumpLimit = 0x3FFF00;

// The window of fn_entry_dump and fn_exit_dump over a ring with `total` records.
struct FnWindow {
    uint64_t seq_lo = 0, seq_hi = 0;
    uint32_t addr_lo = 0, addr_hi = 0xFFFFFFFFu;
    int count = 256;
    FnWindow(const char* line, uint64_t total) {
        seq_hi = total;
        seq_lo = total > 1048576 ? total - 1048576 : 0;
        trace_get_auto(line, "seq_lo", &seq_lo);
        trace_get_auto(line, "seq_hi", &seq_hi);
        trace_get_hex(line, "addr_lo", &addr_lo);
        trace_get_hex(line, "addr_hi", &addr_hi);
        count = trace_get_count(line, "count", 256, 1, 2048);
        const uint64_t oldest = total > kFnRingCapacity ? total - kFnRingCapacity : 0;
        if (seq_hi > total) seq_hi = total;
        if (seq_lo < oldest) seq_lo = oldest;
    }
    bool pass(uint32_t func) const { return func >= addr_lo && func < addr_hi; }
};

template <class Record, class Emit>
void fn_dump(int id, const char* line, const Record* ring, uint64_t total, size_t per_record, Emit emit) {
    if (!ring) return debug_reply_error(id, "not initialized");
    const FnWindow w(line, total);
    const size_t capacity = static_cast<size_t>(w.count) * per_record + 256;
    ReplyText t(capacity);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t oldest = total > kFnRingCapacity ? total - kFnRingCapacity : 0;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
          ull(total), ull(oldest), ull(w.seq_lo), ull(w.seq_hi));
    int emitted = 0;
    for (uint64_t seq = w.seq_lo; seq < w.seq_hi && emitted < w.count; seq++) {
        if (capacity - t.size() <= per_record) break;
        const Record& r = ring[seq % kFnRingCapacity];
        if (!w.pass(r.func)) continue;
        emit(t, r, emitted == 0);
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void add_entry_regs(ReplyText& t, const FnEntryRecord& r) {
    t.add("\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
          "\"t1\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\"",
          r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.s0, r.s1, r.s2, r.s3);
}

}  // namespace

bool fn_filter_parse(const char* text, uint32_t* lo, uint32_t* hi) {
    if (!text) return false;
    char* end = nullptr;
    const unsigned long a = std::strtoul(text, &end, 0);
    if (end == text || !std::strchr(":;,-", *end) || *end == '\0') return false;
    const char* second = end + 1;
    const unsigned long b = std::strtoul(second, &end, 0);
    if (end == second || a >= b) return false;
    *lo = static_cast<uint32_t>(a);
    *hi = static_cast<uint32_t>(b);
    return true;
}

void debug_function_trace_startup() {
    // Zero-filled: pages nobody writes cost no memory.
    if (!s_fn_entry) s_fn_entry = static_cast<FnEntryRecord*>(std::calloc(kFnRingCapacity, sizeof(FnEntryRecord)));
    if (!s_fn_exit) s_fn_exit = static_cast<FnExitRecord*>(std::calloc(kFnRingCapacity, sizeof(FnExitRecord)));
    if (const char* f = std::getenv("PSX_FN_FILTER")) {
        uint32_t lo = 0, hi = 0;
        if (fn_filter_parse(f, &lo, &hi)) {
            s_fn_trace_filter_lo = lo;
            s_fn_trace_filter_hi = hi;
            s_fn_trace_active = 1;
        } else {
            platform::log_notice("PSX_FN_FILTER \"%s\" ignored: it needs two addresses, the first smaller", f);
        }
    }
    fntrace_arm_from_env("PSX_FNTRACE_ARM");
}

// ---- the function trace ----
void cmd_fntrace_arm(int id, const char* line) {
    uint32_t target = 0;
    if (!trace_get_hex(line, "target", &target)) return debug_reply_error(id, "missing target");
    if (target == 0) {
        fntrace_arm_clear();
        return trace_reply_ok(id);
    }
    fntrace_arm(target);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"target\":\"0x%08X\",\"armed\":%u}", id, target, fntrace_arm_count());
}

void cmd_fntrace_arm_clear(int id, const char*) {
    fntrace_arm_clear();
    trace_reply_ok(id);
}

void cmd_fntrace_armed(int id, const char*) {
    ReplyText t(2048);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"targets\":[", id, fntrace_arm_count());
    for (uint32_t i = 0; i < fntrace_arm_count(); i++) t.add("%s\"0x%08X\"", i ? "," : "", fntrace_arm_get(i));
    t.add("]}");
    t.send();
}

void cmd_fntrace_clear(int id, const char*) {
    fntrace_clear();
    trace_reply_ok(id);
}

void cmd_fntrace_dump(int id, const char* line) {
    uint32_t target_lo = 0, target_hi = 0xFFFFFFFFu;
    trace_get_hex(line, "target_lo", &target_lo);
    trace_get_hex(line, "target_hi", &target_hi);
    uint64_t seq_lo = 0, seq_hi = 0;
    const bool has_lo = trace_get_auto(line, "seq_lo", &seq_lo);
    const bool has_hi = trace_get_auto(line, "seq_hi", &seq_hi);
    const int count = trace_get_count(line, "count", 256, 1, static_cast<int>(kFntraceCapacity));
    ReplyText t(kFntraceDumpBuffer);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = g_fntrace_seq;
    const uint64_t available = ring_available(total, kFntraceCapacity);
    const bool oldest_first = has_lo || has_hi;
    uint64_t lo = 0, hi = 0;
    if (oldest_first) {
        hi = seq_hi >= 1 && seq_hi <= total ? seq_hi : total;
        lo = seq_lo > total - available ? seq_lo : total - available;
        if (lo > hi) lo = hi;
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\",\"armed\":%u,\"entries\":[",
          id, ull(total), ull(available), ull(lo), ull(hi), target_lo, target_hi, fntrace_arm_count());
    int emitted = 0;
    auto visit = [&](uint64_t seq) {
        const FntraceRecord& r = g_fntrace_ring[seq % kFntraceCapacity];
        if (r.target < target_lo || r.target >= target_hi) return;
        t.add("%s{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
              "\"a3\":\"0x%08X\",\"s3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
              emitted ? "," : "", ull(seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.s3, r.sp, r.frame);
        emitted++;
    };
    if (oldest_first) {
        for (uint64_t seq = lo; seq < hi && emitted < count && t.size() <= kFntraceDumpLimit; seq++) visit(seq);
    } else {
        for (uint64_t k = 0; k < available && emitted < count && t.size() <= kFntraceDumpLimit; k++)
            visit(total - 1 - k);
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

// ---- the function entry and exit rings ----
void cmd_fn_filter(int id, const char* line) {
    trace_get_hex(line, "lo", &s_fn_trace_filter_lo);
    trace_get_hex(line, "hi", &s_fn_trace_filter_hi);
    s_fn_trace_active = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"active\":%d}", id,
                          s_fn_trace_filter_lo, s_fn_trace_filter_hi, int(s_fn_trace_active));
}

void cmd_fn_disable(int id, const char*) {
    s_fn_trace_active = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":0}", id);
}

void cmd_fn_clear(int id, const char*) {
    s_fn_entry_seq = s_fn_exit_seq = 0;
    s_fn_stack_top = 0;
    s_fn_unmatched_returns = s_fn_stack_overflows = s_fn_tail_calls = 0;
    s_fn_direct_seen = s_fn_direct_no_cpu = s_fn_direct_filtered = 0;
    ring_zero(s_fn_entry, kFnRingCapacity);
    ring_zero(s_fn_exit, kFnRingCapacity);
    trace_reply_ok(id);
}

void cmd_fn_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"entry_total\":%llu,\"exit_total\":%llu,\"stack_top\":%d,\"unmatched_returns\":%llu,"
        "\"stack_overflows\":%llu,\"tail_calls\":%llu,\"entry_capacity\":%llu,\"exit_capacity\":%llu,"
        "\"filter_lo\":\"0x%08X\",\"filter_hi\":\"0x%08X\",\"active\":%d,\"direct_seen\":%llu,\"direct_no_cpu\":%llu,"
        "\"direct_filtered\":%llu}",
        id, ull(s_fn_entry_seq), ull(s_fn_exit_seq), int(s_fn_stack_top), ull(s_fn_unmatched_returns),
        ull(s_fn_stack_overflows), ull(s_fn_tail_calls), ull(kFnRingCapacity), ull(kFnRingCapacity),
        s_fn_trace_filter_lo, s_fn_trace_filter_hi, int(s_fn_trace_active), ull(s_fn_direct_seen),
        ull(s_fn_direct_no_cpu), ull(s_fn_direct_filtered));
}

void cmd_fn_entry_dump(int id, const char* line) {
    fn_dump(id, line, s_fn_entry, s_fn_entry_seq, 640, [](ReplyText& t, const FnEntryRecord& r, bool first) {
        t.add("%s{\"seq\":%llu,", first ? "" : ",", ull(r.seq));
        add_entry_regs(t, r);
        t.add(",\"depth\":%u,\"frame\":%u,\"exit_seq\":%llu}", r.depth, r.frame, ull(r.exit_seq));
    });
}

void cmd_fn_exit_dump(int id, const char* line) {
    fn_dump(id, line, s_fn_exit, s_fn_exit_seq, 512, [](ReplyText& t, const FnExitRecord& r, bool first) {
        t.add("%s{\"seq\":%llu,\"entry_seq\":%llu,\"func\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"depth\":%u,"
              "\"frame\":%u}",
              first ? "" : ",", ull(r.seq), ull(r.entry_seq), r.func, r.v0, r.v1, r.depth, r.frame);
    });
}

void cmd_fn_entry_tail(int id, const char* line) {
    if (!s_fn_entry) return debug_reply_error(id, "not initialized");
    const int count = trace_get_count(line, "count", 64, 1, 256);
    const size_t capacity = static_cast<size_t>(count) * 512 + 256, limit = static_cast<size_t>(count) * 512 - 256;
    ReplyText t(capacity);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = s_fn_entry_seq;
    const uint64_t oldest = total > kFnRingCapacity ? total - kFnRingCapacity : 0;
    uint64_t first = total > static_cast<uint64_t>(count) ? total - count : 0;
    if (first < oldest) first = oldest;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t seq = first; seq < total && t.size() < limit; seq++) {
        const FnEntryRecord& r = s_fn_entry[seq % kFnRingCapacity];
        if (r.seq != seq) continue;
        t.add("%s{\"seq\":%llu,", emitted ? "," : "", ull(r.seq));
        add_entry_regs(t, r);
        t.add(",\"frame\":%u}", r.frame);
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}
