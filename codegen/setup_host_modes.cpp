// The command modes for unattended callers (installers, support scripts): --setup-selfcheck
// prints the state of the setup as JSON, --collect-diagnostics hands over to the recompiler's
// diagnostics, --prepare generates and builds the product from a disc without the launcher.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_entry.h"
#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/text.h"

namespace {

constexpr int kMaxDiscs = 8;

// Whether the last line of game.toml setting key (read as plain text, no TOML tables) has a
// value that begins with prefix; false when the file or the line is missing.
bool toml_line_value_is(const char* path, const char* key, const char* prefix) {
    if (!path || !path[0] || !platform::input_file_refusal(path).empty()) return false;
    FILE* f = platform::open_input_file(path);
    if (!f) return false;
    const size_t key_len = std::strlen(key);
    bool answer = false;
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
        const char* p = line;
        while (*p == ' ' || *p == '\t') ++p;
        if (std::strncmp(p, key, key_len) != 0) continue;
        p += key_len;
        while (*p == ' ' || *p == '\t') ++p;
        if (*p != '=') continue;
        ++p;
        while (*p == ' ' || *p == '\t') ++p;
        answer = std::strncmp(p, prefix, std::strlen(prefix)) == 0;
    }
    std::fclose(f);
    return answer;
}

// A JSON text value (null reads as empty).
std::string json_text(const char* text) {
    std::string out;
    platform::text_json_quote(out, text ? text : "");
    return out;
}

const char* json_bool(bool value) { return value ? "true" : "false"; }

[[noreturn]] void print_and_exit(const std::string& text, int code) {
    platform::log_raw_stdout("%s", text.c_str());
    std::exit(code);
}

}  // namespace

void setup_host_selfcheck(const CodegenHostConfig* cfg, int argc, char** argv) {
    if (!codegen_config_usable(cfg)) print_and_exit("{\"error\": \"no codegen host config linked\"}\n", 1);
    setup_host_use_config(cfg);
    if (!g_project_root[0] && !discover_project_root()) print_and_exit("{\"error\": \"project root not found\"}\n", 1);
    const bool missing = kestrivel_codegen_host_sources_missing(cfg) != 0;

    const char* dispatch = codegen_config_text(cfg, CodegenConfigField::game_dispatch);
    char path[1200];
    const bool dispatch_present = join_path(path, g_project_root, dispatch) && is_file(path);
    char diagnostic[1300];
    const bool diagnostic_present = resolve_diagnostic_exe_path(diagnostic) && is_file(diagnostic);
    bool diagnostic_requested = env_flag_on("KESTRIVEL_DIAGNOSTIC") ||
                                (join_path(path, g_project_root, "diagnostic-mode.txt") && is_file(path));
    for (int i = 1; i < argc; ++i) diagnostic_requested |= argv[i] && std::strcmp(argv[i], "--diagnostic") == 0;
    const bool overlay_cache = join_path(path, g_project_root, "game.toml") &&
                               toml_line_value_is(path, "overlay_cache", "true");
    g_tc_repair_note[0] = 0;
    toolchain_reresolve_and_activate();
    const bool toolchain_ready = host_portable_cmake_ready() != 0;
    char crc[16];
    std::snprintf(crc, sizeof crc, "0x%08X", unsigned(kRetailBiosCrc32));

    const std::vector<std::pair<const char*, std::string>> members = {
        {"display_name", json_text(codegen_config_text(cfg, CodegenConfigField::display_name))},
        {"project_root", json_text(g_project_root)},
        {"expected_bios_stem", json_text("SCPH1001")},
        {"expected_bios_id", json_text("SCPH-1001")},
        {"expected_bios_crc32", json_text(crc)},
        {"game_dispatch", json_text(dispatch)},
        {"game_dispatch_present", json_bool(dispatch_present)},
        {"bios_backends_present", json_bool(!bios_backends_missing())},
        {"sources_missing", json_bool(missing)},
        {"diagnostic_dir", json_text("build-diagnostic")},
        {"diagnostic_build_present", json_bool(diagnostic_present)},
        {"diagnostic_marker", json_text("diagnostic-mode.txt")},
        {"diagnostic_mode_requested", json_bool(diagnostic_requested)},
        {"overlay_cache_configured", json_bool(overlay_cache)},
        {"toolchain_ready", json_bool(toolchain_ready)},
        {"toolchain_note", json_text(g_tc_repair_note)},
    };
    std::string text = "{\n";
    for (size_t i = 0; i < members.size(); ++i)
        text += std::string("  \"") + members[i].first + "\": " + members[i].second +
                (i + 1 < members.size() ? ",\n" : "\n");
    text += "}\n";
    print_and_exit(text, missing ? 2 : 0);
}

