// The CD-ROM, disc and DMA family: controller snapshots, its trace rings, read bursts and
// timing, the disc tray and the DMA controller's traces. Only the clear and set operations named
// by each command change anything.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/game_start.h"
#include "debug/host_services.h"
#include "debug/trace_reply.h"
#include "host/menus/disc_tray.h"
#include "psx/cdrom.h"
#include "psx/dma.h"

namespace {

using ull = unsigned long long;

// Names the one-letter kinds of the controller trace. Case is significant: 'S' is a sector while
// 's' is a skipped one, and 'D' is "dma" while 'd' is "cdda_sector".
const char* cdrom_kind_name(uint8_t k) {
    switch (k) {
        case 'A': return "xa_audio";
        case 'C': return "cmd";
        case 'D': return "dma";
        case 'F': return "fire_irq";
        case 'I': return "set_irq";
        case 'N': return "init";
        case 'O': return "overwrite";
        case 'P': return "int1_lost";
        case 'R': return "read";
        case 'S': return "sector";
        case 'W': return "write";
        case 'X': return "xa_unsupported";
        case 'a': return "xa_skip";
        case 'd': return "cdda_sector";
        case 'f': return "irq_masked";
        case 's': return "sector_skip";
        default: return "unknown";
    }
}

const char* command_kind_name(uint8_t k) { return k == 'C' ? "exec" : k == 'Q' ? "queued" : "unknown"; }
const char* dma_kind_name(uint32_t k) {
    return k == 'S' ? "start" : k == 'W' ? "write" : k == 'C' ? "complete" : "unknown";
}

// Tests a frame against an inclusive range in which a negative bound means no limit on that side.
// With lo 100 and hi -1, frame 100 passes, 99 does not, and there is no upper end.
bool frame_inside(uint32_t frame, int lo, int hi) {
    // The sign is tested before the cast: -1 converted to uint32_t would be 4294967295, and as a
    // lower bound that would reject nearly all frames.
    return !(lo >= 0 && frame < static_cast<uint32_t>(lo)) && !(hi >= 0 && frame > static_cast<uint32_t>(hi));
}

// The first sequence of the newest `count` records still held by a ring of that capacity.
uint64_t last_count_first(uint64_t total, uint64_t capacity, int count) {
    // Compares before subtracting, since an unsigned difference below zero would wrap to a huge
    // sequence. Total 1000 with count 256 gives 744; total 100 with the same count gives 0.
    const uint64_t first = total > static_cast<uint64_t>(count) ? total - static_cast<uint64_t>(count) : 0;
    const uint64_t oldest = ring_oldest_seq(total, capacity);
    // Records older than the ring still holds are left out of the range: a first of 744 with an
    // oldest of 900 becomes 900.
    return first < oldest ? oldest : first;
}

// Used after a ReplyText could not be set up, so it goes through the server's direct formatted
// send and not through such a buffer.
void send_oom(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom"); }

// Appends bytes as quoted hex items without the surrounding brackets. It ends early when the text
// reaches `stop`, which callers set below the buffer's full size to keep room for the closing
// text.
void add_bytes(ReplyText& r, const uint8_t* bytes, int count, size_t stop) {
    for (int i = 0; i < count && r.size() < stop; i++) r.add("%s\"0x%02X\"", i ? "," : "", bytes[i]);
}

}  // namespace

void cmd_cdrom_state(int id, const char*) {
    // All members of the reply come from this one zero-initialised snapshot instead of separate
    // reads of the controller.
    CdromDebugSnapshot s{};
    cdrom_debug_snapshot(&s);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
        "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
        "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
        "\"read_msf\":[%u,%u,%u],\"read_cmd\":%u,\"read_delay\":%d,\"read_hold_cycles\":%llu,\"read_hold_events\":%llu,"
        "\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%d,\"accel_consumer_waits\":%llu,"
        "\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,\"filter_file\":%u,"
        "\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":%u,\"active\":%d,\"delay\":%d,"
        "\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":%u,\"have_raw\":%u},"
        "\"i_stat\":\"0x%08X\"}",
        id, ull(s.trace_count), s.has_disc, s.index, s.stat, s.request, s.irq_enable, s.irq_flag, s.mode, s.param_count,
        s.response_read, s.response_count, s.sector_available, s.sector_read_pos, s.sector_size, s.reading,
        s.read_msf[0], s.read_msf[1], s.read_msf[2], s.read_cmd, s.read_delay, ull(s.read_hold_cycles),
        ull(s.read_hold_events), ull(s.int1_pended), ull(s.int1_lost), s.int1_pending_now, ull(s.accel_consumer_waits),
        ull(s.accel_consumer_wait_cycles), ull(s.ring_starved), ull(s.ring_dropped), s.filter_file, s.filter_channel,
        s.muted, s.seek_msf[0], s.seek_msf[1], s.seek_msf[2], s.pending_cmd, s.pending_active, s.pending_delay,
        s.pending_phase, s.last_lba, s.last_size, s.last_frame, s.last_mode, s.last_have_raw, s.i_stat);
}

