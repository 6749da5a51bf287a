// Hardware-register read and write traces, their armed read ranges, the capture-freeze frame and
// the GPU's histories of CPU-to-VRAM and VRAM-to-CPU transfers.
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "psx/gpu.h"

// Entries below s_mmio_rtrace_range_count are the ones in use. Clearing the read ring leaves them
// armed, since the clear resets the records and their counters only.
WtraceRange s_mmio_rtrace_ranges[kRtraceRangeSlots];
uint32_t s_mmio_rtrace_range_count = 0;
MmioTraceRecord* s_mmio_rtrace = nullptr;
// A running total, not the number of records still held, so it can pass the ring's capacity. Dumps
// and statistics work out from it which records survive.
uint64_t s_mmio_rtrace_seq = 0;
uint32_t s_mmio_rtrace_head = 0;
MmioTraceRecord* s_mmio_trace = nullptr;
uint64_t s_mmio_trace_seq = 0;
uint32_t s_mmio_trace_head = 0;
// Zero means that no freeze is set, so frame 0 itself cannot be chosen as the freeze frame.
uint32_t g_capture_freeze_frame = 0;

namespace {

void dump_ring(int id, const char* line, const MmioTraceRecord* ring, uint64_t total, uint32_t head,
               const char* missing) {
    // A ring is null until startup has run, and stays null if its allocation failed. The caller's
    // text then becomes the whole reply.
    if (!ring) return debug_reply_error(id, missing);
    uint32_t addr = 0;
    const bool by_addr = trace_get_hex(line, "addr", &addr);
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = trace_get_count(line, "count", 65536, 1, 262144);
    // The reply gets 512 bytes a record plus 256, so a count of 65536 asks for 33554688 bytes. At
    // 262144 it is a flat 128 MiB, which is again 512 bytes a record.
    const size_t size = count >= 262144 ? size_t(128) << 20 : static_cast<size_t>(count) * 512 + 256;
    const bool newest = json_get_int(line, "newest", 0) != 0;
    ReplyText t(size);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(total), unsigned(ring_available(total, kMmioTraceCapacity)));
    unsigned emitted = 0;
    // Returning false ends the walk, returning true moves on to the next slot. A record dropped by
    // a filter therefore does not use up the count: with count 10 and an address given, the walk
    // passes over other addresses until ten matches are written or the ring ends.
    ring_walk(total, kMmioTraceCapacity, head, newest, [&](uint64_t slot) {
        if (emitted >= static_cast<unsigned>(count) || t.size() >= size - 256) return false;
        const MmioTraceRecord& r = ring[slot];
        if (by_addr && r.addr != addr) return true;
        // The sign is tested before the cast because an absent bound is -1, which would turn into
        // 4294967295 and drop nearly every record here. Both bounds are inclusive: frame_lo 100
        // with frame_hi 102 keeps frames 100, 101 and 102.
        if (frame_lo >= 0 && r.frame < static_cast<uint32_t>(frame_lo)) return true;
        if (frame_hi >= 0 && r.frame > static_cast<uint32_t>(frame_hi)) return true;
        t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
              "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
              "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
              "\"i_mask\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
              emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.value, r.func, r.pc, r.cpu_pc, r.ra,
              r.sp, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.width));
        emitted++;
        return true;
    });
    // Known only after the walk, so it follows the array. It is lower than "available" when a
    // filter, the count or the reply size left records out.
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

void clear_ring(int id, MmioTraceRecord* ring, uint64_t* total, uint32_t* head) {
    *total = 0;
    *head = 0;
    ring_zero(ring, kMmioTraceCapacity);
    trace_reply_ok(id);
}

}  // namespace

void debug_server_trace_mmio_read(uint32_t, uint32_t, uint32_t) {}
void debug_server_trace_mmio_write(uint32_t, uint32_t, uint32_t) {}

void debug_register_trace_startup() {
    // An existing ring is kept, so running startup again does not leak it. Its old records stay in
    // memory, but the counters set to zero below start the trace afresh.
    if (!s_mmio_rtrace) s_mmio_rtrace = static_cast<MmioTraceRecord*>(std::calloc(kMmioTraceCapacity, sizeof(MmioTraceRecord)));
    if (!s_mmio_trace) s_mmio_trace = static_cast<MmioTraceRecord*>(std::calloc(kMmioTraceCapacity, sizeof(MmioTraceRecord)));
    s_mmio_rtrace_seq = s_mmio_trace_seq = 0;
    s_mmio_rtrace_head = s_mmio_trace_head = 0;
    // The CD-ROM index/status register, and I_STAT with I_MASK.
    s_mmio_rtrace_ranges[0] = {0x1F801800, 0x1F801804};
    // The upper address is the first one past the registers: I_STAT at 0x1F801070 and I_MASK at
    // 0x1F801074 take four bytes each, which ends at 0x1F801078.
    s_mmio_rtrace_ranges[1] = {0x1F801070, 0x1F801078};
    // Setting the count also drops ranges armed earlier. The next arm request gets slot 2.
    s_mmio_rtrace_range_count = 2;
}

