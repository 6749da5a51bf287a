// The product build: this program is the setup host of one title, whose product executable is
// built on the player's machine. main reaches the setup host through these three calls, which
// pass this build's configuration record.
#pragma once

struct DravikLauncherCGameInfo;

// First thing in main: a command mode, or the hand-over to the built product, ends the process;
// otherwise the start goes on here as the setup host.
void psx_game_codegen_forward_if_built(int argc, char** argv);
// Adds the setup host's callbacks and texts to the launcher's game information.
void psx_game_codegen_setup_apply(DravikLauncherCGameInfo* info);
// After the launcher asked for a relaunch: starts the product or the rebuild helper; never returns.
[[noreturn]] void psx_game_codegen_relaunch_or_exit(const char* disc);
