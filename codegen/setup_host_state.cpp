/*
 * Holds one title's built-in settings, the state the setup steps share, and the rules that choose
 * a default for a setting left out. setup_host_use_config has to run before the steps that read
 * g_cfg, since until then the pointer is null and the texts taken from the record are empty. Later
 * readers ask codegen_config_text for a field; it gets the member and default from rule_of and
 * decides which of the two is in force. The rebuild and relaunch steps pass results to each other
 * through the globals, not through return values alone.
 */
#include "codegen/setup_host_state.h"

#include "codegen/setup_host_text.h"

const CodegenHostConfig kCodegenConfig = {
    "Dunelight",
    "DUNELIGHT_PROJECT_ROOT",
    "DUNELIGHT_BUILD_DIR",
    "DUNELIGHT_FORCE_SETUP",
    "kestrivel/kestrivel_cli.py",
    "game.toml",
    "game.toml",
    "generated/SLUS_977.12_dispatch.c",
    "build-release",
    "psx-runtime",
    "dunelight",
    "Uses your legal disc with the local kestrivel SDK to generate BIOS + game C, then cmake --build. The "
    "product lives under build-release/; reopening this setup exe forwards there.",
    "Uses your legal disc with the local kestrivel SDK to generate BIOS + game C, then quits and rebuilds via "
    "a helper. Afterward, this setup exe forwards to build-release/ (bios, mods, settings).",
    "Uses your legal disc with the local kestrivel SDK to generate BIOS + game C. Rebuild into "
    "build-release/, then relaunch this setup exe (it forwards to the product build).",
};

// Points at the caller's record and does not copy it, so the record must outlive its use.
const CodegenHostConfig* g_cfg = nullptr;
// Empty means not known. Readers test the first character before joining a file name to it, as
// they do with g_build_dir.
char g_project_root[1024];
char g_cli_path[1100];
char g_game_toml[1100];
char g_build_dir[1100];
// The product's path, read after a build to confirm the binary and again at relaunch to place the
// path files.
char g_exe_path[1100];
char g_helper_path[1100];
char g_python[512];
char g_cmake[512];
char g_toolchain_bin[1400];
char g_cli_toolchain_bin[1400];
char g_display[128];
char g_cmake_target[256];
char g_exe_basename[256];
int32_t g_ready = 0;
// Set to 1 when a rebuild is deferred; the relaunch then runs its path as a helper script instead
// of starting it as a program.
int32_t g_relaunch_is_helper = 0;
// Nonzero lets a plain rebuild run inside this process.
int32_t g_prepare_headless = 0;
int32_t g_cli_last_exit_code = 0;
int32_t g_cli_refused_given_disc = 0;
char g_refused_disc[1024];
char g_loop_breaker_note[1024];
char g_wizard_bios[1100];
// Tells a deliberate empty BIOS choice from one never made. With no usable g_wizard_bios, 1 blanks
// the remembered bios.cfg files, while 0 lets them supply a path.
int32_t g_wizard_bios_explicit = 0;

namespace {

// Ties a field to the record member that holds it and to its default, so that one lookup serves
// all fields. A null fallback means the field has no default.
struct FieldRule {
    const char* CodegenHostConfig::*member;
    const char* fallback;
    bool empty_is_value;  // an empty text is used as it is instead of selecting the default
};

FieldRule rule_of(CodegenConfigField field) {
    using C = CodegenHostConfig;
    switch (field) {
        case CodegenConfigField::display_name: return {&C::display_name, "Game", false};
        case CodegenConfigField::project_root_env: return {&C::project_root_env, "KESTRIVEL_PROJECT_ROOT", false};
        case CodegenConfigField::build_dir_env: return {&C::build_dir_env, "KESTRIVEL_BUILD_DIR", false};
        case CodegenConfigField::force_setup_env: return {&C::force_setup_env, "KESTRIVEL_FORCE_SETUP", false};
        case CodegenConfigField::cli_script: return {&C::cli_script, "kestrivel/kestrivel_cli.py", false};
        case CodegenConfigField::root_marker: return {&C::root_marker, "game.toml", false};
        case CodegenConfigField::config_file: return {&C::config_file, "game.toml", false};
        case CodegenConfigField::game_dispatch:
            return {&C::game_dispatch, "generated/SLUS_978.34_dispatch.c", false};
        // Two fields read the same member and differ only in the default: with build_dir_name
        // null, the lookup gives "build" and the fallback "build-release". A name set in the
        // record wins for both.
        case CodegenConfigField::build_dir_lookup: return {&C::build_dir_name, "build", false};
        case CodegenConfigField::build_dir_fallback: return {&C::build_dir_name, "build-release", false};
        case CodegenConfigField::cmake_target: return {&C::cmake_target, nullptr, false};
        case CodegenConfigField::exe_basename: return {&C::exe_basename, nullptr, false};
        case CodegenConfigField::build_in_place_note: return {&C::build_in_place_note, nullptr, false};
        case CodegenConfigField::deferred_rebuild_note:
            return {&C::deferred_rebuild_note,
                    "Uses your disc with the local kestrivel SDK to regenerate generated/, then quits and rebuilds "
                    "via a helper so the running .exe is not locked.",
                    true};
        case CodegenConfigField::manual_rebuild_note:
            return {&C::manual_rebuild_note,
                    "Regenerates generated/ with the local kestrivel SDK. Build dir could not be resolved — rebuild "
                    "manually, then relaunch.",
                    true};
    }
    // Reached only by a value outside the enumerators; its null fallback keeps the result defined.
    return {&C::display_name, nullptr, false};
}

}  // namespace

const char* codegen_config_text(const CodegenHostConfig* cfg, CodegenConfigField field) {
    const FieldRule rule = rule_of(field);
    const char* value = cfg ? cfg->*rule.member : nullptr;
    // An empty display_name falls through to "Game", whereas an empty deferred_rebuild_note is
    // returned as "", which lets a title show no note. A null value takes the default in both
    // cases.
    if (value && (value[0] || rule.empty_is_value)) return value;
    return rule.fallback;
}

bool codegen_config_usable(const CodegenHostConfig* cfg) {
    return cfg && cfg->cmake_target && cfg->exe_basename;
}

// Accepts null: the display name becomes "Game" and the two build names become empty. The names
// are copied into fixed buffers, so later changes to the record's texts do not reach them until
// this runs again.
void setup_host_use_config(const CodegenHostConfig* cfg) {
    g_cfg = cfg;
    copy_text(g_display, sizeof g_display, codegen_config_text(cfg, CodegenConfigField::display_name));
    const char* target = cfg ? cfg->cmake_target : nullptr;
    const char* exe = cfg ? cfg->exe_basename : nullptr;
    copy_text(g_cmake_target, sizeof g_cmake_target, target ? target : "");
    copy_text(g_exe_basename, sizeof g_exe_basename, exe ? exe : "");
}
