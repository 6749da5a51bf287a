// The reference GPU runtime at CPU step boundaries (frame returns, the input route's end) and its
// serialised records: the raster pair, the service record and the "SGR1" section.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "psx/cpu_state.h"
#include "psx/mips_decode.h"
#include "psx/source_gpu_runtime.h"
#include "runtime/reference/reference_gpu_internal.h"

// Does the reference GPU's work when the CPU reaches an instruction boundary, and saves and
// restores its state as checked records. A boundary first offers a waiting interrupt, then takes a
// pending frame return and keeps the CPU waiting while DMA holds the bus, then offers an interrupt
// again. It acts on the shared clock, command and raster state and reaches the rest of the machine
// through optional callbacks. Readers parse into locals and commit after the checks pass, so a
// refused record changes nothing.
uint64_t g_sd_handoff_taken, g_sd_handoff_slot_taken, g_sd_handoff_slot_skipped;
uint32_t g_sd_handoff_first_pc;

namespace sgr {
namespace {

// The outcome of a bltz that has already run, keyed by its address. handoff uses it to learn the
// direction instead of testing the register again.
uint32_t s_compiled_bltz_valid, s_compiled_bltz_pc, s_compiled_bltz_taken;
// Set around interrupt delivery so that a boundary reached from inside it does not start another
// handoff.
uint32_t s_handoff_active;

constexpr uint64_t kRatio = 103896;
// A raster record is two 64-bit and sixteen 32-bit fields, 80 bytes. The section is an 8-byte
// header, 384 bytes of service record and two rasters: 8 + 384 + 160 = 552.
constexpr uint32_t kRasterBytes = 80, kServiceBytes = 384, kSectionBytes = 552, kSectionVersion = 3;

[[noreturn]] void finish_route() {
    if (g_source_gpu_links.set_exit_origin) g_source_gpu_links.set_exit_origin("source_terminal_return");
    std::fflush(nullptr);
    std::exit(0);
}

// The work that belongs to a frame return once the runtime has taken it: the return copies, the
// probes, the requested state save, the survey, then the route's end.
void frame_return_work(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    const uint32_t r = clock_state.frame_returns;
    // Copied before the callbacks run; inner_boundary later compares return_clock with the
    // declared endpoint.
    return_clock = clock_state;
    return_command = command_state;
    if (l.return_probe) l.return_probe(cpu, pc, cycle, r);
    if (l.ram_page_probe) l.ram_page_probe(r, cycle);
    if (l.frame_return_save) l.frame_return_save(cpu, r, cycle, l.input_route_consumed ? l.input_route_consumed() : 0);
    if (l.survey) l.survey();
    const uint32_t terminal = g_source_gpu_links.terminal_frame ? g_source_gpu_links.terminal_frame() : 0;
    // Zero means no endpoint. Otherwise it must equal the return just counted, for example 500 on
    // return 500, or the run fails instead of ending at the wrong frame.
    if (terminal != 0) {
        if (terminal != clock_state.frame_returns)
            fail("terminal observer return does not match declared input endpoint");
        finish_route();
    }
    if (g_source_gpu_links.device_gen) *g_source_gpu_links.device_gen += 1;
    scheduler_refresh();
}

void take_frame_return(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    SourceGpuClock& c = clock_state;
    // Devices catch up first, as that may advance the service clock which the next check reads.
    if (g_source_gpu_links.devices_service_to_now) g_source_gpu_links.devices_service_to_now();
    if (cycle < c.service_cycle) fail("invalid CPU boundary");
    service_to(cycle);
    // Read again because the servicing above may have dealt with the request.
    if (!c.frame_request_pending) return;
    if (cycle < c.service_cycle) fail("invalid CPU boundary");
    service_to(cycle);
    service(cycle, 4);
    next_gpu_due();
    service(cycle, 2);
    // Cleared and counted before frame_return_work, which copies this state and passes the new
    // count to the callbacks.
    c.zero_line_seen = 0;
    c.frame_request_pending = 0;
    c.frame_returns += 1;
    frame_return_work(cpu, pc, cycle);
}

// The CPU stays before pc while the reference DMA model holds the bus; a GTE instruction does not
// wait. Without a way to charge time the machine cannot hold, so it does not.
bool held_by_dma(uint32_t pc) {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    if (!l.dma_cpu_source_halted || !l.advance_cycles || !l.dma_cpu_source_halted()) return false;
    uint32_t word = 0;
    // Primary opcode 0x12 is COP2, so such an instruction proceeds. One that cannot be read counts
    // as held, and so do the GTE load and store opcodes.
    return !(l.peek_instruction && l.peek_instruction(pc, &word) && (word >> 26) == 0x12);
}

// One cycle of waiting: the fetch of pc, then the stall absorbed by an earlier load's latency or
// charged. False when a charged step moved no time (a clock that cannot move would never end the
// wait).
bool wait_one_step(CPUState* cpu, uint32_t pc) {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    const uint64_t before = now();
    if (l.icache_fetch_miss) l.icache_fetch_miss(cpu, pc);
    // By reference, so that the decrement below uses up the register's own credit.
    uint8_t& credit = cpu->load_credit[cpu->load_credit_reg];
    const bool absorbed = credit != 0;
    if (absorbed)
        --credit;
    else
        l.advance_cycles(1);
    if (l.fold_pending_cycles) l.fold_pending_cycles();
    if (l.devices_service_to_now) l.devices_service_to_now();
    // An absorbed step succeeds without the clock moving; the credit shrinks each time, so such
    // steps run out.
    return absorbed || now() != before;
}

// Each pass repeats the whole boundary, because a cycle of waiting can make another frame return
// due. The loop ends when the bus is free, the CPU is null or time cannot advance.
void inner_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    for (;;) {
        if (clock_state.frame_request_pending) take_frame_return(cpu, pc, cycle);
        const uint32_t terminal = g_source_gpu_links.terminal_frame ? g_source_gpu_links.terminal_frame() : 0;
        if (terminal != 0) {
            // A return taken in this boundary at the endpoint has already ended the run, so here
            // both the live and the copied count must match it.
            if (terminal != return_clock.frame_returns || terminal != clock_state.frame_returns)
                fail("terminal observer missed its source CPU boundary");
            finish_route();
        }
        if (g_source_gpu_links.dma_cpu_read_wait_boundary) g_source_gpu_links.dma_cpu_read_wait_boundary();
        if (g_source_gpu_links.boundary_probe) g_source_gpu_links.boundary_probe(cpu, pc, cycle);
        if (!cpu || !held_by_dma(pc) || !wait_one_step(cpu, pc)) return;
        cycle = now();
    }
}

// ---- little-endian fields ----

void put32(uint8_t*& p, uint32_t v) {
    // Writing byte by byte makes the record independent of host byte order; p is a reference and
    // ends after the field.
    for (int i = 0; i < 4; ++i) *p++ = uint8_t(v >> (8 * i));
}
void put64(uint8_t*& p, uint64_t v) {
    for (int i = 0; i < 8; ++i) *p++ = uint8_t(v >> (8 * i));
}
uint32_t get32(const uint8_t*& p) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t(*p++) << (8 * i);
    return v;
}
uint64_t get64(const uint8_t*& p) {
    uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= uint64_t(*p++) << (8 * i);
    return v;
}

