// The launcher pages other than the dashboard are not built yet: each view body says so, the Mods view shows its notice,
// no modal opens and the netplay actions do nothing.
#include <imgui.h>

#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

void not_built(const LauncherTheme* theme) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("This page is not available in this build."));
}

}  // namespace

void draw_netplay(LauncherModel*, const LauncherTheme* theme) { not_built(theme); }
void draw_lobby(LauncherModel*, const LauncherTheme* theme) { not_built(theme); }
void draw_netplay_mode_page(LauncherModel*, const LauncherTheme* theme) { not_built(theme); }

void draw_rom_patch(LauncherModel*, const LauncherTheme*) {}
void draw_lobby_footer(LauncherModel*, const LauncherTheme*, ImVec2, float, float) {}

const char* np_effective_name(LauncherModel*) { return ""; }
void np_open_name_modal(LauncherModel*) {}
void np_connect_and_list(LauncherModel*) {}
void np_automatch_queue(LauncherModel*, const char*) {}
void np_refresh_host_ip(LauncherModel*) {}
