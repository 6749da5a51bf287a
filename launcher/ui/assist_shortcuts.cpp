/*
 * Draws the host shortcut tables and the fast-forward controls with ImGui, rebuilt from the
 * launcher model on each call. Both tables share rows: a click on a binding starts a capture in
 * the model, and the button shows a waiting text for as long as the model reports that capture.
 * Fast-forward speed is stored as a whole number of 1/fast_forward_step units and converted for
 * display. cfg_card_assist and draw_assist_binding_editor check has_shortcuts before they draw;
 * the drawing code beneath them relies on that check, because it reads the label array directly.
 */
#include "launcher/ui/assist_shortcuts.h"

#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/controller_view.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_ui.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// The gate for both tables. row_label_text follows game and assist_labels without a test of its
// own, so both must be non-null before rows runs.
bool has_shortcuts(const LauncherModel* m) {
    return m->assist_count > 0 && m->game && m->game->assist_labels;
}

// Changes the wording of headings and notes; the rows and the bindings are the same either way.
bool assist_title(const LauncherModel* m) { return m->game && m->game->offer_assist_tools; }

// Units per 1.0x, held to at least 1 so that the divisions by it are defined. With a step of 10, a
// stored speed of 25 means 2.5x. A result of 1 hides the fast-forward section.
int ff_scale(const LauncherModel* m) { return std::max(1, m->fast_forward_step); }

const char* row_label_text(const LauncherModel* m, int row) {
    const char* l = m->game->assist_labels[row];
    return l ? l : "";
}

// A code of 0 or less is unbound. SDL returns an empty name for a scancode it can't name, and that
// shows as unbound as well.
void key_text(int code, char* out, size_t size) {
    const char* name = code > 0 ? SDL_GetScancodeName(SDL_Scancode(code)) : nullptr;
    std::snprintf(out, size, "%s", name && name[0] ? name : tr("(unbound)"));
}

void pad_text(const LauncherModel* m, int value, char* out, size_t size) {
    char label[96];
    settings_pad_label(value, label, sizeof label);
    // On PSX titles the values 1 to 999 are single-button bindings, which fire with Select held,
    // so the label says so. draw_assist_pad_chord_hint tests the same range, and the two must
    // agree.
    if (launcher_binds_is_psx(m) && value >= 1 && value <= 999)
        std::snprintf(out, size, "select + %s", label);
    else
        std::snprintf(out, size, "%s", label);
}

