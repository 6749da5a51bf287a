// The determinism self-check. A load ends in psx_scheduler_resume_at, which does not return: the
// frames between a poll point (or the present hook) and that jump hold no object with a destructor.
#include "netplay/driver/netplay_selfcheck.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netplay/driver/netplay_driver.h"
#include "netplay/netplay_session.h"
#include "netplay/selfcheck_hooks.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/boot_state.h"
#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/exceptions.h"
#include "psx/gpu.h"
#include "psx/guest_scheduler.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/savestate.h"
#include "psx/savestate_frontend.h"
#include "psx/timers.h"
#include "psx/video_timing.h"

namespace {

// The frame arrays rec and r1 have this many entries, and selfcheck_settings_from clamps the span
// to it, so an index below cfg.span stays inside both. Raising it enlarges the static State as
// well.
constexpr uint32_t kMaxSpan = 120;
constexpr uint32_t kFirstWindow = 900;
// Boundaries a window may wait for its snapshot or its load. The test is boundary > deadline, so a
// window armed at 900 has deadline 910 and is aborted at 911.
constexpr uint32_t kDeadline = 10;
// Masks the masher draws from with equal chance, one bit apiece. They are combined as pressed = 1
// and inverted at the end, because the pad word has a 0 bit for a pressed button. 0x0008 is left
// out here and added by a rarer draw of its own.
constexpr uint16_t kButtons[12] = {0x0010, 0x0040, 0x0080, 0x0020, 0x1000, 0x2000,
                                   0x4000, 0x8000, 0x0400, 0x0800, 0x0100, 0x0200};

// A window goes from kIdle to kArmed (waiting for a snapshot) and kRecording (live play stored
// frame by frame), then alternates kLoadPending and kReplaying once per replay until verdict or an
// abort returns it to kIdle. The numeric order matters: sc_defer_present and sc_resim_active test
// ranges of these values, so a new phase must be placed with those ranges in mind.
enum Phase : int { kOff = 0, kIdle = 1, kArmed = 2, kRecording = 3, kLoadPending = 4, kReplaying = 5 };

// One frame of the latest reference replay. Just the digests in frame take part in the comparison;
// the registers, cycle counts and raw PC are there to explain a difference in the log.
struct ReplayRef {
    SelfcheckFrame frame;
    uint32_t gpr[32];
    uint64_t cycles;
    uint32_t csv;
    uint32_t raw_pc;
};

// The machine as it stood right after the first counted load of a window, before any guest code
// ran. Later loads are held against it, which separates a restore that differs from a replay that
// drifts afterwards.
struct PostLoad {
    NetplayCoreDigestParts core;
    uint32_t gpr[32];
    uint32_t pc;
    uint64_t cycles, host_frame;
    int valid;
};

// sc_init clears this whole struct with memset, so members must stay plain data, and the buffer
// owned by snap must be freed before that. boundary counts frame ends and is not rewound by a
// load, so deadlines and window starts keep moving forward while the guest repeats the same
// frames.
struct State {
    int phase;
    SelfcheckSettings cfg;
    CPUState* cpu;
    uint32_t bios, entry;
    int perturb_timers;
    uint32_t boundary, next_start, deadline;
    uint8_t* snap;
    size_t snap_size;
    uint32_t snap_boundary, snap_csv;
    uint64_t snap_host_frame;
    int load_request;
    uint32_t window_no, index, pass, warming, warm_left;
    uint32_t drift, drift_idx, cold, cold_idx, warm, warm_idx;
    char drift_parts[128];
    uint32_t passed, failed;
    uint32_t loads;
    SelfcheckPad staged[8];
    SelfcheckFrame rec[kMaxSpan];
    ReplayRef r1[kMaxSpan];
    PostLoad post;
    SelfcheckMasher mash;
};
State s;
// Kept outside State so that the memset in sc_init does not wipe what psx_selfcheck_install
// stored. Either callback may be null and is tested before each call.
SelfcheckFrontend s_frontend;

bool set_text(const char* v) { return v && *v; }

// Unset or empty text gives the fallback, but text without digits gives 0, which the caller's
// clamp then raises where there is a lower bound. Values beyond 32 bits saturate at 0xFFFFFFFF
// instead of wrapping to a small number.
uint32_t number(const char* (*read)(const char*), const char* name, uint32_t fallback) {
    const char* v = read(name);
    if (!set_text(v)) return fallback;
    const unsigned long long n = std::strtoull(v, nullptr, 10);
    return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : uint32_t(n);
}

uint32_t clamp(uint32_t v, uint32_t lo, uint32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

void log_line(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Adds the prefix and the newline itself, so formats passed in carry neither. Text beyond 1023
// characters is cut.
void log_line(const char* fmt, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(text, sizeof text, fmt, ap);
    va_end(ap);
    platform::log_raw("kestrivel: selfcheck %s\n", text);
}

// Fills the digests and leaves f->pads alone, so the caller may set the pads before or after.
// Reads the live machine, hence it has to run at the frame boundary being described.
void capture(SelfcheckFrame* f) {
    CPUState copy = *s.cpu;
    // The PC is zeroed in a copy so that it cannot make two otherwise equal frames differ; the
    // live CPU keeps its value. The raw PC is logged separately through ReplayRef.
    copy.pc = 0;
    netplay_core_digest_parts(&copy, &f->core);
    f->av = netplay_av_digest();
    f->aux = netplay_aux_digest();
    f->cd = netplay_cdrom_digest();
    f->spad = netplay_spad_digest();
    f->dma = netplay_dma_digest();
    netplay_sio_digest_parts(&f->sio);
}

void free_snap() {
    std::free(s.snap);
    s.snap = nullptr;
    s.snap_size = 0;
}

// The interval runs from the end of the last window, not from its start: a window that ends at
// boundary 1000 with interval 600 lets the next one begin at 1600.
void next_window() {
    s.phase = kIdle;
    s.next_start = s.boundary + s.cfg.interval;
}

// Drops the window without touching the passed and failed counts. The guest is not rewound: play
// goes on from wherever the recording or replay had got to.
void abort_window(const char* reason) {
    log_line("win#%u aborted (%s)", s.window_no, reason);
    free_snap();
    s.load_request = 0;
    s.warming = 0;
    next_window();
}

// Does not load by itself. It leaves a request for sc_flush_load, because the load jumps away and
// has to happen at the hook made for it rather than inside the frame-end code. The snapshot must
// still be held here, since do_load aborts without one.
void reload() {
    s.phase = kLoadPending;
    s.load_request = 1;
    s.deadline = s.boundary + kDeadline;
}

// A missing hook counts as not started, so no window opens then.
bool game_started() { return g_debug_hooks.fntrace_is_game_started && g_debug_hooks.fntrace_is_game_started(); }

void gpr_diff(const char* label, const uint32_t* ref, const uint32_t* cur, const char* suffix) {
    char list[512];
    const int n = selfcheck_gpr_diff_text(ref, cur, list, sizeof list);
    log_line("%s gpr_diff n=%d %s%s", label, n, list, suffix);
}

// Ports that noted no pad while recording are skipped and keep whatever state they have, rather
// than being forced to an idle pad.
void apply_pads(const SelfcheckFrame& f) {
    for (int port = 0; port < 8; ++port) {
        const SelfcheckPad& p = f.pads[port];
        if (!p.valid) continue;
        PsxNetPad pad{};
        pad.buttons = p.buttons;
        std::memcpy(pad.sticks, p.axis, 4);
        // Types 0 to 3 pass through as the mode; 4 and above become 0.
        pad.mode = p.type >= 4 ? 0 : p.type;
        psx_pad_apply_to_sio(port, &pad);
    }
}

// The warm count alone decides the result. Restore drift (recording against replay 1) and cold
// mismatches (replay 1 against 2) are reported but do not fail a window: drift 32/32 and cold 3/32
// with warm 0 is still a PASS. The snapshot is released here, so no further load of this window is
// possible.
void verdict() {
    char drift[200];
    if (s.drift)
        std::snprintf(drift, sizeof drift, "restore-drift %u/%u (first idx=%u parts=%s)", s.drift, s.cfg.span,
                      s.drift_idx, s.drift_parts);
    else
        std::snprintf(drift, sizeof drift, "restore-drift 0/%u", s.cfg.span);
    char mash[40] = "";
    if (s.cfg.mash) std::snprintf(mash, sizeof mash, " mash_edges=%u", s.mash.edges);
    if (s.warm) {
        s.failed++;
        log_line("win#%u FAIL warm-resim(#2vs#3) mismatched=%u/%u first_idx=%u; cold(#1vs#2) mismatched=%u/%u "
                 "first_idx=%u; %s (pass=%u fail=%u)%s",
                 s.window_no, s.warm, s.cfg.span, s.warm_idx, s.cold, s.cfg.span, s.cold_idx, drift, s.passed,
                 s.failed, mash);
    } else {
        s.passed++;
        log_line("win#%u PASS warm-resim(#2vs#3) %u/%u; cold(#1vs#2) mismatched=%u/%u; %s (pass=%u fail=%u)%s",
                 s.window_no, s.cfg.span, s.cfg.span, s.cold, s.cfg.span, drift, s.passed, s.failed, mash);
    }
    free_snap();
    s.load_request = 0;
    next_window();
}

// Replay 1 stores the first reference and replay 2 overwrites it, so replay 3 is compared with
// replay 2 and not with the first one.
void keep_reference(const SelfcheckFrame& cur, uint32_t idx) {
    ReplayRef& r = s.r1[idx];
    r.frame = cur;
    std::memcpy(r.gpr, s.cpu->gpr, sizeof r.gpr);
    r.cycles = psx_get_cycle_count();
    r.csv = interrupts_get_cycles_since_vblank();
    r.raw_pc = s.cpu->pc;
}

// Runs at the end of each replayed frame. Priming passes discard their digests; the three counted
// passes compare theirs with the recording, with replay 1 and with replay 2 in that order. With
// prime=1 a complete window therefore makes four loads.
void replay_frame() {
    // A savestate the user asked for would load or store a machine in the middle of a replay, so
    // the window gives way to it.
    if (savestate_pending()) {
        abort_window("user savestate during replay");
        return;
    }
    if (s.index >= s.cfg.span) {
        next_window();
        return;
    }
    const uint32_t idx = s.index;
    // The recorded pads go in before the digests are taken, so that the digests see this frame's
    // recorded input. Swapping this with capture would show the previous frame's pads instead.
    apply_pads(s.rec[idx]);
    SelfcheckFrame cur = s.rec[idx];
    capture(&cur);
    if (s.warming) {
        s.index++;
        if (s.index < s.cfg.span) return;
        // warm_left starts at cfg.prime. With prime=2 the first pass leaves 1 and loads again
        // still warming; the second leaves 0, clears warming and resets pass, and the next load
        // becomes replay 1.
        if (s.warm_left > 0) s.warm_left--;
        if (s.warm_left > 0) {
            log_line("win#%u ambient-prime pass done (%u left)", s.window_no, s.warm_left);
        } else {
            log_line("win#%u ambient-prime done \xE2\x80\x94 starting counted resims", s.window_no);
            s.warming = 0;
            s.pass = 0;
        }
        reload();
        return;
    }
    char parts[128];
    char label[64];
    if (s.pass == 1) {
        keep_reference(cur, idx);
        if (selfcheck_compare(s.rec[idx], cur, parts, sizeof parts)) {
            // Later mismatches are merely counted. The first index and its parts are kept for the
            // verdict line, as it shows where the replay left the recording.
            if (s.drift++ == 0) {
                s.drift_idx = idx;
                std::snprintf(s.drift_parts, sizeof s.drift_parts, "%s", parts);
            }
        }
    } else if (s.pass == 2) {
        // ref points into the same slot that keep_reference overwrites below, so the comparison
        // and its logging must come first.
        const ReplayRef& ref = s.r1[idx];
        if (selfcheck_compare(ref.frame, cur, parts, sizeof parts)) {
            if (s.cold++ == 0) {
                s.cold_idx = idx;
                log_line("win#%u COLD idx=%u parts=%s raw_pc=%08x/%08x", s.window_no, idx, parts, ref.raw_pc,
                         s.cpu->pc);
                std::snprintf(label, sizeof label, "win#%u cold idx=%u", s.window_no, idx);
                gpr_diff(label, ref.gpr, s.cpu->gpr, "");
                interrupts_log_last_vblank_irqctx(label);
            }
        }
        keep_reference(cur, idx);
    } else if (s.pass == 3) {
        const ReplayRef& ref = s.r1[idx];
        if (selfcheck_compare(ref.frame, cur, parts, sizeof parts)) {
            const bool first = s.warm++ == 0;
            if (first) s.warm_idx = idx;
            // These are read live to stand beside the stored reference values in the log. The
            // cycle difference is taken unsigned and then read as signed: 1000 now against 1010
            // before prints d_cyc=-10.
            const uint64_t cyc = psx_get_cycle_count();
            const uint32_t csv = interrupts_get_cycles_since_vblank();
            const uint64_t host_f = s_frontend.host_frame ? s_frontend.host_frame() : 0;
            log_line("win#%u DIVERGE idx=%u parts=%s core=%08x/%08x ram=%08x/%08x cpu=%08x/%08x clk=%08x/%08x "
                     "av=%08x/%08x cd=%08x/%08x sioT=%08x/%08x cyc=%llu/%llu d_cyc=%lld csv=%u/%u host_f=%llu "
                     "raw_pc=%08x/%08x",
                     s.window_no, idx, parts, ref.frame.core.core, cur.core.core, ref.frame.core.ram, cur.core.ram,
                     ref.frame.core.cpu, cur.core.cpu, ref.frame.core.clk, cur.core.clk, ref.frame.av, cur.av,
                     ref.frame.cd, cur.cd, ref.frame.sio.part[3], cur.sio.part[3], (unsigned long long)ref.cycles,
                     (unsigned long long)cyc, (long long)(cyc - ref.cycles), ref.csv, csv,
                     (unsigned long long)host_f, ref.raw_pc, s.cpu->pc);
            if (first) {
                std::snprintf(label, sizeof label, "win#%u idx=%u", s.window_no, idx);
                gpr_diff(label, ref.gpr, s.cpu->gpr, "");
                interrupts_log_last_vblank_irqctx(label);
            }
        }
    }
    s.index++;
    if (s.index < s.cfg.span) return;
    if (s.pass == 1 && s.cfg.fault) {
        const uint32_t at = s.cfg.span / 2;
        s.r1[at].frame.core.ram ^= 1u;
        log_line("win#%u fault injected idx=%u", s.window_no, at);
    }
    // Replays 1 and 2 are each followed by another load of the same snapshot; after replay 3
    // nothing is left to compare and the window is judged.
    if (s.pass == 1 || s.pass == 2)
        reload();
    else
        verdict();
}

// ---- the hook entries ----

void sc_init(CPUState* cpu, uint32_t bios_checksum, uint32_t entry_pc) {
    const SelfcheckSettings cfg = selfcheck_settings_from([](const char* n) -> const char* { return std::getenv(n); });
    if (!cfg.enabled) return;
    if (!psx_hle_scheduler_enabled()) {
        platform::log_raw("kestrivel: selfcheck disabled \xE2\x80\x94 requires the HLE scheduler (rewind longjmp)\n");
        return;
    }
    free_snap();
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.cpu = cpu;
    s.bios = bios_checksum;
    s.entry = entry_pc;
    s.cfg = cfg;
    const char* perturb = std::getenv("PSX_RB_SELFCHECK_TEST_PERTURB_TIMERS");
    s.perturb_timers = set_text(perturb) && perturb[0] != '0';
    selfcheck_masher_reset(&s.mash, cfg.mash, cfg.mash_rate, cfg.mash_seed);
    s.phase = kIdle;
    s.next_start = kFirstWindow;
    // Idle skipping is turned off for the whole run, not just during windows.
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        platform::log_raw("kestrivel: selfcheck \xE2\x80\x94 idle_skip forced off\n");
    }
    log_line("enabled interval=%u span=%u fault=%d prime=%u mash=%d rate=%u seed=%u", cfg.interval, cfg.span,
             cfg.fault, cfg.prime, cfg.mash, cfg.mash_rate, cfg.mash_seed);
}

int sc_enabled() { return s.phase != kOff ? 1 : 0; }
// True for every phase except off and idle, so it already holds while a window waits for its
// snapshot.
bool sc_defer_present() { return s.phase >= kArmed && s.phase <= kReplaying; }
bool sc_resim_active() { return s.phase >= kRecording && s.phase <= kReplaying; }
bool sc_replay_input() { return s.phase == kLoadPending || s.phase == kReplaying; }

// Pads are collected until the next frame end, which moves them into the recorded frame and clears
// them. A second note for the same port in one frame replaces the first. Arming accepts notes too,
// since the snapshot can be taken after the pads of that frame were read.
void sc_note_pad(int port, uint16_t buttons, uint8_t a0, uint8_t a1, uint8_t a2, uint8_t a3, uint8_t type) {
    if ((s.phase != kArmed && s.phase != kRecording) || port < 0 || port > 7) return;
    s.staged[port] = SelfcheckPad{buttons, {a0, a1, a2, a3}, type, 1};
}

// Refuses during a pending load and a replay, where the recorded pads apply; the masher's
// generator therefore does not advance there. Outside those phases, idle included, it supplies the
// word.
bool sc_mash_override(uint16_t* word) {
    if (!s.mash.enabled || s.phase == kOff || s.phase == kLoadPending || s.phase == kReplaying || !word) return false;
    *word = selfcheck_masher_word(&s.mash, s.boundary);
    return true;
}

void sc_finish_frame(int no_new_window) {
    if (s.phase == kOff) return;
    // Netplay ends the self-check until sc_init runs again. The snapshot goes with it, and the
    // phase keeps a load request still standing from being carried out.
    if (psx_netplay_active()) {
        platform::log_raw("kestrivel: selfcheck off (netplay active)\n");
        free_snap();
        s.phase = kOff;
        return;
    }
    if (s.phase == kReplaying) psx_scheduler_top_level_resume_clear();
    s.boundary++;
    switch (s.phase) {
        case kIdle:
            // next_start stays as it is when one of these conditions fails, so the window is not
            // skipped: it is tried again at the next frame end.
            if (s.boundary >= s.next_start && !no_new_window && game_started() && !gpu_display_is_depth24() &&
                !savestate_pending()) {
                s.window_no++;
                std::memset(s.staged, 0, sizeof s.staged);
                s.phase = kArmed;
                s.deadline = s.boundary + kDeadline;
            }
            break;
        case kArmed:
            // Pads noted in frames that passed without a snapshot must not leak into the first
            // recorded frame.
            std::memset(s.staged, 0, sizeof s.staged);
            if (s.boundary > s.deadline) abort_window("no BB-edge save opportunity");
            break;
        case kRecording: {
            if (savestate_pending()) {
                abort_window("user savestate during record");
                break;
            }
            // With the snapshot at boundary 905 and span 32, boundary 906 gives k=1 and fills
            // rec[0], and boundary 937 gives k=32, fills rec[31] and ends the recording. Index i
            // thus describes the machine i+1 frame ends after the snapshot, the same counting the
            // replay uses.
            const uint32_t k = s.boundary - s.snap_boundary;
            if (k >= 1 && k <= s.cfg.span) {
                SelfcheckFrame& f = s.rec[k - 1];
                std::memcpy(f.pads, s.staged, sizeof f.pads);
                capture(&f);
            }
            std::memset(s.staged, 0, sizeof s.staged);
            if (k >= s.cfg.span) {
                s.pass = 0;
                s.warm_left = s.cfg.prime;
                s.warming = s.cfg.prime != 0;
                reload();
            }
            break;
        }
        case kLoadPending:
            if (s.boundary > s.deadline) abort_window("no BB-edge load opportunity");
            break;
        case kReplaying:
            replay_frame();
            break;
        default:
            break;
    }
}

// An address the guest can be resumed at. 0xBFC00180 has to be named because it lies inside the
// BIOS window accepted below. RAM is checked by physical address: 0x80010000 becomes 0x00010000
// and passes, while anything under physical 0x1000 is refused.
bool snapshot_pc_ok(uint32_t pc) {
    if (!pc || (pc & 3) || pc == 0x80000000u || pc == 0x80000080u || pc == 0xBFC00180u) return false;
    if (!psx_is_dispatchable(pc)) return false;
    if (pc >= 0xBFC00000u && pc < 0xBFD00000u) return true;
    const uint32_t phys = pc & 0x1FFFFFFFu;
    return phys >= 0x1000u && phys < g_psx_ram_size;
}

// Tries the candidates in order of preference, the caller's hint first. When none will do, the
// phase stays kArmed and the next poll tries again, until sc_finish_frame gives up at the
// deadline.
void take_snapshot(CPUState* cpu, uint32_t hint) {
    const uint32_t candidates[5] = {hint, psx_last_irq_check_pc(), psx_compiled_irq_resume_pc(), cpu->gpr[31],
                                    cpu->pc};
    int pick = -1;
    for (int i = 0; i < 5 && pick < 0; ++i)
        if (snapshot_pc_ok(candidates[i])) pick = i;
    if (pick < 0) return;
    // The chosen PC is written to a copy that goes into the snapshot, so taking one leaves the
    // running CPU unchanged. After a load this is where the guest goes on.
    CPUState copy = *cpu;
    copy.pc = candidates[pick];
    free_snap();
    uint8_t* bytes = nullptr;
    size_t size = 0;
    if (!boot_state_save_buffer_raw(&copy, s.bios, s.entry, &bytes, &size) || !bytes || !size) {
        std::free(bytes);
        abort_window("snap save failed");
        return;
    }
    // From here State owns the buffer, and free_snap releases it with std::free.
    s.snap = bytes;
    s.snap_size = size;
    s.snap_boundary = s.boundary;
    // The cycles since vblank and the host frame are kept beside the blob and put back by do_load
    // as separate steps.
    s.snap_csv = interrupts_get_cycles_since_vblank();
    s.snap_host_frame = s_frontend.host_frame ? s_frontend.host_frame() : 0;
    s.phase = kRecording;
    log_line("win#%u snap boundary=%u pc=0x%08x bytes=%zu span=%u csv=%u host_f=%llu%s", s.window_no, s.boundary,
             copy.pc, size, s.cfg.span, s.snap_csv, (unsigned long long)s.snap_host_frame, pick ? " (picked)" : "");
}

// Called after every successful load, before the guest resumes. It also moves the pass number on,
// so a priming load must return early: otherwise it would count as a replay. A mismatch found here
// is logged and has no part in the verdict.
void post_load_report(const char* via) {
    if (s.warming) {
        log_line("win#%u ambient-prime begin pc=0x%08x span=%u via=%s", s.window_no, s.cpu->pc, s.cfg.span, via);
        return;
    }
    // First counted load of the window: counters and the reference left from an earlier window are
    // cleared here, after any priming.
    if (s.pass == 0) {
        s.drift = s.drift_idx = s.cold = s.cold_idx = s.warm = s.warm_idx = 0;
        s.drift_parts[0] = 0;
        s.post.valid = 0;
    }
    s.pass++;
    CPUState copy = *s.cpu;
    copy.pc = 0;
    NetplayCoreDigestParts parts{};
    netplay_core_digest_parts(&copy, &parts);
    const uint64_t cyc = psx_get_cycle_count();
    const uint64_t host_f = s_frontend.host_frame ? s_frontend.host_frame() : 0;
    char label[64];
    if (s.pass == 1 || !s.post.valid) {
        s.post.core = parts;
        std::memcpy(s.post.gpr, s.cpu->gpr, sizeof s.post.gpr);
        s.post.pc = s.cpu->pc;
        s.post.cycles = cyc;
        s.post.host_frame = host_f;
        s.post.valid = 1;
        log_line("win#%u replay#1 begin pc=0x%08x span=%u post_load core=%08x ram=%08x cpu=%08x clk=%08x cyc=%llu "
                 "host_f=%llu ovl=%d freeze=%d",
                 s.window_no, s.cpu->pc, s.cfg.span, parts.core, parts.ram, parts.cpu, parts.clk,
                 (unsigned long long)cyc, (unsigned long long)host_f, 0, 0);
        return;
    }
    // Both frames are zeroed and just their core digests filled in, so the remaining rows compare
    // equal and cannot show up in names.
    SelfcheckFrame a{}, b{};
    a.core = s.post.core;
    b.core = parts;
    char names[128];
    const bool differ = selfcheck_compare(a, b, names, sizeof names) != 0;
    log_line("win#%u replay#%d begin pc=0x%08x span=%u post_load %s parts=%s core=%08x/%08x ram=%08x/%08x "
             "cpu=%08x/%08x clk=%08x/%08x cyc=%llu/%llu host_f=%llu/%llu ovl=%d freeze=%d",
             s.window_no, int(s.pass), s.cpu->pc, s.cfg.span, differ ? "MISMATCH" : "MATCH", differ ? names : "-",
             s.post.core.core, parts.core, s.post.core.ram, parts.ram, s.post.core.cpu, parts.cpu, s.post.core.clk,
             parts.clk, (unsigned long long)s.post.cycles, (unsigned long long)cyc,
             (unsigned long long)s.post.host_frame, (unsigned long long)host_f, 0, 0);
    std::snprintf(label, sizeof label, "win#%u post_load", s.window_no);
    if (differ) {
        // The registers are also compared directly, so a difference the digests do not show is
        // logged under its own label.
        gpr_diff(label, s.post.gpr, s.cpu->gpr, "");
    } else if (std::memcmp(s.post.gpr, s.cpu->gpr, sizeof s.post.gpr) != 0) {
        std::snprintf(label, sizeof label, "win#%u post_load_gpr", s.window_no);
        gpr_diff(label, s.post.gpr, s.cpu->gpr, "");
    }
    if (s.cpu->pc != s.post.pc)
        log_line("win#%u post_load PC 0x%08x vs 0x%08x", s.window_no, s.post.pc, s.cpu->pc);
}

// Only for the tests: each load moves timer 0 by a different amount, so no two replays agree.
void perturb_timers() {
    uint16_t counts[3];
    uint32_t modes[3], toggles[3], fracs[3];
    uint16_t targets[3];
    timers_get_snapshot(counts, modes, targets, toggles, fracs);
    // loads is raised after this runs and is not reset between windows, so the first load adds 1,
    // the second 2 and so on. The cast wraps at 16 bits.
    counts[0] = uint16_t(counts[0] + 1 + s.loads);
    timers_set_snapshot(counts, modes, targets, toggles, fracs);
}

// Restores the snapshot and restarts the guest from it. On success control leaves through the last
// call, so phase, index and the report have to be settled before it; on failure the window is
// aborted and the function returns normally.
void do_load(CPUState* cpu, const char* via) {
    if (!cpu) {
        abort_window("load with null cpu");
        return;
    }
    if (!s.snap) {
        abort_window("no snap blob");
        return;
    }
    s.load_request = 0;
    // Logged before the load, since it shows what the running machine carries into it. The pass is
    // printed one higher because post_load_report has not counted this load yet; 0 marks a priming
    // pass.
    log_line("win#%u load ambient pre pass=%d via=%s dirty_resume=%08x irq_resume=%08x irq_chk_pc=%08x "
             "irq_chk_cyc=%llu tot_chk=%llu fast_m=%u code_gen=%u stores=%llu irqctx=%llu ls_sup=%d ls_mode=%d "
             "idle_skip=%d ovl=%d txt_div=%u kb_clean=%llu kb_mism=%llu",
             s.window_no, s.warming ? 0 : int(s.pass + 1), via, g_dirty_safe_resume_pc, psx_compiled_irq_resume_pc(),
             psx_last_irq_check_pc(), (unsigned long long)psx_last_irq_check_cycle(),
             (unsigned long long)psx_interrupt_total_checks(), psx_interrupt_fast_maintenance(), g_dirty_ram_code_gen,
             (unsigned long long)g_guest_store_count, (unsigned long long)g_irqctx_seq, int(g_ls_suppress_record), 0,
             int(g_idle_skip_enabled), 0, 0u, 0ull, 0ull);
    if (!boot_state_load_buffer_quiet(s.snap, s.snap_size, s.bios, s.entry, cpu)) {
        abort_window("snap load failed");
        return;
    }
    boot_state_resync_after_load();
    // Follows the load and the resync, so that the value stored with the snapshot is the one in
    // force when the guest resumes.
    interrupts_set_cycles_since_vblank(s.snap_csv);
    if (s_frontend.set_host_frame) s_frontend.set_host_frame(s.snap_host_frame);
    g_savestate_frontend.on_loaded();
    if (s.perturb_timers) perturb_timers();
    s.loads++;
    s.index = 0;
    s.phase = kReplaying;
    post_load_report(via);
    psx_scheduler_resume_at(cpu->pc);
}

void sc_flush_load() {
    if (s.phase == kOff || !s.load_request || psx_netplay_active()) return;
    do_load(s.cpu, "present");
}

// While a window is armed, each poll offers a PC hint for the snapshot; the first acceptable one
// starts the recording.
void sc_poll(CPUState* cpu, uint32_t hint) {
    if (!cpu || psx_netplay_active()) return;
    if (s.phase == kArmed)
        take_snapshot(cpu, hint);
    else if (s.phase == kLoadPending && !s.load_request)
        do_load(cpu, "poll");
}

}  // namespace

// Reads settings through the given function, which may return null for a name that is not set.
// Out-of-range numbers are pulled to the nearest limit rather than refused: an interval of 50
// becomes 120 and a span of 500 becomes 120. The switch is off when its text starts with 0 and on
// for other non-empty text.
SelfcheckSettings selfcheck_settings_from(const char* (*read)(const char* name)) {
    SelfcheckSettings c{};
    const char* on = read("PSX_RB_SELFCHECK");
    c.enabled = set_text(on) && on[0] != '0';
    c.interval = clamp(number(read, "PSX_RB_SELFCHECK_INTERVAL", 600), 120, 1000000);
    c.span = clamp(number(read, "PSX_RB_SELFCHECK_SPAN", 32), 4, kMaxSpan);
    c.fault = number(read, "PSX_RB_SELFCHECK_FAULT", 0) != 0;
    c.prime = number(read, "PSX_RB_SELFCHECK_PRIME", 1);
    if (c.prime > 4) c.prime = 4;
    c.mash = number(read, "PSX_RB_SELFCHECK_MASH", 0) != 0;
    c.mash_rate = clamp(number(read, "PSX_RB_SELFCHECK_MASH_RATE", 75), 1, 100);
    c.mash_seed = number(read, "PSX_RB_SELFCHECK_MASH_SEED", 12648430);
    if (c.mash_seed == 0) c.mash_seed = 1;
    return c;
}

// decided_at starts at -1, which no unsigned boundary equals, so the first request makes a fresh
// decision. 0xFFFF is a pad with nothing pressed.
void selfcheck_masher_reset(SelfcheckMasher* m, int enabled, uint32_t rate, uint32_t seed) {
    *m = SelfcheckMasher{enabled, rate, seed ? seed : 1u, 0xFFFF, 0, -1, 0};
}

// A 32-bit xorshift step: state 1 gives 0x00042021. A zero state would stay zero for good, so it
// is replaced by a fixed non-zero value.
uint32_t selfcheck_xorshift(uint32_t* state) {
    uint32_t x = *state;
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (x == 0) x = 0xA5A5A5A5u;
    *state = x;
    return x;
}

// Returns the same word however often one boundary asks, so repeated reads within a frame agree.
// The sequence depends on the seed and on the order of the draws: adding or moving one changes
// every later word for that seed. Boundaries that do not ask use up no hold.
uint16_t selfcheck_masher_word(SelfcheckMasher* m, uint32_t boundary) {
    if (m->decided_at == int64_t(boundary)) return m->word;
    m->decided_at = boundary;
    if (m->hold > 0) {
        m->hold--;
        return m->word;
    }
    const uint16_t before = m->word;
    const uint32_t r = selfcheck_xorshift(&m->state);
    if (r % 100 < m->rate) {
        // One button plus up to two more, which may repeat an earlier draw and then add nothing. A
        // mask of 0x1010 is inverted to 0xEFEF.
        const uint32_t n = selfcheck_xorshift(&m->state) % 3;
        uint16_t mask = kButtons[selfcheck_xorshift(&m->state) % 12];
        for (uint32_t i = 0; i < n; ++i) mask |= kButtons[selfcheck_xorshift(&m->state) % 12];
        if (selfcheck_xorshift(&m->state) % 100 < 8) mask |= 0x0008;
        m->word = uint16_t(~mask);
        // hold counts the boundaries after this one, so a press lasts 2 to 4 of them and a release
        // 1 to 3.
        m->hold = selfcheck_xorshift(&m->state) % 3 + 1;
    } else {
        m->word = 0xFFFF;
        m->hold = selfcheck_xorshift(&m->state) % 3;
    }
    // Counts changes of the word, not decisions: drawing the same buttons again is no edge.
    if (m->word != before) m->edges++;
    return m->word;
}

// Returns how many digests differ and writes their names, comma separated, to parts when it has
// room. Pads and core.core are not among the rows, so a difference in those alone counts as equal.
int selfcheck_compare(const SelfcheckFrame& a, const SelfcheckFrame& b, char* parts, size_t cap) {
    const struct {
        const char* name;
        uint32_t x, y;
    } rows[] = {{"cpu", a.core.cpu, b.core.cpu},     {"clk", a.core.clk, b.core.clk},
                {"tim", a.core.tim, b.core.tim},     {"ram", a.core.ram, b.core.ram},
                {"dirty", a.core.dirty, b.core.dirty}, {"av", a.av, b.av},
                {"aux", a.aux, b.aux},               {"cd", a.cd, b.cd},
                {"spad", a.spad, b.spad},            {"dma", a.dma, b.dma},
                {"sioR", a.sio.part[0], b.sio.part[0]}, {"sioP", a.sio.part[1], b.sio.part[1]},
                {"sioM", a.sio.part[2], b.sio.part[2]}, {"sioT", a.sio.part[3], b.sio.part[3]}};
    char text[128] = "";
    size_t len = 0;
    int n = 0;
    for (const auto& r : rows) {
        if (r.x == r.y) continue;
        ++n;
        const int w = std::snprintf(text + len, sizeof text - len, "%s%s", len ? "," : "", r.name);
        // snprintf returns the length it wanted, which may exceed what fitted; limiting len keeps
        // the remaining size above zero.
        if (w > 0) len = len + size_t(w) < sizeof text ? len + size_t(w) : sizeof text - 1;
    }
    if (parts && cap) std::snprintf(parts, cap, "%s", text);
    return n;
}

// Lists at most 12 registers and marks further ones with "...", so a result of 12 can mean 12 or
// more. An entry takes at most 22 characters, so twelve of them and the mark fit the 512-byte
// buffer.
int selfcheck_gpr_diff_text(const uint32_t* ref, const uint32_t* cur, char* out, size_t cap) {
    char text[512] = "";
    size_t len = 0;
    int n = 0;
    for (int r = 0; r < 32; ++r) {
        if (ref[r] == cur[r]) continue;
        if (n == 12) {
            std::snprintf(text + len, sizeof text - len, " ...");
            break;
        }
        const int w =
            std::snprintf(text + len, sizeof text - len, "%sr%d=%08x/%08x", n ? " " : "", r, ref[r], cur[r]);
        if (w > 0) len += size_t(w);
        ++n;
    }
    if (out && cap) std::snprintf(out, cap, "%s", n ? text : "(none)");
    return n;
}

// Copies the frontend's callbacks, with null meaning none, and fills the hook table. Nothing runs
// yet: the phase stays off until the init hook is called and finds the self-check enabled.
void psx_selfcheck_install(const SelfcheckFrontend* frontend) {
    s_frontend = frontend ? *frontend : SelfcheckFrontend{};
    SelfcheckHooks& h = g_selfcheck_hooks;
    h.init = sc_init;
    h.enabled = sc_enabled;
    h.defer_present = sc_defer_present;
    h.resim_active = sc_resim_active;
    // Shares the test of resim_active, so input is locked from the start of the recording, not
    // just during replays.
    h.input_locked = sc_resim_active;
    h.replay_input = sc_replay_input;
    h.note_pad = sc_note_pad;
    h.mash_override = sc_mash_override;
    h.finish_frame = sc_finish_frame;
    h.flush_load = sc_flush_load;
    h.poll = sc_poll;
}
