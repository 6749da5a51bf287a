#include "host/startup.h"

#include <SDL.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "codegen/product_build.h"
#include "codegen/setup_host_hooks.h"
#include "debug/bios_phase_report.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "debug/freeze_watchdog.h"
#include "debug/launch_timing.h"
#include "debug/parity_trace.h"
#include "host/command_line.h"
#include "host/debug_services.h"
#include "host/disc_setup.h"
#include "host/game_setup.h"
#include "host/launcher_game_info_fill.h"
#include "host/launcher_netplay.h"
#include "host/launcher_settings_exchange.h"
#include "host/launcher_stage_setup.h"
#include "host/menus/menus.h"
#include "host/mod_session_state.h"
#include "host/netplay_glue.h"
#include "host/overlay_worker.h"
#include "host/paths.h"
#include "host/player_settings_package.h"
#include "host/regional.h"
#include "host/session.h"
#include "host/start_refusal.h"
#include "host/state/host_state.h"
#include "host/state/startup_state.h"
#include "host/stop_check.h"
#include "host/video/video_settings.h"
#include "launcher/launcher_backend.h"
#include "launcher/launcher_memcard_target.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_start_from.h"
#include "launcher/launcher_window.h"
#include "mods/mod_launcher_provider.h"
#include "mods/mod_packages/mod_registries.h"
#include "mods/mod_plugin_audit.h"
#include "netplay/bridge/np_callbacks.h"
#include "netplay/lobby/lan_state.h"
#include "netplay/lobby/lobby_client.h"
#include "netplay/netplay_config.h"
#include "netplay/netplay_session.h"
#include "platform/llvmpipe_threads.h"
#include "platform/log.h"
#include "platform/x11_errors.h"
#include "psx/bios.h"
#include "psx/bios_bundled.h"
#include "psx/switches.h"
#include "render/opengl_renderer.h"
#include "render/vulkan_renderer.h"

