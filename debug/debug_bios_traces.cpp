// What the debugger learns about the guest's BIOS: the high-level-emulation call ring, the guest's
// console output, the active BIOS image, the unknown-dispatch log and the VSync-query shortcut.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "debug/crash_report.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "psx/bios.h"
#include "psx/memory.h"
#include "psx/vsync_query_hle.h"

namespace {

using ull = unsigned long long;

// Sequence numbers run from 0 up to the total, and cmd_hle_dump starts no further back than this
// many below it: with a total of 20000 the earliest start is 3616. A value larger than the real
// ring would just make the loop ask for numbers that come back null and are skipped.
constexpr uint64_t kHleRingCapacity = 16384;
// The limit lies 512 bytes below the buffer size and is tested before an entry is added, so the
// last entry and the closing text must fit in those 512 bytes. Recheck the gap when fields are
// added to an entry.
constexpr size_t kHleDumpBuffer = 8u << 20, kHleDumpLimit = 8388096;
// The same margin idea with smaller gaps: 255 bytes for a log entry and 128 for a summary entry,
// each of which must also hold the closing brackets.
constexpr size_t kUnknownBuffer = 2u << 20, kUnknownEntryLimit = 2096897, kUnknownSummaryLimit = 2097024;
constexpr int kUnknownSummaryTop = 200;

void reply_oom(int id) { debug_reply_error(id, "oom"); }

// Adds the 512 KiB image as 131072 little-endian words, wrapping at 32 bits. Building each word
// from bytes keeps the sum independent of the host's byte order: the bytes 01 00 00 80 add
// 0x80000001.
uint32_t loaded_rom_wordsum() {
    const uint8_t* rom = memory_get_bios_rom_ptr();
    // With no image the sum is 0, which cmd_bios_info reports as a loaded_wordsum of 00000000.
    if (!rom) return 0;
    uint32_t sum = 0;
    for (uint32_t i = 0; i < 524288; i += 4)
        sum += uint32_t(rom[i]) | uint32_t(rom[i + 1]) << 8 | uint32_t(rom[i + 2]) << 16 | uint32_t(rom[i + 3]) << 24;
    return sum;
}

}  // namespace

// Works in two modes: without a positive tail it answers just the counters and allocates nothing;
// with one it lists ring records, optionally filtered by function and route.
void cmd_hle_dump(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_hle_ring_seq();
    if (tail <= 0)
        return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                                     "\"total\":%llu}",
                                     id, psx_bios_hle_backend_name(), psx_bios_hle_boot_skip_enabled(),
                                     psx_bios_hle_boot_turbo_active(), ull(total));
    // Absent filters read as -1 because 0 is a valid sequence number, function and route.
    const int since = json_get_int(line, "since", -1);
    const int fn = json_get_int(line, "fn", -1);
    const int route = json_get_int(line, "route", -1);
    uint64_t start;
    // The newest tail records: a total of 20000 and a tail of 100 start at 19900.
    if (since < 0) {
        uint64_t n = total < kHleRingCapacity ? total : kHleRingCapacity;
        if (n > static_cast<uint64_t>(tail)) n = static_cast<uint64_t>(tail);
        start = total - n;
    } else {
        // With since given, tail has done its work by choosing the listing and no longer limits
        // the count. A since of 10 at a total of 20000 is raised to 3616; the total is compared
        // first so that the unsigned subtraction cannot wrap. A since at or past the total yields
        // an empty list.
        start = static_cast<uint64_t>(since);
        if (total > kHleRingCapacity && start < total - kHleRingCapacity) start = total - kHleRingCapacity;
    }
    ReplyText t(kHleDumpBuffer);
    if (!t.ok()) return reply_oom(id);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id, ull(total), ull(start));
    int emitted = 0, truncated = 0;
    for (uint64_t seq = start; seq < total; seq++) {
        const PsxHleRingRecord* r = psx_hle_ring_entry(seq);
        if (!r) continue;
        if (fn >= 0 && r->fn != static_cast<uint32_t>(fn)) continue;
        if (route >= 0 && r->served != static_cast<uint32_t>(route)) continue;
        // Tested after the filters, so truncated is set when a matching record was really left
        // out.
        if (t.size() > kHleDumpLimit) {
            truncated = 1;
            break;
        }
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
              "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
              "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
              emitted ? "," : "", ull(r->seq), ull(r->first_cycle), ull(r->last_cycle), r->table, r->fn, r->a0, r->a1,
              r->a2, r->a3, r->ra, r->result, r->repeat, r->tcb, unsigned(r->in_exception), unsigned(r->served));
        // Also decides the comma: the distance from start would not do, since skipped records
        // leave gaps.
        emitted++;
    }
    t.add("],\"truncated\":%d}", truncated);
    t.send();
}