void cmd_cdrom_timing(int id, const char* line) {
    // The reset runs before the statistics are read, so the reply to a reset request shows the
    // state after it. Only the value 1 resets.
    if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
    char members[2048];
    // Starts as an empty string so the %s below has a terminator to find even if nothing is
    // written. The helper supplies bare members; the braces and the "id" and "ok" members are
    // added here.
    members[0] = '\0';
    cdrom_timing_stats_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// Reports recent load bursts with their frame span and duration. "total" is the overall burst
// count, which may be larger than the number listed.
void cmd_cdrom_bursts(int id, const char* line) {
    const int count = trace_get_count(line, "count", 32, 1, 128);
    // Its 128 elements match the upper limit given to trace_get_count above; raising that limit
    // alone would let the copy run past the array.
    CdLoadBurst bursts[128];
    const int n = cdrom_get_bursts(bursts, count);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"instant_max_per_frame\":%d,\"bursts\":[", id,
                          ull(cdrom_get_burst_total()), cdrom_get_instant_rate());
    for (int i = 0; i < n; i++) {
        const CdLoadBurst& b = bursts[i];
        // Frames are counted with both ends included, so a burst from frame 100 to 104 lasts 5
        // frames, and one that begins and ends in the same frame lasts 1. The milliseconds are a
        // plain difference and can be 0.
        debug_server_send_fmt(
            "%s{\"start_frame\":%u,\"end_frame\":%u,\"frames\":%u,\"ms\":%llu,\"sectors\":%u,"
            "\"rate\":%u,\"divisor\":%u}",
            i ? "," : "", b.first_frame, b.last_frame, b.last_frame - b.first_frame + 1,
            ull(b.last_tick_ms - b.first_tick_ms), b.sectors, b.rate, b.divisor);
    }
    debug_server_send_line("]}");
}

// Sets the rate only for a positive "n"; without one it is a query. The reply reads the rate back
// from the controller and does not echo the request.
void cmd_cdrom_instant_rate(int id, const char* line) {
    const int n = json_get_int(line, "n", 0);
    if (n > 0) cdrom_set_instant_rate(n);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// Prints the overwrite globals: how many times one interrupt value was replaced by another, with
// the old value, new value and frame for the first and the last case.
void cmd_cd_overwrite(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"overwrites\":%u,\"first\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u},"
        "\"last\":{\"prev_int\":%u,\"new_int\":%u,\"frame\":%u}}",
        id, g_cd_overwrite_count, g_cd_overwrite_first_prev, g_cd_overwrite_first_new, g_cd_overwrite_first_frame,
        g_cd_overwrite_last_prev, g_cd_overwrite_last_new, g_cd_overwrite_last_frame);
}

void cmd_warm_cd_route(int id, const char* line) {
    // The default of -1 matches neither accepted value, so a request without "enable" just
    // reports. Values other than 0 and 1 also leave the setting alone.
    const int enable = json_get_int(line, "enable", -1);
    if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
    char members[512];
    members[0] = '\0';
    cdrom_warm_route_stats_json(members, sizeof members);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
}

// The switch itself belongs to the host, reached through its callback table; -1 is passed on when
// the request has no "n". Load activity and game start are read here, after the callback has run.
void cmd_turbo_loads(int id, const char* line) {
    // Both outputs start at 0, so the reply is defined even where the host callback leaves them
    // untouched.
    int enabled = 0;
    uint64_t frames = 0;
    g_debug_host_services.turbo_loads(json_get_int(line, "n", -1), &enabled, &frames);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,\"turbo_frames\":%llu}", id,
        enabled, cdrom_load_in_progress(), fntrace_is_game_started(), ull(frames));
}

