// Guest write traces: the armed write ranges, the main, boot, all-writes, transition and
// call-focus rings, and the commands that arm, read, summarise and clear them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "platform/log.h"

// Holds the storage for the guest write traces and the call-focus trace, and answers the commands
// that work on them. debug_write_trace_startup has to run first: it allocates the buffers, zeroes
// the counters and loads the built-in ranges, and a dump refuses while its buffer is null. A dump
// copies the record count once, works out which records are still held, filters them and stops at
// an entry count or a byte budget. The boot buffer is read linearly from index 0, while the others
// are rings addressed through a running sequence number.
WtraceRange s_wtrace_ranges[kWtraceRangeSlots];
// Slots 0 to count - 1 are the armed ranges, without gaps. Adding appends at the count and
// deleting closes the hole, so anything beyond the count is a leftover that the commands do not
// read.
uint32_t s_wtrace_range_count = 0;
WtraceRecord* s_wtrace = nullptr;
// The sequence counter tells how many records were made since the last reset, and the head goes
// with it into ring_walk. The two describe the same ring, so they are reset together.
uint64_t s_wtrace_seq = 0;
uint32_t s_wtrace_head = 0;
WtraceRecord* s_wtrace_boot = nullptr;
uint64_t s_wtrace_boot_total = 0;
uint32_t s_wtrace_boot_count = 0;
WtraceAllRecord* s_wtrace_all = nullptr;
uint64_t s_wtrace_all_seq = 0;
uint32_t s_wtrace_all_head = 0;
WtraceTransRecord* s_wtrace_trans = nullptr;
// No head index accompanies this ring or the call-focus ring, because the dumps find a record at
// its sequence number modulo the capacity. In a ring of 4, record 10 would sit in slot 2.
uint64_t s_wtrace_trans_seq = 0;
CallFocusRecord* s_call_focus = nullptr;
uint64_t s_call_focus_seq = 0;
// The boot and transition counts start at 1 and grow by the number of ranges accepted from the
// environment. They are separate from s_wtrace_range_count, which the add, delete and disarm
// commands change.
uint32_t s_wtrace_boot_range_count = 1, s_wtrace_trans_range_count = 1, s_wtrace_env_ranges = 0;
// Empty when the environment list was absent or accepted, otherwise the reason it was refused. The
// boot and transition stats replies show it, since the log notice appears only at startup.
char s_wtrace_env_error[96] = "";

// Indexed by field number, so the order must match the layout of CallFocusRecord::field. The dump
// also picks decimal or hexadecimal by index, so inserting a name in the middle shifts those
// choices too.
const char* const kCallFocusNames[kCallFocusFields] = {
    "func",  "ra",    "pc",    "frame", "sp",    "v0",    "v1",    "a0",      "a1",      "a2",
    "a3",    "t0",    "t1",    "s0",    "s1",    "s2",    "s3",    "stk10",   "stk14",   "stk18",
    "stk20", "stk40", "obj",   "obj10", "obj14", "obj18", "obj30", "obj30_0", "obj30_1", "obj34",
    "obj35", "obj36", "obj37", "obj38", "obj3c", "obj40", "obj44", "obj45",   "obj46",   "obj49",
    "obj4a", "obj50", "obje0", "obje3", "obje4", "obje5", "obje6", "obje8",   "obje9",   "objea"};

