// The pause service carries out what the in-game menu posted, once per VBlank on the emulation
// thread; the host pause loop holds the guest while the host pause stack is not empty.
#include <SDL.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "config/user_settings.h"
#include "debug/crash_trace.h"
#include "debug/freeze_watchdog.h"
#include "host/audio/audio_out.h"
#include "host/frame.h"
#include "host/host_events.h"
#include "host/input/input_guard.h"
#include "host/input/keybinds.h"
#include "host/input/local_mouse.h"
#include "host/input/pad_shortcuts.h"
#include "host/input/players.h"
#include "host/input_config_files.h"
#include "host/launcher_netplay.h"
#include "host/menu_host.h"
#include "host/menu_host_state.h"
#include "host/menus/disc_tray.h"
#include "host/menus/menus.h"
#include "host/osd/host_osd.h"
#include "host/rewind_pause_loop.h"
#include "host/runtime_menu_host.h"
#include "host/savestate_frontend.h"
#include "host/session.h"
#include "host/state/startup_state.h"
#include "host/video/cadence.h"
#include "host/video/dynres_tick.h"
#include "host/video/look.h"
#include "host/video/video_settings.h"
#include "mods/mod_features.h"
#include "mods/runtime/plugin_options.h"
#include "netplay/netplay_session.h"
#include "platform/log.h"
#include "render/frame_timing.h"
#include "render/opengl_present.h"
#include "psx/guest_scheduler.h"
#include "render/opengl_renderer.h"

namespace {

// Indexed by the number the menu posts, so the order is fixed and each table must cover 0 to 2,
// the range checked before use.
const char* const kAaNames[] = {"off", "fxaa", "fxaa_hq"};
const char* const kDitherNames[] = {"off", "on", "fine"};

// Never returns: the process is replaced, or it exits when the relaunch fails. Callers need no
// code after it.
void relaunch_into_game() {
    platform::log_raw_stdout("kestrivel: in-game menu -> relaunch into the game\n");
    std::fflush(stdout);
    psx_crash_trace_set_exit_origin("menu_relaunch");
    shutdown_runtime();
    std::fprintf(stderr, "kestrivel: relaunching\n");
    std::fflush(stderr);
    // The environment passes to the new process, so a slot or replay asked for at the first start
    // would be used again. A cold restart blanks both variables first.
    if (g_mh.restart_cold.exchange(0)) {
        setenv("PSX_LOAD_SLOT", "", 1);
        setenv("PSX_REPLAY_FILE", "", 1);
    }
    std::string disc;
    // The disc in the tray now goes before the one the session began with, so a swap made during
    // play survives the relaunch.
    const int mounted = psx_disc_tray_mounted_disc();
    if (mounted > 0) {
        const char* path = psx_disc_tray_disc_path(mounted);
        if (path) disc = path;
    }
    if (disc.empty()) disc = g_mh.session_disc;
    std::vector<const char*> extra = {"--no-launcher"};
    if (!disc.empty()) {
        extra.push_back("--disc");
        // Keeps a pointer into disc's own buffer, so disc must stay unchanged and alive until the
        // relaunch call.
        extra.push_back(disc.c_str());
    }
    const char* argv0 = g_mh.argv0.c_str();
    psx_relaunch_self_with(1, &argv0, extra.data(), static_cast<int>(extra.size()));
    // Reached only when the relaunch came back, which means it failed and errno holds the reason.
    std::fprintf(stderr, "kestrivel: relaunch failed (%s)\n", std::strerror(errno));
    std::exit(0);
}

}  // namespace

void host_return_to_launcher() {
    g_mh.pause_wanted.store(0);
    // The exchange pops only a pause this menu holds, and only once. A missing pop would keep
    // host_pause_loop running; an extra one would release another holder's pause.
    if (g_mh.pause_held.exchange(0)) psx_host_pause_pop();
    const PsxMenuProvider* p = g_mh.provider.load();
    if (p && p->set_open) p->set_open(p->user, 0);
    // A live netplay session is left through its own exit, so the lobby request below is not made
    // as well.
    if (psx_netplay_active()) {
        netplay_soft_exit("menu_to_frontend");
        return;
    }
    const bool match = launcher_netplay_match_pending();
    platform::log_raw_stdout("kestrivel: in-game menu -> frontend loop%s\n", match ? " (lobby match)" : "");
    launcher_netplay_menu_return(match);
    psx_request_return_to_lobby();
}