// Works like the turbo-load command: the host callback receives "n" or -1 and fills in the state.
// The frames it reports are printed as discarded ones.
void cmd_turbo_audio_sink(int id, const char* line) {
    int enabled = 0, active = 0;
    uint64_t frames = 0;
    g_debug_host_services.turbo_audio_sink(json_get_int(line, "n", -1), &enabled, &active, &frames);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          enabled, active, ull(frames));
}

void cmd_load_transitions(int id, const char* line) {
    const int count = trace_get_count(line, "count", 128, 1, 512);
    const uint64_t total = g_debug_host_services.load_transition_total();
    // Limits the walk to the newest `count` sequences; the test avoids an unsigned wrap while
    // fewer than that have been recorded.
    const uint64_t first = total > static_cast<uint64_t>(count) ? total - static_cast<uint64_t>(count) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, ull(total));
    bool any = false;
    for (uint64_t seq = first; seq < total; seq++) {
        LoadTransition t{};
        // The host may no longer have a given sequence; it is then skipped without a gap marker.
        // The printed "seq" is the loop's own number, so a client can still notice the jump.
        if (!g_debug_host_services.load_transition_get(seq, &t)) continue;
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%llu,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
            any ? "," : "", ull(seq), t.frame, ull(t.host_ms), t.read, t.load, t.turbo, t.load_run);
        any = true;
    }
    debug_server_send_line("]}");
}

// Runs one tray cycle with 0 as the requested disc and treats a result of 0 as success. The disc
// flag is read after the cycle, so it shows what the drive holds now.
void cmd_cd_reinsert(int id, const char*) {
    const int result = psx_disc_tray_cycle(0, 4);
    debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, trace_flag(result == 0),
                          trace_flag(cdrom_has_disc() != 0));
}

// Lists the disc roster and, given a nonzero "n", first has the tray change to that disc. A failed
// change still returns the whole list, with "ok":false and the selection as it now stands. An
// empty roster is an error before anything is attempted.
void cmd_disc_select(int id, const char* line) {
    const int count = cdrom_disc_roster_count();
    if (count <= 0) {
        debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"no multi-disc roster registered\"}", id);
        return;
    }
    const int n = json_get_int(line, "n", 0);
    bool ok = true;
    // Zero or a missing "n" leaves the tray alone. Other values, negative or above the roster
    // count included, go to the tray code unchecked, and its result decides "ok".
    if (n != 0) ok = psx_disc_tray_cycle(n, 3) == 0;
    ReplyText r(32768);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, trace_flag(ok), count,
          cdrom_disc_selected());
    // Roster entries are numbered from 1, so the first path is item 1 and the list runs up to and
    // including `count`.
    for (int i = 1; i <= count; i++) {
        char escaped[2048];
        const char* path = cdrom_disc_roster_path(i);
        // Host paths may contain backslashes or quotes, which would break the JSON string if
        // printed raw. A null path becomes an empty string, so list positions still match disc
        // numbers.
        json_escape_string(escaped, sizeof escaped, path ? path : "");
        r.add("%s\"%s\"", i > 1 ? "," : "", escaped);
    }
    r.add("],\"has_disc\":%s,\"sectors\":%d,\"tracks\":%d}", trace_flag(cdrom_has_disc() != 0),
          cdrom_mounted_sector_count(), cdrom_mounted_track_count());
    r.send();
}

// Lists tray events oldest first, starting at the oldest one the ring can still hold. Origins and
// results are turned into names by the tray code itself.
void cmd_disc_tray_log(int id, const char*) {
    const DiscTrayEvent* ring = nullptr;
    const uint64_t total = psx_disc_tray_log(&ring);
    ReplyText r(12288);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, ull(total));
    bool any = false;
    // A null ring ends the loop at once, leaving a valid reply with an empty event list.
    for (uint64_t seq = ring_oldest_seq(total, kDiscTrayLogEntries); ring && seq < total; seq++) {
        const DiscTrayEvent& e = ring[seq % kDiscTrayLogEntries];
        // Compares the stored number with the expected one, so a slot holding some other event is
        // not reported under this sequence.
        if (e.seq != seq) continue;
        r.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,"
            "\"result\":\"%s\",\"rewind_dropped\":%d}",
            any ? "," : "", ull(e.seq), ull(e.cycle), psx_disc_tray_origin_name(e.origin), e.requested, e.before,
            e.after, psx_disc_tray_result_name(e.result), e.rewind_discarded);
        any = true;
    }
    r.add("]}");
    r.send();
}