void write_raster(uint8_t*& p, const SourceGpuRaster& r) {
    // The field order is the wire format and must stay the same as in read_raster.
    put64(p, r.raster_cycle);
    put64(p, r.vblank_cycle);
    for (uint32_t v : {r.fraction, r.remaining, r.line_phase, r.line_parity, r.scanline, r.lines, r.field, r.mode,
                       r.start, r.end, r.blank, r.vblank_count, r.y_start, r.y_offset, r.readout_y, r.readout_field})
        put32(p, v);
}

// 1 with the record in *out when it is consistent.
int read_raster(const uint8_t* p, SourceGpuRaster* out) {
    SourceGpuRaster r;
    r.raster_cycle = get64(p);
    r.vblank_cycle = get64(p);
    for (uint32_t* v :
         {&r.fraction, &r.remaining, &r.line_phase, &r.line_parity, &r.scanline, &r.lines, &r.field, &r.mode, &r.start,
          &r.end, &r.blank, &r.vblank_count, &r.y_start, &r.y_offset, &r.readout_y, &r.readout_field})
        *v = get32(p);
    // The fraction is derived from the cycle, so it serves as a check: cycle 1 gives 103896 &
    // 0xFFFF = 38360. Wrapping of the 64-bit product does not disturb the low 16 bits.
    const uint32_t want = uint32_t((r.raster_cycle * kRatio) & 0xFFFF);
    if (r.fraction != want) {
        std::fprintf(stderr,
                     "[raster-wire] refusing raster state: fraction %u inconsistent with cycle %llu (want %u)\n",
                     r.fraction, static_cast<unsigned long long>(r.raster_cycle), want);
        return 0;
    }
    // Among the rules, line phase 1 allows at most 200 remaining, the scanline must be below the
    // line count, and mode may not use bit 3 or bits above 7.
    const bool ok = r.remaining >= 1 && r.remaining <= 3213 &&
                    (r.line_phase == 0 || (r.line_phase == 1 && r.remaining <= 200)) && r.line_parity <= 1 &&
                    (r.lines == 262 || r.lines == 263) && r.scanline < r.lines && r.field <= 1 &&
                    (r.mode & ~0xF7u) == 0 && r.start < 1024 && r.end < 1024 && r.blank <= 1 && r.y_start < 512 &&
                    r.y_offset < 512 && r.readout_y < 512 && r.readout_field <= 1 && r.raster_cycle >= r.vblank_cycle;
    if (!ok) return 0;
    *out = r;
    return 1;
}

