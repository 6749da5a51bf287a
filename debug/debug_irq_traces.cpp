// Interrupt delivery and event-callback traces: the interrupt-context ring, the exception
// counters, the 0x79D44 store ring, the I_MASK write trace and the BIOS event table snapshots.
#include <cstdlib>
#include <cstring>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "psx/code_guard.h"
#include "psx/cpu_state.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mmio.h"

EvcbSnapshot* s_evcb_ring = nullptr;
uint64_t s_evcb_ring_seq = 0, s_evcb_ring_entry_count = 0, s_evcb_ring_exit_count = 0, s_evcb_unwound_count = 0;
int s_evcb_pending_active = 0;

namespace {

const char* const kSourceNames[12] = {"vblank", "gpu",  "cdrom", "dma",  "tmr0",     "tmr1",
                                      "tmr2",   "sio0", "sio1",  "spu",  "lightpen", "sw"};

uint32_t read_le_word(uint32_t addr) {
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v |= (psx_read_byte(addr + i) & 0xFF) << (8 * i);
    return v;
}

// One snapshot in pieces, each its own line.
void emit_evcb_snapshot_json(const EvcbSnapshot& s) {
    debug_server_send_fmt(
        "{\"seq\":%llu,\"fn_entry_seq\":%llu,\"tag\":\"%s\",\"evcb_base\":\"0x%08X\",\"evcb_total_bytes\":%u,"
        "\"entry_count\":%u,\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"v0\":\"0x%08X\",\"counter_7514\":%u,"
        "\"flag_755A\":\"0x%08X\",\"flag_75C0\":\"0x%08X\",\"frame\":%u,\"entries\":[",
        static_cast<unsigned long long>(s.seq), static_cast<unsigned long long>(s.fn_entry_seq),
        s.tag == 0 ? "entry" : "exit", s.evcb_base, s.evcb_total_bytes, s.entry_count, s.a0, s.a1, s.v0,
        s.counter_7514, s.flag_755a, s.flag_75c0, s.frame);
    const uint32_t n = s.entry_count < 32 ? s.entry_count : 32;
    for (uint32_t i = 0; i < n; i++) {
        if (i) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"i\":%u,\"class\":\"0x%08X\",\"status\":\"0x%08X\",\"spec\":\"0x%08X\",\"mode\":\"0x%08X\","
            "\"fhandler\":\"0x%08X\"}",
            i, s.entries[i][0], s.entries[i][1], s.entries[i][2], s.entries[i][3], s.entries[i][4]);
    }
    debug_server_send_line("]}");
}

}  // namespace

void debug_irq_trace_startup() {
    if (!s_evcb_ring) s_evcb_ring = static_cast<EvcbSnapshot*>(std::calloc(kEvcbRingCapacity, sizeof(EvcbSnapshot)));
    s_evcb_ring_seq = s_evcb_ring_entry_count = s_evcb_ring_exit_count = s_evcb_unwound_count = 0;
    s_evcb_pending_active = 0;
}

void evcb_take_snapshot(EvcbSnapshot* out) {
    std::memset(out, 0, sizeof *out);
    out->seq = out->fn_entry_seq = ~0ull;
    out->evcb_base = read_le_word(0x120);
    out->evcb_total_bytes = read_le_word(0x124);
    const CPUState* cpu = debug_cpu_ptr;
    if (cpu) {
        out->a0 = cpu->gpr[4];
        out->a1 = cpu->gpr[5];
        out->v0 = cpu->gpr[2];
    }
    out->counter_7514 = read_le_word(0x7514);
    out->flag_755a = psx_read_byte(0x755A) & 0xFF;
    out->flag_75c0 = read_le_word(0x75C0);
    out->frame = static_cast<uint32_t>(s_frame_count);
    const uint32_t size = out->evcb_total_bytes;
    const uint32_t wanted = size > 923 ? 32 : size / 28;
    const uint32_t base = out->evcb_base & g_psx_ram_mask & 0x7FFFFFu;
    uint32_t n = 0;
    for (; n < wanted; n++) {
        const uint32_t at = base + n * 28;
        if (at + 28 > g_psx_ram_size) break;
        for (int w = 0; w < 5; w++) out->entries[n][w] = read_le_word(at + 4 * w);
    }
    out->entry_count = n;
}

