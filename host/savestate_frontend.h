// The front end of save states: on-screen results and refusals of save and load requests, and the
// quick-slot and menu submissions that make them.
#pragma once

// Fills the save-state library's front-end record (psx/savestate_frontend.h).
void savestate_frontend_install();
// Saves (save set) or loads a slot (12 is the quick slot); 1 when a request was made.
int savestate_submit_slot(int slot, int save);
