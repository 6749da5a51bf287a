// The BIOS call ring and its distinct-call counts, and the command that reads them.
#include "debug/bios_call_trace.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "psx/interrupts.h"

namespace {

// Each call goes into two stores at once: a ring that overwrites its oldest entry when full, and a
// hash table that holds one counter per distinct (table, index) pair. psx_bioscall_record is the
// only writer. The run report reads the counters, while the dump command reads either the counters
// or the newest ring entries, depending on its arguments. A single sequence number ties it
// together, serving as total, record number and ring position.
struct BiosCallRecord {
    uint64_t seq;
    uint32_t table, index, function, a0, a1, a2, a3, ra, current_func, frame;
    uint8_t in_exception;
};

constexpr uint32_t kRingSize = 65536, kUniqueSize = 2048;
BiosCallRecord s_bioscall_ring[kRingSize];
uint64_t s_bioscall_seq = 0;
// A zero count marks a free slot. Slots are never freed or moved, which the probing in count_call
// and the pointers it returns rely on.
BiosCallCount s_bioscall_unique[kUniqueSize];
int s_bioscall_unique_count = 0;
const char* (*s_namer)(uint32_t, uint32_t) = nullptr;

// Open addressing with linear probing: the search starts at the pair's home slot and walks
// forward, wrapping at the end of the table.
BiosCallCount* count_call(uint32_t table, uint32_t index) {
    // The modulo keeps the low 11 bits, so the shift moves the table's differing bits down into
    // them. With index 0, tables 0xA0, 0xB0 and 0xC0 start at slots 40, 44 and 48.
    const uint32_t home = ((index * 0x9E3779B1u) ^ (table >> 2)) % kUniqueSize;
    for (uint32_t k = 0; k < kUniqueSize; ++k) {
        BiosCallCount& c = s_bioscall_unique[(home + k) % kUniqueSize];
        if (c.count && c.table == table && c.index == index) {
            ++c.count;
            return &c;
        }
        // A free slot proves the pair is new, because an earlier insertion would have taken this
        // slot or one before it.
        if (!c.count) {
            c = {table, index, 1};
            ++s_bioscall_unique_count;
            return &c;
        }
    }
    // All 2048 slots hold other pairs. The call stays in the ring and the total but has no
    // counter, so the counts can then sum to less than the total.
    return nullptr;
}

char table_letter(uint32_t table) { return table == 0xA0 ? 'A' : table == 0xB0 ? 'B' : table == 0xC0 ? 'C' : '?'; }
}  // namespace

// The returned pointer refers to the live slot, so its count keeps rising with later calls; a
// count of 1 on return means this pair was just seen for the first time.
const BiosCallCount* psx_bioscall_record(uint32_t table, uint32_t index, uint32_t function, uint32_t a0, uint32_t a1,
                                         uint32_t a2, uint32_t a3, uint32_t ra) {
    BiosCallRecord& r = s_bioscall_ring[s_bioscall_seq % kRingSize];
    // No function-entry trace runs in this build, so the current function reads 0.
    r = {s_bioscall_seq,
         table,
         index,
         function,
         a0,
         a1,
         a2,
         a3,
         ra,
         0,
         uint32_t(s_frame_count),
         uint8_t(psx_get_in_exception() ? 1 : 0)};
    ++s_bioscall_seq;
    return count_call(table, index);
}

uint64_t psx_bioscall_total() { return s_bioscall_seq; }

void psx_bioscall_set_namer(const char* (*namer)(uint32_t, uint32_t)) { s_namer = namer; }

