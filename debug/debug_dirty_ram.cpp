// Dirty-RAM diagnostics: the RAM-code interpreter's counters, its per-PC table, the code guards'
// bitmaps, its three one-record logs and their dump files, and the instruction-freeze trigger.
#include <cstdio>
#include <cstring>
#include <string>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "platform/atomic_file.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/dirty_ram_logs.h"
#include "psx/mips_decode.h"

namespace {

using ull = unsigned long long;

constexpr size_t kStatsReplySize = 65536;
// Table rows stop being added once the reply reaches this size. That is 2048 bytes below the full
// buffer, kept back for the totals, bitmaps and text counters that follow the rows.
constexpr size_t kStatsPerPcBudget = 63488;

// A half-open [lo, hi) filter over two address fields (missing: 0 and 0xFFFFFFFF).
struct Range {
    // The defaults are in place before the constructor body runs, and a key that is absent leaves
    // its bound as it was. A filter with neither key therefore runs from 0 to 0xFFFFFFFF.
    uint32_t lo = 0, hi = 0xFFFFFFFFu;
    Range(const char* line, const char* lo_key, const char* hi_key) {
        trace_get_hex(line, lo_key, &lo);
        trace_get_hex(line, hi_key, &hi);
    }
    // hi is excluded: lo 0x80010000 with hi 0x80010004 accepts the one instruction at 0x80010000.
    // When lo is equal to or above hi, nothing passes.
    bool pass(uint32_t v) const { return v >= lo && v < hi; }
};

void add_bitmap(ReplyText& t, const char* key, uint32_t (*word)(uint32_t), uint32_t count) {
    t.add(",\"%s\":[", key);
    // One element takes at most 13 bytes, so stopping 64 bytes short of the end leaves room for
    // the closing brackets. In a nearly full reply the array can therefore hold fewer than count
    // words.
    for (uint32_t i = 0; i < count && t.size() + 64 < kStatsReplySize; i++) t.add("%s\"0x%08X\"", i ? "," : "", word(i));
    t.add("]");
}

void add_insn_entry(ReplyText& t, const DirtyInsnLogRecord& r) {
    t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
          "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
          "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
          "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\","
          "\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\",\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\","
          "\"frame\":%u,\"transferred\":%u}",
          ull(r.sequence), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0, r.v1, r.a0,
          r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode,
          r.frame, unsigned(r.transferred));
}

// One of the three log commands: the single record when it was written and passes.
template <class Emit>
void log_reply(int id, size_t capacity, uint64_t total, const char* lo_key, const char* hi_key, const Range& range,
               bool pass, const char* extra, Emit emit) {
    // The capacity is chosen by each caller. If the text buffer cannot be had, the client gets an
    // error and emit is not run.
    ReplyText t(capacity);
    if (!t.ok()) return debug_reply_error(id, "oom");
    // A total of 0 means the record has not been written yet, so its fields must not be shown. The
    // reply keeps the cases apart: available 0 means no record, while available 1 with emitted 0
    // means the filter rejected it.
    const bool emitted = total > 0 && pass;
    // The key names are passed in so that the reply echoes the filter under the names used in the
    // request. extra goes in directly after a value, so it must be empty or begin with its own
    // comma.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"%s\":\"0x%08X\",\"%s\":\"0x%08X\"%s,\"entries\":[", id,
          ull(total), total > 0 ? 1 : 0, lo_key, range.lo, hi_key, range.hi, extra);
    if (emitted) emit(t);
    t.add("],\"emitted\":%d}", emitted ? 1 : 0);
    t.send();
}

// Writes a dump file of zero or one record; the reply names the file and the count.
void dump_file_reply(int id, const char* line, const char* fallback, const std::string& record) {
    char path[512];
    // A request without a path writes to the command's default file name.
    if (!json_get_str(line, "path", path, sizeof path)) std::snprintf(path, sizeof path, "%s", fallback);
    std::string target, refusal;
    // An empty record gives "[]", so the file is a valid JSON array even when nothing has been
    // logged.
    const std::string text = "[" + record + "]\n";
    // The write is attempted only if the path was accepted, as the second test is skipped when the
    // first fails. Both steps put their reason in refusal, so either failure goes out as "open
    // failed" with the reason in detail.
    if (!debug_output_target(path, ".json", target, refusal) || !platform::atomic_write_file(target, text, refusal)) {
        char detail[1024];
        json_escape_string(detail, sizeof detail, refusal.c_str());
        return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"open failed\",\"detail\":\"%s\"}", id, detail);
    }
    char path_json[1024];
    json_escape_string(path_json, sizeof path_json, path);
    // The client gets back the path it asked for, or the default, and not the resolved target.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s\",\"entries\":%d}", id, path_json, record.empty() ? 0 : 1);
}

}  // namespace