// Combines two snapshots in one reply: the registers and progress of the seven DMA channels, and
// the statistics of the GPU ordering-table walk with its most recent cancellations.
void cmd_dma_state(int id, const char*) {
    DmaDebugState st{};
    dma_debug_get_state(&st);
    DmaGpuOtStats ot{};
    dma_debug_get_gpu_ot_stats(&ot);
    ReplyText r(4096);
    if (!r.ok()) return send_oom(id);
    // Another channel or cancel record is started only below 3904 of the 4096 bytes, which leaves
    // 192 for that record and the closing brackets.
    constexpr size_t kStop = 3904;
    r.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, st.dpcr, st.dicr);
    for (int ch = 0; ch < 7 && r.size() < kStop; ch++) {
        const DmaDebugChannel& c = st.ch[ch];
        r.add(
            "%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
            "\"remaining_words\":%u,\"cycles_accum\":%u}",
            ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.pending, c.count, c.progress);
    }
    // "cancel_ring_count" is the number of cancellations still held, at most 8, whereas "cancels"
    // keeps the full count. After 11 cancellations they read 8 and 11.
    r.add(
        "],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
        "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
        "\"cycles_max\":%llu,\"active\":%u},\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,"
        "\"cancel_ring_count\":%u,\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        ull(ot.walks_started), ull(ot.walks_restarted), ull(ot.walks_completed), ull(ot.walks_cancelled), ot.last_nodes,
        ot.max_nodes, ot.last_words, ot.max_words, ull(ot.last_cycles), ull(ot.max_cycles), ot.walker_active,
        ull(ot.chcr_reads), ull(ot.chcr_reads_in_walk),
        ot.walks_cancelled < 8 ? static_cast<uint32_t>(ot.walks_cancelled) : 8u, ot.initiator_pc);
    // cancel_next is the next slot of the 8-record ring; the cancel count says how many are held.
    const uint32_t held = ot.walks_cancelled < 8 ? static_cast<uint32_t>(ot.walks_cancelled) : 8;
    for (uint32_t i = 0; i < held && r.size() < kStop; i++) {
        // Goes from the oldest held record to the newest. With 2 cancellations and cancel_next 2
        // it starts at (2 + 8 - 2) % 8 = 0; with 11 and cancel_next 3 it starts at 3, the slot due
        // to be overwritten next.
        const DmaGpuOtCancelRecord& c = ot.cancelled[(ot.cancel_next + 8 - held + i) % 8];
        r.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
              i ? "," : "", c.store_pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
    }
    r.add("]}");
    r.send();
}

// Clears the controller's event trace only; the command and sector histories have their own clear
// commands below.
void cmd_cdrom_trace_clear(int id, const char*) {
    cdrom_debug_clear_trace();
    trace_reply_ok(id);
}
void cmd_cdrom_command_history_clear(int id, const char*) {
    cdrom_debug_clear_command_history();
    trace_reply_ok(id);
}
void cmd_cdrom_sector_history_clear(int id, const char*) {
    cdrom_debug_clear_sector_history();
    trace_reply_ok(id);
}
void cmd_dma_trace_clear(int id, const char*) {
    dma_debug_clear_trace();
    trace_reply_ok(id);
}

