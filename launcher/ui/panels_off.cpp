// The controller-pak and solar panels are not built yet: each says so, and the optional ones are
// never available.
#include <imgui.h>

#include "launcher/launcher_services.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

void not_built(const char* id, const LauncherTheme* theme) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    if (begin_auto_child(id, 0.f, 0.f, true))
        ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text("This page is not available in this build."));
    end_auto_child();
}

}  // namespace

void panel_tpak_draw(LauncherModel*, const LauncherTheme* theme) { not_built("tpak", theme); }
void panel_solar_draw(LauncherModel*, const LauncherTheme* theme) { not_built("solar", theme); }
int avail_solar(const LauncherModel*) { return 0; }
