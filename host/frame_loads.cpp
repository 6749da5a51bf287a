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

FrameLoads frame_loads_decide(int netplay_active, int selfcheck_resim) {
    FrameLoads f{};
    const bool started = g_debug_hooks.fntrace_is_game_started && g_debug_hooks.fntrace_is_game_started();
    f.loading = started && (cdrom_load_in_progress() || cdrom_savestate_cd_wait_active()) ? 1 : 0;
    if (!turbo_loads_gate_allowed(g_turbo_loads_enabled ? 1 : 0, netplay_active, selfcheck_resim,
                                  input_route_session_armed() ? 1 : 0)) {
        turbo_loads_gate_reset(&s_turbo_gate);
    } else if (!started) {
        f.turbo = turbo_loads_gate_step(&s_turbo_gate, 0, 0, g_turbo_load_release_frames);
    } else {
        const bool d24 = gpu_display_is_depth24() != 0;
        const int read_now = !d24 && cdrom_data_load_read_now() ? 1 : 0;
        const int load = !d24 && !cdrom_xa_mode_enabled() && cdrom_load_in_progress() ? 1 : 0;
        f.turbo = turbo_loads_gate_step(&s_turbo_gate, read_now, load, g_turbo_load_release_frames);
    }
    // The save-state CD wait and the BIOS boot turbo run fast whatever the switch says.
    if (!netplay_active && !selfcheck_resim && started && cdrom_savestate_cd_wait_active()) f.turbo = 1;
    if (psx_bios_hle_boot_turbo_active()) f.turbo = 1;
    f.reading = cdrom_data_read_active() ? 1 : 0;
    if (f.turbo) ++g_turbo_loads_frames;
    return f;
}

void frame_loads_reset() { turbo_loads_gate_reset(&s_turbo_gate); }
