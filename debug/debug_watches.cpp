// The call/return, ra-load and s3-smear watches: arming them and reading what they caught.
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "psx/callret_watch.h"
#include "psx/mips_decode.h"

namespace {

// Arms, disarms and reads three watches through globals shared with the code that records into
// them. Each command takes its optional settings from the request line, updates the globals if
// settings were given, then reports the current state as one JSON reply. Setting a watch anew also
// drops its old result by zeroing a sequence count or a valid flag. The record fields themselves
// are not erased, so that count or flag decides whether they mean anything.
void callret_disarm() {
    g_callret_lo = g_callret_hi = 0;
    g_callret_seq = 0;
}

}  // namespace

void cmd_callret_watch(int id, const char* line) {
    // Tested before lo and hi, so a request that carries both disarm and a window disarms.
    if (json_get_int(line, "disarm", 0) != 0) {
        callret_disarm();
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
    }
    uint32_t lo = 0, hi = 0;
    const bool has_lo = trace_get_hex(line, "lo", &lo);
    const bool has_hi = trace_get_hex(line, "hi", &hi);
    // An empty window is stored too, and the reply then reports armed as false with a note.
    // Because this case comes first, lo=0 together with a hi sets a real window starting at 0 and
    // is not taken for the old disarm spelling.
    if (has_lo && has_hi) {
        g_callret_lo = lo;
        g_callret_hi = hi;
        g_callret_seq = 0;
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":%s%s}", id, lo,
                                     hi, trace_flag(callret_armed()),
                                     callret_armed() ? "" : ",\"note\":\"empty window (hi <= lo) - NOT recording\"");
    }
    // A lone non-zero lo is refused before anything is written, so a running watch keeps its
    // window and its records. A lone hi matches none of these cases and falls through to the dump.
    if (has_lo && lo != 0)
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
            "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
            id, trace_flag(callret_armed()), g_callret_lo, g_callret_hi);
    if (has_lo) {
        callret_disarm();
        return debug_server_send_fmt(
            "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\",\"note\":\"disarmed "
            "(legacy lo=0 spelling; prefer disarm=true)\"}",
            id);
    }
    const uint64_t total = g_callret_seq;
    // Only the last kCallretRingSize records still exist. With a ring of 4 and a total of 10, n is
    // 4 and the loop visits sequences 6 to 9 in slots 2, 3, 0 and 1, oldest first.
    const uint64_t n = total < kCallretRingSize ? total : kCallretRingSize;
    const size_t size = (n + 1) * 512;
    ReplyText t(size);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
          trace_flag(callret_armed()), g_callret_lo, g_callret_hi, static_cast<unsigned long long>(total));
    for (uint64_t seq = total - n; seq < total; seq++) {
        // Keeps room for one more entry and the closing brackets, so the JSON is still closed when
        // the dump stops early.
        if (size - t.size() <= 600) break;
        const CallretRecord& r = g_callret_ring[seq % kCallretRingSize];
        t.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
              "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
              "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
              "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
              seq == total - n ? "" : ",", static_cast<unsigned long long>(r.cyc), r.f, r.pc, r.tgt, r.path, r.sp_b,
              r.ra_b, r.s0_b, r.s3_b, r.pc_a, r.ra_a, r.sp_a, r.s0_a, r.s3_a, r.v0_a, r.bail, r.rfe, r.esc, r.in_exc,
              r.dstatic, r.dblocks, r.dexc, r.last_func);
    }
    t.add("]}");
    t.send();
}

void cmd_ra_load_watch(int id, const char* line) {
    uint32_t value = 0;
    if (trace_get_hex(line, "value", &value)) {
        g_ra_load_watch = value;
        // A snapshot taken for the previous value must not pass as a hit for the new one. The
        // other snapshot fields keep their old contents, so they count only while valid is
        // non-zero.
        g_ra_load_snap_valid = 0;
    }
    ReplyText t(2048);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%d,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
          "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
          id, g_ra_load_watch, g_ra_load_snap_valid, g_ra_load_snap_pc, g_ra_load_snap_insn, g_ra_load_snap_before_ra,
          g_ra_load_snap_srcaddr);
    for (int i = 0; i < 32; i++)
        t.add("%s\"%s\":\"0x%08X\"", i ? "," : "", mips_decode::kRegisterNames[i], g_ra_load_snap_gpr[i]);
    t.add("}}");
    t.send();
}

void cmd_s3_smear_watch(int id, const char* line) {
    uint32_t lo = 0;
    if (trace_get_hex(line, "lo", &lo)) {
        g_s3_smear_lo = lo;
        uint32_t v = 0;
        // Without hi the upper bound becomes 0, which no lo can be below, so sending lo alone
        // leaves the watch disarmed. A missing excl likewise resets to 0 instead of keeping its
        // former value.
        g_s3_smear_hi = trace_get_hex(line, "hi", &v) ? v : 0;
        v = 0;
        g_s3_smear_excl = trace_get_hex(line, "excl", &v) ? v : 0;
        g_s3_smear_valid = 0;
    }
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\",\"valid\":%d,"
        "\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\",\"call_target\":\"0x%08X\","
        "\"frame\":%u}",
        id, trace_flag(g_s3_smear_lo < g_s3_smear_hi), g_s3_smear_lo, g_s3_smear_hi, g_s3_smear_excl, g_s3_smear_valid,
        g_s3_smear_pc, g_s3_smear_insn, g_s3_smear_old, g_s3_smear_new, g_s3_smear_tgt, g_s3_smear_frame);
}
