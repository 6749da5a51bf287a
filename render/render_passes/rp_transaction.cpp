// A render transaction: checkpoint the machine, freeze guest time, run the caller's draw function
// (a guest span drawing into the pass rectangle), then put every byte back. Faults (a watchdog
// overrun, a device read, a VRAM write that leaked) leave by a long jump to the abort point and
// count towards disabling passes for the session.
#include <SDL.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_session.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "psx/render_pass_journal.h"
#include "psx/widescreen.h"
#include "render/opengl_pass_generations.h"
#include "render/opengl_passes.h"
#include "render/opengl_stereo.h"
#include "render/render_pass_confinement.h"
#include "render/render_passes/render_pass_mods.h"
#include "render/render_passes/rp_internal.h"

// Runs a draw through a chain of gates in render_transaction: arguments, status, GL begin,
// checkpoint and freeze, in that order. run_draw then arms the abort point around the draw, and
// the watchdog and device-read callbacks either jump to it or leave a flag for the closing steps
// to read. A draw that has started, aborted or not, takes one way out: end the GL pass, restore
// the checkpoint, release the freeze, clear the hook. Refusals bump a counter and fill s_attempt,
// while faults also reach note_fault, which can set the disabled flag. The jump buffer, freeze
// record and flags are single file-level objects, so transactions cannot overlap.
RenderPassStats s_stats{};
RenderPassFailure s_attempt{};
int s_nesting = 0;
int s_netplay_allowed = 0;
uint64_t s_plan_serial = 0;

