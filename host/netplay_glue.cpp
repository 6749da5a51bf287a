#include "host/netplay_glue.h"

#include <SDL.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "host/disc_roster.h"
#include "host/disc_setup.h"
#include "host/frame.h"
#include "host/input/pad_capture.h"
#include "host/input/players.h"
#include "host/launcher_netplay.h"
#include "host/netplay_timing.h"
#include "host/osd/host_osd.h"
#include "host/session.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/stop_check.h"
#include "host/video/cadence.h"
#include "host/video/netplay_gpu_authority.h"
#include "host/video/sw_present.h"
#include "netplay/bisect_traces.h"
#include "netplay/driver/netplay_driver.h"
#include "netplay/driver/netplay_rollback.h"
#include "netplay/driver/netplay_selfcheck.h"
#include "netplay/lockstep_pace.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"
#include "netplay/netplay_session_hooks.h"
#include "netplay/qnet/qnet_fallbacks.h"
#include "netplay/qnet/qnet_sched.h"
#include "netplay/snap_ring.h"
#include "platform/clock.h"
#include "platform/log.h"
#include "psx/checksum.h"
#include "psx/cycle_scale.h"
#include "psx/disc_identity.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/guest_scheduler.h"
#include "psx/mdec.h"
#include "render/opengl_present.h"

namespace fs = std::filesystem;

namespace {

struct TestInput {
    uint32_t seed;
    uint32_t from;
    bool hold;
};

const TestInput& test_input() {
    static const TestInput t = [] {
        TestInput v{};
        if (const char* s = std::getenv("PSX_NET_TEST_INPUT_SEED")) v.seed = uint32_t(std::strtoul(s, nullptr, 10));
        if (const char* s = std::getenv("PSX_NET_TEST_INPUT_FROM")) v.from = uint32_t(std::strtoul(s, nullptr, 10));
        const char* h = std::getenv("PSX_NET_TEST_INPUT_HOLD");
        v.hold = h && h[0] == '1';
        if (v.seed)
            std::printf(
                "kestrivel: netplay TEST INPUT on (PSX_NET_TEST_INPUT_SEED=%u, from sim tick %u): this "
                "player's pad is scripted. Test tooling only.\n",
                v.seed, v.from),
                std::fflush(stdout);
        return v;
    }();
    return t;
}

// --net-delay auto in delay-sync: the host raises the delay to what the round trip needs.
bool s_delay_auto = false;
LockstepPaceWatch s_pace;
// Every admission's wait of the match: what its ticks waited for the other player's input.
uint64_t s_admit_waited_ns = 0;

uint32_t admit_stall_limit() {
    static const uint32_t v = netplay_admit_stall_limit_from_text(std::getenv("PSX_NET_ADMIT_STALL_MS"));
    return v;
}

// What both machines must share to play the same game: the disc and the options that change how the
// console runs. No mods take part in a match in this build.
void match_content_hash(char out[65]) {
    char text[256];
    const int n =
        std::snprintf(text, sizeof text, "disc_toc=%s\ndisc_content=%s\nguest_cycle_scale_q16=%u\n",
                      g_session_disc_fp.c_str(), g_session_disc_content_fp.c_str(), unsigned(g_psx_gcs_recip_q16));
    uint8_t digest[32];
    psx_sha256_compute(text, size_t(n > 0 ? std::min<int>(n, int(sizeof text) - 1) : 0), digest);
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", digest[i]);
}

// A save or load barrier that takes no step for as long as an outage is ridden out cannot complete;
// PSX_NET_TEST_BARRIER_TIMEOUT_MS sets another limit for tests only.
uint64_t state_barrier_limit() {
    static const uint64_t v = [] {
        const char* t = std::getenv("PSX_NET_TEST_BARRIER_TIMEOUT_MS");
        const unsigned long n = t ? std::strtoul(t, nullptr, 10) : 0;
        if (n >= 100 && n < 90000) return uint64_t(n);
        return uint64_t(np_liveness_from_text(std::getenv("PSX_NET_LIVENESS_MS")));
    }();
    return v;
}

PsxNetPad neutral_pad() { return PsxNetPad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1}; }

// The local pad of this tick: scripted, the host frame's word, neutral when headless, else the devices.
PsxNetPad local_pad(int pad_word, uint32_t sim) {
    PsxNetPad pad = neutral_pad();
    const TestInput& t = test_input();
    if (t.seed) {
        pad = netplay_test_input_pad(t.seed, t.from, t.hold, sim);
    } else if (pad_word >= 0) {
        pad.buttons = uint16_t(pad_word & 0xFFFF);
        pad.mode = 0;
        psx_netplay_normalize_pad(&pad);
    } else if (!g_headless) {
        const int first = psx_netplay_input_player();
        if (!capture_pad_slot_exclusive(first, &pad, 0) && !capture_pad_slot_exclusive(1 - first, &pad, 0))
            pad = neutral_pad();
        psx_netplay_normalize_pad(&pad);
    }
    // The first 64 ticks run with a neutral pad on every machine, whatever was held at boot.
    if (sim <= 63) pad = neutral_pad();
    return pad;
}

