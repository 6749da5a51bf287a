/*
 * Turns the program's arguments and a few environment switches into start options, netplay
 * settings and global run flags. parse_command_line first walks the arguments and then settles
 * what depends on them: data folder, run overrides, whether the start is interactive, disc and
 * game config. The order of these later steps matters, since the overrides are registered against
 * the data folder chosen just before. Option fields mostly hold pointers into argv or into strings
 * kept in StartOptions, so that object has to live as long as they are used.
 */
#include "host/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/user_settings.h"
#include "host/paths.h"
#include "host/regional.h"
#include "host/state/startup_state.h"
#include "mods/mod_packages/mod_packages.h"
#include "netplay/netplay_config.h"
#include "platform/log.h"

namespace fs = std::filesystem;

// This is a format string whose %s takes the program name; a literal percent sign added to it
// would have to be doubled.
const char kCliUsage[] =
    "Usage: %s [options] [bios-path]\n"
    "\n"
    "Start:\n"
    "  --disc <path>             mount this disc image (.cue/.bin/.chd/.iso)\n"
    "  --bios <path>             use this BIOS image instead of the remembered one\n"
    "  --game <toml>             load this game config instead of the bundled one\n"
    "  --launcher                show the launcher (wins over skip_launcher)\n"
    "  --no-launcher             skip the launcher and boot straight in\n"
    "  --game-mode               fullscreen, no launcher once a disc is set up\n"
    "  --no-game-mode            never use game mode\n"
    "  --fullscreen              this run in fullscreen (not saved)\n"
    "  --windowed                this run in a window (not saved)\n"
    "  --renderer <name>         software | opengl | vulkan for this run\n"
    "  --window-title <text>     window title for this run\n"
    "\n"
    "Files:\n"
    "  --data-dir <dir>          keep settings.toml, bios.cfg, disc.cfg, memory\n"
    "                            cards, saves, key bindings and cache/ in <dir>\n"
    "                            instead of beside the program (created if missing;\n"
    "                            a relative <dir> is taken from the program folder)\n"
    "  --memcard-dir <dir>       memory cards and game options in <dir> (wins over\n"
    "                            --data-dir for cards)\n"
    "  --set SECTION.KEY=VALUE   override one settings.toml value for this run only,\n"
    "                            never saved; repeatable (e.g. --set audio.volume=50)\n"
    "\n"
    "Netplay:\n"
    "  --netplay                 enable delay-sync LAN play (also PSX_NETPLAY=1)\n"
    "  --net-slot <0|1>          local player slot\n"
    "  --net-input-player <n>    host device to sample (0=P1, 1=P2)\n"
    "  --net-bind <host:port>    local UDP bind (default 0.0.0.0:7777)\n"
    "  --net-peer <host:port>    peer address\n"
    "  --net-delay <n>|auto      input delay in ticks (default 2; auto: delay-sync raises it to the round trip)\n"
    "  --net-session-id <n>      session id, must match the peer\n"
    "  --netplay-query <request> answer a netplay query and exit\n"
    "\n"
    "Product build (a title's setup program):\n"
    "  --prepare --disc <path> [--bios <path>]\n"
    "                            generate and build the product without the\n"
    "                            launcher, reporting progress lines; --disc once\n"
    "                            per disc (at most 8)\n"
    "  --setup-selfcheck         print the state of the setup as JSON and exit\n"
    "  --collect-diagnostics     run the recompiler's diagnostics and exit\n"
    "  --diagnostic              start the diagnostic product instead of the normal one\n"
    "\n"
    "Testing and tools:\n"
    "  --headless                no window or audio; driven over the debug port\n"
    "  --headless-opengl         hidden OpenGL context, no audio or controllers\n"
    "  --hidden-window           full presenter in a window that is never shown\n"
    "  --debug-port <n>          TCP debug-server port\n"
    "  --replay <file>           play a recorded input replay\n"
    "  --replay-verdict <file>   write the replay verdict to <file>\n"
    "  --replay-fast             play the replay unthrottled\n"
    "  --launcher-disc-check     check the launcher's disc choice and exit\n"
    "  --regional-probe          print the edition of --disc and the program that\n"
    "                            plays it (in a regional package) and exit\n"
    "  --regional-select-only    remember the edition of --disc and exit\n"
    "  --audit-mod-plugins <dir>...  check the mod manifests and exit\n"
    "  -h, --help                print this help and exit\n"
    "\n";

