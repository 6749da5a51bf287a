// PC probes, the cycle watch and the probe trace: which guest code is reached, and when.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "platform/log.h"
#include "psx/cycle_clock.h"

// Holds three independent debugging aids: a table of probed addresses, a watch that takes cycle
// counts at one address or between two, and a ring of trace records. The first two can be armed
// from the environment at start-up or by a command, and arming either one discards what it held
// before. Addresses are compared with their top three bits removed, so the mirrors of one guest
// address match. The dump commands read this state without changing it, and the clear commands
// empty it.
ProbeTraceRecord s_probe_trace[kProbeTraceCapacity];
// Counts records over the whole run rather than the ones held; record seq lives in slot seq %
// kProbeTraceCapacity, which is how the dump finds it.
uint64_t s_probe_trace_seq = 0;

namespace {

constexpr int kProbeSlots = 16, kProbeSamples = 64;

struct PcProbeSlot {
    // Masked address, as stored by probe_add; a raw address such as 0x80044580 would not match it.
    uint32_t pc;
    uint64_t count;
    uint32_t last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index, last_frame;
    uint32_t t0_zero, t0_nonzero;
};
struct PcProbeSample {
    uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
PcProbeSlot s_pc_probe[kProbeSlots];
int s_pc_probe_n = 0;
PcProbeSample s_pc_probe_samples[kProbeSamples];
uint32_t s_pc_probe_sample_n = 0, s_pc_probe_sample_max = 32;
int s_pc_probe_armed = 0;

// The built-in lists have eight or nine addresses, so loading one into an empty table leaves at
// least seven of the 16 slots for addresses given by hand.
const uint32_t kList1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                           0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t kList2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                           0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kList3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                           0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kList4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                           0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kList5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                           0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

// The meaning of cycles depends on the mode: the absolute cycle count for a single address, the
// elapsed cycles for a region.
struct CycWatchHit {
    uint32_t index, pc;
    uint64_t cycles;
};
// The raw values are kept for the replies, and the masked ones are used for matching. A masked end
// of 0 selects single-address mode.
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_anchor_phys = 0, s_cyc_watch_end_raw = 0, s_cyc_watch_end_phys = 0;
uint32_t s_cyc_watch_max_hits = 16, s_cyc_watch_hits = 0;
int s_cyc_watch_armed = 0, s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
// No masked address can equal this value, so the first observation after arming is never taken for
// a repeat.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
CycWatchHit s_cyc_watch_ring[1024];

// Masking maps 0x80044580 and 0xA0044580 to the same 0x00044580, so they share a slot. Zero, which
// strtoul also returns for text that is not a number, is ignored, as are duplicates and addresses
// beyond the 16 slots.
void probe_add(uint32_t value) {
    const uint32_t pc = value & 0x1FFFFFFFu;
    if (pc == 0) return;
    for (int i = 0; i < s_pc_probe_n; i++)
        if (s_pc_probe[i].pc == pc) return;
    if (s_pc_probe_n >= kProbeSlots) return;
    s_pc_probe[s_pc_probe_n] = PcProbeSlot{};
    s_pc_probe[s_pc_probe_n++].pc = pc;
}

// Empties the address table as well as the results, so probing needs a new arm afterwards. The
// sample limit is left as it was.
void probe_zero() {
    s_pc_probe_armed = 0;
    std::memset(s_pc_probe, 0, sizeof s_pc_probe);
    std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
    s_pc_probe_n = 0;
    s_pc_probe_sample_n = 0;
}

// Adds to the table without clearing it. Any number outside 2 to 5 selects the first list.
void load_builtin(int which) {
    const uint32_t* list = kList1;
    size_t n = sizeof kList1 / sizeof kList1[0];
    switch (which) {
        case 2: list = kList2, n = sizeof kList2 / sizeof kList2[0]; break;
        case 3: list = kList3, n = sizeof kList3 / sizeof kList3[0]; break;
        case 4: list = kList4, n = sizeof kList4 / sizeof kList4[0]; break;
        case 5: list = kList5, n = sizeof kList5 / sizeof kList5[0]; break;
        default: break;
    }
    for (size_t i = 0; i < n; i++) probe_add(list[i]);
}

// Starts a fresh watch, dropping earlier hits and any half-measured region. An end of 0 asks for
// single-address mode.
void cyc_watch_arm(uint32_t anchor, uint32_t end, uint32_t max_hits) {
    s_cyc_watch_anchor_raw = anchor;
    s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
    s_cyc_watch_end_raw = end;
    s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
    s_cyc_watch_hits = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    s_cyc_watch_last_phys = 0xFFFFFFFFu;
    s_cyc_watch_last_cycle = ~0ull;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    // With at most 1024 hits before the watch disarms itself, the ring never wraps, and entry i is
    // always hit i.
    s_cyc_watch_max_hits = max_hits < 1 ? 1 : max_hits > 1024 ? 1024 : max_hits;
    s_cyc_watch_armed = 1;
}

}  // namespace

void debug_server_log_probe() {}
void debug_server_cyc_observe() {}

// Works on a copy because strtok_r writes into its input; text past 511 characters is cut off.
// Base 0 means hex needs its 0x prefix, or the digits are read as decimal. Returns the number of
// slots in use, including those filled earlier.
int pc_probe_parse_list(const char* text) {
    char copy[512];
    std::snprintf(copy, sizeof copy, "%s", text ? text : "");
    char* save = nullptr;
    for (char* tok = strtok_r(copy, ", \t\n", &save); tok; tok = strtok_r(nullptr, ", \t\n", &save))
        probe_add(static_cast<uint32_t>(std::strtoul(tok, nullptr, 0)));
    return s_pc_probe_n;
}

// Expects to be called with each guest address of interest as it is reached. Once the hit limit is
// met the watch disarms itself, and later calls return at once.
void debug_cyc_watch_observe(uint32_t pc) {
    if (!s_cyc_watch_armed) return;
    const uint32_t p = pc & 0x1FFFFFFFu;
    const uint64_t now = psx_get_cycle_count();
    // The same address at the same cycle count is one arrival reported twice. A later return to it
    // has a new cycle count and is counted.
    if (p == s_cyc_watch_last_phys && now == s_cyc_watch_last_cycle) return;
    s_cyc_watch_last_phys = p;
    s_cyc_watch_last_cycle = now;
    if (!s_cyc_watch_end_phys) {
        if (p != s_cyc_watch_anchor_phys) return;
        if (s_cyc_watch_hits < s_cyc_watch_max_hits) {
            s_cyc_watch_ring[s_cyc_watch_hits % 1024] = CycWatchHit{s_cyc_watch_hits, p, now};
            s_cyc_watch_hits++;
        }
        if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
        return;
    }
    // An end seen before the anchor is ignored, and an anchor seen again inside the region does
    // not restart the timing. Anchor at 1000 and end at 1250 record 250. If both are the same
    // address, visits at 100, 200, 300 and 400 record two spans of 100, since the closing visit
    // does not open the next region.
    if (!s_cyc_watch_in_region) {
        if (p == s_cyc_watch_anchor_phys) {
            s_cyc_watch_in_region = 1;
            s_cyc_watch_region_start = now;
        }
    } else if (p == s_cyc_watch_end_phys) {
        s_cyc_watch_ring[s_cyc_watch_hits % 1024] = CycWatchHit{s_cyc_watch_hits, p, now - s_cyc_watch_region_start};
        s_cyc_watch_hits++;
        s_cyc_watch_in_region = 0;
        if (s_cyc_watch_hits >= s_cyc_watch_max_hits) s_cyc_watch_armed = 0;
    }
}

void debug_pc_probe_startup() {
    s_probe_trace_seq = 0;
    const char* intro = std::getenv("PSX_QO_INTRO_PROBE");
    const char* pcs = std::getenv("PSX_PC_PROBE");
    // Any value beginning with '0' counts as off, including "0x2". Other text that is not a
    // number, such as "yes", parses as 0 and loads the first list.
    const bool use_intro = intro && intro[0] && intro[0] != '0';
    const bool use_pcs = pcs && pcs[0];
    if (use_intro || use_pcs) {
        probe_zero();
        s_pc_probe_sample_max = 48;
        // The built-in list goes in first, so if the table fills up it is the addresses from
        // PSX_PC_PROBE that are dropped.
        if (use_intro) load_builtin(static_cast<int>(std::strtol(intro, nullptr, 0)));
        if (use_pcs) pc_probe_parse_list(pcs);
        if (s_pc_probe_n > 0) {
            s_pc_probe_armed = 1;
            platform::log_notice("pc_probe armed (%d pcs)", s_pc_probe_n);
        }
    }
    const char* cyc = std::getenv("PSX_CYC_WATCH");
    if (cyc && cyc[0]) {
        char* end = nullptr;
        const uint32_t anchor = static_cast<uint32_t>(std::strtoul(cyc, &end, 0));
        // "0x80044580-0x80044DA4" watches a region, because strtoul stops at the dash and the rest
        // is the end address. Without a dash the end is 0 and each arrival at the address is a
        // hit.
        const uint32_t stop = end && *end == '-' ? static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0)) : 0;
        const char* n = std::getenv("PSX_CYC_WATCH_N");
        long max_hits = n && n[0] ? std::strtol(n, nullptr, 0) : 16;
        // Clamped while still signed: -5 becomes 1 here, whereas the cast would turn it into a
        // huge number that cyc_watch_arm cuts to 1024.
        max_hits = max_hits < 1 ? 1 : max_hits > 1024 ? 1024 : max_hits;
        cyc_watch_arm(anchor, stop, static_cast<uint32_t>(max_hits));
        platform::log_notice("cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u", anchor, stop,
                             s_cyc_watch_max_hits);
    }
}