// Dumps the newest part of the controller trace, oldest record first. The window of `count`
// records is chosen before the frame filter is applied, so a filtered request may return fewer
// matches than the ring contains; a larger count widens the search.
void cmd_cdrom_trace_dump(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, static_cast<int>(kCdromTraceEntries));
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const CdromTraceEntry* ring = nullptr;
    const uint64_t total = cdrom_debug_get_trace(&ring);
    const uint64_t oldest = ring_oldest_seq(total, kCdromTraceEntries);
    const uint64_t first = last_count_first(total, kCdromTraceEntries, count);
    // Room is planned at 640 bytes per record with 256 more for the frame. As the text grows, this
    // limit can end the dump before the window is finished, and "emitted" tells how many records
    // got through.
    const size_t budget = static_cast<size_t>(count) * 640;
    ReplyText r(budget + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
    int emitted = 0;
    // At `budget - 384` there are still 640 bytes to the end of the buffer for one more record and
    // the tail. With a count of 1 the limit is 256, above the length of the header, so the first
    // record is not shut out.
    for (uint64_t seq = first; ring && seq < total && r.size() < budget - 384; seq++) {
        const CdromTraceEntry& e = ring[seq % kCdromTraceEntries];
        // Two separate reasons to skip: the slot no longer holds this sequence, or the record's
        // frame is outside the requested range.
        if (e.seq != seq || !frame_inside(e.frame, lo, hi)) continue;
        r.add(
            "%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
            "\"pc\":\"0x%08X\",\"frame\":%u,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
            "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
            "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
            "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
            "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
            emitted ? "," : "", ull(e.seq), cdrom_kind_name(e.kind), e.addr, e.val, e.w, e.func, e.pc, e.frame,
            e.i_stat, e.index, e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.param, e.resp_read, e.resp_count,
            e.sector_avail, e.sector_pos, e.sector_size, e.pending_cmd, e.pending, e.pending_delay, e.reading,
            e.read_cmd, e.read_delay);
        emitted++;
    }
    r.add("],\"emitted\":%d}", emitted);
    r.send();
}

// Lists controller commands newest first. Unlike the trace dump it applies the frame filter while
// walking back, so `count` limits the matches and the search may reach the oldest record held.
void cmd_cdrom_command_history(int id, const char* line) {
    const int count = trace_get_count(line, "count", 128, 1, static_cast<int>(kCdromCommandHistoryEntries));
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const CdromCommandRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_command_history(&ring);
    const uint64_t oldest = ring_oldest_seq(total, kCdromCommandHistoryEntries);
    const size_t budget = static_cast<size_t>(count) * 800;
    ReplyText r(budget + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
    int emitted = 0;
    // `seq` is one more than the record being read. This lets the loop count down to record 0 and
    // stop at `seq > oldest` without an unsigned value passing below zero: with total 3 and oldest
    // 0 it reads 2, 1, 0.
    for (uint64_t seq = total; ring && seq > oldest && emitted < count && r.size() < budget - 544; seq--) {
        const CdromCommandRecord& e = ring[(seq - 1) % kCdromCommandHistoryEntries];
        // The stored number is compared with `seq - 1`, the record actually indexed above, not
        // with the loop variable.
        if (e.seq != seq - 1 || !frame_inside(e.frame, lo, hi)) continue;
        r.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
            "\"params\":[",
            emitted ? "," : "", ull(e.seq), ull(e.cycle), e.frame, command_kind_name(e.kind), e.cmd, e.param_count);
        // At most 16 parameters are printed, while "param_count" shows the recorded number
        // unclamped. The stop lies past the loop's own limit because this record has already been
        // started and has to be finished.
        add_bytes(r, e.params, e.param_count > 16 ? 16 : e.param_count, budget + 160);
        r.add(
            "],\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\","
            "\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],\"read_cmd\":\"0x%02X\","
            "\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"queued_cmd\":\"0x%02X\",\"queued\":%u,"
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"response\":[",
            e.stat, e.request, e.irq_enable, e.irq_flag, e.mode, e.seek_msf[0], e.seek_msf[1], e.seek_msf[2],
            e.read_msf[0], e.read_msf[1], e.read_msf[2], e.read_cmd, e.reading, e.pending_cmd, e.pending, e.queued_cmd,
            e.queued, e.func, e.pc, e.i_stat);
        // Same limit of 16 items as for the parameters, with a later stop, since only closing text
        // follows this list.
        add_bytes(r, e.response, e.response_count > 16 ? 16 : e.response_count, budget + 240);
        r.add("]}");
        emitted++;
    }
    r.add("],\"emitted\":%d}", emitted);
    r.send();
}