namespace {

constexpr uint64_t kDefaultWatchdog = 8000000;
constexpr unsigned kFaultsToDisable = 8;

PsxCycleScopeSave s_freeze{};
sigjmp_buf s_abort_jmp;
// Nonzero only while run_draw's frame is live and inside the draw. The fault callbacks test it
// before jumping, because a jump into a frame that has returned is undefined.
volatile int s_abort_armed = 0;
CPUState* volatile s_pass_cpu = nullptr;
volatile int s_device_read_fault = 0;
volatile uint32_t s_watchdog_fired = 0;
int s_local_scope = 0;
char s_abort_detail[192];
uint32_t s_leaks_before = 0;
// The plan, cycle and store count at the end of the last transaction. If all three still match at
// the next begin, the guest has not moved in between and the renderer is told so through
// same_state.
int s_restored_valid = 0;
uint64_t s_restored_plan = 0, s_restored_cycle = 0, s_restored_stores = 0;
int s_verify = -1;
uint64_t s_watchdog_limit = 0;
double s_ms_per_tick = 0.0;
unsigned s_verify_mismatch_printed = 0;

double ms_per_tick() {
    // Zero marks the factor as not computed yet. The fallback of 1.0 avoids a division by zero and
    // is itself cached. A 10 MHz counter gives 0.0001 ms per tick.
    if (s_ms_per_tick == 0.0) {
        const uint64_t f = SDL_GetPerformanceFrequency();
        s_ms_per_tick = f ? 1000.0 / double(f) : 1.0;
    }
    return s_ms_per_tick;
}

// The subtraction is unsigned, so b must not be earlier than a.
double ms_between(uint64_t a, uint64_t b) { return double(b - a) * ms_per_tick(); }

// The first positive sample seeds the average, then each new one weighs a tenth: an average of 10
// and a sample of 20 give 11.
void average(double* avg, double sample) { *avg = *avg > 0.0 ? *avg * 0.9 + sample * 0.1 : sample; }

uint64_t watchdog_limit() {
    if (s_watchdog_limit) return s_watchdog_limit;
    s_watchdog_limit = kDefaultWatchdog;
    if (const char* v = std::getenv("PSX_RENDER_PASS_WATCHDOG")) {
        char* end = nullptr;
        const unsigned long long n = std::strtoull(v, &end, 10);
        // The variable can only lower the limit. Trailing text, values under 1000 and values of
        // 8000000 or more leave the default, so "5000" is taken and "5000x" is not.
        if (end != v && *end == 0 && n >= 1000 && n < kDefaultWatchdog) {
            s_watchdog_limit = n;
            std::fprintf(
                stderr, "kestrivel: render pass watchdog lowered to %llu guest cycles (PSX_RENDER_PASS_WATCHDOG)\n", n);
        }
    }
    return s_watchdog_limit;
}

int verification_enabled() {
    // -1 means the environment has not been read. Only the first character counts: unset, empty or
    // a leading 0 turns verification off.
    if (s_verify < 0) {
        const char* v = std::getenv("PSX_RENDER_PASS_VERIFY");
        s_verify = v && v[0] && v[0] != '0';
    }
    return s_verify;
}

void note_fault(const char* what) {
    s_stats.aborted++;
    if (s_stats.aborted <= 4)
        std::fprintf(stderr, "kestrivel: render pass rolled back (%s%s%s)\n", what,
                     s_abort_detail[0] ? "; restored skipped exits: " : "", s_abort_detail);
    // Cleared once printed, so that a later fault without skipped exits does not repeat this text.
    s_abort_detail[0] = 0;
    // The three counters are summed, and vram_leaks grows by the whole leak count of a pass. Five
    // leaks, two overruns and one device read make 8 and disable passes.
    if (!s_stats.disabled && s_stats.vram_leaks + s_stats.watchdog + s_stats.device_reads >= kFaultsToDisable) {
        s_stats.disabled = 1;
        std::fprintf(stderr, "kestrivel: render passes disabled for this session after %u faults\n", kFaultsToDisable);
    }
}

// The instruction at fault: an interpreted load outside RAM publishes its own pc; otherwise the
// CPU record's continuation pc is the nearest the pass knows.
uint32_t fault_pc(const CPUState* cpu) { return g_debug_device_load_pc ? g_debug_device_load_pc : cpu->pc; }

[[noreturn]] void abort_pass() {
    // Disarmed before the jump so that a second fault on the way out cannot jump again.
    s_abort_armed = 0;
    siglongjmp(s_abort_jmp, 1);
}

void watchdog_overrun() {
    s_stats.watchdog++;
    // The flag is set before the jump because code after it is not reached when armed.
    // render_transaction uses it to name the fault.
    s_watchdog_fired = 1;
    CPUState* cpu = s_pass_cpu;
    if (s_stats.watchdog <= 4 && cpu)
        std::fprintf(stderr, "kestrivel: render pass watchdog pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
                     fault_pc(cpu), g_debug_current_func_addr, cpu->gpr[31], g_debug_last_store_pc);
    if (s_abort_armed) abort_pass();
}

int device_read_fault(uint32_t phys, uint32_t width) {
    s_stats.last_device_read = phys;
    s_stats.last_device_read_width = width;
    s_device_read_fault = 1;
    s_stats.device_reads++;
    CPUState* cpu = s_pass_cpu;
    if (s_stats.device_reads <= 4 && cpu)
        std::fprintf(
            stderr, "kestrivel: render pass device read=0x%08X pc=0x%08X function=0x%08X ra=0x%08X last_store=0x%08X\n",
            phys, fault_pc(cpu), g_debug_current_func_addr, cpu->gpr[31], g_debug_last_store_pc);
    // Must come before the jump, which would otherwise skip recording the reason.
    attempt_fail("device_read");
    if (s_abort_armed) abort_pass();
    // Reached only when no abort point is armed. s_device_read_fault stays set, so
    // render_transaction still rejects the result.
    return 0;
}

// Kinds 0 and 1 ask for the status of type 1, kinds 2 and up for type 3, -2 for the local view and
// -1 for the plain pass.
int status_for_kind(int kind) {
    if (kind >= 0) return render_pass_status_of_type(kind < 2 ? 1 : 3);
    return kind == -2 ? psx_mod_render_local_view_status() : psx_mod_render_pass_status();
}

// Returns 0 so that callers can return it directly. The status is stored first because
// attempt_fail copies the whole of s_attempt into last_failure.
int refuse_attempt(const char* reason, uint64_t* counter, int status) {
    if (counter) (*counter)++;
    s_attempt.status = status;
    attempt_fail(reason);
    return 0;
}

void copy_gl_diag() {
    GlPassBeginDiag d{};
    gl_renderer_pass_begin_diag(&d);
    // Turns a null string into an empty one and cuts text that is too long for its field.
    auto text = [](char* out, size_t size, const char* in) { std::snprintf(out, size, "%s", in ? in : ""); };
    text(s_attempt.gl.reason, sizeof s_attempt.gl.reason, d.reason);
    text(s_attempt.gl.resource, sizeof s_attempt.gl.resource, d.resource);
    text(s_attempt.gl.source_path, sizeof s_attempt.gl.source_path, "");
    s_attempt.gl.status = d.status;
    s_attempt.gl.active = d.active;
    s_attempt.gl.open_gen = d.open_gen;
    s_attempt.gl.hr_scale = d.hr_scale;
    s_attempt.gl.out_scale = d.out_scale;
    s_attempt.gl.capture_w = d.capture_w;
    s_attempt.gl.capture_h = d.capture_h;
    s_attempt.gl.fbo_status = int32_t(d.fbo_status);
}

// The part between the abort point and the end of the draw holds no object with a destructor:
// a fault leaves it by a long jump.
int run_draw(CPUState* cpu, RenderPassDraw draw, void* user, uint32_t alpha, int* aborted) {
    // Volatile because it is written after sigsetjmp; an ordinary local changed there has no
    // reliable value after the jump.
    volatile int result = 0;
    *aborted = 0;
    // The second argument 0 leaves the signal mask out of the saved state, so the jump does not
    // restore it.
    if (sigsetjmp(s_abort_jmp, 0) == 0) {
        s_pass_cpu = cpu;
        // Cleared so that fault_pc cannot report a load from before this draw.
        g_debug_device_load_pc = 0;
        s_abort_armed = 1;
        result = draw(cpu, user, alpha);
        s_abort_armed = 0;
    } else {
        // The long jump skipped the end of the load that published its pc.
        g_debug_device_load_pc = 0;
        s_abort_armed = 0;
        *aborted = 1;
        result = 0;
    }
    return result;
}

}  // namespace

