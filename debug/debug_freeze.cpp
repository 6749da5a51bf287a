// The freeze watchdog's side of the debug server: the ring tails of a freeze dump and the
// freeze_check command.
#include <cstdio>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "debug/signal_text.h"
#include "debug/trace_reply.h"
#include "debug/trace_rings.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/dirty_ram_logs.h"
#include "psx/exceptions.h"
#include "psx/interrupts.h"
#include "psx/precise_slicing.h"
#include "psx/sio.h"

namespace {
using ull = unsigned long long;

// The newest min(total, capacity, cap) sequence numbers, oldest first.
template <class Emit>
void tail(SigText& out, uint64_t total, uint64_t capacity, unsigned cap, Emit emit) {
    uint64_t n = ring_available(total, capacity);
    if (n > cap) n = cap;
    out.put("[");
    for (uint64_t i = 0; i < n; ++i) {
        if (i) out.put(",");
        emit(total - n + i);
    }
    out.put("]");
}
}  // namespace

void debug_server_freeze_dump_wtrace_all_json(SigText& out, unsigned cap) {
    if (!s_wtrace_all) return out.put("[]");
    tail(out, s_wtrace_all_seq, kWtraceAllCapacity, cap, [&](uint64_t seq) {
        const WtraceAllRecord& r = s_wtrace_all[seq % kWtraceAllCapacity];
        out.fmt("{\"seq\":%llu,\"addr\":\"0x%08X\",\"new\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"frame\":%u,"
                "\"w\":%u}",
                ull(r.seq), r.addr, r.new_value, r.pc, r.ra, r.frame, unsigned(r.width));
    });
}

void debug_server_freeze_dump_wtrace_json(SigText& out, unsigned cap) {
    if (!s_wtrace) return out.put("[]");
    tail(out, s_wtrace_seq, kWtraceCapacity, cap, [&](uint64_t seq) {
        const WtraceRecord& r = s_wtrace[seq % kWtraceCapacity];
        out.fmt("{\"seq\":%llu,\"addr\":\"0x%08X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"ra\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"cpu_pc\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\","
                "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\","
                "\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u,\"w\":%u}",
                ull(r.seq), r.addr, r.old_value, r.new_value, r.ra, r.func, r.pc, r.cpu_pc, r.sp, r.v0, r.v1, r.a0,
                r.a1, r.a2, r.a3, r.t0, r.t1, r.frame, unsigned(r.width));
    });
}

// The frame recorder and the SIO PC trace are not fed in this program.
void debug_server_freeze_dump_frame_history_json(SigText& out, unsigned) { out.put("[]"); }
void debug_server_freeze_dump_sio_pc_json(SigText& out, unsigned) { out.put("[]"); }

// The dirty-block log keeps its newest entry only.
void debug_server_freeze_dump_dirty_block_json(SigText& out, unsigned cap) {
    const DirtyBlockLogRecord r = g_dirty_ram_block_log;
    if (!g_dirty_ram_block_log_seq || cap == 0) return out.put("[]");
    out.fmt("[{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
            "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"frame\":%u}]",
            ull(r.sequence), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.sp, r.frame);
}

void debug_server_freeze_dump_thread_trace_json(SigText& out, unsigned cap) {
    tail(out, s_thread_trace_seq, kThreadTraceCapacity, cap, [&](uint64_t seq) {
        const ThreadTraceRecord& r = s_thread_trace[seq % kThreadTraceCapacity];
        out.fmt("{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"current_tcb\":\"0x%08X\",\"target_tcb\":\"0x%08X\","
                "\"current_state\":%u,\"target_state\":%u,\"target_pc\":\"0x%08X\",\"func\":\"0x%08X\","
                "\"store_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                "\"in_exc\":%u}",
                ull(r.seq), r.kind, thread_kind_name(r.kind), r.current_tcb, r.target_tcb, r.current_state,
                r.target_state, r.target_pc, r.func, r.store_pc, r.ra, r.sp, r.a[0], r.a[1], r.sr, r.epc, r.i_stat,
                r.i_mask, r.frame, unsigned(r.in_exc));
    });
}

void debug_server_freeze_dump_restore_trace_json(SigText& out, unsigned cap) {
    tail(out, s_restore_trace_seq, kRestoreTraceCapacity, cap, [&](uint64_t seq) {
        const RestoreTraceRecord& r = s_restore_trace[seq % kRestoreTraceCapacity];
        static const char* const names[] = {"unknown", "restore_escape", "rfe_escape", "restore_resume", "rfe_resume"};
        out.fmt("{\"seq\":%llu,\"kind\":%u,\"name\":\"%s\",\"jmp\":%u,\"target\":\"0x%08X\",\"cpu_pc\":\"0x%08X\","
                "\"func\":\"0x%08X\",\"store_pc\":\"0x%08X\",\"byte_seq\":%u,\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                "\"sr\":\"0x%08X\",\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"frame\":%u,"
                "\"in_exc\":%u}",
                ull(r.seq), r.kind, names[r.kind <= 4 ? r.kind : 0], r.jmp, r.target, r.cpu_pc, r.func, r.store_pc,
                r.byte_seq, r.ra, r.sp, r.sr, r.epc, r.i_stat, r.i_mask, r.frame, unsigned(r.in_exc));
    });
}