bool s_vsync_forced_off = false;
const char* s_exit_reason_text = nullptr;
int s_depth24_present_skip = 0;
// Whether the admit wait in progress has told the freeze watchdog that the game is held.
bool s_admit_held = false;
// The admitted tick's work: from its admission's end to its VBlank.
uint64_t s_tick_work_start_ns = 0;
bool s_tick_work_replayed = false;
uint64_t s_last_hold_ns = 0;
// A wait polls about every millisecond.
constexpr uint64_t kHoldPollNs = 1200000;
// What the window's present takes, about.
constexpr uint64_t kPresentNs = 1500000;
// The pacer's wait answers about every millisecond.
constexpr uint64_t kHoldSliceNs = 1100000;

bool s_netplay_overlay_pinned = false;

void show_ending_before_exit(const char* text);

void glue_soft_exit(const char* reason) {
    if (!reason) reason = "unknown";
    const char* text = netplay_exit_reason_text(reason);
    psx_crash_trace_set_exit_origin(reason);
    if (s_vsync_forced_off) {
        s_vsync_forced_off = false;
        apply_present_cadence();
    }
    psx_netplay_shutdown();
    netplay_overlay_unpin();
    // A match the lobby started goes back to its room; the scheduler leaves at once when running.
    // A stop request (Ctrl+C, SIGTERM) that came while the match waited on its peer still ends the
    // program: the launcher opened back would never act on it. A headless run has no launcher to go
    // back to (a hand-off record started it without one): it ends, as a match started without
    // the lobby does.
    const char* stop = psx_crash_trace_stop_signal_name();
    if (launcher_netplay_from_lobby() && !stop && launcher_reopens_after_match()) {
        s_exit_reason_text = text;
        std::printf("kestrivel: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", reason);
        std::fflush(stdout);
        psx_request_return_to_lobby();
        return;
    }
    if (text) platform::log_error("%s", text);
    if (!stop) {
        show_ending_before_exit(text);
        stop = psx_crash_trace_stop_signal_name();
    }
    if (stop) platform::log_notice("%s received, exiting", stop);
    shutdown_runtime();
    std::exit(0);
}

}  // namespace

void netplay_overlay_pin() {
    static const bool disabled = [] {
        const char* v = std::getenv("PSX_NETPLAY_NO_OVERLAY_PIN");
        return v && v[0] == '1';
    }();
    if (disabled || s_netplay_overlay_pinned) return;
    s_netplay_overlay_pinned = overlay_loader_tier_hold(1) != 0;
}

void netplay_overlay_unpin() {
    if (!s_netplay_overlay_pinned) return;
    s_netplay_overlay_pinned = false;
    overlay_loader_tier_release(1);
}

const char* netplay_take_exit_reason_text() {
    const char* text = s_exit_reason_text;
    s_exit_reason_text = nullptr;
    return text;
}

bool netplay_depth24_present_skip() {
    static const int divider = [] {
        const char* v = std::getenv("PSX_NET_FMV_PRESENT_DIV");
        if (!v || !*v) return 2;
        char* end = nullptr;
        const unsigned long n = std::strtoul(v, &end, 10);
        return *end || n < 1 || n > 8 ? 2 : int(n);
    }();
    if (!psx_netplay_active() || !gpu_display_is_depth24() || !mdec_recently_active(8) || divider < 2) {
        s_depth24_present_skip = 0;
        return false;
    }
    if (s_depth24_present_skip > 0) {
        --s_depth24_present_skip;
        return true;
    }
    s_depth24_present_skip = divider - 1;
    return false;
}

namespace {

// The last picture again on the window's renderer; false when it has none to show.
bool present_last_again(int backend) {
    if (backend == 1) return gl_renderer_present_hold_last() != 0;
    if (backend == 0) return sw_present_hold_again();
    return false;
}

// The period the window's repeated pictures keep, at most 30 Hz's.
uint64_t hold_period_ns() { return uint64_t(std::min(g_frame_period_ms, 33.4) * 1e6); }

// How long a match that has no launcher to go back to shows its ending in the window.
constexpr uint64_t kEndingShownMs = 6000;

// A window that closed at once would leave the player with no word of why the match ended: the last
// picture stays with the sentence over it until the time is up, a stop request comes, or the player
// presses a key or a button or closes the window.
void show_ending_before_exit(const char* text) {
    if (g_headless || !text || g_frame_period_ms <= 0.0) return;
    host_osd_push(text, int(kEndingShownMs));
    const int backend = gr_backend();
    SDL_Event e;
    // What was queued during the match (a key held through it) is no answer to the sentence.
    while (SDL_PollEvent(&e))
        if (e.type == SDL_QUIT) return;
    const uint64_t until = platform::mono_ms() + kEndingShownMs;
    uint64_t next_ns = 0;
    while (platform::mono_ms() < until && !psx_crash_trace_stop_signal_name()) {
        if (const uint64_t now = platform::mono_ns(); now >= next_ns) {
            present_last_again(backend);
            next_ns = now + hold_period_ns();
        }
        debug_server_poll();
        while (SDL_PollEvent(&e)) {
            const bool pressed = (e.type == SDL_KEYDOWN && !e.key.repeat) || e.type == SDL_MOUSEBUTTONDOWN ||
                                 e.type == SDL_CONTROLLERBUTTONDOWN;
            if (e.type == SDL_QUIT || pressed) return;
        }
        platform::sleep_micros(4000);
    }
}

// The last picture again, its present's own time noted: gaps are counted between presents' ends.
bool repeat_last_present(int backend) {
    const uint64_t start = platform::mono_ns();
    if (!present_last_again(backend)) return false;
    netplay_note_present_cost(platform::mono_ns() - start);
    return true;
}

uint64_t hold_aim_ns() { return netplay_hold_aim(hold_period_ns(), netplay_present_cost_estimate_ns()); }

}  // namespace