void attempt_fail(const char* reason) {
    std::snprintf(s_attempt.reason, sizeof s_attempt.reason, "%s", reason);
    s_stats.last_failure = s_attempt;
}

// The kind selects the flavour: -1 is a pass that uses the request's alpha, -2 a local view, 0 and
// up a stereo eye. The result is nonzero only if the draw accepted its work and nothing afterwards
// rejected it; 0 covers refusals, discards and faults alike.
int render_transaction(CPUState* cpu, const RenderPassRequest* request, RenderPassDraw draw, void* user, int kind) {
    s_attempt = RenderPassFailure{};
    s_stats.pass_attempts++;
    s_attempt.attempt = s_stats.pass_attempts;
    s_attempt.plan = s_plan_serial;
    s_attempt.guest_cycle = psx_cycle_count;
    if (request) {
        s_attempt.struct_size = int32_t(request->struct_size);
        s_attempt.alpha_q16 = int32_t(request->alpha_q16);
        for (int i = 0; i < 4; i++) s_attempt.rect[i] = request->rect[i];
    }
    // For kind -1 alpha must lie strictly between the ends of the 16.16 range: 32768 is halfway,
    // while 0 and 65536 are refused. Other kinds ignore it and run with 0.
    if (!request || request->struct_size < 16 || !cpu || !draw || request->rect[2] == 0 || request->rect[3] == 0 ||
        (kind == -1 && (request->alpha_q16 < 1 || request->alpha_q16 > 65535)))
        return refuse_attempt("arguments", &s_stats.argument_refused, status_for_kind(kind));
    const int status = status_for_kind(kind);
    if (status != 0) return refuse_attempt("status", &s_stats.status_refused, status);

    // Flushes cycles the overlay code still holds back, so the cycle count is current before it is
    // recorded, compared for same_state and used as the run's start. The recorded guest_cycle is
    // read again for this reason.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    s_attempt.guest_cycle = psx_cycle_count;
    const uint64_t t_start = SDL_GetPerformanceCounter();
    const int x = request->rect[0], y = request->rect[1], w = request->rect[2], h = request->rect[3];
    const uint32_t alpha = kind == -1 ? request->alpha_q16 : 0;
    const int same_state = s_restored_valid && s_restored_plan == s_plan_serial &&
                           s_restored_cycle == psx_cycle_count && s_restored_stores == g_guest_store_count;

    const int begun = kind == -2 ? gl_renderer_local_view_begin(x, y, w, h)
                                 : gl_renderer_pass_begin(x, y, w, h, s_open_generation, s_plan_period, same_state);
    // A kind -1 pass consumes the open generation even when the begin is refused.
    if (kind == -1) s_open_generation = 0;
    if (!begun) {
        copy_gl_diag();
        s_attempt.status = s_attempt.gl.status;
        return refuse_attempt(s_attempt.gl.reason[0] ? s_attempt.gl.reason : "gl_begin", &s_stats.begin_refused,
                              s_attempt.gl.status);
    }
    // A baseline taken after the begin, so that only leaks during this pass are counted.
    s_leaks_before = gl_renderer_pass_leaks();

    // The GL pass is already open here, so a failed checkpoint has to close it with a zero result
    // before refusing. The diagnostics are copied before that close.
    if (const char* failure = render_pass_checkpoint_take(cpu, kind)) {
        copy_gl_diag();
        if (kind == -2) {
            gl_renderer_local_view_end(0);
        } else {
            gl_renderer_pass_end(0, 0);
        }
        return refuse_attempt(failure, &s_stats.checkpoint_refused, status_for_kind(kind));
    }
    const int verify = verification_enabled();
    const uint64_t hash_before = verify ? state_hash(cpu) : 0;

    const uint64_t t_run = SDL_GetPerformanceCounter();
    const uint64_t run_cycle = psx_cycle_count;
    render_stereo_trace_stages_close();
    s_nesting = 1;
    s_device_read_fault = 0;
    g_render_pass_device_read_fault = device_read_fault;
    // The freeze comes last of the gates, and its callback can fire from here on. On failure the
    // steps above are undone by hand: nesting, device hook, GL pass, checkpoint.
    if (!psx_cycle_freeze_begin(&s_freeze, watchdog_limit(), watchdog_overrun)) {
        // Guest time is frozen by someone else: without the freeze stores would reach the machine.
        s_nesting = 0;
        g_render_pass_device_read_fault = nullptr;
        if (kind == -2) {
            gl_renderer_local_view_end(0);
        } else {
            gl_renderer_pass_end(0, 0);
        }
        checkpoint_restore(cpu);
        return refuse_attempt("checkpoint", &s_stats.checkpoint_refused, status_for_kind(kind));
    }
    if (kind >= 0 && !render_pass_capture_only()) gpu_render_projective_begin();
    // The scope is also opened for kinds 2 and up, and for any kind while netplay is allowed and
    // active. It is closed unconditionally after the draw.
    if (kind == -2 || kind >= 2 || (s_netplay_allowed && psx_netplay_active())) {
        s_local_scope = 1;
        gpu_ws_set_local_view_scope(1);
    }

    int aborted = 0;
    int ok = run_draw(cpu, draw, user, alpha, &aborted);
    if (!aborted) {
        // A draw that returns 0 by itself is a discard: it is rolled back but does not count as a
        // fault.
        if (!ok) s_stats.discarded++;
        if (verify && !checkpoint_nesting_balanced()) {
            s_stats.verify_mismatch++;
            std::fprintf(stderr, "kestrivel: RENDER PASS VERIFY mismatch (host nesting not balanced after the pass)\n");
        }
    } else {
        // After a jump the draw's own exits did not run, so pending cycles are flushed here. The
        // nesting difference must be taken before checkpoint_restore puts the old values back.
        if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
        checkpoint_nesting_diff(s_abort_detail, sizeof s_abort_detail, s_freeze.defer, 0);
        if (s_abort_detail[0]) s_stats.nesting_repairs++;
        std::snprintf(s_stats.last_abort_detail, sizeof s_stats.last_abort_detail, "%s", s_abort_detail);
    }

    // Read before the restore and the end of the freeze, while the count still includes what the
    // draw spent.
    s_stats.guest_cycles_last = psx_cycle_count - run_cycle;
    const uint64_t t_run_end = SDL_GetPerformanceCounter();
    s_pass_cpu = nullptr;
    const uint32_t leaks = gl_renderer_pass_leaks() - s_leaks_before;
    // Catches a device read that came while no abort point was armed and so did not jump.
    if (s_device_read_fault) ok = 0;
    if (leaks) {
        s_stats.vram_leaks += leaks;
        ok = 0;
    }
    // Each kind has its own closing call, which receives ok. For local views and eyes the call can
    // itself fail and turn a good draw into a failed one. Kinds 2 and 3 map to eyes 0 and 1.
    if (kind == -2) {
        if (!gl_renderer_local_view_end(ok)) ok = 0;
    } else if (kind >= 0) {
        if (!gl_renderer_stereo_end(kind >= 2 ? kind - 2 : kind, ok) && ok) {
            ok = 0;
            attempt_fail("eye_capture");
        }
    } else {
        gl_renderer_pass_end(ok ? alpha : 0, ok);
    }
    const uint64_t t_gl_end = SDL_GetPerformanceCounter();
    s_local_scope = 0;
    gpu_ws_set_local_view_scope(0);
    gpu_render_projective_end();
    // The machine is restored while guest time is still frozen and the device hook still set.
    // Releasing the freeze first would let time run on a state that is not yet put back.
    checkpoint_restore(cpu);
    psx_cycle_freeze_end(&s_freeze);
    g_render_pass_device_read_fault = nullptr;
    s_nesting = 0;
    render_stereo_trace_stages_close();

    // Recorded after the freeze has ended, since the next transaction compares against these
    // values. A kept local view clears the valid flag, so the transaction after it never claims
    // the same state.
    s_restored_valid = !(kind == -2 && ok);
    s_restored_plan = s_plan_serial;
    s_restored_cycle = psx_cycle_count;
    s_restored_stores = g_guest_store_count;

    const uint64_t t_end = SDL_GetPerformanceCounter();
    // The four stages share their boundaries, so begin, guest, end and restore together cover the
    // span from t_start to t_end without gaps.
    average(&s_stats.avg_begin_ms, ms_between(t_start, t_run));
    average(&s_stats.avg_guest_ms, ms_between(t_run, t_run_end));
    average(&s_stats.avg_end_ms, ms_between(t_run_end, t_gl_end));
    average(&s_stats.avg_restore_ms, ms_between(t_gl_end, t_end));
    if (kind >= 0 && !render_pass_capture_only()) {
        const uint64_t ticks[5] = {t_start, t_run, t_run_end, t_gl_end, t_end};
        render_stereo_eye_trace(kind, ticks);
    }

    if (verify) {
        const uint64_t hash_after = state_hash(cpu);
        s_stats.verify_checks++;
        // VRAM is checked only if the state hashes agree. A mismatch is counted each time but
        // printed at most 8 times, and it does not change ok.
        if (hash_after != hash_before || !gl_renderer_pass_verify_vram()) {
            s_stats.verify_mismatch++;
            if (s_verify_mismatch_printed < 8) {
                s_verify_mismatch_printed++;
                std::fprintf(stderr, "kestrivel: RENDER PASS VERIFY mismatch (state %016llx -> %016llx)\n",
                             static_cast<unsigned long long>(hash_before), static_cast<unsigned long long>(hash_after));
            }
        }
    }
    s_stats.last_pass_ms = ms_between(t_start, SDL_GetPerformanceCounter());
    average(&s_stats.avg_pass_ms, s_stats.last_pass_ms);
    if (kind == -1 && ok) {
        gl_renderer_pass_note_cost(SDL_GetPerformanceCounter() - t_start);
        gl_renderer_pass_service_presents();
    }

    // A kept local view has its own counter and does not add to passes.
    if (ok && kind == -2) {
        s_stats.local_views++;
        s_watchdog_fired = 0;
        return 1;
    }
    if (ok) {
        s_stats.passes++;
    } else if (leaks) {
        note_fault("VRAM write outside the pass rect");
    } else if (s_watchdog_fired) {
        note_fault("guest-cycle watchdog");
    } else if (s_device_read_fault) {
        note_fault("read from an uncheckpointed device");
    }
    s_watchdog_fired = 0;
    return ok;
}

