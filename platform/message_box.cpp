#include "platform/message_box.h"

#include <SDL.h>

#include "platform/stoppable_wait.h"

namespace platform {

int message_box_show(uint32_t flags, const char* title, const char* text) {
    int rc = -1;
    run_stoppable([&] { rc = SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr); });
    return rc;
}

int message_box_choose(uint32_t flags, const char* title, const char* text, const char* first, const char* second) {
    // SDL lays buttons out right to left on X11 unless asked otherwise; the default reads first.
    const SDL_MessageBoxButtonData buttons[2] = {
        {SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT, 0, first ? first : "OK"},
        {SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT, 1, second ? second : "Cancel"},
    };
    SDL_MessageBoxData data{};
    data.flags = flags | SDL_MESSAGEBOX_BUTTONS_LEFT_TO_RIGHT;
    data.title = title ? title : "";
    data.message = text ? text : "";
    data.numbuttons = 2;
    data.buttons = buttons;
    int pressed = -1;
    run_stoppable([&] {
        if (SDL_ShowMessageBox(&data, &pressed) != 0) pressed = -1;
    });
    return pressed < 0 ? -1 : pressed;
}

}  // namespace platform