// Options that are followed by a value. Both the search for --help and the check for a missing
// value rely on this list, so a new option with a value belongs here as well as in the parser. The
// array size must grow with it: a size larger than the list would leave null entries for strcmp.
const char* const kTakesValue[18] = {"--disc",
                                     "--bios",
                                     "--game",
                                     "--renderer",
                                     "--window-title",
                                     "--data-dir",
                                     "--memcard-dir",
                                     "--set",
                                     "--debug-port",
                                     "--replay",
                                     "--replay-verdict",
                                     "--net-slot",
                                     "--net-input-player",
                                     "--net-bind",
                                     "--net-peer",
                                     "--net-delay",
                                     "--net-session-id",
                                     "--netplay-query"};

namespace {

bool takes_value(const char* arg) {
    for (const char* o : kTakesValue)
        if (std::strcmp(arg, o) == 0) return true;
    return false;
}

// Switch rule of the host: set, not empty and not beginning with '0'.
bool env_on(const char* name) {
    const char* v = std::getenv(name);
    // So "1" and "yes" switch on, while "0" and also "01" do not.
    return v && *v && *v != '0';
}

// Folders count too, because the directory options take their values through the same path
// handling.
bool entry_exists(const std::string& text) {
    std::error_code ec;
    const fs::file_status st = fs::status(text, ec);
    return st.type() != fs::file_type::none && st.type() != fs::file_type::not_found;
}

// A path given without quotes arrives split at its blanks: the longest run of pieces that
// names an existing entry wins.
const char* take_path_value(int argc, char** argv, int& i, StartOptions& o) {
    // argv[i + 1] must exist. For --disc /games/My Game.cue --fullscreen the first piece names
    // nothing, both pieces together name the file, and i ends on "Game.cue". With --disc a.cue
    // bios.bin only "a.cue" exists, so bios.bin is left over as a positional argument.
    std::string joined, best;
    int best_index = -1;
    for (int j = i + 1;; ++j) {
        // Pieces are joined by a single blank, so an unquoted name with two blanks in a row is not
        // recognised.
        if (!joined.empty()) joined += ' ';
        joined += argv[j];
        if (entry_exists(joined)) {
            best = joined;
            best_index = j;
        }
        // Only a double dash ends the search; a lone "-" inside a file name such as "Game - Disc
        // 1.cue" is kept.
        if (j + 1 >= argc || std::strncmp(argv[j + 1], "--", 2) == 0) break;
    }
    // If nothing exists under any joined name, the first piece alone is the value. That is also
    // the way for a --data-dir folder that has yet to be created.
    if (best.empty()) {
        o.path_values.emplace_back(argv[i + 1]);
        i = i + 1;
    } else {
        o.path_values.push_back(best);
        // i stays on the last piece used, and the caller's loop steps past it.
        i = best_index;
    }
    return o.path_values.back().c_str();
}

// dst must have room for 64 bytes; longer text is cut to 63 characters and the terminator.
void copy_cut(char* dst, const char* src) { std::snprintf(dst, 64, "%s", src); }

}  // namespace

bool cli_help_requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
        // The value is stepped over, so --window-title -h sets a title and does not ask for help.
        if (takes_value(argv[i])) ++i;
    }
    return false;
}

