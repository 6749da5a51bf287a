/*
 * Writes tokens into one shared record while armed_id is non-zero. A token does not disarm it, so
 * a later press replaces the token until the record is reset.
 */
#include "launcher/ui/mod_binding_capture.h"

#include <SDL.h>

ModBindingCapture s_mod_binding_capture;

void mod_binding_capture_reset() { s_mod_binding_capture = ModBindingCapture{}; }

bool mod_binding_capture_event(const SDL_Event& e) {
    ModBindingCapture& c = s_mod_binding_capture;
    if (c.armed_id == 0) return false;
    switch (e.type) {
        case SDL_KEYDOWN: {
            // Repeats of a key already held cannot become the token.
            if (e.key.repeat) return false;
            if (e.key.keysym.sym == SDLK_ESCAPE) {
                mod_binding_capture_reset();
                return true;
            }
            const int code = int(e.key.keysym.scancode);
            // Scancode 0 means unknown; out-of-range codes are consumed without setting a token.
            if (code >= 1 && code <= 511) c.token = "key:" + std::to_string(code);
            return true;
        }
        case SDL_MOUSEBUTTONDOWN:
            if (e.button.button >= 1 && e.button.button <= 5) c.token = "mouse:" + std::to_string(e.button.button);
            return true;
        case SDL_MOUSEWHEEL:
            if (c.wheel_accepted && e.wheel.y != 0) {
                // Undoes flipped scrolling: y = 1 becomes -1, giving "wheel:down".
                const int v = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -e.wheel.y : e.wheel.y;
                c.token = v > 0 ? "wheel:up" : "wheel:down";
            }
            return true;
        // A release reaches the interface, which may have seen the press that armed the capture.
        case SDL_KEYUP:
        case SDL_MOUSEBUTTONUP: return false;
        default: return false;
    }
}