void netplay_hold_last_present_tick(uint64_t next_ns) {
    if (g_headless || g_frame_period_ms <= 0.0) return;
    const int backend = gr_backend();
    if (backend == 1) gl_renderer_set_interpolation_suspended(1);
    const uint64_t now = platform::mono_ns(), last = std::max(netplay_last_present_ns(), s_last_hold_ns);
    // Before the match's first picture a wait shows whatever the window holds, at the period.
    if (last ? !netplay_hold_due(now, last, hold_aim_ns(), next_ns) : false) return;
    if (!repeat_last_present(backend)) return;
    s_last_hold_ns = now;
    netplay_note_present();
}

namespace {

// When a wait's netplay_hold_last_present_tick(next_ns) first repeats the picture; UINT64_MAX never
// (headless; before the match's first picture the wait's millisecond steps show it).
uint64_t netplay_hold_wait_due_ns(uint64_t next_ns) {
    if (g_headless || g_frame_period_ms <= 0.0) return UINT64_MAX;
    const uint64_t last = std::max(netplay_last_present_ns(), s_last_hold_ns);
    return netplay_hold_due_at(last, hold_aim_ns(), next_ns);
}

}  // namespace

bool netplay_catchup_present_skip() {
    if (g_headless || g_frame_period_ms <= 0.0 || !psx_netplay_rollback_mode() || psx_netplay_is_resimulating())
        return false;
    // Only a tick run behind its schedule is followed at once by the next one; ahead of the peer
    // they keep a period apart.
    if (frame_pacer_match_lag_periods() < 1.0 || psx_netplay_rb_ahead_of_peer()) return false;
    const uint64_t period = hold_period_ns();
    const uint64_t next = std::max(netplay_hold_next_tick_ns() + kPresentNs, period / uint64_t(kQNetPaceBurst));
    return netplay_catchup_present_skippable(platform::mono_ns(), netplay_last_present_ns(), period, next);
}

void netplay_hold_on_period(uint64_t left_ns) {
    if (g_headless || g_frame_period_ms <= 0.0) return;
    const uint64_t now = platform::mono_ns();
    uint64_t wait = 0;
    if (!netplay_period_hold_due(now, netplay_last_present_ns(), hold_aim_ns(), left_ns, kHoldSliceNs, &wait)) return;
    if (wait) platform::wait_until_ns(now + wait);
    if (repeat_last_present(gr_backend())) netplay_note_present();
}

uint64_t netplay_hold_next_tick_ns() { return netplay_tick_work_estimate_ns() + kHoldPollNs; }

void netplay_finish_tick() {
    // The tip's checks and saves take several replayed ticks' time, and live play's picture comes
    // only after them.
    const bool replaying = psx_netplay_is_resimulating() != 0;
    const bool tip = replaying && psx_netplay_sim_tick() >= psx_netplay_rb_episode_target();
    if (tip) netplay_hold_last_present_tick(netplay_tip_work_estimate_ns());
    const uint64_t start = platform::mono_ns();
    psx_netplay_finish_frame();
    if (tip && !psx_netplay_is_resimulating()) netplay_note_tip_work(platform::mono_ns() - start);
    if (!psx_netplay_is_resimulating()) return;
    // A correction begun at this tick's end has loaded an earlier tick: its replay's first tick is some
    // work away. How long ago the window got a new picture tells whether the tick's own was shown first.
    if (!replaying && psx_netplay_timing_on() && netplay_last_new_picture_ns()) {
        std::printf("kestrivel: rb timing correction begins sim=%u picture_age_ms=%.1f\n", psx_netplay_sim_tick(),
                    double(platform::mono_ns() - netplay_last_new_picture_ns()) / 1e6);
        std::fflush(stdout);
    }
    netplay_hold_last_present_tick(netplay_hold_next_tick_ns());
}

