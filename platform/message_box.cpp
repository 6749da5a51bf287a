#include "platform/message_box.h"

#include <SDL.h>

#include "platform/stoppable_wait.h"

namespace platform {

int message_box_show(uint32_t flags, const char* title, const char* text) {
    int rc = -1;
    run_stoppable([&] { rc = SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr); });
    return rc;
}

}  // namespace platform
