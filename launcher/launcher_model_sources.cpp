#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"

void launcher_model_set_source(LauncherModel* model, int player, int source, int joystick_id, const char* name,
                               const char* guid) {
    if (!model) return;
    const int p = std::clamp(player, 0, 7);
    if (source == 3 && !model->offer_mouse) source = 0;
    if (source < 0 || source > 3) source = 0;
    model->settings.player_source[p] = source;
    if (source == 2) {
        model->pad_device[p] = joystick_id;
        model->settings.pad_index[p] = joystick_id + 1;
        std::snprintf(model->pad_display_name[p], sizeof model->pad_display_name[p], "%s", name ? name : "Gamepad");
        std::snprintf(model->pad_guid[p], sizeof model->pad_guid[p], "%s", guid ? guid : "");
    } else {
        model->pad_device[p] = 0;
        model->settings.pad_index[p] = 0;
        model->pad_display_name[p][0] = '\0';
        model->pad_guid[p][0] = '\0';
    }
}

int launcher_model_visible_player_count(const LauncherModel* model) {
    if (!model) return 1;
    if (model->players <= 1)
        return model->offer_mouse && (model->settings.player_source[0] == 3 || model->settings.player_source[1] == 3) ? 2 : 1;
    if (model->players == 2) return 2;
    const bool psx = model->profile && model->profile->id && std::strcmp(model->profile->id, "psx") == 0;
    if (psx && !model->settings.multitap) return 2;
    return std::min(model->players, 8);
}