// Live play repeats its picture only once the period is over: repeated sooner, while an admission
// waited, coordinated saves missed their target tick more often.
uint64_t netplay_hold_wait_next_ns() { return psx_netplay_is_resimulating() ? netplay_hold_next_tick_ns() : 0; }

void netplay_tick_work_end(bool at_admission) {
    // A replayed tick's picture is never shown: its work runs on to the next admission, through the
    // frame's own steps and the replay's bookkeeping. The replay's last tick also ran the work at its
    // tip (the saves there), which comes once a correction: it is not kept.
    if (!s_tick_work_start_ns || s_tick_work_replayed != at_admission) return;
    if (at_admission && !psx_netplay_is_resimulating()) {
        s_tick_work_start_ns = 0;
        return;
    }
    const uint64_t now = platform::mono_ns();
    if (now >= s_tick_work_start_ns) netplay_note_tick_work(s_tick_work_replayed, now - s_tick_work_start_ns);
    s_tick_work_start_ns = 0;
}

PsxNetPad netplay_test_input_pad(uint32_t seed, uint32_t from_tick, bool hold, uint32_t tick) {
    PsxNetPad pad{0xFFFF, {0x80, 0x80, 0x80, 0x80}, 1, 1};
    if (tick < from_tick) return pad;
    if (hold) {
        pad.buttons = uint16_t(~(1u << 14));
        return pad;
    }
    uint32_t x = (tick / 8) * 0x9E3779B1u ^ seed;
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    if (x & (1u << 20)) {
        const uint32_t dir = (x >> 28) & 3, face = (x >> 24) & 3;
        pad.buttons = uint16_t(0xFFFF & ~(1u << (4 + dir)) & ~(1u << (12 + face)));
    }
    return pad;
}

uint32_t netplay_admit_stall_limit_from_text(const char* text) {
    if (!text || !*text) return 20000;
    const unsigned long v = std::strtoul(text, nullptr, 10);
    return v >= 2000 && v <= 600000 ? uint32_t(v) : 20000;
}

void netplay_glue_install() {
    psx_netplay_driver_install();
    static const SelfcheckFrontend frontend = {host_frame_counter, host_frame_set_counter};
    psx_selfcheck_install(&frontend);
    g_netplay_session_hooks.soft_exit = glue_soft_exit;
}

int host_netplay_start(PsxNetplayConfig& config, const fs::path& disc) {
    s_delay_auto = config.delay_auto != 0;
    if (!disc.empty()) {
        const std::string expected = KestrivelV4::disc_roster_expected_serial(
            g_disc_metadata_roster, g_disc_serials, g_program_discs, disc, g_lnch_expected_serial);
        const KestrivelV4::NetplayDiscExpect expect = netplay_expect_for_disc(disc);
        const KestrivelV4::DiscIdentity id =
            KestrivelV4::identify_disc(disc, expected, g_lnch_expected_crc, g_lnch_has_crc, false, &expect);
        g_session_disc_fp = id.toc_fingerprint;
        g_session_disc_content_fp = id.content_fingerprint;
        g_session_netplay_disc_ok = id.netplay_ok && !id.toc_fingerprint.empty();
        if (!g_session_netplay_disc_ok) {
            const std::string reason =
                !id.netplay_message.empty() ? id.netplay_message : "TOC fingerprint missing or policy failed";
            platform::log_error("netplay refused \xE2\x80\x94 disc mount not valid for online (%s)", reason.c_str());
            const std::string sentence =
                "This disc image cannot be used for online play, so the match cannot start.\n\n" +
                (!id.netplay_message.empty()
                     ? id.netplay_message
                     : std::string("Its track list could not be read or does not match the disc this build needs."));
            return refuse_start("netplay_disc", "Disc not valid for online play", sentence.c_str(),
                                s_player_message_seq);
        }
    } else if (!g_session_netplay_disc_ok || g_session_disc_fp.empty()) {
        platform::log_error(
            "netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)");
        return refuse_start("netplay_disc", "Disc not valid for online play",
                            "Online play needs a verified disc image and none is selected, so the match cannot "
                            "start. Select the disc image this build needs: its .cue file, or a .chd.",
                            s_player_message_seq);
    }
    if (!config.bind[0]) {
        platform::log_error("netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)", config.bind,
                            config.peer, config.session_id);
        return refuse_start("netplay_address", "Match could not start",
                            "No address to listen on was given for this match, so it cannot start.",
                            s_player_message_seq);
    }
    if (config.input_player > 1)
        config.input_player = g_players[0].kind != PLAYER_DEVICE_NONE   ? 0
                              : g_players[1].kind != PLAYER_DEVICE_NONE ? 1
                                                                        : 0;
    if (config.slots != 2) {
        platform::log_error("netplay matches are two-player in this build; PSX_NET_SLOTS=%d plays as 2", config.slots);
        qnet_fallback_note(QNetFallback::seats_forced, config.slots);
    }
    config.slots = 2;
    // Only pads and the keyboard can play: a mouse, a GunCon or a neGcon would send what a pad cannot.
    const int player = config.input_player == 1 ? 1 : 0;
    const uint32_t kind = g_players[player].kind;
    const int device = kind == PLAYER_DEVICE_MOUSE                                                      ? 1
                       : kind == PLAYER_DEVICE_GUNCON                                                   ? 3
                       : g_players[player].pad_mode == PAD_MODE_NEGCON && kind == PLAYER_DEVICE_GAMEPAD ? 2
                                                                                                        : 0;
    char why[160];
    if (netplay_seat_refusal(device, player + 1, why, sizeof why)) {
        platform::log_error("netplay refused \xE2\x80\x94 %s", why);
        return refuse_start("netplay_seat", "Match could not start", why, s_player_message_seq);
    }
    if (!config.content_hash[0]) match_content_hash(config.content_hash);
    const int rc = psx_netplay_start(&config);
    if (rc != 0) {
        const char* text = netplay_start_failure(rc, config);
        return refuse_start_reported(text, netplay_start_failure_report());
    }
    // Every machine's VRAM comes from the same rasterizer, whatever each window presents with.
    psx_frontend_netplay_force_sw_gpu();
    netplay_overlay_pin();
    apply_netplay_local_viewport_aspect(true);
    std::printf(
        "kestrivel: netplay transport=%s slot=%d input_player=%d delay=%d force_turn=%d bind=%s peer=%s "
        "session=%u\n",
        psx_netplay_transport_name(), psx_netplay_local_slot(), psx_netplay_input_player(), psx_netplay_input_delay(),
        config.force_turn ? 1 : 0, config.bind, config.peer, config.session_id);
    std::fflush(stdout);
    return -1;
}