namespace {

// Guest address pairs written without segment bits, copied into the first slots of the range table
// at startup. There are 22 of them, and they use up slots that cmd_wtrace_add could otherwise hand
// out.
constexpr WtraceRange kBuiltInRanges[] = {
    {0x79EB0, 0x79EC0},   {0x79DF0, 0x79E04},   {0xE044, 0xE054},     {0x66940, 0x66954},   {0x1B6810, 0x1B6830},
    {0x7514, 0x7518},     {0x7528, 0x7530},     {0x755A, 0x755C},     {0x7520, 0x7524},     {0x74A4, 0x74A8},
    {0x75C0, 0x75C8},     {0x74B8, 0x74C0},     {0x72F0, 0x72F4},     {0xB9D0, 0xB9F0},     {0x66BC0, 0x66BD0},
    {0x97420, 0x97430},   {0xB4E2C, 0xB4E40},   {0xB4E50, 0xB4E68},   {0xB4ECC, 0xB4ED4},   {0xE3880, 0xE3888},
    {0x13AF50, 0x13AF60}, {0x7260, 0x7270}};
constexpr int kMaxEnvRanges = 8;

// An existing ring is returned as it is, so a second startup neither leaks nor reallocates, but
// its old records are not wiped. The reset counters are what hide them. A failed allocation yields
// null, which the dump commands test for.
template <class T>
T* ring_alloc(T* ring, size_t capacity) {
    // Zero-filled: pages nobody writes cost no memory.
    return ring ? ring : static_cast<T*>(std::calloc(capacity, sizeof(T)));
}

// Address window shared by the write-trace dumps and the boot summary. An argument that is not
// given leaves its default in place, so a request without either bound lets through addresses from
// 0 up to, but not including, 0xFFFFFFFF.
struct AddrFilter {
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    explicit AddrFilter(const char* line) {
        trace_get_phys(line, "addr_lo", &lo);
        trace_get_phys(line, "addr_hi", &hi);
    }
    // The upper bound is exclusive: with 0x7514 and 0x7518, a write at 0x7517 passes and one at
    // 0x7518 does not. The test looks only at the start address, not at the width of the write.
    bool pass(uint32_t a) const { return a >= lo && a < hi; }
};

// Shared by the main and boot dumps. The first call opens the JSON object and leaves it open, and
// whichever branch follows must close it. The caller passes first according to what it has
// emitted, not the loop position, because filtered records would otherwise leave a stray comma.
void add_main_entry(ReplyText& t, const WtraceRecord& r, bool first, bool full) {
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
          first ? "" : ",", static_cast<unsigned long long>(r.seq), r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc,
          r.cpu_pc, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1);
    if (full)
        t.add(",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"s4\":\"0x%08X\",\"s5\":\"0x%08X\","
              "\"frame\":%u,\"w\":%u,\"dma_ch\":%d}",
              r.s0, r.s1, r.s2, r.s3, r.s4, r.s5, r.frame, unsigned(r.width), int(r.dma_ch));
    else
        t.add(",\"frame\":%u,\"w\":%u}", r.frame, unsigned(r.width));
}

// Serves the rings whose stats need nothing beyond the counter and the capacity. Oldest and newest
// are derived from these two alone, so the ring itself is not read and may be null.
void stats_reply(int id, uint64_t total, uint32_t capacity) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu}",
                          id, static_cast<unsigned long long>(total), capacity,
                          static_cast<unsigned long long>(ring_oldest_seq(total, capacity)),
                          static_cast<unsigned long long>(ring_newest_seq(total)));
}

// Sends the error reply itself, so on false the caller must return without replying again. The
// outputs may then be unset, and callers leave them uninitialised.
bool read_lo_hi(int id, const char* line, uint32_t* lo, uint32_t* hi) {
    if (!trace_get_phys(line, "lo", lo)) {
        debug_reply_error(id, "missing lo");
        return false;
    }
    if (!trace_get_phys(line, "hi", hi)) {
        debug_reply_error(id, "missing hi");
        return false;
    }
    return true;
}

// One "lo-hi" item of the boot range list; false when it is not two hexadecimal numbers.
bool parse_range_item(const char* item, size_t len, uint32_t* lo, uint32_t* hi) {
    // The item is a slice of a longer list and has no terminator of its own, so it is copied to
    // where strtoul will stop. Items of 64 characters or more are refused to leave room for the
    // terminator.
    char text[64];
    if (len >= sizeof text) return false;
    std::memcpy(text, item, len);
    text[len] = '\0';
    const char* p = text;
    auto blanks = [&p] {
        while (*p == ' ' || *p == '\t') p++;
    };
    auto hex = [&p](uint32_t* out) {
        // The prefix is skipped only when a digit follows it. For "0x-5" the pointer stays on the
        // 0, which is read as the number, and the x left behind then fails the test for the dash.
        if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
        // strtoul would accept leading blanks and a sign on its own. Asking for a digit first
        // rejects forms such as "+10" and an empty number.
        if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
        char* end = nullptr;
        *out = static_cast<uint32_t>(std::strtoul(p, &end, 16));
        p = end;
        return true;
    };
    blanks();
    if (!hex(lo)) return false;
    blanks();
    if (*p++ != '-') return false;
    blanks();
    if (!hex(hi)) return false;
    blanks();
    // Only blanks may follow the second number. " 0x7514 - 7518 " is accepted, while "7514-7518z"
    // and "7514-7518-1" are not.
    return *p == '\0';
}

}  // namespace