void setup_host_collect_diagnostics(const CodegenHostConfig* cfg) {
    if (!cfg) {
        codegen_note("no codegen host config linked");
        std::exit(1);
    }
    setup_host_use_config(cfg);
    if (!g_project_root[0] && !discover_project_root()) {
        codegen_note("project root not found");
        std::exit(1);
    }
    toolchain_reresolve_and_activate();
    char python[1100];
    if (!find_python(python, sizeof python)) {
        codegen_note("no usable Python; install Python 3 or the portable toolchain, then rerun --collect-diagnostics");
        std::exit(1);
    }
    char script[1200];
    if (!join_path(script, g_project_root, codegen_config_text(cfg, CodegenConfigField::cli_script))) {
        codegen_note("CLI path too long");
        std::exit(1);
    }
    int code = 1;
    const bool ran = run_cmdline_wait({python, script, "diagnostics", "--project-root", g_project_root}, &code);
    std::exit(ran && code == 0 ? 0 : 1);
}

void setup_host_prepare(const CodegenHostConfig* cfg, int argc, char** argv) {
    g_prepare_headless = 1;
    const char* const kNeedsDisc = "--prepare needs --disc <your disc image>";
    if (argc < 3 || !argv[1]) host_prepare_fail(2, kNeedsDisc);
    std::vector<const char*> discs;
    const char* bios = nullptr;
    for (int i = 1; i + 1 < argc; ++i) {
        if (!argv[i]) continue;
        if (std::strcmp(argv[i], "--disc") == 0) {
            if (discs.size() <= kMaxDiscs) discs.push_back(argv[i + 1]);
            ++i;
        } else if (std::strcmp(argv[i], "--bios") == 0 && !bios) {
            bios = argv[i + 1];
            ++i;
        }
    }
    if (discs.empty() || !discs[0] || !discs[0][0]) host_prepare_fail(2, kNeedsDisc);
    char text[1400];
    if (discs.size() > kMaxDiscs) {
        format_text(text, sizeof text, "at most %d discs (--disc once per disc)", kMaxDiscs);
        host_prepare_fail(2, text);
    }
    static char full_discs[kMaxDiscs][1100];
    std::vector<const char*> disc_paths;
    for (size_t i = 0; i < discs.size(); ++i) {
        if (!discs[i] || !discs[i][0] || !absolutize_existing_file(full_discs[i], discs[i])) {
            format_text(text, sizeof text, "disc image not found: %s", discs[i] ? discs[i] : "");
            host_prepare_fail(2, text);
        }
        disc_paths.push_back(full_discs[i]);
    }

    DravikLauncherCGameInfo info{};
    kestrivel_codegen_host_apply(&info, cfg);
    if (!g_ready || !info.prepare_media_progress)
        host_prepare_fail(2, "the game's project folder (game.toml and kestrivel_cli.py) was not found next to this "
                             "program");
    if (!info.rebuild_game) host_prepare_fail(2, "the build folder could not be formed");
    if (!kestrivel_codegen_host_sources_missing(cfg) && is_file(g_exe_path)) {
        host_prepare_progress(nullptr, 1.0f, "Already set up");
        std::exit(0);
    }
    char self[1100];
    if (own_program_path(self) && g_build_dir[0] && path_is_under_dir(self, g_build_dir))
        host_prepare_fail(2, "run --prepare from the setup program, not from the build folder");

    if (bios && bios[0]) {
        char found[1100];
        if (!absolutize_existing_file(found, bios)) {
            format_text(text, sizeof text, "BIOS file not found: %s", bios);
            host_prepare_fail(2, text);
        }
        if (!retail_bios_file_ok_c(found)) {
            format_text(text, sizeof text, "%s is not the BIOS this game needs (%s, 512 KB)", found,
                        psx_expected_bios_label());
            host_prepare_fail(2, text);
        }
        host_persist_setup(nullptr, nullptr, found);
    } else if (toml_line_value_is(g_game_toml, "openbios", "false")) {
        char found[1100];
        if (!resolve_bios_arg(found)) {
            char folder[1100];
            if (!shared_bios_folder_text(folder)) copy_text(folder, sizeof folder, "(no per-user folder known)");
            else mkdir_p(folder);
            format_text(text, sizeof text,
                        "no PlayStation BIOS found. Put your %s dump (any file name) in %s, or pass --bios <file>",
                        psx_expected_bios_label(), folder);
            host_prepare_fail(2, text);
        }
    }
    if (disc_paths.size() > 1)
        host_persist_setup_discs(nullptr, disc_paths.data(), int(disc_paths.size()), nullptr);

    char out[512], message[640];
    ProgressRange generate_range{0.0f, 0.45f};
    if (!host_prepare_generate(disc_paths[0], out, sizeof out, message, sizeof message, host_prepare_progress,
                               &generate_range))
        host_prepare_fail(g_cli_last_exit_code > 0 ? g_cli_last_exit_code : 1, message[0] ? message : "generate failed");
    ProgressRange rebuild_range{0.45f, 0.55f};
    if (!host_rebuild_game(disc_paths[0], out, sizeof out, message, sizeof message, host_prepare_progress,
                           &rebuild_range))
        host_prepare_fail(g_cli_last_exit_code > 0 ? g_cli_last_exit_code : 1, message[0] ? message : "rebuild failed");
    if (g_relaunch_is_helper) host_prepare_fail(1, "the build was deferred instead of run");
    persist_relaunch_sidecars(g_exe_path, disc_paths.size() == 1 ? disc_paths[0] : nullptr);
    codegen_note("prepare built %s", g_exe_path);
    host_prepare_progress(nullptr, 1.0f, "Ready to play");
    std::exit(0);
}