// Lists sector records newest first with their first bytes in hex. With an "lba" in the request
// only records of that sector count towards `count`, so the walk can cover the whole ring to find
// them.
void cmd_cdrom_sector_history(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 1, static_cast<int>(kCdromSectorHistoryEntries));
    uint32_t want = 0;
    const bool filter = trace_get_hex(line, "lba", &want);
    const CdromSectorRecord* ring = nullptr;
    const uint64_t total = cdrom_debug_get_sector_history(&ring);
    const uint64_t oldest = ring_oldest_seq(total, kCdromSectorHistoryEntries);
    const size_t budget = static_cast<size_t>(count) * 760;
    ReplyText r(budget + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
    int emitted = 0;
    for (uint64_t seq = total; ring && seq > oldest && emitted < count && r.size() < budget - 504; seq--) {
        const CdromSectorRecord& e = ring[(seq - 1) % kCdromSectorHistoryEntries];
        // The requested number is parsed as unsigned but stored sectors are signed, so it is
        // converted before the comparison. Without the key the filter is off and `want` is
        // ignored.
        if (e.seq != seq - 1 || (filter && e.lba != static_cast<int32_t>(want))) continue;
        r.add(
            "%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u,"
            "\"raw_mode\":%u,\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\",\"xa_coding\":\"0x%02X\","
            "\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,\"bytes_len\":%u,\"hex\":\"",
            emitted ? "," : "", ull(e.seq), e.lba, e.size, e.frame, e.mode, e.have_raw, e.info.raw_mode, e.info.xa_file,
            e.info.xa_channel, e.info.xa_submode, e.info.xa_coding, e.info.data_delivered, e.info.xa_audio_delivered,
            e.info.skip_reason, e.bytes_len);
        // Limits the hex text to 128 bytes; "bytes_len" above still gives the recorded length, so
        // a client can tell when the text is shortened.
        const int len = e.bytes_len > 128 ? 128 : e.bytes_len;
        // The 3 stands for two hex digits and a terminator, so a byte is added whole or not at
        // all.
        for (int i = 0; i < len && r.size() + 3 < budget + 256; i++) r.add("%02x", e.bytes[i]);
        r.add("\"}");
        emitted++;
    }
    r.add("],\"emitted\":%d}", emitted);
    r.send();
}

// Copies part of the last sector out of the controller and prints it as hex, along with the state
// of the current sector. A negative offset is treated as 0; "len" in the reply is the number of
// bytes copied, not the number asked for.
void cmd_cdrom_sector_dump(int id, const char* line) {
    int offset = json_get_int(line, "offset", 0);
    if (offset < 0) offset = 0;
    const int len = trace_get_count(line, "len", 128, 1, 2340);
    // Has the same 2340 bytes as the upper limit for "len" and must not be smaller. It is left
    // uninitialised because the loop below reads only the first `copied` bytes.
    uint8_t bytes[2340];
    CdromLastSectorInfo info{};
    const int copied = cdrom_debug_copy_last_sector(offset, len, bytes, &info);
    ReplyText r(static_cast<size_t>(copied) * 2 + 512);
    if (!r.ok()) return send_oom(id);
    r.add(
        "{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
        "\"size\":%d,\"frame\":%u,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%d,\"hex\":\"",
        id, info.available, info.read_pos, info.size, info.lba, info.last_size, info.frame, info.mode, info.have_raw,
        offset, copied);
    for (int i = 0; i < copied; i++) r.add("%02x", bytes[i]);
    r.add("\"}");
    r.send();
}

// Shows when recent sectors were due, buffered and signalled, oldest first. "tail" selects the
// newest sequences and the sector range is applied within them, so a narrow range may return
// nothing although older records would match.
void cmd_cdrom_timing_dump(int id, const char* line) {
    const int tail = trace_get_count(line, "tail", 1024, 1, 4096);
    const int lo = json_get_int(line, "lba_lo", -1), hi = json_get_int(line, "lba_hi", -1);
    const uint64_t total = cdrom_timing_total();
    const uint64_t first = total > static_cast<uint64_t>(tail) ? total - static_cast<uint64_t>(tail) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    bool any = false;
    for (uint64_t seq = first; seq < total; seq++) {
        CdTimingRecord t{};
        // A sequence whose record cannot be fetched is skipped, so the sequences in the list may
        // have gaps.
        if (!cdrom_timing_record(seq, &t)) continue;
        // Both ends are inclusive, and a negative bound switches that side off. Setting both to
        // the same number picks out one sector.
        if ((lo >= 0 && t.lba < lo) || (hi >= 0 && t.lba > hi)) continue;
        // The last six members unpack one bit each from `flags`, lowest first. A value of 0x13 has
        // bits 0, 1 and 4 set and prints data, dma and irq_armed as 1 and the rest as 0.
        debug_server_send_fmt(
            "%s{\"seq\":%llu,\"lba\":%d,\"frame\":%u,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
            "\"data\":%d,\"dma\":%d,\"pended\":%d,\"lost\":%d,\"irq_armed\":%d,\"intc_seen\":%d}",
            any ? "," : "", ull(t.sequence), t.lba, t.frame, ull(t.scheduled_cycle), ull(t.actual_cycle),
            ull(t.presented_cycle), ull(t.raised_cycle), t.flags & 1, t.flags >> 1 & 1, t.flags >> 2 & 1,
            t.flags >> 3 & 1, t.flags >> 4 & 1, t.flags >> 5 & 1);
        any = true;
    }
    debug_server_send_line("]}");
}

