// The interrupt module's save-state timing section, the resume timing a restore hands over,
// and the read-outs of its counters.
#include <cstdio>
#include <cstring>

#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"
#include "psx/reference_raster.h"
#include "psx/source_gpu_runtime.h"
#include "psx/state_section.h"
#include "runtime/core/core_internal.h"
#include "runtime/core/interrupts_internal.h"

using namespace irq;

// Copies the interrupt module's counters and timing out for diagnostics, and packs the timing into
// a fixed 64-byte save-state block. The writer gathers live globals, the SIO watch and the
// reference field words into a TimingWire; the reader runs the same field list the other way. A
// successful read puts the values back into the live state and also hands them to
// interrupts_resume_timing_set, which keeps a copy and raises a flag. The read-outs change
// nothing, and a null output pointer just skips that value.
void psx_get_freeze_diag(uint64_t* checks, uint32_t* dcount, uint32_t* in_exc, uint64_t* cooldown_left,
                         uint64_t* entries, uint64_t* reentry_blocks) {
    if (checks) *checks = total_checks;
    if (dcount) *dcount = dispatch_count;
    if (in_exc) *in_exc = in_exception;
    if (cooldown_left) {
        // Cycles left are clamped at zero because the subtraction is unsigned: a cooldown until
        // 1500 at cycle 1200 gives 300, while one that ended at 1000 gives 0 instead of a huge
        // wrapped number.
        const uint64_t now = psx_get_cycle_count();
        *cooldown_left = post_exception_cooldown_until > now ? post_exception_cooldown_until - now : 0;
    }
    if (entries) *entries = exception_entries_total;
    if (reentry_blocks) *reentry_blocks = exception_reentry_blocks;
}

void psx_interrupt_delivery_diag(uint64_t* need_defer, uint64_t* need_irq, uint64_t* skip_none, uint64_t* skip_sr,
                                 uint64_t* skip_cooldown, uint64_t* skip_nested) {
    if (need_defer) *need_defer = s_need_defer;
    if (need_irq) *need_irq = s_need_irq;
    if (skip_none) *skip_none = s_skip_none;
    if (skip_sr) *skip_sr = s_skip_sr;
    if (skip_cooldown) *skip_cooldown = s_skip_cooldown;
    if (skip_nested) *skip_nested = s_skip_nested;
}

void psx_interrupt_check_path_diag(uint64_t* path_entry, uint64_t* fast_sr, uint64_t* fast_none, uint64_t* checks,
                                   uint64_t* eval, uint64_t* deliver_count) {
    if (path_entry) *path_entry = s_irq_path_entry;
    if (fast_sr) *fast_sr = s_irq_path_fast_sr;
    if (fast_none) *fast_none = s_irq_path_fast_none;
    if (checks) *checks = total_checks;
    if (eval) *eval = s_irq_path_eval;
    if (deliver_count) *deliver_count = g_irq_deliver_count;
}

void interrupts_resume_timing_get(InterruptsResumeTiming* out) {
    if (!out) return;
    out->cooldown_until = post_exception_cooldown_until;
    core_sio_watch_get(&out->last_sio_seq_seen, &out->last_sio_progress_cycle);
    out->defer_switch_from = s_defer_switch_from;
    out->defer_switch_target = s_defer_switch_target;
    out->defer_switch_pending = s_defer_switch_pending;
}

// Only stores the copy and raises the flag; the live cooldown and deferred switch stay as they
// are. Because the struct is copied, the caller may pass a local, as the wire reader does.
void interrupts_resume_timing_set(const InterruptsResumeTiming* in) {
    if (!in) return;
    s_resume_timing = *in;
    s_resume_timing_supplied = true;
}

namespace {
// The timing section: the field clock and pending rises of the reference models, then the SIO watch, the cooldown, the delay-slot arm and the deferred
// thread switch.
struct TimingWire {
    uint32_t field[5] = {0, 0, 0, 0, 0};
    uint32_t seq = 0;
    uint64_t progress = 0, cooldown = 0;
    uint32_t slot_pc = 0, target = 0, cause = 0, from = 0, to = 0, pending = 0;
};
// Writing and reading share this one list, so the two directions cannot disagree on order. A new
// or resized field also changes the 64 used by the size, write and read functions.
void timing_wire_fields(StateSection& io, TimingWire& w) {
    io.field(w.field);
    io.field(w.seq);
    io.field(w.progress);
    io.field(w.cooldown);
    io.field(w.slot_pc);
    io.field(w.target);
    io.field(w.cause);
    io.field(w.from);
    io.field(w.to);
    io.field(w.pending);
}
}  // namespace

// Five field words (20 bytes), the sequence (4), two 64-bit cycles (16) and six more words (24)
// make 64.
uint32_t interrupts_timing_wire_bytes() { return 64; }

uint8_t* interrupts_timing_wire_write(uint8_t* buffer) {
    if (!buffer) return nullptr;
    TimingWire w;
    reference_timing_field_words(w.field);
    core_sio_watch_get(&w.seq, &w.progress);
    w.cooldown = post_exception_cooldown_until;
    // The armed flag has no field of its own. Leftover words of a disarmed slot must therefore
    // stay out of the block, since the reader takes any nonzero one as armed.
    if (s_ds.armed) {
        w.slot_pc = s_ds.slot_pc;
        w.target = s_ds.target;
        w.cause = s_ds.cause_bits;
    }
    w.from = s_defer_switch_from;
    w.to = s_defer_switch_target;
    w.pending = s_defer_switch_pending;
    StateSection io = StateSection::writing(buffer, 64);
    timing_wire_fields(io, w);
    return buffer + 64;
}

int interrupts_timing_wire_read(const uint8_t* buffer, uint32_t size) {
    if (!buffer || size != 64) return 0;
    TimingWire w;
    StateSection io = StateSection::reading(buffer, size);
    timing_wire_fields(io, w);
    // Both rejections come before the first assignment to live state, so a failed read leaves the
    // running timing untouched.
    if (!io.consumed_all()) return 0;
    reference_timing_set_field_words(w.field);
    InterruptsResumeTiming t{};
    t.last_sio_seq_seen = w.seq;
    t.last_sio_progress_cycle = w.progress;
    t.cooldown_until = w.cooldown;
    t.defer_switch_from = w.from;
    t.defer_switch_target = w.to;
    t.defer_switch_pending = w.pending ? 1u : 0u;
    // Armed is rebuilt from the three words: a slot_pc of 0x80001000 with the other two zero gives
    // 1, and all zero gives 0.
    s_ds = DelaySlotArm{(w.slot_pc | w.target | w.cause) ? 1u : 0u, w.slot_pc, w.target, w.cause};
    s_resume_slot = s_ds;
    post_exception_cooldown_until = t.cooldown_until;
    core_sio_watch_set(t.last_sio_seq_seen, t.last_sio_progress_cycle);
    s_defer_switch_from = t.defer_switch_from;
    s_defer_switch_target = t.defer_switch_target;
    s_defer_switch_pending = t.defer_switch_pending;
    interrupts_resume_timing_set(&t);
    return 1;
}

int interrupts_source_irq_slot_live() { return s_ds.armed && (s_ds.slot_pc | s_ds.target | s_ds.cause_bits) ? 1 : 0; }

int interrupts_timing_perturb(const char* name) {
    if (!name || std::strcmp(name, "irq_cooldown") != 0) return 0;
    // Right after this call psx_get_freeze_diag would report about 1000000 cycles of cooldown
    // left. Any other name returns 0 and changes nothing.
    post_exception_cooldown_until = psx_get_cycle_count() + 1000000u;
    return 1;
}
