/*
 * Samples running totals of GPU, interrupt and guest CPU activity at each VBlank after a state
 * load and logs the differences. Arming clears the stall tables and stores a first baseline; each
 * VBlank then takes a new sample, subtracts the baseline, updates the stall run and replaces the
 * baseline. PCs seen while no GP0 command arrives gather in two tables, printed when drawing
 * resumes or the run ends. The state is file-wide and has no lock, so arming and VBlanks belong on
 * one thread.
 */
#include "host/post_load_probe.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "debug/debug_server.h"
#include "platform/log.h"
#include "psx/cdrom.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/cpu_dispatch.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/gpu.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/video_timing.h"
#include "render/opengl_present.h"

namespace {
constexpr int kVblanks = 300;
// The first counts down to the end of the run, the second numbers the VBlanks from 1. Arming again
// during a run puts both back to the start.
int s_post_load_probe_left = 0, s_post_load_probe_i = 0;
PostLoadStall s_stall;
PostLoadPcTable s_stall_pcs, s_live_pcs;
// The counters have meaning only as a difference between two samples. ms is a steady clock
// reading, so host_ms cannot go negative when the wall clock is set back.
struct Baseline {
    uint64_t gp0, vb_raise, vb_deliver, vb_ack, dirty_blocks, dirty_insns, dirty_pump, cycles, stores, idle_n, idle_cyc;
    uint64_t chk[6];
    double ms;
};
Baseline s_prev;
uint64_t s_gp0_total = 0, s_swap_total = 0, s_skip_total = 0, s_dirty_total = 0;

Baseline take() {
    Baseline b{};
    b.gp0 = gpu_get_gp0_count();
    b.vb_raise = g_vblank_raise_count;
    b.vb_deliver = g_vblank_deliver_count;
    b.vb_ack = g_vblank_ack_count;
    b.dirty_blocks = g_dirty_ram_blocks_run;
    b.dirty_insns = g_dirty_ram_insns_run;
    b.dirty_pump = g_dirty_pump_count;
    b.cycles = psx_get_cycle_count();
    b.stores = g_guest_store_count;
    b.idle_n = g_idle_skip_count;
    b.idle_cyc = g_idle_skip_cycles;
    psx_interrupt_check_path_diag(&b.chk[0], &b.chk[1], &b.chk[2], &b.chk[3], &b.chk[4], &b.chk[5]);
    b.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return b;
}

void dump(const char* what, const PostLoadPcTable& t, const char* tag) {
    char line[512];
    // snprintf returns the length it wanted, not what it wrote, so the loop tests n before
    // computing the space left; past the end, that subtraction would wrap to a huge size.
    int n = std::snprintf(line, sizeof line, "post_load_probe %s (%s):", what, tag);
    for (int i = 0; i < t.used && n > 0 && size_t(n) < sizeof line; ++i)
        n += std::snprintf(line + n, sizeof line - size_t(n), " 0x%08X\xC3\x97%u", t.pc[i], t.count[i]);
    platform::log_raw("%s\n", line);
}

uint32_t guest_word(uint32_t addr) {
    uint32_t v = 0;
    return psx_peek_word(addr, &v) ? v : 0;
}
}  // namespace

void PostLoadPcTable::add(uint32_t value) {
    for (int i = 0; i < used; ++i)
        if (pc[i] == value) {
            if (count[i] != 0xFFFFFFFFu) ++count[i];
            return;
        }
    if (used >= 8) return;
    pc[used] = value;
    count[used++] = 1;
}

// Call this once per VBlank, because run counts calls. Two VBlanks without drawing and then one
// with it give 0, 0 and 2; a further drawing VBlank gives 0 again.
int PostLoadStall::note(bool gp0_moved) {
    if (!gp0_moved) {
        stalled = 1;
        ++run;
        return 0;
    }
    const int ended = stalled ? run : 0;
    stalled = run = 0;
    return ended;
}

// Probes 1 to 32 print, then 45, 60 and so on; the last probe prints even when it is no multiple
// of 15.
bool post_load_probe_line_due(int probe, int last_probe) { return probe <= 32 || probe % 15 == 0 || probe == last_probe; }

void post_load_probe_stall_pc_dump(const char* tag) { dump("stall_pcs", s_stall_pcs, tag); }
void post_load_probe_live_pc_dump(const char* tag) { dump("live_pcs", s_live_pcs, tag); }

