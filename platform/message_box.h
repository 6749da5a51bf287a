// The program's message boxes: SDL's simple box, which a stop request closes (see stoppable_wait.h).
#pragma once

#include <cstdint>

namespace platform {

// SDL's simple message box (SDL's flags, no parent window) on the calling thread; SDL's result. SDL
// draws it from a child process (an X11 box, or zenity), which a stop request ends.
int message_box_show(uint32_t flags, const char* title, const char* text);

}  // namespace platform
