// The per-console defaults of the game information, chosen by the console's code.
#include "launcher/launcher_profile_apply.h"

namespace {

// Like the other profiles, this writes over what the caller put in the struct and leaves unnamed
// fields alone, here max_players. A game's own exceptions therefore have to be set after the
// profile is applied. The explicit zeros turn off options that an earlier value may have switched
// on.
void apply_psx(DravikLauncherCGameInfo* g) {
    g->platform_code = "psx";
    g->platform_name = "PLAYSTATION";
    g->media_noun = "Disc";
    g->offer_analog = 1;
    g->offer_pad_mode_choice = 1;
    g->uses_bios = 1;
    g->offer_deadzone = 1;
    g->aspect_mask = 0;
    g->offer_window_size = 1;
    g->offer_renderer_choice = 1;
    g->offer_widescreen = 0;
    g->offer_fmv_filter = 0;
    g->offer_spu_hq = 0;
    g->offer_scanlines = 0;
    g->hide_linear_filter = 1;
    g->offer_pipeline_controls = 1;
    g->offer_rewind = 0;
    g->offer_vsync = 1;
    g->offer_antialiasing = 0;
    g->offer_texture_filter = 0;
    g->offer_screen_kind = 0;
    g->offer_frame_interpolation = 0;
}

void apply_cdi(DravikLauncherCGameInfo* g) {
    g->platform_code = "cdi";
    g->platform_name = "PHILIPS CD-I";
    g->media_noun = "Disc";
    g->max_players = 1;
    g->uses_bios = 1;
    g->offer_bind_editing = 1;
}

// Sets no platform code, so the one already in the struct stays; the smsgg and vb profiles do the
// same.
void apply_snes(DravikLauncherCGameInfo* g) {
    g->platform_name = "SUPER NINTENDO";
    g->media_noun = "ROM";
    g->offer_widescreen = 1;
}

void apply_gba(DravikLauncherCGameInfo* g) {
    g->platform_code = "gba";
    g->platform_name = "GAME BOY ADVANCE";
    g->media_noun = "ROM";
    g->max_players = 1;
    g->offer_screen_kind = 1;
    g->uses_bios = 1;
    g->offer_integer_scale = 1;
    g->offer_scanlines = 1;
}

void apply_n64(DravikLauncherCGameInfo* g) {
    g->platform_code = "n64";
    g->platform_name = "NINTENDO 64";
    g->media_noun = "ROM";
    g->offer_renderer_choice = 1;
    g->offer_supersampling = 1;
    g->offer_antialiasing = 1;
}

void apply_nes(DravikLauncherCGameInfo* g) {
    g->platform_code = "nes";
    g->platform_name = "NINTENDO ENTERTAINMENT SYSTEM";
    g->media_noun = "ROM";
    g->offer_integer_scale = 1;
    g->offer_hd_pack = 1;
    g->offer_renderer_choice = 1;
}

void apply_genesis(DravikLauncherCGameInfo* g) {
    g->platform_code = "genesis";
    g->platform_name = "SEGA GENESIS";
    g->media_noun = "ROM";
    g->offer_widescreen = 1;
    g->offer_analog = 1;
    g->offer_pad_mode_choice = 1;
}

// Stores the code and name pointers without copying, so both must outlive the game information;
// string literals do.
void apply_handheld(DravikLauncherCGameInfo* g, const char* code, const char* name) {
    g->platform_code = code;
    g->platform_name = name;
    g->media_noun = "ROM";
    g->max_players = 1;
    g->offer_screen_kind = 1;
}

void apply_gbc(DravikLauncherCGameInfo* g) { apply_handheld(g, "gbc", "GAME BOY COLOR"); }
void apply_gb(DravikLauncherCGameInfo* g) { apply_handheld(g, "gb", "GAME BOY"); }

void apply_nds(DravikLauncherCGameInfo* g) {
    // These arrays are static because the struct keeps pointers to them after the function
    // returns. The count of 2 below must match the labels, and entry i of each default table
    // belongs to label i; the 14 entries not given are zero.
    static const char* const kLabels[] = {"Virtual Stylus", "Virtual Stylus Tap"};
    static const int32_t kKeys[16] = {43, 0};
    static const int32_t kPads[16] = {109, 1};
    g->platform_code = "nds";
    g->platform_name = "NINTENDO DS";
    g->media_noun = "ROM";
    g->offer_supersampling = 1;
    g->offer_antialiasing = 1;
    g->max_players = 1;
    g->uses_bios = 1;
    g->offer_virtual_stylus = 1;
    g->offer_bind_editing = 1;
    g->assist_labels = kLabels;
    g->assist_count = 2;
    g->assist_key_defaults = kKeys;
    g->assist_pad_defaults = kPads;
}

void apply_smsgg(DravikLauncherCGameInfo* g) {
    g->platform_name = "MASTER SYSTEM";
    g->media_noun = "ROM";
}

void apply_vb(DravikLauncherCGameInfo* g) {
    g->platform_name = "VIRTUAL BOY";
    g->media_noun = "ROM";
}

// Up to five spellings of one console; the places left over are null and skipped by the search.
struct Profile {
    const char* aliases[5];
    void (*apply)(DravikLauncherCGameInfo*);
};

// Searched from the top, and the first match wins, so an alias should appear once. Whole names are
// compared, which is why "gb" cannot catch "gba" wherever the two rows stand.
const Profile kProfiles[] = {
    {{"cdi", "cd-i"}, apply_cdi},
    {{"psx", "ps1", "playstation"}, apply_psx},
    {{"snes", "sfc", "supernintendo"}, apply_snes},
    {{"gba", "gameboyadvance"}, apply_gba},
    {{"n64", "nintendo64"}, apply_n64},
    {{"nes", "famicom", "nintendoentertainmentsystem"}, apply_nes},
    {{"genesis", "megadrive", "md", "segagenesis"}, apply_genesis},
    {{"gbc", "gameboycolor", "cgb"}, apply_gbc},
    {{"gb", "gameboy", "dmg"}, apply_gb},
    {{"nds", "nintendods", "ds"}, apply_nds},
    {{"smsgg", "sms", "gg"}, apply_smsgg},
    {{"vb", "virtualboy"}, apply_vb},
};

}  // namespace

// Folds only ASCII letters, so the result does not depend on the locale. A null on either side
// counts as different, even when both are null.
int lps_streq_ci(const char* a, const char* b) {
    if (!a || !b) return 0;
    for (; *a && *b; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? char(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? char(*b - 'A' + 'a') : *b;
        if (x != y) return 0;
    }
    // The loop stops at the shorter string's end: "gb" against "gba" leaves a terminator facing
    // 'a', so they differ.
    return *a == *b ? 1 : 0;
}

void launcher_profile_apply(DravikLauncherCGameInfo* game, const char* platform) {
    if (!game) return;
    for (const Profile& profile : kProfiles)
        for (const char* alias : profile.aliases)
            if (alias && lps_streq_ci(platform, alias)) {
                profile.apply(game);
                return;
            }
    // Reached for an unknown or null platform. The code is cleared so that no stale one survives,
    // while the other fields, the platform name among them, keep the caller's values.
    game->platform_code = nullptr;
    game->media_noun = "ROM";
}