// Returns the number of ranges in the list, or -1 with the reason in error. One bad item refuses
// the whole list. Item numbers in the messages start at 1, to match what the user typed.
int wtrace_parse_boot_ranges(const char* text, char* error, size_t error_size) {
    if (error_size) error[0] = '\0';
    int items = 1;
    // Counts one more item than there are commas, so empty items count as well. "7514-7518," has
    // two items, and the empty second one is then refused. An empty string counts as one bad item,
    // which is why startup checks for it beforehand.
    for (const char* p = text; *p; p++) items += *p == ',';
    if (items > kMaxEnvRanges) {
        std::snprintf(error, error_size, "more than %d ranges", kMaxEnvRanges);
        return -1;
    }
    const char* item = text;
    for (int n = 1; n <= items; n++) {
        const char* comma = std::strchr(item, ',');
        const size_t len = comma ? static_cast<size_t>(comma - item) : std::strlen(item);
        uint32_t lo = 0, hi = 0;
        if (!parse_range_item(item, len, &lo, &hi)) {
            std::snprintf(error, error_size, "range %d: expected hex lo-hi", n);
            return -1;
        }
        // Compares with the segment bits masked off, so the two ends may be written in different
        // segments. 0x80007514-0x7518 becomes 0x7514 below 0x7518 and passes, while
        // 0x7518-0x80007514 is refused although its raw numbers ascend.
        if ((lo & 0x1FFFFFFFu) >= (hi & 0x1FFFFFFFu)) {
            std::snprintf(error, error_size, "range %d: hi must exceed lo (physical)", n);
            return -1;
        }
        // After the last item this points at the terminator, not past it. The loop ends there
        // because items was counted from the same commas.
        item = comma ? comma + 1 : item + len;
    }
    return items;
}

void debug_server_trace_write_check() {}

// May run again: the counters go to zero, existing buffers are reused, and the range table returns
// to the built-in set, dropping ranges added by command. The environment list is read last, so the
// early returns leave a complete default setup behind.
void debug_write_trace_startup() {
    s_wtrace_seq = s_wtrace_all_seq = s_wtrace_trans_seq = s_call_focus_seq = s_wtrace_boot_total = 0;
    s_wtrace_head = s_wtrace_all_head = s_wtrace_boot_count = 0;
    s_wtrace = ring_alloc(s_wtrace, kWtraceCapacity);
    s_wtrace_boot = ring_alloc(s_wtrace_boot, kWtraceBootCapacity);
    s_wtrace_all = ring_alloc(s_wtrace_all, kWtraceAllCapacity);
    s_wtrace_trans = ring_alloc(s_wtrace_trans, kWtraceTransCapacity);
    s_call_focus = ring_alloc(s_call_focus, kCallFocusCapacity);
    s_wtrace_range_count = 0;
    for (const WtraceRange& r : kBuiltInRanges) s_wtrace_ranges[s_wtrace_range_count++] = r;
    s_wtrace_boot_range_count = s_wtrace_trans_range_count = 1;
    s_wtrace_env_ranges = 0;
    // Cleared before the early return below, so a message from a previous startup does not linger
    // when the variable is now unset.
    s_wtrace_env_error[0] = '\0';
    const char* env = std::getenv("PSX_WTRACE_BOOT_RANGES");
    if (!env || !env[0]) return;
    const int n = wtrace_parse_boot_ranges(env, s_wtrace_env_error, sizeof s_wtrace_env_error);
    // The counts are still at their defaults here, so a refused list leaves them at 1 and only the
    // error text records what happened.
    if (n < 0) {
        platform::log_notice("PSX_WTRACE_BOOT_RANGES refused (%s); no extra write-ring ranges armed",
                           s_wtrace_env_error);
        return;
    }
    s_wtrace_env_ranges = static_cast<uint32_t>(n);
    s_wtrace_boot_range_count += s_wtrace_env_ranges;
    s_wtrace_trans_range_count += s_wtrace_env_ranges;
}

// ---- armed ranges ----
void cmd_wtrace_add(int id, const char* line) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, line, &lo, &hi)) return;
    // Checked before the count is raised, as the count is also the index of the next free slot and
    // would otherwise run past the table.
    if (s_wtrace_range_count >= kWtraceRangeSlots) return debug_reply_error(id, "max ranges reached (64)");
    const uint32_t slot = s_wtrace_range_count++;
    s_wtrace_ranges[slot] = {lo, hi};
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, slot, lo, hi);
}

