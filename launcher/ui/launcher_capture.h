// The launcher's input capture: while the model has a bind, shortcut, hotkey or camera capture
// armed, the window loop hands every SDL event here before the user interface sees it.
#pragma once

union SDL_Event;
struct LauncherModel;

// True when the event was consumed (every event while anything is armed, but for the window's own
// events and a key or mouse button let go).
bool try_capture(LauncherModel* model, const SDL_Event& e);
// Whether Escape cancelled a capture since the last call (the key never reaches the interface
// then); clears the mark.
bool launcher_capture_take_escape();
