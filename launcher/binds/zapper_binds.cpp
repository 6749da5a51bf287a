// The NES zapper switches, kept in the "[zapper]" section of the key-binding file.
#include "launcher/binds/nes_binds_store.h"
#include "launcher/launcher_binds.h"

void launcher_binds_set_zapper(bool mouse, bool crosshair) {
    dui_nes_zapper_set(launcher_binds_keybinds_path(), mouse, crosshair);
}