void cmd_wtrace_range(int id, const char* line) {
    uint32_t lo, hi;
    if (!read_lo_hi(id, line, &lo, &hi)) return;
    s_wtrace_ranges[0] = {lo, hi};
    // Replaces the whole list, built-in ranges included, with this one. Equal bounds describe an
    // empty range and serve as a way to disarm: the count becomes 0 and slot 0 is ignored.
    s_wtrace_range_count = lo == hi ? 0 : 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void cmd_wtrace_del(int id, const char* line) {
    const int slot = json_get_int(line, "slot", -1);
    if (slot < 0 || static_cast<uint32_t>(slot) >= s_wtrace_range_count) return debug_reply_error(id, "invalid slot");
    // Closes the gap, with memmove because source and destination overlap. Deleting slot 1 of 5
    // moves 5 - 1 - 1 = 3 ranges down. Slots behind the deleted one are renumbered, so a client
    // holding slot numbers has to list the ranges again.
    std::memmove(&s_wtrace_ranges[slot], &s_wtrace_ranges[slot + 1],
                 (s_wtrace_range_count - static_cast<uint32_t>(slot) - 1) * sizeof(WtraceRange));
    s_wtrace_range_count--;
    trace_reply_ok(id);
}

void cmd_wtrace_disarm_all(int id, const char*) {
    // Only the count is cleared, so the next add starts over at slot 0. The built-in ranges go as
    // well and return only with the next startup. Records already in the ring stay readable.
    s_wtrace_range_count = 0;
    trace_reply_ok(id);
}

void cmd_wtrace_ranges(int id, const char*) {
    // An entry takes at most 48 characters with a two-digit slot, so 64 per slot leaves room even
    // when the table is full.
    ReplyText t(128 + kWtraceRangeSlots * 64);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"ranges\":[", id, s_wtrace_range_count);
    for (uint32_t i = 0; i < s_wtrace_range_count; i++)
        t.add("%s{\"slot\":%u,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", i ? "," : "", i, s_wtrace_ranges[i].lo,
              s_wtrace_ranges[i].hi);
    t.add("]}");
    t.send();
}

// ---- main trace ----
void cmd_wtrace_dump(int id, const char* line) {
    if (!s_wtrace) return debug_reply_error(id, "trace not initialized");
    const AddrFilter addr(line);
    uint32_t pc_lo_raw = 0, pc_hi_raw = 0xFFFFFFFFu;
    const bool has_lo = trace_get_hex(line, "pc_lo", &pc_lo_raw);
    const bool has_hi = trace_get_hex(line, "pc_hi", &pc_hi_raw);
    // Either bound alone switches the filter on, and the other side then takes its widest value.
    const bool pc_filter = has_lo || has_hi;
    const uint32_t pc_lo = has_lo ? pc_lo_raw & 0x1FFFFFFFu : 0;
    // Program counters are compared without segment bits, so pc_lo=0x80010000 also matches code
    // running at 0xA0010000. The default upper bound of 0x20000000 is one past the largest masked
    // value, which leaves the range open at the top. The reply echoes the bounds as they were
    // given.
    const uint32_t pc_hi = has_hi ? pc_hi_raw & 0x1FFFFFFFu : 0x20000000u;
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = trace_get_count(line, "count", 256, 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Allows 512 bytes per requested entry, and the extra 256 in the allocation are for the
    // closing text. If the budget is spent first, fewer than count entries come back, and
    // "emitted" tells how many.
    const size_t budget = static_cast<size_t>(count) * 512;
    ReplyText t(budget + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = s_wtrace_seq;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\",\"entries\":[", id,
          static_cast<unsigned long long>(total), unsigned(ring_available(total, kWtraceCapacity)), pc_lo_raw, pc_hi_raw);
    unsigned emitted = 0;
    // The callback's result steers the walk: false ends it, true moves on. Records that are
    // filtered out must therefore return true, or the first mismatch would hide the matches behind
    // it.
    ring_walk(total, kWtraceCapacity, s_wtrace_head, newest, [&](uint64_t slot) {
        if (t.size() >= budget || emitted >= static_cast<unsigned>(count)) return false;
        const WtraceRecord& r = s_wtrace[slot];
        if (!addr.pass(r.addr)) return true;
        // A record with a pc of 0 is dropped once a pc filter is set, even if the window starts at
        // 0. Without a filter it is shown.
        if (pc_filter && (r.pc == 0 || (r.pc & 0x1FFFFFFFu) < pc_lo || (r.pc & 0x1FFFFFFFu) >= pc_hi)) return true;
        // Both frame bounds are inclusive, unlike the address and pc windows, so frame_lo=100 and
        // frame_hi=100 select exactly frame 100. A negative bound means no limit.
        if (frame_lo >= 0 && r.frame < static_cast<uint32_t>(frame_lo)) return true;
        if (frame_hi >= 0 && r.frame > static_cast<uint32_t>(frame_hi)) return true;
        add_main_entry(t, r, emitted == 0, true);
        emitted++;
        return true;
    });
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

void cmd_wtrace_stats(int id, const char*) {
    const uint64_t total = s_wtrace_seq;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%u}", id,
        static_cast<unsigned long long>(total), kWtraceCapacity,
        static_cast<unsigned long long>(ring_oldest_seq(total, kWtraceCapacity)),
        static_cast<unsigned long long>(ring_newest_seq(total)), s_wtrace_range_count);
}

