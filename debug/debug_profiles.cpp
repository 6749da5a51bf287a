// Where the guest spends its time: the call-depth probe, the host stack and call-entry profiles,
// the phase sampler's profile and hot addresses, the guest cycle profile and the starvation ring.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "debug/call_entry_profile.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/guest_cycle_profile.h"
#include "debug/host_services.h"
#include "debug/trace_reply.h"
#include "platform/clock.h"
#include "render/frame_timing.h"
#include "psx/cpu_dispatch.h"

namespace {

using ull = unsigned long long;

// The size of the hash table in cmd_gcp_ring and the number of neighbouring slots tried for one
// value. The probe limit bounds the work per sample; weight that finds no slot is reported as
// dropped.
constexpr uint32_t kGcpSlots = 16384, kGcpProbes = 64;

// An empty total gives 0.0, since 0 / 0 would print as nan, which is not valid JSON. 25 of 200
// gives 0.125.
double share(uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / whole : 0.0; }

// Only the first letter of the requested key arrives here. Any letter other than these four
// selects the function address, so a mistyped key still gives a list.
uint32_t gcp_field(const GuestCycleProfileSample& s, char key) {
    switch (key) {
        case 'b': return s.block;
        case 'r': return s.ra;
        case 'n': return s.native;
        case 'd': return s.dispatch;
        default: return s.function;
    }
}

}  // namespace

// ---- call-depth probe, stack and call-entry profiles ----
void cmd_xprobe_arm(int id, const char* line) {
    // All three values default to 0 and go on unchecked; the reply repeats what was parsed, not
    // what the probe made of it.
    const int frame_trip = json_get_int(line, "frame_trip", 0);
    const int stk_kb = json_get_int(line, "stk_kb", 0);
    const int warmup = json_get_int(line, "warmup", 0);
    dirty_ram_xprobe_arm(frame_trip, stk_kb, warmup);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame_trip\":%d,\"stk_kb\":%d,\"warmup\":%d}", id, frame_trip, stk_kb,
                          warmup);
}

void cmd_xprobe_watch(int id, const char* line) {
    char targets[512];
    // The list is changed only when "targets" is present. The count and the addresses are read
    // back afterwards, so the same command without it shows the current list.
    if (json_get_str(line, "targets", targets, sizeof targets)) dirty_ram_xprobe_watch_set(targets);
    const int count = dirty_ram_xprobe_watch_count();
    std::string list;
    for (int i = 0; i < count && list.size() < 744; i++) {
        uint32_t pc = 0;
        // An index that yields no address is skipped, so "count" can be higher than the number of
        // addresses shown.
        if (!dirty_ram_xprobe_watch_get(i, &pc)) continue;
        // An entry is at most 13 characters: a comma, two quotes and ten for the address. The
        // comma depends on the list being empty, not on i, because index 0 may have been skipped.
        char item[16];
        std::snprintf(item, sizeof item, "%s\"0x%08X\"", list.empty() ? "" : ",", pc);
        list += item;
    }
    if (list.size() > 744) list.resize(744);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"watching\":[%s]%s}", id, count, list.c_str(),
                          count == 0 ? ",\"note\":\"no targets watched - the xprobe watched dump will be empty "
                                       "regardless of what the game calls; pass targets=0x... to watch\""
                                     : "");
}

void cmd_xprobe(int id, const char*) {
    // The nothrow form returns null when memory runs out, which becomes an error reply instead of
    // an exception. The stack and call-entry profile commands below work the same way.
    std::unique_ptr<char[]> buf(new (std::nothrow) char[56000]);
    if (!buf) return debug_reply_error(id, "oom");
    // Ends the text before the writer runs. If it writes nothing, the reply falls back to "{}" and
    // remains valid JSON.
    buf[0] = '\0';
    dirty_ram_xprobe_json(buf.get(), 56000);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"xprobe\":%s}", id, buf[0] ? buf.get() : "{}");
}