// Order and widths must match parse_service. A change here also affects kServiceBytes and the
// section version. The raster is not part of this record.
void write_service(uint8_t* p) {
    const SourceGpuClock& k = clock_state;
    const SourceGpuCommandState& c = command_state;
    put64(p, k.service_cycle);
    put64(p, k.gpu_due);
    put64(p, k.dma_due);
    put64(p, k.frame_request);
    put32(p, k.zero_line_seen);
    put32(p, k.frame_request_pending);
    put32(p, k.frame_returns);
    put32(p, uint32_t(c.budget));
    put32(p, c.queued);
    put32(p, c.phase);
    put32(p, c.last_op);
    put64(p, c.budget_cycle);
    for (uint32_t v :
         {c.clip_x0, c.clip_y0, c.clip_x1, c.clip_y1, uint32_t(c.offset_x), uint32_t(c.offset_y), c.texpage,
          c.texwindow, c.mask_bits, c.display_mode, c.dma_direction, c.interlace_polygons, c.skip_parity,
          c.polygon_count, c.quad_count, c.polyline_active, c.polyline_op, c.polyline_color, c.polyline_vertex})
        put32(p, v);
    for (uint32_t w : c.words) put32(p, w);
    put32(p, c.transfer_words);
    put32(p, c.release.kind);
    put32(p, c.release.count);
    for (uint32_t w : c.release.words) put32(p, w);
    put32(p, c.error);
    for (uint32_t w : c.fifo) put32(p, w);
}

