// The NES zapper switches, kept in the "[zapper]" section of the key-binding file.
#include "launcher/launcher_binds.h"

namespace {
bool s_zapper_mouse, s_zapper_crosshair;
}  // namespace

void launcher_binds_set_zapper(bool mouse, bool crosshair) {
    s_zapper_mouse = mouse;
    s_zapper_crosshair = crosshair;
    const char* path = launcher_binds_keybinds_path();
    launcher_ini_kv_write(path, "zapper", "mouse", s_zapper_mouse ? "true" : "false");
    launcher_ini_kv_write(path, "zapper", "crosshair", s_zapper_crosshair ? "true" : "false");
}