namespace {

constexpr uint64_t kFallbackShownMs = 4000;
uint64_t s_fallback_until_ms = 0;

// Each fall-back that changes what the players get is shown once the match plays, one after the
// other. A notice of what holds the match now (a wait, a resync) takes the screen over it.
void watch_fallbacks() {
    const uint64_t now = platform::mono_ms();
    if (now < s_fallback_until_ms) return;
    char text[160];
    if (!psx_netplay_take_fallback_notice(text, sizeof text)) return;
    host_osd_push(text, int(kFallbackShownMs));
    s_fallback_until_ms = now + kFallbackShownMs;
}

}  // namespace

void host_netplay_enter() {
    if (!psx_netplay_active()) return;
    s_fallback_until_ms = 0;
    if (!g_headless) {
        SDL_PumpEvents();
        SDL_FlushEvent(SDL_QUIT);
    }
    std::printf("kestrivel: netplay waiting for peer START + tick-0 admit\xE2\x80\xA6\n");
    std::fflush(stdout);
    netplay_timing_session_reset();
    s_tick_work_start_ns = s_last_hold_ns = 0;
    lockstep_pace_reset(&s_pace);
    s_admit_waited_ns = 0;
    if (psx_netplay_active()) netplay_barrier_admit(-1);
    if (psx_return_to_lobby_requested()) return;
    s_vsync_forced_off = true;
    apply_present_cadence();
    if (g_idle_skip_enabled) {
        g_idle_skip_enabled = 0;
        std::printf("kestrivel: netplay \xE2\x80\x94 idle_skip forced off\n");
    }
    g_auto_skip_fmv = false;
    std::printf("kestrivel: netplay lockstep armed (sim_tick=%u, vsync off)\n", psx_netplay_sim_tick());
    std::fflush(stdout);
}