// The dropped-write, journal and backup counts are kept elsewhere and merged into the copy, so
// s_stats itself does not hold them.
void render_pass_get_stats(RenderPassStats* out) {
    if (!out) return;
    *out = s_stats;
    out->dropped_spu = g_render_pass_dropped_writes[0];
    out->dropped_cd = g_render_pass_dropped_writes[1];
    out->dropped_timer = g_render_pass_dropped_writes[2];
    out->dropped_dma = g_render_pass_dropped_writes[3];
    out->dropped_gpu = g_render_pass_dropped_writes[4];
    out->dropped_other = g_render_pass_dropped_writes[5];
    out->journaled = gl_renderer_pass_journaled();
    out->backups_reused = gl_renderer_pass_backups_reused();
    render_pass_generation_stats(out);
}

// Clearing s_stats also clears the disabled flag and the fault counts, so a new session starts
// with all 8 faults available. The cached watchdog limit and verify setting survive.
void render_pass_reset_session() {
    psx_mod_set_render_projective(0);
    s_netplay_allowed = 0;
    gl_renderer_pass_set_netplay(0);
    s_stats = RenderPassStats{};
    s_device_read_fault = 0;
    s_restored_valid = 0;
    s_restored_plan = s_restored_cycle = s_restored_stores = 0;
    s_open_generation = 0;
    s_plan_period = 2;
    gl_renderer_pass_set_flip_shown(0);
    render_pass_dropped_writes_reset();
    s_attempt = RenderPassFailure{};
    render_stereo_reset_session();
}

int psx_mod_local_view_scope() { return s_local_scope; }
