// The in-game menu provider interface: the host's table of callbacks the provider reads and posts
// through, and the provider record the host attaches (the built-in one or one registered first).
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/video/video_settings.h"

union SDL_Event;
struct SDL_Window;
struct DravikLauncherCGameInfo;
struct DravikLauncherCSettings;

// Version 2. Every callback but the disc, state and session reads only posts a request that the
// pause service carries out on the emulation thread.
struct PsxMenuHost {
    uintptr_t version;
    int (*set_paused)(int paused);
    int (*netplay_active)();
    void (*video_get)(PsxHostVideoSettings* out);
    int (*video_apply)(const PsxHostVideoSettings* in);
    int (*mod_set)(const char* mod, const char* feature, const char* option, const char* value);
    void (*reload_bindings)();
    void (*request_exit)(int kind);  // 0 quit, 1 return to the launcher, 2 relaunch into the game
    int (*disc_count)();
    int (*disc_mounted)();
    const char* (*disc_path)(int disc);
    int (*disc_insert)(int disc);
    void (*launcher_game_info)(DravikLauncherCGameInfo* out);
    void (*launcher_settings_get)(DravikLauncherCSettings* out);
    int (*launcher_settings_apply)(const DravikLauncherCSettings* in);
    const char* assets;
    int default_selection;
    int (*state_slot_count)();
    int (*state_available)();
    int (*state_info)(int slot, int64_t* mtime);
    int (*state_thumb)(int slot, uint32_t* argb, int width, int height);
    int (*state_save)(int slot);
    int (*state_load)(int slot);
    int (*session_get)(int id, int* out);
    int (*session_set)(int id, int value);  // 0 refused, 1 accepted, 2 after a restart
    int (*session_enabled)(int id);
};

struct PsxMenuProvider {
    uintptr_t version;  // 2
    const char* name;
    void* user;
    int (*attach)(void* user, SDL_Window* window, void* gl_context, const PsxMenuHost* host);
    int (*event)(void* user, const SDL_Event* event);
    int (*is_open)(void* user);
    void (*set_open)(void* user, int open);
    void (*draw)(void* user, int width, int height);
    void (*detach)(void* user);
    void* reserved[3];
};

// Session ids of session_get / session_set / session_enabled.
enum {
    kMenuSessionWindowScale = 1,
    kMenuSessionVolume = 2,
    kMenuSessionPortSwap = 3,
    kMenuSessionReinsert = 4,
    kMenuSessionRestartCold = 5,
    kMenuSessionInternalResolution = 6,
    kMenuSessionPgxp = 7,
    kMenuSessionCrtFilter = 8,
    kMenuSessionAntialiasing = 9,
    kMenuSessionScanlines = 10,
    kMenuSessionSmoothing = 11,
    kMenuSessionTextureFiltering = 12,
    kMenuSessionDithering = 14,
};

// The built-in provider "dravik-ui".
const PsxMenuProvider* dravik_ui_psx_menu_provider();
// The built-in menu's status line while the open menu shows it, else "" (for the debug server).
void dravik_ui_psx_menu_status(char* out, size_t size);
