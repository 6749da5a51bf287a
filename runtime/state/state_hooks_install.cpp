// Connects the save-state and rewind polls and the disc scope to the core's state hook record.
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "psx/state_hooks.h"

void savestate_hooks_install() {
    g_state_hooks.savestate_poll = savestate_poll;
    g_state_hooks.rewind_poll = psx_rewind_poll;
    g_state_hooks.savestate_set_disc_scope = savestate_set_disc_scope;
}