void hidden_note(const LauncherModel* m, const LauncherTheme& t) {
    ImGui::PushTextWrapPos(0.f);
    // Input source 2 is a gamepad. If it is already chosen, the column can only be hidden because
    // no connected pad matched, so the note asks for the pad rather than for a change of source.
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       tr(m->settings.player_source[0] == 2
                              ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                              : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    ImGui::PopTextWrapPos();
}

// assist_capture is tested as well as capture_active, so a capture of another kind with the same
// index does not make a row here look armed.
bool shortcut_armed(const LauncherModel* m, int row, bool pad) {
    return m->capture_active && m->assist_capture && m->capture_index == row && m->capture_pad == pad;
}

// Fills the body of a table the caller has begun. pad_col must be the value the caller used for
// its column count, since column 2 exists only then. The wait texts differ because the two tables
// have different button widths.
void rows(LauncherModel* m, bool pad_col, float button_w, const char* key_wait, const char* pad_wait) {
    // Stops at 16 rows whatever assist_count says; the hint and the reset loop below use the same
    // limit.
    for (int row = 0; row < std::min(m->assist_count, 16); ++row) {
        ImGui::PushID(row);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(tr(row_label_text(m, row)));
        ImGui::TableSetColumnIndex(1);
        ImGui::PushID("key");
        char text[128];
        if (shortcut_armed(m, row, false))
            std::snprintf(text, sizeof text, "%s", tr(key_wait));
        else
            key_text(m->settings.assist_key[row], text, sizeof text);
        // ImGui takes the widget's identity from the part after "###" and does not show it. The
        // visible text changes from a key name to the waiting text while the button stays the same
        // widget. The size passed leaves room for the final null.
        std::strncat(text, "###k", sizeof text - std::strlen(text) - 1);
        if (ImGui::Button(text, ImVec2(button_w, 0.f))) launcher_model_begin_assist_capture(m, row, 0);
        ImGui::PopID();
        if (pad_col) {
            ImGui::TableSetColumnIndex(2);
            ImGui::PushID("pad");
            if (shortcut_armed(m, row, true))
                std::snprintf(text, sizeof text, "%s", tr(pad_wait));
            else
                pad_text(m, m->settings.assist_pad[row], text, sizeof text);
            // The buffer is reused from the keyboard cell; both branches above overwrite it from
            // the start, so nothing of the key's label remains.
            std::strncat(text, "###p", sizeof text - std::strlen(text) - 1);
            if (ImGui::Button(text, ImVec2(button_w, 0.f))) launcher_model_begin_assist_capture(m, row, 1);
            ImGui::PopID();
        }
        ImGui::PopID();
    }
}

void listening(const LauncherModel* m, const LauncherTheme& t) {
    if (m->capture_active && m->assist_capture)
        ImGui::TextColored(th_vec(t.warning), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

// Both limits are turned into speeds, the input is clamped, then scaled and rounded. With a step
// of 10 and limits 10 and 50, typing 2.34 stores 23 and typing 7 stores 50. NaN and infinity are
// refused first, since they have no usable rounding. Clamping before the conversion keeps a huge
// typed value from overflowing the int.
void assist_set_ff_speed(LauncherModel* m, double speed) {
    if (!m || !std::isfinite(speed)) return;
    const double scale = ff_scale(m);
    const double lo = m->fast_forward_min / scale, hi = m->fast_forward_max / scale;
    m->settings.fast_forward_speed = int(std::lround(std::clamp(speed, lo, hi) * scale));
}

bool assist_pad_column_available(const LauncherModel* m) {
    if (!m) return false;
    // Titles other than PSX show the column whether or not a pad is connected.
    if (!launcher_binds_is_psx(m)) return true;
    if (m->settings.player_source[0] != 2) return false;
    for (int i = 0; i < g_pad_count && i < 8; ++i) {
        // Player 1's pad is accepted by joystick id or by GUID. SDL gives a reconnected pad a new
        // instance id, so the GUID still finds it; with a pad_device of 0 the GUID is the one way
        // to match.
        if (m->pad_device[0] != 0 && g_pads[i].joystick_id == m->pad_device[0]) return true;
        if (m->pad_guid[0][0] && std::strcmp(g_pads[i].guid, m->pad_guid[0]) == 0) return true;
    }
    return false;
}

void draw_assist_pad_chord_hint(const LauncherModel* m, const LauncherTheme& t) {
    if (!m || !launcher_binds_is_psx(m)) return;
    bool single = false;
    // One single-button binding among the rows is enough to show the hint, and it is shown once.
    // Chords and unbound rows do not count.
    for (int row = 0; row < std::min(m->assist_count, 16); ++row)
        single |= m->settings.assist_pad[row] >= 1 && m->settings.assist_pad[row] <= 999;
    if (!single) return;
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       tr("Single-button shortcuts fire with Select held; capture two buttons together for a chord "
                          "without Select."));
    ImGui::PopTextWrapPos();
}

// Needs a non-null model for which has_shortcuts holds; it makes no check itself.
void draw_controller_assist_shortcuts(LauncherModel* m, const LauncherTheme& t) {
    const bool at = assist_title(m);
    ImGui::TextColored(th_vec(t.accent), "%s", tr(at ? "ASSIST SHORTCUTS" : "HOST SHORTCUTS"));
    ImGui::SameLine();
    ImGui::TextColored(th_vec(t.text_dim), "%s", tr(at ? "(global; requires Assist Tools)" : "(keyboard and controller)"));
    const int scale = ff_scale(m);
    if (scale > 1) {
        dui_separator_text(tr("FAST FORWARD"));
        // The slider edits a copy, and the setting is written only when ImGui reports a change.
        // Drawing alone therefore can't shift the stored value through rounding.
        float speed = float(m->settings.fast_forward_speed) / float(scale);
        ImGui::SetNextItemWidth(220.f);
        if (ImGui::SliderFloat("##ff_slider", &speed, float(m->fast_forward_min) / float(scale),
                               float(m->fast_forward_max) / float(scale), "%.1fx"))
            assist_set_ff_speed(m, speed);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", tr("Set fast-forward speed in 0.1 steps. Music and sound also speed up. Normal play "
                                       "remains at the original speed."));
        ImGui::SameLine();
        // Read again after the slider, so the number box shows a drag in the same frame.
        double typed = double(m->settings.fast_forward_speed) / scale;
        ImGui::SetNextItemWidth(120.f);
        if (ImGui::InputDouble(tr("Speed"), &typed, 0.1, 1.0, "%.1f")) assist_set_ff_speed(m, typed);
        item_trace("ff_speed_input", true);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", tr("Enter a target speed from 1.0x to 5.0x. Actual speed depends on your PC."));
        for (int n = 2; n <= 5; ++n) {
            if (n > 2) ImGui::SameLine();
            char label[16];
            std::snprintf(label, sizeof label, "%dx", n);
            if (ImGui::Button(label)) m->settings.fast_forward_speed = n * scale;
            char trace[24];
            std::snprintf(trace, sizeof trace, "ff_preset_%d", n);
            item_trace(trace, true);
            if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select this fast-forward speed preset."));
        }
        const char* modes[2] = {tr("Hold"), tr("Toggle")};
        // The index follows the order of modes: 0 is Hold and 1 is Toggle.
        int mode = m->settings.fast_forward_toggle ? 1 : 0;
        if (ImGui::Combo(tr("Shortcut mode"), &mode, modes, 2)) m->settings.fast_forward_toggle = mode;
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", tr("Hold: fast-forward while pressed. Toggle: press once to start and again to stop."));
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextUnformatted(tr("Target speed: 1.0x to 5.0x in 0.1 steps. Actual speed depends on hardware. "
                                  "Fast-forward Toggle always switches on/off independently."));
        ImGui::PopTextWrapPos();
    }
    // Asked once and used for the column count, the headers, the cells and the note below, so a
    // table is not begun with one layout and filled with another.
    const bool pad_col = assist_pad_column_available(m);
    if (ImGui::BeginTable("controller_assist_binds", pad_col ? 3 : 2,
                          ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthStretch, 1.1f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthStretch, 1.f);
        if (pad_col) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthStretch, 1.f);
        ImGui::TableHeadersRow();
        // A negative width makes ImGui stretch the button to the right edge of its cell, which
        // suits these stretching columns; the editor's fixed columns use 170.
        rows(m, pad_col, -1.f, "[ key... ]", "[ button... ]");
        ImGui::EndTable();
    }
    if (pad_col)
        draw_assist_pad_chord_hint(m, t);
    else
        hidden_note(m, t);
    listening(m, t);
}