void post_load_probe_arm() {
    // The environment is read on the first call alone and the answer kept. Just the first
    // character counts, so 10 switches the probe on as well as 1.
    static const bool on = [] {
        const char* v = std::getenv("PSX_POST_LOAD_PROBE");
        return v && v[0] == '1';
    }();
    if (!on) return;
    s_post_load_probe_left = kVblanks;
    s_post_load_probe_i = 0;
    s_stall = PostLoadStall{};
    s_stall_pcs = PostLoadPcTable{};
    s_live_pcs = PostLoadPcTable{};
    s_gp0_total = s_swap_total = s_skip_total = s_dirty_total = 0;
    gl_renderer_present_probe_reset();
    // Taken near the end of arming so that work done before it stays out of the first VBlank's
    // differences.
    s_prev = take();
    platform::log_raw(
        "savestate: post_load_probe armed (300 vblanks; PSX_POST_LOAD_PROBE=1; live_pc/ci/adv diag on)\n");
}

void post_load_probe_on_vblank(int turbo, int reached) {
    if (s_post_load_probe_left <= 0) return;
    // Counting down first lets the 300th call see 0 left and print the DONE line; the call after
    // it returns at the top.
    --s_post_load_probe_left;
    const int i = ++s_post_load_probe_i;
    const Baseline now = take();
    const uint64_t gp0 = now.gp0 - s_prev.gp0;
    s_gp0_total += gp0;
    uint64_t skipped = 0, swapped = 0, dirty_marks = 0;
    int forced = 0;
    gl_renderer_present_probe_take(&skipped, &swapped, &dirty_marks, &forced);
    s_swap_total += swapped;
    s_skip_total += skipped;
    s_dirty_total += dirty_marks;
    CPUState* cpu = debug_cpu_ptr;
    // In the MIPS convention register 31 holds the return address and 28 the global pointer.
    // Without a CPU pointer these read 0, which the tables below take as no PC.
    const uint32_t live = cpu ? cpu->pc : 0, ra = cpu ? cpu->gpr[31] : 0, gp = cpu ? cpu->gpr[28] : 0;
    const uint32_t sr = cpu ? cpu->cop0[12] : 0, cause = cpu ? cpu->cop0[13] : 0;
    const uint32_t irq_pc = psx_last_irq_check_pc(), resume = psx_compiled_irq_resume_pc();
    const uint32_t func = g_debug_current_func_addr;
    const int ended = s_stall.note(gp0 != 0);
    const bool stall = gp0 == 0;
    if (stall) {
        // The interrupt-check PC is preferred and the resume PC stands in when it is 0. The
        // function address goes into the same table, so one stalled VBlank can add two entries.
        const uint32_t where = irq_pc ? irq_pc : resume;
        if (where) s_stall_pcs.add(where);
        if (func) s_stall_pcs.add(func);
        if (live) s_live_pcs.add(live);
    }
    // The PCs in this message belong to the VBlank that drew again; the tables printed after it
    // hold those of the stall, and are emptied so that the next stall starts with its own eight
    // places.
    if (ended) {
        platform::log_raw(
            "post_load_probe STALL_END at #%d after %d vblanks (irq_pc=0x%08X resume=0x%08X func=0x%08X live=0x%08X "
            "ra=0x%08X unit=%d disp=%d)\n",
            i, ended, irq_pc, resume, func, live, ra, int(overlay_loader_call_unit_depth()), int(g_psx_dispatch_depth));
        if (s_stall_pcs.used) post_load_probe_stall_pc_dump("end");
        if (s_live_pcs.used) post_load_probe_live_pc_dump("end");
        s_stall_pcs = PostLoadPcTable{};
        s_live_pcs = PostLoadPcTable{};
    }
    if (stall || post_load_probe_line_due(i, kVblanks)) {
        GpuDisplayInfo d{};
        gpu_get_display_info(&d);
        CdromDebugSnapshot cd{};
        cdrom_debug_snapshot(&cd);
        const unsigned long long dirty_blocks = now.dirty_blocks - s_prev.dirty_blocks,
                                 dins = now.dirty_insns - s_prev.dirty_insns, dpump = now.dirty_pump - s_prev.dirty_pump;
        unsigned long long chk[6];
        for (int k = 0; k < 6; ++k) chk[k] = now.chk[k] - s_prev.chk[k];
        platform::log_raw(
            "post_load_probe #%d: live=0x%08X ra=0x%08X irq_pc=0x%08X resume=0x%08X func=0x%08X store=0x%08X "
            "idle=0x%08X unit=%d disp=%d turbo=%d reached=%d swap=%llu skip=%llu dirty_marks=%llu force=%d "
            "rect_dirty=%d fb=%ux%u@(%u,%u) dis=%d d24=%d gp0=%llu cd(pend=%d cmd=0x%02X dly=%d read=%d rdly=%d xa=%d "
            "wait=%d boost=%d) exc=%d cool=%d istat=0x%X imask=0x%X vb(r=%llu d=%llu a=%llu) tcb=0x%08X gp9f8=%d "
            "gpA48=%d dirty_blks=%llu dins=%llu dpump=%llu stores=%llu sr=0x%08X iec=%d im2=%d cause=0x%08X cyc=%llu "
            "host_ms=%.2f chk(e=%llu fsr=%llu fn=%llu mid=%llu eval=%llu irq=%llu) ci(unit=%llu supp=%llu none=%llu "
            "sr=%llu deliv=%llu enter=%llu) adv(n=%llu sum=%llu max=%u svc=%llu) idle_skip(n=%llu cyc=%llu) "
            "hz(n=%llu cyc=%llu)\n",
            i, live, ra, irq_pc, resume, func, g_debug_last_store_pc, g_idle_skip_last_pc,
            int(overlay_loader_call_unit_depth()), int(g_psx_dispatch_depth), turbo, reached,
            (unsigned long long)swapped, (unsigned long long)skipped, (unsigned long long)dirty_marks, forced,
            gl_renderer_present_rect_dirty(int(d.display_x), int(d.display_y), int(d.width), int(d.height)), d.width, d.height, d.display_x, d.display_y, int(d.disabled), int(d.depth24),
            (unsigned long long)gp0, cd.pending_active, unsigned(cd.pending_cmd), cd.pending_delay, cd.reading,
            cd.read_delay, int(cd.reading && (cd.mode & 0x40)), cdrom_savestate_cd_wait_active(),
            int(cdrom_savestate_boost_vblanks_remaining()), int(psx_get_in_exception()),
            psx_interrupt_cooldown_active(), interrupts_get_i_stat(), interrupts_get_i_mask(),
            (unsigned long long)(now.vb_raise - s_prev.vb_raise),
            (unsigned long long)(now.vb_deliver - s_prev.vb_deliver),
            (unsigned long long)(now.vb_ack - s_prev.vb_ack), cpu ? psx_sched_current_tcb(cpu) : 0u,
            int(gp ? guest_word(gp + 0x9F8) : 0), int(gp ? guest_word(gp + 0xA48) : 0), dirty_blocks, dins, dpump,
            (unsigned long long)(now.stores - s_prev.stores), sr, int(sr & 1), int((sr >> 10) & 1), cause, (unsigned long long)(now.cycles - s_prev.cycles),
            now.ms - s_prev.ms, chk[0], chk[1], chk[2], 0ull, chk[4], chk[5], 0ull, 0ull, 0ull, 0ull, 0ull, 0ull,
            0ull, 0ull, 0u, 0ull, (unsigned long long)(now.idle_n - s_prev.idle_n),
            (unsigned long long)(now.idle_cyc - s_prev.idle_cyc), 0ull, 0ull);
    }
    // Must follow the message above, which still subtracts the old baseline. It also runs in
    // silent VBlanks, so probe 45 reports the work since probe 44, not since the last probe that
    // printed.
    s_prev = now;
    if (s_post_load_probe_left == 0) {
        // A stall that is still open has had no STALL_END, so its tables would otherwise go
        // unprinted.
        if (s_stall.stalled) {
            post_load_probe_stall_pc_dump("done-still-stalled");
            post_load_probe_live_pc_dump("done-still-stalled");
        }
        platform::log_raw("post_load_probe DONE: n=%d swap_tot=%llu skip_tot=%llu dirty_tot=%llu gp0_tot=%llu\n", i,
                          (unsigned long long)s_swap_total, (unsigned long long)s_skip_total,
                          (unsigned long long)s_dirty_total, (unsigned long long)s_gp0_total);
    }
}
