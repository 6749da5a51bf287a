// The INPUT panel: the multitap, its analog switch and the virtual stylus.
#include <imgui.h>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"

// Draws the input panel's checkboxes and reports whether the panel has anything to show.
// avail_input tests the same three conditions that guard the rows in draw_input_controls, so a new
// row needs its condition in both places. Each checkbox edits a local copy of the model's state,
// and a change reaches the model through a toggle call. panel_input_draw rejects a null model and
// falls back to g_th when no theme is given.
int avail_input(const LauncherModel* m) {
    return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
                   launcher_model_virtual_stylus_available(m)
               ? 1
               : 0;
}

void draw_input_controls(LauncherModel* m, const LauncherTheme& t) {
    eyebrow_tracked(launcher_i18n_text("INPUT"));
    // Records whether a row precedes the next one, so the spacer appears only between rows and not
    // under the heading.
    bool drawn = false;
    if (launcher_model_multitap_available(m)) {
        bool on = launcher_model_multitap_enabled(m) != 0;
        // The toggle flips the state instead of setting it, so it is called only if the model
        // still differs from the requested value.
        if (ImGui::Checkbox(launcher_i18n_text("Multitap"), &on) && on != (launcher_model_multitap_enabled(m) != 0))
            launcher_model_toggle_multitap(m);
        item_trace("settings_multitap", true);
        if (dui_item_hovered_for(0.f))
            dui_tooltip(launcher_i18n_text("Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two "
                                           "native controller ports. Netplay lobbies with 3 or more players always use "
                                           "multitap."),
                        320.f);
        drawn = true;
    }
    if (launcher_model_multitap_analog_available(m)) {
        if (drawn) ImGui::Dummy(ImVec2(0, t.space_s));
        bool on = launcher_model_multitap_analog_enabled(m) != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Multitap analog (hack)"), &on)) launcher_model_toggle_multitap_analog(m);
        if (dui_item_hovered_for(0.f))
            dui_tooltip(launcher_i18n_text("Allow DualShock sticks on multitap tap seats (not faithful — many titles "
                                           "expect digital taps). Saved to game.toml / settings. Netplay hosts can "
                                           "enforce this for the lobby."));
        drawn = true;
    }
    if (launcher_model_virtual_stylus_available(m)) {
        if (drawn) ImGui::Dummy(ImVec2(0, t.space_s));
        bool on = launcher_model_virtual_stylus_enabled(m) != 0;
        if (ImGui::Checkbox(launcher_i18n_text("Virtual Stylus"), &on)) launcher_model_toggle_virtual_stylus(m);
    }
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    if (begin_auto_child("input", 0.f, 0.f, true)) draw_input_controls(m, theme ? *theme : *g_th);
    // Closes the child even when begin_auto_child returned false and nothing was drawn.
    end_auto_child();
}