// Parses a service record against `clock_in`; 1 with the results when every rule holds.
int parse_service(const uint8_t* p, uint32_t size, const SourceGpuClock& clock_in, SourceGpuClock* clock_out,
                  SourceGpuCommandState* command_out) {
    if (!p || size != kServiceBytes) return 0;
    // Starts from the given clock so that fields the record lacks, such as the raster, keep their
    // values.
    SourceGpuClock k = clock_in;
    SourceGpuCommandState c{};
    k.service_cycle = get64(p);
    k.gpu_due = get64(p);
    k.dma_due = get64(p);
    k.frame_request = get64(p);
    k.zero_line_seen = get32(p);
    k.frame_request_pending = get32(p);
    k.frame_returns = get32(p);
    c.budget = int32_t(get32(p));
    c.queued = get32(p);
    c.phase = get32(p);
    c.last_op = get32(p);
    c.budget_cycle = get64(p);
    // The offsets are signed in the state, so they pass through unsigned locals and are converted
    // afterwards.
    uint32_t offset_x, offset_y;
    for (uint32_t* v :
         {&c.clip_x0, &c.clip_y0, &c.clip_x1, &c.clip_y1, &offset_x, &offset_y, &c.texpage, &c.texwindow, &c.mask_bits,
          &c.display_mode, &c.dma_direction, &c.interlace_polygons, &c.skip_parity, &c.polygon_count, &c.quad_count,
          &c.polyline_active, &c.polyline_op, &c.polyline_color, &c.polyline_vertex})
        *v = get32(p);
    c.offset_x = int32_t(offset_x);
    c.offset_y = int32_t(offset_y);
    for (uint32_t& w : c.words) w = get32(p);
    c.transfer_words = get32(p);
    c.release.kind = get32(p);
    c.release.count = get32(p);
    for (uint32_t& w : c.release.words) w = get32(p);
    c.error = get32(p);
    for (uint32_t& w : c.fifo) w = get32(p);

    const SourceGpuRelease& r = c.release;
    // Fewest words for each release kind, so kind 3 needs at least 5. It is indexed in the chain
    // below only after kind <= 4 has held, so keep that order.
    const uint32_t least[5] = {0, 1, 4, 5, 1};
    // Both due times lie 1 to 128 cycles ahead: at service cycle 1000, from 1001 to 1128. The
    // less-than tests come first so the unsigned differences cannot wrap. Words left to transfer
    // must go together with phase 4 or 8, and a record with an error set is refused.
    const bool ok = k.service_cycle < k.gpu_due && k.service_cycle < k.dma_due && k.gpu_due - k.service_cycle <= 128 &&
                    k.dma_due - k.service_cycle <= 128 && k.frame_request <= k.service_cycle && k.zero_line_seen <= 1 &&
                    k.frame_request_pending <= 1 && c.queued <= 32 &&
                    (c.phase == 0 || c.phase == 2 || c.phase == 4 || c.phase == 8) && c.last_op < 256 &&
                    c.budget_cycle <= k.service_cycle && c.clip_x0 < 1024 && c.clip_y0 < 1024 && c.clip_x1 < 1024 &&
                    c.clip_y1 < 1024 && c.offset_x >= -1024 && c.offset_x <= 1023 && c.offset_y >= -1024 &&
                    c.offset_y <= 1023 && c.texpage < 0x4000 && c.texwindow < 0x100000 && c.mask_bits <= 3 &&
                    c.display_mode < 0x100 && c.dma_direction <= 3 && c.interlace_polygons <= 1 && c.skip_parity <= 1 &&
                    c.polyline_active <= 1 && c.polyline_op < 256 && c.transfer_words <= 262144 &&
                    ((c.transfer_words != 0) == (c.phase == 4 || c.phase == 8)) && r.kind <= 4 && r.count <= 12 &&
                    r.count >= least[r.kind] && (r.kind != 4 || r.count == 1) && c.error == 0;
    if (!ok) return 0;
    *clock_out = k;
    *command_out = c;
    return 1;
}

// A missing link counts as a cleared flag.
bool flag(const uint32_t* p) { return p && *p; }

// Compared before and after a check to see whether an interrupt was really delivered. Without the
// counter both readings are 0, which reads as no delivery.
uint64_t deliveries() {
    const uint64_t* n = g_source_gpu_links.irq_deliver_count;
    return n ? *n : 0;
}

bool handoff_wanted(CPUState* cpu, uint32_t pc) {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    // irq_before_public comes last, so it is asked only when a handoff could go ahead.
    return flag(l.slice_irq_handoff) && !flag(l.precise_mode) && !s_handoff_active && l.irq_before_public &&
           l.check_interrupts && l.irq_before_public(cpu, pc);
}

