// The ROM patch step of a launch.
#include <cstdio>

#include "launcher/launcher_model.h"

bool launcher_model_prepare_rom_patch(LauncherModel* m) {
    if (!m || !m->game || !m->game->offer_rom_patch || !m->settings.rom_patch_enabled) return true;
    // Playing the unpatched image instead would hide the player's choice.
    std::snprintf(m->mods_notice, sizeof m->mods_notice, "%s",
                  "This build cannot apply ROM patches yet; switch the patch off to play.");
    return false;
}
