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
    const auto pick = [bind](const auto& table) { return bind < int(std::size(table)) ? table[bind] : "?"; };
    const std::string_view v = id ? id : "";
    if (v == "n64") return pick(kN64);
    if (v == "genesis") return pick(kGenesis);
    if (v == "nes" || v == "gb" || v == "gbc") return pick(kNes);
    if (v == "gba") return pick(kGba);
    return pick(kSnes);
}

const char* bind_name(const LauncherModel* m, int bind) {
    if (!m->profile || bind < 0 || bind >= m->profile->pad_button_count || bind > 23) return "?";
    if (!m->profile->pad_buttons) return fallback_bind_name(m->profile->id, bind);
    return m->profile->pad_buttons[bind].name;
}

bool is_psx(const LauncherModel* m) { return launcher_binds_is_psx(m); }

// The label a pad row shows: its name unless that is empty or the platform's "Gamepad".
const char* pad_row_label(const char* name) {
    return name && name[0] && std::strcmp(name, "Gamepad") != 0 ? name : "Controller";
}

}  // namespace

int collect_pads(const LauncherModel* m, int player, SourceEntry* rows, int cap) {
    int n = 0;
    auto listed = [&](const char* guid) {
        for (int i = 0; i < n; ++i)
            if (std::strcmp(rows[i].guid, guid) == 0) return true;
        return false;
    };
    auto connected_pad = [&](const char* guid) -> const LauncherPad* {
        for (int i = 0; i < g_pad_count && i < 8; ++i)
            if (g_pads[i].guid[0] && std::strcmp(g_pads[i].guid, guid) == 0) return &g_pads[i];
        return nullptr;
    };
    auto add = [&](const char* guid, const char* name, const LauncherPad* pad) {
        if (n >= cap || !guid[0] || listed(guid)) return;
        SourceEntry& r = rows[n++];
        copy_cut(r.guid, sizeof r.guid, guid);
        copy_cut(r.label, sizeof r.label, pad_row_label(name));
        r.id = pad ? pad->joystick_id : 0;
        r.connected = pad != nullptr;
    };
    if (is_psx(m)) {
        const int known = launcher_binds_psx_known_count();
        for (int i = 0; i < known; ++i) {
            char guid[40] = {}, name[64] = {};
            if (!launcher_binds_psx_known_at(i, guid, sizeof guid, name, sizeof name)) continue;
            const LauncherPad* pad = connected_pad(guid);
            const char* shown = name;
            if (pad && !launcher_binds_psx_name_is_custom(guid) && pad->name[0] &&
                std::strcmp(pad->name, "Gamepad") != 0)
                shown = pad->name;
            add(guid, shown, pad);
        }
        if (m->settings.player_source[player] == 2 && m->pad_guid[player][0])
            add(m->pad_guid[player], m->pad_display_name[player], connected_pad(m->pad_guid[player]));
        for (int i = 0; i < g_pad_count && i < 8; ++i) add(g_pads[i].guid, g_pads[i].name, &g_pads[i]);
        return n;
    }
    for (int i = 0; i < g_pad_count && i < 8 && n < cap; ++i) {
        if (!g_pads[i].guid[0]) continue;
        int same = 0;
        for (int j = 0; j < i; ++j) same += std::strcmp(g_pads[j].guid, g_pads[i].guid) == 0;
        SourceEntry& r = rows[n++];
        copy_cut(r.guid, sizeof r.guid, g_pads[i].guid);
        if (same)
            std::snprintf(r.label, sizeof r.label, "%s (%d)", pad_row_label(g_pads[i].name), same + 1);
        else
            copy_cut(r.label, sizeof r.label, pad_row_label(g_pads[i].name));
        r.id = g_pads[i].joystick_id;
        r.connected = true;
    }
    return n;
}

