// The memory-card family: card images, raw image bytes, card transactions, the pad/card hand-off
// and the two card recorders. Only the recorders and the card-manager trace are ever cleared.
#include <cstdio>
#include <memory>
#include <new>

#include "debug/card_recorders.h"
#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "psx/memcard.h"
#include "psx/sio.h"

namespace {

using ull = unsigned long long;

// Size of one card image: 128 KiB, or 131072 bytes. The buffer dump takes both its offset limit
// and its length clamp from it.
constexpr uint32_t kCardImageBytes = 131072;

// One card-manager step as a recorder would keep it, with its 24 watched guest words.
struct CardMgrRecord {
    // Sequence number of the step held in this slot. The trace command compares it with the number
    // it is looking for, because a ring slot may hold another step or nothing.
    uint64_t seq;
    uint32_t src, rep, frame, func, pc, ra, a0, a1, a2, a3, v0, t0, t1;
    // Runs parallel to kWatchedNames: word w is printed under name w, so both arrays must keep the
    // same length and order.
    uint32_t watched[24];
};
// Must stay a power of two equal to the mask in cmd_card_mgr_trace plus one: a sequence finds its
// slot with `seq & 0xFFFF`, so 65536 lands in slot 0 again.
constexpr uint32_t kCardMgrRing = 65536;
// Used as JSON member names for the watched words, so they need to stay distinct from each other
// and from the fixed members of an entry.
const char* const kWatchedNames[24] = {"s9f20", "s9f24", "s9f28", "s9f2c", "s9f30", "s9f34", "s7258", "s725c",
                                       "s7264", "s74bc", "s7500", "s7504", "s7508", "s750c", "s7510", "s7514",
                                       "s7518", "s751c", "s7520", "s7528", "s752c", "s7558", "s7568", "s756c"};

// Nothing in this program records card-manager steps: the ring is never allocated and its total
// stays 0.
CardMgrRecord* s_card_mgr_trace = nullptr;
// Count of steps so far and also the sequence after the newest one, which makes it an exclusive
// upper bound when the trace is walked.
uint64_t s_card_mgr_trace_seq = 0;

// Turns a transaction's close reason into text by indexing a seven-entry table. Codes 0 to 6 are
// its indexes; 7 and above give "unknown" and do not touch the table. A new reason needs both a
// name here and a higher limit.
const char* end_reason_name(uint8_t r) {
    static const char* const kNames[] = {"open",       "success",       "abort_reselect", "abort_reset",
                                         "abort_slot", "abort_bad_cmd", "abort_other"};
    return r <= 6 ? kNames[r] : "unknown";
}
// Kinds are numbered from 1 while the table starts at 0, hence the `k - 1`: kind 4 gives "tx".
// Kind 0 and kinds above 5 give "?".
const char* handoff_kind_name(uint8_t k) {
    static const char* const kNames[] = {"probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
    return k >= 1 && k <= 5 ? kNames[k - 1] : "?";
}

// Streams one transaction as a JSON object in several sends: the scalar members, then the sent
// bytes, then the answers. Commas between objects are left to the caller, which alone knows
// whether something was already emitted.
void send_txn(const SioCardTxn& t, bool live) {
    // The sector is cut to 16 bits so that it fits its four hex digits; a sector of -1 prints as
    // 0xFFFF rather than as eight digits.
    debug_server_send_fmt(
        "{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        t.txn_seq, t.slot, t.first_cmd, static_cast<uint16_t>(t.sector), t.bytes_logged, t.probe_acks, t.trace_seq_open,
        t.trace_seq_last, t.func_open, t.func_close, end_reason_name(t.close_reason), t.state_at_close,
        trace_flag(live));
    // The two lists show at most 256 bytes, while the "bytes" member above gives the full logged
    // number. With 300 bytes logged, "bytes" says 300 and both lists have 256 items.
    const int n = t.bytes_logged < 256 ? t.bytes_logged : 256;
    for (int i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", t.sent[i]);
    }
    debug_server_send_line("],\"rx\":[");
    for (int i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt("\"0x%02X\"", t.answers[i]);
    }
    debug_server_send_line("]}");
}

}  // namespace

// Builds the text for both slots first and sends one reply at the end. Path and magic come from
// the card and the host, so both are made fit for a JSON string before they are formatted.
void cmd_mc_status(int id, const char*) {
    char slots[2][1400];
    for (int s = 0; s < 2; s++) {
        const char* path = nullptr;
        // Zeroed up front, like the flags and the path pointer, so the reply has defined values
        // for whatever memcard_debug_info does not fill in.
        uint8_t hdr[2] = {0, 0};
        int present = 0, dirty = 0;
        memcard_debug_info(s, &path, hdr, &present, &dirty);
        char escaped[1024];
        json_escape_string(escaped, sizeof escaped, path ? path : "");
        // Bytes outside printable ASCII show as '?', so the text form alone is ambiguous;
        // "magic_hex" carries the exact values.
        auto shown = [](uint8_t b) { return b >= 32 && b <= 126 ? static_cast<char>(b) : '?'; };
        // A quote or backslash in the magic would break the text: it prints escaped.
        char magic[8];
        // At most two characters for each of the two header bytes plus the terminator, five in
        // all, so the eight-byte array holds the worst case.
        int m = 0;
        for (uint8_t b : hdr) {
            const char c = shown(b);
            if (c == '"' || c == '\\') magic[m++] = '\\';
            magic[m++] = c;
        }
        magic[m] = '\0';
        std::snprintf(slots[s], sizeof slots[s],
                      "{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\","
                      "\"flush_result\":%d}",
                      trace_flag(present != 0), trace_flag(dirty != 0), escaped, magic, hdr[0], hdr[1],
                      memcard_last_flush_result(s));
    }
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot0\":%s,\"slot1\":%s}", id, slots[0], slots[1]);
}

