// The SIO and controller family: the port's registers and card counters, its byte and interrupt
// traces with their windows, the arming audit, the pacing model, and the control-register trace
// the debug server keeps itself. Only that last trace is ever cleared here.
#include <cstdio>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "psx/sio.h"

namespace {

using ull = unsigned long long;

// One control-register access as a recorder would keep it.
struct SioCtrlRegRecord {
    // The trace readers find a record by its place in the ring and only print this number; they do
    // not check it, unlike cmd_sio_trace_window with its byte records.
    uint64_t seq;
    // Of these only byte_seq selects records: cmd_sio_ctrl_reg_window compares it with the
    // requested byte window. The others are just printed.
    uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
    uint8_t width, in_exc, ctr;
};
// The readers index the ring with s & 0xFFFF, which equals s % 65536 only for this size; a change
// here needs both masks changed too.
constexpr uint32_t kSioCtrlRegRing = 65536;

// Nothing in this program records control-register accesses: the ring is never allocated and its
// total stays 0, so every window reads empty.
SioCtrlRegRecord* s_sio_ctrl_reg_trace = nullptr;
// Also the sequence number the next record would get: the readers walk from this total minus the
// wanted count up to, but not including, the total.
uint64_t s_sio_ctrl_reg_trace_seq = 0;

// Source 0 has no meaning of its own here and reads "unknown", while bus_owner_name gives 0 the
// name "none".
const char* irq_source_name(uint8_t s) { return s == 1 ? "card" : s == 2 ? "pad" : "unknown"; }
const char* bus_owner_name(uint64_t o) { return o == 0 ? "none" : o == 1 ? "card" : o == 2 ? "pad" : "unknown"; }
// 0 and any value above 3 give "n/a", so a zeroed statistics array still yields a valid string.
const char* break_reason_name(uint64_t r) {
    return r == 1 ? "idle" : r == 2 ? "mode_clear" : r == 3 ? "capped" : "n/a";
}

// The message goes between the quotes unescaped, so pass only text without quotes, backslashes or
// control characters. Being void, it lets a handler report and leave in one return statement.
void send_error(int id, const char* message) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, message);
}

// One byte record as JSON into buf; its length.
int format_byte_record(char* buf, size_t size, const SioTraceRecord& r, bool comma) {
    // snprintf cuts text that does not fit, which would lose the closing brace and break the JSON,
    // and the callers do not check the returned length. Before adding a field, check that the
    // longest record still fits their 512-byte buffers.
    return std::snprintf(
        buf, size,
        "%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,\"dev_post\":%u,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,\"ctr\":\"0x%02X\","
        "\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
        comma ? "," : "", r.seq, r.byte_sent, r.answer, r.card_state_before, r.card_state_after, r.device_before,
        r.device_after, r.ctrl, r.func_addr, r.card_abort, r.cdrom_irq, r.in_exception, r.guest_7514, r.cop0_sr,
        r.slot0_saved_state, r.slot1_saved_state);
}

// The finished text is passed through "%s" so that it is never itself read as a format string.
void send_byte_record(const SioTraceRecord& r, bool comma) {
    char buf[512];
    format_byte_record(buf, sizeof buf, r, comma);
    debug_server_send_fmt("%s", buf);
}

void send_irq_record(const SioIrqRecord& r, bool comma) {
    debug_server_send_fmt(
        "%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,\"active_device\":%u,"
        "\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":\"0x%02X\",\"i_stat_before\":\"0x%08X\","
        "\"i_stat_after\":\"0x%08X\"}",
        comma ? "," : "", r.irq_seq, irq_source_name(r.source), r.slot, r.ack_delay, r.byte_seq, r.card_state,
        r.active_device, r.ctrl, r.func_addr, r.guest_7514, r.i_stat_before, r.i_stat_after);
}

