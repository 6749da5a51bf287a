// The in-game menu's launcher settings: the running game's values read out, and edits posted for
// the pause service.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "config/user_settings.h"
#include "host/input/players.h"
#include "host/launcher_settings_exchange.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/osd/host_osd.h"
#include "host/video/video_settings.h"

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
        out->pad_index[i] = p.preferred_instance;
    }
}

namespace {

// The running game's video with the record's choices; fullscreen keeps the kind the game runs in.
PsxHostVideoSettings video_request(const DravikLauncherCSettings& in) {
    PsxHostVideoSettings request;
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        request = g_mh.video_current;
    }
    if (in.fullscreen == 0)
        request.fullscreen = 0;
    else if (request.fullscreen == 0)
        request.fullscreen = 1;
    request.frame_generation = in.frame_generation ? 1 : 0;
    request.renderer = in.renderer_index;
    request.render_thread = in.render_thread ? 1 : 0;
    request.present_thread = in.present_thread ? 1 : 0;
    request.vsync = in.vsync == 2 ? 0 : in.vsync == 3 ? -1 : in.vsync == 4 ? 2 : 1;
    return request;
}

}  // namespace

int mh_launcher_settings_apply(const DravikLauncherCSettings* in) {
    if (!in) return 0;
    const PsxHostVideoSettings request = video_request(*in);
    {
        std::lock_guard<std::mutex> lock(g_mh.mu);
        g_mh.ls_post = *in;
        g_mh.ls_pending = true;
    }
    return mh_restart_bits(&request);
}

bool mh_apply_launcher_settings_post(const DravikLauncherCSettings& in) {
    bool player_changed[2] = {false, false};
    for (int i = 0; i < 2; ++i) {
        const int32_t pct = std::clamp(in.deadzone_pct[i], 0, 100);
        if (pct == deadzone_pct_from_host(g_players[i].deadzone)) continue;
        g_players[i].deadzone = deadzone_from_pct(pct);
        player_changed[i] = true;
    }
    const bool volume_changed = in.volume != host_volume_get();
    bool saved = false;
    if ((player_changed[0] || player_changed[1] || volume_changed) && !g_overlay_settings_path.empty())
        saved = KestrivelV4::update_user_settings(g_overlay_settings_path, [&](KestrivelV4::UserSettings& s) {
            for (int i = 0; i < 2; ++i)
                if (player_changed[i]) s.has_pad_deadzone[i] = true, s.pad_deadzone[i] = g_players[i].deadzone;
            if (volume_changed) s.has_volume = true, s.volume = in.volume;
        });
    host_volume_set(in.volume);
    const PsxHostVideoSettings request = video_request(in);
    psx_video_apply_live(&request);
    return saved;
}
