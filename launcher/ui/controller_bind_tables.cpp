// The binding tables of the Controller view: the PS1 key and pad grids and the other consoles'
// table with its Auto Map, and the text of a gamepad binding value.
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
#include "launcher/ui/controller_view_internal.h"

namespace {

// Draws the binding tables in immediate mode, rebuilding them each frame from the labels held in
// LauncherModel. controller_bind_table picks one of three tables for the player, and each table
// hands bind_grid a lambda that draws one slot's button. A click does not bind anything itself: it
// starts a capture on the model, and later frames read the capture fields back to show which slot
// is waiting. Auto Map and the saved message keep their state in file-level variables, so one of
// each exists for all players. The settings_pad functions at the end turn a stored pad value into
// text without touching the model.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// Maps a cell's position to a button index for both PS1 tables. Cells fill downwards, so with
// three columns of eight rows the first column shows 0, 1, 2, 3, 16, 17, 18, 19. Each index from 0
// to 23 must stand here once, since bind_grid also uses it as the cell's ImGui id.
constexpr int kPsxGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

// Row names of the profiles whose record carries no button table, in their stores' row order.
const char* fallback_bind_name(const char* id, int bind) {
    static const char* const kN64[] = {
        "A", "B",    "Z",      "Start",  "D-Pad Up", "D-Pad Down", "D-Pad Left", "D-Pad Right", "L",
        "R", "C-Up", "C-Down", "C-Left", "C-Right",  "Stick Up",   "Stick Down", "Stick Left",  "Stick Right"};
    static const char* const kGenesis[] = {"Up", "Down",  "Left", "Right", "A", "B",
                                           "C",  "Start", "X",    "Y",     "Z", "Mode"};
    static const char* const kNes[] = {"Up", "Down", "Left", "Right", "A", "B", "Start", "Select"};
    static const char* const kSnes[] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
    static const char* const kGba[] = {"Up", "Down", "Left", "Right", "A", "B", "L", "R", "Start", "Select"};
    // The tables differ in length, so the size is taken from the array passed in: index 8 in the
    // eight-entry kNes gives "?". Only the upper end is checked here; bind_name has already turned
    // negative indices away.
    const auto pick = [bind](const auto& table) { return bind < int(std::size(table)) ? table[bind] : "?"; };
    const std::string_view v = id ? id : "";
    if (v == "n64") return pick(kN64);
    if (v == "genesis") return pick(kGenesis);
    if (v == "nes" || v == "gb" || v == "gbc") return pick(kNes);
    if (v == "gba") return pick(kGba);
    // A null id and each id not matched above end up with this table.
    return pick(kSnes);
}

// Gives "?" for an index the profile does not have, so the PS1 tables can loop over all 24 without
// checking the count first. A profile with no button table of its own falls back to the fixed
// names.
const char* bind_name(const LauncherModel* m, int bind) {
    if (!m->profile || bind < 0 || bind >= m->profile->pad_button_count || bind > 23) return "?";
    if (!m->profile->pad_buttons) return fallback_bind_name(m->profile->id, bind);
    return m->profile->pad_buttons[bind].name;
}

// True when the label occurs more than once among the player's 24 primary and 24 alternate labels.
// A d-pad direction and the same left-stick direction on one key are a pair, not a clash: the
// default keys drive both.
bool duplicate_label(const LauncherModel* m, int p, const char* label) {
    // Unbound slots share the same text, so without this test two empty slots would count as a
    // clash.
    if (!label[0] || std::strcmp(label, "(unbound)") == 0 || std::strcmp(label, "None") == 0) return false;
    // Folds 16-19 onto 0-3 and leaves other indices alone, so 18 and 2 compare as the same
    // direction.
    auto direction = [](int b) { return b >= 16 && b <= 19 ? b - 16 : b; };
    // Remembers the first button that carries the label; later matches are compared with it. A key
    // on 0 and 16 passes as a pair, a key on 0 and 5 is a clash, and a key in both slots of one
    // button is a clash too, because first == b.
    int first = -1;
    for (int b = 0; b < 24; ++b)
        for (const char* bound : {m->key_label[p][b], m->alt_key_label[p][b]}) {
            if (std::strcmp(bound, label) != 0) continue;
            if (first < 0)
                first = b;
            else if (first == b || direction(first) != direction(b))
                return true;
        }
    return false;
}

// Names the buttons that share the label with the hovered slot, leaving out that slot itself. The
// button's other slot still counts: hovering the primary of button 4 skips its primary but lists
// button 4 if its alternate has the same label. Direction pairs are not filtered here, so they
// appear in the list as well.
void also_bound_list(const LauncherModel* m, int p, int bind, int slot, const char* label, char* out, size_t size) {
    std::string list;
    for (int b = 0; b < 24; ++b) {
        const bool prim = std::strcmp(m->key_label[p][b], label) == 0 && (slot == 1 || b != bind);
        const bool alt = std::strcmp(m->alt_key_label[p][b], label) == 0 && (slot == 0 || b != bind);
        if (!prim && !alt) continue;
        if (!list.empty()) list += ", ";
        list += bind_name(m, b);
    }
    // Keeps the list within the 176-byte buffer that the tooltip code passes.
    if (list.size() > 160) list.resize(160);
    std::snprintf(out, size, "%s", list.c_str());
}

// Counts the colours it pushes so that the pop matches exactly; an uneven count would leak a style
// into the widgets that follow. The warning colour wins over the muted one when both are asked
// for.
bool waiting_button(const LauncherTheme& t, const char* text, const ImVec2& size, bool waiting, bool warn, bool muted) {
    int colours = 0;
    if (waiting) {
        ImGui::PushStyleColor(ImGuiCol_Button, th_vec(t.highlight));
        ++colours;
    }
    if (warn) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_vec(t.warning));
        ++colours;
    } else if (muted) {
        ImGui::PushStyleColor(ImGuiCol_Text, th_vec(t.text_dim));
        ++colours;
    }
    const bool clicked = ImGui::Button(text, size);
    ImGui::PopStyleColor(colours);
    return clicked;
}

