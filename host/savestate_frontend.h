// The front end of save states: on-screen results and refusals of save and load requests, and the
// quick-slot and menu submissions that make them.
#pragma once

// Fills the save-state library's front-end record (psx/savestate_frontend.h).
void savestate_frontend_install();
// Saves (save set) or loads a slot (12 is the quick slot); 1 when a request was made.
int savestate_submit_slot(int slot, int save);
// The mods' switches for the title's blocks of save states and of rewind (1 blocks).
extern "C" void psx_mod_set_savestate_blocked(int blocked);
extern "C" void psx_mod_set_rewind_blocked(int blocked);