bool is_branch(uint32_t b) {
    const uint32_t op = b >> 26, fn = b & 0x3F, rs = (b >> 21) & 0x1F;
    // Opcodes 1 to 7 are the jumps and conditional branches, functions 8 and 9 are jr and jalr,
    // and the last line takes the coprocessor condition branches.
    if (op >= 1 && op <= 7) return true;
    if (op == 0) return fn == 8 || fn == 9;
    return op >= 0x10 && op <= 0x13 && rs == 8;
}

// The branch before a delay slot retires as an interpreter step does: its cycle, unless an
// earlier load's latency absorbs it; the latency left on the registers it reads or links dropped;
// then the pending load's latency reaches its register.
void retire_branch(CPUState* cpu, uint32_t b) {
    uint8_t& credit = cpu->load_credit[cpu->load_credit_reg];
    if (credit != 0)
        --credit;
    else if (g_source_gpu_links.advance_cycles)
        g_source_gpu_links.advance_cycles(1);
    using namespace mips_decode;
    const uint8_t roles = roles_of(b);
    // Register 0 fills the roles that the instruction lacks and is skipped.
    for (const uint32_t r : {(roles & kRoleRs) ? rs_of(b) : 0, (roles & kRoleRt) ? rt_of(b) : 0,
                             (roles & kRoleRd) ? rd_of(b) : 0, (roles & kRoleR31) ? 31u : 0})
        if (r != 0) cpu->load_credit[r] = 0;
    const uint8_t last = cpu->load_last_reg;
    cpu->load_credit[last] = uint8_t(cpu->load_last_credit);
    cpu->load_prev_reg = last;
    // A load_last_reg of 32 means no pending load: 32 & 31 is 0, so the OR leaves load_credit_reg
    // as it was.
    cpu->load_credit_reg = uint8_t(cpu->load_credit_reg | (last & 31));
    cpu->load_last_reg = 32;
}

// Registers go through the CPU context; a delay-slot delivery retires the branch before it.
void handoff(CPUState* cpu, uint32_t pc) {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    uint32_t b = 0;
    // The word before pc tells whether pc is a delay slot. If it cannot be read, pc is treated as
    // an ordinary instruction.
    const bool readable = l.peek_instruction && l.peek_instruction(pc - 4, &b);
    if (!readable || !is_branch(b)) {
        cpu->pc = pc;
        s_handoff_active = 1;
        const uint64_t before = deliveries();
        uint32_t saved = 0;
        // The resume address is lent for this one check and put back afterwards.
        if (l.dirty_safe_resume_pc) {
            saved = *l.dirty_safe_resume_pc;
            *l.dirty_safe_resume_pc = pc;
        }
        l.check_interrupts(cpu);
        if (l.dirty_safe_resume_pc) *l.dirty_safe_resume_pc = saved;
        s_handoff_active = 0;
        if (deliveries() != before) {
            ++g_sd_handoff_taken;
            if (g_sd_handoff_first_pc == 0) g_sd_handoff_first_pc = pc;
        }
        return;
    }
    uint32_t slot = 0;
    // Delivery in a delay slot needs the switch, the slot's own word and the callback; lacking
    // one, the interrupt is left for later and counted as skipped.
    if (!flag(l.slice_slot_take) || !l.peek_instruction(pc, &slot) || !l.check_interrupts_delay_slot) {
        ++g_sd_handoff_slot_skipped;
        return;
    }
    const uint32_t op = b >> 26, rs = (b >> 21) & 0x1F, rt = (b >> 16) & 0x1F, rd = (b >> 11) & 0x1F;
    const int32_t vs = int32_t(cpu->gpr[rs]), vt = int32_t(cpu->gpr[rt]);
    // Offsets count from the delay slot, which is pc: at 0x80010004 an immediate of 0xFFFF gives
    // 0x80010000, the branch itself.
    const uint32_t relative = pc + (uint32_t(int32_t(int16_t(b & 0xFFFF))) << 2);
    uint32_t target;
    bool taken;
    if (op == 2 || op == 3) {
        target = ((pc - 4) & 0xF0000000u) | ((b & 0x3FFFFFFu) << 2);
        taken = true;
    } else if (op == 0) {
        // When jalr links into its own source register, the link may already have replaced the
        // target there, so the target cannot be recovered.
        if ((b & 0x3F) == 9 && rd == rs) {
            ++g_sd_handoff_slot_skipped;
            return;
        }
        target = cpu->gpr[rs];
        taken = true;
    } else if (op == 4 || op == 5) {
        target = relative;
        // Equality has to match the opcode: for bne (5) with 1 and 2, false == false gives taken.
        taken = (vs == vt) == (op == 4);
    } else if (op == 6 || op == 7) {
        target = relative;
        taken = op == 6 ? vs <= 0 : vs > 0;
    } else if (op == 1) {
        target = relative;
        // Odd rt values are the greater-or-equal forms and the other nonzero ones are less-than.
        // Plain bltz, rt 0, prefers the latched outcome, which is used once, then the callback,
        // then the register's sign.
        if (rt & 1) {
            taken = vs >= 0;
        } else if (rt != 0) {
            taken = vs < 0;
        } else if (s_compiled_bltz_valid && s_compiled_bltz_pc == pc - 4) {
            taken = s_compiled_bltz_taken != 0;
            s_compiled_bltz_valid = 0;
        } else {
            taken = l.bltz_taken ? l.bltz_taken(pc - 4, b, cpu->gpr[rs]) != 0 : vs < 0;
        }
    } else {
        // Coprocessor branches end here, as their condition is not evaluated.
        ++g_sd_handoff_slot_skipped;
        return;
    }
    s_handoff_active = 1;
    const uint64_t before = deliveries();
    const int delivered = l.check_interrupts_delay_slot(cpu, pc, target, taken ? 1 : 0, slot);
    s_handoff_active = 0;
    // Without a delivery the branch must not be retired, or its cycle would be charged for
    // nothing.
    if (!delivered || deliveries() == before) return;
    ++g_sd_handoff_slot_taken;
    // The branch gets its own boundary and fetch before it retires. Calling inner_boundary rather
    // than cpu_boundary avoids offering another interrupt.
    inner_boundary(cpu, pc - 4, now());
    if (l.icache_fetch) l.icache_fetch(cpu, pc - 4);
    retire_branch(cpu, b);
    cpu->pc = 0;
}

}  // namespace

