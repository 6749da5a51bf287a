// The dispatch commands: the static-dispatch table of a linked game dispatcher (none is linked in
// this build, so it stays empty), dispatch statistics and the segment-miss recorder's reports.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "debug/crash_report.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/segment_miss.h"
#include "psx/func_override.h"

namespace {

// Answers dispatch queries by building JSON text and handing it to the debug server. Address
// lookups probe a fixed hash table, while the miss and override commands ask the segment-miss
// recorder and the override registry for their figures. The two long replies grow row by row under
// a fixed size limit, so their loops stop early when space runs short and the JSON is still closed
// properly.
constexpr uint32_t kDispatchSlots = 4096;
uint32_t s_dispatch_unique[kDispatchSlots];
uint64_t g_dispatch_static_hits = 0;

// Open addressing with linear probing, where 0 marks an empty slot and ends the search. The probe
// count is bounded by the table size, so a full table cannot loop forever.
bool dispatch_known(uint32_t addr) {
    // Drops the two low address bits, then masks, which needs a power-of-two table size.
    // 0x80010004 and 0x80014004 both start at slot 1, so the second would be found by probing
    // onwards.
    uint32_t slot = (addr >> 2) & (kDispatchSlots - 1);
    for (uint32_t probe = 0; probe < kDispatchSlots; ++probe, slot = (slot + 1) & (kDispatchSlots - 1)) {
        if (s_dispatch_unique[slot] == 0) return false;
        if (s_dispatch_unique[slot] == addr) return true;
    }
    return false;
}

constexpr size_t kReplySize = 524288;

}  // namespace

// Base 0 lets the text choose its radix: "0x10" gives 16, "010" gives 8 and "10" gives 10. The
// fallback covers a failed key lookup only; text without digits gives 0.
uint32_t debug_get_auto(const char* line, const char* key, uint32_t fallback) {
    char text[32];
    if (!json_get_str(line, key, text, sizeof text)) return fallback;
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 0));
}

void cmd_overlay_static_entries(int id, const char*) {
    debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

void cmd_dispatch_stats(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"static_hits\":%" PRIu64 ",\"miss_total\":%" PRIu64
                          ",\"miss_unique\":%d,\"segment_miss_total\":%" PRIu64 ",\"segment_miss_unique\":%d}",
                          id, g_dispatch_static_hits, psx_unknown_dispatch_seq(), psx_unknown_dispatch_unique_count(),
                          psx_segment_miss_total(), psx_segment_miss_unique());
}

// A missing address becomes 0 and is answered as not found, without a probe, because 0 is the
// table's empty marker.
void cmd_dispatch_check(int id, const char* line) {
    const uint32_t addr = debug_get_auto(line, "addr", 0);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
                          addr && dispatch_known(addr) ? "true" : "false");
}

void cmd_dispatch_tail(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
    debug_server_send_line("]}");
}

void cmd_segment_misses(int id, const char* line) {
    // The nothrow form returns null when memory runs out, which lets the command answer with an
    // error instead of throwing.
    std::unique_ptr<char[]> reply(new (std::nothrow) char[kReplySize]);
    if (!reply) {
        debug_reply_error(id, "oom");
        return;
    }
    char* buf = reply.get();
    // Read once, so the reported total and the tail's sequence numbers below come from the same
    // value.
    const uint64_t total = psx_segment_miss_total();
    int pos = std::snprintf(buf, kReplySize, "{\"id\":%d,\"ok\":true,\"total\":%" PRIu64 ",\"unique\":%d", id, total,
                            psx_segment_miss_unique());
    // A missing tail, or one below 1, selects the summary per address; a positive one selects the
    // newest individual records.
    const int tail = json_get_int(line, "tail", 0);
    if (tail < 1) {
        constexpr int kMax = 200;
        uint32_t pcs[kMax], homes[kMax], kinds[kMax];
        uint64_t counts[kMax];
        const int n = psx_segment_miss_summary(pcs, homes, counts, kinds, kMax);
        pos += std::snprintf(buf + pos, kReplySize - size_t(pos), ",\"summary\":[");
        // snprintf returns the length it wanted to write, so pos must stay below kReplySize or the
        // size subtraction would wrap. Stopping here keeps more than 112 bytes free before each
        // row.
        for (int i = 0; i < n && pos < 524176; ++i)
            pos += std::snprintf(buf + pos, kReplySize - size_t(pos),
                                 "%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%" PRIu64 ",\"kind\":\"%s\"}",
                                 i ? "," : "", pcs[i], homes[i], counts[i], psx_segment_miss_kind_name(kinds[i]));
    } else {
        uint64_t count = uint64_t(tail);
        // The window is limited by what was recorded and by what the ring holds. With a total of
        // 1000 and a tail of 10, the loop reads sequences 990 to 999, oldest first.
        if (count > total) count = total;
        if (count > kSegmentMissRing) count = kSegmentMissRing;
        pos += std::snprintf(buf + pos, kReplySize - size_t(pos), ",\"tail\":%" PRIu64 ",\"entries\":[", count);
        for (uint64_t i = 0; i < count && pos < 524128; ++i) {
            SegmentMissRecord r{};
            psx_segment_miss_get(&r, total - count + i);
            pos += std::snprintf(buf + pos, kReplySize - size_t(pos),
                                 "%s{\"seq\":%" PRIu64
                                 ",\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                                 "\"frame\":%u,\"kind\":\"%s\"}",
                                 i ? "," : "", r.sequence, r.pc, r.home, r.ra, r.sp, r.frame,
                                 psx_segment_miss_kind_name(r.kind));
        }
    }
    // Closes either array, since both branches leave one open.
    std::snprintf(buf + pos, kReplySize - size_t(pos), "]}");
    debug_server_send_line(buf);
}

void cmd_func_override(int id, const char*) {
    constexpr size_t kSize = 16384, kFull = 16127;
    std::string out = "{\"id\":" + std::to_string(id) + ",\"ok\":true";
    // The reply gives this full count even when rows are skipped or cut off below.
    const int count = func_override_count();
    out += ",\"count\":" + std::to_string(count) + ",\"overrides\":[";
    for (int i = 0; i < count && out.size() <= kFull; ++i) {
        char name[64];
        uint32_t addr = 0, guard = 0;
        uint64_t calls = 0, misses = 0;
        int32_t extra = 0;
        if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guard, &extra)) continue;
        // A 63-character name at six characters per JSON escape needs 379 bytes with its
        // terminator.
        char esc[384];
        json_escape_string(esc, sizeof esc, name);
        char row[640];
        // A negative credit becomes the quoted string "self"; other values stay bare JSON numbers.
        const std::string credit = extra < 0 ? "\"self\"" : std::to_string(extra);
        // The comma depends on the text so far, not on i, because the first entries may have been
        // skipped.
        std::snprintf(row, sizeof row,
                      "%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%" PRIu64 ",\"guard_misses\":%" PRIu64
                      ",\"guarded\":%u,\"credit\":%s}",
                      out.back() == '[' ? "" : ",", esc, addr, calls, misses, guard,
                      credit.c_str());
        // The 2 reserves room for the closing brackets.
        if (out.size() + std::strlen(row) + 2 >= kSize) break;
        out += row;
    }
    out += "]}";
    debug_server_send_line(out.c_str());
}
