// The pad-type choices of a player: the options, the combo and the segmented selector.
#include "launcher/ui/controller_view.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>
#include <unordered_map>

#include "launcher/binds/pad_binds_store.h"
#include "launcher/binds/psx_keyboard_profiles.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_input.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/assist_shortcuts.h"
#include "launcher/ui/device_cards.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_capture.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/mod_commit_job.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Kept as untranslated source text. Both the combo and the segmented selector pass it through tr
// at the moment they show the tooltip, so a change of language takes effect without touching this
// constant.
constexpr const char* kNegconTip =
    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross / Square). A: Circle. "
    "B: Triangle. R: R1. L: L1.";

// The keyboard case: a keyboard player on a profile without a pad-mode table.
bool keyboard_case(const LauncherModel* m, int p) {
    // Source 1 is the keyboard. A missing profile counts as having no table, so the result is then
    // true for a keyboard player. Callers use it to grey out mode 1, Analog.
    return m->settings.player_source[p] == 1 && !(m->profile && m->profile->pad_mode_count > 0);
}

}  // namespace

// Fills out and returns the number of entries. The caller must provide room for 8; a null argument
// returns 0 and leaves out untouched.
int pad_mode_options(const LauncherModel* m, PadModeOpt* out) {
    if (!m || !out) return 0;
    const bool negcon = launcher_model_negcon_mode_available(m) != 0;
    // A locked PSX game offers exactly one entry. Modes 2 and 1 get their own labels, and a locked
    // mode with another value is labelled NeGcon.
    if (launcher_binds_is_psx(m) && !m->offer_pad_mode_choice) {
        const int d = m->locked_pad_mode;
        out[0] = {d, d == 2 ? "D-Pad" : d == 1 ? "Analog" : "NeGcon"};
        return 1;
    }
    int n = 0;
    if (m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0) {
        // The limit of 8 matches the opts arrays of both callers. A profile table that already
        // fills all 8 places leaves no room for the extra NeGcon entry.
        for (int i = 0; i < m->profile->pad_mode_count && n < 8; ++i)
            out[n++] = {m->profile->pad_modes[i].mode, m->profile->pad_modes[i].label};
        if (negcon && n < 8) out[n++] = {3, "NeGcon"};
        return n;
    }
    out[n++] = {1, "Analog"};
    out[n++] = {2, "D-Pad"};
    if (negcon) out[n++] = {3, "NeGcon"};
    return n;
}

void pad_mode_combo(LauncherModel* m, int player, float width, bool enabled, bool show_value) {
    const int p = std::clamp(player, 0, 7);
    PadModeOpt opts[8];
    const int n = pad_mode_options(m, opts);
    const bool kb = keyboard_case(m, p);
    int stored = m->settings.pad_mode[p];
    // Changes only the local copy: a keyboard player stored as Analog sees D-Pad ticked, while the
    // setting keeps its value until a row is picked.
    if (kb && stored == 1) stored = 2;
    // An em dash in UTF-8. It remains the preview when show_value is off, when the source is a
    // pointer device, or when no option matches the stored mode.
    const char* preview = "\xE2\x80\x94";
    if (show_value && !launcher_model_source_is_pointer(m->settings.player_source[p]))
        for (int i = 0; i < n; ++i)
            if (opts[i].mode == stored) preview = tr(opts[i].label);
    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(!enabled);
    // EndCombo belongs inside this branch, since ImGui wants it only after BeginCombo returned
    // true. The outer EndDisabled must run on both paths.
    if (ImGui::BeginCombo("##padtype", preview)) {
        for (int i = 0; i < n; ++i) {
            ImGui::BeginDisabled(kb && opts[i].mode == 1);
            if (ImGui::Selectable(tr(opts[i].label), opts[i].mode == stored))
                launcher_model_set_pad_mode(m, p, opts[i].mode);
            ImGui::EndDisabled();
            if (opts[i].mode == stored) ImGui::SetItemDefaultFocus();
            if (opts[i].mode == 3 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kNegconTip));
        }
        ImGui::EndCombo();
    }
    ImGui::EndDisabled();
}

void pad_mode_selector(LauncherModel* m, const LauncherTheme& t, int player, float width) {
    const int p = std::clamp(player, 0, 7);
    PadModeOpt opts[8];
    const int n = pad_mode_options(m, opts);
    // Also protects the width calculation below from dividing by zero.
    if (n <= 0) return;
    const bool kb = keyboard_case(m, p);
    const char* note = launcher_model_analog_note(m);
    int shown = m->settings.pad_mode[p];
    if (kb && shown == 1 && note && note[0]) shown = 2;
    // Shares out what is left after the 4-pixel gaps: a width of 308 with 3 options gives (308 -
    // 8) / 3 = 100 per segment.
    const float w = (width - float(n - 1) * 4.f) / float(n);
    for (int i = 0; i < n; ++i) {
        if (i) ImGui::SameLine(0.f, 4.f);
        char id[24];
        std::snprintf(id, sizeof id, "padmode%d", i);
        const bool off = kb && opts[i].mode == 1;
        if (segment_button(id, tr(opts[i].label), ImVec2(w, 28.f), opts[i].mode == shown, !off, &t) && !off)
            launcher_model_set_pad_mode(m, p, opts[i].mode);
        if (opts[i].mode == 3 && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(kNegconTip));
    }
    // Source 2 is a gamepad, so the note appears under the segments only for a gamepad player
    // whose stored mode is Analog.
    if (m->settings.player_source[p] == 2 && m->settings.pad_mode[p] == 1 && note && note[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.text_dim), "%s", tr(note));
        ImGui::PopTextWrapPos();
    }
}
