/*
 * Draws the hotkey editor and starts key captures in the model. Each frame a bit mask decides
 * which actions appear; then either the layout with up to four chips per action or the one-button
 * layout is drawn from the model's current bindings. A click only marks the action, and in the
 * first layout the slot, as waiting for a key; the chord itself is not read here. Bindings that
 * two visible actions share are drawn in the warning colour with a tooltip naming the other
 * action. The panel entry point fixes the column count before opening its child window and clears
 * it afterwards.
 */
#include "launcher/ui/hotkeys_page.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

// Has to stay below 32, because actions are bits of a uint32_t and hotkeys_visible_mask shifts 1u
// by this number.
constexpr int kHotkeys = 27;
// Set only while panel_hotkeys_draw runs; 0 tells draw_psx to work out the columns from the space
// it finds.
int s_hotkey_cols = 0;

const char* tr(const char* s) { return launcher_i18n_text(s); }

bool visible(uint32_t mask, int i) { return (mask >> i) & 1u; }

const char* binding_text(const LauncherModel* m, int i) { return m->hotkey_text[i]; }

void draw_psx(LauncherModel* m, const LauncherTheme& t, uint32_t mask) {
    const int cols = s_hotkey_cols > 0 ? s_hotkey_cols : hotkeys_psx_columns(ImGui::GetContentRegionAvail().x);
    // The chords of all visible actions are read before anything is drawn, so each clash test in
    // the frame compares the same snapshot, even after a click has changed a binding. Hidden
    // actions get a count of 0, which keeps their old text from being read.
    static char chords[kHotkeys][4][64];
    static int counts[kHotkeys];
    for (int i = 0; i < kHotkeys; ++i) counts[i] = visible(mask, i) ? launcher_binds_hotkey_slots(m, i, chords[i]) : 0;
    if (!ImGui::BeginTable("psx_hotkeys", cols)) return;
    for (int i = 0; i < kHotkeys; ++i) {
        if (!visible(mask, i)) continue;
        ImGui::TableNextColumn();
        // The chips and buttons use the same labels in each row, so the action and slot numbers
        // have to be part of their ImGui ids.
        ImGui::PushID(i);
        ImGui::TextUnformatted(tr(launcher_hotkey_name(i)));
        const int n = counts[i];
        // A control that would cross the column's edge starts the next line instead.
        const float right = ImGui::GetCursorScreenPos().x + ImGui::GetContentRegionAvail().x;
        // Measures from the right edge of the last item plus a gap of 4. With the column ending at
        // 300 and the last item at 260, a 26 wide button ends at 290 and stays on the line, while
        // a 56 wide chip would reach 320 and wraps.
        auto next_in_line = [right](float w) {
            if (ImGui::GetItemRectMax().x + 4.f + w <= right) ImGui::SameLine(0.f, 4.f);
        };
        // An action without chords still gets one chip, so there is something to click for its
        // first binding.
        for (int slot = 0; slot < std::max(n, 1); ++slot) {
            ImGui::PushID(slot);
            const bool waiting = m->hotkey_capture && m->hotkey_index == i && m->hotkey_slot == slot;
            const char* text = n == 0 ? tr("(unbound)") : chords[i][slot];
            const float w = hotkeys_chip_width(n, ImGui::CalcTextSize(waiting ? tr("[ press... ]") : text).x);
            if (slot) next_in_line(w);
            // The search does not stop at a match, so if actions 3 and 7 both share this chord,
            // the tooltip names 7.
            int clash = -1;
            if (n > 0)
                for (int o = 0; o < kHotkeys; ++o) {
                    if (o == i || !visible(mask, o)) continue;
                    for (int k = 0; k < counts[o]; ++k)
                        if (launcher_binds_hotkeys_equal(chords[i][slot], chords[o][k])) clash = o;
                }
            // Counts the pushes so that the pop below matches. A waiting chip shows the highlight
            // and not the warning, so at most one colour is pushed.
            int colours = 0;
            if (waiting) {
                ImGui::PushStyleColor(ImGuiCol_Button, th_vec(t.highlight));
                ++colours;
            }
            if (clash >= 0 && !waiting) {
                ImGui::PushStyleColor(ImGuiCol_Text, th_vec(t.warning));
                ++colours;
            }
            const bool clicked = centered_button("chip", waiting ? tr("[ press... ]") : text, ImVec2(w, 26.f));
            ImGui::PopStyleColor(colours);
            char trace[32];
            std::snprintf(trace, sizeof trace, "hk_%d_chip_%d", i, slot);
            item_trace(trace, true);
            if (clash >= 0 && ImGui::IsItemHovered())
                ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(clash)));
            if (clicked) {
                launcher_model_begin_hk_capture(m, i);
                // Set after the capture has begun, so that the slot chosen here is the one that
                // stands.
                m->hotkey_slot = n == 0 ? 0 : slot;
            }
            ImGui::PopID();
        }
        next_in_line(26.f);
        ImGui::BeginDisabled(n >= 4);
        if (glyph_button("hk_add", "+", ImVec2(26.f, 26.f))) {
            launcher_model_begin_hk_capture(m, i);
            // Slots fill from 0 upwards, so n is the first free one: with chords in slots 0 and 1,
            // the new one goes to slot 2.
            m->hotkey_slot = n;
        }
        ImGui::EndDisabled();
        char trace[32];
        std::snprintf(trace, sizeof trace, "hk_%d_add", i);
        item_trace(trace, n < 4);
        // ImGui reports no hover on a disabled item without this flag, and the tooltip is needed
        // exactly when the button is disabled.
        if (n >= 4 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", tr("Up to four keys for this action."));
        next_in_line(26.f);
        ImGui::BeginDisabled(n < 2);
        if (glyph_button("hk_del", "-", ImVec2(26.f, 26.f))) {
            // Removes the last chord, whichever chip was used before. Any capture is then
            // cancelled, since it could be aimed at the slot just emptied.
            launcher_binds_set_hotkey_slot(m, i, n - 1, 0, 0);
            launcher_model_cancel_hk_capture(m);
        }
        ImGui::EndDisabled();
        std::snprintf(trace, sizeof trace, "hk_%d_del", i);
        item_trace(trace, n >= 2);
        if (n < 2 && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", tr("The default binding can only be changed, not removed."));
        ImGui::Spacing();
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void draw_generic(LauncherModel* m, const LauncherTheme& t, uint32_t mask) {
    const int cols = std::clamp(int(ImGui::GetContentRegionAvail().x / 280.f), 1, 3);
    float name_w = 0.f;
    // The widest visible name, measured in its translated form, sets where the buttons start, so
    // they line up within a column.
    for (int i = 0; i < kHotkeys; ++i)
        if (visible(mask, i)) name_w = std::max(name_w, ImGui::CalcTextSize(tr(launcher_hotkey_name(i))).x);
    name_w += 16.f;
    if (!ImGui::BeginTable("hk", cols)) return;
    for (int i = 0; i < kHotkeys; ++i) {
        if (!visible(mask, i)) continue;
        ImGui::TableNextColumn();
        ImGui::PushID(i);
        const float x0 = ImGui::GetCursorPosX();
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(th_vec(t.text_dim), "%s", tr(launcher_hotkey_name(i)));
        ImGui::SameLine();
        ImGui::SetCursorPosX(x0 + name_w);
        const bool waiting = m->hotkey_capture && m->hotkey_index == i;
        const char* text = binding_text(m, i);
        // Unbound actions have empty text and must not clash with each other. Unlike draw_psx,
        // this compares the displayed text and stops at the first match.
        int clash = -1;
        if (text[0])
            for (int o = 0; o < kHotkeys && clash < 0; ++o)
                if (o != i && visible(mask, o) && std::strcmp(binding_text(m, o), text) == 0) clash = o;
        int colours = 0;
        if (waiting) {
            ImGui::PushStyleColor(ImGuiCol_Button, th_vec(t.highlight));
            ++colours;
        }
        if (clash >= 0 && !waiting) {
            ImGui::PushStyleColor(ImGuiCol_Text, th_vec(t.warning));
            ++colours;
        }
        if (centered_button("bind", waiting ? tr("[ press... ]") : (text[0] ? text : tr("(unbound)")), ImVec2(130.f, 26.f)))
            launcher_model_begin_hk_capture(m, i);
        ImGui::PopStyleColor(colours);
        if (clash >= 0 && ImGui::IsItemHovered())
            ImGui::SetTooltip(tr("Also assigned to %s"), tr(launcher_hotkey_name(clash)));
        ImGui::PopID();
    }
    ImGui::EndTable();
}

}  // namespace

uint32_t hotkeys_visible_mask(const LauncherModel* m) {
    if (!m) return 0;
    // Without a profile, actions 0 to 10 are shown. The game can add action 16 and actions 11 to
    // 13, and the last step drops bits beyond the table.
    uint32_t mask = m->profile ? m->profile->hotkey_mask : 0x7FFu;
    if (m->game && m->game->offer_open_launcher_hotkey) mask |= 1u << 16;
    if (m->game && m->game->offer_solar_sensor) mask |= 7u << 11;
    return mask & ((1u << kHotkeys) - 1);
}

// A width of 950 gives 3 columns and 650 gives 2. Below 300 the division yields 0, which the clamp
// raises to 1.
int hotkeys_psx_columns(float available) { return std::clamp(int(available / 300.f), 1, 3); }

// A lone chip is at least 150 wide and grows with its text; chips that share a row stay between 56
// and 150. Text 60 wide gives 150 alone but 76 among several, and text 200 wide gives 216 alone
// but 150 among several.
float hotkeys_chip_width(int chords, float text_width) {
    if (chords <= 1) return std::max(150.f, text_width + 16.f);
    return std::clamp(text_width + 16.f, 56.f, 150.f);
}

void draw_hotkeys_controls(LauncherModel* m, const LauncherTheme& t) {
    if (!m) return;
    const uint32_t mask = hotkeys_visible_mask(m);
    ImGui::TextColored(th_vec(t.accent), "%s", tr("HOTKEYS"));
    if (ImGui::Button(tr("Reset hotkeys to defaults"))) launcher_binds_reset_hotkeys(m, mask);
    item_trace("hk_reset", true);
    ImGui::Spacing();
    if (launcher_binds_is_psx(m))
        draw_psx(m, t, mask);
    else
        draw_generic(m, t, mask);
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    float width = 0.f;
    if (launcher_binds_is_psx(m)) {
        // Measured outside the child, whose padding or scrollbar could otherwise cost a column. An
        // available width of 950 gives 3 columns and a child 926 wide.
        s_hotkey_cols = hotkeys_psx_columns(ImGui::GetContentRegionAvail().x);
        width = float(s_hotkey_cols) * 300.f + 26.f;
    }
    if (begin_auto_child("hotkeys", width, 0.f, true)) draw_hotkeys_controls(m, t);
    end_auto_child();
    // Cleared so that a later direct call of draw_hotkeys_controls measures its own space.
    s_hotkey_cols = 0;
}
