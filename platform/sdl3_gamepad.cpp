/*
 * Turns a gamepad button name into its number, trying a small table of SDL3 names before SDL2's
 * own lookup.
 */
#include "platform/sdl3_gamepad.h"

#include <SDL.h>

#include <cstring>

namespace sdl3 {

int GetGamepadButtonFromString(const char* name) {
    if (!name) return -1;
    struct Name {
        const char* text;
        int button;
    };
    // Only the names SDL2 spells differently or lacks.
    static const Name kSdl3Names[] = {
        {"south", 0},         {"east", 1},           {"west", 2},          {"north", 3},  {"right_paddle1", 16},
        {"left_paddle1", 17}, {"right_paddle2", 18}, {"left_paddle2", 19}, {"misc2", 21}, {"misc3", 22},
        {"misc4", 23},        {"misc5", 24},         {"misc6", 25},
    };
    // Case is ignored, so "South" gives 0. A result of 21 or more must not be used as an SDL2
    // button index.
    for (const Name& n : kSdl3Names)
        if (SDL_strcasecmp(name, n.text) == 0) return n.button;
    return SDL_GameControllerGetButtonFromString(name);
}

}  // namespace sdl3
