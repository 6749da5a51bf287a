// Turbo runs while the game reads data and shows no movie: the gate needs 40 reading frames in its
// window before it engages and holds a few frames after the reads stop. The BIOS boot turbo and the
// save-state CD wait reach turbo without the gate (and without the turbo-loads switch).
#include "host/frame_loads.h"

#include "host/audio/audio_out.h"
#include "host/state/host_state.h"
#include "mods/runtime/host_mod_requests.h"
#include "platform/log.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/debug_hooks.h"
#include "psx/gpu.h"
#include "psx/input_route.h"

int g_turbo_load_release_frames = 6;

namespace {

TurboLoadsGate s_turbo_gate{};
// The audio sink as configured before any mod ran.
int s_sink_configured = -1;

}  // namespace

void frame_loads_apply_mod_acceleration() {
    if (s_sink_configured < 0) s_sink_configured = g_turbo_audio_sink_enabled;
    g_turbo_loads_enabled = false;
    g_turbo_load_wall_multiplier = 0;
    g_turbo_load_release_frames = 6;
    g_turbo_audio_sink_enabled = s_sink_configured;
    uint32_t multiplier = 0, release = 0;
    if (!psx_mod_load_acceleration_request(&multiplier, &release)) return;
    if (g_fast_loading_optout) {
        platform::log_notice("Fast Loading is off for this title (game.toml [runtime] fast_loading_optout)");
        return;
    }
    g_turbo_loads_enabled = true;
    g_turbo_load_wall_multiplier = int(multiplier);
    g_turbo_load_release_frames = int(release);
    // Only a pace of exactly real time keeps its sound; faster ones, uncapped too, sink it.
    g_turbo_audio_sink_enabled = multiplier != 1 ? 1 : 0;
    if (multiplier)
        platform::log_notice("mod selected %ux load acceleration (%u release frames)", multiplier, release);
    else
        platform::log_notice("mod selected uncapped load acceleration (%u release frames)", release);
}

FrameLoads frame_loads_choose(TurboLoadsGate* gate, const FrameLoadsSeen& s, int release_frames) {
    FrameLoads f{};
    f.loading = s.started && (s.load || s.savestate_wait) ? 1 : 0;
    if (!s.allowed) {
        turbo_loads_gate_reset(gate);
    } else if (!s.started) {
        f.turbo = turbo_loads_gate_step(gate, 0, 0, release_frames);
    } else if (!s.savestate_wait) {
        const int read_now = !s.depth24 && s.read_now ? 1 : 0;
        const int load = !s.depth24 && !s.xa_mode && s.load ? 1 : 0;
        f.turbo = turbo_loads_gate_step(gate, read_now, load, release_frames);
    }
    // The save-state CD wait and the BIOS boot turbo run fast whatever the switch says.
    if (!s.resim_or_net && s.started && s.savestate_wait) f.turbo = 1;
    if (s.boot_turbo) f.turbo = 1;
    f.reading = s.reading ? 1 : 0;
    return f;
}

FrameLoads frame_loads_decide(int netplay_active, int selfcheck_resim) {
    FrameLoadsSeen s{};
    s.allowed = turbo_loads_gate_allowed(g_turbo_loads_enabled ? 1 : 0, netplay_active, selfcheck_resim,
                                         input_route_session_armed() ? 1 : 0);
    s.resim_or_net = netplay_active || selfcheck_resim ? 1 : 0;
    s.started = g_debug_hooks.fntrace_is_game_started && g_debug_hooks.fntrace_is_game_started() ? 1 : 0;
    s.depth24 = gpu_display_is_depth24() != 0 ? 1 : 0;
    s.read_now = cdrom_data_load_read_now() != 0 ? 1 : 0;
    s.xa_mode = cdrom_xa_mode_enabled() ? 1 : 0;
    s.load = cdrom_load_in_progress() ? 1 : 0;
    s.savestate_wait = cdrom_savestate_cd_wait_active() ? 1 : 0;
    s.boot_turbo = psx_bios_hle_boot_turbo_active() ? 1 : 0;
    s.reading = cdrom_data_read_active() ? 1 : 0;
    const FrameLoads f = frame_loads_choose(&s_turbo_gate, s, g_turbo_load_release_frames);
    if (f.turbo) ++g_turbo_loads_frames;
    return f;
}

void frame_loads_reset() { turbo_loads_gate_reset(&s_turbo_gate); }