void send_ctrl_reg_record(const SioCtrlRegRecord& r, bool comma) {
    debug_server_send_fmt(
        "%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%04X\",\"byte_seq\":%u,"
        "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
        "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\",\"epc\":\"0x%08X\","
        "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":\"0x%02X\"}",
        comma ? "," : "", ull(r.seq), r.pc, r.func, r.value, r.byte_seq, r.cpu_pc, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1,
        r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width, r.in_exc, r.ctr);
}

// The window [byte_seq - before (not below 0), byte_seq + after] on byte sequence numbers.
struct ByteWindow {
    // Both ends are inclusive. 64 bits hold the upper end without wrapping even when the byte
    // number and the requested distance are both near the int limit.
    uint64_t lo, hi;
    bool contains(uint32_t s) const { return s >= lo && s <= hi; }
};
// Expects byte_seq to be 0 or more, which the callers check first. With the defaults, byte_seq 5
// gives lo = 5 - 8 = -3, raised to 0, and hi = 5 + 16 = 21. The subtraction is signed because an
// unsigned one would wrap to a huge lower end and match nothing.
ByteWindow byte_window(int byte_seq, const char* line) {
    int before = json_get_int(line, "before", 8), after = json_get_int(line, "after", 16);
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    const int64_t lo = static_cast<int64_t>(byte_seq) - before;
    return ByteWindow{lo < 0 ? 0 : static_cast<uint64_t>(lo), static_cast<uint64_t>(byte_seq) + after};
}

// How many of the newest records to show: count, limited to what the ring can still hold. A total
// of 100 in a ring of 64 with count 10 gives 10, with count 500 gives 64. An empty ring gives 0
// whatever the count.
uint32_t last_n(uint32_t total, uint32_t capacity, int count) {
    uint32_t n = total < capacity ? total : capacity;
    // Must come before the cast below, where a negative count would turn into a huge number and
    // select the whole ring.
    if (count < 1) count = 1;
    if (static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
    return n;
}

}  // namespace

// Takes a snapshot of the port in a single reply. The request line is not read, since the command
// has no parameters; the casts make the counters match their %d.
void cmd_sio_state(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
        "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%d,\"mc_acks\":%d,\"mc_cmds\":%d,\"mc_reads\":%d,\"mc_read_done\":%d,"
        "\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%d,\"mc_abort_state\":%d,\"mc_abort_ctrl\":\"0x%04X\","
        "\"mc_max_state\":%d,\"tx_writes\":%d,\"tx_gated\":%d,\"last_ctrl_on_tx\":\"0x%04X\"}",
        id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(),
        static_cast<int>(sio_get_mc_probe_count()), static_cast<int>(sio_get_mc_ack_count()),
        static_cast<int>(sio_get_mc_cmd_count()), static_cast<int>(sio_get_mc_read_count()),
        static_cast<int>(sio_get_mc_read_done()), sio_get_mc_last_caller(), static_cast<int>(sio_get_mc_abort_count()),
        static_cast<int>(sio_get_mc_abort_state()), sio_get_mc_abort_ctrl(), static_cast<int>(sio_get_mc_max_state()),
        static_cast<int>(sio_get_tx_writes()), static_cast<int>(sio_get_tx_gated()), sio_get_last_ctrl_on_tx());
}

// Sends the newest records, oldest first. n is settled before the first send, so the count can
// stand in the head of the reply, ahead of the entries.
void cmd_sio_trace(int id, const char* line) {
    const void* raw = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_trace(&raw, &index);
    const auto* ring = static_cast<const SioTraceRecord*>(raw);
    // A null ring forces n to 0, which keeps the loop below from touching it.
    const uint32_t n = ring ? last_n(total, kSioTraceRing, json_get_int(line, "count", 64)) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%d,\"entries\":[", id, total,
                          static_cast<int>(n));
    for (uint32_t i = 0; i < n; i++) {
        // The separator is sent on its own here, hence the false passed to send_byte_record;
        // passing true as well would double the comma.
        if (i) debug_server_send_line(",");
        // index is taken as the slot after the newest record. The ring size is added because index
        // - n can drop below 0: in a ring of 8 with index 2 and n 5, the slots read are 5, 6, 7,
        // 0, 1.
        send_byte_record(ring[(index - n + kSioTraceRing + i) % kSioTraceRing], false);
    }
    debug_server_send_line("]}");
}

