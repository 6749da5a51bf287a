// The setup host's slots of the launcher's game information, and whether the generated sources
// the product is built from are there.
#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_entry.h"
#include "codegen/setup_host_env.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"

namespace {

// Clears what an earlier apply left behind, so the early returns in kestrivel_codegen_host_apply
// cannot leave old paths or an old ready flag in place.
void reset_state(const CodegenHostConfig* cfg) {
    for (char* text : {g_project_root, g_cli_path, g_game_toml, g_python, g_cmake, g_build_dir, g_exe_path,
                       g_helper_path, g_toolchain_bin, g_cli_toolchain_bin})
        text[0] = 0;
    g_ready = 0;
    g_relaunch_is_helper = 0;
    setup_host_use_config(cfg);
}

void require_setup(DravikLauncherCGameInfo* info) {
    info->setup_required = 1;
    info->setup_wizard_required = 1;
}

// Filled only when resolve_build_paths succeeded. The note is read through g_cfg, so reset_state
// must have run before.
void fill_build_slots(DravikLauncherCGameInfo* info) {
    info->prepare_done_text = "Sources ready — building…";
    info->prepare_media_label = "Generate & rebuild…";
    info->prepare_media_note = codegen_config_text(g_cfg, CodegenConfigField::deferred_rebuild_note);
    info->toolchain_needed = 1;
    info->rebuild_game = host_rebuild_game;
    info->rebuild_after_prepare = 1;
    info->relaunch_after_build = 1;
    info->rebuild_progress_text = "Scheduling rebuild…";
    info->rebuild_exit_text = "Exiting for Windows rebuild — a console will finish the build…";
    info->pgo_optimize = host_pgo_optimize;
    info->pgo_progress_text = "Scheduling FMV PGO optimize…";
    info->pgo_exit_text = "Exiting for Windows PGO train + rebuild…";
    info->toolchain_is_ready = host_toolchain_is_ready;
    info->ensure_toolchain = host_ensure_toolchain_with_progress;
    info->toolchain_repair_note = host_toolchain_repair_note;
    info->toolchain_update_available = host_toolchain_update_available;
}

// Without build paths the rebuild and toolchain slots are not touched; the user is told to rebuild
// by hand.
void fill_manual_slots(DravikLauncherCGameInfo* info) {
    info->prepare_done_text = "Sources generated. Rebuild manually, then relaunch.";
    info->prepare_media_label = "Generate sources…";
    info->prepare_media_note = codegen_config_text(g_cfg, CodegenConfigField::manual_rebuild_note);
}

}  // namespace

// Returns 0 for an unusable configuration or an unknown project root, so 0 does not prove that the
// sources exist. Otherwise 1 means that the game's dispatch file or the BIOS sources are missing.
int kestrivel_codegen_host_sources_missing(const CodegenHostConfig* cfg) {
    if (!codegen_config_usable(cfg)) return 0;
    // Looks for the root only when none is known, so the function also works before
    // kestrivel_codegen_host_apply has run.
    if (!g_project_root[0] && !discover_project_root()) return 0;
    char dispatch[1100];
    if (!join_path(dispatch, g_project_root, codegen_config_text(cfg, CodegenConfigField::game_dispatch)) ||
        !is_file(dispatch))
        return 1;
    return bios_backends_missing();
}

// Fills the slots in stages and returns at the first thing it lacks: project root, recompiler,
// then game configuration. Slots of later stages keep the caller's values.
void kestrivel_codegen_host_apply(DravikLauncherCGameInfo* info, const CodegenHostConfig* cfg) {
    if (!info || !codegen_config_usable(cfg)) return;
    reset_state(cfg);
    info->offer_setup = 1;
    const bool forced = env_flag_on(codegen_config_text(cfg, CodegenConfigField::force_setup_env));
    if (!discover_project_root()) {
        if (forced) require_setup(info);
        return;
    }
    // Without the recompiler nothing can be generated, so no generate slot is offered; setup is
    // still required when forced or when sources are missing.
    if (!resolve_cli_path(g_project_root, g_cli_path)) {
        if (forced || kestrivel_codegen_host_sources_missing(cfg)) require_setup(info);
        return;
    }
    if (!join_path(g_game_toml, g_project_root, codegen_config_text(cfg, CodegenConfigField::config_file)) ||
        !is_file(g_game_toml)) {
        // Emptied so that the path of a file that is not there is not taken for a usable one;
        // g_ready is still 0 here.
        g_game_toml[0] = 0;
        return;
    }
    g_ready = 1;
    toolchain_reresolve_and_activate();
    find_python(g_python, sizeof g_python);

    info->persist_setup = host_persist_setup;
    info->persist_setup_user = nullptr;
    load_game_toml_disc_roster();
    // A game with a single disc keeps the caller's disc slots.
    if (g_num_discs > 1) {
        info->discs = g_disc_roster;
        info->disc_count = g_num_discs;
        info->persist_setup_discs = host_persist_setup_discs;
    }
    // The caller's check is kept as the inner one before the slot is replaced. The comparison
    // matters when the same info is applied twice: without it host_disc_verify would be stored as
    // its own inner check.
    if (info->disc_verify && info->disc_verify != host_disc_verify) {
        g_inner_disc_verify = info->disc_verify;
        info->disc_verify = host_disc_verify;
    }
    info->offer_generate = 1;
    info->prepare_media_progress = host_prepare_generate;
    info->prepare_title = "Generate BIOS + game C & rebuild";
    info->prepare_status_text = "Generating BIOS + game sources…";

    if (resolve_build_paths())
        fill_build_slots(info);
    else
        fill_manual_slots(info);

    // Must follow the slot filling above, because the loop breaker's note replaces the note set
    // there. A forced setup keeps the ordinary note.
    if (kestrivel_codegen_host_sources_missing(cfg)) {
        require_setup(info);
        if (!forced)
            if (const char* note = host_loop_breaker_note()) info->prepare_media_note = note;
    } else if (forced) {
        require_setup(info);
    } else {
        // Reached only when the sources are present and setup is not forced.
        host_clear_generate_stamp();
    }
}
