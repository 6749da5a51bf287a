// The snapshot ring glue: resume PCs of captures, the capture audit, saves with their telemetry, loads,
// and the dense FIFO of the cadence.
#include "netplay/driver/netplay_rollback.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_driver_internal.h"
#include "netplay/netplay_session.h"
#include "netplay/qnet/qnet_session.h"
#include "netplay/snap_ring.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/checksum.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/savestate.h"

namespace {

// Snapshot telemetry, for the process.
uint32_t s_tele_n;
// Running sums since the process began; no match resets them, so the printed averages cover all
// saves so far.
uint64_t s_tele_bytes, s_tele_dirty;
double s_tele_ms;
uint32_t s_tele_incr;

// Tests of the audit's section walk: the first start offset whose chain ends at the blob's end after at
// least six sections.
long audit_chain_start(const uint8_t* blob, size_t size) {
    // Each of the 64 possible starts is walked as a chain of sections: a tag at byte 0, an
    // eight-byte length at byte 8 and the payload from byte 16. A length of 100 thus moves the
    // walk on by 116 bytes.
    for (size_t start = 0; start <= 252; start += 4) {
        size_t at = start;
        int sections = 0;
        while (at + 16 <= size) {
            int32_t tag;
            uint64_t len;
            // Copied with memcpy because the starts advance by four, so the eight-byte length need
            // not be aligned.
            std::memcpy(&tag, blob + at, 4);
            std::memcpy(&len, blob + at + 8, 8);
            // Bounding the length by the blob's size keeps a wild value from wrapping the offset;
            // a step that still passes the end fails the exact test below.
            if (tag <= 0 || len > size) break;
            at += 16 + len;
            ++sections;
        }
        // The minimum number of sections rules out chance hits, such as a start that equals the
        // size and reaches the end without any section.
        if (at == size && sections >= 6) return long(start);
    }
    return -1;
}

bool bios_rom(uint32_t pc) { return pc >= 0xBFC00000u && pc <= 0xBFCFFFFFu; }
// Within this range only 0x80000000 and 0x80000080 have their low seven bits clear.
bool vector(uint32_t pc) { return pc >= 0x80000000u && pc <= 0x800000FFu && (pc & 0x7F) == 0; }

}  // namespace

// A PC must be word aligned, no exception vector and known to the dispatcher, and then lie in the
// BIOS ROM or in RAM from 0x1000 up. Without a dispatcher callback no address passes.
bool np_rb_plausible_pc(uint32_t pc, int (*dispatchable)(uint32_t), uint32_t ram_size) {
    if ((pc & 3) || vector(pc) || pc == 0xBFC00180u || !dispatchable || !dispatchable(pc)) return false;
    if (bios_rom(pc)) return true;
    // The mask removes the segment bits, so cached and uncached addresses of one place are judged
    // alike: 0x80010000 and 0xA0010000 both become 0x10000.
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000u && phys < ram_size;
}

// Folds two pairs of addresses into one each, so either address of a pair gives the same resume
// PC. The result maps to itself, so applying it twice does no harm.
uint32_t np_rb_canonical_pc(uint32_t pc) {
    if (pc == 0x8006CD54u || pc == 0x8006CDA0u) return 0x8006CDA0u;
    if (pc == 0x80076880u || pc == 0x800768C8u) return 0x80076880u;
    return pc;
}

// The first candidate that passes wins, so the array's order is the priority. During boot only
// addresses in the BIOS ROM count; 0 means that none passed.
uint32_t np_rb_pick_resume_pc_from(const uint32_t* candidates, int count, bool boot, int (*dispatchable)(uint32_t),
                                   uint32_t ram_size) {
    for (int i = 0; i < count; ++i) {
        const uint32_t pc = candidates[i];
        if (boot) {
            if (!(pc & 3) && !vector(pc) && pc != 0xBFC00180u && bios_rom(pc) && dispatchable && dispatchable(pc))
                return pc;
        } else if (np_rb_plausible_pc(pc, dispatchable, ram_size)) {
            return bios_rom(pc) ? pc : np_rb_canonical_pc(pc);
        }
    }
    return 0;
}

// Tick 0 must resume in the BIOS, so a restored PC in game RAM is refused even if it is plausible.
// The last resort is the CPU's reset address, which means this never returns 0.
uint32_t np_rb_tick0_resume_pc(uint32_t restored, const uint32_t* candidates, int count,
                               int (*dispatchable)(uint32_t), uint32_t ram_size) {
    if (bios_rom(restored) && np_rb_plausible_pc(restored, dispatchable, ram_size)) return restored;
    const uint32_t pick = np_rb_pick_resume_pc_from(candidates, count, true, dispatchable, ram_size);
    return pick ? pick : 0xBFC00000u;
}

uint32_t pick_snap_resume_pc(const CPUState* cpu, uint32_t hint) {
    // The addresses recorded at interrupt checks come before the return address, the hint and the
    // CPU's own PC. A missing CPU puts zeros in the list, which the plausibility test refuses.
    const uint32_t c[6] = {psx_last_irq_check_pc(), np_rb_sticky_pc(), psx_compiled_irq_resume_pc(), cpu ? cpu->gpr[31] : 0,
                           hint, cpu ? cpu->pc : 0};
    const bool boot = !g_np.session || qnet_session_sim_tick(g_np.session) == 0;
    return np_rb_pick_resume_pc_from(c, 6, boot, psx_is_dispatchable, g_psx_ram_size);
}

