// The constant per-console profiles of the launcher family, picked by the game's platform name.
#pragma once

#include <cstdint>

struct LauncherPadButton {
    const char* name;
    int32_t code;
};

struct LauncherPadMode {
    int32_t mode;
    const char* label;
    int32_t button_count;
};

struct LauncherSystemProfile {
    const char* id;
    const char* platform_name;
    const char* asset_key;
    const char* media_noun;
    const LauncherPadButton* pad_buttons;
    int32_t pad_button_count;
    const char* pad_image;
    const char* pad_image_analog;
    const char* pad_image_digital;
    int32_t max_players;
    const LauncherPadMode* pad_modes;
    int32_t pad_mode_count;
    int32_t offer_paks;
    int32_t tabbed;
    int32_t card_tab_kind;  // 2: memory-card tabs on the dashboard
    int32_t card_tab_count;
    int32_t has_ws_cells;
    int32_t disc_media;
    int32_t verdict_switch;
    uint32_t hotkey_mask;             // bit i: hotkey i is offered
    const char* const* screen_kinds;  // null: the four defaults
    int32_t screen_kind_count;
    const char* const* file_patterns;
    int32_t file_pattern_count;
    const char* file_filter_label;
    const char* const* renderer_labels;
    int32_t offer_audio_row;
    const char* brand_image;
    const char* wordmark_image;
};

extern const LauncherSystemProfile kSystemProfilePsx, kSystemProfileSnes, kSystemProfileN64, kSystemProfileNes,
    kSystemProfileGenesis, kSystemProfileGba, kSystemProfileGb, kSystemProfileGbc, kSystemProfileNds, kSystemProfile_vb,
    kSystemProfileCdi, kSystemProfile_smsgg;

// The profile a platform name chooses (letters in any case); the SNES profile for other names,
// null for a null name.
const LauncherSystemProfile* launcher_profile_by_platform_name(const char* name);
