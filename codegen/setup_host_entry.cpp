// The entry point main calls first: the command modes, then the decision to hand the start to a
// built product (the normal one or the diagnostic one).
#include "codegen/setup_host_entry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/rebuild_helper_script.h"
#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_text.h"
#include "platform/process.h"

namespace {

constexpr size_t kCommandBudget = 4095;  // a 4,096-byte command line with its terminator

bool is_arg(const char* a, const char* name) { return a && std::strcmp(a, name) == 0; }

// Starts at 1 to pass over the program name and compares whole arguments, so --diagnostic=1 does
// not count as --diagnostic.
bool has_arg(int argc, char** argv, const char* name) {
    for (int i = 1; i < argc; ++i)
        if (is_arg(argv[i], name)) return true;
    return false;
}

// A leading backslash counts as rooted too, and an empty text is not relative.
bool relative_path(const char* a) { return a[0] && a[0] != '/' && a[0] != '\\'; }

// Compares the paths first, then device and inode, so a link to the same file is recognised under
// another name. When stat fails for either path, the two count as different programs.
bool same_program(const char* a, const char* b) {
    if (host_paths_same_file(a, b)) return true;
    struct stat sa, sb;
    return ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool diagnostic_requested(int argc, char** argv) {
    char marker[1200];
    // The marker file counts by being there; its content is not read. It is looked up in
    // g_project_root, so the root must be known before this call.
    return has_arg(argc, argv, "--diagnostic") || env_flag_on("KESTRIVEL_DIAGNOSTIC") ||
           (join_path(marker, g_project_root, "diagnostic-mode.txt") && is_file(marker));
}

// Builds the diagnostic product through its helper script; ends the process when the script
// starts. Returns with a reason when the build cannot be started.
void build_diagnostic_product(std::string& reason) {
    codegen_note(
        "diagnostic mode requested but %s/ has no product yet; building it now (the diagnostic product is built on "
        "first request, not at setup).",
        "build-diagnostic");
    if (!g_cli_path[0] && !resolve_cli_path(g_project_root, g_cli_path)) {
        reason = std::string("kestrivel_cli.py not found under ") + g_project_root;
        return;
    }
    if (!g_game_toml[0]) {
        const char* config = codegen_config_text(g_cfg, CodegenConfigField::config_file);
        // join_path writes into g_game_toml itself, so the text is cleared again when no such file
        // exists; otherwise a later check for an empty path would take it as found.
        if (!join_path(g_game_toml, g_project_root, config) || !is_file(g_game_toml)) {
            g_game_toml[0] = 0;
            reason = std::string("game.toml not found under ") + g_project_root;
            return;
        }
    }
    g_ready = 1;
    g_relaunch_is_helper = 0;
    if (!g_build_dir[0]) {
        reason = "CMake build environment is not available.";
        return;
    }
    char out[1300], message[512];
    // Called without a disc or progress callback, with pgo off and diagnostic on; out receives the
    // path of the helper script started below.
    if (!host_rebuild_game_ex(nullptr, 0, 1, out, sizeof out, message, sizeof message, nullptr, nullptr)) {
        reason = message;
        return;
    }
    codegen_note("starting deferred rebuild helper");
    // From here the function no longer returns: the process ends with 1 when the script does not
    // start and with 0 when it does. The caller's fallback to the normal product covers only the
    // steps before.
    if (!start_helper_script(out, g_project_root)) {
        codegen_note("CreateProcess failed");
        std::exit(1);
    }
    std::exit(0);
}

// The diagnostic product replaces the normal one in g_exe_path when it exists; otherwise it is
// built, and when that cannot start the normal product is used.
void choose_diagnostic_product() {
    char diagnostic[1300];
    // g_exe_path is replaced only when the diagnostic product exists, so after a failed build
    // attempt it still names the normal product.
    if (resolve_diagnostic_exe_path(diagnostic) && is_file(diagnostic) &&
        copy_text(g_exe_path, sizeof g_exe_path, diagnostic)) {
        codegen_note("diagnostic mode requested (%s / --diagnostic / %s):\n  reports land under %s",
                     "diagnostic-mode.txt", "KESTRIVEL_DIAGNOSTIC", "build-diagnostic");
        return;
    }
    std::string reason;
    build_diagnostic_product(reason);
    codegen_note(
        "diagnostic build failed (%s); starting the normal build. Run the CLI rebuild with --diagnostic-only "
        "--diagnostic-dir to create it by hand.",
        reason.empty() ? "unknown error" : reason.c_str());
}

}  // namespace

std::vector<std::string> forward_command(const char* exe, int argc, char** argv, const char* self_dir) {
    std::vector<std::string> command{exe};
    size_t length = command_line_length(command);
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (!a) break;
        if (is_arg(a, "--diagnostic")) continue;
        std::string value = a;
        // The product starts in the project root, so a relative --data-dir value is tied to this
        // program's folder instead: with self_dir "/opt/host", "data" becomes "/opt/host/data".
        if (i >= 2 && is_arg(argv[i - 1], "--data-dir") && relative_path(a) && self_dir) {
            const size_t n = std::strlen(self_dir);
            const bool sep = n > 0 && (self_dir[n - 1] == '/' || self_dir[n - 1] == '\\');
            const std::string joined = std::string(self_dir) + (sep ? "" : "/") + a;
            if (joined.size() <= 1299) value = joined;
        }
        // Each argument is charged three bytes beyond its text: at length 4,000 a value of 92
        // bytes still fits (4,095), one of 93 does not. The loop stops there instead of skipping,
        // so no later argument moves up into the place of a dropped one.
        if (length + 1 + value.size() + 2 > kCommandBudget) break;
        length += 1 + value.size() + 2;
        command.push_back(std::move(value));
    }
    // PSX_NO_LAUNCHER counts as soon as it is set, even to "0", while PSX_HEADLESS=0 is off. The
    // limit leaves room for a blank and the ten bytes of --launcher: 4,083 + 11 = 4,094.
    bool launcher = !std::getenv("PSX_NO_LAUNCHER") && !env_flag_on("PSX_HEADLESS") && length < 4084;
    for (int i = 1; launcher && i < argc; ++i) {
        const char* a = argv[i];
        // Looks at argv, not at command, so a --headless cut off by the budget still counts. A
        // --launcher already given prevents a second one.
        if (is_arg(a, "--launcher") || is_arg(a, "--no-launcher") || is_arg(a, "--headless")) launcher = false;
        if (is_arg(a, "--replay") && i + 1 < argc && argv[i + 1]) launcher = false;
    }
    if (launcher) command.emplace_back("--launcher");
    return command;
}

