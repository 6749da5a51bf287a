// The reference profile's GPU paths in the front end: the dispatch sink that draws what the
// reference runtime releases through the bit-exact raster, the light GPU queue of a reference DMA
// model without that runtime, and the linked-list walker's readiness answers.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/source_gpu_runtime.h"
#include "runtime/gpu/gpu_internal.h"
#include "runtime/gpu/gpu_prims.h"

namespace {

// Draws GP0 packets by two alternative routes. With the reference runtime active, its released
// packets arrive at gpu_source_dispatch, which mirrors them into the command buffer, counts them
// and passes them to block drawing, triangle drawing or the ordinary GP0 code. Without it,
// gpu_queue_service turns elapsed cycles into credit and gpu_queue_consume spends that credit on
// queued words. Both routes set g_exec_phase to 4 while they work and put the old value back. The
// readiness functions at the end read the state these routes leave behind.
int32_t sext11(uint32_t v) { return static_cast<int32_t>((v & 0x7FF) ^ 0x400) - 0x400; }

// True for a 480-line interlaced display mode (bits 2 and 5) while texpage bit 10, which permits
// drawing to the displayed field, is clear. Mode 0x24 with texpage 0x400 gives false.
bool interlace_skip(const SourceGpuCommandState& c) { return (c.display_mode & 0x24) == 0x24 && !(c.texpage & 0x400); }

// Offsets, clip and texture settings come from the runtime's own command state; only the blend
// mode is read from GpuState. Word 1 packs y above x, so 0x0005FFFF is x = -1, y = 5 before the
// offset is added.
int draw_block(const uint32_t* words) {
    GpuState& gpu = gpu_state();
    SourceGpuCommandState c;
    source_gpu_runtime_copy(nullptr, &c);
    const uint32_t op = words[0] >> 24;
    SourceBlockRequest rq{};
    rq.command = words;
    rq.draw_mode = c.texpage;
    rq.window = c.texwindow;
    rq.x = sext11(words[1]) + c.offset_x;
    rq.y = sext11(words[1] >> 16) + c.offset_y;
    rq.interlace = interlace_skip(c) ? 1 : 0;
    // The request numbers its clip corners 1 and 2 where the command state uses 0 and 1, hence the
    // shifted names.
    rq.clip_x1 = static_cast<int32_t>(c.clip_x0);
    rq.clip_y1 = static_cast<int32_t>(c.clip_y0);
    rq.clip_x2 = static_cast<int32_t>(c.clip_x1);
    rq.clip_y2 = static_cast<int32_t>(c.clip_y1);
    rq.skip_parity = static_cast<int32_t>(c.skip_parity);
    if (op == 0x80) gr_source_texture_control(2, 0);
    gr_set_semi_transparency(static_cast<int>((op >> 1) & 1), gpu.semi_transparency);
    uint32_t extra = 0;
    if (!gr_draw_source_block(&rq, &extra))
        psx_debug_fatal("Source GPU block requires native software rendering without enhancement");
    return static_cast<int>(extra);
}

}  // namespace

int gpu_source_draw_block(const uint32_t* words) { return draw_block(words); }

// Draws one triangle, or either half of a quad, from the complete packet. vs is the number of
// words per vertex: for opcode 0x3C it is 3, so the first half reads positions at words 1, 4 and
// 7, and the second half at 4, 7 and 10.
int gpu_source_draw_triangle(const uint32_t* words, int second) {
    GpuState& gpu = gpu_state();
    const uint32_t op = words[0] >> 24;
    const bool textured = op & 4, gouraud = op & 0x10;
    const uint32_t vs = 1 + (textured ? 1 : 0) + (gouraud ? 1 : 0);
    const uint32_t first = (second ? vs : 0) + 1;
    if (textured && !second) {
        // The page sits in the upper half of the second vertex's texture word. It must be stored
        // before gpu_current_texpage is read below; the second half of a quad relies on the page
        // its first half stored.
        const uint32_t page = words[vs + 2] >> 16;
        gr_source_texture_control(5, page);
        gpu_store_texpage(page);
    }
    int32_t x[3], y[3];
    uint32_t colour[3];
    SourceTextureInfo tex{};
    for (uint32_t k = 0; k < 3; ++k) {
        const uint32_t at = first + k * vs;
        x[k] = sext11(words[at]) + gpu.draw_offset_x;
        y[k] = sext11(words[at] >> 16) + gpu.draw_offset_y;
        // A shaded vertex has its colour in the word before its position; a flat one shares word
        // 0, whose opcode byte the mask removes.
        colour[k] = (gouraud ? words[at - 1] : words[0]) & 0xFFFFFF;
        if (textured) tex.uv[k] = words[at + 1] & 0xFFFF;
    }
    tex.window = gpu.texture_window_value;
    tex.texpage = gpu_current_texpage();
    // The CLUT is in the first vertex's texture word, so both halves of a quad take it from word
    // 2, and only the first half asks for a palette load.
    tex.clut = static_cast<uint16_t>(words[2] >> 16);
    tex.raw = op & 1;
    tex.palette_load = second ? 0 : 1;
    SourceGpuCommandState c;
    // The copy supplies only the interlace test and skip parity here; unlike in draw_block, the
    // offsets come from GpuState.
    source_gpu_runtime_copy(nullptr, &c);
    gr_set_semi_transparency(static_cast<int>((op >> 1) & 1), gpu.semi_transparency);
    uint32_t extra = 0;
    if (!gr_draw_source_triangle(x, y, colour, gouraud ? 1 : 0, gpu.dither_enabled, interlace_skip(c) ? 1 : 0,
                                 static_cast<int>(c.skip_parity), textured ? &tex : nullptr, &extra))
        psx_debug_fatal("Source GPU triangle requires native software rendering without geometry enhancement");
    return static_cast<int>(extra);
}

