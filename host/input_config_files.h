// Where the input settings files of a run live: beside the data folder, or beside the program.
#pragma once

#include <string>

// The user data folder followed by "/" when one is set, else argv0 itself: the anchor the
// key-binding file's path is derived from.
std::string keybinds_anchor(const char* argv0);
// (Re)loads input.ini from the user data folder of argv0, then the keyboard binds.
void load_input_config(const char* argv0);