namespace {

void set_source(LauncherModel* m, int player, int mode, int source, int id = 0, const char* name = nullptr,
                const char* guid = nullptr) {
    if (mode == 1)
        launcher_model_set_primary_source(m, source, id, name, guid);
    else
        launcher_model_set_source(m, player, source, id, name, guid);
}

// Rename modal state of each gamepad profile family.
struct RenameModal {
    char text[64] = {};
    bool open = false;
};
RenameModal s_rename_psx, s_rename_snes, s_rename_n64;
double s_profile_saved_until = 0.0;
double s_n64_profile_saved_until = 0.0;

// Keyboard profiles of the PS1 keyboard table.
struct KbProfileUiState {
    int32_t last_player = -1;
    uint32_t fingerprint = 0;
    bool stale = true;
    char names[64][33] = {};
    int32_t count = 0;
    char in_use[33] = {};
    char selected[33] = {};
    char input[33] = {};
    bool save_open = false, rename_open = false, delete_open = false;
    char note[200] = {};
    bool note_error = false;
    double note_until = 0.0;
};
KbProfileUiState g_kb_profiles;

// Bordered cards as tall as their content: 1.86 has no auto-height child, so each card takes the
// height its content had in the previous frame.
std::unordered_map<ImGuiID, float> s_card_heights;

void begin_card(const char* id) {
    const ImGuiID key = ImGui::GetID(id);
    const auto it = s_card_heights.find(key);
    ImGui::BeginChild(id, ImVec2(0.f, it == s_card_heights.end() ? 40.f : it->second), true,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

void end_card(const char* id) {
    const float h = ImGui::GetCursorPosY() + ImGui::GetStyle().WindowPadding.y - ImGui::GetStyle().ItemSpacing.y;
    ImGui::EndChild();
    s_card_heights[ImGui::GetID(id)] = std::max(h, 20.f);
}

bool is_default_name(const char* s) { return SDL_strcasecmp(s, "Default") == 0; }

}  // namespace

unsigned kb_binds_fingerprint(const LauncherModel* m, int player) {
    uint32_t h = 0x811C9DC5u;
    auto mix = [&](uint8_t b) { h = (h ^ b) * 16777619u; };
    const int p = std::clamp(player, 0, 7);
    for (int b = 0; b < 24; ++b) {
        for (const char* s = m->key_label[p][b]; *s; ++s) mix(uint8_t(*s));
        mix(0xFF);
        for (const char* s = m->alt_key_label[p][b]; *s; ++s) mix(uint8_t(*s));
        mix(0xFE);
    }
    return h;
}

namespace {

void kb_profile_read(LauncherModel* m, int player) {
    KbProfileUiState& s = g_kb_profiles;
    s.count = std::max(0, launcher_binds_psx_kb_profile_list(m, s.names, 64));
    s.in_use[0] = 0;
    launcher_binds_psx_kb_profile_in_use(m, player + 1, s.in_use, sizeof s.in_use);
    bool found = false;
    for (int i = 0; i < s.count; ++i) found |= SDL_strcasecmp(s.names[i], s.selected) == 0;
    if (!found) copy_cut(s.selected, sizeof s.selected, s.in_use[0] ? s.in_use : (s.count ? s.names[0] : "Default"));
    s.last_player = player;
    s.fingerprint = kb_binds_fingerprint(m, player);
    s.stale = false;
}

void kb_profile_note(int status, const char* action, const char* name) {
    KbProfileUiState& s = g_kb_profiles;
    switch (status) {
        case 0: std::snprintf(s.note, sizeof s.note, "%s: %s", tr(action), name); break;
        case 1: copy_cut(s.note, sizeof s.note, tr("Not a profile name.")); break;
        case 2:
            copy_cut(s.note, sizeof s.note, tr("Default is built in. It cannot be replaced, renamed or deleted."));
            break;
        case 3: copy_cut(s.note, sizeof s.note, tr("A profile of that name exists.")); break;
        case 4: copy_cut(s.note, sizeof s.note, tr("That profile is no longer in the folder.")); break;
        case 5: std::snprintf(s.note, sizeof s.note, "%s", tr("That file holds no keys; keys unchanged.")); break;
        default: copy_cut(s.note, sizeof s.note, tr("The profile could not be read or written.")); break;
    }
    s.note_error = status != 0;
    s.note_until = ImGui::GetTime() + 3.0;
    s.stale = true;
}

// The name field of the save and rename modals; true when the name may be used.
bool kb_profile_name_box(const LauncherTheme& t, const char* id, char* out_name, size_t out_size,
                         const char* conflict_text, bool allow_existing, const char* renaming) {
    KbProfileUiState& s = g_kb_profiles;
    if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
    ImGui::SetNextItemWidth(320.f);
    ImGui::InputText(id, s.input, sizeof s.input);
    item_trace(id, true);
    std::string name = s.input;
    const size_t a = name.find_first_not_of(' '), b = name.find_last_not_of(' ');
    name = a == std::string::npos ? std::string() : name.substr(a, b - a + 1);
    std::snprintf(out_name, out_size, "%s", name.c_str());
    if (name.empty()) {
        ImGui::TextUnformatted(" ");
        return false;
    }
    const int code = dui_psx_kb_profile_check_name(name.c_str());
    if (code == 2) {
        ImGui::TextColored(th_vec(t.warning), "%s", tr("Default is built in and cannot be replaced."));
        return false;
    }
    if (code != 0) {
        ImGui::TextColored(th_vec(t.warning), "%s", tr("Use letters, digits, spaces and - _ . ( ) +  (32 at most)."));
        return false;
    }
    bool conflict = false;
    for (int i = 0; i < s.count; ++i)
        if (SDL_strcasecmp(s.names[i], name.c_str()) == 0 && !(renaming && SDL_strcasecmp(renaming, name.c_str()) == 0))
            conflict = true;
    if (conflict) {
        ImGui::TextColored(th_vec(allow_existing ? t.text_dim : t.warning), "%s", tr(conflict_text));
        return allow_existing;
    }
    ImGui::TextColored(th_vec(t.text_dim), " ");
    return true;
}

void centre_next_modal() {
    const ImGuiViewport* vp = ImGui::GetMainViewport();
    ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                            ImVec2(0.5f, 0.5f));
}

void kb_profile_modals(LauncherModel* m, const LauncherTheme& t, int player) {
    KbProfileUiState& s = g_kb_profiles;
    const ImGuiWindowFlags flags = ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings;
    if (s.save_open) ImGui::OpenPopup("Save keyboard profile");
    centre_next_modal();
    if (ImGui::BeginPopupModal("Save keyboard profile", &s.save_open, flags)) {
        ImGui::Text(tr("Save Player %d's keys as a profile. Every game lists it."), player + 1);
        char name[33];
        const bool ok = kb_profile_name_box(t, "##kb_profile_save", name, sizeof name,
                                            "A profile of that name exists. Saving replaces its keys.", true, nullptr);
        int match = -1;
        for (int i = 0; i < s.count; ++i)
            if (SDL_strcasecmp(s.names[i], name) == 0) match = i;
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120, 0))) s.save_open = false;
        ImGui::SameLine();
        ImGui::BeginDisabled(!ok);
        const bool go = ImGui::Button(tr(match >= 0 ? "Replace" : "Save"), ImVec2(120, 0)) ||
                        (ok && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Enter)));
        ImGui::EndDisabled();
        item_trace("kb_profile_save_ok", ok);
        if (go && ok) {
            const int st = launcher_binds_psx_kb_profile_save_as(m, player + 1, name, match >= 0);
            if (st == 0) copy_cut(s.selected, sizeof s.selected, match >= 0 ? s.names[match] : name);
            kb_profile_note(st, "Profile saved", name);
            s.save_open = false;
        }
        if (!s.save_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (s.rename_open) ImGui::OpenPopup("Rename keyboard profile");
    centre_next_modal();
    if (ImGui::BeginPopupModal("Rename keyboard profile", &s.rename_open, flags)) {
        ImGui::Text(tr("New name for the profile \"%s\":"), s.selected);
        char name[33];
        const bool ok = kb_profile_name_box(t, "##kb_profile_rename", name, sizeof name,
                                            "A profile of that name exists.", false, s.selected);
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120, 0))) s.rename_open = false;
        ImGui::SameLine();
        ImGui::BeginDisabled(!ok);
        if (ImGui::Button(tr("Rename"), ImVec2(120, 0)) && ok) {
            const int st = launcher_binds_psx_kb_profile_rename(m, s.selected, name);
            if (st == 0) copy_cut(s.selected, sizeof s.selected, name);
            kb_profile_note(st, "Profile renamed", name);
            s.rename_open = false;
        }
        ImGui::EndDisabled();
        if (!s.rename_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    if (s.delete_open) ImGui::OpenPopup("Delete keyboard profile?");
    centre_next_modal();
    if (ImGui::BeginPopupModal("Delete keyboard profile?", &s.delete_open, flags)) {
        ImGui::Text(tr("Delete the profile \"%s\"? Every game loses it."), s.selected);
        ImGui::TextColored(th_vec(t.text_dim), "%s", tr("The keys in use do not change."));
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120, 0))) s.delete_open = false;
        ImGui::SameLine();
        if (ImGui::Button(tr("Delete"), ImVec2(120, 0))) {
            char name[33];
            copy_cut(name, sizeof name, s.selected);
            kb_profile_note(launcher_binds_psx_kb_profile_delete(m, name), "Profile deleted", name);
            s.delete_open = false;
        }
        if (!s.delete_open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
}

