// Code generation and the product rebuild: the project and its build folder, the external
// recompiler's generate and rebuild steps with their line protocol, the progress lines of an
// unattended prepare run, and the note that stops a setup that keeps looping.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "launcher/contracts/launcher_game_info.h"

// Project root and build paths.
int discover_project_root();
int looks_like_project_root(const char* folder);
int walk_up_for_project_root(const char* start);
int try_vennick_src_current(const char* start);
int resolve_cli_path(const char* root, char (&out)[1100]);
int host_preflight_project_root(char* message, size_t size);
int resolve_build_paths();
// The product's file name in a build folder: the name the recompiler published in
// "kestrivel_exe_name-<target>.txt" there when it is a plain file name, else g_exe_basename.
void product_file_name(const char* folder, char (&out)[256]);
// This program's own path (/proc/self/exe); 0 when it cannot be read or is too long.
int own_program_path(char (&out)[1100]);

// The launcher's job callbacks (out 512 and message 640 bytes from the launcher).
int host_prepare_generate(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                          DravikLauncherCProgressFn progress, void* context);
int host_rebuild_game(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                      DravikLauncherCProgressFn progress, void* context);
int host_pgo_optimize(const char* disc, char* out, size_t out_size, char* message, size_t message_size,
                      DravikLauncherCProgressFn progress, void* context);
int host_rebuild_game_ex(const char* disc, int pgo, int diagnostic, char* out, size_t out_size, char* message,
                         size_t message_size, DravikLauncherCProgressFn progress, void* context);

// The recompiler's output of one run: the last text, the last text that looks like an error, and
// whether the given disc was refused.
struct CliTail {
    char last[480];
    char error[480];
    int refused;
};

// Runs the recompiler in the project root, reading its output lines for progress. 1 when it
// exited with 0; otherwise 0 with the failure sentence in message.
int run_cli_win(const std::vector<std::string>& argv, DravikLauncherCProgressFn progress, void* context,
                char* message, size_t size, const char* label);
void handle_progress_line(const char* line, DravikLauncherCProgressFn progress, void* context);
void cli_tail_note(CliTail* tail, const char* line);
// The decoded text of the member name of a one-line JSON object; 1 when a non-empty value was found.
int json_get_string(const char* text, const char* name, char* out, size_t size);
// The fraction of the "pct" member, or -1 when it is missing or no number follows.
double json_get_pct(const char* text);

// "progress %.2f %s" on stdout; context is a ProgressRange or null. The shown value never goes back.
void host_prepare_progress(void* context, float fraction, const char* text);
// Starts the bar again from 0 (a process's prepare run starts with it there).
void host_prepare_progress_restart();
[[noreturn]] void host_prepare_fail(int exit_code, const char* text);

// The note that setup is about to loop, or null.
const char* host_loop_breaker_note();
void host_clear_generate_stamp();