void cmd_wtrace_clear(int id, const char*) {
    // The armed ranges are left alone, so clearing empties the trace without disarming it.
    s_wtrace_seq = 0;
    s_wtrace_head = 0;
    ring_zero(s_wtrace, kWtraceCapacity);
    trace_reply_ok(id);
}

// ---- boot trace ----
void cmd_wtrace_boot_dump(int id, const char* line) {
    if (!s_wtrace_boot) return debug_reply_error(id, "boot trace not initialized");
    const AddrFilter addr(line);
    const int count = trace_get_count(line, "count", 256, 1, 1024);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const size_t budget = static_cast<size_t>(count) * 512;
    ReplyText t(budget + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint32_t stored = s_wtrace_boot_count;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(s_wtrace_boot_total), stored);
    unsigned emitted = 0;
    for (uint32_t i = 0; i < stored && emitted < static_cast<unsigned>(count) && t.size() < budget; i++) {
        // Records lie in order from index 0, so newest simply counts down from the last one. With
        // 10 stored, i = 0 reads index 9 and i = 9 reads index 0.
        const WtraceRecord& r = s_wtrace_boot[newest ? stored - 1 - i : i];
        if (!addr.pass(r.addr)) continue;
        add_main_entry(t, r, emitted == 0, false);
        emitted++;
    }
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

// Folds the stored boot writes into one entry per address, in order of first appearance. Each
// record is looked up by a linear search, so the work grows with stored records times distinct
// addresses, and max_addrs limits it. The entries point into s_wtrace_boot, which must therefore
// stay unchanged until the reply has been built.
void cmd_wtrace_boot_summary(int id, const char* line) {
    if (!s_wtrace_boot) return debug_reply_error(id, "boot trace not initialized");
    const AddrFilter addr(line);
    const int max_addrs = trace_get_count(line, "max_addrs", 256, 1, 1024);
    struct Entry {
        uint32_t addr, writes;
        const WtraceRecord *first, *last, *first_nonzero;
        uint32_t nonzero_writes, min_new, max_new, or_new, transitions[8], transition_count;
        bool has_ff, has_ffff;
    };
    // The array is left uninitialised, since an entry is zeroed when it is claimed and nothing at
    // or beyond distinct is read. The nothrow form makes a failed allocation an error reply
    // instead of an exception.
    std::unique_ptr<Entry[]> table(new (std::nothrow) Entry[static_cast<size_t>(max_addrs)]);
    if (!table) return debug_reply_error(id, "oom");
    int distinct = 0;
    bool overflow = false;
    for (uint32_t i = 0; i < s_wtrace_boot_count; i++) {
        const WtraceRecord& r = s_wtrace_boot[i];
        if (!addr.pass(r.addr)) continue;
        Entry* e = nullptr;
        for (int k = 0; k < distinct && !e; k++)
            if (table[k].addr == r.addr) e = &table[k];
        if (!e) {
            // A full table turns away new addresses only. Addresses already in it go on counting,
            // so their totals stay complete when overflow is reported.
            if (distinct >= max_addrs) {
                overflow = true;
                continue;
            }
            e = &table[distinct++];
            *e = Entry{};
            e->addr = r.addr;
            e->first = &r;
            // Seeded from the first value. Left at zero, the minimum could never rise above 0,
            // even for an address that was never written with 0.
            e->min_new = e->max_new = r.new_value;
            e->transitions[0] = r.new_value;
            e->transition_count = 1;
        } else if (r.new_value != e->last->new_value) {
            // Only the first 8 values are kept, but the count goes on. Writes of 1, 1, 2, 1 store
            // 1, 2, 1 and count 3, because the first value counts as a transition and a repeat
            // does not.
            if (e->transition_count < 8) e->transitions[e->transition_count] = r.new_value;
            e->transition_count++;
        }
        e->writes++;
        // Updated only after the comparison above, which needs the previous write. Moved ahead of
        // it, the record would be compared with itself and no change would be seen.
        e->last = &r;
        if (r.new_value < e->min_new) e->min_new = r.new_value;
        if (r.new_value > e->max_new) e->max_new = r.new_value;
        e->or_new |= r.new_value;
        // Matches the whole value, not a byte in it, so 0xFF sets this flag while 0xFFFF sets only
        // the next one.
        e->has_ff = e->has_ff || r.new_value == 0xFF;
        e->has_ffff = e->has_ffff || r.new_value == 0xFFFF;
        if (r.new_value) {
            if (!e->nonzero_writes) e->first_nonzero = &r;
            e->nonzero_writes++;
        }
    }
    ReplyText t(static_cast<size_t>(distinct) * 768 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"distinct\":%d,\"overflow\":%s,\"entries\":[", id,
          static_cast<unsigned long long>(s_wtrace_boot_total), s_wtrace_boot_count, distinct, trace_flag(overflow));
    for (int k = 0; k < distinct; k++) {
        const Entry& e = table[k];
        const WtraceRecord &f = *e.first, &l = *e.last;
        t.add("%s{\"addr\":\"0x%08X\",\"writes\":%u,\"first_seq\":%llu,\"last_seq\":%llu,\"first_new\":\"0x%08X\","
              "\"last_new\":\"0x%08X\",\"first_pc\":\"0x%08X\",\"last_pc\":\"0x%08X\",\"first_ra\":\"0x%08X\","
              "\"last_ra\":\"0x%08X\",\"first_func\":\"0x%08X\",\"last_func\":\"0x%08X\",\"first_frame\":%u,"
              "\"last_frame\":%u,\"first_w\":%u,\"last_w\":%u,\"nonzero_writes\":%u,\"min_new\":\"0x%08X\","
              "\"max_new\":\"0x%08X\",\"or_new\":\"0x%08X\",\"has_ff\":%s,\"has_ffff\":%s",
              k ? "," : "", e.addr, e.writes, static_cast<unsigned long long>(f.seq),
              static_cast<unsigned long long>(l.seq), f.new_value, l.new_value, f.pc, l.pc, f.ra, l.ra, f.func, l.func,
              f.frame, l.frame, unsigned(f.width), unsigned(l.width), e.nonzero_writes, e.min_new, e.max_new, e.or_new,
              trace_flag(e.has_ff), trace_flag(e.has_ffff));
        // first_nonzero is null for an address that only received zeros, so its fields are left
        // out of the entry altogether.
        if (e.nonzero_writes)
            t.add(",\"first_nonzero_seq\":%llu,\"first_nonzero_new\":\"0x%08X\",\"first_nonzero_pc\":\"0x%08X\","
                  "\"first_nonzero_frame\":%u",
                  static_cast<unsigned long long>(e.first_nonzero->seq), e.first_nonzero->new_value,
                  e.first_nonzero->pc, e.first_nonzero->frame);
        t.add(",\"transitions\":[");
        // Shows at most the 8 stored values. A transition_count above 8 tells the client that the
        // list was cut short.
        const uint32_t shown = e.transition_count < 8 ? e.transition_count : 8;
        for (uint32_t j = 0; j < shown; j++) t.add("%s\"0x%08X\"", j ? "," : "", e.transitions[j]);
        t.add("],\"transition_count\":%u}", e.transition_count);
    }
    t.add("]}");
    t.send();
}

void cmd_wtrace_boot_stats(int id, const char*) {
    char error[sizeof s_wtrace_env_error * 6 + 1];
    json_escape_string(error, sizeof error, s_wtrace_env_error);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"stored\":%u,\"capacity\":%u,\"newest_seq\":%llu,\"ranges\":%u,"
        "\"full\":%s,\"env_ranges\":%u,\"env_error\":\"%s\"}",
        id, static_cast<unsigned long long>(s_wtrace_boot_total), s_wtrace_boot_count, kWtraceBootCapacity,
        static_cast<unsigned long long>(ring_newest_seq(s_wtrace_boot_total)), s_wtrace_boot_range_count,
        trace_flag(s_wtrace_boot_count >= kWtraceBootCapacity), s_wtrace_env_ranges, error);
}

