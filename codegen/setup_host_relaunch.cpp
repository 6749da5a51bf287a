// After a rebuild: the path files written beside the product, and the relaunch that starts the
// product (or the helper script of a deferred rebuild) in place of this program.
#include <cstdlib>
#include <string>

#include "codegen/rebuild_helper_script.h"
#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_entry.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_text.h"
#include "launcher/contracts/launcher_relaunch.h"
#include "platform/process.h"

// Records the disc and BIOS choices beside the product, in the working directory and in the
// project root, so that each place names the same files. Without a disc nothing is overwritten
// with an empty path; the project's own disc.cfg is carried to the product instead.
void persist_relaunch_sidecars(const char* exe_path, const char* disc) {
    char root_file[1200];
    if (disc && disc[0]) {
        write_sidecar_near_exe(exe_path, "disc.cfg", disc);
        write_path_file("disc.cfg", disc);
        if (g_project_root[0] && join_path(root_file, g_project_root, "disc.cfg")) write_path_file(root_file, disc);
    } else {
        sync_project_disc_cfg_to_product(exe_path);
    }
    // Done before the BIOS part, which has early returns that would skip it.
    sync_project_settings_to_product(exe_path);

    char bios[1100] = "";
    // The BIOS is chosen in order: the wizard's path, then bios.cfg in the working directory, then
    // bios.cfg in the project root. Each counts only if it names an existing file, so a stale line
    // in the first bios.cfg falls through to the second. If none fits, the BIOS files are left
    // untouched.
    if (!(g_wizard_bios[0] && absolutize_existing_file(bios, g_wizard_bios))) {
        if (g_wizard_bios_explicit) {
            // The player chose to play without a retail BIOS: no remembered one may bring it back.
            write_sidecar_near_exe(exe_path, "bios.cfg", "");
            write_path_file("bios.cfg", "");
            if (g_project_root[0] && join_path(root_file, g_project_root, "bios.cfg")) write_path_file(root_file, "");
            if (g_build_dir[0] && join_path(root_file, g_build_dir, "bios.cfg")) write_path_file(root_file, "");
            return;
        }
        char line[1100];
        if (!(read_line_file("bios.cfg", line, sizeof line) && absolutize_existing_file(bios, line)) &&
            !(g_project_root[0] && join_path(root_file, g_project_root, "bios.cfg") &&
              read_line_file(root_file, line, sizeof line) && absolutize_existing_file(bios, line)))
            return;
    }
    // The shared choice is replaced by the absolute path, which stays valid when the product
    // starts from another folder.
    copy_text(g_wizard_bios, sizeof g_wizard_bios, bios);
    write_sidecar_near_exe(exe_path, "bios.cfg", bios);
    write_path_file("bios.cfg", bios);
    if (g_project_root[0] && join_path(root_file, g_project_root, "bios.cfg")) write_path_file(root_file, bios);
}

// Builds the path only and does not check that the file exists. Returns 0 with no project root or
// when a join fails.
int resolve_diagnostic_exe_path(char (&out)[1300]) {
    out[0] = 0;
    if (!g_project_root[0]) return 0;
    char folder[1300];
    if (!join_path(folder, g_project_root, "build-diagnostic")) return 0;
    char name[256];
    product_file_name(folder, name);
    return join_path(out, folder, name);
}

// Does not return: each path ends in std::exit, with 0 once the new process has started and 1 when
// there is no path or the start fails.
void kestrivel_codegen_host_relaunch_or_exit(const char* disc) {
    char kept[512];
    if (!dravik_launcher_relaunch_exe(kept, sizeof kept) || !kept[0]) {
        codegen_note("relaunch requested but no path");
        std::exit(1);
    }
    // In a deferred rebuild kept is the helper script, so the product's path is preferred; kept
    // serves only when g_exe_path is empty.
    persist_relaunch_sidecars(g_exe_path[0] ? g_exe_path : kept, disc);
    const char* cwd = g_project_root[0] ? g_project_root : nullptr;
    bool started;
    if (g_relaunch_is_helper) {
        codegen_note("starting deferred rebuild helper");
        started = start_helper_script(kept, cwd);
    } else {
        codegen_note("relaunching %s", kept);
        platform::StartProcessOptions options;
        options.working_dir = cwd ? cwd : "";
        std::string error;
        started = platform::start_process({kept, "--launcher"}, options, error);
    }
    if (!started) {
        codegen_note("CreateProcess failed");
        std::exit(1);
    }
    std::exit(0);
}
