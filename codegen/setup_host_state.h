// The setup host's per-title configuration and the state its parts share. The state is plain
// fixed-size text that is cut, never overrun; it is shared without locks, so callers run one
// setup job at a time.
#pragma once

#include <cstdint>

// One title's setup-host settings. A null text selects the default; so does an empty one,
// except for the two rebuild notes, which are used as given whenever they are not null.
struct CodegenHostConfig {
    const char* display_name;
    const char* project_root_env;
    const char* build_dir_env;
    const char* force_setup_env;
    const char* cli_script;
    const char* root_marker;
    const char* config_file;
    const char* game_dispatch;
    const char* build_dir_name;
    const char* cmake_target;
    const char* exe_basename;
    const char* build_in_place_note;
    const char* deferred_rebuild_note;
    const char* manual_rebuild_note;
};

enum class CodegenConfigField {
    display_name,
    project_root_env,
    build_dir_env,
    force_setup_env,
    cli_script,
    root_marker,
    config_file,
    game_dispatch,
    build_dir_lookup,    // build_dir_name, defaulting to the folder looked for first
    build_dir_fallback,  // build_dir_name, defaulting to the folder made when none is found
    cmake_target,
    exe_basename,
    build_in_place_note,
    deferred_rebuild_note,
    manual_rebuild_note,
};

extern const CodegenHostConfig kCodegenConfig;

// The text in force for a field: the record's own, else the field's default (null when the
// field has none). A record without cmake_target or exe_basename counts as no record.
const char* codegen_config_text(const CodegenHostConfig* cfg, CodegenConfigField field);
bool codegen_config_usable(const CodegenHostConfig* cfg);
// Stores the record every entry point works with and the texts taken from it.
void setup_host_use_config(const CodegenHostConfig* cfg);

// The part of one progress bar a step fills: base to base + span.
struct ProgressRange {
    float base;
    float span;
};

extern const CodegenHostConfig* g_cfg;
extern char g_project_root[1024];
extern char g_cli_path[1100];
extern char g_game_toml[1100];
extern char g_build_dir[1100];
extern char g_exe_path[1100];
extern char g_helper_path[1100];
extern char g_python[512];
extern char g_cmake[512];
extern char g_toolchain_bin[1400];
extern char g_cli_toolchain_bin[1400];
extern char g_display[128];
extern char g_cmake_target[256];
extern char g_exe_basename[256];
extern int32_t g_ready;
extern int32_t g_relaunch_is_helper;
extern int32_t g_prepare_headless;
extern int32_t g_cli_last_exit_code;
extern int32_t g_cli_refused_given_disc;
extern char g_refused_disc[1024];
extern char g_loop_breaker_note[1024];
extern char g_wizard_bios[1100];
extern int32_t g_wizard_bios_explicit;