void cmd_pc_probe_arm(int id, const char* line) {
    const int n = trace_get_count(line, "n", 32, 1, kProbeSamples);
    const int intro = json_get_int(line, "qo_intro", 0);
    char pcs[512];
    const bool has_pcs = json_get_str(line, "pcs", pcs, sizeof pcs) != nullptr;
    // The old probes go before the new request is checked, so a request that yields no address
    // leaves the probe disarmed and empty.
    probe_zero();
    s_pc_probe_sample_max = static_cast<uint32_t>(n);
    if (intro) load_builtin(intro);
    if (has_pcs) pc_probe_parse_list(pcs);
    if (s_pc_probe_n == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or qo_intro=1..5");
    s_pc_probe_armed = 1;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%u,\"qo_intro\":%d}", id,
                          s_pc_probe_n, s_pc_probe_sample_max, intro);
}

// The reply is sent in pieces that form one JSON object only together, so returning between them
// would leave it unclosed.
void cmd_pc_probe_dump(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%u,\"samples_n\":%u,\"slots\":[",
                          id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
    for (int i = 0; i < s_pc_probe_n; i++) {
        const PcProbeSlot& s = s_pc_probe[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
            "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":\"0x%08X\",\"last_depth\":\"0x%08X\","
            "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":\"0x%08X\",\"last_frame\":%u}",
            i ? "," : "", s.pc, static_cast<unsigned long long>(s.count), s.t0_zero, s.t0_nonzero, s.last_t0, s.last_fp,
            s.last_v0, s.last_mode, s.last_depth, s.last_ot_base, s.last_ot_index, s.last_frame);
    }
    debug_server_send_line("],\"samples\":[");
    // Keeps the loop inside the sample array even if the counter has passed its size.
    const uint32_t held = s_pc_probe_sample_n < kProbeSamples ? s_pc_probe_sample_n : kProbeSamples;
    for (uint32_t i = 0; i < held; i++) {
        const PcProbeSample& s = s_pc_probe_samples[i];
        debug_server_send_fmt(
            "%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\",\"mode\":\"0x%08X\","
            "\"depth\":\"0x%08X\",\"ot_base\":\"0x%08X\",\"ot_index\":\"0x%08X\"}",
            i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
    }
    debug_server_send_line("]}");
}

void cmd_pc_probe_clear(int id, const char*) {
    probe_zero();
    trace_reply_ok(id);
}

void cmd_cyc_watch(int id, const char* line) {
    char text[64];
    if (!json_get_str(line, "pc", text, sizeof text)) return debug_reply_error(id, "cyc_watch requires pc");
    // Read as hex with or without 0x, unlike the environment variable. It must be parsed before
    // "end" is fetched, because that reuses the same buffer.
    const uint32_t anchor = static_cast<uint32_t>(std::strtoul(text, nullptr, 16));
    const uint32_t end =
        json_get_str(line, "end", text, sizeof text) ? static_cast<uint32_t>(std::strtoul(text, nullptr, 16)) : 0;
    const int n = json_get_int(line, "n", 16);
    // Only the lower bound is needed before the cast; cyc_watch_arm applies the upper one, and the
    // reply shows the resulting limit.
    cyc_watch_arm(anchor, end, static_cast<uint32_t>(n < 1 ? 1 : n));
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
        "\"region\":%d,\"max_hits\":%u}",
        id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
        s_cyc_watch_end_phys != 0, s_cyc_watch_max_hits);
}