// Only asks whether an address can be dispatched, and may end with the CPU's PC unchecked. It is a
// hint: pick_snap_resume_pc tests it again with the full rule.
uint32_t psx_netplay_snap_resume_hint(const CPUState* cpu) {
    const uint32_t compiled = psx_compiled_irq_resume_pc();
    if (compiled && psx_is_dispatchable(compiled)) return compiled;
    const uint32_t checked = psx_last_irq_check_pc();
    if (checked && psx_is_dispatchable(checked)) return checked;
    return cpu ? cpu->pc : checked;
}

void netplay_snap_audit_note(uint32_t tick, const uint8_t* blob, size_t size) {
    static FILE* file = nullptr;
    static bool opened = false;
    if (!opened) {
        // Set before the attempt, so the environment is read and the file opened once, and a
        // failed open is not tried at every save.
        opened = true;
        const char* dir = std::getenv("PSX_RB_SNAP_AUDIT");
        if (dir && *dir) {
            char path[600];
            std::snprintf(path, sizeof path, "%s/snap-audit-p%d.txt", dir, psx_netplay_local_slot());
            file = std::fopen(path, "w");
        }
    }
    if (!file || !blob) return;
    const long start = audit_chain_start(blob, size);
    if (start < 0) return;
    std::fprintf(file, "%c %u", psx_netplay_is_resimulating() ? 'R' : 'L', tick);
    // audit_chain_start has already walked this chain to the blob's exact end, which is why the
    // lengths are not checked again here.
    for (size_t at = size_t(start); at + 16 <= size;) {
        int32_t tag;
        uint64_t len;
        std::memcpy(&tag, blob + at, 4);
        std::memcpy(&len, blob + at + 8, 8);
        const uint8_t* payload = blob + at + 16;
        std::fprintf(file, " %x:%08lx", unsigned(tag), (unsigned long)crc32_compute(payload, size_t(len)));
        // Short sections are also written out in hex so that two logs can be compared byte by
        // byte; longer ones, and those with tag 16, are left with their checksum.
        if (tag != 16 && len <= 4096) {
            std::fputc('=', file);
            for (uint64_t i = 0; i < len; ++i) std::fprintf(file, "%02x", payload[i]);
        }
        at += 16 + len;
    }
    std::fputc('\n', file);
}

int netplay_snap_ring_save(ZizSnapRing* ring, uint32_t tick, const CPUState* cpu, uint32_t bios_checksum,
                           uint32_t entry_pc) {
    if (!ring || !cpu) return 0;
    const auto t0 = std::chrono::steady_clock::now();
    // A failed capture returns before the telemetry, so the averages count only saves that
    // succeeded.
    if (!psx_capture_ring_save(ring, tick, cpu, bios_checksum, entry_pc)) return 0;
    uint64_t size = 0;
    const uint8_t* blob = ziz_snap_ring_peek(ring, tick, &size);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    const uint32_t dirty = boot_state_last_vram_dirty_rows();
    const int incr = boot_state_last_vram_incremental();
    s_tele_n++;
    s_tele_bytes += size;
    s_tele_ms += ms;
    s_tele_dirty += dirty;
    if (incr) s_tele_incr++;
    if (s_tele_n % 64 == 0) {
        std::fprintf(stderr,
                     "kestrivel: rb snap tele n=%u last=%.2fms avg=%.2fms bytes=%zu avg_bytes=%.0f dirty_rows=%u "
                     "incr=%d (avg_dirty=%.1f incr%%=%.0f)\n",
                     s_tele_n, ms, s_tele_ms / s_tele_n, size_t(size), double(s_tele_bytes) / s_tele_n, dirty, incr,
                     double(s_tele_dirty) / s_tele_n, s_tele_incr * 100.0 / s_tele_n);
        std::fflush(stderr);
    }
    // Runs after the time was taken, so writing the audit does not count as part of the save.
    netplay_snap_audit_note(tick, blob, size_t(size));
    return 1;
}

int netplay_snap_ring_load(ZizSnapRing* ring, uint32_t tick, CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    uint64_t size = 0;
    const uint8_t* blob = ring ? ziz_snap_ring_peek(ring, tick, &size) : nullptr;
    // A tick that the ring does not hold ends here, before the CPU is touched.
    if (!blob || !size || !cpu) return 0;
    return boot_state_load_buffer(blob, size_t(size), bios_checksum, entry_pc, cpu);
}

// Makes room for t and returns how many ticks had to go, written oldest first to evicted if that
// is given. The caller's array must have room for all of them, up to 24 when the window shrinks to
// one from a full ring.
int np_rb_tip_dense_push(NpDenseFifo* fifo, uint32_t t, uint32_t window, uint32_t* evicted) {
    if (!fifo || window == 0) return 0;
    const uint32_t w = std::min<uint32_t>(window, 24);
    int out = 0;
    while (fifo->n >= w) {
        // The head is the next free slot, so the oldest entry lies n slots behind it: with a head
        // of 3 and five entries that is (3 + 24 - 5) % 24 = 22.
        const uint32_t oldest = (fifo->head + 24 - fifo->n) % 24;
        if (evicted) evicted[out] = fifo->ticks[oldest];
        ++out;
        fifo->n--;
    }
    fifo->ticks[fifo->head] = t;
    fifo->head = (fifo->head + 1) % 24;
    fifo->n++;
    return out;
}

// An interval of 0 or 1 makes every tick regular and is tested first, which also keeps the modulo
// from dividing by zero.
bool np_rb_regular_snap(uint32_t t, uint32_t interval) { return interval <= 1 || t % interval == 0; }
