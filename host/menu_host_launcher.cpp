// The in-game menu's launcher settings: the running game's values read out, and edits posted for
// the pause service.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "config/user_settings.h"
#include "host/input/players.h"
#include "host/disc_setup.h"
#include "host/launcher_settings_exchange.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/osd/host_osd.h"
#include "host/player_settings_package.h"
#include "host/state/host_state.h"
#include "launcher/contracts/launcher_game_info.h"
#include "launcher/launcher_profile_apply.h"
#include "mods/mod_launcher_provider.h"
#include "host/video/video_settings.h"

namespace {

// The order matters: renderer_index is copied unchanged to and from the host's renderer number,
// and a count of 2 hides the last name, so Vulkan has to stay at the end.
const char* const kMenuRenderers[] = {"Software", "OpenGL", "Vulkan"};

}  // namespace

void mh_launcher_game_info(DravikLauncherCGameInfo* game) {
    if (!game) return;
    // The profile goes first so that the assignments below have the last word on whatever it set.
    launcher_profile_apply(game, "psx");
    game->offer_mouse_source = 1;
    game->offer_guncon_source = 1;
    game->offer_negcon_mode = 1;
    game->offer_vrr = 1;
    game->offer_supersampling = game->offer_antialiasing = game->offer_texture_filter = 0;
    game->offer_screen_kind = game->offer_spu_hq = game->offer_fmv_filter = 0;
    game->offer_scanlines = game->offer_rewind = 0;
    game->offer_frame_interpolation = g_run.offer_frame_interpolation ? 1 : 0;
    // The texts live as long as the menu host's record of this session.
    static std::string title;
    // Static storage keeps the pointer handed out usable after the return. The next call assigns
    // the string again, so a pointer from an earlier record must not be kept past it.
    title = g_run.title_name;
    game->title = title.c_str();
    game->config_ini_path = g_mh.config.c_str();
    game->keybinds_path = g_mh.keybinds.c_str();
    game->offer_pad_mode_choice = g_run.lock_mode ? 0 : 1;
    game->locked_pad_mode = g_run.lock_mode ? g_run.title_pad_mode[0] : 0;
    game->lock_input_device = 0;
    game->disc_verify = zq_disc_verify;
    static std::string disc;
    static DravikLauncherCDisc mounted;
    disc = g_mh.session_disc;
    mounted = {1, "Game disc", disc.c_str()};
    game->discs = &mounted;
    // With no session disc, discs still points at a record with an empty path, so readers must go
    // by disc_count.
    game->disc_count = disc.empty() ? 0 : 1;
    game->max_players = 2;
    game->hide_linear_filter = 1;
    game->offer_render_pipeline = 1;
    game->offer_vsync = 1;
    game->renderer_labels = kMenuRenderers;
    game->renderer_count = g_launcher_vulkan_available ? 3 : 2;
    const DravikLauncherCModProvider* real = KestrivelV4::mod_runtime_launcher_provider();
    // A provider lacking one of these five callbacks is handed on unwrapped; a complete one, or
    // none at all, goes through the wrapper.
    const bool complete = real && real->feature_count && real->feature_get && real->feature_option_get &&
                          real->feature_set_option && real->feature_enable;
    // Without a mod runtime the wrapper still serves the player settings package on its own.
    game->mod_provider =
        complete || !real ? player_settings_wrap(real) : const_cast<DravikLauncherCModProvider*>(real);
}

void mh_launcher_settings_get(DravikLauncherCSettings* out) {
    if (!out) return;
    PsxHostVideoSettings live;
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        live = g_mh.video_current;
    }
    out->fullscreen = live.fullscreen;
    out->frame_generation = live.frame_generation;
    out->renderer_index = live.renderer;
    out->render_thread = live.render_thread;
    out->present_thread = live.present_thread;
    out->vsync = launcher_vsync_from_host(live.vsync);
    out->volume = host_volume_get();
    for (int i = 0; i < 2; ++i) {
        const PlayerInput& p = g_players[i];
        out->player_source[i] = p.keyboard_seat_adopted ? 1 : int32_t(p.kind);
        out->pad_mode[i] = int32_t(p.pad_mode);
        out->deadzone_pct[i] = deadzone_pct_from_host(p.deadzone);
        std::snprintf(out->pad_name[i], sizeof out->pad_name[i], "%s", p.guid);
        out->pad_index[i] = p.preferred_instance >= 0 ? p.preferred_instance + 1 : 0;  // the launcher counts from 1
    }
}

PsxHostVideoSettings mh_launcher_video_request(const DravikLauncherCSettings& in) {
    PsxHostVideoSettings request;
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        request = g_mh.video_current;
    }
    // Only zero against nonzero counts: a game running in kind 2 stays in 2 when the record says
    // 1, while one running at 0 goes to 1.
    if (in.fullscreen == 0)
        request.fullscreen = 0;
    else if (request.fullscreen == 0)
        request.fullscreen = 1;
    request.frame_generation = in.frame_generation ? 1 : 0;
    request.renderer = in.renderer_index;
    request.render_thread = in.render_thread ? 1 : 0;
    request.present_thread = in.present_thread ? 1 : 0;
    // Launcher values 2, 3 and 4 become host 0, -1 and 2; anything else, 0 and 1 included, becomes
    // 1.
    request.vsync = in.vsync == 2 ? 0 : in.vsync == 3 ? -1 : in.vsync == 4 ? 2 : 1;
    return request;
}

int mh_launcher_settings_apply(const DravikLauncherCSettings* in) {
    if (!in) return 0;
    // Built before the lock below is taken, because the helper locks the same non-recursive mutex
    // and would deadlock inside it.
    const PsxHostVideoSettings request = mh_launcher_video_request(*in);
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        // There is a single slot: a second post made before the service takes the first replaces
        // it whole.
        g_mh.ls_post = *in;
        g_mh.ls_pending = true;
    }
    return mh_restart_bits(&request);
}

bool mh_apply_launcher_settings_post(const DravikLauncherCSettings& in) {
    bool player_changed[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        const int32_t pct = std::clamp(in.deadzone_pct[i], 0, 100);
        // Compared as percentages, so a stored deadzone that already reads as the requested one is
        // kept as it is and not rewritten through the conversion.
        if (pct == deadzone_pct_from_host(g_players[i].deadzone)) continue;
        g_players[i].deadzone = deadzone_from_pct(pct);
        player_changed[i] = true;
    }
    // Has to be read before host_volume_set below, or the change would no longer show.
    const bool volume_changed = in.volume != host_volume_get();
    bool saved = false;
    if ((player_changed[0] || player_changed[1] || volume_changed) && !g_overlay_settings_path.empty())
        saved = KestrivelV4::update_user_settings(g_overlay_settings_path, [&](KestrivelV4::UserSettings& s) {
            // Only a changed player's entry is written; the other's stays in the file as it was,
            // set or not.
            for (int i = 0; i < 2; ++i)
                if (player_changed[i]) s.has_pad_deadzone[i] = true, s.pad_deadzone[i] = g_players[i].deadzone;
            if (volume_changed) s.has_volume = true, s.volume = in.volume;
        });
    host_volume_set(in.volume);
    // Worked out afresh from the current snapshot, which may have moved on since the post was
    // made. The return value reports the file alone, not this step.
    const PsxHostVideoSettings request = mh_launcher_video_request(in);
    psx_video_apply_live(&request);
    return saved;
}