namespace {

// No host pause while netplay runs: both machines must step together.
int host_pause_refuse_netplay(const char*) { return psx_netplay_active(); }

char s_stdout_buf[512];
char s_stderr_buf[512];

int run_plugin_audit(int argc, char** argv, int at) {
    std::vector<std::filesystem::path> folders;
    for (int i = at + 1; i < argc && std::strncmp(argv[i], "--", 2) != 0; ++i) folders.emplace_back(argv[i]);
    const KestrivelV4::ModPluginAudit audit =
        KestrivelV4::mod_audit_registered_plugins(folders, run_folders().program / "mods" / "bundled");
    platform::log_raw_stdout("mod plugin audit: %zu manifest(s), %zu declared id(s), %zu registered id(s)\n",
                             audit.manifests, audit.declared.size(), KestrivelV4::mod_registered_plugin_ids().size());
    for (const std::string& e : audit.errors) platform::log_raw_stdout("  manifest error: %s\n", e.c_str());
    for (const std::string& id : audit.undeclared)
        platform::log_raw_stdout("  UNDECLARED (can never run): %s\n", id.c_str());
    for (const std::string& id : audit.unknown)
        platform::log_raw_stdout("  UNKNOWN PLUGIN (refused at launch): %s\n", id.c_str());
    const bool pass = !folders.empty() && audit.errors.empty() && audit.undeclared.empty() && audit.unknown.empty();
    platform::log_raw_stdout("mod plugin audit: %s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// The launcher's "Restore Defaults": the game's and the program's values, taken before the
// player's settings.toml is applied.
DravikLauncherCSettings s_launcher_defaults;
// The game's window width setting among them (0: the game's own size).
int s_launcher_default_window_width = 0;

// The launcher window with the game information the setup host adds its slots to. -1 when the
// start goes on; otherwise the exit code (the launcher closed without Play). A return from the game
// (rematch) saves nothing unless the player presses Play, and ends the process as a quit does.
int run_launcher_window(StartOptions& o, bool rematch) {
    launcher_boot_timing_mark("host:before_sdl_init");
    // A query or a hand-off record opens no window: it is answered even where SDL cannot start.
    const bool windowless = o.netplay_query || launch_record_named();
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0 && !windowless) return -1;
    launcher_boot_timing_mark("host:after_sdl_init");
    dravik_launcher_set_preserve_sdl(1);
    zq_dui_set_sidecar_paths();

    std::string disc = o.disc_path ? o.disc_path : g_run.configured_disc.string();
    if (disc.empty()) disc = launcher_disc_remembered();
    const std::string title = (g_run.title_name.empty() ? std::string("PSX") : g_run.title_name) + " - Launcher";
    static std::vector<std::string> disc_paths;
    static std::vector<DravikLauncherCDisc> discs;
    disc_paths.clear();
    discs.clear();
    if (g_run.session_roster.size() > 1) {
        for (const std::filesystem::path& d : g_run.session_roster)
            disc_paths.push_back(normalize_disc_path_for_launch(d.string().c_str()).string());
        for (size_t i = 0; i < disc_paths.size(); ++i)
            discs.push_back({int32_t(i + 1), nullptr, disc_paths[i].c_str()});
    }
    static std::vector<const char*> languages;
    languages.clear();
    for (const auto& l : g_run.languages) languages.push_back(l.label.c_str());
    static DravikLauncherCGameInfo info;
    info = {};
    zq_fill_psx_launcher_game_info(&info, g_run.title_name.empty() ? nullptr : g_run.title_name.c_str(),
                                   g_run.title_region.empty() ? nullptr : g_run.title_region.c_str(), g_run.players,
                                   g_launcher_vulkan_available, g_run.lock_mode, 0, g_run.title_pad_mode[0],
                                   languages.empty() ? nullptr : languages.data(), int(languages.size()), 0);
    info.mod_provider = player_settings_wrap(KestrivelV4::mod_runtime_launcher_provider());
    info.discs = discs.empty() ? nullptr : discs.data();
    info.disc_count = int32_t(discs.size());
    // Save states need the game's configuration (its entry address), which a bare disc lacks.
    psx_start_from_set_states_note(g_run.entry_pc ? nullptr : "Save states are not available yet for this disc.");
    g_lnch_expected_serial = g_run.title_id;
    g_lnch_expected_crc = g_run.disc_crc;
    g_lnch_has_crc = g_run.has_disc_crc;
    std::string bios = rematch ? launcher_bios_remembered() : launcher_bios_shown(o);
    launcher_setup_checks(&info, bios, disc);

    // Back from a game, the launcher offers the player's own video pacing, not a mod's.
    if (rematch && g_mod_owned_baseline.valid) {
        g_video_vsync = g_mod_owned_baseline.vsync;
        g_frame_interpolation = g_mod_owned_baseline.interpolation != 0;
        g_frame_interpolation_fps = g_mod_owned_baseline.interpolation_fps;
    }
    KestrivelV4::UserSettings snapshot = launcher_settings_snapshot();
    static DravikLauncherCSettings settings;
    launcher_settings_fill(&settings);
    launcher_netplay_identity_fill(&settings, snapshot);
    std::snprintf(settings.bios_path, sizeof settings.bios_path, "%s", bios.c_str());
    // Restoring defaults keeps the BIOS the run would use, and names the game's own window size on
    // this display.
    std::snprintf(s_launcher_defaults.bios_path, sizeof s_launcher_defaults.bios_path, "%s", bios.c_str());
    {
        int num = 4, den = 3;
        host_aspect_from_launcher(s_launcher_defaults.display_aspect, &num, &den);
        s_launcher_defaults.window_width = launcher_game_window_width(s_launcher_default_window_width, num, den);
    }
    info.default_settings = &s_launcher_defaults;
    info.window_width_own = g_video_win_w <= 0 ? 1 : 0;

    if (o.netplay_query) {
        // What this program would send when joining, from the identity the lobby would have.
        psx_lobby_set_game_identity(g_lnch_netplay_game_name.c_str(), psx_lobby_game_version());
        psx_lobby_set_disc_fp(g_lnch_session_disc_fp.c_str());
        psx_lobby_set_max_slots(g_lnch_game_players < 2 ? 2 : g_lnch_game_players);
        const int rc = zq_np_answer_query(o.netplay_query, &settings, disc.c_str());
        SDL_Quit();
        return rc;
    }
    char out[1024] = "";
    // The run writes its states under the cards folder, which --data-dir and the game's settings move.
    psx_start_from_set_saves_dir(g_run.memcard_dir.c_str());
    launcher_memcard_set_cards_folder(g_run.memcard_dir.c_str());
    launcher_boot_timing_mark("host:before_run_window");
    // Back from a game the debug server still listens: it is answered while the launcher is open.
    launcher_backend_set_frame_hook(rematch ? debug_server_poll_without_game : nullptr);
    const int rc = dravik_launcher_run_window(title.c_str(), &settings, &info, nullptr, disc.c_str(), out, sizeof out);
    launcher_boot_timing_mark("host:after_run_window");
    launcher_netplay_take(rc == kDravikLauncherPlay ? &settings : nullptr);
    launcher_netplay_identity_keep(settings, snapshot);
    // A window that never opened (or the picker self-test) reads nothing back and saves nothing.
    if (rc == kDravikLauncherPlay || (rc == kDravikLauncherClosed && !rematch)) {
        launcher_settings_read_back(settings, snapshot);
        // What the player-settings package saved while the window was open must survive the save below.
        player_settings_merge(snapshot);
        launcher_disc_picked_keep(snapshot);
        if (rc == kDravikLauncherPlay) {
            g_launcher_record_replay = settings.record_replay != 0;
            launcher_disc_persist(o, out, settings.disc_number, snapshot);
            launcher_bios_persist(o, settings.bios_path);
            launcher_player_settings_apply(snapshot);
            mod_session_baseline_set_video(g_video_vsync, g_frame_interpolation, g_frame_interpolation_fps);
        }
        launcher_settings_persist(snapshot);
    }
    if (rematch && rc != kDravikLauncherPlay && rc != kDravikLauncherRelaunch) {
        psx_crash_trace_set_exit_origin("launcher_closed");
        shutdown_runtime();
        SDL_Quit();
        return 0;
    }
    switch (rc) {
        case kDravikLauncherRelaunch:
            platform::log_notice("relaunch after generate/rebuild");
            if (!rematch) psx_crash_trace_set_exit_origin("setup_relaunch");
            psx_game_codegen_relaunch_or_exit(out[0] ? out : disc.c_str());
        case kDravikLauncherRegionalHandoff:
            SDL_Quit();
            return KestrivelV4::regional::handoff();
        case kDravikLauncherClosed:
            platform::log_notice("launcher closed; exiting.");
            psx_crash_trace_set_exit_origin("launcher_closed");
            SDL_Quit();
            return 0;
        default:
            return -1;
    }
}

// A start past the launcher that cannot find its disc opens the launcher instead, whose setup
// dialog (the program's own, no desktop tool needed) says why and offers the disc browser.
bool missing_disc_opens_launcher(const StartOptions& o) {
    if (g_headless || g_hidden_window) return false;
    bool chosen = false;
    const std::string why = start_disc_missing(o.disc_path, &chosen);
    if (why.empty()) return false;
    platform::log_notice("%s", why.c_str());
    platform::log_notice("disc not found; opening the launcher to choose it");
    launcher_setup_note_missing_disc(why, chosen);
    return true;
}

}  // namespace

int host_main(int argc, char** argv) {
    // Help comes before anything else, including the regional front end.
    if (cli_help_requested(argc, argv)) {
        const std::string name = exe_file_from_argv(argc > 0 ? argv[0] : nullptr).filename().string();
        platform::log_raw_stdout(kCliUsage, name.c_str());
        return 0;
    }

    // The machine's PSX_* switches are read once, before anything consults them.
    psx_switches_load();
    platform::llvmpipe_threads_install();
    run_folders_start(argc > 0 ? argv[0] : nullptr);
    g_main_argc = argc;
    g_main_argv = argv;
    psx_bios_registry_seed(psx_bios_builtin_registry, psx_bios_builtin_registry_count);
    if (const int rc = KestrivelV4::regional::startup(argc, argv); rc != -1) return rc;

    std::setvbuf(stdout, s_stdout_buf, _IOLBF, sizeof s_stdout_buf);
    std::setvbuf(stderr, s_stderr_buf, _IOLBF, sizeof s_stderr_buf);
    platform::log_error("main() entered");
    platform::log_error("execution=%s identity=%s", "ENHANCED", kBuildIdentity);
    launcher_boot_timing_mark("host:main_enter");

    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--audit-mod-plugins") == 0) return run_plugin_audit(argc, argv, i);

    setup_host_hooks_install({psx_start_note_launcher});
    psx_game_codegen_forward_if_built(argc, argv);

    psx_crash_trace_install_handlers();
    platform::x11_error_handler_install();
    debug_hooks_install();
    host_stop_check_install();
    host_debug_services_install();
    psx_host_pause_set_refuse_probe(host_pause_refuse_netplay);
    netplay_glue_install();
    gl_renderer_hooks_install();
    vk_renderer_install();
    bios_phase_report_install();
    parity_traces_arm_from_env();
    launcher_boot_timing_mark("host:crash_handlers");

    PsxNetplayConfig netplay;
    psx_netplay_config_defaults(&netplay);
    psx_netplay_apply_env(&netplay);

    static StartOptions options;  // its texts are read by later stages for the whole run
    if (const int rc = parse_command_line(argc, argv, options, netplay); rc != -1) return rc;

    if (const int rc = push_game_config(argv[0], options); rc != -1) return rc;
    launcher_settings_fill(&s_launcher_defaults);
    s_launcher_default_window_width = g_video_win_w;
    const std::map<std::string, std::string> player_defaults = player_settings_baseline(
        g_run.fast_boot, g_run.bios_hle, g_run.keep_intro, g_run.audio_buffer_ms, g_run.memcard_dir);
    if (const int rc = apply_user_settings(options); rc != -1) return rc;

    launcher_boot_timing_mark("host:pre_overlay_worker");
    if (g_run.overlay_cache) {
        OverlayWorkerInputs in;
        in.argv0 = argv[0];
        in.project_root = g_run.install_root;
        in.game_id = g_run.title_id;
        in.capture_history = g_run.overlay_capture_history;
        in.history_folder = g_run.overlay_capture_persist_dir;
        in.codegen_hash = g_run.codegen_hash;
        in.native_block = g_run.overlay_native_block;
        in.backend = g_run.overlay_backend;
        in.game_config_path = g_run.has_config ? g_run.config_path.c_str() : nullptr;
        in.game_command = g_run.overlay_autocompile_cmd;
        in.tcc_command = g_run.overlay_autocompile_cmd_tcc;
        try {
            KestrivelV4::HostLaunchTimingScope join(KestrivelV4::kLaunchOverlayJoin, nullptr, "overlay_worker");
            run_overlay_worker(in);
            join.set_ok();
        } catch (const std::exception& e) {
            platform::log_error("overlay cache init failed: %s", e.what());
            const std::string sentence =
                std::string("The cache of compiled game code could not be prepared, so the game cannot start.\n\n") +
                e.what();
            refuse_start("overlay_cache", "Game could not start", sentence.c_str(), s_player_message_seq);
            return 1;
        }
    }
    if (options.disc_check) return run_launcher_disc_check(options);
    // The player settings package serves the launcher and the in-game menu alike.
    player_settings_configure(g_lnch_settings_path,
                              player_settings_baseline(g_run.fast_boot, g_run.bios_hle, g_run.keep_intro,
                                                       g_run.audio_buffer_ms, g_run.memcard_dir),
                              player_defaults);
    const bool launcher =
        run_launcher_stage(options) || (!netplay.enabled && missing_disc_opens_launcher(options));
    if (launcher)
        if (const int rc = run_launcher_window(options, false); rc != -1) return rc;
    if (const int rc = launcher_netplay_apply(options, netplay); rc != -1) return rc;
    for (;;) {
        const int rc = run_game_session(argc, argv, options, netplay);
        if (rc != kSessionBackToLauncher) return rc;
        if (const int closed = run_launcher_window(options, true); closed != -1) return closed;
        freeze_heartbeat_set_paused(0);
        netplay.enabled = 0;  // only a match the launcher started again plays online
        if (const int refused = launcher_netplay_apply(options, netplay); refused != -1) return refused;
        platform::log_raw_stdout("kestrivel: rematch from lobby (netplay=%d)\n", netplay.enabled ? 1 : 0);
    }
}
