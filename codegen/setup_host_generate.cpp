// Generate: the recompiler writes the BIOS and game C sources into the project from the
// player's disc and retail BIOS.
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"

namespace {

constexpr size_t kCommandBudget = 4095;

void report(DravikLauncherCProgressFn progress, void* context, float fraction, const char* text) {
    if (progress) progress(context, fraction, text);
}

const char* const kNoPython =
    "No usable Python. Install the portable toolchain step (includes CPython under python/), or set VENNICK_PYTHON.";

// Python for the recompiler; installs the toolchain pack (which brings one) when none is found.
bool ensure_python(char* message, size_t size, DravikLauncherCProgressFn progress, void* context) {
    // The search runs once before and once after the installation, each time after resolving the
    // toolchain again, so that a Python the pack has just brought is found in the same run.
    toolchain_reresolve_and_activate();
    if (find_python(g_python, sizeof g_python)) return true;
    if (!g_project_root[0]) {
        copy_text(message, size, "Project root is not available.");
        return false;
    }
    if (!host_ensure_toolchain_with_progress(1, nullptr, message, size, progress, context)) return false;
    toolchain_reresolve_and_activate();
    if (find_python(g_python, sizeof g_python)) return true;
    copy_text(message, size, kNoPython);
    return false;
}

// Records every disc of a multi-disc set in the configuration; never fails the generate step.
void record_disc_set(DravikLauncherCProgressFn progress, void* context) {
    // A single disc needs no recording, and without Python, the recompiler or game.toml the step
    // is left out silently.
    if (g_wizard_disc_count <= 1 || !g_python[0] || !g_cli_path[0] || !g_game_toml[0]) return;
    std::string script(g_cli_path);
    const size_t cut = script.find_last_of("/\\");
    script = (cut == std::string::npos ? std::string() : script.substr(0, cut)) +
             "/tools/new_project_layout/update_disc_set.py";
    if (script.size() > 1199 || !is_file(script.c_str())) return;
    std::vector<std::string> argv = {g_python, script, "--game-toml", g_game_toml};
    for (int i = 0; i < g_wizard_disc_count; ++i) {
        // The count is the position of the last disc, so gaps are possible: discs 1 and 3 give a
        // count of 3 with an empty second entry. Nothing is recorded then, since the later discs
        // would move up a place.
        if (!g_wizard_discs[i][0]) return;
        argv.emplace_back(g_wizard_discs[i]);
    }
    if (command_line_length(argv) > kCommandBudget) return;
    report(progress, context, 0.03f, "Recording the disc set…");
    int code = 1;
    // A failure is only shown as progress text; generate still runs with the disc it was given.
    if ((!run_cmdline_wait(argv, &code) || code != 0))
        report(progress, context, 0.03f, "Could not record every disc — continuing with the boot disc.");
}

// Accepts both kinds of separator: "generated/game.c" gives "game.c", and a name without a folder
// is returned whole.
const char* file_part(const char* path) {
    const char* slash = std::strrchr(path, '/');
    const char* back = std::strrchr(path, '\\');
    const char* sep = slash > back ? slash : back;
    return sep ? sep + 1 : path;
}

}  // namespace

// Every early return gives 0, and out stays empty unless the run succeeds. The order matters: the
// project root is checked before Python is looked for, and Python must be known before the disc
// set is recorded and the recompiler started.
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                          DravikLauncherCProgressFn progress, void* context) {
    if (message && message_size) message[0] = 0;
    if (out && out_size) out[0] = 0;
    if (!g_ready) return copy_text(message, message_size, "Local codegen tools are not available."), 0;
    if (!disc || !disc[0]) return copy_text(message, message_size, "No disc selected."), 0;
    if (!host_preflight_project_root(message, message_size)) return 0;
    if (!ensure_python(message, message_size, progress, context)) return 0;
    report(progress, context, 0.02f, "Starting kestrivel generate…");
    record_disc_set(progress, context);

    char bios[1100];
    if (g_wizard_bios[0]) {
        // A chosen BIOS that no longer exists stops the step. Its absolute path replaces the
        // chosen one because the recompiler runs in the project root, where a relative path would
        // lead elsewhere.
        if (!absolutize_existing_file(bios, g_wizard_bios)) {
            format_text(message, message_size, "Staged BIOS not found: %s", g_wizard_bios);
            return 0;
        }
        copy_text(g_wizard_bios, sizeof g_wizard_bios, bios);
    } else if (!g_wizard_bios_explicit) {
        resolve_bios_arg(bios);
    }
    // Saved before the recompiler runs, so the choices are remembered even when generate fails.
    host_persist_setup(nullptr, disc, g_wizard_bios);
    // Without a BIOS file the run is still started, only without the --bios arguments.
    const bool with_bios = g_wizard_bios[0] && absolutize_existing_file(bios, g_wizard_bios);
    codegen_note("generate disc=%s bios=%s", disc, with_bios ? bios : "(OpenBIOS)");

    // Only the file name of the dispatch source is passed on, without its folder.
    const char* marker = file_part(codegen_config_text(g_cfg, CodegenConfigField::game_dispatch));
    std::vector<std::string> argv = {g_python, g_cli_path, "generate", "--project-root", g_project_root,
                                     "--config", g_game_toml, "--disc", disc};
    if (with_bios) argv.insert(argv.end(), {"--bios", bios, "--bios-stem", "SCPH1001"});
    argv.insert(argv.end(), {"--gen-marker", marker, "--json-progress"});
    if (!run_cli_win(argv, progress, context, message, message_size, "kestrivel generate")) {
        // Both the exit code and the refusal flag are needed, so another failure does not mark the
        // disc. host_disc_verify later compares the path kept here with the selected disc and sets
        // its verdict to 3.
        if (g_cli_last_exit_code == 3 && g_cli_refused_given_disc) copy_text(g_refused_disc, sizeof g_refused_disc, disc);
        return 0;
    }
    // A successful run lifts an earlier refusal, so host_disc_verify stops reporting it.
    g_refused_disc[0] = 0;
    char stamp[1200], when[32];
    // The stamp holds the time of this run in seconds. Failing to write it does not fail the
    // finished generate.
    if (join_path(stamp, g_project_root, ".kestrivel_last_generate") &&
        format_text(when, sizeof when, "%lld", static_cast<long long>(std::time(nullptr))))
        write_path_file(stamp, when);
    copy_text(out, out_size, disc);
    report(progress, context, 1.0f, "Generate complete");
    return 1;
}