namespace {

constexpr const char* kResyncNotice = "Putting the games back in step: loading the host's game...";
constexpr const char* kResyncedNotice = "The two games are back in step";
constexpr uint64_t kResyncedShownMs = 3000;

struct {
    bool running = false;
    uint32_t done = 0;
    uint64_t shown_ms = 0, ended_ms = 0;
} s_resync;

enum class ResyncNotice { none, running, ended };

// The players see a resync of the host's game while it runs and hear when both games go on from it.
// The notice up now: a difference's notice gives way to either, a wait's to the running one.
ResyncNotice watch_resync() {
    uint32_t done = 0;
    const bool running = psx_netplay_rb_resync_state(&done) != 0;
    const uint64_t now = platform::mono_ms();
    // The load's own "Loaded slot" message names no slot of the player's: the notice takes the screen back.
    if (running &&
        (!s_resync.running || now - s_resync.shown_ms >= 250 || std::strcmp(host_osd_last(), kResyncNotice))) {
        host_osd_push(kResyncNotice, 600);
        s_resync.shown_ms = now;
    }
    if (!running && s_resync.running && done != s_resync.done) {
        host_osd_push(kResyncedNotice, int(kResyncedShownMs));
        s_resync.ended_ms = now;
    }
    s_resync.running = running;
    s_resync.done = done;
    if (running) return ResyncNotice::running;
    return s_resync.ended_ms && now - s_resync.ended_ms < kResyncedShownMs ? ResyncNotice::ended : ResyncNotice::none;
}

// A correction holding live play still reads the pads of the live ticks its schedule makes due, when
// their admissions would have, and sends them: the other player's game plays on with them instead of
// running out of this side's inputs. Each tick plays the pad read for it, as any other.
void read_held_live_pads(int pad_word) {
    uint32_t tick = 0;
    while (psx_netplay_held_live_tick(&tick) && frame_pacer_match_due(tick)) {
        const PsxNetPad pad = local_pad(pad_word, tick);
        if (!psx_netplay_read_held_live_pad(tick, &pad)) return;
    }
}

constexpr const char* kWaitNotice = "Waiting for the other player...";
constexpr uint64_t kWaitNoticeAfterMs = 300;

void admit_wait(int pad_word) {
    // A window close that arrives between frames is the player's and ends the match in the loop below.
    const uint64_t start = platform::mono_ms();
    uint64_t stall_start = start, last_print = start, barrier_step = start;
    uint32_t barrier_seen = psx_netplay_barrier_progress();
    int32_t last_lead = INT32_MIN;
    bool first = true, desync_printed = false, notice_shown = false;
    uint64_t notice_ms = 0;
    const uint64_t start_ns = platform::mono_ns();
    uint64_t span_ns = start_ns;
    char span_tag[96] = "";
    for (;; first = false) {
        // Waiting for a peer, or for a relay that cannot be reached, still ends at a stop signal,
        // and the peer hears the goodbye.
        host_stop_check();
        const uint64_t now = platform::mono_ms();
        // A wait for the peer is no freeze: a freeze dump written now would only hold the exit.
        if (!s_admit_held && now - start >= 100) s_admit_held = freeze_heartbeat_set_paused(1) != 0;
        const bool running = psx_netplay_is_running();
        char tag[96] = "";
        uint32_t sim = 0;
        int32_t lead = 0;
        psx_netplay_admit_wait_info(tag, sizeof tag, &sim, &lead);
        uint32_t limit = 0;
        if (running) {
            // The stall timer measures how long the remote lead has not grown.
            if (first || lead > last_lead) stall_start = now;
            last_lead = lead;
            psx_netplay_pump();
            if (first) psx_netplay_touch_peer_liveness();
            limit = psx_netplay_in_load_barrier() ? 0 : psx_netplay_running_liveness_timeout_ms();
        } else {
            psx_netplay_pump();
            if (first) psx_netplay_touch_peer_liveness();
            // A link that cannot come up any more ends the wait now, not at the link stall limit.
            if (const int gave_up = psx_netplay_link_gave_up()) {
                platform::log_error("netplay link failed (%s) \xE2\x80\x94 returning to lobby",
                                    gave_up == 2 ? "the TURN server gave no relay" : "no ICE path");
                netplay_soft_exit(gave_up == 2 ? "netplay_relay_unreachable" : "netplay_link_failed");
            }
        }
        if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(), uint32_t(ziz_mono_ms()), 3000)) {
            platform::log_error("netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby", 3000u);
            netplay_soft_exit("netplay_boot_mismatch");
        }
        // A peer that left over a boot mismatch left for that reason.
        if (psx_netplay_peer_disconnected(limit)) {
            if (psx_netplay_peer_said_goodbye())
                platform::log_notice("netplay the other player left (goodbye received)");
            else
                platform::log_notice("netplay the other player fell silent for %u ms", limit);
            netplay_soft_exit(psx_netplay_rb_boot_dig0_mismatch_since_ms() ? "netplay_boot_mismatch"
                              : psx_netplay_content_mismatch_final()       ? "netplay_content_mismatch"
                              : psx_netplay_match_diverged()               ? "netplay_desync"
                                                                           : "netplay_peer_disconnect");
        }
        if (psx_netplay_consume_load_apply_failed()) netplay_soft_exit("netplay_load_failed");
        const char* shown = tag[0] ? tag : "?";
        if (const uint32_t step = psx_netplay_barrier_progress(); step != barrier_seen) {
            barrier_seen = step;
            barrier_step = now;
        }
        if (running && psx_netplay_in_load_barrier() && now - barrier_step >= state_barrier_limit()) {
            platform::log_error("netplay state barrier timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby",
                                sim, shown, lead);
            netplay_soft_exit("netplay_load_stall");
        }
        if (running && !psx_netplay_in_load_barrier() && now - stall_start >= admit_stall_limit()) {
            platform::log_error("netplay admit stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby",
                                sim, shown, lead);
            netplay_soft_exit("netplay_admit_stall");
        }
        if (!running && now - start >= 90000) {
            platform::log_error("netplay link stall timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby",
                                sim, shown, lead);
            netplay_soft_exit("netplay_link_stall");
        }
        if (psx_return_to_lobby_requested()) return;
        const ResyncNotice resync = watch_resync();
        // A link that went quiet is no frozen game: the player is told while the match rides it out.
        if (running && now - stall_start >= kWaitNoticeAfterMs) {
            if (!notice_shown)
                std::printf("kestrivel: netplay waiting for the other player (sim=%u, %s)\n", sim, shown),
                    std::fflush(stdout);
            if (!notice_shown || now - notice_ms >= 250) {
                // A resync's load holds play too: its own notice says why.
                if (resync != ResyncNotice::running) host_osd_push(kWaitNotice, 600);
                notice_ms = now;
            }
            notice_shown = true;
        }
        if (now - last_print >= 2000) {
            last_print = now;
            platform::log_error("netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)", sim, shown, lead,
                                (unsigned long long)(now - (running ? stall_start : start)),
                                running ? "" : ", linking");
        }
        uint32_t dt = 0;
        uint64_t dl = 0, dr = 0;
        if (psx_netplay_input_desync(&dt, &dl, &dr)) {
            if (!desync_printed) {
                std::printf("kestrivel: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", dt,
                            unsigned(dl), unsigned(dr));
                std::fflush(stdout);
                desync_printed = true;
            }
            platform::sleep_micros(16000);
            continue;
        }
        const bool tip_capture_off = psx_start_bisect_no_tiphold_capture() && psx_netplay_rb_tip_holding();
        if (psx_netplay_needs_local_sample() && !tip_capture_off) {
            const PsxNetPad pad = local_pad(pad_word, psx_netplay_sim_tick());
            psx_netplay_pad_trace_dev(psx_netplay_input_player(), 0, netplay_sdl_start_held(0) ? 1 : 0, pad.buttons);
            psx_netplay_stage_local(&pad);
        } else if (psx_start_bisect_spin_log()) {
            psx_start_bisect_log("spin", psx_netplay_sim_tick(), netplay_sdl_start_held(0) ? 1 : 0, -1, -1, -1, 0,
                                 psx_netplay_rb_tip_holding(), psx_netplay_rb_plays_again());
        }
        read_held_live_pads(pad_word);
        // Different content, or games that split apart for good: the players are told why it ends.
        if (psx_netplay_content_mismatch_final()) netplay_soft_exit("netplay_content_mismatch");
        if (psx_netplay_match_diverged()) netplay_soft_exit("netplay_desync");
        const bool admitted = psx_netplay_poll_admit();
        if (!first || !admitted) {
            const uint64_t now_ns = platform::mono_ns();
            if (!first) netplay_timing_note_wait(span_tag, now_ns - span_ns);
            span_ns = now_ns;
            psx_netplay_admit_wait_info(span_tag, sizeof span_tag, nullptr, nullptr);
            if (admitted) netplay_timing_note_wait_total(now_ns - start_ns);
        }
        if (admitted) {
            if (notice_shown) {
                std::printf("kestrivel: netplay the other player is back after %llu ms (sim=%u)\n",
                            (unsigned long long)(now - start), sim);
                std::fflush(stdout);
            }
            netplay_timing_admitted();
            return;
        }
        // The debug server stays reachable while a match waits (status, link and barrier queries).
        debug_server_poll();
        if (!g_headless) {
            // A wait longer than a frame (a late input, a correction's round trip, linking, a stalled
            // peer) keeps the window presenting the last picture at its rate; a replay's wait, before
            // the replayed tick's work is left too little of the period.
            netplay_hold_last_present_tick(netplay_hold_wait_next_ns());
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                if (e.type == SDL_QUIT) netplay_soft_exit("sdl_window_close");
                if (e.type == SDL_KEYDOWN && e.key.keysym.sym == SDLK_ESCAPE)
                    netplay_soft_exit("netplay_barrier_escape");
            }
            if (psx_return_to_lobby_requested()) return;
        }
        // Awake when an input can be read, else at the earlier of the last picture's repeat and the
        // next millisecond of the clock the admission's timers count in. A repeat past due was not
        // shown (a renderer without one): the millisecond steps go on.
        const uint64_t now_ns = platform::mono_ns();
        const uint64_t next_ms_ns = (now_ns / 1000000u + 1) * 1000000u;
        const uint64_t hold_ns = netplay_hold_wait_due_ns(netplay_hold_wait_next_ns());
        psx_netplay_wait_recv_until(hold_ns > now_ns ? std::min(next_ms_ns, hold_ns) : next_ms_ns);
    }
}

}  // namespace

