// The setup host's front: the entry point main calls first (the command modes, or forwarding to
// a built product), filling the launcher's game information, and the relaunch after a rebuild.
#pragma once

#include <string>
#include <vector>

#include "codegen/setup_host_state.h"
#include "launcher/contracts/launcher_game_info.h"

// Runs a command mode or forwards to the built product (both end the process); otherwise
// returns and the program goes on as the setup host.
void kestrivel_codegen_host_forward_if_built(const CodegenHostConfig* cfg, int argc, char** argv);
// Fills the setup host's slots of the launcher's game information.
void kestrivel_codegen_host_apply(DravikLauncherCGameInfo* info, const CodegenHostConfig* cfg);
// Starts the product built by the last rebuild, or the helper script of a deferred one, and ends
// the process.
[[noreturn]] void kestrivel_codegen_host_relaunch_or_exit(const char* disc);
// 1 when a project root is known or found and the dispatch source or the BIOS backends are missing.
int kestrivel_codegen_host_sources_missing(const CodegenHostConfig* cfg);
// Writes disc.cfg, settings.toml and bios.cfg beside the product.
void persist_relaunch_sidecars(const char* exe_path, const char* disc);
// 1 with the diagnostic product's path under <project root>/build-diagnostic.
int resolve_diagnostic_exe_path(char (&out)[1300]);

// The product's argument vector when forwarding: the product, then this program's arguments
// (without --diagnostic, a relative --data-dir made absolute against self_dir) as long as they fit
// the 4,096-byte command-line budget, then --launcher unless the start asked for no launcher.
std::vector<std::string> forward_command(const char* exe, int argc, char** argv, const char* self_dir);

// The command modes; each ends the process.
[[noreturn]] void setup_host_selfcheck(const CodegenHostConfig* cfg, int argc, char** argv);
[[noreturn]] void setup_host_collect_diagnostics(const CodegenHostConfig* cfg);
[[noreturn]] void setup_host_prepare(const CodegenHostConfig* cfg, int argc, char** argv);
