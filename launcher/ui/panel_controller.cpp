// The dashboard's controller panel: one card per player with the pad picture, the input source,
// the pad type, the PS1 mouse pairing, Configure and the connection status.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/contracts/launcher_netplay_table.h"
#include "launcher/launcher_binds.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_model_paks.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/controller_view.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_assets.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Zero-based tab of the plain dashboard's button row, kept between frames. The tabbed dashboard
// does not use it and keeps its selection in the model.
int s_player_tab = 0;

// Source 0 means that nothing is assigned to the player; any other value lights the connected dot.
bool has_source(const LauncherModel* m, int p) { return m->settings.player_source[p] != 0; }
bool pad_modes_offered(const LauncherModel* m) { return m->offer_analog; }
bool pad_mode_selectable(const LauncherModel* m) { return m->offer_pad_mode_choice; }
bool netplay_offered(const LauncherModel* m) { return m->netplay_available; }

// Without a profile, or with one that has no analog picture, the generic pad is shown. Otherwise
// the seat's pad mode decides, with 2 giving the digital picture and any other value the analog
// one. The exception is source 1 under a profile without pad modes, which gets the digital picture
// whatever pad_mode holds.
const LauncherTexture& pad_picture(const LauncherModel* m, int seat) {
    if (!m->profile || !m->profile->pad_image_analog) return g_pad;
    if (m->settings.player_source[seat] != 1 || m->profile->pad_mode_count > 0)
        return m->settings.pad_mode[seat] == 2 ? g_pad_digital : g_pad_analog;
    return g_pad_digital;
}

// Only the first card follows the netplay seat: with a guessed local seat of 2 it reads "PLAYER 3
// / NETPLAY", while the second card still reads "PLAYER 2".
void card_eyebrow(const LauncherModel* m, int p) {
    char text[64];
    if (p == 0 && netplay_offered(m))
        std::snprintf(text, sizeof text, "%s %d / %s", tr("PLAYER"), np_guess_local_seat(m) + 1, tr("NETPLAY"));
    else
        std::snprintf(text, sizeof text, "%s %d", tr("PLAYER"), p + 1);
    eyebrow_tracked(text);
}

// The caller supplies the preview text because a paired card shows "PS1 Mouse" there instead of
// the player's source label. EndCombo may run only when BeginCombo returned true, so it stays
// inside the branch.
void source_combo(LauncherModel* m, int p, const char* preview, int mode, float width) {
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##src", preview)) {
        draw_source_selectables(m, p, mode);
        ImGui::EndCombo();
    }
    item_trace("dash_src", true);
}

// Mode passed on to draw_source_selectables: 1 for the first player while the mouse pairing is
// available, else 0. The pad half of a pair uses 2, see pair_pad_combo.
int primary_mode(const LauncherModel* m, int p) { return p == 0 && launcher_model_mouse_pair_available(m) ? 1 : 0; }

// A pair port of 0 means that the pairing is available but not in use. Only the first player's
// card can show a pair.
bool paired_mouse(const LauncherModel* m, int p) {
    return p == 0 && launcher_model_mouse_pair_available(m) && launcher_model_mouse_pair_port(m) != 0;
}

// Two buttons share the width with a 4 pixel gap, so a width of 300 gives 148 each. Ports count
// from 1 here, unlike seats, which count from 0.
void mouse_port_buttons(LauncherModel* m, const LauncherTheme& t, float width) {
    const int port = launcher_model_mouse_pair_port(m);
    const float w = (width - 4.f) / 2.f;
    for (int i = 1; i <= 2; ++i) {
        if (i == 2) ImGui::SameLine(0.f, 4.f);
        char id[24], label[48];
        std::snprintf(id, sizeof id, "mouseport%d", i);
        std::snprintf(label, sizeof label, "%s %d", tr("Mouse in port"), i);
        if (segment_button(id, label, ImVec2(w, 28.f), port == i, true, &t)) {
            launcher_model_set_mouse_pair_port(m, i);
            // Runs after the new port is stored, so that the refresh works from the changed
            // pairing.
            launcher_binds_refresh(m);
        }
        item_trace(id, true);
    }
}

// Source combo for the pad that accompanies the mouse. Its id differs from "##src" because both
// combos appear on the same card.
void pair_pad_combo(LauncherModel* m, int seat, float width) {
    ImGui::SetNextItemWidth(width);
    if (ImGui::BeginCombo("##pairpad", launcher_model_player_src_label(m, seat))) {
        draw_source_selectables(m, seat, 2);
        ImGui::EndCombo();
    }
    item_trace("dash_pairpad", true);
}