void boundary_reset() {
    s_compiled_bltz_valid = s_compiled_bltz_pc = s_compiled_bltz_taken = 0;
    s_handoff_active = 0;
}

}  // namespace sgr

using namespace sgr;

void cpu_boundary(CPUState* cpu, uint32_t pc, uint64_t cycle) {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    // With guest time frozen or a render pass active nothing may advance, and the bltz latch is
    // kept too.
    if ((l.guest_time_frozen && *l.guest_time_frozen) || (l.render_pass_active && *l.render_pass_active)) return;
    // Decided on entry, so a latch set during the handoff is not cleared by mistake, and a
    // boundary nested inside a handoff leaves the outer latch alone.
    const bool clear_latch = s_compiled_bltz_valid != 0 && !s_handoff_active;
    if (handoff_wanted(cpu, pc)) handoff(cpu, pc);
    inner_boundary(cpu, pc, cycle);
    // Time may have passed in the wait, so an interrupt can be due now that was not before.
    if (handoff_wanted(cpu, pc)) handoff(cpu, pc);
    if (clear_latch) s_compiled_bltz_valid = 0;
}

// Returns 1 when a boundary would find nothing to do. Doubt counts as not quiet: a read-wait
// callback without a settled callback gives 0.
int source_gpu_runtime_boundary_quiet() {
    const SourceGpuRuntimeLinks& l = g_source_gpu_links;
    if (!g_source_gpu_runtime_enabled || clock_state.frame_request_pending || s_compiled_bltz_valid ||
        flag(l.slice_irq_handoff))
        return 0;
    if (l.terminal_frame && l.terminal_frame() != 0) return 0;
    if (l.dma_cpu_source_halted && l.dma_cpu_source_halted()) return 0;
    return !l.dma_cpu_read_wait_boundary || (l.dma_cpu_read_wait_settled && l.dma_cpu_read_wait_settled()) ? 1 : 0;
}

