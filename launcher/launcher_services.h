// Launcher services the host start-up uses before (or without) the launcher window.
#pragma once

// "[boot-timing]" lines when PSX_LAUNCHER_BOOT_TIMING or LNG_BOOT_TIMING is set (not "0").
void launcher_boot_timing_mark(const char* name);
// A player-facing warning: becomes the latest player message, goes to stderr and, with a
// player at the screen, into a message box.
void launcher_warning(const char* title, const char* text);
