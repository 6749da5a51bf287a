#include "host/host_events.h"

#include <SDL.h>

#include <cstdlib>

#include "debug/crash_trace.h"
#include "host/input/players.h"
#include "host/session.h"

bool drain_host_events() {
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                // Netplay does not exist yet, so a close always ends the process in order.
                psx_crash_trace_set_exit_origin("sdl_window_close");
                shutdown_runtime();
                std::exit(0);
            case SDL_CONTROLLERDEVICEADDED: refresh_player_devices(); break;
            case SDL_CONTROLLERDEVICEREMOVED: {
                const int32_t instance = e.cdevice.which;
                bool owned = false;
                for (const PlayerInput& p : g_players)
                    if (p.gamepad && p.open_instance == instance) owned = true;
                if (owned) {
                    close_player(0);
                    close_player(1);
                }
                refresh_player_devices();
                break;
            }
            default: break;
        }
    }
    return true;
}