void cmd_stack_profile(int id, const char*) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[24576]);
    if (!buf) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    // The profile comes through the host service table, so this command does not depend on how the
    // host samples its stack.
    g_debug_host_services.stack_profile_json(buf.get(), 24576);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"sp\":%s}", id, buf[0] ? buf.get() : "{}");
}

void cmd_ce_profile(int id, const char*) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[49152]);
    if (!buf) return debug_reply_error(id, "oom");
    buf[0] = '\0';
    ce_profile_json(buf.get(), 49152);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"ce\":%s}", id, buf[0] ? buf.get() : "{}");
}

// ---- phase sampler ----
void cmd_phase_profile(int id, const char* line) {
    // Adds up the finished seconds before the present one. The current second is left out because
    // it is still filling.
    const int window = trace_get_count(line, "window", 10, 1, 62);
    const uint64_t now = platform::mono_ms() / 1000;
    uint64_t samples = 0, interp = 0, native = 0, stat = 0, gpu = 0, exc = 0;
    // The second test matters shortly after the clock's zero point: with now at 3, a window of 10
    // stops after three steps instead of letting now - back wrap.
    for (int back = 1; back <= window && static_cast<uint64_t>(back) <= now; back++) {
        const uint64_t sec = now - back;
        const PhaseBucket b = phase_sampler_bucket(static_cast<int>(sec % kPhaseSlots));
        // Slots are reused every kPhaseSlots seconds. A bucket stamped with another second holds
        // older data and must not be counted; such a second adds nothing to the sums.
        if (b.second != sec) continue;
        samples += b.total;
        interp += b.interp;
        native += b.native;
        stat += b.stat;
        gpu += b.gpu;
        exc += b.exc;
    }
    // What remains after the four phases, which must not overlap for this to hold: 1000 samples
    // with 600, 200, 100 and 50 leave 50. exc is not subtracted, as it is counted across the
    // phases, so the printed shares including exc can add up to more than 1.
    const uint64_t other = samples - interp - native - stat - gpu;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%u,\"interp_samples\":%u,\"interp_share\":%.4f,"
        "\"native_samples\":%u,\"native_share\":%.4f,\"static_samples\":%u,\"static_share\":%.4f,\"gpu_samples\":%u,"
        "\"gpu_share\":%.4f,\"other_samples\":%u,\"other_share\":%.4f,\"exc_samples\":%u,\"exc_share\":%.4f,"
        "\"samples_total\":%llu,\"interp_total\":%llu}",
        id, window, unsigned(samples), unsigned(interp), share(interp, samples), unsigned(native),
        share(native, samples), unsigned(stat), share(stat, samples), unsigned(gpu), share(gpu, samples),
        unsigned(other), share(other, samples), unsigned(exc), share(exc, samples), ull(phase_sampler_samples_all()),
        ull(phase_sampler_interp_all()));
}

void cmd_phase_hot(int id, const char* line) {
    const int top = trace_get_count(line, "top", 20, 1, 64);
    char set[16] = "native";
    json_get_str(line, "set", set, sizeof set);
    // Only the first letter counts. Any name that does not start with a small s selects the native
    // table, and the reply names the table that was used.
    const bool static_set = set[0] == 's';
    const PhaseHotTable table = phase_sampler_hot(static_set);
    std::vector<int> kept;  // slots, highest count first
    for (int s = 0; s < kPhaseHotSlots; s++) {
        // An address of 0 marks an empty slot.
        if (table.addr[s] == 0) continue;
        const uint64_t c = table.count[s];
        // Once the list is full, a slot must beat the lowest count kept; on a tie the earlier slot
        // stays. top is at least 1, so back() has an element here.
        if (static_cast<int>(kept.size()) == top && c <= table.count[kept.back()]) continue;
        // Inserts behind equal or higher counts, then drops the last entry if there is one too
        // many. With top 2 and counts 5, 9, 7 the list goes 5; 9 5; 9 7 5, cut to 9 7.
        auto at = kept.begin();
        while (at != kept.end() && table.count[*at] >= c) ++at;
        kept.insert(at, s);
        if (static_cast<int>(kept.size()) > top) kept.pop_back();
    }
    ReplyText t(4096);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
          static_set ? "static" : "native", ull(table.total), ull(table.drops));
    bool first = true;
    for (int s : kept) {
        // Keeps the last 96 of the 4096 bytes free for one more entry, which takes about 70, and
        // the closing brackets.
        if (t.size() >= 4000) break;
        t.add("%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", first ? "" : ",", table.addr[s],
              ull(table.count[s]), share(table.count[s], table.total));
        first = false;
    }
    t.add("]}");
    t.send();
}