void pak_picker_row(LauncherModel* m, int p, float width) {
    // Returns before the spacer, so a player without a pak port leaves no gap at the bottom of the
    // card.
    if (p >= launcher_model_pak_ports(m)) return;
    ImGui::Dummy(ImVec2(0.f, 6.f));
    pak_kind_picker(m, p, width);
    item_trace("dash_pak_kind", true);
}

// Configure and the status line; seat is the player the Configure button opens.
void configure_row(LauncherModel* m, const LauncherTheme& t, int seat, bool connected, float button_w) {
    if (ImGui::Button(tr("Configure"), ImVec2(button_w, 32.f))) launcher_model_open_config(m, seat);
    item_trace("dash_configure", true);
    ImGui::SameLine();
    const char* status = tr(connected ? "connected" : "not assigned");
    // Centres the status in what the button leaves of the row, counting 16 pixels for the dot.
    // With 200 left and a text of 84, text_w is 100 and the cursor moves 50 to the right. When the
    // space is too narrow the status stays at the left.
    const float rest = ImGui::GetContentRegionAvail().x;
    const float text_w = 16.f + ImGui::CalcTextSize(status).x;
    if (rest > text_w) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (rest - text_w) / 2.f);
    // The button is 32 high, so a 16 pixel text line moves down by 8 to sit level with its middle.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (32.f - ImGui::GetTextLineHeight()) / 2.f);
    draw_dot(connected, t.success, t.text_dim);
    ImGui::SameLine();
    ImGui::TextColored(th_vec(connected ? t.success : t.text_dim), "%s", status);
    item_trace(connected ? "dash_connected" : "dash_not_assigned", true);
}

// Card of the plain dashboard, in two layouts: a paired mouse with its pad, or a single source.
// The content depends on begin_auto_child returning true, but end_auto_child is called either way.
void player_card(LauncherModel* m, const LauncherTheme& t, int p) {
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    if (begin_auto_child(id, 0.f, 0.f, true)) {
        card_eyebrow(m, p);
        const float w = ImGui::GetContentRegionAvail().x;
        if (paired_mouse(m, p)) {
            // Read once before the port buttons are drawn, so the whole card keeps to one seat
            // even when a click changes the port in this frame; the picture follows in the next
            // one.
            const int b = launcher_model_mouse_pair_pad_seat(m);
            image_fit_centered(pad_picture(m, b), 120.f, 78.f, w);
            ImGui::Dummy(ImVec2(0.f, 6.f));
            source_combo(m, 0, tr("PS1 Mouse"), 1, w);
            ImGui::Dummy(ImVec2(0.f, 4.f));
            mouse_port_buttons(m, t, w);
            ImGui::Dummy(ImVec2(0.f, 4.f));
            ImGui::TextColored(th_vec(t.text_dim), "%s %d", tr("Controller in port"), b + 1);
            pair_pad_combo(m, b, w);
            if (pad_modes_offered(m) && pad_mode_selectable(m) && has_source(m, b)) pad_mode_selector(m, t, b, w);
            // Configure opens the pad's seat, not the mouse player. The pair counts as connected
            // even when that seat has no source.
            configure_row(m, t, b, true, (w - t.space_s) / 2.f);
        } else {
            image_fit_centered(pad_picture(m, p), 120.f, 78.f, w);
            ImGui::Dummy(ImVec2(0.f, 6.f));
            if (pad_modes_offered(m) && pad_mode_selectable(m) &&
                !launcher_model_source_is_pointer(m->settings.player_source[p])) {
                pad_mode_selector(m, t, p, w);
                ImGui::Dummy(ImVec2(0.f, 6.f));
            }
            source_combo(m, p, launcher_model_player_src_label(m, p), primary_mode(m, p), w);
            ImGui::Dummy(ImVec2(0.f, 4.f));
            configure_row(m, t, p, has_source(m, p), (w - t.space_s) / 2.f);
        }
        // The pak row stays with the card's own player in both layouts, also when the pad of a
        // pair sits on another seat.
        pak_picker_row(m, p, w);
    }
    end_auto_child();
}

