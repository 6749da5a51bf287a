// The timing family: interrupt state, the distance to each device's next interrupt, the root
// counters, VBlank delivery and the video standard, the dispatch and stack-domain rings of the
// function trace and the GPU-DMA holds. Everything here only reads.
#include <cstdio>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"
#include "debug/function_trace.h"
#include "debug/trace_reply.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/sio.h"
#include "psx/source_gpu_runtime.h"
#include "psx/timers.h"
#include "psx/video_timing.h"

namespace {

using ull = unsigned long long;

// Goes out through the fixed formatter instead of a ReplyText, since the ring commands come here
// when a ReplyText could not be set up.
void send_oom(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, "oom"); }

// The newest min(total, capacity, count) records; count below 1 counts as 1.
uint64_t window(uint64_t total, uint64_t capacity, int count) {
    // Before the ring has filled, only total records exist; after that, only the last capacity of
    // them remain.
    uint64_t n = total < capacity ? total : capacity;
    // The test for values below 1 comes before the cast, because a negative count turned into
    // uint64_t would become a huge request.
    const uint64_t want = count < 1 ? 1 : static_cast<uint64_t>(count);
    // The result is at most total, so callers can start at total - n without wrapping below zero.
    // With no records it is 0 and their loops don't run.
    return want < n ? want : n;
}

}  // namespace

// Pending is just i_stat & i_mask. Whether the CPU would take the interrupt also depends on the
// status register bits, which are listed beside it.
void cmd_irq_state(int id, const char*) {
    const uint32_t stat = interrupts_get_i_stat(), mask = interrupts_get_i_mask();
    // With no CPU attached the register reads as 0, so IEc, IM2 and BEV print as 0 too.
    const uint32_t sr = debug_cpu_ptr ? debug_cpu_ptr->cop0[COP0_SR] : 0;
    // IEc is bit 0, IM2 bit 10 and BEV bit 22 of the status register: 0x00400401 gives 1 for each
    // of them.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pending\":\"0x%08X\","
        "\"cop0_sr\":\"0x%08X\",\"IEc\":%d,\"IM2\":%d,\"BEV\":%d,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\"}",
        id, stat, mask, stat & mask, sr, static_cast<int>(sr & 1), static_cast<int>(sr >> 10 & 1),
        static_cast<int>(sr >> 22 & 1), dma_get_dpcr(), dma_get_dicr());
}

void cmd_cycles_to_next_event(int id, const char*) {
    const uint32_t stat = interrupts_get_i_stat(), mask = interrupts_get_i_mask();
    // First: it brings devices a GPU list walk left behind up to date before each is asked.
    const uint32_t next = cycles_to_next_event();
    // The device queries stay in this later statement because C++ leaves the evaluation order of
    // call arguments open; with next among them, a device could be asked before the catch-up. Each
    // gets the mask read at the top.
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
        "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
        id, stat, mask, next, timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask), dma_cycles_to_irq(mask),
        sio_cycles_to_irq(mask));
}

void cmd_timers_state(int id, const char*) {
    uint16_t counts[3] = {}, targets[3] = {};
    uint32_t modes[3] = {}, toggles[3] = {}, fracs[3] = {};
    // Fills five parallel arrays, where index i is the same root counter in each.
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    char channels[3][128];
    // Each channel becomes its own JSON object first. A row needs at most 96 characters, so 128
    // bytes hold it. The mode is cut to its low 13 bits: 0xFFFF would print as 0x1FFF.
    for (int i = 0; i < 3; i++)
        std::snprintf(channels[i], sizeof channels[i],
                      "{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}", i,
                      counts[i], modes[i] & 0x1FFF, targets[i], static_cast<int>(toggles[i]), fracs[i]);
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"timers\":[%s,%s,%s]}", id, channels[0], channels[1], channels[2]);
}

void cmd_vblank_rate(int id, const char*) {
    GpuVblankDebug g{};
    gpu_get_vblank_debug(&g);
    // The reference profile's frames: the returns its GPU runtime has taken (0 while it is off).
    SourceGpuClock reference{};
    // The clock was zeroed above, so skipping the copy leaves frame_returns at 0.
    if (source_gpu_runtime_active()) source_gpu_runtime_copy(&reference, nullptr);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
        "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
        "\"lines_per_frame\":%u,\"video_standard_changes\":%u,\"frame_returns\":%u}",
        id, ull(g_vblank_raise_count), ull(g_vblank_deliver_count), ull(g.pollhack_vblanks), g.doff_min_last,
        g.doff_max_last, g.doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC", g_psx_vblank_cycles,
        g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation(), reference.frame_returns);
}