// For a player other than the first, the same card is drawn greyed out under a note, and the
// answer is still true. False means that nothing was drawn.
bool cfg_card_assist(LauncherModel* m, const LauncherTheme& t, int player) {
    if (!m || !has_shortcuts(m)) return false;
    begin_auto_child("cfg_assist_binds", 0.f, 0.f, true);
    if (player != 0) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Host shortcuts fire from Player 1's controller."));
        item_trace("assist_other_player_note", true);
        ImGui::Dummy(ImVec2(0.f, 4.f));
    }
    ImGui::BeginDisabled(player != 0);
    draw_controller_assist_shortcuts(m, t);
    ImGui::EndDisabled();
    end_auto_child();
    return true;
}

void draw_assist_binding_editor(LauncherModel* m, const LauncherTheme& t) {
    if (!m || !has_shortcuts(m)) return;
    const bool at = assist_title(m);
    ImGui::TextColored(th_vec(t.accent), "%s", tr(at ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    ImGui::TextColored(th_vec(t.text_dim), "%s",
                       tr(at ? "Global controls; they only operate while Assist Tools is enabled."
                             : "Press a controller button or chord."));
    const bool pad_col = assist_pad_column_available(m);
    if (ImGui::BeginTable("assist_binds", pad_col ? 3 : 2, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
        ImGui::TableSetupColumn(tr("Action"), ImGuiTableColumnFlags_WidthFixed, 150.f);
        ImGui::TableSetupColumn(tr("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180.f);
        if (pad_col) ImGui::TableSetupColumn(tr("Controller"), ImGuiTableColumnFlags_WidthFixed, 180.f);
        ImGui::TableHeadersRow();
        rows(m, pad_col, 170.f, "[ press a key... ]", "[ press a button... ]");
        ImGui::EndTable();
    }
    if (pad_col)
        draw_assist_pad_chord_hint(m, t);
    else
        hidden_note(m, t);
    if (ImGui::Button(tr(at ? "Reset Assist Controls" : "Reset Host Shortcuts"))) {
        // The reset comes first because the loop reads the key settings afterwards and passes them
        // on to the binds, row by row.
        launcher_model_reset_assist_bindings(m);
        for (int row = 0; row < std::min(m->assist_count, 16); ++row)
            launcher_binds_set_assist_key(m, row, m->settings.assist_key[row]);
    }
    listening(m, t);
}
