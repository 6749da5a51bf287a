// The reference GPU timing runtime: its records, the service events that credit the budget and take
// commands, GP1, the scheduler's deadlines, and the entry points the rest of the machine calls.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psx/source_gpu_runtime.h"
#include "runtime/reference/reference_gpu_internal.h"

// The hooks into the rest of the machine. The code here tests a hook for null before calling it,
// so an absent one counts as idle or does nothing.
SourceGpuRuntimeLinks g_source_gpu_links{};

namespace sgr {

// The live clock and its copy for frame returns. The clock raster moves with every advance, while
// draw_raster moves only in service and so may lag behind it.
SourceGpuClock clock_state, return_clock;
SourceGpuCommandState command_state, return_command;
SourceGpuRaster draw_raster;
uint32_t g_source_gpu_runtime_enabled;
GpuSourceDispatchSink dispatch_sink;

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "[source-gpu-service] %s at %llu\n", message, static_cast<unsigned long long>(now()));
    std::fflush(stderr);
    std::exit(2);
}

uint64_t now() { return g_source_gpu_links.cycle ? g_source_gpu_links.cycle() : 0; }

void scheduler_refresh() {
    if (g_source_gpu_links.scheduler_refresh) g_source_gpu_links.scheduler_refresh();
}

void service(uint64_t t, int kind) {
    SourceGpuCommandState& c = command_state;
    if (c.error) fail("unsupported command service");
    // Service time may not run backwards: the credit below is an unsigned difference from
    // budget_cycle.
    if (t < c.budget_cycle) {
        c.error = 3;
        fail("unsupported command service");
    }
    // Cleared before the command step so that deliver_release sees only what this event released,
    // and again after it so that nothing is delivered twice.
    c.release.kind = 0;
    // A second event on the same cycle earns no credit and takes no command; it only reaches the
    // raster and DMA steps.
    if (t != c.budget_cycle) {
        const int64_t grown =
            int64_t{c.budget} + 2 * static_cast<int64_t>(std::min<uint64_t>(t - c.budget_cycle, 1ull << 40));
        // Credit is two units per cycle up to 256, and a budget already above 256 is kept, not
        // cut. From 100, 128 cycles give 356, so 256; from -500 they give -244.
        c.budget = grown > 256 ? std::max(256, c.budget) : static_cast<int32_t>(grown);
        c.budget_cycle = t;
        command_process();
        if (c.error) fail("unsupported command service");
        deliver_release();
    }
    c.release.kind = 0;
    // Keeps the unsigned difference valid and the product in raster_advance well inside 64 bits.
    if (t < draw_raster.raster_cycle || t - draw_raster.raster_cycle >= (1ull << 32)) fail("invalid draw raster time");
    raster_advance(draw_raster, t - draw_raster.raster_cycle);
    c.skip_parity = (draw_raster.y_start + draw_raster.readout_field) & 1;
    // DMA runs last, so it sees the queue after this event's command has been taken.
    if ((kind == 2 || kind == 3) && g_source_gpu_links.dma_source_gpu_service_at)
        g_source_gpu_links.dma_source_gpu_service_at(t);
}

void service_to(uint64_t t) {
    SourceGpuClock& c = clock_state;
    for (;;) {
        // Events are replayed in time order up to and including t. From start-up both are due at
        // 128: the GPU event runs first, then the DMA event on the same cycle, and both are next
        // due at 256.
        const uint64_t due = std::min(c.gpu_due, c.dma_due);
        if (due > t) break;
        clock_advance_to(due);
        c.service_cycle = due;
        if (c.dma_due < c.gpu_due) {
            service(due, 2);
            c.dma_due = due + 128;
        } else {
            service(due, 1);
            next_gpu_due();
            if (c.dma_due <= due) {
                service(due, 2);
                c.dma_due = due + 128;
            }
        }
    }
    // The rest of the time moves only the clock raster. Budget and draw raster wait for the next
    // event, which credits the whole gap.
    clock_advance_to(t);
    c.service_cycle = t;
}

}  // namespace sgr

using namespace sgr;