// ---- guest cycle profile ----
void cmd_gcp_ring(int id, const char* line) {
    // The request has three forms: with "path" the samples go to a CSV file, without "path" and
    // "key" just the summary is sent, and with "key" the samples are grouped by one address field.
    // A path takes precedence over a key.
    const int frame_lo_request = json_get_int(line, "frame_lo", 0);
    const uint32_t frame_lo = frame_lo_request < 0 ? 0 : static_cast<uint32_t>(frame_lo_request);
    const int frame_hi_request = json_get_int(line, "frame_hi", -1);
    // A missing or negative upper frame means no upper limit. Both ends belong to the range.
    const uint32_t frame_hi = frame_hi_request < 0 ? 0xFFFFFFFFu : static_cast<uint32_t>(frame_hi_request);
    const int top = trace_get_count(line, "top", 32, 1, 256);
    char path[512] = "", key[16] = "";
    json_get_str(line, "path", path, sizeof path);
    json_get_str(line, "key", key, sizeof key);

    const uint64_t total = guest_cycle_profile_total();
    const uint64_t oldest = guest_cycle_profile_oldest();
    GuestCycleProfileSample first{}, last{};
    // Readable sequence numbers run from oldest to total - 1. With no samples both records stay
    // zero, and total - 1 is not evaluated.
    if (oldest < total) {
        guest_cycle_profile_get(oldest, &first);
        guest_cycle_profile_get(total - 1, &last);
    }
    // Has no outer braces, because each of the three reply forms wraps it in its own and may add
    // more fields.
    char summary[512];
    std::snprintf(summary, sizeof summary,
                  "\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%u,\"oldest_frame\":%u,"
                  "\"newest_frame\":%u,\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
                  id, guest_cycle_profile_period(), ull(total), guest_cycle_profile_capacity(), first.frame, last.frame,
                  ull(first.cycle), ull(last.cycle));
    if (path[0]) {
        std::string given, target;
        uint64_t rows = 0, weight = 0;
        // The helper receives the id and the error text, so on failure the command returns without
        // a reply of its own.
        if (!debug_request_file(id, line, "path", ".csv", nullptr, given, target, "cannot open path")) return;
        if (!guest_cycle_profile_write_csv(target.c_str(), frame_lo, frame_hi, &rows, &weight))
            return debug_reply_error(id, "cannot open path");
        return debug_server_send_fmt("{%s,\"rows\":%llu,\"weight\":%llu}", summary, ull(rows), ull(weight));
    }
    if (!key[0]) return debug_server_send_fmt("{%s}", summary);

    std::unique_ptr<uint32_t[]> values(new (std::nothrow) uint32_t[kGcpSlots]);
    std::unique_ptr<uint64_t[]> weights(new (std::nothrow) uint64_t[kGcpSlots]);
    // Allows 96 bytes for each entry and 1024 for the summary and the head of the list.
    ReplyText t(static_cast<size_t>(top) * 96 + 1024);
    if (!values || !weights || !t.ok()) return debug_reply_error(id, "oom");
    std::memset(weights.get(), 0, sizeof(uint64_t) * kGcpSlots);
    std::vector<bool> used(kGcpSlots, false);
    uint64_t rows = 0, weight_sum = 0, drops = 0;
    for (uint64_t seq = oldest; seq < total; seq++) {
        GuestCycleProfileSample s{};
        if (!guest_cycle_profile_get(seq, &s) || s.frame < frame_lo || s.frame > frame_hi) continue;
        rows++;
        weight_sum += s.weight;
        const uint32_t v = gcp_field(s, key[0]);
        // Dividing by 4 removes the two low bits, which are equal in word-aligned addresses, and
        // the odd multiplier spreads neighbours apart. 0x80010000 lands in slot 0 and 0x80010004
        // in slot 14769.
        uint32_t slot = ((v / 4) * 0x9E3779B1u) % kGcpSlots;
        bool placed = false;
        // Linear probing, wrapping at the end of the table. No slot is freed while samples are
        // added, so a value meets its own slot before any free one and is not entered twice.
        for (uint32_t probe = 0; probe < kGcpProbes; probe++, slot = (slot + 1) % kGcpSlots) {
            if (used[slot] && values[slot] != v) continue;
            used[slot] = true;
            values[slot] = v;
            weights[slot] += s.weight;
            placed = true;
            break;
        }
        // A value without a slot loses its weight from the list but not from weight_sum. Shares
        // therefore refer to all selected samples, and "drops" tells how much the list cannot
        // show.
        if (!placed) drops += s.weight;
    }
    char key_json[64];
    json_escape_string(key_json, sizeof key_json, key);
    t.add("{%s,\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", summary, key_json, ull(rows),
          ull(weight_sum), ull(drops));
    // Scans the whole table once for each entry printed. The strict comparison gives ties to the
    // lower slot, and the loop ends early when fewer than top values exist.
    for (int n = 0; n < top; n++) {
        int best = -1;
        for (uint32_t s = 0; s < kGcpSlots; s++)
            if (used[s] && (best < 0 || weights[s] > weights[best])) best = static_cast<int>(s);
        if (best < 0) break;
        t.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", values[best], ull(weights[best]),
              share(weights[best], weight_sum));
        // Takes the value out of the next scans. After this the table can no longer be used for
        // lookups, so all samples must be in before the first entry is printed.
        used[best] = false;
    }
    t.add("]}");
    t.send();
}