void cmd_rtrace_arm(int id, const char* line) {
    uint32_t lo, hi;
    if (!trace_get_phys(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
    if (!trace_get_phys(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
    // Tested before the count moves, so a refused request uses up no slot and leaves the table as
    // it was.
    if (s_mmio_rtrace_range_count >= kRtraceRangeSlots) return debug_reply_error(id, "max ranges reached");
    const uint32_t slot = s_mmio_rtrace_range_count++;
    s_mmio_rtrace_ranges[slot] = {lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_rtrace_ranges(int id, const char*) {
    // The reply goes out in pieces, and a client has to join them up to the closing "]}" before it
    // parses the JSON.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_mmio_rtrace_range_count);
    for (uint32_t i = 0; i < s_mmio_rtrace_range_count; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i, s_mmio_rtrace_ranges[i].lo,
                              s_mmio_rtrace_ranges[i].hi);
    }
    debug_server_send_line("]}");
}

void cmd_rtrace_stats(int id, const char*) {
    const uint64_t total = s_mmio_rtrace_seq;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%u}", id,
        static_cast<unsigned long long>(total), kMmioTraceCapacity,
        static_cast<unsigned long long>(ring_oldest_seq(total, kMmioTraceCapacity)),
        static_cast<unsigned long long>(ring_newest_seq(total)), s_mmio_rtrace_range_count);
}

void cmd_rtrace_dump(int id, const char* line) {
    dump_ring(id, line, s_mmio_rtrace, s_mmio_rtrace_seq, s_mmio_rtrace_head, "rtrace not initialized");
}

void cmd_rtrace_clear(int id, const char*) { clear_ring(id, s_mmio_rtrace, &s_mmio_rtrace_seq, &s_mmio_rtrace_head); }

void cmd_mmio_dump(int id, const char* line) {
    dump_ring(id, line, s_mmio_trace, s_mmio_trace_seq, s_mmio_trace_head, "mmio trace not initialized");
}

void cmd_mmio_clear(int id, const char*) { clear_ring(id, s_mmio_trace, &s_mmio_trace_seq, &s_mmio_trace_head); }

void cmd_a0_history(int id, const char*) {
    constexpr size_t kSize = 65536;
    ReplyText t(kSize);
    if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int count = gpu_get_a0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[", id, count);
    bool first = true;
    // Stopping at 65036 leaves 500 bytes of the buffer for one more entry and the closing
    // brackets. The "count" sent above can thus be larger than the number of uploads listed.
    for (int i = 0; i < count && t.size() < 65036; i++) {
        uint32_t x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame, stk[10];
        // The three calls fill different variables, which have no initial values. If one fails,
        // those after it are not made, so the entry is skipped rather than printed half filled.
        if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words) || !gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk) ||
            !gpu_get_a0_src(i, &s2, &a0, &a1, &frame))
            continue;
        // The comma depends on "first" and not on i, because entry 0 may have been skipped. The
        // printed "i" lets a client notice such gaps.
        t.add("%s{\"i\":%d,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%d,"
              "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[",
              first ? "" : ",", i, int(x), int(y), int(w), int(h), fw0, fw1, int(words), func, sp, ra, s1, s2, a0, a1,
              frame);
        for (int k = 0; k < 10; k++) t.add("%s\"0x%08X\"", k ? "," : "", stk[k]);
        t.add("]}");
        first = false;
    }
    t.add("]}");
    t.send();
}

void cmd_c0_history(int id, const char*) {
    constexpr size_t kSize = 65536;
    ReplyText t(kSize);
    if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"OOM\"}", id);
    const int count = gpu_get_c0_count();
    t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"total\":%llu,\"reads\":[", id, count,
          static_cast<unsigned long long>(gpu_get_c0_total()));
    bool first = true;
    // Entries here carry no stack words and are shorter, so a margin of 300 bytes is kept instead
    // of 500.
    for (int i = 0; i < count && t.size() < 65236; i++) {
        uint32_t x, y, w, h, func, sp, s1, fw0, fw1, reads;
        if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) continue;
        t.add("%s{\"i\":%d,\"frame\":%u,\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
              "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%d}",
              first ? "" : ",", i, gpu_get_c0_frame(i), int(x), int(y), int(w), int(h), func, sp, s1, fw0, fw1,
              int(reads));
        first = false;
    }
    t.add("]}");
    t.send();
}

void cmd_capture_freeze(int id, const char* line) {
    const int frame = json_get_int(line, "frame", -1);
    // A missing or negative frame only queries the state, and 0 lifts the freeze.
    if (frame >= 0) g_capture_freeze_frame = static_cast<uint32_t>(frame);
    const uint32_t cur = static_cast<uint32_t>(s_frame_count);
    // The freeze frame itself counts as frozen: with 500 set, the answer is 0 at frame 499 and 1
    // from frame 500 on.
    const int frozen = g_capture_freeze_frame != 0 && g_capture_freeze_frame <= cur;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                          g_capture_freeze_frame, cur, frozen);
}