void source_gpu_runtime_init() {
    PsxStepBoundaryCallback* slot = g_source_gpu_links.step_boundary;
    // Start-up is allowed once, at cycle 0, and only while no other owner holds the step boundary
    // slot.
    if (g_source_gpu_runtime_enabled || now() != 0 || (slot && *slot)) fail("cold initialization/CPU owner required");
    clock_state = SourceGpuClock{};
    clock_state.raster = initial_raster();
    clock_state.gpu_due = clock_state.dma_due = 128;
    draw_raster = initial_raster();
    command_state = SourceGpuCommandState{};
    command_state.interlace_polygons = 1;
    boundary_reset();
    return_clock = clock_state;
    return_command = command_state;
    if (slot) *slot = cpu_boundary;
    // Set before the refresh, because the deadline functions report no event while the runtime is
    // off.
    g_source_gpu_runtime_enabled = 1;
    scheduler_refresh();
}

void source_gpu_runtime_set_dispatch_sink(GpuSourceDispatchSink sink) { dispatch_sink = sink; }

void source_gpu_runtime_gp1(uint32_t w) {
    if (!g_source_gpu_runtime_enabled) return;
    const uint64_t t = now();
    if (t < clock_state.service_cycle) fail("reversed device time");
    // Catches up first, so that events before this cycle still run under the old settings.
    service_to(t);
    SourceGpuCommandState& c = command_state;
    auto command_reset = [&] {
        c.queued = c.phase = c.last_op = 0;
        std::memset(c.fifo, 0, sizeof c.fifo);
        // A reset forgives a budget debt but keeps credit already earned.
        if (c.budget < 0) c.budget = 0;
        c.polyline_active = 0;
        c.transfer_words = 0;
        c.release.kind = 0;
    };
    // The top two bits of the command byte are ignored, so 0x45 acts as 0x05.
    switch ((w >> 24) & 0x3F) {
        case 0x00:
            command_reset();
            c.offset_x = c.offset_y = 0;
            c.dma_direction = 0;
            c.clip_x0 = c.clip_y0 = c.clip_x1 = c.clip_y1 = 0;
            c.texpage = c.texwindow = c.mask_bits = c.display_mode = 0;
            // Both rasters get the same settings but keep their scan positions; changing one alone
            // would make drawing and frame timing disagree.
            for (SourceGpuRaster* r : {&clock_state.raster, &draw_raster}) {
                r->mode = 0;
                r->start = 16;
                r->end = 256;
                r->y_start = 0;
            }
            break;
        case 0x01: command_reset(); break;
        case 0x04: c.dma_direction = w & 3; break;
        case 0x05: clock_state.raster.y_start = draw_raster.y_start = (w >> 10) & 0x1FF; break;
        case 0x07:
            for (SourceGpuRaster* r : {&clock_state.raster, &draw_raster}) {
                r->start = w & 0x3FF;
                r->end = (w >> 10) & 0x3FF;
            }
            break;
        case 0x08:
            c.display_mode = w & 0xFF;
            if (w & 8) fail("unsupported GP1 control");
            clock_state.raster.mode = draw_raster.mode = w & 0xFF;
            break;
        default: break;
    }
    // y_start may just have changed, so the parity cannot wait for the next service event.
    c.skip_parity = (draw_raster.y_start + draw_raster.readout_field) & 1;
    scheduler_refresh();
}

void source_gpu_runtime_dma_write() {
    if (!g_source_gpu_runtime_enabled) return;
    const uint64_t t = now();
    if (t < clock_state.service_cycle) fail("invalid DMA write time");
    // Runs the events that are due, then one more for the write itself. If an event already fell
    // on this cycle, the extra one adds no credit.
    service_to(t);
    service(t, 3);
}

void source_gpu_runtime_advance() {
    if (!g_source_gpu_runtime_enabled) return;
    const uint64_t t = now();
    if (t < clock_state.service_cycle) fail("reversed device time");
    service_to(t);
}

uint32_t source_gpu_runtime_cycles_to_event() {
    if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
    if (clock_state.frame_request_pending) return 0;
    const uint64_t due = std::min(clock_state.gpu_due, clock_state.dma_due), t = now();
    // 0 is kept for a pending frame boundary and 0xFFFFFFFF for a runtime that is off. An overdue
    // event therefore gives 1, and long waits stop at 0xFFFFFFFE.
    return t < due ? static_cast<uint32_t>(std::min<uint64_t>(due - t, 0xFFFFFFFEu)) : 1;
}