void cmd_wtrace_boot_clear(int id, const char*) {
    // Both counters go together, since the stats reply derives newest_seq from the total and
    // "full" from the stored count. The range counts and the environment error stay as startup
    // left them.
    s_wtrace_boot_total = 0;
    s_wtrace_boot_count = 0;
    ring_zero(s_wtrace_boot, kWtraceBootCapacity);
    trace_reply_ok(id);
}

// ---- all-writes ring ----
void cmd_wtrace_all_dump(int id, const char* line) {
    if (!s_wtrace_all) return debug_reply_error(id, "wtrace_all not initialized");
    const AddrFilter addr(line);
    const int count = trace_get_count(line, "count", 256, 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // These records carry fewer fields than the main trace, so 200 bytes per entry are enough.
    const size_t budget = static_cast<size_t>(count) * 200;
    ReplyText t(budget + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = s_wtrace_all_seq;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%u,\"entries\":[", id,
          static_cast<unsigned long long>(total), unsigned(ring_available(total, kWtraceAllCapacity)));
    unsigned emitted = 0;
    ring_walk(total, kWtraceAllCapacity, s_wtrace_all_head, newest, [&](uint64_t slot) {
        if (t.size() >= budget || emitted >= static_cast<unsigned>(count)) return false;
        const WtraceAllRecord& r = s_wtrace_all[slot];
        // Returning true skips the record but continues the walk, so count limits the matches and
        // not the records examined.
        if (!addr.pass(r.addr)) return true;
        t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
              "\"w\":%u}",
              emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.new_value, r.pc, r.ra, r.frame,
              unsigned(r.width));
        emitted++;
        return true;
    });
    t.add("],\"emitted\":%u}", emitted);
    t.send();
}