// The tabbed card: picture left of the rows when wide, above them when narrow.
void tab_card(LauncherModel* m, const LauncherTheme& t, int p) {
    char id[16];
    std::snprintf(id, sizeof id, "player%d", p);
    if (begin_auto_child(id, 0.f, 0.f, true)) {
        card_eyebrow(m, p);
        const float card_w = ImGui::GetWindowWidth();
        const bool wide = card_w >= 480.f;
        const bool pair = paired_mouse(m, p);
        // Seat whose pad is pictured and configured: the pad's seat for a pair, else the player's
        // own.
        const int seat = pair ? launcher_model_mouse_pair_pad_seat(m) : p;
        if (wide) {
            // The picture and the rows are each wrapped in a group, so that SameLine can set the
            // whole block of rows beside the picture.
            ImGui::BeginGroup();
            image_fit(pad_picture(m, seat), 132.f, 86.f);
            ImGui::EndGroup();
            ImGui::SameLine(0.f, 18.f);
        } else {
            image_fit_centered(pad_picture(m, seat), 120.f, 78.f, ImGui::GetContentRegionAvail().x);
        }
        ImGui::BeginGroup();
        // Measured inside the second group, so in the wide layout the picture's width is already
        // taken off.
        const float w = ImGui::GetContentRegionAvail().x;
        const bool types = pad_modes_offered(m);
        float type_w = 150.f, src_w = 300.f;
        if (wide) {
            // The source combo takes what the 150 pixel type combo leaves, between 80 and 300:
            // with w at 400 and a spacing of 8 it gets 242.
            if (types) src_w = std::max(80.f, std::min(300.f, w - 150.f - t.space_s));
        } else if (types) {
            // Narrow cards split the row 40 to 60: with w at 308 and a spacing of 8 the combos are
            // 120 and 180 wide.
            type_w = (w - t.space_s) * 0.4f;
            src_w = (w - t.space_s) * 0.6f;
        } else {
            src_w = w;
        }
        const int src = m->settings.player_source[p];
        if (types) {
            ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Type"));
            // The offset counts from the group's left edge and equals the type combo's width plus
            // the spacing, which puts "Input" right above the source combo.
            ImGui::SameLine(type_w + t.space_s);
            ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Input"));
            // With a pair this row belongs to the mouse, so its type combo is off; the pad gets
            // its own type combo further down.
            const bool on = pad_mode_selectable(m) && !launcher_model_source_is_pointer(src) && !pair;
            pad_mode_combo(m, p, type_w, on, !pair);
            ImGui::SameLine(0.f, t.space_s);
        } else {
            ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Input"));
        }
        source_combo(m, p, pair ? tr("PS1 Mouse") : launcher_model_player_src_label(m, p), primary_mode(m, p), src_w);
        if (pair) {
            ImGui::Dummy(ImVec2(0.f, 4.f));
            mouse_port_buttons(m, t, types ? type_w + t.space_s + src_w : src_w);
            ImGui::Dummy(ImVec2(0.f, 4.f));
            ImGui::TextColored(th_vec(t.text_dim), "%s %d", tr("Controller in port"), seat + 1);
            // The pad's type combo is the second one on this card, so it needs an id scope of its
            // own to stay apart from the first.
            ImGui::PushID("pairpad");
            if (types) {
                pad_mode_combo(m, seat, type_w, pad_mode_selectable(m) && has_source(m, seat), true);
                ImGui::SameLine(0.f, t.space_s);
            }
            pair_pad_combo(m, seat, src_w);
            ImGui::PopID();
        }
        const char* note = launcher_model_analog_note(m);
        // The note appears only for source 2 with pad mode 1, and only when the model has a text
        // for it.
        if (types && src == 2 && m->settings.pad_mode[p] == 1 && note && note[0]) {
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextColored(th_vec(t.text_dim), "%s", tr(note));
            ImGui::PopTextWrapPos();
        }
        ImGui::Dummy(ImVec2(0.f, 4.f));
        configure_row(m, t, seat, pair || has_source(m, p), wide ? 150.f : (w - t.space_s) / 2.f);
        pak_picker_row(m, p, w);
        ImGui::EndGroup();
    }
    end_auto_child();
    item_trace(id, true);
}

// R1 and L1 step through the tabs unless something else takes the gamepad (Square held, text
// input, an active item or a popup).
int shoulder_step() {
    const ImGuiIO& io = ImGui::GetIO();
    if (dui_text_input_active() || ImGui::IsAnyItemActive() || dui_any_popup_open()) return 0;
    if (io.NavInputs[ImGuiNavInput_Menu] > 0.f) return 0;
    // A down duration of exactly 0 holds only in the frame of the press, so a held button moves
    // one tab and does not run on.
    const bool r1 =
        io.NavInputs[ImGuiNavInput_FocusNext] > 0.f && io.NavInputsDownDuration[ImGuiNavInput_FocusNext] == 0.f;
    const bool l1 =
        io.NavInputs[ImGuiNavInput_FocusPrev] > 0.f && io.NavInputsDownDuration[ImGuiNavInput_FocusPrev] == 0.f;
    // Gives 1, -1 or 0; pressing both in the same frame cancels out.
    return int(r1) - int(l1);
}

}  // namespace

