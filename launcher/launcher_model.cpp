// Building the launcher model from the host's game information.
#include "launcher/launcher_model.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_profiles.h"

namespace {

const char* const kP1Defaults[] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};

template <size_t N>
void copy_text(char (&out)[N], const char* text) {
    std::snprintf(out, N, "%s", text ? text : "");
}

// Once per process: paths are UTF-8 bytes, which the player's file names match only under a
// UTF-8 locale. The process itself stays in the C locale, so the environment's is asked.
void code_set_notice() {
    static bool done = false;
    if (done) return;
    done = true;
    const locale_t user = newlocale(LC_CTYPE_MASK, "", locale_t(0));
    if (!user) return;
    const char* codeset = nl_langinfo_l(CODESET, user);
    if (codeset && std::strcmp(codeset, "UTF-8") != 0)
        std::fprintf(stderr,
                     "[launcher] process code set is %s, not UTF-8; paths with non-ASCII characters may not open\n",
                     codeset);
    freelocale(user);
}

void derive_user_dir(LauncherModel* m, const char* config_path) {
    m->user_dir[0] = 0;
    if (!config_path) return;
    const char* last = nullptr;
    for (const char* c = config_path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c;
    if (!last) return;
    const size_t n = size_t(last - config_path) + 1;
    if (n > 510) return;
    std::memcpy(m->user_dir, config_path, n);
    m->user_dir[n] = 0;
}

bool readable(const char* path) {
    if (!path || !*path) return false;
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    std::fclose(f);
    return true;
}

// The first line of a remembered-image file in the user folder ("" when none).
std::string remembered_image(const LauncherModel* m, const char* name) {
    const std::string path = std::string(m->user_dir) + name;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return {};
    char line[512] = "";
    if (!std::fgets(line, sizeof line, f)) line[0] = 0;
    std::fclose(f);
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

void copy_game(LauncherModel* m, const DravikLauncherCGameInfo* g) {
    m->title = g->title ? g->title : "Unknown Game";
    m->region = g->region ? g->region : "";
    m->platform_name = g->platform_name;
    m->rom_config_name = g->rom_config_name ? g->rom_config_name : "rom.cfg";
    m->media_noun = g->media_noun ? g->media_noun : "ROM";
    m->players = g->max_players == 0 ? 2 : std::clamp(g->max_players, 1, 8);
    int discs = 0;
    if (g->discs)
        while (discs < std::min(g->disc_count, 8) && g->discs[discs].path && g->discs[discs].path[0]) ++discs;
    m->discs = discs ? g->discs : nullptr;
    m->disc_count = discs;
    m->assist_count = std::clamp(g->assist_count, 0, 16);
    m->assist_chord_slot =
        g->assist_direct_slot >= 1 && g->assist_direct_slot <= m->assist_count ? g->assist_direct_slot - 1 : -1;
    m->fast_forward_min = g->fast_forward_min < 1 ? 2 : g->fast_forward_min;
    m->fast_forward_max = std::max(m->fast_forward_min, g->fast_forward_max);
    m->fast_forward_step = g->fast_forward_step >= 1 && g->fast_forward_step <= 1000 ? g->fast_forward_step : 1;
    m->netplay_available = g->netplay_available != 0;
    m->netplay = g->netplay;
    if (g->netplay && g->netplay_available) {
        m->netplay_views = g->netplay_views;
        m->netplay_view_count = std::clamp(g->netplay_view_count, 0, 16);
    }
    m->set_netplay_context = g->set_netplay_context;
    m->mod_provider = g->mod_provider;
    derive_user_dir(m, g->config_ini_path);
}

}  // namespace

void launcher_model_init(LauncherModel* m, const DravikLauncherCGameInfo* g, const char* image_path) {
    if (!m) return;
    std::memset(m, 0, sizeof *m);
    code_set_notice();
    if (g) {
        copy_game(m, g);
    } else {
        m->title = "Unknown Game";
        m->region = "";
        m->rom_config_name = "rom.cfg";
        m->media_noun = "ROM";
        m->players = 2;
        m->assist_chord_slot = -1;
    }
    m->disc_selected = m->disc_count ? 0 : -1;

    // The profile: by name; without one, the PS1 profile when the game offers a PS1-only row.
    const char* name = g ? g->platform_name : nullptr;
    if (name) {
        m->profile = launcher_profile_by_platform_name(name);
    } else {
        const bool psx_rows = g && (g->offer_analog || g->offer_window_size || g->offer_renderer_choice ||
                                    g->uses_bios || g->offer_supersampling);
        m->profile = psx_rows ? &kSystemProfilePsx : &kSystemProfileSnes;
    }
    m->start_from_available = m->profile == &kSystemProfilePsx;
    m->start_count = 0;
    m->start_selected = -1;
    m->players = std::min(m->players, m->profile->max_players);

    // The image: as given when it opens, else the remembered one.
    std::string image = readable(image_path) ? std::string(image_path) : std::string();
    for (const char* file : {m->rom_config_name, "rom.cfg", "disc.cfg"}) {
        if (!image.empty()) break;
        image = remembered_image(m, file);
    }
    copy_text(m->rom_path, image.c_str());

    m->view = 0;
    m->outcome = 0;
    m->config_player = 0;

    const int buttons = std::min(m->profile ? m->profile->pad_button_count : 12, 24);
    for (int b = 0; b < buttons; ++b) {
        const bool named = b < 12;
        copy_text(m->key_label[0][b], named ? kP1Defaults[b] : "(unbound)");
        copy_text(m->pad_label[0][b], "(unbound)");
        copy_text(m->key_label[1][b], "(unbound)");
        copy_text(m->pad_label[1][b], "(unbound)");
    }
    for (auto& text : m->hotkey_text) text[0] = 0;
}

const char* launcher_model_user_dir(const LauncherModel* model) { return model ? model->user_dir : ""; }

int launcher_model_start_from_available(const LauncherModel* model) {
    return model && model->start_from_available ? 1 : 0;
}

const char* launcher_model_effective_rom_path(const LauncherModel* model) {
    if (!model) return "";
    if (model->discs && model->disc_selected >= 0 && model->disc_selected < model->disc_count)
        return model->discs[model->disc_selected].path;
    return model->rom_path;
}