// Lists where sector reads were delivered in memory, oldest first. "tail" picks the window of
// newest log entries, the sector range filters inside it, and "max_entries" limits what is
// printed. The "count" member is the window size, not the number of entries that follow.
void cmd_cd_read_log(int id, const char* line) {
    const int tail = json_get_int(line, "tail", 256);
    const int lo = json_get_int(line, "lba_lo", -1), hi = json_get_int(line, "lba_hi", -1);
    const int max_entries = json_get_int(line, "max_entries", 65536);
    const uint32_t total = cd_dma_log_get_total();
    // The window covers at most the last 65536 entries, however many have been logged in total.
    uint32_t window = total < 65536u ? total : 65536u;
    // A negative tail keeps the full window and 0 makes it empty. With 70000 entries logged and
    // the default of 256, the loop runs from 69744 to 69999.
    if (tail >= 0 && static_cast<uint32_t>(tail) < window) window = static_cast<uint32_t>(tail < 0 ? 0 : tail);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, window);
    int emitted = 0;
    for (uint32_t i = total - window; i < total && emitted < max_entries; i++) {
        // Starts at -1 so that an entry the log does not fill in fails the `lba < 0` test below
        // and is dropped.
        int32_t lba = -1;
        uint32_t addr = 0, size = 0;
        cd_dma_log_get_entry(i, &lba, &addr, &size);
        if (lba < 0 || (lo >= 0 && lba < lo) || (hi >= 0 && lba > hi)) continue;
        debug_server_send_fmt("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", emitted ? "," : "", lba, addr, size);
        emitted++;
    }
    debug_server_send_line("]}");
}

// Dumps the newest part of the DMA trace, oldest record first, with the interrupt registers before
// and after each event. There is no filter here, so records are lost from the window only through
// a sequence mismatch or the text limit.
void cmd_dma_trace_dump(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, kDmaTraceEntries);
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    const uint64_t oldest = ring_oldest_seq(total, kDmaTraceEntries);
    const uint64_t first = last_count_first(total, kDmaTraceEntries, count);
    const size_t budget = static_cast<size_t>(count) * 512;
    ReplyText r(budget + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
    int emitted = 0;
    // Stopping at `budget - 256` leaves 512 bytes in the buffer, the allowance for one record, to
    // finish the entry and the tail.
    for (uint64_t seq = first; ring && seq < total && r.size() < budget - 256; seq++) {
        const DmaTraceEntry& e = ring[seq % kDmaTraceEntries];
        if (e.seq != seq) continue;
        r.add(
            "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"madr\":\"0x%08X\","
            "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
            "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
            emitted ? "," : "", ull(e.seq), e.frame, dma_kind_name(e.kind), e.channel, e.words, e.madr, e.bcr, e.chcr,
            e.dpcr, e.dicr_before, e.dicr_after, e.istat_before, e.istat_after, e.func, e.store_pc);
        emitted++;
    }
    r.add("],\"emitted\":%d}", emitted);
    r.send();
}

