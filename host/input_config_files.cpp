// The program-level entry points of the input settings, which find their folders through the host's
// path rules.
#include "host/input_config_files.h"

#include "host/input/input_config.h"
#include "host/input/keybinds.h"
#include "host/paths.h"

std::string keybinds_anchor(const char* argv0) {
    if (!run_folders().user_data.empty()) return run_folders().user_data.string() + "/";
    return argv0 ? argv0 : "";
}

void load_input_config(const char* argv0) {
    load_input_config_from(run_folders().data, derive_ini_path(keybinds_anchor(argv0).c_str()));
}
