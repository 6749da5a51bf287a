// From the settled choices to a running console and back: the launcher disc check, game mode,
// the session bring-up, the guest run and the shutdown.
#pragma once

struct StartOptions;
struct PsxNetplayConfig;
struct SDL_Window;

// The game window while a session shows one; null headless.
extern SDL_Window* s_sdl_window;

// Stage 12: prints the check line; returns the exit code.
int run_launcher_disc_check(const char* argv0, const StartOptions& options);
// Stage 13 (game mode, window mode, skip rule). The launcher window is not part of this build:
// a launcher that would open acts as if it could not be opened (start goes on, nothing saved).
void run_launcher_stage(const StartOptions& options);
// Stages 14 to 17; returns the exit code.
int run_game_session(int argc, char** argv, StartOptions& options, const PsxNetplayConfig& netplay);
void shutdown_runtime();