// Returns a piece of one card image as hex. Slot, offset and length are checked before anything is
// allocated or read, and the reply states the length really read, which can be less than what was
// asked for.
void cmd_card_buffer_dump(int id, const char* line) {
    const int slot = json_get_int(line, "slot", 0);
    if (slot != 0 && slot != 1) return debug_reply_error(id, "bad slot");
    const int offset = json_get_int(line, "offset", 0);
    // An offset equal to the image size passes this test. The clamp below then makes the length 0,
    // nothing is read, and the reply is the "slot empty or read failed" error.
    if (offset < 0 || offset > static_cast<int>(kCardImageBytes)) return debug_reply_error(id, "bad offset");
    int len = json_get_int(line, "len", 256);
    if (len <= 0) return debug_reply_error(id, "bad len");
    // Cuts the request at the end of the image: offset 131000 with length 256 becomes 72 bytes.
    // Subtracting from the image size avoids adding offset and a very large length, which could
    // overflow an int.
    if (len > static_cast<int>(kCardImageBytes) - offset) len = static_cast<int>(kCardImageBytes) - offset;
    // The nothrow form gives null on failure, so the command can answer with an error instead of
    // letting an exception out. A length of 0 still allocates one byte.
    std::unique_ptr<uint8_t[]> bytes(new (std::nothrow) uint8_t[static_cast<size_t>(len > 0 ? len : 1)]);
    if (!bytes) return debug_reply_error(id, "alloc failed");
    const uint32_t got = len > 0 ? memcard_debug_read_buffer(slot, static_cast<uint32_t>(offset),
                                                             static_cast<uint32_t>(len), bytes.get())
                                 : 0;
    if (!got) return debug_reply_error(id, "slot empty or read failed");
    // Two hex digits per byte read, plus 256 for the members around them.
    ReplyText r(static_cast<size_t>(got) * 2 + 256);
    if (!r.ok()) return debug_reply_error(id, "alloc failed");
    r.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%d,\"hex\":\"", id, slot, offset,
          static_cast<int>(got));
    for (uint32_t i = 0; i < got; i++) r.add("%02x", bytes[i]);
    r.add("\"}");
    r.send();
}

