#include "codegen/rebuild_helper_script.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/atomic_file.h"
#include "platform/process.h"

namespace {

struct Kind {
    const char* file_name;
    const char* title;
    const char* echo_line;   // what the build step says
    const char* build_tail;  // the options of its kind after the common rebuild command
    const char* failure_lines;
};

// Every value reaches the commands through a quoted variable, so quotes, '$', '%', blanks and
// line feeds in paths and names pass unchanged.
const char* const kBuildCommand =
    "\"$PYTHON\" \"$CLI\" rebuild --project-root \"$ROOT\" --config \"$CONFIG\" --build-dir \"$BUILD_DIR\" "
    "--target \"$TARGET\" --exe-basename \"$EXE_BASE\"";

const char* const kStopOnFailure =
    "if [ $? -ne 0 ]; then\n"
    "  echo\n"
    "  echo 'Build failed. Fix the errors above, then rebuild manually.'\n"
    "  wait_for_key\n"
    "  exit 1\n"
    "fi\n";

Kind kind_of(int pgo, int diagnostic) {
    if (diagnostic)
        return {"dravik_diagnostic_rebuild.sh", "building the diagnostic product",
                "echo 'Building the diagnostic product (first request)...'",
                "--diagnostic-only --diagnostic-dir \"$DIAG_DIR\"",
                "if [ $? -ne 0 ]; then\n"
                "  echo\n"
                "  echo 'The diagnostic build failed; see the errors above.'\n"
                "  echo 'Starting the normal build instead.'\n"
                "  wait_for_key\n"
                "  SELF=\n"
                "fi\n"};
    if (pgo)
        return {"dravik_deferred_rebuild.sh", "PGO optimize",
                "echo 'PGO optimize (instrument + train + rebuild)...'",
                "--disc \"$DISC\" --force-pgo --pgo-video",
                kStopOnFailure};
    return {"dravik_deferred_rebuild.sh", "rebuilding",
            "echo 'Building...'", "--no-pgo --prune-after build-intermediates",
            kStopOnFailure};
}

const char* const kWaitAndToolchain =
    "wait_for_key() {\n"
    "  if [ -t 0 ]; then\n"
    "    printf 'Press Enter to continue...'\n"
    "    read -r _ || true\n"
    "  fi\n"
    "}\n"
    "printf 'Waiting for %s to exit...\\n' \"$GAME_NAME\"\n"
    "while kill -0 \"$PARENT_PID\" 2>/dev/null; do sleep 1; done\n"
    "echo 'Ensuring toolchain...'\n"
    "cd \"$ROOT\" || exit 1\n"
    "if ! \"$PYTHON\" \"$CLI\" ensure-toolchain --project-root \"$ROOT\"; then\n"
    "  echo\n"
    "  echo 'Toolchain missing. Download cmake-clang-v1 or set'\n"
    "  echo 'VENNICK_TOOLCHAIN_DIR / pass --toolchain-zip on rebuild.'\n"
    "  wait_for_key\n"
    "  exit 1\n"
    "fi\n";

const char* const kFindHandOverStart =
    "EXE_FINAL=$EXE\n"
    "PUBLISHED=\n"
    "NAME_FILE=\"$BUILD_DIR/kestrivel_exe_name-$TARGET.txt\"\n"
    "if [ -f \"$NAME_FILE\" ]; then IFS= read -r PUBLISHED < \"$NAME_FILE\" || true; fi\n"
    "PUBLISHED=$(printf '%s' \"$PUBLISHED\" | sed 's/[[:space:]]*$//')\n"
    "case $PUBLISHED in */*|.|..) PUBLISHED= ;; esac\n"
    "if [ -n \"$PUBLISHED\" ] && [ -f \"$BUILD_DIR/$PUBLISHED\" ]; then EXE_FINAL=$BUILD_DIR/$PUBLISHED; fi\n"
    "if [ -n \"${GEN_MARKER:-}\" ] && [ ! -e \"$GEN_MARKER\" ]; then\n"
    "  echo\n"
    "  echo 'Build finished but the generated game code is missing:'\n"
    "  printf '  %s\\n' \"$GEN_MARKER\"\n"
    "  echo 'Launching now would reopen setup in a loop. Please report'\n"
    "  echo 'this to the port maintainer: the boot-EXE name in'\n"
    "  echo 'game.toml disagrees with GEN_MARKER in CMakeLists.txt.'\n"
    "  wait_for_key\n"
    "  exit 1\n"
    "fi\n"
    "if [ ! -f \"$EXE_FINAL\" ]; then\n"
    "  echo\n"
    "  echo 'Build finished but the game executable is missing:'\n"
    "  printf '  %s\\n' \"$EXE_FINAL\"\n"
    "  wait_for_key\n"
    "  exit 1\n"
    "fi\n"
    "# sidecar-handover-begin\n"
    "case $EXE_FINAL in */*) EXE_DIR=${EXE_FINAL%/*} ;; *) EXE_DIR=. ;; esac\n"
    "for f in bios.cfg disc.cfg; do\n"
    "  if [ -f \"$ROOT/$f\" ] && [ ! -e \"$EXE_DIR/$f\" ]; then cp -- \"$ROOT/$f\" \"$EXE_DIR/$f\"; fi\n"
    "done\n"
    "# sidecar-handover-end\n"
    "printf 'Starting %s...\\n' \"$GAME_NAME\"\n"
    "if [ -n \"${SELF:-}\" ]; then\n"
    "  setsid \"$SELF\" --diagnostic --launcher </dev/null &\n"
    "else\n"
    "  setsid \"$EXE_FINAL\" --launcher </dev/null &\n"
    "fi\n"
    "exit 0\n";

std::string script_text(const Kind& kind, int pgo, int diagnostic, const char* disc, const char* diag_dir) {
    char* buffer = nullptr;
    size_t length = 0;
    FILE* f = ::open_memstream(&buffer, &length);
    if (!f) return {};
    std::fprintf(f, "#!/bin/sh\n# Rebuilds the product once the program that wrote this script has exited.\n");
    bat_write_set(f, "PARENT_PID", std::to_string(::getpid()).c_str());
    bat_write_set(f, "PYTHON", g_python);
    bat_write_set(f, "CLI", g_cli_path);
    bat_write_set(f, "ROOT", g_project_root);
    bat_write_set(f, "CONFIG", g_game_toml);
    bat_write_set(f, "BUILD_DIR", g_build_dir);
    bat_write_set(f, "TARGET", g_cmake_target);
    bat_write_set(f, "EXE_BASE", g_exe_basename);
    bat_write_set(f, "EXE", g_exe_path);
    // Not DISPLAY: that name belongs to the X display the product opens its window on.
    bat_write_set(f, "GAME_NAME", g_display);
    if (diagnostic) {
        bat_write_set(f, "DIAG_DIR", diag_dir);
        char self[1100];
        if (own_program_path(self)) bat_write_set(f, "SELF", self);
    }
    char marker[1200];
    if (join_path(marker, g_project_root, codegen_config_text(g_cfg, CodegenConfigField::game_dispatch)))
        bat_write_set(f, "GEN_MARKER", marker);
    if (pgo && disc && disc[0]) bat_write_set(f, "DISC", disc);
    std::fprintf(f, "if [ -t 1 ]; then printf '\\033]0;%%s - %%s\\007' \"$GAME_NAME\" '%s'; fi\n", kind.title);
    std::fprintf(f, "%s", kWaitAndToolchain);
    std::fprintf(f, "%s\n%s %s\n", kind.echo_line, kBuildCommand, kind.build_tail);
    std::fprintf(f, "%s", kind.failure_lines);
    std::fprintf(f, "%s", kFindHandOverStart);
    std::fclose(f);
    std::string text(buffer, length);
    std::free(buffer);
    return text;
}

}  // namespace