// Lists CD-ROM DMA transfers oldest first. By default the search starts at the oldest record held
// and ends after `count` matches; with "newest" it starts `count` records before the end, so the
// frame filter then sees only those.
void cmd_dma_cdrom_history(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, kCdromDmaHistoryEntries);
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const CdromDmaHistoryEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_cdrom_history(&ring);
    const uint64_t oldest = ring_oldest_seq(total, kCdromDmaHistoryEntries);
    uint64_t first = oldest;
    // Moves the start forward only when that lands past the oldest held record, so it never points
    // at a dropped one. With total 1000, count 256 and oldest 0 it starts at 744.
    if (newest && total > static_cast<uint64_t>(count) && total - static_cast<uint64_t>(count) > oldest)
        first = total - static_cast<uint64_t>(count);
    const size_t budget = static_cast<size_t>(count) * 1152;
    ReplyText r(budget + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
    int emitted = 0;
    for (uint64_t seq = first; ring && seq < total && emitted < count && r.size() < budget - 896; seq++) {
        const CdromDmaHistoryEntry& e = ring[seq % kCdromDmaHistoryEntries];
        // The range is tested against the frame in which the transfer began. One that starts
        // before "frame_lo" and ends inside the range is left out.
        if (e.seq != seq || !frame_inside(e.frame_start, lo, hi)) continue;
        // The sector number is cast to signed for %d, so a stored value with all bits set prints
        // as -1 and not as 4294967295.
        r.add(
            "%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\",\"final_addr\":\"0x%08X\","
            "\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\","
            "\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\",\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\","
            "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"lba\":%d,\"sector_size\":%u,\"sector_read_pos_start\":%u,"
            "\"sector_read_pos_end\":%u,\"mode\":\"0x%02X\",\"sector_available_start\":%u,"
            "\"sector_available_end\":%u,\"completed\":%u,\"first_words\":[",
            emitted ? "," : "", ull(e.seq), e.frame_start, e.frame_end, e.addr_start, e.addr_end, e.words,
            e.words_moved, e.bcr, e.chcr, e.dpcr, e.dicr_start, e.dicr_end, e.istat_start, e.istat_end, e.func,
            e.store_pc, static_cast<int32_t>(e.cd_lba), e.cd_fill, e.cd_fifo_pos_start, e.cd_fifo_pos_end, e.cd_mode,
            e.cd_unread_start, e.cd_unread_end, e.completed);
        // First and last words are kept in two separate lists, printed up to 16 each. The counts
        // are clamped here so the loops do not go beyond that.
        const int first_n = e.first_kept > 16 ? 16 : e.first_kept, last_n = e.last_kept > 16 ? 16 : e.last_kept;
        // An item takes at most 13 characters: comma, quotes, 0x and eight digits. Asking for 16
        // free bytes means it is added complete or left out.
        for (int i = 0; i < first_n && r.size() + 16 < budget + 256; i++)
            r.add("%s\"0x%08X\"", i ? "," : "", e.first[i]);
        r.add("],\"last_words\":[");
        for (int i = 0; i < last_n && r.size() + 16 < budget + 256; i++) r.add("%s\"0x%08X\"", i ? "," : "", e.last[i]);
        r.add("]}");
        emitted++;
    }
    r.add("],\"emitted\":%d}", emitted);
    r.send();
}

// Writes the newest n DMA trace records as one line of JSON to a file the caller has opened and
// keeps. It prints straight to the stream, so no reply buffer limits the size, and it includes the
// address, value and mask that the server command leaves out.
void debug_server_freeze_dump_dma_trace_json(FILE* out, unsigned n) {
    const DmaTraceEntry* ring = nullptr;
    const uint64_t total = dma_debug_get_trace(&ring);
    // Clamped while still unsigned; converting first could turn a huge n into a negative count.
    const int count = n > kDmaTraceEntries ? kDmaTraceEntries : int(n);
    std::fprintf(out, "{\"total\":%llu,\"oldest\":%llu,\"entries\":[", ull(total),
                 ull(ring_oldest_seq(total, kDmaTraceEntries)));
    unsigned emitted = 0;
    // With n 0 or without a ring the loop is skipped, and the output is still a complete object
    // with an empty list and "emitted":0.
    for (uint64_t seq = last_count_first(total, kDmaTraceEntries, count); ring && count > 0 && seq < total; seq++) {
        const DmaTraceEntry& e = ring[seq % kDmaTraceEntries];
        // Same check as in the server's dump: a slot that holds another sequence is passed over,
        // so "emitted" can be lower than the requested number.
        if (e.seq != seq) continue;
        std::fprintf(out,
                     "%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%d,\"words\":%u,\"addr\":\"0x%08X\","
                     "\"val\":\"0x%08X\",\"mask\":\"0x%08X\",\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\","
                     "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\",\"dicr_after\":\"0x%08X\","
                     "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
                     emitted ? "," : "", ull(e.seq), e.frame, dma_kind_name(e.kind), e.channel, e.words, e.address,
                     e.value, e.mask, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.istat_before,
                     e.istat_after, e.func, e.store_pc);
        emitted++;
    }
    std::fprintf(out, "],\"emitted\":%u}\n", emitted);
}