void host_pause_service() {
    const PsxMenuProvider* p = g_mh.provider.load();
    // Leaves before any request is taken, so posts stay in g_mh until a menu is present and
    // switched on.
    if (!g_mh.on.load() || !p) return;
    mh_refresh_snapshot();

    // Taking a post with exchange clears it in the same step, so it is applied once and a newer
    // one is not lost. Zero means no request here; volume and port use -1 because 0 is a real
    // value for them.
    if (const int scale = g_mh.sess_scale.exchange(0); scale >= 1 && scale <= 4)
        runtime_menu_setting_set(nullptr, 1, scale);
    if (const int volume = g_mh.sess_volume.exchange(-1); volume >= 0) runtime_menu_setting_set(nullptr, 2, volume);
    // The only operation is a toggle, so the wanted state is compared first. Port 1 while already
    // swapped does nothing; port 0 while swapped toggles back.
    if (const int port = g_mh.sess_port.exchange(-1); port >= 0 && (port != 0) != g_controller_ports_swapped)
        controller_port_swap_toggle();
    if (g_mh.sess_reinsert.exchange(0))
        host_osd_push(psx_disc_tray_cycle(0, 1) == 0 ? "Current disc reinserted"
                                                      : "Disc changes are unavailable in this game mode.",
                      1800);
    const int aa = g_mh.sess_aa.exchange(-1), dither = g_mh.sess_dither.exchange(-1);
    if (aa >= 0 && aa <= 2) {
        g_video_post_aa = g_title_post_look.post_aa = aa;
        gl_renderer_set_post_aa(aa);
    }
    if (dither >= 0 && dither <= 2) {
        // The player's choice, so the next session's look keeps it over the title's.
        g_video_dithering = g_player_dithering = dither;
        gl_renderer_set_dithering(dither);
    }
    // Both choices go into one update of the settings file. The range is tested again inside
    // because a posted value above 2 also gets here and must not index the name tables.
    if ((aa >= 0 || dither >= 0) && !g_overlay_settings_path.empty()) {
        // A settings file that cannot be read or written keeps the live change only.
        KestrivelV4::update_user_settings(g_overlay_settings_path, [aa, dither](KestrivelV4::UserSettings& s) {
            if (aa >= 0 && aa <= 2) s.extra_settings["video.antialiasing_mode"] = kAaNames[aa];
            if (dither >= 0 && dither <= 2) s.extra_settings["video.dithering"] = kDitherNames[dither];
        });
    }
    if (const int disc = g_mh.disc_req.exchange(0); disc != 0) {
        const int r = psx_disc_tray_cycle(disc, 1);
        if (r != 0) {
            host_osd_push("Disc unavailable. Check files and choose again.", 5000);
            // Opens the menu again so the player can choose another disc. This comes before
            // is_open is read below, so the same pass already sees it open.
            if (p->set_open) p->set_open(p->user, 1);
        }
        platform::log_raw_stdout("kestrivel: in-game menu disc %d -> %d\n", disc, r);
    }
    const int open = p->is_open ? p->is_open(p->user) : 0;
    psx_host_set_ui_capture(open);
    // pause_held records whether this menu's push succeeded. A refused push leaves it 0 and is
    // tried again on the next pass, and pause_asked is cleared only once the pause is held.
    if (g_mh.pause_wanted.load() && open) {
        if (!g_mh.pause_held.load()) g_mh.pause_held.store(psx_host_pause_push("overlay"));
        if (g_mh.pause_held.load()) g_mh.pause_asked.store(0);
    } else if (g_mh.pause_held.exchange(0)) {
        psx_host_pause_pop();
    } else if (g_mh.pause_asked.exchange(0)) {
        // The menu opened and closed between two passes: no pause loop ran, so no resume started the
        // guard that keeps the closing key from the game.
        savestate_input_guard_arm();
    }

    PsxHostVideoSettings video{};
    bool video_taken = false;
    std::vector<MenuHostModPost> mods;
    static DravikLauncherCSettings launcher_settings;
    bool launcher_settings_taken = false;
    {
        // Posts are only copied out under the lock and applied after it is released. The menu is
        // not kept waiting by slow work, and a handler may take the same mutex without a deadlock.
        std::lock_guard<std::mutex> lock(g_mh.mu);
        if (g_mh.video_pending) {
            video = g_mh.video_post;
            video_taken = true;
            g_mh.video_pending = false;
        }
        if (g_mh.ls_pending) {
            launcher_settings = g_mh.ls_post;
            launcher_settings_taken = true;
            g_mh.ls_pending = false;
        }
        // Swapping with an empty vector takes the whole queue and clears it in one step, keeping
        // the order of the posts.
        mods.swap(g_mh.mod_posts);
    }
    if (video_taken) psx_video_apply_live(&video);
    if (launcher_settings_taken) mh_apply_launcher_settings_post(launcher_settings);
    for (const MenuHostModPost& m : mods) {
        // An empty option name marks a switch of the whole feature, where only the exact text
        // "true" enables it. Otherwise the value goes both to the feature's selection and to the
        // running mod.
        if (!m.option.empty()) {
            psx_mod_feature_set_option(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
            psx_mod_set_option_live(m.mod.c_str(), m.feature.c_str(), m.option.c_str(), m.value.c_str());
        } else {
            psx_mod_feature_enable(m.mod.c_str(), m.feature.c_str(), m.value == "true" ? 1 : 0);
        }
    }
    // Saved once after the whole batch instead of after each post.
    if (!mods.empty()) psx_mod_save_selection();
    // The low eight bits hold the slot plus one, so that 0 can mean no request, and 0x100 is a
    // separate flag. 0x103 gives slot 2 with the flag set, and 0x001 gives slot 0 without it.
    if (const int state = g_mh.state_req.exchange(0); state != 0)
        savestate_submit_slot((state & 0xFF) - 1, (state & 0x100) ? 1 : 0);
    if (g_mh.reload_binds.exchange(0)) {
        psx_keybinds_init(g_mh.keybinds.c_str());
        load_input_config(g_mh.argv0.c_str());
        load_host_keymap();
    }
    if (launcher_netplay_pause_pump()) {
        int none = 0;
        // Sets the launcher request only if no exit is waiting, so a quit or relaunch the player
        // already chose is not replaced.
        g_mh.exit.compare_exchange_strong(none, 2);
    }
    // A second refresh, so the menu shows the state after this pass's changes and not the one from
    // its start.
    mh_refresh_snapshot();

    // Comes last, so settings, mod choices and slot requests posted together with an exit are
    // handled before the session ends. The exchange keeps a request from being carried out twice.
    switch (g_mh.exit.exchange(0)) {
        case 1:
            if (psx_netplay_active()) {
                netplay_soft_exit("menu_quit");
                return;
            }
            psx_crash_trace_set_exit_origin("menu_quit");
            shutdown_runtime();
            std::exit(0);
        case 2: host_return_to_launcher(); return;
        // Needs no break, since relaunch_into_game does not return.
        case 3: relaunch_into_game();
        default: break;
    }
}

void host_pause_loop() {
    // A capture would keep the pointer hidden and grabbed over the menu.
    psx_local_mouse_begin(g_present_window, false);
    psx_local_mouse_reset();
    // The guest makes no progress while held, so the watchdog is told first and does not take the
    // pause for a freeze.
    freeze_heartbeat_set_paused(1);
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 1);
    // Runs until every holder has popped, not only the menu; a pause pushed from elsewhere keeps
    // it going after the menu closes.
    while (psx_host_pause_depth() > 0) {
        if (!g_headless) {
            SDL_Event e;
            while (SDL_PollEvent(&e)) {
                // Order matters: an event taken by one stage never reaches the next. The local
                // mouse comes first, then the echo guard, then the input sink, and only what is
                // left reaches the window and controller cases.
                if (psx_local_mouse_event(&e)) continue;
                if ((e.type == SDL_KEYDOWN || e.type == SDL_MOUSEBUTTONDOWN) && steam_desktop_echo_guard()) continue;
                if (psx_host_input_sink_dispatch(&e)) continue;
                switch (e.type) {
                    case SDL_QUIT:
                        psx_crash_trace_set_exit_origin("sdl_window_close");
                        shutdown_runtime();
                        std::exit(0);
                    case SDL_CONTROLLERDEVICEADDED:
                    case SDL_CONTROLLERDEVICEREMOVED: host_gamepad_hotplug(e); break;
                    default: break;
                }
            }
        }
        // No VBlank arrives while the guest is held, so the loop has to call the service itself.
        // Without this call the menu's pause would never be popped and the loop would not end.
        host_pause_service();
        pause_loop_pass_end(!g_headless, g_headless ? 1 : 8);
    }
    // From here the pause is undone: sound and the watchdog resume, then the timing state is reset
    // so that the time spent paused is not counted as a late frame.
    if (sdl_audio_device) SDL_PauseAudioDevice(sdl_audio_device, 0);
    freeze_heartbeat_set_paused(0);
    present_session_reset();
    // The frames right after a pause say nothing of the renderer's load.
    g_dynres.pending_hold_s = 2.0;
    // Wall time went on while guest cycles stood still, so audio pacing must take a new starting
    // point.
    g_audio_cycle_resync = 1;
    // Drops mouse movement gathered during the pause, which would otherwise reach the game as one
    // jump.
    psx_local_mouse_reset();
    savestate_input_guard_arm();
}
