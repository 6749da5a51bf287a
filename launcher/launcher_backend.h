// The launcher's user interface: the frame loop that runs until the player leaves.
#pragma once

struct LauncherPlatform;
struct LauncherModel;
struct LauncherTheme;

// 1 play, 3 play after relaunching the rebuilt program, 0 or 2 leave.
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
// Called once a frame while the launcher runs (null: none); true closes the launcher as the
// player's leaving does. The host serves its debug server through it.
void launcher_backend_set_frame_hook(bool (*hook)());
// Called once a frame with the window size to remember (logical units; null: none), so that the
// owner of the size file writes it while the launcher runs rather than while it closes.
void launcher_backend_set_size_hook(void (*hook)(int width, int height));
// "Dear ImGui": the user-interface back end's name.
const char* launcher_backend_name();