void cmd_dirty_ram_stats(int id, const char* line) {
    Range range(line, "lo", "hi");
    // Dropping the top three bits makes the mirrored segments compare equal: 0x80010000 and
    // 0xA0010000 both become 0x00010000. The table's addresses are masked the same way before the
    // test, and the default hi becomes 0x1FFFFFFF.
    range.lo &= 0x1FFFFFFFu;
    range.hi &= 0x1FFFFFFFu;
    const int skip_request = json_get_int(line, "skip", 0);
    // A negative skip counts as 0. Cast directly to unsigned it would become enormous and hide
    // every row.
    const uint64_t skip = skip_request > 0 ? uint64_t(skip_request) : 0;
    ReplyText t(kStatsReplySize);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
          "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
          id, ull(g_dirty_ram_blocks_run), ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts),
          ull(g_dirty_ram_guard_yields), ull(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap_word(0));
    uint64_t matching = 0, emitted = 0;
    for (uint32_t i = 0; i < kDirtyPcTableSize; i++) {
        const DirtyPcEntry& e = g_dirty_ram_pc_table[i];
        // Slots with a zero pc or no dispatches are passed over before counting, so they affect
        // neither the total nor the paging.
        if (e.pc == 0 || e.dispatches == 0 || !range.pass(e.pc & 0x1FFFFFFFu)) continue;
        // The increment must stay in the first test, so that a match is counted whether or not it
        // is printed. With skip 2 and five matches, the first two are passed over and three are
        // emitted. A full buffer also continues instead of breaking, which keeps per_pc_matching a
        // true total; a client gets its next page by sending skip as skipped plus emitted.
        if (matching++ < skip || t.size() >= kStatsPerPcBudget) continue;
        t.add("%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,"
              "\"ext_ra\":\"0x%08X\"}",
              emitted ? "," : "", e.pc, ull(e.dispatches), ull(e.insns), ull(e.fresh_entries), e.resident_crc,
              unsigned(e.resident_flag), e.caller_ra);
        emitted++;
    }
    // skipped is capped at the number of matches: skip 10 with five matches reports 5.
    t.add("],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%llu", ull(matching),
          ull(skip < matching ? skip : matching), ull(emitted));
    const uint32_t words = dirty_ram_get_bitmap_word_count();
    add_bitmap(t, "dirty_bitmap_words", dirty_ram_get_bitmap_word, words);
    // Zeroed first, so the last-mismatch fields print as zeros if the call fills nothing in.
    TextExactMismatch last{};
    const uint64_t mismatches = dirty_ram_text_exact_mismatch_stats(&last);
    t.add(",\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
          "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
          "\"text_exact_last_live\":\"0x%08X\",\"text_exact_last_ref\":\"0x%08X\"",
          ull(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(), ull(mismatches), last.range_lo,
          last.range_len, last.first_mismatch, last.live, last.ref);
    add_bitmap(t, "text_modified_bitmap_words", dirty_ram_text_modified_bitmap_word, words);
    add_bitmap(t, "text_diverged_bitmap_words", dirty_ram_text_diverged_bitmap_word, words);
    t.add("}");
    t.send();
}

void cmd_dirty_ram_unsupported(int id, const char*) {
    const LastUnsupported& u = g_dirty_ram_last_unsupported;
    char reason[512];
    // The reason pointer may be null, so an empty string takes its place before escaping.
    json_escape_string(reason, sizeof reason, u.reason ? u.reason : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\","
                          "\"entry_ra\":\"0x%08X\",\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\","
                          "\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
                          id, ull(g_dirty_ram_aborts), ull(g_dirty_ram_unsupported_midblock), u.entry_pc, u.entry_ra,
                          u.entry_sp, static_cast<uint32_t>(u.insns), u.pc, u.word, reason);
}

void cmd_dirty_insn_log(int id, const char* line) {
    // Unlike the statistics command, the log commands compare whole addresses without masking. A
    // filter around 0x80010000 does not match a record at 0x00010000, so bounds must use the same
    // segment as the logged address.
    const Range range(line, "pc_lo", "pc_hi");
    const bool changed_only = json_get_int(line, "changed_only", 0) != 0;
    const DirtyInsnLogRecord& r = g_dirty_ram_insn_log;
    // changed_only narrows the range test further: the record must also show a different s0 after
    // the instruction than before it.
    const bool pass = range.pass(r.pc) && (!changed_only || r.before_s0 != r.after_s0);
    log_reply(id, 16u << 20, g_dirty_ram_insn_log_seq, "pc_lo", "pc_hi", range, pass,
              changed_only ? ",\"changed_only\":1" : ",\"changed_only\":0",
              [&](ReplyText& t) { add_insn_entry(t, r); });
}