int write_windows_deferred_rebuild_helper(int pgo, int diagnostic, const char* disc, char* message, size_t size) {
    if (message && size) message[0] = 0;
    const Kind kind = kind_of(pgo, diagnostic);
    char diag_dir[1200], scratch[1200];
    if (!join_path(diag_dir, g_project_root, "build-diagnostic") || !join_path(scratch, g_project_root, "_scratch")) {
        copy_text(message, size, "Failed to form helper path.");
        return 0;
    }
    if ((g_build_dir[0] && path_is_under_dir(scratch, g_build_dir)) || path_is_under_dir(scratch, diag_dir)) {
        copy_text(message, size,
                  "The build directory overlaps the rebuild helper directory. Choose a build directory outside "
                  "_scratch.");
        return 0;
    }
    if (!join_path(g_helper_path, scratch, kind.file_name)) {
        copy_text(message, size, "Failed to form helper path.");
        return 0;
    }
    if (!mkdir_p(scratch)) {
        format_text(message, size, "Failed to create helper dir: %s", scratch);
        return 0;
    }
    const std::string text = script_text(kind, pgo, diagnostic, disc, diag_dir);
    std::string error;
    if (text.empty() || !platform::atomic_write_file(g_helper_path, text, error)) {
        format_text(message, size, "Failed to write rebuild helper: %s", g_helper_path);
        return 0;
    }
    return 1;
}

bool start_helper_script(const char* script, const char* cwd) {
    platform::StartProcessOptions options;
    options.working_dir = cwd ? cwd : "";
    options.new_session = true;
    std::string error;
    if (env_text("DISPLAY") && !find_on_path("x-terminal-emulator").empty())
        return platform::start_process({"x-terminal-emulator", "-e", "sh", script}, options, error);
    std::string log(script);
    if (log.size() > 3 && log.compare(log.size() - 3, 3, ".sh") == 0) log.resize(log.size() - 3);
    options.log_file = log + ".log";
    return platform::start_process({"sh", script}, options, error);
}