void cmd_wtrace_all_stats(int id, const char*) { stats_reply(id, s_wtrace_all_seq, kWtraceAllCapacity); }

void cmd_wtrace_all_reset(int id, const char*) {
    // Sequence numbers start again at 0, so numbers a client kept from before the reset no longer
    // refer to the same writes.
    s_wtrace_all_seq = 0;
    s_wtrace_all_head = 0;
    ring_zero(s_wtrace_all, kWtraceAllCapacity);
    trace_reply_ok(id);
}

// ---- transition ring ----
void cmd_wtrace_trans_dump(int id, const char* line) {
    if (!s_wtrace_trans) return debug_reply_error(id, "wtrace_trans not initialized");
    const AddrFilter addr(line);
    const uint64_t total = s_wtrace_trans_seq;
    const uint64_t available = ring_available(total, kWtraceTransCapacity);
    const uint64_t oldest = total - available;
    uint64_t seq_lo = oldest;
    trace_get_auto(line, "seq_lo", &seq_lo);
    // Forces the start into the range still held. With a total of 1000 and 300 available, oldest
    // is 700: a request for 5 starts at 700, and one for 2000 becomes 1000 and yields no entries.
    seq_lo = seq_lo < oldest ? oldest : seq_lo > total ? total : seq_lo;
    const int count = trace_get_count(line, "count", 256, 1, 2048);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Stops 448 bytes before the end of the allocation, so an entry begun just under the limit
    // still fits along with the closing text. For a count of 1 that is a budget of 256 in a buffer
    // of 704.
    const size_t budget = static_cast<size_t>(count) * 448 - 192;
    ReplyText t(static_cast<size_t>(count) * 448 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    int emitted = 0;
    // seq_lo applies only when reading forwards. With newest set, the walk goes from total - 1
    // back through the whole range still held.
    const uint64_t first = newest ? oldest : seq_lo;
    for (uint64_t k = 0; first + k < total; k++) {
        if (emitted >= count || t.size() >= budget) break;
        const uint64_t seq = newest ? total - 1 - k : first + k;
        // The slot follows from the sequence number, so a recorder has to store by the same rule
        // for the dump to find the right record.
        const WtraceTransRecord& r = s_wtrace_trans[seq % kWtraceTransCapacity];
        if (!addr.pass(r.addr)) continue;
        t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\","
              "\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"s0\":\"0x%08X\",\"s1\":\"0x%08X\","
              "\"s2\":\"0x%08X\",\"s3\":\"0x%08X\",\"stk20\":\"0x%08X\",\"stk40\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
              emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.addr, r.old_value, r.new_value, r.pc,
              r.func, r.ra, r.sp, r.s0, r.s1, r.s2, r.s3, r.stk20, r.stk40, r.frame, unsigned(r.width));
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_wtrace_trans_stats(int id, const char*) {
    const uint64_t total = s_wtrace_trans_seq;
    char error[sizeof s_wtrace_env_error * 6 + 1];
    json_escape_string(error, sizeof error, s_wtrace_env_error);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"oldest_seq\":%llu,\"newest_seq\":%llu,\"ranges\":%u,"
        "\"env_ranges\":%u,\"env_error\":\"%s\"}",
        id, static_cast<unsigned long long>(total), kWtraceTransCapacity,
        static_cast<unsigned long long>(ring_oldest_seq(total, kWtraceTransCapacity)),
        static_cast<unsigned long long>(ring_newest_seq(total)), s_wtrace_trans_range_count, s_wtrace_env_ranges, error);
}

void cmd_wtrace_trans_reset(int id, const char*) {
    // Resetting the counter is enough to restart this ring, since slots are computed from it. The
    // range count and the environment error are kept.
    s_wtrace_trans_seq = 0;
    ring_zero(s_wtrace_trans, kWtraceTransCapacity);
    trace_reply_ok(id);
}

// ---- call focus ----
void cmd_call_focus_dump(int id, const char* line) {
    if (!s_call_focus) return debug_reply_error(id, "call_focus not initialized");
    const uint64_t total = s_call_focus_seq;
    const uint64_t available = ring_available(total, kCallFocusCapacity);
    const uint64_t oldest = total - available;
    uint64_t seq_lo = oldest, seq_hi = total;
    trace_get_auto(line, "seq_lo", &seq_lo);
    trace_get_auto(line, "seq_hi", &seq_hi);
    // Pulls both ends into the range still held. The upper end is exclusive, so total itself is
    // allowed. If the start ends up at or above the end, the loop below does not run and the reply
    // has no entries.
    auto into = [&](uint64_t v) { return v < oldest ? oldest : v > total ? total : v; };
    seq_lo = into(seq_lo);
    seq_hi = into(seq_hi);
    uint32_t func = 0, func_lo = 0, func_hi = 0xFFFFFFFFu;
    // An exact func overrides func_lo and func_hi. These addresses are compared as recorded,
    // without masking segment bits, unlike the pc filter of the main dump.
    const bool exact = trace_get_hex(line, "func", &func);
    trace_get_hex(line, "func_lo", &func_lo);
    trace_get_hex(line, "func_hi", &func_hi);
    // Held in 64 bits to suit trace_get_auto. The upper frame is exclusive here, while the main
    // dump includes it, so a single frame 100 needs 100 and 101.
    uint64_t frame_lo = 0, frame_hi = 0xFFFFFFFFu;
    trace_get_auto(line, "frame_lo", &frame_lo);
    trace_get_auto(line, "frame_hi", &frame_hi);
    const int count = trace_get_count(line, "count", 128, 1, 512);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    // Leaves 1536 bytes between the stopping point and the end of the buffer, which has to hold
    // one full entry of kCallFocusFields values and the closing text. Adding fields or longer
    // names uses up that margin.
    const size_t budget = static_cast<size_t>(count) * 1280 - 1024;
    ReplyText t(static_cast<size_t>(count) * 1280 + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,"
          "\"entries\":[",
          id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(available),
          static_cast<unsigned long long>(oldest), static_cast<unsigned long long>(seq_lo),
          static_cast<unsigned long long>(seq_hi));
    int emitted = 0;
    for (uint64_t k = 0; seq_lo + k < seq_hi; k++) {
        if (emitted >= count || t.size() >= budget) break;
        // Here newest respects both limits: it starts at seq_hi - 1 and stops at seq_lo. With
        // limits of 700 and 703 it visits 702, 701 and 700.
        const uint64_t seq = newest ? seq_hi - 1 - k : seq_lo + k;
        const CallFocusRecord& r = s_call_focus[seq % kCallFocusCapacity];
        // The record must carry the number being looked for. A slot that holds a different record
        // is skipped instead of being reported under the wrong sequence.
        if (r.seq != seq) continue;
        const uint32_t f = r.field[kCfFunc];
        if (exact ? f != func : (f < func_lo || f >= func_hi)) continue;
        const uint32_t frame = r.field[kCfFrame];
        if (frame < frame_lo || frame >= frame_hi) continue;
        t.add("%s{\"seq\":%llu", emitted ? "," : "", static_cast<unsigned long long>(seq));
        for (int i = 0; i < kCallFocusFields; i++) {
            // By position in kCallFocusNames, the frame, obj30_0 to obj38 and everything from
            // obj44 on print as decimal numbers. The two between, obj3c and obj40, stay
            // hexadecimal like the registers, so clients have to parse both forms.
            const bool decimal = i == kCfFrame || (i >= 27 && i <= 33) || i >= 36;
            if (decimal)
                t.add(",\"%s\":%u", kCallFocusNames[i], r.field[i]);
            else
                t.add(",\"%s\":\"0x%08X\"", kCallFocusNames[i], r.field[i]);
        }
        t.add("}");
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_call_focus_stats(int id, const char*) { stats_reply(id, s_call_focus_seq, kCallFocusCapacity); }

void cmd_call_focus_reset(int id, const char*) {
    // The counter goes back to 0, and zeroing the ring also clears the sequence numbers stored in
    // the records, which the dump compares with the ones it expects.
    s_call_focus_seq = 0;
    ring_zero(s_call_focus, kCallFocusCapacity);
    trace_reply_ok(id);
}
