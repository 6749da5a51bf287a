// Rebuild: CMake and the toolchain pack build the product from the generated sources, in this
// process for a prepare run, otherwise through the helper script after the program exits.
#include <string>
#include <vector>

#include "codegen/rebuild_helper_script.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_entry.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"

namespace {

// Callers may pass no progress function; each step this file reports itself goes through this null
// check.
void report(DravikLauncherCProgressFn progress, void* context, float fraction, const char* text) {
    if (progress) progress(context, fraction, text);
}

// Shared body of the two public entry points, which differ only in pgo. It refuses early, with a
// message, while setup is not ready or no build folder is known, and otherwise passes diagnostic
// as 0.
int rebuild_entry(int pgo, const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                  DravikLauncherCProgressFn progress, void* context) {
    // Cleared first, because the relaunch reads this flag to choose between a script and a
    // program. A helper scheduled by an earlier attempt would otherwise make it treat a fresh
    // build as a script.
    g_relaunch_is_helper = 0;
    if (!g_ready || !g_build_dir[0]) {
        copy_text(message, message_size, "CMake build environment is not available.");
        return 0;
    }
    return host_rebuild_game_ex(disc, pgo, 0, out, out_size, message, message_size, progress, context);
}

}  // namespace

int host_rebuild_game(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                      DravikLauncherCProgressFn progress, void* context) {
    return rebuild_entry(0, disc, out, out_size, message, message_size, progress, context);
}

int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                      DravikLauncherCProgressFn progress, void* context) {
    return rebuild_entry(1, disc, out, out_size, message, message_size, progress, context);
}

// Returns 1 in two different situations: the product was built and out names it, or a helper was
// written and out names the script, with nothing built yet. g_relaunch_is_helper tells them apart.
// On 0, message holds the reason for the checks made here.
int host_rebuild_game_ex(const char* disc, int pgo, int diagnostic, char* out, size_t out_size, char* message,
                         size_t message_size, DravikLauncherCProgressFn progress, void* context) {
    if (message && message_size) message[0] = 0;
    if (out && out_size) out[0] = 0;
    if (pgo) {
        // The project root is searched for only when it is still empty. Without a usable record or
        // a root this check is passed over, and a root that is still empty stops the run further
        // down.
        if (codegen_config_usable(g_cfg) && (g_project_root[0] || discover_project_root()) &&
            kestrivel_codegen_host_sources_missing(g_cfg)) {
            copy_text(message, message_size,
                      "Generated game C is missing — finish Generate & rebuild in the setup wizard first.");
            return 0;
        }
        if (!disc || !disc[0] || !is_file(disc)) {
            copy_text(message, message_size, "Select a playable disc image before optimizing FMV.");
            return 0;
        }
    }
    if (!g_project_root[0]) return copy_text(message, message_size, "Project root is not available."), 0;
    if (!host_ensure_toolchain_with_progress(1, nullptr, message, message_size, progress, context)) return 0;
    // Order matters: the toolchain is ensured, then resolved again, and only then is Python looked
    // up, so that the lookup works with the toolchain as it is now.
    toolchain_reresolve_and_activate();
    if (!find_python(g_python, sizeof g_python)) {
        copy_text(message, message_size,
                  "No usable Python. Install the portable toolchain step (includes CPython under python/), or set "
                  "VENNICK_PYTHON.");
        return 0;
    }

    // Only a plain rebuild in a prepare run goes on in this process. With g_prepare_headless 1,
    // pgo 0 and diagnostic 0 the test is false; setting pgo or diagnostic to 1 defers the work
    // even there.
    if (!g_prepare_headless || pgo || diagnostic) {
        report(progress, context, 0.4f,
               pgo ? "Scheduling Windows PGO optimize after exit…" : "Scheduling Windows rebuild after exit…");
        if (!write_windows_deferred_rebuild_helper(pgo, diagnostic, disc, message, message_size)) return 0;
        // Set only once the helper has been written, so a failed write leaves the flag as it was
        // and the relaunch is not pointed at a script that does not exist.
        g_relaunch_is_helper = 1;
        copy_text(out, out_size, g_helper_path);
        report(progress, context, 1.0f,
               pgo ? "Exiting so Windows can run PGO train + rebuild…" : "Exiting so Windows can rebuild safely…");
        return 1;
    }

    std::vector<std::string> argv = {g_python,      g_cli_path,       "rebuild",        "--project-root",
                                     g_project_root, "--config",      g_game_toml,      "--build-dir",
                                     g_build_dir,   "--target",       g_cmake_target,   "--exe-basename",
                                     g_exe_basename};
    if (disc && disc[0]) argv.insert(argv.end(), {"--disc", disc});
    // The flag is fixed because a run with pgo set has already returned through the helper branch.
    argv.insert(argv.end(), {"--no-pgo", "--prune-after", "build-intermediates", "--json-progress"});
    if (command_line_length(argv) > 4095) return copy_text(message, message_size, "Rebuild command line too long."), 0;
    report(progress, context, 0.05f, "Starting rebuild (cmake)…");
    if (!run_cli_win(argv, progress, context, message, message_size, "kestrivel rebuild")) return 0;
    // The paths are worked out again after the build, and the file check then uses the fresh
    // g_exe_path. A successful command alone does not count as success: the binary must exist.
    resolve_build_paths();
    if (!is_file(g_exe_path)) {
        format_text(message, message_size, "Build succeeded but binary missing: %s", g_exe_path);
        return 0;
    }
    copy_text(out, out_size, g_exe_path);
    report(progress, context, 1.0f, "Build complete");
    return 1;
}