// ---- starvation ring ----
void cmd_starv_ring(int id, const char* line) {
    const int count = trace_get_count(line, "count", 128, 1, 2048);
    // A negative or missing kind turns the filter off. Otherwise its low 8 bits are compared, so
    // 257 selects kind 1.
    const int kind = json_get_int(line, "kind", -1);
    const uint64_t total = starvation_ring_total();
    std::vector<StarvationRecord> picked;
    // Walks back from the newest record so that the count keeps the latest matches. seq stays one
    // above the record read, which lets the unsigned counter stop at 0 without wrapping.
    for (uint64_t seq = total; seq > 0 && static_cast<int>(picked.size()) < count; seq--) {
        StarvationRecord r{};
        // The first record that cannot be fetched ends the walk, and what was picked so far is
        // still sent.
        if (!starvation_ring_get(seq - 1, &r)) break;
        if (kind >= 0 && r.kind != static_cast<uint8_t>(kind & 0xFF)) continue;
        // Stores a copy, so the reply does not depend on the ring staying unchanged while it is
        // written.
        picked.push_back(r);
    }
    // The buffer is sized after picking, from the real number of records: 192 bytes each and 256
    // for the rest.
    ReplyText t(static_cast<size_t>(picked.size()) * 192 + 256);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"returned\":%d,\"entries\":[", id, ull(total),
          static_cast<int>(picked.size()));
    // Runs backwards through the picks to print the oldest first, so the entry without a comma is
    // the last one in the vector.
    for (size_t i = picked.size(); i-- > 0;) {
        const StarvationRecord& r = picked[i];
        t.add("%s{\"seq\":%llu,\"kind\":%u,\"cyc\":%llu,\"us\":%llu,\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"in_exc\":%u}",
              i + 1 == picked.size() ? "" : ",", ull(r.sequence), unsigned(r.kind), ull(r.cycle), ull(r.microseconds),
              r.function, r.store_pc, unsigned(r.in_exception));
    }
    t.add("]}");
    t.send();
}
