// No mod owns host state in this build. The session start only lifts the title's save-state and
// rewind blocks, so that a block from the previous session never outlives it.
#include "host/mod_session_state.h"

#include "psx/rewind.h"
#include "psx/savestate.h"

bool begin_session_mod_state(bool) {
    psx_rewind_set_title_blocked(0);
    savestate_set_title_blocked(0);
    return true;
}
