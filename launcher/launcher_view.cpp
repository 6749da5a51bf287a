// Small model operations: the view switch with its netplay-context notice, the controller page,
// the scroll rule and the restore-defaults confirmation.
#include <algorithm>
#include <cstring>
#include <utility>

#include "launcher/launcher_model.h"

namespace {
bool is_netplay_view(int view) { return view == 3 || view == 7 || view == 8 || view == 9; }
}  // namespace

// Entering a netplay view announces the context once; moving on to other views keeps it, and only
// view 0 withdraws it. Going 3, 7, 1, 0 thus calls back with 1 at the first step and with 0 at the
// last.
void launcher_model_set_view(LauncherModel* model, int view) {
    if (!model || view < 0 || view > 9) return;
    if (is_netplay_view(view) && model->netplay_available && !model->netplay_announced) {
        model->netplay_announced = true;
        if (model->set_netplay_context) model->set_netplay_context(1);
    }
    if (view == 0 && model->netplay_announced) {
        model->netplay_announced = false;
        if (model->set_netplay_context) model->set_netplay_context(0);
    }
    // Compares the old view with the new one, so it must run before the view is stored. Setting
    // view 3 again keeps the request.
    if (model->view == 3 && view != 3) model->netplay_list_requested = false;
    model->view = view;
}

// Stores the view directly without launcher_model_set_view, so an announced netplay context stays
// announced while the page is open.
void launcher_model_open_config(LauncherModel* model, int player) {
    if (!model) return;
    model->view = 2;
    model->config_player = std::clamp(player, 0, 7);
}

// Returns the distance to scroll, positive towards the bottom, 0 when the item and its margin are
// in view. With a view of 0..100 and a margin of 10, an item at 120..140 gives 50.
float launcher_model_scroll_into_view(float top, float bottom, float view_top, float view_bottom, float margin) {
    if (bottom + margin > view_bottom) {
        if (top - margin <= view_top) return 0.0f;
        // The smaller distance keeps the top of an item taller than the view visible: 50..250 in a
        // view of 0..100 with margin 10 gives 40, not 160. Once its top is at the edge, the test
        // above returns 0 and the scrolling rests.
        return std::min(bottom + margin - view_bottom, top - margin - view_top);
    }
    if (top - margin < view_top) return top - margin - view_top;
    return 0.0f;
}

int launcher_model_can_restore_defaults(const LauncherModel* model) { return model && model->has_defaults ? 1 : 0; }

void launcher_model_request_restore_defaults(LauncherModel* model) {
    // Only opens the question; the settings change in launcher_model_restore_defaults, which also
    // closes it.
    if (model && model->has_defaults) model->restore_confirm_open = true;
}

void launcher_model_cancel_restore_defaults(LauncherModel* model) {
    if (model) model->restore_confirm_open = false;
}

void launcher_model_restore_defaults(LauncherModel* model) {
    if (!model || !model->has_defaults) return;
    DravikLauncherCSettings& s = model->settings;
    // The confirmation promises that the player's chosen files stay: a card or BIOS reverted here
    // would make the next game start with other saves.
    const DravikLauncherCSettings kept = s;
    // Replaces the whole struct and then puts the kept fields back, so a field added to the
    // settings is reset unless it is copied back below.
    s = model->defaults;
    s.record_replay = kept.record_replay;
    std::memcpy(s.bios_path, kept.bios_path, sizeof s.bios_path);
    std::memcpy(s.memcard_path, kept.memcard_path, sizeof s.memcard_path);
    std::memcpy(s.msu1_dir, kept.msu1_dir, sizeof s.msu1_dir);
    std::memcpy(s.tpak_rom, kept.tpak_rom, sizeof s.tpak_rom);
    std::memcpy(s.tpak_save, kept.tpak_save, sizeof s.tpak_save);
    std::memcpy(s.rom_patch_path, kept.rom_patch_path, sizeof s.rom_patch_path);
    std::memcpy(s.rom_patch_source, kept.rom_patch_source, sizeof s.rom_patch_source);
    std::memcpy(s.rom_patch_sha1, kept.rom_patch_sha1, sizeof s.rom_patch_sha1);
    std::memcpy(s.rom_patch_crc, kept.rom_patch_crc, sizeof s.rom_patch_crc);
    // These checks run on the defaults just copied, which may hold a value outside the permitted
    // steps: a depth of 75 becomes 50.
    if (s.rewind_depth != 50 && s.rewind_depth != 100 && s.rewind_depth != 150 && s.rewind_depth != 200)
        s.rewind_depth = 50;
    if (s.rewind_interval != 1 && s.rewind_interval != 4 && s.rewind_interval != 8 && s.rewind_interval != 12 &&
        s.rewind_interval != 15)
        s.rewind_interval = 15;
    s.run_ahead = std::clamp(s.run_ahead, 0, 4);
    model->restore_confirm_open = false;
}

// The settings and the model's pad fields must change places together, or a seat would keep its
// own settings with the other seat's device. Both seats' values are exchanged, so a second call
// restores the first state.
void swap_seats_0_1(LauncherModel* model) {
    if (!model) return;
    DravikLauncherCSettings& s = model->settings;
    std::swap(s.player_source[0], s.player_source[1]);
    std::swap(s.deadzone_pct[0], s.deadzone_pct[1]);
    std::swap(s.pad_mode[0], s.pad_mode[1]);
    std::swap(s.pad_name[0], s.pad_name[1]);
    std::swap(s.pad_index[0], s.pad_index[1]);
    std::swap(model->pad_device[0], model->pad_device[1]);
    std::swap(model->pad_display_name[0], model->pad_display_name[1]);
    std::swap(model->pad_guid[0], model->pad_guid[1]);
}