namespace {

bool request_delay(int delay) { return psx_netplay_request_delay(delay) != 0; }

// Delay-sync can only run a delay's worth of ticks per round trip: a delay below the round trip plays
// the match slowly, and so does a computer that runs behind the game. Every 2 s of play the pace is
// judged by what the ticks waited for, here and, as the other side tells it, there; a slow connection
// is told on screen, and with automatic delay the host raises the delay to what the round trip needs.
// A slow computer is only named in the log: a higher delay would not speed it up.
void watch_lockstep_pace() {
    if (psx_netplay_rollback_mode() || !psx_netplay_is_running() || psx_netplay_in_load_barrier()) {
        lockstep_pace_pause(&s_pace);
        return;
    }
    LockstepPaceSample sample{platform::mono_ms(), psx_netplay_sim_tick(), s_admit_waited_ns / 1000000u,
                              psx_netplay_input_delay(), psx_netplay_round_trip_ms()};
    sample.peer_told = psx_netplay_peer_pace(&sample.peer_clock_ms, &sample.peer_waited_ms) != 0;
    LockstepPaceTold told;
    if (!lockstep_pace_step(&s_pace, sample, s_delay_auto, request_delay, &told)) return;
    const int d = told.delay, rate = told.rate;
    if (told.this_host_line || told.peer_host_line) {
        std::printf(
            "kestrivel: netplay the match runs at %d ticks/s: %s is slower than the game (the input delay "
            "stays %d)\n",
            rate, told.this_host_line ? "this computer" : "the other player's computer", d);
        std::fflush(stdout);
    }
    if (told.raised_to) {
        std::printf("kestrivel: netplay delay %d is below the round trip (%d ticks/s) \xE2\x80\x94 raised to %d\n", d,
                    rate, told.raised_to);
        std::fflush(stdout);
        char text[96];
        std::snprintf(text, sizeof text, "Input delay raised to %d frames to match the connection", told.raised_to);
        host_osd_push(text, 3000);
        return;
    }
    if (!told.notice) return;
    if (told.notice_logged) {
        std::printf(
            "kestrivel: netplay delay %d is below the round trip: the match runs at %d ticks/s (--net-delay "
            "auto lets the host choose)\n",
            d, rate);
        std::fflush(stdout);
    }
    char text[128];
    std::snprintf(text, sizeof text, "Slow connection: input delay %d is too short, the game runs at %d%%", d,
                  rate * 100 / 60);
    host_osd_push(text, 4000);
}

}  // namespace