void cmd_dirty_flow_log(int id, const char* line) {
    const Range range(line, "target_lo", "target_hi");
    const DirtyFlowLogRecord& r = g_dirty_ram_flow_log;
    // The range applies to the target of the transfer, not to the pc it came from. The block log
    // filters on target as well.
    log_reply(id, 2u << 20, g_dirty_ram_flow_log_seq, "target_lo", "target_hi", range, range.pass(r.target), "",
              [&](ReplyText& t) {
                  t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\","
                        "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
                        ull(r.sequence), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
              });
}

void cmd_dirty_block_log(int id, const char* line) {
    const Range range(line, "target_lo", "target_hi");
    const DirtyBlockLogRecord& r = g_dirty_ram_block_log;
    log_reply(id, 4u << 20, g_dirty_ram_block_log_seq, "target_lo", "target_hi", range, range.pass(r.target), "",
              [&](ReplyText& t) {
                  t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\","
                        "\"t2\":\"0x%08X\",\"frame\":%u}",
                        ull(r.sequence), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2, r.frame);
              });
}

void cmd_dirty_insn_dump_file(int id, const char* line) {
    std::string record;
    // With nothing logged, record stays empty, and the helper turns that into an empty array and
    // entries 0. No address filter applies to the dump, and its record leaves out at, k0, k1 and
    // the task fields that the log reply has.
    if (g_dirty_ram_insn_log_seq > 0) {
        const DirtyInsnLogRecord& r = g_dirty_ram_insn_log;
        record = debug_format("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
                     "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\","
                     "\"v0\":\"0x%08X\",\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
                     "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u,"
                     "\"transferred\":%u}",
                     ull(r.sequence), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra, r.v0,
                     r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.frame, unsigned(r.transferred));
    }
    dump_file_reply(id, line, "dirty_insn_log.json", record);
}

void cmd_dirty_block_dump_file(int id, const char* line) {
    std::string record;
    if (g_dirty_ram_block_log_seq > 0) {
        const DirtyBlockLogRecord& r = g_dirty_ram_block_log;
        record = debug_format("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                     "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\","
                     "\"sp\":\"0x%08X\",\"frame\":%u}",
                     ull(r.sequence), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp, r.frame);
    }
    dump_file_reply(id, line, "dirty_block_log.json", record);
}

void cmd_dirty_insn_gate(int id, const char* line) {
    // A bound that is absent from the request keeps its earlier value, so one side can be moved
    // alone, and a request with neither reports the gate as it stands.
    trace_get_hex(line, "lo", &g_insn_gate_lo);
    trace_get_hex(line, "hi", &g_insn_gate_hi);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                          g_insn_gate_hi);
}

void cmd_insn_freeze(int id, const char* line) {
    uint32_t addr = 0;
    // The address survives a request that omits it, while nth falls back to 1 when omitted.
    // Repeating the command without nth therefore does not keep the earlier one.
    if (trace_get_phys(line, "addr", &addr)) g_insn_freeze_addr = addr;
    g_insn_freeze_nth = static_cast<uint32_t>(json_get_int(line, "nth", 1));
    // Clearing the count and the frozen flag re-arms the trigger, so hits from an earlier setting
    // do not count towards the new nth.
    g_insn_freeze_count = 0;
    g_insn_log_frozen = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                          g_insn_freeze_nth);
}

void cmd_insn_freeze_status(int id, const char*) {
    // Reads the trigger's state without changing it, so it can be polled while waiting for frozen
    // to be set.
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%u,"
                          "\"insn_log_seq\":%llu}",
                          id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
                          ull(g_dirty_ram_insn_log_seq));
}

void cmd_insn_freeze_target(int id, const char* line) {
    trace_get_hex(line, "target", &g_insn_freeze_on_target);
    g_insn_log_frozen = 0;
    // The old snapshot is marked invalid along with the unfreezing. Otherwise a snapshot request
    // sent before the new target is hit would return the registers of the previous one as current.
    // The address trigger and its count are left alone.
    g_freeze_snap_valid = 0;
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

void cmd_insn_freeze_snapshot(int id, const char*) {
    ReplyText t(2048);
    if (!t.ok()) return debug_reply_error(id, "oom");
    // The fields are sent whether or not a snapshot has been taken, so a client must look at valid
    // before using the registers. target is the current setting, not part of the snapshot.
    t.add("{\"id\":%d,\"ok\":true,\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
          "\"target\":\"0x%08X\",\"regs\":{",
          id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
    // The names and the saved registers are paired by register number, so both tables must keep
    // the same order of 32 entries.
    for (int i = 0; i < 32; i++)
        t.add("%s\"%s\":\"0x%08X\"", i ? "," : "", mips_decode::kRegisterNames[i], g_freeze_snap_gpr[i]);
    t.add("}}");
    t.send();
}