int gpu_source_dispatch(const SourceGpuRelease* release) {
    GpuState& gpu = gpu_state();
    // Twelve words is the longest polygon packet, a shaded textured quad. Anything outside 1 to 12
    // is dropped before any state changes.
    if (!release || release->count == 0 || release->count > 12) return 0;
    const uint32_t saved_phase = g_exec_phase;
    g_exec_phase = 4;
    const uint32_t* words = release->words;
    // Clearing the whole buffer first keeps words of a longer earlier packet from lingering behind
    // a shorter one.
    std::memset(gpu.gp0_cmd_buf, 0, sizeof gpu.gp0_cmd_buf);
    std::memcpy(gpu.gp0_cmd_buf, words, release->count * sizeof(uint32_t));
    gpu.gp0_cmd_source_addr = gpu.gp0_next_source_addr;
    // Equal counts mark the packet as fully collected for gp0_execute_command.
    gpu.gp0_words_needed = gpu.gp0_words_collected = static_cast<int32_t>(release->count);
    const uint32_t op = words[0] >> 24;
    int extra = 0;
    switch (release->kind) {
        // Kind 4 passes a single word through the normal GP0 state machine.
        case 4: gpu_write_gp0_body(words[0]); break;
        case 1:
            if (op == 0x02 || op == 0x80) {
                gpu.gp0_opcode_count[op]++;
                (op == 0x02 ? gpu.gp0_fill_count : gpu.gp0_copy_count)++;
                extra = draw_block(words);
            } else if (op >= 0x40 && op <= 0x7F) {
                gpu.gp0_draw_count++;
                gpu.gp0_opcode_count[op]++;
                extra = draw_block(words);
            } else if (op >= 0x20 && op <= 0x3F) {
                gpu.gp0_draw_count++;
                gpu.gp0_opcode_count[op]++;
                extra = gpu_source_draw_triangle(words, 0);
            } else {
                // These texture control calls come before the command itself executes, and extra
                // stays 0 on this path.
                if (op == 0x01) gr_source_texture_control(1, 0);
                if (op == 0xA0) gr_source_texture_control(2, 0);
                if (op == 0xE1) gr_source_texture_control(3, words[0]);
                gp0_execute_command();
            }
            break;
        // Kinds 2 and 3 are the two halves of a quad. Only the first is counted, so a quad adds
        // one to the draw statistics.
        case 2:
            gpu.gp0_draw_count++;
            gpu.gp0_opcode_count[op]++;
            extra = gpu_source_draw_triangle(words, 0);
            break;
        case 3: extra = gpu_source_draw_triangle(words, 1); break;
        default: break;
    }
    g_exec_phase = saved_phase;
    return extra;
}

