// The launcher's test script (LNG_SCRIPT): one command a frame switches views, injects input,
// waits (frames, or until a file the test makes exists: "await:PATH"), resizes, advances the
// netplay pages' clock, takes pictures and closes the launcher. Inert without the variable.
#pragma once

struct LauncherPlatform;
struct LauncherModel;

// Clears the state and reads LNG_SCRIPT (at most 64 commands, split at ';').
void launcher_debug_init();
int launcher_debug_active();
// One step after a drawn frame, before it is presented.
void launcher_debug_step(LauncherPlatform* p, LauncherModel* m);
// One step while a modal screen runs; only size, click, key, text, wait, await, shot and quit run. 1
// when the script is finished or quit ran.
int launcher_debug_step_pending(LauncherPlatform* p);
// Writes the framebuffer's lower-left w x h pixels as an 8-bit RGB PNG, top row first.
int launcher_capture_png(const char* path, int w, int h);
// Queues one key event for the launcher window.
void push_key(LauncherPlatform* p, int key, int down);