const char* map_all_suffix(const LauncherModel* m) { return m->map_all_active ? " — Map All" : ""; }

// A binding grid of every console: `count` cells filled column by column, each the name of button
// `order[k]` (or k without an order) and `slots` buttons from `label_w` on, which
// `draw_slot(bind, slot)` draws.
struct BindGrid {
    const char* id;
    int count, cols, slots;
    // Distance from the cell's left edge to its first button, so it has to exceed the widest name
    // or the button would cover the text.
    float label_w;
    bool dim_names;
    // Null for natural order, otherwise at least `count` entries.
    const int* order;
};

// Calls draw_slot inside the button's own id scope, so the lambdas can reuse short ids such as
// "###s0" in each cell. EndTable may only follow a BeginTable that returned true, hence the early
// return.
template <class DrawSlot>
void bind_grid(const LauncherModel* m, const LauncherTheme& t, const BindGrid& g, DrawSlot&& draw_slot) {
    if (g.count <= 0 || !ImGui::BeginTable(g.id, g.cols, ImGuiTableFlags_SizingFixedFit)) return;
    // Rounds up so that the last column may be short: 18 buttons in 4 columns need 5 rows.
    const int rows = (g.count + g.cols - 1) / g.cols;
    for (int r = 0; r < rows; ++r) {
        ImGui::TableNextRow();
        for (int c = 0; c < g.cols; ++c) {
            ImGui::TableSetColumnIndex(c);
            // Walks down the columns although ImGui is filled row by row. With 18 buttons, 4
            // columns and 5 rows, row 3 of column 3 gives 3 + 15 = 18, which is past the end, and
            // the cell stays empty.
            const int k = r + c * rows;
            if (k >= g.count) continue;
            const int bind = g.order ? g.order[k] : k;
            ImGui::PushID(bind);
            const float x0 = ImGui::GetCursorPosX();
            ImGui::AlignTextToFramePadding();
            if (g.dim_names)
                ImGui::TextColored(th_vec(t.text_dim), "%s", bind_name(m, bind));
            else
                ImGui::TextUnformatted(bind_name(m, bind));
            ImGui::SameLine();
            // Sets a fixed offset after the name, so the buttons line up whatever the length of
            // the text before them.
            ImGui::SetCursorPosX(x0 + g.label_w);
            for (int slot = 0; slot < g.slots; ++slot) {
                if (slot) ImGui::SameLine(0.f, 6.f);
                draw_slot(bind, slot);
            }
            ImGui::PopID();
        }
    }
    ImGui::EndTable();
}