uint32_t source_gpu_runtime_cycles_to_device_event() {
    const uint32_t due = source_gpu_runtime_cycles_to_event();
    if (!g_source_gpu_runtime_enabled || due == 0) return due;
    const SourceGpuClock& k = clock_state;
    const SourceGpuCommandState& c = command_state;
    // With commands under way the 128-cycle steps matter, because each one adds credit. An idle
    // GPU can wait for the end of the line part instead.
    if (c.queued || c.phase || c.polyline_active || c.error || c.transfer_words) return due;
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    const auto on = [](const uint32_t* p) { return p && *p; };
    if (on(l.slice_irq_handoff) || on(l.precise_mode) || (l.interrupt_mask && (l.interrupt_mask() & 0x602)) ||
        (l.dma_source_transfer_active && l.dma_source_transfer_active()) ||
        (l.dma_channels_busy_mask && l.dma_channels_busy_mask()) ||
        (l.dma_cpu_source_halted && l.dma_cpu_source_halted()))
        return due;
    const uint64_t end = k.service_cycle + cycles_to_part_end(k.raster), t = now();
    return t < end ? static_cast<uint32_t>(std::min<uint64_t>(end - t, 0xFFFFFFFEu)) : 1;
}

uint32_t source_gpu_runtime_cycles_to_slice_deadline() {
    if (!g_source_gpu_runtime_enabled) return 0xFFFFFFFFu;
    const SourceGpuClock& c = clock_state;
    if (c.frame_request_pending) return 0;
    // Starts from the end of the line part and comes forward to the next event only when DMA or
    // the interrupt mask needs it. Queued commands alone do not shorten it.
    uint64_t d = c.service_cycle + cycles_to_part_end(c.raster);
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    const bool tight = (l.dma_source_transfer_active && l.dma_source_transfer_active()) ||
                       (l.dma_channels_busy_mask && l.dma_channels_busy_mask()) ||
                       (l.dma_cpu_source_halted && l.dma_cpu_source_halted()) ||
                       (l.interrupt_mask && (l.interrupt_mask() & 0x602));
    if (tight) d = std::min({d, c.gpu_due, c.dma_due});
    const uint64_t t = now();
    return t < d ? static_cast<uint32_t>(std::min<uint64_t>(d - t, 0xFFFFFFFEu)) : 1;
}

int source_gpu_runtime_quiet() {
    if (!g_source_gpu_runtime_enabled || clock_state.frame_request_pending) return 0;
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    const auto on = [](const uint32_t* p) { return p && *p; };
    if (on(l.slice_irq_handoff) || on(l.precise_mode)) return 0;
    return !(l.dma_source_transfer_active && l.dma_source_transfer_active()) &&
                   !(l.dma_channels_busy_mask && l.dma_channels_busy_mask()) &&
                   !(l.dma_cpu_source_halted && l.dma_cpu_source_halted())
               ? 1
               : 0;
}

void source_gpu_runtime_copy(SourceGpuClock* clock, SourceGpuCommandState* command) {
    if (clock) *clock = clock_state;
    if (command) *command = command_state;
}

void source_gpu_runtime_copy_return(SourceGpuClock* clock, SourceGpuCommandState* command) {
    if (clock) *clock = return_clock;
    if (command) *command = return_command;
}

void source_gpu_runtime_rederive_returns() {
    // Replaces both frame-return copies with the live state, whatever they held before.
    return_clock = clock_state;
    return_command = command_state;
}

int source_gpu_runtime_set_frame_returns(uint32_t n) {
    if (!g_source_gpu_runtime_enabled) return 0;
    clock_state.frame_returns = n;
    // The whole clock is copied, not just the counter; the command copy stays as it was.
    return_clock = clock_state;
    return 1;
}

int source_gpu_service_perturb(const char* key) {
    if (!g_source_gpu_runtime_enabled || !key || !key[0]) return 0;
    SourceGpuCommandState& c = command_state;
    if (std::strcmp(key, "service_cycle") == 0) {
        clock_state.service_cycle += 1;
    } else if (std::strcmp(key, "service_frame_returns") == 0) {
        clock_state.frame_returns += 1;
    } else if (std::strcmp(key, "service_budget") == 0) {
        c.budget = c.budget == 2147483647 ? 0 : c.budget + 1;
    } else if (std::strcmp(key, "service_budget_debt") == 0) {
        // At -2,146,483,648 the step lands exactly on the lowest 32-bit value; anything lower goes
        // to 0 instead of overflowing.
        c.budget = c.budget < -2146483648 ? 0 : c.budget - 1000000;
    } else {
        return 0;
    }
    return 1;
}