void kb_profiles_row(LauncherModel* m, const LauncherTheme& t, int player) {
    KbProfileUiState& s = g_kb_profiles;
    if (s.stale || s.last_player != player || s.fingerprint != kb_binds_fingerprint(m, player))
        kb_profile_read(m, player);
    const ImGuiStyle& st = ImGui::GetStyle();
    const char* labels[4] = {tr("Load"), tr("Save as..."), tr("Rename"), tr("Delete")};
    float est = ImGui::CalcTextSize(tr("Profile")).x + 220.f + 5.f * st.ItemSpacing.x;
    for (const char* l : labels) est += ImGui::CalcTextSize(l).x + 2.f * st.FramePadding.x;
    ImGui::SameLine(0.f, 18.f);
    if (est > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", tr("Profile"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(220.f);
    if (ImGui::BeginCombo("##kb_profile", s.selected)) {
        if (ImGui::IsWindowAppearing()) kb_profile_read(m, player);
        for (int i = 0; i < s.count; ++i) {
            const bool sel = SDL_strcasecmp(s.names[i], s.selected) == 0;
            if (ImGui::Selectable(s.names[i], sel)) copy_cut(s.selected, sizeof s.selected, s.names[i]);
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    ImGui::SameLine();
    if (ImGui::Button(labels[0]))
        kb_profile_note(launcher_binds_psx_kb_profile_load(m, player + 1, s.selected), "Profile loaded", s.selected);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Put the keys of \"%s\" on Player %d."), s.selected, player + 1);
    ImGui::SameLine();
    if (ImGui::Button(labels[1])) {
        copy_cut(s.input, sizeof s.input, is_default_name(s.selected) ? "" : s.selected);
        s.save_open = true;
    }
    item_trace("kb_profile_save_as", true);
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip(tr("Save Player %d's keys under a name. Every game lists it.\n%s"), player + 1,
                          launcher_binds_psx_kb_profiles_dir());
    const bool builtin = is_default_name(s.selected);
    ImGui::SameLine();
    ImGui::BeginDisabled(builtin);
    if (ImGui::Button(labels[2])) {
        copy_cut(s.input, sizeof s.input, s.selected);
        s.rename_open = true;
    }
    ImGui::SameLine();
    if (ImGui::Button(labels[3])) s.delete_open = true;
    ImGui::EndDisabled();
    item_trace("kb_profile_delete", !builtin);
    if (builtin && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
        ImGui::SetTooltip("%s", tr("Default is built in. It cannot be renamed or deleted."));
    char in_use[96];
    if (s.in_use[0])
        std::snprintf(in_use, sizeof in_use, tr("Keys in use: %s"), s.in_use);
    else
        copy_cut(in_use, sizeof in_use, tr("Keys in use: not saved as a profile"));
    ImGui::SameLine(0.f, 18.f);
    if (ImGui::CalcTextSize(in_use).x > ImGui::GetContentRegionAvail().x) ImGui::NewLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", in_use);
    kb_profile_modals(m, t, player);
}

// True when the label occurs more than once among the player's 24 primary and 24 alternate labels.
// A d-pad direction and the same left-stick direction on one key are a pair, not a clash: the
// default keys drive both.
bool duplicate_label(const LauncherModel* m, int p, const char* label) {
    if (!label[0] || std::strcmp(label, "(unbound)") == 0 || std::strcmp(label, "None") == 0) return false;
    auto direction = [](int b) { return b >= 16 && b <= 19 ? b - 16 : b; };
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

void also_bound_list(const LauncherModel* m, int p, int bind, int slot, const char* label, char* out, size_t size) {
    std::string list;
    for (int b = 0; b < 24; ++b) {
        const bool prim = std::strcmp(m->key_label[p][b], label) == 0 && (slot == 1 || b != bind);
        const bool alt = std::strcmp(m->alt_key_label[p][b], label) == 0 && (slot == 0 || b != bind);
        if (!prim && !alt) continue;
        if (!list.empty()) list += ", ";
        list += bind_name(m, b);
    }
    if (list.size() > 160) list.resize(160);
    std::snprintf(out, size, "%s", list.c_str());
}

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
    float label_w;
    bool dim_names;
    const int* order;
};

template <class DrawSlot>
void bind_grid(const LauncherModel* m, const LauncherTheme& t, const BindGrid& g, DrawSlot&& draw_slot) {
    if (g.count <= 0 || !ImGui::BeginTable(g.id, g.cols, ImGuiTableFlags_SizingFixedFit)) return;
    const int rows = (g.count + g.cols - 1) / g.cols;
    for (int r = 0; r < rows; ++r) {
        ImGui::TableNextRow();
        for (int c = 0; c < g.cols; ++c) {
            ImGui::TableSetColumnIndex(c);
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

void psx_key_table(LauncherModel* m, const LauncherTheme& t, int p) {
    ImGui::TextColored(th_vec(t.accent), tr("KEYBOARD BINDINGS - PLAYER %d"), p + 1);
    const char* hint = tr("(click to rebind, right-click to clear; yellow = bound more than once)");
    char hint_line[160];
    std::snprintf(hint_line, sizeof hint_line, "  %s", hint);
    ImGui::SameLine(0.f, 0.f);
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
    const float cell_w = 224.f + label_w + 6.f + 16.f;
    const int cols = std::clamp(int((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 3);
    const bool key_armed = m->capture_active && !m->capture_pad && !m->assist_capture;
    bind_grid(m, t, {"psx_key_binds", 24, cols, 2, label_w, false, kPsxGamepadBindOrder}, [&](int bind, int slot) {
        const char* label = slot ? m->alt_key_label[p][bind] : m->key_label[p][bind];
        const bool bound = label[0] && std::strcmp(label, "(unbound)") != 0;
        const bool waiting = key_armed && m->capture_index == bind && m->capture_alt == slot;
        const bool dup = bound && duplicate_label(m, p, label);
        char text[96];
        if (waiting)
            std::snprintf(text, sizeof text, "%s##s%d", tr("[ press... ]"), slot);
        else if (slot == 1 && !bound)
            std::snprintf(text, sizeof text, "-##s%d", slot);
        else
            std::snprintf(text, sizeof text, "%s##s%d", bound ? label : tr("(unbound)"), slot);
        if (waiting_button(t, text, ImVec2(112.f, 0.f), waiting, dup && !waiting, slot == 1 && !bound)) {
            m->map_all_active = false;
            launcher_model_begin_capture_slot(m, bind, slot);
        }
        char trace[32];
        std::snprintf(trace, sizeof trace, "bind_%d_%d", bind, slot);
        item_trace(trace, true);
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
    kb_profiles_row(m, t, p);
    if (key_armed) {
        const int bind = m->capture_index;
        ImGui::TextColored(th_vec(t.warning), tr("Map %s to %s (Esc cancels, Backspace unbinds)%s"),
                           tr(m->capture_alt == 1 ? "an alternate key / mouse button" : "a key"),
                           bind >= 0 && bind <= 23 ? bind_name(m, bind) : "?", map_all_suffix(m));
    }
    const KbProfileUiState& s = g_kb_profiles;
    if (s.note[0] && ImGui::GetTime() < s.note_until)
        ImGui::TextColored(th_vec(s.note_error ? t.warning : t.accent), "%s", s.note);
}

void psx_pad_table(LauncherModel* m, const LauncherTheme& t, int p) {
    ImGui::TextColored(th_vec(t.accent), tr("GAMEPAD BINDINGS - PLAYER %d"), p + 1);
    float label_w = 90.f;
    for (int b = 0; b < 24; ++b) label_w = std::max(label_w, ImGui::CalcTextSize(bind_name(m, b)).x + 20.f);
    const float cell_w = 140.f + label_w + 16.f;
    const int cols = std::clamp(int((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 3);
    const bool pad_armed = m->capture_active && m->capture_pad && !m->assist_capture;
    const uint32_t pad = m->pad_device[p] > 0 ? uint32_t(m->pad_device[p]) : 0u;
    auto release_check = [&] {
        if (pad && !launcher_input_gamepad_at_rest(pad)) m->capture_await_release = true;
    };
    bind_grid(m, t, {"psx_pad_binds", 24, cols, 1, label_w, true, kPsxGamepadBindOrder}, [&](int bind, int) {
        const bool waiting = pad_armed && m->capture_index == bind;
        char label[96];
        dui_psx_pad_source_names(m->pad_label[p][bind], label, sizeof label);
        char text[112];
        if (waiting)
            std::snprintf(text, sizeof text, "%s##pb",
                          tr(m->capture_await_release ? "[ release button... ]" : "[ press a button... ]"));
        else
            std::snprintf(text, sizeof text, "%s##pb", label[0] ? label : tr("(unbound)"));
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

bool profile_is(const LauncherModel* m, const char* id) {
    return m->profile && m->profile->id && std::strcmp(m->profile->id, id) == 0;
}

// Auto Map of the other consoles' table: the next button to arm (-1 when not running) and its player.
int s_automap_i = -1, s_automap_player = 0;

// The other consoles' table: keys (two slots on the Game Boy), and for a gamepad player on a
// console whose store keeps pad binds, the pad's binds (two slots on the GBA).
void generic_bind_table(LauncherModel* m, const LauncherTheme& t, int p) {
    launcher_binds_refresh(m);
    const bool gba = profile_is(m, "gba");
    const bool pad_binds = gba || profile_is(m, "snes") || profile_is(m, "n64") || profile_is(m, "genesis");
    const int key_slots = profile_is(m, "gb") || profile_is(m, "gbc") ? 2 : 1;
    const bool on_pad = pad_binds && m->settings.player_source[p] == 2 && m->pad_guid[p][0];
    const int pad_slots = gba ? 2 : 1;
    ImGui::TextColored(th_vec(t.accent), tr(pad_binds ? "INPUT BINDINGS - PLAYER %d" : "KEYBOARD BINDINGS - PLAYER %d"),
                       p + 1);
    const int count = std::clamp(launcher_model_active_button_count(m, p), 0, 24);
    float label_w = 70.f;
    for (int b = 0; b < count; ++b) label_w = std::max(label_w, ImGui::CalcTextSize(bind_name(m, b)).x + 20.f);
    const int slots = on_pad ? pad_slots : key_slots;
    const float slot_w = slots == 2 ? 118.f : 160.f;
    const float cell_w = label_w + slots * slot_w + (slots - 1) * 6.f + 16.f;
    const int cols = std::clamp(int((ImGui::GetContentRegionAvail().x + 6.f) / cell_w), 1, 4);
    const bool armed = m->capture_active && !m->assist_capture;
    bind_grid(m, t, {"binds", count, cols, slots, label_w, false, nullptr}, [&](int bind, int slot) {
        const char* label = on_pad ? (slot ? m->alt_pad_label[p][bind] : m->pad_label[p][bind])
                                   : (slot ? m->alt_key_label[p][bind] : m->key_label[p][bind]);
        const bool waiting = armed && m->capture_pad == on_pad && m->capture_index == bind && m->capture_alt == slot;
        char text[96];
        if (waiting)
            std::snprintf(text, sizeof text, "%s##g%d", tr(on_pad ? "[ press a button... ]" : "[ press a key... ]"),
                          slot);
        else
            std::snprintf(text, sizeof text, "%s##g%d", label[0] ? label : tr("(unbound)"), slot);
        if (waiting_button(t, text, ImVec2(slot_w, 0.f), waiting, false, false)) {
            if (on_pad) {
                launcher_model_begin_pad_capture(m, bind);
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
    if (running) {
        const uint32_t pad = m->pad_device[p] > 0 ? uint32_t(m->pad_device[p]) : 0u;
        const bool pad_resting = !on_pad || !pad || launcher_input_gamepad_at_rest(pad);
        // Escape ends the run: seen by the interface between steps, or by the capture during one.
        if (launcher_capture_take_escape() || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
            s_automap_i = -1;
            launcher_model_cancel_capture(m);
        } else if (!m->capture_active && !m->hotkey_capture && !m->camera_capture) {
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
    if (s_automap_i >= 0 && s_automap_player == p) {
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
        s_automap_i = 0;
        s_automap_player = p;
    }
    item_trace("auto_map", count > 0);
    ImGui::SameLine();
    if (ImGui::Button(tr("Reset to Defaults"))) launcher_binds_reset_player(m, p + 1);
    if (armed) ImGui::TextColored(th_vec(t.warning), "%s", tr("Listening... (Esc cancels, Backspace unbinds)"));
}

}  // namespace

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

void settings_pad_label(int value, char* out, size_t size) {
    if (!out || size == 0) return;
    char text[96] = {};
    if (value <= 0) {
        copy_cut(text, sizeof text, "(unbound)");
    } else if (value < 100) {
        copy_cut(text, sizeof text, settings_pad_button_label(value - 1));
    } else if (value < 1000) {
        const char* a = SDL_GameControllerGetStringForAxis(SDL_GameControllerAxis(value / 2 - 50));
        std::snprintf(text, sizeof text, "%s%c", a ? a : "axis", (value & 1) ? '+' : '-');
    } else {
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

namespace {

constexpr const char* kNegconTip =
    "Namco neGcon for racing games. Twist: left stick. I / II: right / left trigger (or Cross / Square). A: Circle. "
    "B: Triangle. R: R1. L: L1.";

// The keyboard case: a keyboard player on a profile without a pad-mode table.
bool keyboard_case(const LauncherModel* m, int p) {
    return m->settings.player_source[p] == 1 && !(m->profile && m->profile->pad_mode_count > 0);
}

}  // namespace

int pad_mode_options(const LauncherModel* m, PadModeOpt* out) {
    if (!m || !out) return 0;
    const bool negcon = launcher_model_negcon_mode_available(m) != 0;
    if (is_psx(m) && !m->offer_pad_mode_choice) {
        const int d = m->locked_pad_mode;
        out[0] = {d, d == 2 ? "D-Pad" : d == 1 ? "Analog" : "NeGcon"};
        return 1;
    }
    int n = 0;
    if (m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0) {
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
    if (kb && stored == 1) stored = 2;
    const char* preview = "\xE2\x80\x94";
    if (show_value && !launcher_model_source_is_pointer(m->settings.player_source[p]))
        for (int i = 0; i < n; ++i)
            if (opts[i].mode == stored) preview = tr(opts[i].label);
    ImGui::SetNextItemWidth(width);
    ImGui::BeginDisabled(!enabled);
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
    if (n <= 0) return;
    const bool kb = keyboard_case(m, p);
    const char* note = launcher_model_analog_note(m);
    int shown = m->settings.pad_mode[p];
    if (kb && shown == 1 && note && note[0]) shown = 2;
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
    if (m->settings.player_source[p] == 2 && m->settings.pad_mode[p] == 1 && note && note[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.text_dim), "%s", tr(note));
        ImGui::PopTextWrapPos();
    }
}

namespace {

// Whether player i's pad is the row's: by joystick instance when both sides know one (two pads of
// one model share a GUID), else by GUID.
bool holds_row(const LauncherModel* m, int i, const SourceEntry& row, bool by_tag) {
    if (by_tag && row.connected && m->settings.pad_index[i] != 0) return m->settings.pad_index[i] == row.id + 1;
    return std::strcmp(m->pad_guid[i], row.guid) == 0;
}

// The NES lists every connected pad under its own name.
void nes_pad_selectables(LauncherModel* m, int p, int mode) {
    if (g_pad_count <= 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    const int visible = launcher_model_visible_player_count(m);
    for (int k = 0; k < g_pad_count && k < 8; ++k) {
        const LauncherPad& pad = g_pads[k];
        SourceEntry row{};
        copy_cut(row.guid, sizeof row.guid, pad.guid);
        row.id = pad.joystick_id;
        row.connected = true;
        bool taken = false;
        for (int i = 0; i < visible && i < 8; ++i)
            if (i != p && m->settings.player_source[i] == 2 && holds_row(m, i, row, true)) taken = true;
        const bool selected = m->settings.player_source[p] == 2 && holds_row(m, p, row, true);
        char text[96];
        std::snprintf(text, sizeof text, "%s##nespad%d", pad.name, k);
        ImGui::BeginDisabled(taken);
        if (ImGui::Selectable(text, selected) && !taken) {
            set_source(m, p, mode, 2, pad.joystick_id, pad.name, pad.guid);
            launcher_binds_refresh(m);
        }
        ImGui::EndDisabled();
        char trace[32];
        std::snprintf(trace, sizeof trace, "src_pad_%d", k);
        item_trace(trace, !taken);
    }
}

}  // namespace

void draw_source_selectables(LauncherModel* m, int player, int mode) {
    const int p = std::clamp(player, 0, 7);
    const int src = m->settings.player_source[p];
    const bool psx = is_psx(m);
    const bool paired = launcher_model_mouse_pair_port(m) != 0;
    if (mode == 1) {
        if (ImGui::Selectable(tr("None"), !paired && src == 0))
            launcher_model_set_primary_source(m, 0, 0, nullptr, nullptr);
        item_trace("src_none", true);
        if (ImGui::Selectable(tr("Keyboard"), !paired && src == 1))
            launcher_model_set_primary_source(m, 1, 0, nullptr, nullptr);
        item_trace("src_keyboard", true);
        if (psx) launcher_binds_refresh(m);
    } else {
        if (ImGui::Selectable(tr("None"), src == 0)) {
            launcher_model_set_source(m, p, 0, 0, nullptr, nullptr);
            if (psx) launcher_binds_refresh(m);
        }
        item_trace("src_none", true);
        if (mode == 0 && p == 0 && m->offer_mouse) {
            const bool mouse_on = m->settings.mouse_source != 0;
            if (ImGui::Selectable(tr("Keyboard + Mouse"), src == 1 && mouse_on)) {
                launcher_model_set_mouse_source(m, 1);
                if (psx) launcher_binds_refresh(m);
            }
            if (ImGui::Selectable(tr("Keyboard"), src == 1 && !mouse_on)) {
                launcher_model_set_mouse_source(m, 0);
                if (psx) launcher_binds_refresh(m);
            }
        } else if (ImGui::Selectable(tr("Keyboard"), src == 1)) {
            launcher_model_set_source(m, p, 1, 0, nullptr, nullptr);
            if (psx) launcher_binds_refresh(m);
        }
        item_trace("src_keyboard", true);
    }
    if (profile_is(m, "nes")) {
        nes_pad_selectables(m, p, mode);
        return;
    }
    if (mode != 2) {
        bool taken = false;
        const int n = launcher_model_visible_player_count(m);
        for (int i = 0; i < n && i < 8; ++i)
            if (i != p && launcher_model_source_is_pointer(m->settings.player_source[i])) taken = true;
        const bool mouse = launcher_model_mouse_source_available(m), guncon = launcher_model_guncon_source_available(m);
        ImGui::BeginDisabled(taken);
        if (mouse) {
            if (ImGui::Selectable(tr("PS1 Mouse"), (mode == 1 && paired) || src == 3) && !taken) {
                set_source(m, p, mode, 3);
                launcher_binds_refresh(m);
            }
            item_trace("src_ps1_mouse", !taken);
        }
        if (guncon) {
            if (ImGui::Selectable(tr("GunCon"), src == 4 && !paired) && !taken) {
                set_source(m, p, mode, 4);
                launcher_binds_refresh(m);
            }
            item_trace("src_guncon", !taken);
        }
        if ((mouse || guncon) && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s",
                              tr("Native pointer device. GunCon buttons use keybinds.ini [guncon]; W defaults to an "
                                 "off-screen shot."));
        ImGui::EndDisabled();
    }
    SourceEntry rows[32];
    const int n = collect_pads(m, p, rows, 32);
    if (n == 0) {
        ImGui::BeginDisabled();
        ImGui::Selectable(tr("(no gamepad connected)"), false);
        ImGui::EndDisabled();
        return;
    }
    const int visible = launcher_model_visible_player_count(m);
    for (int r = 0; r < n; ++r) {
        bool taken = false;
        for (int i = 0; i < visible && i < 8; ++i)
            if (i != p && m->settings.player_source[i] == 2 && holds_row(m, i, rows[r], !psx)) taken = true;
        const bool selected = (!psx || !paired) && src == 2 && holds_row(m, p, rows[r], !psx);
        char text[128];
        if (rows[r].connected)
            std::snprintf(text, sizeof text, "%s##pad%d", rows[r].label, r);
        else
            std::snprintf(text, sizeof text, "%s %s##pad%d", rows[r].label, tr("(disconnected)"), r);
        ImGui::BeginDisabled(taken);
        if (ImGui::Selectable(text, selected) && !taken) {
            set_source(m, p, mode, 2, rows[r].id, rows[r].label, rows[r].guid);
            if (psx)
                launcher_binds_apply_psx_pad_profile(m, p);
            else if (profile_is(m, "snes"))
                launcher_binds_apply_snes_pad_profile(m, p + 1);
            launcher_binds_refresh(m);
        }
        ImGui::EndDisabled();
        char trace[32];
        std::snprintf(trace, sizeof trace, "src_pad_%d", r);
        item_trace(trace, !taken);
    }
}

namespace {

// The rename modal of one profile family, pre-filled when opened; true when OK or Enter confirmed a
// non-empty name into modal.text.
bool rename_modal(RenameModal& modal, const char* title, const char* prompt, const char* input_id) {
    if (modal.open) ImGui::OpenPopup(title);
    centre_next_modal();
    bool confirmed = false;
    if (ImGui::BeginPopupModal(title, &modal.open, ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoSavedSettings)) {
        ImGui::TextUnformatted(tr(prompt));
        ImGui::SetNextItemWidth(320.f);
        if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
        const bool enter = ImGui::InputText(input_id, modal.text, sizeof modal.text, ImGuiInputTextFlags_EnterReturnsTrue);
        item_trace("rename_input", true);
        if (dialog_cancel_button(tr("Cancel"), ImVec2(120.f, 0.f))) modal.open = false;
        ImGui::SameLine();
        ImGui::BeginDisabled(!modal.text[0]);
        if ((ImGui::Button(tr("OK"), ImVec2(120.f, 0.f)) || enter) && modal.text[0]) {
            confirmed = true;
            modal.open = false;
        }
        ImGui::EndDisabled();
        item_trace("rename_ok", modal.text[0] != 0);
        if (!modal.open) ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }
    return confirmed;
}

void open_rename(RenameModal& modal, const LauncherModel* m, int p) {
    copy_cut(modal.text, sizeof modal.text, m->pad_display_name[p]);
    modal.open = true;
}

float button_width(const char* label) {
    return ImGui::CalcTextSize(label, nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2.f;
}

// The SNES and N64 gamepad profile buttons: Save and Rename after the source combo, Delete
// right-aligned; all need a gamepad with a GUID as the player's source.
struct PadProfileButtons {
    const char* save;
    const char* rename;
    const char* remove;
    const char* remove_tip;
    float width() const {
        const float gap = ImGui::GetStyle().ItemSpacing.x;
        return gap + button_width(tr(save)) + gap + button_width(tr(rename)) + gap + remove_width();
    }
    // 130 px, or the label's width where a translation (or "Delete Gamepad") needs more.
    float remove_width() const { return std::max(130.f, button_width(tr(remove))); }
};

constexpr PadProfileButtons kSnesProfileButtons = {"Save Profile", "Rename", "Delete Profile",
                                                   "Forget this controller's saved profile. The mapping in use is not "
                                                   "changed."};
constexpr PadProfileButtons kN64ProfileButtons = {"Save Profile", "Rename Gamepad", "Delete Gamepad",
                                                  "Forget this controller's saved mapping, name and deadzone."};

void pad_profile_buttons(LauncherModel* m, const LauncherTheme& t, int p, const PadProfileButtons& b, bool same_line,
                         float right) {
    const bool snes = &b == &kSnesProfileButtons;
    const bool can_pad = m->settings.player_source[p] == 2 && m->pad_guid[p][0];
    if (same_line) ImGui::SameLine();
    ImGui::BeginDisabled(!can_pad);
    if (ImGui::Button(tr(b.save))) {
        if (snes) {
            launcher_binds_save_snes_gamepad(m, p + 1);
        } else {
            launcher_binds_save_n64_gamepad(m, p + 1);
            s_n64_profile_saved_until = ImGui::GetTime() + 2.5;
        }
    }
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("Store this controller's mapping, name and deadzone so it comes back next time it "
                                   "is selected"));
    item_trace("pad_profile_save", can_pad);
    ImGui::SameLine();
    if (ImGui::Button(tr(b.rename))) open_rename(snes ? s_rename_snes : s_rename_n64, m, p);
    item_trace("pad_profile_rename", can_pad);
    ImGui::SameLine();
    const float remove_w = b.remove_width();
    if (right - remove_w > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(right - remove_w);
    if (ImGui::Button(tr(b.remove), ImVec2(remove_w, 0.f))) {
        if (snes)
            launcher_binds_delete_snes_gamepad(m, p + 1);
        else
            launcher_binds_delete_n64_gamepad(m, p + 1);
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(b.remove_tip));
    item_trace("pad_profile_delete", can_pad);
    ImGui::EndDisabled();
    if (!snes && ImGui::GetTime() < s_n64_profile_saved_until)
        ImGui::TextColored(th_vec(t.accent), "%s", tr("Input Profile Saved!"));
    if (snes) {
        if (rename_modal(s_rename_snes, "Rename Controller", "Display name for this controller:", "##snes_rename_pad"))
            launcher_binds_rename_snes_gamepad(m, p + 1, s_rename_snes.text);
    } else if (rename_modal(s_rename_n64, "Rename Gamepad", "Display name for this gamepad:", "##n64_rename_pad")) {
        launcher_binds_rename_n64_gamepad(m, p + 1, s_rename_n64.text);
    }
}

}  // namespace

void cfg_card_source(LauncherModel* m, const LauncherTheme& t, int player) {
    const int p = std::clamp(player, 0, 7);
    begin_card("cfg_src");
    const bool pad_seat = launcher_model_mouse_pair_port(m) != 0 && launcher_model_mouse_pair_pad_seat(m) == p;
    if (pad_seat)
        ImGui::TextColored(th_vec(t.accent), "%s 1 - %s %d", tr("CONTROLLER - PLAYER"), tr("PORT"), p + 1);
    else
        ImGui::TextColored(th_vec(t.accent), "%s %d", tr("CONTROLLER - PLAYER"), p + 1);
    row_label(tr("Input source"), &t, 0.f);
    ImGui::SameLine();
    const float right = ImGui::GetWindowContentRegionMax().x;
    const float combo_x = ImGui::GetCursorPosX();
    const PadProfileButtons* profile_buttons =
        profile_is(m, "snes") ? &kSnesProfileButtons : profile_is(m, "n64") ? &kN64ProfileButtons : nullptr;
    // The SNES and N64 buttons share the combo's line: the combo leaves them room, and they go to
    // the next line when the card is too narrow for both.
    const float reserved = profile_buttons ? profile_buttons->width() : 150.f + t.space_m;
    const float combo_w = std::max(120.f, right - reserved - combo_x);
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::BeginCombo("##csrc", launcher_model_player_src_label(m, p))) {
        draw_source_selectables(m, p, pad_seat ? 2 : 0);
        ImGui::EndCombo();
    }
    item_trace("cfg_source", true);
    const bool can_pad = m->settings.player_source[p] == 2 && m->pad_guid[p][0];
    if (profile_buttons)
        pad_profile_buttons(m, t, p, *profile_buttons, combo_x + combo_w + profile_buttons->width() <= right + 0.5f,
                            right);
    if (is_psx(m)) {
        const float x = right - 150.f;
        ImGui::SameLine();
        if (x > ImGui::GetCursorPosX()) ImGui::SetCursorPosX(x);
        const float bx = ImGui::GetCursorPosX();
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button(tr("Rename Gamepad"), ImVec2(150.f, 30.f))) open_rename(s_rename_psx, m, p);
        ImGui::EndDisabled();
        item_trace("rename_gamepad", can_pad);
        if (!can_pad && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", tr("Choose a gamepad as the input source first."));
        ImGui::SetCursorPosX(bx);
        ImGui::BeginDisabled(!can_pad);
        if (ImGui::Button(tr("Delete Gamepad"), ImVec2(150.f, 30.f))) launcher_binds_delete_psx_gamepad(m, p + 1);
        ImGui::EndDisabled();
        if (!can_pad && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", tr("Choose a gamepad as the input source first."));
        if (rename_modal(s_rename_psx, "Rename Gamepad", "Display name for this gamepad:", "##rename_pad"))
            launcher_binds_rename_psx_gamepad(m, p + 1, s_rename_psx.text);
    }
    ImGui::Dummy(ImVec2(0.f, 4.f));
    row_label(tr("Deadzone"), &t, 0.f);
    ImGui::SameLine();
    ImGui::SetCursorPosX(combo_x);
    int dz = m->settings.deadzone_pct[p];
    const int top = dz > 50 ? 100 : 50;
    ImGui::SetNextItemWidth(combo_w);
    if (ImGui::SliderInt("##dz", &dz, 0, top, "%d%%", ImGuiSliderFlags_AlwaysClamp))
        launcher_model_set_deadzone(m, p, dz);
    item_trace("cfg_deadzone", true);
    end_card("cfg_src");
}

void cfg_card_binds(LauncherModel* m, const LauncherTheme& t, int player) {
    if (m->binds_hidden) return;
    const int p = std::clamp(player, 0, 7);
    begin_card("cfg_binds");
    if (is_psx(m)) {
        if (m->settings.player_source[p] == 2 && m->pad_guid[p][0])
            psx_pad_table(m, t, p);
        else
            psx_key_table(m, t, p);
    } else {
        generic_bind_table(m, t, p);
    }
    end_card("cfg_binds");
    item_trace("cfg_binds", true);
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    const int p = std::clamp(m->config_player, 0, 7);
    if (is_psx(m) && m->settings.player_source[p] == 2 && m->pad_guid[p][0] && !m->pad_display_name[p][0])
        launcher_binds_hydrate_psx_pad_names(m);
    ImGui::PushID("cfgtabs");
    const float avail = ImGui::GetContentRegionAvail().x;
    float w = (avail - 28.f) / 8.f;
    int per_row = 8;
    if (w < 88.f) {
        per_row = 4;
        w = (avail - 12.f) / 4.f;
    }
    const int visible = launcher_model_visible_player_count(m);
    for (int i = 0; i < 8; ++i) {
        if (i % per_row) ImGui::SameLine(0.f, 4.f);
        char id[16], label[32];
        std::snprintf(id, sizeof id, "tab%d", i);
        std::snprintf(label, sizeof label, "%s %d", tr("Player"), i + 1);
        if (segment_button(id, label, ImVec2(w, 30.f), i == p, i < visible, &t) && i < visible)
            launcher_model_open_config(m, i);
        item_trace(id, i < visible);
    }
    ImGui::PopID();
    ImGui::Dummy(ImVec2(0.f, 6.f));
    const bool two = m->settings.fullscreen != 0 && ImGui::GetContentRegionAvail().x >= 760.f;
    if (!two) {
        cfg_card_source(m, t, p);
        cfg_card_pak(m, t, p);
        cfg_card_mouse(m, t, p);
        cfg_card_motion(m, t, p);
        cfg_card_camera(m, t, p);
        cfg_card_binds(m, t, p);
        cfg_card_zapper(m, t, p);
        cfg_card_assist(m, t, p);
        return;
    }
    const float half = (ImGui::GetContentRegionAvail().x - t.space_m) / 2.f;
    g_psx_compact_settings = true;
    ImGui::BeginChild("cfg_left", ImVec2(half, 0.f), false, ImGuiWindowFlags_AlwaysAutoResize);
    cfg_card_source(m, t, p);
    if (!m->binds_hidden) {
        ImGui::Dummy(ImVec2(0.f, t.space_m));
        cfg_card_binds(m, t, p);
    }
    ImGui::EndChild();
    ImGui::SameLine(0.f, t.space_m);
    ImGui::BeginChild("cfg_right", ImVec2(half, 0.f), false, ImGuiWindowFlags_AlwaysAutoResize);
    // Each shown card is set off from the one above it.
    bool above = cfg_card_assist(m, t, p);
    const auto card = [&](bool shown, void (*draw)(LauncherModel*, const LauncherTheme&, int)) {
        if (!shown) return;
        if (above) ImGui::Dummy(ImVec2(0.f, t.space_m));
        draw(m, t, p);
        above = true;
    };
    card(p < launcher_model_pak_ports(m), [](LauncherModel* mm, const LauncherTheme& tt, int pp) {
        cfg_card_pak(mm, tt, pp);
    });
    card(mouse_card_shown(m, p), cfg_card_mouse);
    card(motion_card_shown(m, p), cfg_card_motion);
    card(p == 0 && enabled_camera_controls(m), cfg_card_camera);
    card(m->offer_zapper, cfg_card_zapper);
    ImGui::EndChild();
    g_psx_compact_settings = false;
}

void draw_controller_page(LauncherModel* model, const LauncherTheme* theme) {
    panel_controller_config_draw(model, theme);
}
