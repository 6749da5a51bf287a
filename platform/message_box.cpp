#include "platform/message_box.h"

#include <SDL.h>

#include "platform/log.h"
#include "platform/stoppable_wait.h"

namespace platform {

int message_box_show(uint32_t flags, const char* title, const char* text) {
    int rc = -1;
    run_stoppable([&] { rc = SDL_ShowSimpleMessageBox(flags, title ? title : "", text ? text : "", nullptr); });
    // The box's text is in the log already; a player who saw no box learns why from here.
    if (rc < 0) log_error("message box \"%s\" not shown: %s", title ? title : "", SDL_GetError());
    return rc;
}

}  // namespace platform