void gpu_queue_consume() {
    GpuState& gpu = gpu_state();
    GpuQueue& q = gpu.gpu_queue;
    // A command may start at credit 0 or above and push it below zero, which then holds back the
    // rest of the queue. With credit 10 and cost 50 it falls to -40, and at two per cycle takes 20
    // cycles to return to 0.
    while (q.count > 0 && q.credit >= 0 && !gpu.vram_read_active) {
        const uint32_t word = q.words[0], source = q.sources[0];
        const uint16_t rank = q.ranks[0];
        // The word leaves all three parallel arrays before it runs, so their indices stay matched
        // and the count no longer includes it.
        q.count--;
        std::memmove(q.words, q.words + 1, q.count * sizeof q.words[0]);
        std::memmove(q.sources, q.sources + 1, q.count * sizeof q.sources[0]);
        std::memmove(q.ranks, q.ranks + 1, q.count * sizeof q.ranks[0]);
        const uint32_t saved_source = gpu.gp0_next_source_addr;
        const uint16_t saved_rank = gpu.gp0_ot_rank;
        const uint32_t saved_phase = g_exec_phase;
        gpu.gp0_next_source_addr = source;
        gpu.gp0_ot_rank = rank;
        g_exec_phase = 4;
        const int before = gpu.gp0_state, had_prev = gpu.polyline_has_prev;
        const int32_t prev_x = gpu.polyline_prev_x, prev_y = gpu.polyline_prev_y;
        gpu_write_gp0_body(word);
        const int after = gpu.gp0_state;
        // The cost is charged once, when the command's last word arrives. Words that leave the
        // state at 1 are still being collected and cost nothing.
        if ((before == 0 || before == 1) && (after == 0 || after == 2)) {
            const int cost = gpu_queue_command_cost();
            const int32_t old = q.credit;
            q.credit -= cost;
            const int second = gpu.gpu_queue_quad_second;
            if (second > 0 && second < cost) {
                gpu.gpu_walk_quad_pending = 1;
                // The walker may go on once the cost apart from the second part is repaid. With
                // old credit 100, cost 300 and second 180, credit drops to -200 and the floor is
                // -80, which is 60 cycles away.
                gpu.gpu_walk_quad_floor = old - second;
            } else {
                gpu.gpu_walk_quad_pending = 0;
            }
        } else if ((before == 3 && had_prev > 0 && after == 3) || (before == 4 && had_prev == 2)) {
            // Polylines pay per segment, measured between the previous vertex before and after the
            // write: dx 10 and dy 4 cost 16 + 20 = 36. A segment beyond 1023 by 511 pays only the
            // base 16.
            const int dx = std::abs(gpu.polyline_prev_x - prev_x), dy = std::abs(gpu.polyline_prev_y - prev_y);
            q.credit -= dx <= 1023 && dy <= 511 ? 16 + 2 * std::max(dx, dy) : 16;
        }
        gpu.gp0_next_source_addr = saved_source;
        gpu.gp0_ot_rank = saved_rank;
        g_exec_phase = saved_phase;
    }
}

void gpu_queue_service() {
    GpuState& gpu = gpu_state();
    if (!gpu.source_gpu_queue_enabled || source_gpu_runtime_active()) return;
    GpuQueue& q = gpu.gpu_queue;
    const uint64_t now = psx_cycle_count_now();
    if (now < q.last_cycle) psx_debug_fatal("GPU queue clock moved backwards");
    // Credit grows by two per cycle. Limiting the elapsed time to 2^40 keeps the doubling far from
    // overflow.
    const int64_t grown =
        int64_t{q.credit} + 2 * static_cast<int64_t>(std::min<uint64_t>(now - q.last_cycle, uint64_t{1} << 40));
    // Idle time can bank at most 256, but credit already above that is kept: 100 plus 200 cycles
    // gives 256, while 300 stays 300.
    q.credit = grown > 256 ? std::max(q.credit, 256) : static_cast<int32_t>(grown);
    q.last_cycle = now;
    gpu_queue_consume();
}

// Asking has side effects: the queue is serviced first so the answer reflects the current cycle,
// and a pending quad wait is cleared once credit reaches its floor.
int gpu_dma_walk_ready() {
    if (source_gpu_runtime_active()) return 1;
    GpuState& gpu = gpu_state();
    gpu_queue_service();
    if ((gpu.gp0_state != 0 && gpu.gp0_state != 2) || gpu.gpu_queue.count != 0) return 0;
    if (gpu.gpu_walk_quad_pending) {
        if (gpu.gpu_queue.credit < gpu.gpu_walk_quad_floor) return 0;
        gpu.gpu_walk_quad_pending = 0;
    }
    return 1;
}

// Reads the state without servicing the queue. State 0 answers 1, a state 3 polyline with
// polyline_has_prev at 2 or more answers 0, and everything else, including an active VRAM read,
// answers -1.
int gpu_dma_source_ll_ready() {
    if (source_gpu_runtime_active()) return source_gpu_runtime_ready();
    const GpuState& gpu = gpu_state();
    if (gpu.source_ll_incomplete_terminator || gpu.vram_read_active) return -1;
    if (gpu.gp0_state == 0) return 1;
    if (gpu.gp0_state == 3) return gpu.polyline_has_prev < 2 ? -1 : 0;
    return -1;
}