void kestrivel_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv) {
    // The command modes do not return, so with several of them given the first one tested here
    // wins.
    if (has_arg(argc, argv, "--setup-selfcheck")) setup_host_selfcheck(cfg, argc, argv);
    if (has_arg(argc, argv, "--collect-diagnostics")) setup_host_collect_diagnostics(cfg);
    if (has_arg(argc, argv, "--prepare")) setup_host_prepare(cfg, argc, argv);

    if (!codegen_config_usable(cfg) || has_arg(argc, argv, "--help") || has_arg(argc, argv, "-h") ||
        env_flag_on("KESTRIVEL_NO_FORWARD"))
        return;
    setup_host_use_config(cfg);
    if (env_flag_on(codegen_config_text(cfg, CodegenConfigField::force_setup_env))) return;
    if (kestrivel_codegen_host_sources_missing(cfg)) return;  // the player needs the setup host
    if ((!g_project_root[0] && !discover_project_root()) || !resolve_build_paths()) return;
    // Must come before g_exe_path is tested below, because it may put the diagnostic product
    // there.
    if (diagnostic_requested(argc, argv)) choose_diagnostic_product();

    char self[1100];
    // The same_program test keeps a product that runs this code from starting itself over and
    // over.
    if (!g_exe_path[0] || !is_file(g_exe_path) || !own_program_path(self) || same_program(self, g_exe_path)) return;
    codegen_note("setup host forwarding to product build:\n  %s", g_exe_path);
    // Both files are copied before the start so that they are in place when the product runs.
    sync_project_disc_cfg_to_product(g_exe_path);
    sync_project_settings_to_product(g_exe_path);

    char self_dir[1100];
    const std::vector<std::string> command =
        forward_command(g_exe_path, argc, argv, dirname_copy(self_dir, sizeof self_dir, self) ? self_dir : nullptr);
    platform::StartProcessOptions options;
    options.working_dir = g_project_root;
    std::string error;
    // When the start fails, the function returns and the program goes on as the setup host.
    if (platform::start_process(command, options, error)) std::exit(0);
    codegen_note("failed to start product exe (error %lu)", static_cast<unsigned long>(errno));
}