// pc is the branch's own address, which handoff compares with pc - 4. The outcome is returned as 0
// or 1.
int source_gpu_runtime_latch_bltz(uint32_t pc, int taken) {
    s_compiled_bltz_valid = 1;
    s_compiled_bltz_pc = pc;
    s_compiled_bltz_taken = taken != 0 ? 1 : 0;
    return taken != 0 ? 1 : 0;
}

void source_gpu_runtime_cpu_boundary() {}

uint32_t source_gpu_raster_wire_bytes() { return 2 * kRasterBytes; }

uint8_t* source_gpu_raster_wire_write(uint8_t* buffer) {
    if (!buffer) return nullptr;
    uint8_t* p = buffer;
    write_raster(p, clock_state.raster);
    write_raster(p, draw_raster);
    return p;
}

int source_gpu_raster_wire_read(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size != 2 * kRasterBytes) return 0;
    SourceGpuRaster clock, draw;
    // Both records must pass before either is stored, so the pair cannot end up half replaced.
    if (!read_raster(buffer, &clock) || !read_raster(buffer + kRasterBytes, &draw)) return 0;
    clock_state.raster = clock;
    draw_raster = draw;
    return 1;
}

uint32_t source_gpu_service_wire_bytes() { return kServiceBytes; }

uint8_t* source_gpu_service_wire_write(uint8_t* buffer) {
    if (!buffer) return nullptr;
    write_service(buffer);
    return buffer + kServiceBytes;
}

int source_gpu_service_wire_read(const uint8_t* buffer, uint32_t size) {
    SourceGpuClock clock;
    SourceGpuCommandState command;
    if (!parse_service(buffer, size, clock_state, &clock, &command)) return 0;
    clock_state = clock;
    command_state = command;
    // The return copies take the restored state as well, so the endpoint comparison sees the
    // restored count.
    return_clock = clock_state;
    return_command = command_state;
    return 1;
}

// A disabled runtime contributes no section, and the reader then accepts size 0 alone.
uint32_t source_gpu_runtime_snapshot_bytes() { return g_source_gpu_runtime_enabled ? kSectionBytes : 0; }

int source_gpu_runtime_snapshot_write(void* out) {
    if (!g_source_gpu_runtime_enabled || !out) return 0;
    uint8_t* p = static_cast<uint8_t*>(out);
    std::memcpy(p, "SGR1", 4);
    p += 4;
    put32(p, kSectionVersion);
    write_service(p);
    p += kServiceBytes;
    write_raster(p, clock_state.raster);
    write_raster(p, draw_raster);
    return 1;
}

int source_gpu_runtime_snapshot_read(const void* data, uint32_t size, int apply) {
    if (!g_source_gpu_runtime_enabled) return size == 0 ? 1 : 0;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (!p || size != kSectionBytes || std::memcmp(p, "SGR1", 4) != 0) return 0;
    const uint8_t* v = p + 4;
    if (get32(v) != kSectionVersion) return 0;
    SourceGpuClock clock;
    SourceGpuCommandState command;
    SourceGpuRaster draw;
    // The service record starts at byte 8, the clock raster at 392 and the draw raster at 472,
    // ending at 552.
    if (!parse_service(p + 8, kServiceBytes, clock_state, &clock, &command)) return 0;
    if (!read_raster(p + 8 + kServiceBytes, &clock.raster)) return 0;
    if (!read_raster(p + 8 + kServiceBytes + kRasterBytes, &draw)) return 0;
    // The records must also fit each other: the clock raster stands exactly at the service cycle,
    // and the draw raster may lag behind but not lead.
    if (clock.raster.raster_cycle != clock.service_cycle || clock.service_cycle < draw.raster_cycle) return 0;
    // With apply at 0 the call only validates, so a caller can test the section before changing
    // anything.
    if (!apply) return 1;
    clock_state = clock;
    command_state = command;
    draw_raster = draw;
    // Runs after all three assignments, since the return copies and the schedule depend on the
    // restored state.
    source_gpu_runtime_rederive_returns();
    scheduler_refresh();
    return 1;
}
