// The GPU family beside the state answer: opcode counters, the GP0 capture ring, the shaded-quad
// capture and the GP1 write trace the debug server keeps.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "psx/gpu.h"

namespace {

using ull = unsigned long long;

// One GP1 write as a recorder would keep it.
struct Gp1TraceRecord {
    uint64_t seq;
    uint32_t val, func, pc, cpu_pc, ra, sp, a0, a1, sr, epc, frame;
};
// At 56 bytes a record (one 8-byte number, eleven 4-byte ones and padding) the ring spans 28 MiB
// of address space.
constexpr uint32_t kGp1TraceRing = 524288;

// Allocated at start-up (untouched pages cost nothing); no GP1 write is recorded in this program,
// so its total stays 0.
Gp1TraceRecord* s_gp1_trace = nullptr;
uint32_t s_gp1_trace_head = 0;
uint64_t s_gp1_trace_seq = 0;

}  // namespace

// A second call keeps the ring that is already there. If the allocation fails the pointer stays
// null, and cmd_gp1_dump answers with an error instead of reading it.
void debug_gpu_diag_startup() {
    if (!s_gp1_trace) s_gp1_trace = static_cast<Gp1TraceRecord*>(std::calloc(kGp1TraceRing, sizeof(Gp1TraceRecord)));
}

void cmd_gpu_opcodes(int id, const char*) {
    ReplyText r(4096);
    if (!r.ok()) return debug_reply_error(id, "oom");
    r.add("{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
    bool any = false;
    for (uint32_t op = 0; op < 256; op++) {
        const uint32_t n = gpu_get_opcode_count(op);
        // Opcodes that were not counted are left out. The comma therefore depends on whether
        // anything was printed before, not on the opcode being nonzero.
        if (!n) continue;
        r.add("%s\"0x%02X\":%u", any ? "," : "", op, n);
        any = true;
    }
    r.add("}}");
    r.send();
}

void cmd_gpu_ring_stats(int id, const char*) {
    uint32_t first = 0, last = 0;
    gpu_gp0_ring_frame_span(&first, &last);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%u,\"oldest_frame\":%u,\"newest_frame\":%"
        "u}",
        id, ull(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(), gpu_gp0_ring_max_words(), first, last);
}

void cmd_gpu_frame_dump(int id, const char* line) {
    // A missing frame and a negative one both end up below zero and get the same error.
    const int frame = json_get_int(line, "frame", -1);
    if (frame < 0) return debug_reply_error(id, "missing frame");
    const int count = trace_get_count(line, "count", 8192, 1, 65536);
    // The ring's records come back already formatted as the entries of this reply.
    const size_t budget = static_cast<size_t>(count) * 400 + 256;
    // The count reaches the ring only as buffer size, 400 bytes a record plus 256: the default
    // 8192 gives 3277056 bytes. The upper limit of 65536 gives 26214656, which still fits the int
    // that the dump call takes.
    std::unique_ptr<char[]> entries(new (std::nothrow) char[budget]);
    if (!entries) return debug_reply_error(id, "alloc failed");
    // Terminated up front, so the buffer is a valid empty string even if the dump writes nothing.
    entries[0] = '\0';
    const int n = gpu_gp0_ring_dump_frame(static_cast<uint32_t>(frame), entries.get(), static_cast<int>(budget));
    // A negative result from the ring is reported as zero records with an empty list, so the reply
    // stays well formed.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"count\":%d,\"max_words\":%u,\"entries\":[%s]}", id,
                          static_cast<uint32_t>(frame), n < 0 ? 0 : n, gpu_gp0_ring_max_words(),
                          n > 0 ? entries.get() : "");
}

void cmd_capture_quads(int id, const char*) {
    // This arms the capture and returns at once; the records are fetched later with cmd_get_quads.
    gpu_arm_shaded_quad_capture();
    trace_reply_ok(id);
}

void cmd_get_quads(int id, const char*) {
    const GpuShadedQuadRecord* quads = nullptr;
    const int count = gpu_get_shaded_quad_capture(&quads);
    ReplyText r(8192);
    if (!r.ok()) return debug_reply_error(id, "oom");
    r.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, count);
    // Stopping at 7936 of the 8192 bytes leaves room for one more quad, about 155 characters at
    // its longest, and the closing brackets. The count sent earlier is the full number, so the
    // list can be shorter than it says.
    for (int i = 0; quads && i < count && r.size() < 7936; i++) {
        const GpuShadedQuadRecord& q = quads[i];
        // The mask drops the top byte of each colour word and keeps six hex digits: 0x38FF8040 is
        // sent as 0xFF8040.
        r.add("%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}", i ? "," : "",
              q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3], q.colour[0] & 0xFFFFFF,
              q.colour[1] & 0xFFFFFF, q.colour[2] & 0xFFFFFF, q.colour[3] & 0xFFFFFF);
    }
    r.add("]}");
    r.send();
}

void cmd_gp1_dump(int id, const char* line) {
    if (!s_gp1_trace) return debug_reply_error(id, "gp1 trace not initialized");
    const int lo = json_get_int(line, "frame_lo", 0), hi = json_get_int(line, "frame_hi", 2147483647);
    const int count = trace_get_count(line, "count", 4096, 1, static_cast<int>(kGp1TraceRing));
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Each entry is given 512 bytes, and the reply has 256 more for its head and tail. From 262144
    // entries upward the size is fixed at 128 MiB, with the budget 256 bytes below that, so a
    // larger count does not allocate more.
    const size_t budget = count >= 262144 ? 134217472u : static_cast<size_t>(count) * 512;
    ReplyText r(count >= 262144 ? 134217728u : budget + 256);
    if (!r.ok()) return debug_reply_error(id, "oom");
    const uint64_t available = ring_available(s_gp1_trace_seq, kGp1TraceRing);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id, ull(s_gp1_trace_seq),
          static_cast<uint32_t>(available));
    uint32_t emitted = 0;
    ring_walk(s_gp1_trace_seq, kGp1TraceRing, s_gp1_trace_head, newest, [&](uint64_t slot) {
        // Returning false ends the walk once the count or the byte budget is used up; returning
        // true moves on to the next record.
        if (emitted >= static_cast<uint32_t>(count) || r.size() >= budget) return false;
        const Gp1TraceRecord& e = s_gp1_trace[slot];
        // The comparison is done in 64 bits because frame is unsigned: frame 3000000000 would turn
        // negative as an int and slip under the upper bound. Records outside the range are passed
        // over without using up the count.
        if (static_cast<int64_t>(e.frame) < lo || static_cast<int64_t>(e.frame) > hi) return true;
        r.add(
            "%s{\"seq\":%llu,\"val\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"sr\":\"0x%08X\","
            "\"epc\":\"0x%08X\",\"frame\":%u}",
            emitted ? "," : "", ull(e.seq), e.val, e.func, e.pc, e.cpu_pc, e.ra, e.sp, e.a0, e.a1, e.sr, e.epc,
            e.frame);
        emitted++;
        return true;
    });
    // The number of entries is known only after the walk, so it follows the list instead of
    // leading it.
    r.add("],\"emitted\":%u}", emitted);
    r.send();
}