// The player index is zero-based for the model's arrays, while the launcher_binds calls take it as
// p + 1.
void psx_key_table(LauncherModel* m, const LauncherTheme& t, int p) {
    ImGui::TextColored(th_vec(t.accent), tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    const char* hint = tr("(click to rebind, right-click to clear; yellow = bound more than once)");
    char hint_line[160];
    std::snprintf(hint_line, sizeof hint_line, "  %s", hint);
    ImGui::SameLine(0.f, 0.f);
    // The hint follows the heading if it fits in the rest of the line; otherwise it moves to a
    // line of its own and wraps.
    if (ImGui::CalcTextSize(hint_line).x <= ImGui::GetContentRegionAvail().x) {
        ImGui::TextColored(th_vec(t.text_dim), "%s", hint_line);
    } else {
        ImGui::NewLine();
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.text_dim), "%s", hint);
        ImGui::PopTextWrapPos();
    }
    float label_w = 90.f;
    for (int b = 0; b < 24; ++b) label_w = std::max(label_w, ImGui::CalcTextSize(bind_name(m, b)).x + 20.f);
    // Two 112-pixel buttons, the name, the 6-pixel gap between slots and 16 pixels of spacing.
    // With the minimum name width of 90 a cell takes 336, so 1010 pixels of room give int(1016 /
    // 336) = 3 columns.
    const float cell_w = 224.f + label_w + 6.f + 16.f;
    const int cols = std::clamp(int((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 3);
    // Keyboard, pad and assist captures share the same model fields. The extra flags keep this
    // table from marking a slot for a capture that belongs to another one.
    const bool key_armed = m->capture_active && !m->capture_pad && !m->assist_capture;
    bind_grid(m, t, {"psx_key_binds", 24, cols, 2, label_w, false, kPsxGamepadBindOrder}, [&](int bind, int slot) {
        const char* label = slot ? m->alt_key_label[p][bind] : m->key_label[p][bind];
        // Compares with the untranslated text, because the model's labels are tested before tr is
        // applied for display.
        const bool bound = label[0] && std::strcmp(label, "(unbound)") != 0;
        const bool waiting = key_armed && m->capture_index == bind && m->capture_alt == slot;
        const bool dup = bound && duplicate_label(m, p, label);
        // ImGui takes the id only from "###" onwards, so the button stays the same widget while
        // its visible text changes between key name and prompt.
        char text[96];
        if (waiting)
            std::snprintf(text, sizeof text, "%s###s%d", tr("[ press... ]"), slot);
        else if (slot == 1 && !bound)
            std::snprintf(text, sizeof text, "-###s%d", slot);
        else
            std::snprintf(text, sizeof text, "%s###s%d", bound ? label : tr("(unbound)"), slot);
        if (waiting_button(t, text, ImVec2(112.f, 0.f), waiting, dup && !waiting, slot == 1 && !bound)) {
            // A click asks for this one slot, so a Map All in progress is dropped before the new
            // capture starts.
            m->map_all_active = false;
            launcher_model_begin_capture_slot(m, bind, slot);
        }
        char trace[32];
        std::snprintf(trace, sizeof trace, "bind_%d_%d", bind, slot);
        item_trace(trace, true);
        // Right-click clears the slot by storing 0. It is ignored while a key or hotkey capture
        // runs, when the mouse button may be the input being captured.
        if (bound && !key_armed && !m->hotkey_capture && ImGui::IsItemHovered() &&
            ImGui::IsMouseReleased(ImGuiMouseButton_Right))
            launcher_binds_set_button_slot(m, p + 1, bind, slot, 0);
        if (!waiting && ImGui::IsItemHovered()) {
            const char* which = tr(slot ? "Alternate" : "Primary");
            const char* shown = bound ? label : tr("(unbound)");
            if (dup) {
                char others[176];
                also_bound_list(m, p, bind, slot, label, others, sizeof others);
                ImGui::SetTooltip(tr("%s bind: %s\nAlso bound to: %s\nClick to rebind (key or mouse button), "
                                     "right-click to clear"),
                                  which, shown, others);
            } else {
                ImGui::SetTooltip(tr("%s bind: %s\nClick to rebind (key or mouse button), right-click to clear"), which,
                                  shown);
            }
        }
    });
    if (ImGui::Button(tr("Map All Bindings"))) launcher_model_begin_map_all(m);
    item_trace("map_all", true);
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    // The profiles row begins with SameLine, so it has to follow the reset button directly.
    kb_profiles_row(m, t, p);
    if (key_armed) {
        const int bind = m->capture_index;
        ImGui::TextColored(th_vec(t.warning), tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                           tr(m->capture_alt == 1 ? "an alternate key / mouse button" : "a key"),
                           bind >= 0 && bind <= 23 ? bind_name(m, bind) : "?", map_all_suffix(m));
        item_trace("bind_capture_prompt", true);
    }
    kb_profiles_note_line(t);
}

// ImGui time in seconds until which the saved message shows. It is shared by all players, and 0
// hides it.
double s_profile_saved_until = 0.0;

void psx_pad_table(LauncherModel* m, const LauncherTheme& t, int p) {
    ImGui::TextColored(th_vec(t.accent), tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    float label_w = 90.f;
    for (int b = 0; b < 24; ++b) label_w = std::max(label_w, ImGui::CalcTextSize(bind_name(m, b)).x + 20.f);
    // One 140-pixel button, the name and 16 pixels of spacing: at least 246, so 760 pixels of room
    // give int(766 / 246) = 3 columns.
    const float cell_w = 140.f + label_w + 16.f;
    const int cols = std::clamp(int((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 3);
    const bool pad_armed = m->capture_active && m->capture_pad && !m->assist_capture;
    const uint32_t pad = m->pad_device[p] > 0 ? uint32_t(m->pad_device[p]) : 0u;
    // If a pad input is already held when a capture starts, the capture is told to wait for its
    // release, so the held button is not taken as the answer. Call it after the capture has begun.
    // Without a device (pad 0) it changes nothing.
    auto release_check = [&] {
        if (pad && !launcher_input_gamepad_at_rest(pad)) m->capture_await_release = true;
    };
    bind_grid(m, t, {"psx_pad_binds", 24, cols, 1, label_w, true, kPsxGamepadBindOrder}, [&](int bind, int) {
        const bool waiting = pad_armed && m->capture_index == bind;
        char label[96];
        dui_psx_pad_source_names(m->pad_label[p][bind], label, sizeof label);
        // Has room for a full 95-character label plus "###pb". A cut-off suffix would change the
        // button's id.
        char text[112];
        if (waiting)
            std::snprintf(text, sizeof text, "%s###pb",
                          tr(m->capture_await_release ? "[ release button... ]" : "[ press a button... ]"));
        else
            std::snprintf(text, sizeof text, "%s###pb", label[0] ? label : tr("(unbound)"));
        if (waiting_button(t, text, ImVec2(140.f, 0.f), waiting, false, false)) {
            m->map_all_active = false;
            m->capture_await_release = false;
            launcher_model_begin_pad_capture(m, bind);
            release_check();
        }
        char trace[32];
        std::snprintf(trace, sizeof trace, "padbind_%d", bind);
        item_trace(trace, true);
    });
    if (ImGui::Button(tr("Map All Bindings"))) {
        launcher_model_begin_map_all(m);
        release_check();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    // The cursor stands at the start of a fresh line here, so available width plus cursor position
    // is the right edge of the content. Below 620 the save button gets its own line; otherwise it
    // sits flush right, at 680 for an edge of 800.
    const float right = ImGui::GetWindowContentRegionMax().x;
    if (ImGui::GetContentRegionAvail().x + ImGui::GetCursorPosX() < 620.f)
        ImGui::NewLine();
    else
        ImGui::SameLine(right - 120.f);
    if (ImGui::Button(tr("Save Profile"), ImVec2(120.f, 0.f))) {
        launcher_binds_save_psx_gamepad(m, p + 1);
        s_profile_saved_until = ImGui::GetTime() + 2.5;
    }
    if (ImGui::GetTime() < s_profile_saved_until)
        ImGui::TextColored(th_vec(t.accent), "%s", tr("Input Profile Saved!"));
    if (pad_armed) {
        const int bind = m->capture_index;
        if (m->capture_await_release)
            ImGui::TextColored(th_vec(t.warning), tr("Release Button (Esc cancels, Backspace unbinds)%s"),
                               map_all_suffix(m));
        else
            ImGui::TextColored(th_vec(t.warning), tr("Map an input to %s (Esc cancels, Backspace unbinds)%s"),
                               bind >= 0 && bind <= 23 ? bind_name(m, bind) : "?", map_all_suffix(m));
    }
}

// Auto Map of the other consoles' table: the next button to arm (-1 when not running) and its player.
int s_automap_i = -1, s_automap_player = 0;

// The other consoles' table: keys (two slots on the Game Boy), and for a gamepad player on a
// console whose store keeps pad binds, the pad's binds (two slots on the GBA).
void generic_bind_table(LauncherModel* m, const LauncherTheme& t, int p) {
    // Runs before any label is read, so the table below draws from the refreshed model.
    launcher_binds_refresh(m);
    const bool gba = controller_profile_is(m, "gba");
    const bool pad_binds = gba || controller_profile_is(m, "snes") || controller_profile_is(m, "n64") || controller_profile_is(m, "genesis");
    const int key_slots = controller_profile_is(m, "gb") || controller_profile_is(m, "gbc") ? 2 : 1;
    // A gamepad player without a pad GUID, or on a console outside pad_binds, gets the keyboard
    // slots instead.
    const bool on_pad = pad_binds && m->settings.player_source[p] == 2 && m->pad_guid[p][0];
    const int pad_slots = gba ? 2 : 1;
    ImGui::TextColored(th_vec(t.accent), tr(pad_binds ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                       p + 1);
    // The label arrays are indexed by button, and 24 is the range used throughout these tables.
    const int count = std::clamp(launcher_model_active_button_count(m, p), 0, 24);
    float label_w = 70.f;
    for (int b = 0; b < count; ++b) label_w = std::max(label_w, ImGui::CalcTextSize(bind_name(m, b)).x + 20.f);
    const int slots = on_pad ? pad_slots : key_slots;
    const float slot_w = slots == 2 ? 118.f : 160.f;
    // The gap counts only between slots. With a 70-pixel name, one slot needs 70 + 160 + 16 = 246
    // and two need 70 + 236 + 6 + 16 = 328.
    const float cell_w = label_w + slots * slot_w + (slots - 1) * 6.f + 16.f;
    const int cols = std::clamp(int((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 4);
    const bool armed = m->capture_active && !m->assist_capture;
    bind_grid(m, t, {"binds", count, cols, slots, label_w, false, nullptr}, [&](int bind, int slot) {
        const char* label = on_pad ? (slot ? m->alt_pad_label[p][bind] : m->pad_label[p][bind])
                                   : (slot ? m->alt_key_label[p][bind] : m->key_label[p][bind]);
        // Matching capture_pad against on_pad keeps a key capture from lighting up a pad slot of
        // the same index.
        const bool waiting = armed && m->capture_pad == on_pad && m->capture_index == bind && m->capture_alt == slot;
        char text[96];
        if (waiting)
            std::snprintf(text, sizeof text, "%s###g%d", tr(on_pad ? "[ press a button... ]" : "[ press a key... ]"),
                          slot);
        else
            std::snprintf(text, sizeof text, "%s###g%d", label[0] ? label : tr("(unbound)"), slot);
        if (waiting_button(t, text, ImVec2(slot_w, 0.f), waiting, false, false)) {
            if (on_pad) {
                launcher_model_begin_pad_capture(m, bind);
                // The pad call takes no slot argument, so the chosen slot is written after it.
                m->capture_alt = slot;
            } else {
                launcher_model_begin_capture_slot(m, bind, slot);
            }
        }
        if (gba && on_pad && !waiting && ImGui::IsItemHovered())
            ImGui::SetTooltip(tr("%s binding. Both inputs can be used independently."),
                              tr(slot ? "Alternate" : "Primary"));
        char trace[32];
        std::snprintf(trace, sizeof trace, "gbind_%d_%d", bind, slot);
        item_trace(trace, true);
    });
    // Auto Map: arms each button in turn once the previous capture has ended.
    const bool running = s_automap_i >= 0 && s_automap_player == p;
    // Advances the run by at most one step per frame. s_automap_i is already one past the button
    // being captured, because it is raised as soon as that button is armed.
    if (running) {
        const uint32_t pad = m->pad_device[p] > 0 ? uint32_t(m->pad_device[p]) : 0u;
        // A pad still held from the previous step would be read as the answer to the next one, so
        // arming waits for it to rest. Keyboard runs and a missing device skip the wait.
        const bool pad_resting = !on_pad || !pad || launcher_input_gamepad_at_rest(pad);
        // Escape ends the run: seen by the interface between steps, or by the capture during one.
        if (launcher_capture_take_escape() || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
            s_automap_i = -1;
            launcher_model_cancel_capture(m);
        } else if (!m->capture_active && !m->hotkey_capture && !m->camera_capture) {
            // Reached only when no capture is active, so the run ends after the last button's
            // capture and not when it is armed. With 12 buttons the index becomes 12 on arming
            // button 11, and the next idle frame stops the run. A count of 0 stops at once.
            if (s_automap_i >= count) {
                s_automap_i = -1;
            } else if (pad_resting) {
                if (on_pad)
                    launcher_model_begin_pad_capture(m, s_automap_i);
                else
                    launcher_model_begin_capture_slot(m, s_automap_i, 0);
                ++s_automap_i;
            }
        }
    }
    // Tested again because the block above may have ended the run in this same frame; the normal
    // buttons are then drawn below.
    if (s_automap_i >= 0 && s_automap_player == p) {
        // After button 0 is armed the index is 1, which shows as step 1 and names button 0. The
        // clamp covers the frames before the first arming, when the index is still 0.
        const int step = std::clamp(s_automap_i, 1, std::max(count, 1));
        const uint32_t pad = m->pad_device[p] > 0 ? uint32_t(m->pad_device[p]) : 0u;
        if (on_pad && pad && !m->capture_active && !launcher_input_gamepad_at_rest(pad))
            ImGui::TextColored(th_vec(t.warning), "%s", tr("Auto Map - release the controller to continue"));
        else
            ImGui::TextColored(th_vec(t.accent), tr("Auto Map %d/%d - press %s%s"), step, count, bind_name(m, step - 1),
                               on_pad ? tr(" on the controller") : "");
        if (ImGui::Button(tr("Cancel Auto Map"))) {
            s_automap_i = -1;
            launcher_model_cancel_capture(m);
        }
        ImGui::SameLine();
        if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
        return;
    }
    if (ImGui::Button(tr("Auto Map All"))) {
        launcher_capture_take_escape();  // an earlier cancel elsewhere does not end this run
        // Only marks the run as started; the first button is armed on the next frame that draws
        // this player's table.
        s_automap_i = 0;
        s_automap_player = p;
    }
    item_trace("auto_map", count > 0);
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    if (armed) ImGui::TextColored(th_vec(t.warning), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

// Source 2 alone does not select the PS1 pad table: the player also needs a pad GUID, otherwise
// the keyboard table is shown.
void controller_bind_table(LauncherModel* m, const LauncherTheme& t, int p) {
    if (launcher_binds_is_psx(m)) {
        if (m->settings.player_source[p] == 2 && m->pad_guid[p][0])
            psx_pad_table(m, t, p);
        else
            psx_key_table(m, t, p);
    } else {
        generic_bind_table(m, t, p);
    }
}

// Swaps SDL's names for the PlayStation ones where they differ and passes the others through. SDL
// returns null for a button it does not know, which becomes "button". The caller must not free the
// result.
const char* settings_pad_button_label(int button) {
    const char* n = SDL_GameControllerGetStringForButton(SDL_GameControllerButton(button));
    if (!n) return "button";
    if (std::strcmp(n, "back") == 0) return "select";
    if (std::strcmp(n, "leftstick") == 0) return "l3";
    if (std::strcmp(n, "rightstick") == 0) return "r3";
    if (std::strcmp(n, "leftshoulder") == 0) return "l1";
    if (std::strcmp(n, "rightshoulder") == 0) return "r1";
    return n;
}

// Decodes one integer by range: 0 and below is unbound, 1-99 a button, 100-999 half of an axis,
// and 1000 upwards a combination of buttons. The text is built in a 96-byte buffer first, so a
// long combination is cut there even if `out` is larger.
void settings_pad_label(int value, char* out, size_t size) {
    if (!out || size == 0) return;
    char text[96] = {};
    if (value <= 0) {
        copy_cut(text, sizeof text, "(unbound)");
    } else if (value < 100) {
        // Buttons are stored one higher than SDL's index so that 0 can mean unbound: 1 is button
        // 0, "a".
        copy_cut(text, sizeof text, settings_pad_button_label(value - 1));
    } else if (value < 1000) {
        // Each axis takes two values, even for minus and odd for plus: 103 gives 103 / 2 - 50 = 1
        // and an odd bit, so "lefty+".
        const char* a = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(value / 2 - 50));
        std::snprintf(text, sizeof text, "%s%c", a ? a : "axis", (value & 1) ? '+' : '-');
    } else {
        // The rest is a bit mask of SDL buttons: 1003 leaves 3, bits 0 and 1, which reads "a + b".
        // Exactly 1000 leaves no bits and reads as unbound.
        const uint32_t mask = uint32_t(value - 1000);
        std::string s;
        for (int b = 0; b < 32; ++b) {
            if (!(mask & (1u << b))) continue;
            if (!s.empty()) s += " + ";
            s += settings_pad_button_label(b);
        }
        copy_cut(text, sizeof text, s.empty() ? "(unbound)" : s.c_str());
    }
    std::snprintf(out, size, "%s", text);
}