// Zero-based seat taken from a pending netplay launch. Without a model, table or callback, or when
// the call fails, nothing is pending or the slot is negative, the answer is 0, so the card then
// reads as player 1.
int np_guess_local_seat(const LauncherModel* m) {
    if (!m || !m->netplay) return 0;
    if (m->netplay->fill_launch) {
        DravikLauncherCNetplayLaunch launch{};
        if (m->netplay->fill_launch(m->netplay->user, &launch) && launch.pending && launch.local_slot >= 0)
            return launch.local_slot;
    }
    return 0;
}

void draw_player_tabs(LauncherModel* m, const LauncherTheme& t) {
    const int n = launcher_model_player_tabs(m);
    // With no tabs to offer, the first player's card is still drawn, just without the tab row.
    if (n <= 0) {
        begin_auto_container("pc_tab", ImGui::GetContentRegionAvail().x);
        tab_card(m, t, 0);
        end_auto_container();
        return;
    }
    char labels[8][32];
    const char* ptrs[8];
    bool dots[8];
    for (int i = 0; i < n && i < 8; ++i) {
        std::snprintf(labels[i], sizeof labels[i], "%s %d", tr("Player"), i + 1);
        ptrs[i] = labels[i];
        dots[i] = has_source(m, i);
    }
    const int sel = launcher_model_player_tab(m);
    const int got = dui_tab_rows("player_tabs", n, sel, ptrs, dots, ImGui::GetContentRegionAvail().x,
                                 dash_tabs_look(&t), std::min(n, 4), shoulder_step());
    if (got != sel) launcher_model_set_player_tab(m, got);
    item_trace("player_tabs", true);
    begin_auto_container("pc_tab", ImGui::GetContentRegionAvail().x);
    // Asks the model again instead of using got, so the card shows the tab the model really holds
    // after the change above.
    tab_card(m, t, launcher_model_player_tab(m));
    end_auto_container();
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m || m->controllers_hidden) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    if (launcher_model_dashboard_tabbed(m)) {
        draw_player_tabs(m, t);
        return;
    }
    const int n = std::clamp(launcher_model_visible_player_count(m), 1, 8);
    // The player count can shrink between frames, so a selection past the end returns to the first
    // player before it is used as an index.
    if (s_player_tab >= n || s_player_tab < 0) s_player_tab = 0;
    if (n > 1) {
        const float avail = ImGui::GetContentRegionAvail().x;
        // Tabs share the row evenly but stop at 120: eight tabs in 700 pixels get 84 each, two get
        // 120.
        const float w = std::min(120.f, (avail - float(n - 1) * 4.f) / float(n));
        for (int i = 0; i < n; ++i) {
            if (i) ImGui::SameLine(0.f, 4.f);
            char id[16], label[48];
            std::snprintf(id, sizeof id, "ptab%d", i);
            std::snprintf(label, sizeof label, "%s %d", tr("PLAYER"), i + 1);
            // The card is drawn after this loop, so a click already shows the new player in the
            // same frame.
            if (segment_button(id, label, ImVec2(w, 30.f), i == s_player_tab, true, &t)) s_player_tab = i;
        }
        ImGui::Dummy(ImVec2(0.f, t.space_s));
    }
    // The player's controller pak sits beside the card when both fit, else below it.
    const float avail = ImGui::GetContentRegionAvail().x, gap = t.space_m;
    const bool pak = pak_card_shown(m, s_player_tab);
    // Side by side needs at least 300 for each card. With a gap of 16 that starts at 616, and 816
    // available gives two cards of 400; below the limit both take the full width.
    const bool beside = pak && avail >= 600.f + gap;
    const float card_w = beside ? (avail - gap) / 2.f : avail;
    begin_auto_container("pc", card_w);
    player_card(m, t, s_player_tab);
    end_auto_container();
    if (!pak) return;
    if (beside)
        ImGui::SameLine(0.f, gap);
    else
        ImGui::Dummy(ImVec2(0.f, gap));
    // Its own id scope: the Transfer Pak panel draws the same port's card in this frame.
    ImGui::PushID("dash_pak");
    draw_pak_card(m, &t, s_player_tab, card_w);
    ImGui::PopID();
    item_trace("dash_pak_card", true);
}