void cmd_disp_ring(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 1, kDispTailCapacity);
    // Read once, so that the reported total, the first sequence number and the loop's end agree
    // with each other.
    const uint64_t total = g_disp_tail_seq;
    const uint64_t n = window(total, kDispTailCapacity, count);
    // Room for 130 bytes a row, where a row takes at most 116 characters, plus 256 for the head
    // and the closing.
    ReplyText r(n * 130 + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    // Runs from oldest to newest. With 1000 records and 64 wanted it lists 936 to 999. The size
    // test then stops at 8376 of 8576 bytes, which leaves 200 for the row being added and the
    // closing brackets.
    for (uint64_t s = total - n; s < total && r.size() < n * 130 + 56; s++) {
        // Sequence numbers keep growing; the remainder finds the slot that currently holds record
        // s.
        const DispTailRecord& d = g_disp_tail[s % kDispTailCapacity];
        r.add("%s{\"seq\":%llu,\"cycle\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\"}",
              s == total - n ? "" : ",", ull(s), ull(d.cycle), d.target, d.ra, d.sp);
    }
    r.add("]}");
    r.send();
}

void cmd_sp_ring(int id, const char* line) {
    const int count = trace_get_count(line, "count", 64, 1, kSpdomCapacity);
    const uint64_t total = g_spdom_seq;
    const uint64_t n = window(total, kSpdomCapacity, count);
    // A row here takes at most 181 characters, so 200 each is enough, and the extra 256 covers the
    // head and the closing.
    ReplyText r(n * 200 + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    for (uint64_t s = total - n; s < total && r.size() < n * 200; s++) {
        const SpdomRecord& d = g_spdom_ring[s % kSpdomCapacity];
        // The seq printed is the one stored in the record, unlike the dispatch ring, which prints
        // the loop's own number.
        r.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"prev_sp\":\"0x%08X\",\"new_sp\":\"0x%08X\","
            "\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"tcb\":\"0x%08X\"}",
            s == total - n ? "" : ",", ull(d.seq), ull(d.cycle), d.frame, d.prev_sp, d.new_sp, d.target, d.ra, d.tcb);
    }
    r.add("]}");
    r.send();
}

void cmd_dma_hold_stats(int id, const char*) {
    DmaGpuHoldStats s{};
    // The ring pointer is not wanted here, only the totals.
    dma_debug_get_gpu_hold(&s, nullptr);
    uint64_t nodes = 0, words = 0;
    // These two counters are separate from the hold totals: they go out as host_draw_nodes and
    // host_draw_words, while "words" is the holds' own count.
    dma_debug_host_draw(&nodes, &words);
    debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
        "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,"
        "\"host_draw_words\":%llu}",
        id, ull(s_frame_count), ull(s.holds), ull(s.cycles), ull(s.host_us), ull(s.words), ull(s.passes),
        ull(s.holds_in_exception), ull(s.cycles_in_exception), ull(s.host_us_in_exception), ull(nodes), ull(words));
}

void cmd_dma_hold_ring(int id, const char* line) {
    const int count = trace_get_count(line, "count", 256, 1, kDmaGpuHoldEntries);
    // A negative bound leaves that side open; both bounds are inclusive.
    const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
    DmaGpuHoldStats s{};
    const DmaGpuHoldEntry* ring = nullptr;
    dma_debug_get_gpu_hold(&s, &ring);
    const uint64_t total = s.holds;
    // The window is cut before the frame filter runs, so the filter sees just the newest count
    // records. Reaching an older frame takes a larger count. Without a ring the list is empty,
    // though total is still reported.
    const uint64_t n = ring ? window(total, kDmaGpuHoldEntries, count) : 0;
    // n is unsigned, so the subtraction is guarded: with n at 0 it would wrap to a huge limit. One
    // record gives 256.
    const size_t stop = n * 260 > 4 ? n * 260 - 4 : 0;
    ReplyText r(n * 260 + 256);
    if (!r.ok()) return send_oom(id);
    r.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, ull(total));
    int emitted = 0;
    for (uint64_t seq = total - n; seq < total && r.size() < stop; seq++) {
        const DmaGpuHoldEntry& e = ring[seq % kDmaGpuHoldEntries];
        // The sign is tested before each cast, as -1 cast to uint32_t would be 4294967295 and no
        // longer mean "no bound".
        if ((lo >= 0 && e.frame < static_cast<uint32_t>(lo)) || (hi >= 0 && e.frame > static_cast<uint32_t>(hi)))
            continue;
        // The comma depends on emitted and not on the first sequence number, because the filter
        // may skip that record.
        r.add(
            "%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,\"host_us\":%u,"
            "\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
            emitted ? "," : "", ull(e.hold), ull(e.start_cycle), e.frame, e.cycles, e.words, e.passes, e.host_us,
            e.store_pc, e.madr_end, e.in_exception, e.walk_active);
        emitted++;
    }
    r.add("],\"emitted\":%d}", emitted);
    r.send();
}