namespace {

struct {
    int chosen = 0;
    int told = 0;
} s_fixed_delay;

// With the automatic delay off the players chose the rollback delay: a rise above it (the bump for
// repeated freezes at the end of prediction) is told on both sides, each time it rises.
void watch_fixed_rollback_delay() {
    if (!psx_netplay_rollback_mode() || !psx_netplay_is_running() || qnet_sched_auto_delay_enabled()) {
        s_fixed_delay.chosen = 0;
        return;
    }
    const int d = psx_netplay_input_delay();
    if (!s_fixed_delay.chosen) {
        s_fixed_delay.chosen = s_fixed_delay.told = d;
        return;
    }
    if (d <= s_fixed_delay.told) return;
    s_fixed_delay.told = d;
    std::printf(
        "kestrivel: netplay input delay raised from %d to %d: the game kept freezing for the other player's "
        "input\n",
        s_fixed_delay.chosen, d);
    std::fflush(stdout);
    char text[112];
    std::snprintf(text, sizeof text, "Input delay raised from %d to %d frames: the game kept freezing",
                  s_fixed_delay.chosen, d);
    host_osd_push(text, 4000);
}

}  // namespace

constexpr const char* kDifferNotice = "The games differ: putting them back in step...";

struct {
    bool said = false;
    uint64_t shown_ms = 0;
} s_differ;

// The players hear of games that split apart while the match tries to mend them; a match that cannot
// mend them ends with its sentence.
void watch_games_differ() {
    uint32_t tick = 0;
    const bool differ = psx_netplay_games_differ(&tick) != 0;
    if (differ != s_differ.said) {
        if (differ)
            std::printf(
                "kestrivel: netplay the two games differ from frame %u \xE2\x80\x94 putting them back in step\n", tick);
        else
            std::printf("kestrivel: netplay the two games are back in step\n");
        std::fflush(stdout);
        s_differ.said = differ;
        s_differ.shown_ms = 0;
    }
    const uint64_t now = platform::mono_ms();
    if (watch_resync() != ResyncNotice::none) return;
    if (differ && (!s_differ.shown_ms || now - s_differ.shown_ms >= 250)) {
        host_osd_push(kDifferNotice, 600);
        s_differ.shown_ms = now;
    }
}

void netplay_barrier_admit(int pad_word) {
    netplay_tick_work_end(true);
    netplay_timing_barrier_enter();
    s_admit_held = false;
    const uint64_t wait_start_ns = platform::mono_ns();
    admit_wait(pad_word);
    s_admit_waited_ns += platform::mono_ns() - wait_start_ns;
    if (s_admit_held) freeze_heartbeat_set_paused(0);
    s_admit_held = false;
    // Replayed ticks are never shown and run unpaced: a replay longer than a frame keeps the window at
    // its rate with the last live picture. The first live tick after a replay follows it at once, its
    // picture a tick's work away.
    netplay_hold_last_present_tick(psx_netplay_is_resimulating() || s_tick_work_replayed ? netplay_hold_next_tick_ns()
                                                                                         : 0);
    s_tick_work_replayed = psx_netplay_is_resimulating() != 0;
    s_tick_work_start_ns = platform::mono_ns();
    watch_fallbacks();
    watch_lockstep_pace();
    watch_fixed_rollback_delay();
    watch_games_differ();
}