void cmd_guest_tty_dump(int id, const char* line) {
    int tail = json_get_int(line, "tail", 4096);
    // 65536 is the size of the array below, so the snapshot is not asked for more than it can
    // hold.
    tail = tail < 0 ? 0 : tail > 65536 ? 65536 : tail;
    std::unique_ptr<char[]> bytes(new (std::nothrow) char[65536]);
    // Two hex digits for each byte, plus 256 for the surrounding JSON.
    ReplyText t(2u * 65536 + 256);
    if (!bytes || !t.ok()) return reply_oom(id);
    uint64_t total = 0;
    const uint32_t n = psx_guest_tty_snapshot(bytes.get(), static_cast<uint32_t>(tail), &total);
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"hex\":\"", id, ull(total), ull(n));
    // Without the cast a byte such as 0xFF would be sign-extended where char is signed and print
    // as ffffffff.
    for (uint32_t i = 0; i < n; i++) t.add("%02x", static_cast<unsigned char>(bytes[i]));
    t.add("\"}");
    t.send();
}

void cmd_bios_info(int id, const char*) {
    const PsxBiosImage& b = psx_bios_image;
    char image_id[256], sha[160];
    json_escape_string(image_id, sizeof image_id, b.image_id ? b.image_id : "");
    json_escape_string(sha, sizeof sha, b.sha256 ? b.sha256 : "");
    // Summed anew for each request, so match compares the image record with the ROM bytes in
    // memory now.
    const uint32_t loaded = loaded_rom_wordsum();
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,"
                          "\"bundled\":%d,\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\","
                          "\"shell_entry_phys\":\"0x%X\",\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\","
                          "\"loaded_wordsum\":\"%08X\",\"match\":%d}",
                          id, image_id, sha, b.crc32, b.size, int(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi,
                          b.kbless_rom_off, b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded,
                          b.image_wordsum == loaded ? 1 : 0);
}

void cmd_unknown_dispatch_log(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const uint64_t total = psx_unknown_dispatch_seq();
    ReplyText t(kUnknownBuffer);
    if (!t.ok()) return reply_oom(id);
    if (tail >= 1) {
        // The reply's tail is this clamped window; fewer entries may follow when a record is null
        // or the size limit ends the loop.
        uint64_t n = total < kUnknownDispatchRingSize ? total : kUnknownDispatchRingSize;
        if (n > static_cast<uint64_t>(tail)) n = static_cast<uint64_t>(tail);
        t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"tail\":%d,\"entries\":[", id, ull(total),
              psx_unknown_dispatch_unique_count(), int(n));
        bool first = true;
        for (uint64_t seq = total - n; seq < total && t.size() < kUnknownEntryLimit; seq++) {
            const UnknownDispatchRecord* r = psx_unknown_dispatch_entry(seq);
            if (!r) continue;
            t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                  "\"a1\":\"0x%08X\",\"frame\":%u}",
                  first ? "" : ",", ull(r->seq), r->target, r->phys, r->ra, r->a0, r->a1, r->frame);
            first = false;
        }
        t.add("]}");
        return t.send();
    }
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"summary\":[", id, ull(total),
          psx_unknown_dispatch_unique_count());
    uint32_t phys = 0;
    uint64_t count = 0;
    // Both limits are tested before the take, so no entry is taken and then left unprinted.
    for (int i = 0; i < kUnknownSummaryTop && t.size() < kUnknownSummaryLimit && psx_unknown_dispatch_take_top(&phys, &count);
         i++)
        t.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", phys, ull(count));
    // Runs after the last take however the loop ended; keep any early return out of the space
    // between.
    psx_unknown_dispatch_recount();
    t.add("]}");
    t.send();
}

void cmd_vsync_query_hle(int id, const char* line) {
    const int enable = json_get_int(line, "enable", -1);
    const int horizon = json_get_int(line, "horizon", -1);
    const int extra = json_get_int(line, "extra", -1);
    // Values other than 0 and 1, including the -1 for an absent key, leave a switch alone, so a
    // request without keys is a plain query. The statistics are read after the changes.
    if (enable == 0 || enable == 1) psx_vsync_query_hle_set_enabled(enable);
    if (horizon == 0 || horizon == 1) psx_vsync_query_hle_set_horizon_enabled(horizon);
    if (extra == 0 || extra == 1) psx_vsync_query_hle_set_extra_horizon_enabled(extra);
    char stats[512];
    if (psx_vsync_query_hle_stats_json(stats, sizeof stats) < 0) stats[0] = '\0';
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, stats);
}