// Sends closed transactions oldest first, then the one still open, if there is one. "count" is the
// number of ring entries looked at and "emitted" the number that passed the slot filter, the open
// one included, so the two can differ either way.
void cmd_card_txn_dump(int id, const char* line) {
    const int count = trace_get_count(line, "count", 16, 1, 65536);
    const int slot = json_get_int(line, "slot", -1);
    const void* raw = nullptr;
    uint32_t index = 0, open = 0;
    const uint32_t total = sio_get_card_txns(&raw, &index, &open);
    const auto* ring = static_cast<const SioCardTxn*>(raw);
    // The running total may exceed what the ring holds, so it is limited to the ring size, and
    // then to the requested count. A null ring gives 0 and the loop below is skipped.
    uint32_t n = ring ? (total < kSioTxnRing ? total : kSioTxnRing) : 0;
    if (static_cast<uint32_t>(count) < n) n = static_cast<uint32_t>(count);
    const SioCardTxn* live = open ? sio_get_card_txn_live() : nullptr;
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%d,\"entries\":[", id,
        total, trace_flag(live != nullptr), slot, static_cast<int>(n));
    int emitted = 0;
    for (uint32_t i = 0; i < n; i++) {
        // `index` is taken as the slot after the newest record, so `index - n` is the oldest one
        // wanted. Adding the ring size undoes the unsigned wrap when n is larger than index: index
        // 3 with n 5 starts two slots before the ring's end.
        const SioCardTxn& t = ring[(index - n + kSioTxnRing + i) % kSioTxnRing];
        if (slot >= 0 && t.slot != slot) continue;
        if (emitted) debug_server_send_line(",");
        send_txn(t, false);
        emitted++;
    }
    // The open transaction is not part of the ring, so it has to pass the slot filter separately.
    // It goes last because it is the newest, marked "live":true.
    if (live && (slot < 0 || live->slot == slot)) {
        if (emitted) debug_server_send_line(",");
        send_txn(*live, true);
        emitted++;
    }
    debug_server_send_fmt("],\"emitted\":%d}", emitted);
}

void cmd_card_read_summary(int id, const char*) {
    const CardReadSummaryRecord* table = nullptr;
    const uint32_t count = card_read_summary_get(&table);
    ReplyText r(16384);
    if (!r.ok()) return debug_reply_error(id, "oom");
    r.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":%d,\"entries\":[", id, count, kCardReadSummaryCap);
    // Starts another entry only while at least 513 of the 16384 bytes are left, which leaves room
    // for that entry and the closing brackets, so the JSON stays complete.
    for (uint32_t i = 0; i < count && r.size() <= 15871; i++) {
        const CardReadSummaryRecord& e = table[i];
        char peek[33];
        // Each call writes two digits and a terminator that the next call overwrites; after the
        // last, 32 digits and one terminator fill the 33 bytes exactly.
        for (int b = 0; b < 16; b++) std::snprintf(peek + b * 2, 3, "%02X", e.data_peek[b]);
        r.add(
            "%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
            "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
            "\"data_peek\":\"%s\"}",
            i ? "," : "", ull(e.seq), ull(e.cycle), e.slot, e.command, e.sector, e.checksum, e.data_index,
            e.current_func, e.last_store_pc, e.dest, peek);
    }
    r.add("]}");
    r.send();
}

void cmd_card_read_summary_reset(int id, const char*) {
    card_read_summary_reset();
    trace_reply_ok(id);
}

// Shows the newest writes in the order they happened. "total_seq" is the recorder's running
// number, "avail" what it still holds, and "count" the smaller of the request and that.
void cmd_card_data_writes(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, static_cast<int>(kCardDataWritesRing));
    const CardDataWriteRecord* ring = nullptr;
    uint64_t total = 0;
    uint32_t head = 0;
    const uint32_t held = card_data_writes_get(&ring, &total, &head);
    const uint32_t n = static_cast<uint32_t>(count) < held ? static_cast<uint32_t>(count) : held;
    ReplyText r(65536);
    if (!r.ok()) return debug_reply_error(id, "oom");
    r.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%d,\"entries\":[", id, ull(total), held,
          static_cast<int>(n));
    // Stops opening entries once fewer than 513 of the 65536 bytes remain, so the closing text
    // still fits. A large count can therefore yield fewer entries than the "count" member says.
    for (uint32_t i = 0; i < n && r.size() < 65024; i++) {
        const CardDataWriteRecord& e = ring[(head - n + kCardDataWritesRing + i) % kCardDataWritesRing];
        r.add(
            "%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
            "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
            i ? "," : "", ull(e.seq), ull(e.cycle), e.addr, e.value, e.width, e.card_state, e.data_index, e.slot,
            e.store_pc, e.func);
    }
    r.add("]}");
    r.send();
}

void cmd_card_data_writes_reset(int id, const char*) {
    card_data_writes_reset();
    trace_reply_ok(id);
}

