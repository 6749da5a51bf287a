// The rewind view's nested loop: the guest stays frozen while the player steps through the
// history with the arrow keys, loads with Enter and closes with Escape or Backspace.
#include "host/rewind_pause_loop.h"

#include <SDL.h>

#include "psx/rewind.h"

void rewind_host_pause_loop() {
    while (psx_rewind_is_open()) {
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            if (e.type == SDL_QUIT) {
                psx_rewind_cancel();
                SDL_PushEvent(&e);
                return;
            }
        }
        const Uint8* keys = SDL_GetKeyboardState(nullptr);
        const unsigned now = SDL_GetTicks();
        psx_rewind_nav_held(keys[SDL_SCANCODE_LEFT], keys[SDL_SCANCODE_RIGHT],
                            keys[SDL_SCANCODE_RETURN] || keys[SDL_SCANCODE_KP_ENTER],
                            keys[SDL_SCANCODE_ESCAPE] || keys[SDL_SCANCODE_BACKSPACE], now);
        psx_rewind_present_tick(now);
        SDL_Delay(16);
    }
}