void psx_bioscall_write_report(FILE* f) {
    std::vector<BiosCallCount> calls;
    // Copies are sorted, not the table itself, since moving slots would break the probe chains and
    // the pointers already handed out.
    for (const BiosCallCount& c : s_bioscall_unique)
        if (c.count) calls.push_back(c);
    std::sort(calls.begin(), calls.end(), [](const BiosCallCount& a, const BiosCallCount& b) {
        return a.table != b.table ? a.table < b.table : a.index < b.index;
    });
    fprintf(f, "{\"total\": %llu, \"unique\": %d, \"calls\": [", static_cast<unsigned long long>(s_bioscall_seq),
            s_bioscall_unique_count);
    for (size_t i = 0; i < calls.size(); ++i) {
        const BiosCallCount& c = calls[i];
        const char* name = s_namer ? s_namer(c.table, c.index) : nullptr;
        // Table 0xA0 with index 0x3C prints as A(3Ch). The name is empty when no namer is
        // registered or it returns null.
        fprintf(f, "%s\n    {\"call\": \"%c(%02Xh)\", \"name\": \"%s\", \"count\": %llu}", i ? "," : "",
                table_letter(c.table), c.index, name ? name : "", static_cast<unsigned long long>(c.count));
    }
    fprintf(f, "%s]}", calls.empty() ? "" : "\n  ");
}

// Without a positive tail the reply lists the distinct-call counters in slot order; with one it
// lists ring entries, oldest first. The index and table filters apply to both forms.
void cmd_bioscall_dump(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 0);
    const int index = json_get_int(line, "index", -1);
    char text[32];
    const bool has_table = json_get_str(line, "table", text, sizeof text) != nullptr;
    // Base 0 lets the text be hexadecimal or decimal: "0xA0" and "160" select the same table.
    const uint32_t table = has_table ? uint32_t(std::strtoul(text, nullptr, 0)) : 0;
    constexpr size_t kCap = 2u << 20;
    char* buf = new (std::nothrow) char[kCap];
    if (!buf) return debug_reply_error(id, "oom");
    size_t n = 0;
    auto matches = [&](uint32_t t, uint32_t i) {
        return (index < 0 || i == uint32_t(index)) && (!has_table || t == table);
    };
    if (tail < 1) {
        n += size_t(snprintf(buf, kCap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%d,\"counts\":[", id,
                             static_cast<unsigned long long>(s_bioscall_seq), s_bioscall_unique_count));
        bool first = true;
        for (const BiosCallCount& c : s_bioscall_unique) {
            if (!c.count || !matches(c.table, c.index)) continue;
            // Stops once fewer than 256 of the 2097152 bytes are left, so one more record and the
            // closing brackets still fit. A long list is cut short but remains well-formed.
            if (n > 2096896) break;
            n += size_t(snprintf(buf + n, kCap - n, "%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}",
                                 first ? "" : ",", c.table, c.index, static_cast<unsigned long long>(c.count)));
            first = false;
        }
    } else {
        const uint64_t held = s_bioscall_seq < kRingSize ? s_bioscall_seq : kRingSize;
        // The filters run after this limit, so a filtered request can return fewer entries than
        // the "tail" it reports; it does not search further back.
        const uint64_t want = std::min<uint64_t>(uint64_t(tail), held);
        n += size_t(snprintf(buf, kCap, "{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%d,\"entries\":[", id,
                             static_cast<unsigned long long>(s_bioscall_seq), int(want)));
        bool first = true;
        // With 70000 calls recorded and a tail of 100, this runs from 69900 to 69999, starting at
        // slot 4364. The start cannot go below zero because want never exceeds the calls made.
        for (uint64_t seq = s_bioscall_seq - want; seq < s_bioscall_seq; ++seq) {
            const BiosCallRecord& r = s_bioscall_ring[seq % kRingSize];
            if (!matches(r.table, r.index)) continue;
            // Ring entries are longer than counter records, so 512 bytes are kept free here.
            if (n > 2096640) break;
            n += size_t(
                snprintf(buf + n, kCap - n,
                         "%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\","
                         "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\","
                         "\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
                         first ? "" : ",", static_cast<unsigned long long>(r.seq), r.table, r.index, r.function, r.a0,
                         r.a1, r.a2, r.a3, r.ra, r.current_func, r.in_exception, r.frame));
            first = false;
        }
    }
    snprintf(buf + n, kCap - n, "]}");
    debug_server_send_line(buf);
    delete[] buf;
}