void debug_server_freeze_dump_fn_entry_json(SigText& out, unsigned cap) {
    if (!s_fn_entry) return out.put("[]");
    tail(out, s_fn_entry_seq, kFnRingCapacity, cap, [&](uint64_t seq) {
        const FnEntryRecord& r = s_fn_entry[seq % kFnRingCapacity];
        out.fmt("{\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                ull(r.seq), r.func, r.ra, r.a0, r.a1, r.a2, r.a3, r.t1, r.frame);
    });
}

void cmd_freeze_check(int id, const char* line) {
    const int window = freeze_check_window(json_get_int(line, "window", 256));
    static char reply[8192];
    SigText t{reply, sizeof reply, 0};
    uint64_t checks = 0, cooldown = 0, entries = 0, reentry = 0;
    uint32_t dispatch = 0, in_exc = 0;
    psx_get_freeze_diag(&checks, &dispatch, &in_exc, &cooldown, &entries, &reentry);
    uint32_t pending = 0, card = 0;
    int32_t countdown = 0;
    uint16_t stat = 0, ctrl = 0;
    sio_get_freeze_diag(&pending, &countdown, &stat, &ctrl, &card);
    t.fmt("{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
          "\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%llu,\"exception_entries\":%llu,"
          "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%u,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
          "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%u,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",",
          id, g_debug_current_func_addr, g_debug_last_store_pc, ull(checks), dispatch, in_exc, ull(cooldown),
          ull(entries), ull(reentry), pending, int(countdown), stat, ctrl, card, interrupts_get_i_stat(),
          interrupts_get_i_mask());
    t.fmt("\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":0,"
          "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":%llu,"
          "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
          "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
          "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":%u,\"slice_istat\":\"0x%08X\","
          "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%llu,",
          g_async_rfe_resume_pc, g_dirty_safe_resume_pc, ull(g_async_rfe_fire_count), ull(g_sentinel_reach_dirty),
          ull(g_sentinel_reach_traps), ull(g_sentinel_reach_async), ull(g_dirty_ram_blocks_run),
          ull(g_dirty_ram_insns_run), ull(g_dirty_ram_aborts), ull(g_dirty_ram_guard_yields), ull(g_slice_fired),
          ull(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc, g_slice_last_first_insn,
          g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
          ull(g_slice_entry_deliverable));
    const void* irq_ring = nullptr;
    uint32_t irq_index = 0;
    const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_index);
    t.fmt("\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,"
          "\"mc_read_done\":%u,\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,"
          "\"step_count\":0,\"run_to\":0,\"client_connected\":%d,\"window\":%d,",
          ull(s_fn_entry_seq), sio_irq_total, sio_get_seq(), sio_get_mc_max_state(), sio_get_mc_abort_count(),
          sio_get_mc_read_done(), sio_get_tx_writes(), ull(psx_get_cycle_count()), ull(s_frame_count),
          debug_server_is_connected() ? 1 : 0, window);
    // The window over the function-entry trace and its 16-entry histogram.
    const uint64_t total = s_fn_entry ? s_fn_entry_seq : 0;
    uint64_t n = ring_available(total, kFnRingCapacity);
    if (n > uint64_t(window)) n = uint64_t(window);
    uint32_t lo = 0, hi = 0, funcs[16] = {}, counts[16] = {};
    int used = 0;
    for (uint64_t seq = total - n; seq < total; ++seq) {
        const uint32_t f = s_fn_entry[seq % kFnRingCapacity].func;
        if (seq == total - n || f < lo) lo = f;
        if (seq == total - n || f > hi) hi = f;
        int i = 0;
        while (i < used && funcs[i] != f) ++i;
        if (i < used) {
            ++counts[i];
        } else if (used < 16) {
            funcs[used] = f;
            counts[used++] = 1;
        } else {
            int low = 0;
            for (int k = 1; k < 16; ++k)
                if (counts[k] < counts[low]) low = k;
            if (counts[low] <= 1) {
                funcs[low] = f;
                counts[low] = 1;
            }
        }
    }
    const PcZeroLatch& z = g_pczero;
    t.fmt("\"recent_func_min\":\"0x%08X\",\"recent_func_max\":\"0x%08X\",\"recent_total\":%llu,"
          "\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\",\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,"
          "\"pczero_async_rfe\":\"0x%08X\",\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":%llu,"
          "\"nestgate_rfepend\":%llu,\"nestgate_escreason\":%llu,\"nestgate_iec\":%llu,\"hist\":[",
          lo, hi, ull(n), ull(z.count), z.entry_pc, z.ra, z.in_exception, z.async_resume_pc, z.resume_ctx_pc,
          ull(g_nestgate_depth), ull(g_nestgate_rfepend), ull(g_nestgate_escreason), ull(g_nestgate_iec));
    // Highest count first; equal counts keep their order.
    int order[16];
    for (int i = 0; i < used; ++i) order[i] = i;
    for (int i = 1; i < used; ++i)
        for (int k = i; k > 0 && counts[order[k]] > counts[order[k - 1]]; --k) {
            const int tmp = order[k];
            order[k] = order[k - 1];
            order[k - 1] = tmp;
        }
    for (int i = 0; i < used && t.len < 8128 - 64; ++i)
        t.fmt("%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "", funcs[order[i]], counts[order[i]]);
    t.put("]}");
    debug_server_send_line(reply);
}