// Lists the newest hand-off events oldest first, and says whether the log is armed. The count is
// limited by both the ring's capacity and the number of events recorded so far.
void cmd_card_handoff(int id, const char* line) {
    uint32_t index = 0, total = 0;
    const SioCardHandoff* ring = sio_get_card_handoff(&index, &total);
    const uint32_t cap = sio_card_handoff_cap();
    int count = json_get_int(line, "count", 64);
    if (count < 0) count = 0;
    if (static_cast<uint32_t>(count) > cap) count = static_cast<int>(cap);
    if (static_cast<uint32_t>(count) > total) count = static_cast<int>(total);
    // With no ring the loop does not run, so neither the null pointer nor the modulo by `cap` is
    // ever evaluated.
    if (!ring) count = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
                          sio_card_handoff_armed() ? 1 : 0, static_cast<int>(total), count);
    for (int i = 0; i < count; i++) {
        // Adding `cap` before subtracting keeps the unsigned sum from wrapping. With cap 8, index
        // 2 and count 5 the slots are 5, 6, 7, 0, 1.
        const SioCardHandoff& h = ring[(index + cap - static_cast<uint32_t>(count) + static_cast<uint32_t>(i)) % cap];
        if (i) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
            "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
            handoff_kind_name(h.kind), h.value, h.i_mask, h.last_store_pc, h.func_addr, h.ctrl, h.stat, h.card_state,
            ull(h.cycle));
    }
    debug_server_send_line("]}");
}

// Pages through the card-manager ring. "before" is an exclusive upper sequence, so a client can
// pass the lowest sequence it has received to get the records before it; "newest" only changes the
// order.
void cmd_card_mgr_trace(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, static_cast<int>(kCardMgrRing));
    const bool newest = json_get_int(line, "newest", 0) != 0;
    const int before = json_get_int(line, "before", -1);
    const uint64_t total = s_card_mgr_trace_seq;
    // A missing or negative "before", or one at or past the total, means the end of the trace. A
    // value of 0 leaves an empty range.
    const uint64_t end = before >= 0 && static_cast<uint64_t>(before) < total ? static_cast<uint64_t>(before) : total;
    const uint64_t oldest = ring_oldest_seq(total, kCardMgrRing);
    const uint64_t span = end > oldest ? end - oldest : 0;
    // Without an allocated ring n is 0, and the reply is a normal one with an empty list.
    const uint64_t n = s_card_mgr_trace ? (span < static_cast<uint64_t>(count) ? span : count) : 0;
    // Allows 688 bytes per record and 256 for the frame. The loop uses the same figures to check
    // that a whole record still fits, so they must change together.
    ReplyText r(n * 688 + 256);
    if (!r.ok()) return debug_reply_error(id, "oom");
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, ull(total), ull(oldest));
    bool any = false;
    for (uint64_t i = 0; i < n && r.size() + 688 <= n * 688 + 256; i++) {
        // With end 10 and n 3, newest first gives 9, 8, 7 and the default gives 7, 8, 9: the same
        // records in either order.
        const uint64_t seq = newest ? end - 1 - i : end - n + i;
        const CardMgrRecord& e = s_card_mgr_trace[seq & 0xFFFF];
        // A slot whose stored number differs is passed over. This is why the comma depends on
        // `any` and not on i.
        if (e.seq != seq) continue;
        r.add(
            "%s{\"seq\":%llu,\"src\":%u,\"rep\":%u,\"frame\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
            "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
            "\"v0\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\"",
            any ? "," : "", ull(e.seq), e.src, e.rep, e.frame, e.func, e.pc, e.ra, e.a0, e.a1, e.a2, e.a3, e.v0, e.t0,
            e.t1);
        for (int w = 0; w < 24; w++) r.add(",\"%s\":\"0x%08X\"", kWatchedNames[w], e.watched[w]);
        r.add("}");
        any = true;
    }
    r.add("]}");
    r.send();
}

void cmd_card_mgr_clear(int id, const char*) {
    ring_zero(s_card_mgr_trace, kCardMgrRing);
    // Reset together with the records; a total left at its old value would make the dump look for
    // sequences that were just wiped.
    s_card_mgr_trace_seq = 0;
    trace_reply_ok(id);
}

// Answers in the form of a trace dump with a fixed total of 0 and an empty list. The count is only
// capped at 65536 and echoed back.
void cmd_card_trace_dump(int id, const char* line) {
    int count = json_get_int(line, "count", 200);
    if (count > 65536) count = 65536;
    char text[32];
    // Only whether one of the two keys was found matters; the text read into the buffer is not
    // used afterwards.
    const bool filtered =
        json_get_str(line, "addr_lo", text, sizeof text) || json_get_str(line, "addr_hi", text, sizeof text);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[]}", id,
                          0ull, count, filtered ? 1 : 0);
}