// "region" tells the reader how to take "cycles": 1 for elapsed spans, 0 for absolute counts.
void cmd_cyc_watch_dump(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\",\"end_phys\":\"0x%08X\","
        "\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
        id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw, s_cyc_watch_end_phys,
        s_cyc_watch_end_phys != 0, s_cyc_watch_armed, s_cyc_watch_max_hits, s_cyc_watch_hits);
    const uint32_t held = s_cyc_watch_hits < 1024 ? s_cyc_watch_hits : 1024;
    for (uint32_t i = 0; i < held; i++) {
        const CycWatchHit& h = s_cyc_watch_ring[i];
        debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "", h.index, h.pc,
                              static_cast<unsigned long long>(h.cycles));
    }
    debug_server_send_line("]}");
}

// Forgets the addresses too, so watching again needs a new cyc_watch. The repeat check is not
// reset here because cyc_watch_arm does that.
void cmd_cyc_watch_clear(int id, const char*) {
    s_cyc_watch_armed = 0;
    s_cyc_watch_hits = 0;
    s_cyc_watch_max_hits = 16;
    s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
    s_cyc_watch_in_region = 0;
    s_cyc_watch_region_start = 0;
    std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
    trace_reply_ok(id);
}

void cmd_probe_trace(int id, const char* line) {
    const int count = trace_get_count(line, "count", 200, 0, static_cast<int>(kProbeTraceCapacity));
    // Read once, so the header and the loop bounds agree on the same total.
    const uint64_t total = s_probe_trace_seq;
    const uint64_t available = ring_available(total, kProbeTraceCapacity);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
    const uint64_t n = static_cast<uint64_t>(count) < available ? static_cast<uint64_t>(count) : available;
    // Prints the newest n records, oldest first. With a total of 1000 and n = 200 it runs from 800
    // to 999; with n = 0 the list is empty.
    for (uint64_t seq = total - n; seq < total; seq++) {
        const ProbeTraceRecord& r = s_probe_trace[seq % kProbeTraceCapacity];
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\","
            "\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
            "\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
            "\"in_exc\":%u}",
            seq == total - n ? "" : ",", static_cast<unsigned long long>(r.seq), r.pc, r.func, r.store_pc, r.byte_seq,
            r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.in_exc));
    }
    debug_server_send_line("]}");
}

void cmd_probe_clear(int id, const char*) {
    ring_zero(s_probe_trace, kProbeTraceCapacity);
    // Reset together with the ring, or the next dump would still report the old total and print
    // zeroed records.
    s_probe_trace_seq = 0;
    trace_reply_ok(id);
}