void cmd_irqctx_ring(int id, const char* line) {
    const int frame_lo = json_get_int(line, "frame_lo", -1), frame_hi = json_get_int(line, "frame_hi", -1);
    const int count = trace_get_count(line, "count", 128, 1, 4096);
    const uint64_t total = g_irqctx_seq;
    const uint64_t held = ring_available(total, kIrqCtxRingSize);
    const uint64_t n = static_cast<uint64_t>(count) < held ? static_cast<uint64_t>(count) : held;
    const size_t budget = n * 480;
    ReplyText t(budget + 512);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && t.size() < budget; seq++) {
        const IrqCtxRecord& r = g_irqctx_ring[seq % kIrqCtxRingSize];
        if (frame_lo >= 0 && r.frame < static_cast<uint32_t>(frame_lo)) continue;
        if (frame_hi >= 0 && r.frame > static_cast<uint32_t>(frame_hi)) continue;
        t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"vblank\":%u,\"d44\":\"0x%08X\",\"cdrom_active\":%u,"
              "\"dma_depth\":%d,\"sr\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"take_pc\":\"0x%08X\","
              "\"real_epc\":\"0x%08X\",\"exit_pc\":\"0x%08X\",\"exit_reason\":%u,\"same_thread\":%u,\"restored\":%u,"
              "\"v0_exit\":\"0x%08X\",\"v0_saved\":\"0x%08X\",\"v1_exit\":\"0x%08X\",\"v1_saved\":\"0x%08X\","
              "\"ra_exit\":\"0x%08X\",\"ra_saved\":\"0x%08X\",\"redirects\":%u,\"entry_sp\":\"0x%08X\",\"pump_site\":%u,"
              "\"exit_cycle\":%llu}",
              emitted ? "," : "", static_cast<unsigned long long>(r.seq),
              static_cast<unsigned long long>(r.entry_cycle), r.frame, r.vblank_pending, r.title_word,
              r.cdrom_dma_active, static_cast<int32_t>(r.dma_exec_depth), r.sr, r.i_stat, r.i_mask, r.candidate_pc,
              r.epc, r.exit_pc, r.exit_reason, r.same_thread, r.restored, r.v0_exit, r.v0_saved, r.v1_exit,
              r.v1_saved, r.ra_exit, r.ra_saved, r.restore_escapes, r.sp_entry, r.resume_site,
              static_cast<unsigned long long>(r.exit_cycle));
        emitted++;
    }
    t.add("],\"emitted\":%d}", emitted);
    t.send();
}

void cmd_irq_exc_stats(int id, const char*) {
    ReplyText t(2048);
    if (!t.ok()) return debug_reply_error(id, "oom");
    t.add("{\"id\":%d,\"ok\":true,\"cycle\":%llu,\"frame\":%llu,\"deliveries\":%llu,\"exits\":%llu,\"exc_cycles\":%llu,"
          "\"src\":{",
          id, static_cast<unsigned long long>(psx_get_cycle_count()), static_cast<unsigned long long>(s_frame_count),
          static_cast<unsigned long long>(g_irqctx_seq), static_cast<unsigned long long>(g_exc_exits_total),
          static_cast<unsigned long long>(g_exc_cycles_total));
    for (int i = 0; i < 12; i++)
        t.add("%s\"%s\":{\"n\":%llu,\"cyc\":%llu}", i ? "," : "", kSourceNames[i],
              static_cast<unsigned long long>(g_exc_src_deliveries[i]),
              static_cast<unsigned long long>(g_exc_src_cycles[i]));
    t.add("}}");
    t.send();
}