// Returns -1 when the start can go on and 1 when it has to end. Bad or unknown options are logged
// and skipped; only an unusable data folder or a missing regional game.toml stops the start.
int parse_command_line(int argc, char** argv, StartOptions& o, PsxNetplayConfig& net) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const bool has_value = i + 1 < argc;
        // Happens only for the last argument; an option in the middle takes whatever follows it as
        // its value.
        if (!has_value && takes_value(a)) {
            platform::log_error("%s needs a value; ignored", a);
            continue;
        }
        // a keeps pointing at the option itself, so these comparisons still hold after i has moved
        // on to the value.
        auto is = [a](const char* name) { return std::strcmp(a, name) == 0; };
        if (is("--disc") || is("--bios") || is("--game") || is("--memcard-dir") || is("--data-dir")) {
            if (!has_value) continue;
            const char* v = take_path_value(argc, argv, i, o);
            if (is("--disc"))
                o.disc_path = v;
            else if (is("--bios"))
                o.bios_path = v, o.bios_chosen = true;
            else if (is("--game"))
                o.game_config_path = v;
            else if (is("--memcard-dir"))
                o.memcard_dir = v;
            else
                o.data_dir = v;
        } else if (is("--set")) {
            // Collected in the order given, since the option may be repeated.
            if (has_value) o.run_overrides.emplace_back(argv[++i]);
        } else if (is("--debug-port")) {
            if (has_value) o.debug_port = std::atoi(argv[++i]);
        } else if (is("--replay")) {
            if (has_value) g_replay_cli_path = argv[++i];
        } else if (is("--replay-verdict")) {
            if (has_value) g_replay_cli_verdict = argv[++i];
        } else if (is("--replay-fast")) {
            g_replay_cli_fast = true;
        } else if (is("--fullscreen")) {
            o.window_mode = 1;
        } else if (is("--windowed")) {
            o.window_mode = 0;
        } else if (is("--renderer")) {
            if (!has_value) continue;
            const char* v = argv[++i];
            if (std::strcmp(v, "software") == 0)
                o.renderer = 0;
            else if (std::strcmp(v, "opengl") == 0)
                o.renderer = 1;
            else if (std::strcmp(v, "vulkan") == 0)
                o.renderer = 2;
            else
                platform::log_error("--renderer %s is not a renderer (software, opengl or vulkan); ignored", v);
        } else if (is("--window-title")) {
            if (has_value) o.window_title = argv[++i];
        } else if (is("--netplay-query")) {
            if (!has_value) continue;
            o.netplay_query = argv[++i];
            o.launcher_forced = true;
        } else if (is("--diagnostic")) {
            platform::log_error("--diagnostic: no product build to hand the start to; starting here");
        } else if (is("--launcher-disc-check")) {
            o.disc_check = true;
        } else if (is("--launcher")) {
            setenv("DRAVIK_LAUNCHER_PREGAME", "1", 1);
            o.launcher_forced = true;
        } else if (is("--no-launcher")) {
            o.launcher_skipped = true;
        } else if (is("--game-mode")) {
            o.game_mode_choice = 1;
        } else if (is("--no-game-mode")) {
            o.game_mode_choice = 0;
        } else if (is("--headless-opengl")) {
            // The OpenGL variant sets the plain headless flag as well, so every test of g_headless
            // covers both.
            g_headless = 1;
            g_headless_opengl = 1;
            o.launcher_skipped = true;
        } else if (is("--headless")) {
            g_headless = 1;
            o.launcher_skipped = true;
        } else if (is("--hidden-window")) {
            g_hidden_window = 1;
            o.launcher_skipped = true;
        } else if (is("--netplay")) {
            net.enabled = 1;
        } else if (is("--net-slot")) {
            // The comma keeps both assignments under the condition: giving a slot, address, delay
            // or session number switches netplay on even without --netplay.
            if (has_value) net.local_slot = std::atoi(argv[++i]), net.enabled = 1;
        } else if (is("--net-input-player")) {
            if (has_value) net.input_player = std::atoi(argv[++i]), net.enabled = 1;
        } else if (is("--net-bind")) {
            if (has_value) copy_cut(net.bind, argv[++i]), net.enabled = 1;
        } else if (is("--net-peer")) {
            if (has_value) copy_cut(net.peer, argv[++i]), net.enabled = 1;
        } else if (is("--net-delay")) {
            if (has_value) psx_netplay_parse_delay(argv[++i], &net), net.enabled = 1;
        } else if (is("--net-session-id")) {
            if (has_value) net.session_id = uint32_t(std::strtoul(argv[++i], nullptr, 10)), net.enabled = 1;
        } else if (a[0] != '-') {
            // The first positional argument is the BIOS path unless one was chosen before it. A
            // --bios that comes later still replaces it.
            if (o.bios_chosen) {
                platform::log_error("ignoring unexpected positional argument after BIOS selection: %s", a);
            } else {
                o.bios_path = a;
                o.bios_chosen = true;
            }
        } else if (std::strncmp(a, "--regional-", 11) == 0) {
            // The regional front end takes these before this parse, when a catalog is found.
            platform::log_error("%s: no regional catalog beside this program; ignored", a);
        } else {
            platform::log_error("ignoring unknown option %s", a);
        }
    }

    // Must stand before the decision on interactivity below, which reads g_headless. The variable
    // can only switch headless mode on; a value of "0" does not undo --headless.
    if (env_on("PSX_HEADLESS")) {
        g_headless = 1;
        o.launcher_skipped = true;
    }

    if (o.data_dir) {
        fs::path dir(o.data_dir);
        if (!KestrivelV4::host_path_is_absolute(dir)) dir = run_folders().program / dir;
        // Removes "." and ".." by text alone: /opt/app with ../data becomes /opt/data.
        dir = dir.lexically_normal();
        std::error_code ec;
        fs::create_directories(dir, ec);
        // Creating a folder that already exists is no error.
        if (ec || !fs::is_directory(dir)) {
            platform::log_error("cannot create --data-dir %s: %s", dir.c_str(),
                                ec ? ec.message().c_str() : "not a folder");
            // The run ends here instead of going on with its files in a folder the player did not
            // ask for.
            return 1;
        }
        // Has to precede the override registration further down, which takes the path of
        // settings.toml from the data folder.
        run_folders_set_data_dir(dir);
        for (const char* name : {"keybinds.ini", "config.ini", "input.ini"}) seed_user_file_from_exe_dir(name);
        // The settings an older install kept beside the program come along once, and the player is told.
        if (!fs::exists(fs::symlink_status(dir / "settings.toml", ec)) &&
            fs::is_regular_file(run_folders().program / "settings.toml", ec)) {
            seed_user_file_from_exe_dir("settings.toml");
            // The notice depends on the file having arrived, not on the attempt to copy it.
            if (fs::is_regular_file(dir / "settings.toml", ec))
                platform::log_notice("settings.toml carried over from %s into the data folder",
                                     run_folders().program.c_str());
        }
        KestrivelV4::ModPackageManager::set_user_state_dir(dir / "mods");
        if (fs::is_regular_file(run_folders().program / "mods/state.toml", ec)) {
            // The subfolder is created first so that the copy has a place to go.
            fs::create_directories(dir / "mods", ec);
            seed_user_file_from_exe_dir("mods/state.toml");
        }
        platform::log_notice("data directory = %s", dir.c_str());
    }

    // The order must match the numbers assigned for --renderer: 2 gives "vulkan". A number outside
    // 0 to 2 is passed on as null, meaning no renderer was chosen for this run.
    static const char* const kRendererNames[] = {"software", "opengl", "vulkan"};
    KestrivelV4::register_command_line_run_overrides(run_folders().data / "settings.toml", o.run_overrides,
                                                     o.window_mode,
                                                     o.renderer >= 0 && o.renderer <= 2 ? kRendererNames[o.renderer]
                                                                                        : nullptr);

    // A run without a visible window has nobody to answer questions, so the launcher options are
    // not even consulted.
    if (g_hidden_window || g_headless)
        s_start_interactive = false;
    else
        s_start_interactive = start_is_interactive(o.launcher_forced, o.launcher_skipped, false);
    // Checked after the decision above, which is why it has to clear s_start_interactive itself.
    if (env_on("PSX_HIDDEN_WINDOW")) {
        g_hidden_window = 1;
        s_start_interactive = false;
    }

    // A disc from the command line wins over the one chosen by the regional selection.
    if (!o.disc_path && !KestrivelV4::regional::selected_disc().empty()) {
        o.path_values.push_back(KestrivelV4::regional::selected_disc());
        o.disc_path = o.path_values.back().c_str();
    }

    // In a regional package an explicit --game still wins; without it, game.toml must lie in the
    // folder of the path returned by self().
    if (!o.game_config_path && !KestrivelV4::regional::profiles().empty()) {
        const fs::path candidate = KestrivelV4::regional::self().parent_path() / "game.toml";
        std::error_code ec;
        if (!fs::is_regular_file(candidate, ec)) {
            platform::log_raw("Missing regional backend game.toml\n");
            return 1;
        }
        o.path_values.push_back(candidate.string());
        o.game_config_path = o.path_values.back().c_str();
    }
    if (o.game_config_path) {
        if (!KestrivelV4::host_path_is_absolute(o.game_config_path)) {
            // If the search finds nothing, the relative path stays as given.
            const fs::path found = resolve_existing_runtime_path(o.game_config_path);
            if (!found.empty()) {
                o.path_values.push_back(found.string());
                o.game_config_path = o.path_values.back().c_str();
            }
        }
        o.active_config_storage = o.game_config_path;
    } else {
        // A config specific to this executable goes before the general game.toml. If neither is
        // found, the storage string stays empty and the global path below becomes null.
        fs::path chosen = exe_specific_game_config(argv[0]);
        if (chosen.empty()) chosen = resolve_existing_runtime_path("game.toml");
        if (!chosen.empty()) o.active_config_storage = chosen.string();
    }
    // Points into o, so o must outlive every use of the global and its string must not change
    // afterwards.
    g_active_config_path = o.active_config_storage.empty() ? nullptr : o.active_config_storage.c_str();
    return -1;
}