// Looks records up by sequence number instead of counting back from the newest. No write index is
// needed, because record s is expected in slot s % kSioTraceRing.
void cmd_sio_trace_window(int id, const char* line) {
    const int seq = json_get_int(line, "seq", -1);
    if (seq < 0) return send_error(id, "missing seq");
    const int before = json_get_int(line, "before", 8) < 0 ? 0 : json_get_int(line, "before", 8);
    const int after = json_get_int(line, "after", 16) < 0 ? 0 : json_get_int(line, "after", 16);
    const void* raw = nullptr;
    const uint32_t total = sio_get_trace(&raw, nullptr);
    const auto* ring = static_cast<const SioTraceRecord*>(raw);
    const uint64_t oldest = ring_oldest_seq(total, kSioTraceRing);
    // Compares before subtracting so the start cannot fall below 0: seq 100 with before 8 starts
    // at 92, seq 5 starts at 0.
    uint64_t lo = static_cast<uint64_t>(seq) > static_cast<uint64_t>(before) ? static_cast<uint64_t>(seq - before) : 0;
    // Older numbers have had their slots reused, so walking them would only cost time; a large
    // "before" is thereby bounded by the ring.
    if (lo < oldest) lo = oldest;
    // Widened before adding, since seq plus after can exceed an int.
    const uint64_t hi = static_cast<uint64_t>(seq) + static_cast<uint64_t>(after);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%llu,\"seq\":%d,\"entries\":[", id, total,
                          ull(oldest), seq);
    int emitted = 0;
    // The bound s < total stops the walk at the newest record when the window reaches into bytes
    // not yet sent; a null ring ends it at once.
    for (uint64_t s = lo; ring && s <= hi && s < total; s++) {
        const SioTraceRecord& r = ring[s % kSioTraceRing];
        // A slot whose stored number differs belongs to another byte and is left out. The comma
        // therefore depends on what was emitted, not on the position in the window.
        if (r.seq != static_cast<uint32_t>(s)) continue;
        send_byte_record(r, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// Any negative src means no filter. The filter runs after the newest n records are chosen and does
// not reach further back to make up the number: if 10 of the last 64 match, the reply has "shown"
// 64 and "emitted" 10.
void cmd_sio_irq_dump(int id, const char* line) {
    const int src = json_get_int(line, "src", -1);
    const void* raw = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_irq_ring(&raw, &index);
    const auto* ring = static_cast<const SioIrqRecord*>(raw);
    const uint32_t n = ring ? last_n(total, kSioIrqRing, json_get_int(line, "count", 64)) : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total,
                          n, src);
    int emitted = 0;
    for (uint32_t i = 0; i < n; i++) {
        const SioIrqRecord& r = ring[(index - n + kSioIrqRing + i) % kSioIrqRing];
        if (src >= 0 && r.source != src) continue;
        send_irq_record(r, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// Finds the interrupts raised around a given byte. The ring is ordered by interrupt, not by byte
// number, so every held record is tested instead of computing a slot from byte_seq.
void cmd_sio_irq_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return send_error(id, "missing byte_seq");
    const ByteWindow w = byte_window(byte_seq, line);
    const int src = json_get_int(line, "src", -1);
    const void* raw = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_irq_ring(&raw, &index);
    const auto* ring = static_cast<const SioIrqRecord*>(raw);
    // The ring holds at most its size, however large the running total has grown; this is also the
    // number of slots the loop may read.
    const uint32_t held = ring ? (total < kSioIrqRing ? total : kSioIrqRing) : 0;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
        total, held, byte_seq, src);
    int emitted = 0;
    for (uint32_t i = 0; i < held; i++) {
        // The same wrap as in cmd_sio_irq_dump, but started at the oldest held record, so the
        // entries come out in recording order.
        const SioIrqRecord& r = ring[(index - held + kSioIrqRing + i) % kSioIrqRing];
        if (!w.contains(r.byte_seq) || (src >= 0 && r.source != src)) continue;
        send_irq_record(r, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// Here a count of 0 or less gives an empty list, whereas the byte and interrupt traces raise it to
// 1.
void cmd_sio_ctrl_reg_trace(int id, const char* line) {
    int count = json_get_int(line, "count", 200);
    if (count < 0) count = 0;
    const uint64_t held = ring_available(s_sio_ctrl_reg_trace_seq, kSioCtrlRegRing);
    // The smaller of count and held, or 0 while there is no ring; that 0 is what keeps the loop
    // below from reading through a null pointer.
    const uint64_t n = s_sio_ctrl_reg_trace && static_cast<uint64_t>(count) < held ? static_cast<uint64_t>(count)
                       : s_sio_ctrl_reg_trace                                      ? held
                                                                                   : 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                          ull(s_sio_ctrl_reg_trace_seq), ull(held));
    // n never exceeds the records held, so the start cannot wrap below 0. Comparing s with that
    // start leaves the comma off the first entry only.
    for (uint64_t s = s_sio_ctrl_reg_trace_seq - n; s < s_sio_ctrl_reg_trace_seq; s++)
        send_ctrl_reg_record(s_sio_ctrl_reg_trace[s & 0xFFFF], s != s_sio_ctrl_reg_trace_seq - n);
    debug_server_send_line("]}");
}

void cmd_sio_ctrl_reg_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return send_error(id, "missing byte_seq");
    const ByteWindow w = byte_window(byte_seq, line);
    const uint64_t held = ring_available(s_sio_ctrl_reg_trace_seq, kSioCtrlRegRing);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          ull(s_sio_ctrl_reg_trace_seq), ull(held), byte_seq);
    int emitted = 0;
    // Walks all held records and tests the pointer in the loop condition, since held is derived
    // from the total alone and says nothing about the ring's existence.
    for (uint64_t s = s_sio_ctrl_reg_trace_seq - held; s_sio_ctrl_reg_trace && s < s_sio_ctrl_reg_trace_seq; s++) {
        const SioCtrlRegRecord& r = s_sio_ctrl_reg_trace[s & 0xFFFF];
        if (!w.contains(r.byte_seq)) continue;
        send_ctrl_reg_record(r, emitted > 0);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

// The total is reset together with the records; left as it was, the two readers above would go on
// presenting zeroed slots as entries.
void cmd_sio_ctrl_reg_clear(int id, const char*) {
    ring_zero(s_sio_ctrl_reg_trace, kSioCtrlRegRing);
    s_sio_ctrl_reg_trace_seq = 0;
    trace_reply_ok(id);
}

// Answers with an empty list whatever range is given, in the same shape as the control-register
// trace.
void cmd_sio_pc_trace(int id, const char* line) {
    uint32_t lo = 0, hi = 0;
    trace_get_hex(line, "addr_lo", &lo);
    trace_get_hex(line, "addr_hi", &hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"entries\":[", id, 0ull, 0);
    debug_server_send_line("]}");
}

// The byte number is still required and echoed, and the reply ends with "emitted" as the other
// windows do, though its list is always empty.
void cmd_sio_pc_window(int id, const char* line) {
    const int byte_seq = json_get_int(line, "byte_seq", -1);
    if (byte_seq < 0) return send_error(id, "missing byte_seq");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
                          0ull, 0ull, byte_seq);
    debug_server_send_fmt("],\"emitted\":%d}", 0);
}

void cmd_chain_trace(int id, const char*) {
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// The audit arrives as one flat array of 21 words, 7 for each of 3 devices. The getter is given no
// length, so the array must be at least as large as what it fills.
void cmd_sio_arm_audit(int id, const char*) {
    uint32_t a[21] = {};
    sio_get_card_arm_audit(a);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%d,\"by_device\":{", id,
                          sio_get_card_arm_countdown_after());
    // The order must match the order of the blocks in the array; swapping two names would credit
    // one device's counts to another.
    static const char* const kDevices[3] = {"card", "pad", "none"};
    for (int d = 0; d < 3; d++) {
        if (d) debug_server_send_line(",");
        // Start of this device's block: the pad, d = 1, uses a[7] to a[13]. Words 0 to 3 are
        // counts, and 4 to 6 are the last register values, shown in hex.
        const uint32_t* o = a + d * 7;
        debug_server_send_fmt(
            "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,"
            "\"ctrl_last\":\"0x%04X\",\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
            kDevices[d], o[0], o[1], o[2], o[3], o[4], o[5], o[6]);
    }
    debug_server_send_line("}}");
}

// The values are sent by position, so the keys in the format must keep the getter's order. b[8] is
// a code and is turned into a word by break_reason_name.
void cmd_sio_burst_stats(int id, const char*) {
    uint64_t b[10] = {};
    sio_get_burst_stats(b);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"calls\":%llu,\"iters_total\":%llu,\"iter_max\":%llu,\"break_idle\":%llu,"
        "\"break_mode_clear\":%llu,\"break_capped\":%llu,\"fires_in_burst\":%llu,\"last_iters\":%llu,"
        "\"last_break_reason\":\"%s\"}",
        id, ull(b[0]), ull(b[1]), ull(b[2]), ull(b[3]), ull(b[4]), ull(b[5]), ull(b[6]), ull(b[7]),
        break_reason_name(b[8]));
}

// Also sent by position, with one exception to watch when editing: "timing_active" comes from its
// own call and sits between p[1] and p[2], so from there on keys and indices are shifted by one.
// p[0] picks the model name and p[7] the bus owner's name.
void cmd_pace_state(int id, const char*) {
    uint64_t p[16] = {};
    sio_get_pace_state(p);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%llu,\"timing_active\":%d,"
        "\"shift_active\":%llu,\"shift_remaining\":%llu,\"tx_buffered\":%llu,\"ack_active\":%llu,"
        "\"ack_remaining\":%llu,\"bus_owner\":\"%s\",\"bus_byte_index\":%llu,\"tx_writes_buffered\":%llu,"
        "\"tx_writes_dropped_busy\":%llu,\"tx_writes_dropped_cross_device\":%llu,\"tx_buffer_promoted\":%llu,"
        "\"tx_buffer_promoted_during_card\":%llu,\"pad_byte_processed_in_card_data\":%llu,"
        "\"cross_device_pad_during_card\":%llu}",
        id, p[0] ? "cycle_paced" : "access_legacy", ull(p[1]), sio_timing_active(), ull(p[2]), ull(p[3]), ull(p[4]),
        ull(p[5]), ull(p[6]), bus_owner_name(p[7]), ull(p[8]), ull(p[9]), ull(p[10]), ull(p[11]), ull(p[12]),
        ull(p[13]), ull(p[14]), ull(p[15]));
}

// Writes the same records as cmd_sio_trace, but to a file, because the reply writers may only be
// used inside a command handler. The stream stays open for the caller.
void debug_server_sio_trace_json(FILE* out, unsigned cap) {
    const void* raw = nullptr;
    uint32_t index = 0;
    const uint32_t total = sio_get_trace(&raw, &index);
    const auto* ring = static_cast<const SioTraceRecord*>(raw);
    // last_n raises 0 to 1, so a cap of 0 still writes the newest record if there is one.
    const uint32_t n = ring ? last_n(total, kSioTraceRing, int(cap)) : 0;
    std::fprintf(out, "{\"total\":%u,\"count\":%u,\"entries\":[", total, n);
    char buf[512];
    for (uint32_t i = 0; i < n; i++) {
        // Here the comma is part of the formatted text, put before every record but the first, so
        // no separate write is needed.
        format_byte_record(buf, sizeof buf, ring[(index - n + kSioTraceRing + i) % kSioTraceRing], i > 0);
        std::fputs(buf, out);
    }
    std::fputs("]}\n", out);
}