void cmd_d44_ring(int id, const char*) {
    ReplyText t(8192);
    if (!t.ok()) return debug_reply_error(id, "oom");
    const uint64_t total = g_d44_seq;
    const uint64_t n = total < 32 ? total : 32;
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
    for (uint64_t seq = total - n; seq < total && t.size() < 7936; seq++) {
        const D44Record& r = g_d44_ring[seq % 32];
        t.add("%s{\"seq\":%llu,\"frame\":%u,\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"store_pc\":\"0x%08X\","
              "\"dma_depth\":%d,\"dma_ch\":%d,\"dma_madr\":\"0x%08X\",\"dma_bcr\":\"0x%08X\"}",
              seq == total - n ? "" : ",", static_cast<unsigned long long>(r.seq), r.frame, r.previous, r.value, r.pc,
              static_cast<int32_t>(r.dma_depth), static_cast<int32_t>(r.dma_channel), r.madr, r.bcr);
    }
    t.add("]}");
    t.send();
}

void cmd_imask_trace(int id, const char* line) {
    uint32_t index = 0, total = 0;
    const ImaskTraceRecord* ring = memory_get_imask_trace(&index, &total);
    int count = json_get_int(line, "count", 64);
    const bool only_b7c = json_get_int(line, "only_b7c", 0) != 0;
    const uint32_t held = total < uint32_t(kImaskTraceSize) ? total : uint32_t(kImaskTraceSize);
    count = count < 1 ? 1 : count;
    // A trace with no writes examines nothing rather than an empty slot.
    if (static_cast<uint32_t>(count) > held) count = static_cast<int>(held);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"bit7_sets\":%d,\"bit7_clears\":%d,\"total\":%d,\"count\":%d,\"entries\":[", id,
        static_cast<int>(memory_get_imask_bit7_set_count()), static_cast<int>(memory_get_imask_bit7_clear_count()),
        static_cast<int>(total), count);
    bool first = true;
    for (int i = 0; i < count; i++) {
        const ImaskTraceRecord& r = ring[(index + kImaskTraceSize - count + i) % kImaskTraceSize];
        if (only_b7c && !r.bit7_off) continue;
        if (!first) debug_server_send_line(",");
        debug_server_send_fmt(
            "{\"old\":\"0x%03X\",\"new\":\"0x%03X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"w\":%d,\"b7s\":%d,\"b7c\":%d,"
            "\"exc\":%d}",
            r.old_mask, r.new_mask, r.func_addr, r.store_pc, r.width_bits, r.bit7_on, r.bit7_off, r.in_exception);
        first = false;
    }
    debug_server_send_line("]}");
}

void cmd_evcb_snapshot(int id, const char*) {
    if (!debug_cpu_ptr) return debug_reply_error(id, "no cpu ptr");
    EvcbSnapshot s;
    evcb_take_snapshot(&s);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"snapshot\":", id);
    emit_evcb_snapshot_json(s);
    debug_server_send_line("}");
}

void cmd_evcb_walk_dump(int id, const char* line) {
    if (!s_evcb_ring) return debug_reply_error(id, "evcb ring not allocated");
    const int count = trace_get_count(line, "count", 8, 1, 4096);
    const uint64_t total = s_evcb_ring_seq;
    uint64_t shown = ring_available(total, kEvcbRingCapacity);
    if (shown > static_cast<uint64_t>(count)) shown = static_cast<uint64_t>(count);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"shown\":%d,\"snapshots\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(s_evcb_ring_entry_count),
        static_cast<unsigned long long>(s_evcb_ring_exit_count), static_cast<int>(shown));
    for (uint64_t seq = total - shown; seq < total; seq++) {
        if (seq != total - shown) debug_server_send_line(",");
        emit_evcb_snapshot_json(s_evcb_ring[seq % kEvcbRingCapacity]);
    }
    debug_server_send_line("]}");
}

void cmd_evcb_walk_stats(int id, const char*) {
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"total\":%llu,\"entry_count\":%llu,\"exit_count\":%llu,\"unwound_count\":%llu,"
        "\"pending_active\":%d,\"ring_cap\":%u,\"max_entries\":%d}",
        id, static_cast<unsigned long long>(s_evcb_ring_seq), static_cast<unsigned long long>(s_evcb_ring_entry_count),
        static_cast<unsigned long long>(s_evcb_ring_exit_count), static_cast<unsigned long long>(s_evcb_unwound_count),
        s_evcb_pending_active, kEvcbRingCapacity, 32);
}
