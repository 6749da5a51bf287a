// The panel registry, the profiles' composition lists and the dashboard's arrangement of panels.
#include <imgui.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/nav_assist.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"

// Decides which panels each console profile offers and arranges them on the dashboard. A profile's
// id selects a composition of panel-id lists; find_composed resolves an id through the registry
// and drops panels that are unavailable. draw_dashboard then stacks the panels in a narrow window
// or builds columns, depending on the save panel, the tabbed setting and the number of players.
// Many regions size themselves from the height measured in the previous frame, using a stack that
// requires every begin call to be matched by its end call.
float g_game_visible_h = 0.f;
// True only while draw_dashboard draws the game panel in the full-height left column; cleared
// right after.
bool g_game_fill_h = false;
// True only around the save panel's draw below the controller region when more than two players
// are visible.
bool g_save_fill_h = false;

namespace {

// The entry with a null id ends the table and stops launcher_panel_find. A null availability
// callback means that the panel is always available.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// The three panel lists must each end in a null pointer, because find_composed walks them without
// a length.
struct Composition {
    const char* profile;
    const char* const* dashboard;
    const char* const* settings;
    const char* const* controller;
    // Read by avail_save: 2 always offers the save panel, 1 only when the game has a save path, 0
    // never.
    int save_kind;
};

// The one dashboard list with "save" in it, so for the other profiles draw_dashboard finds no save
// panel whatever their save kind.
const char* const kDashPsx[] = {"game", "controller", "save", nullptr};
const char* const kDashPlain[] = {"game", "controller", nullptr};
const char* const kDashN64[] = {"game", "controller", "tpak", nullptr};
const char* const kDashNds[] = {"game", "controller", "identity", nullptr};
const char* const kSetPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kSetVah[] = {"video", "audio", "hotkeys", nullptr};
const char* const kSetVa[] = {"video", "audio", nullptr};
const char* const kSetVai[] = {"video", "audio", "input", nullptr};
const char* const kSetVas[] = {"video", "audio", "system", nullptr};
const char* const kSetGba[] = {"video", "audio", "system", "solar", "hotkeys", nullptr};
const char* const kController[] = {"controller_config", nullptr};

const Composition kCompositions[] = {
    {"psx", kDashPsx, kSetPsx, kController, 2},     {"snes", kDashPlain, kSetVah, kController, 1},
    {"n64", kDashN64, kSetVa, kController, 1},      {"nds", kDashNds, kSetVai, kController, 0},
    {"gb", kDashPlain, kSetVas, kController, 1},    {"gbc", kDashPlain, kSetVas, kController, 1},
    {"gba", kDashPlain, kSetGba, kController, 1},   {"genesis", kDashPlain, kSetVa, kController, 1},
    {"nes", kDashPlain, kSetVas, kController, 1},   {"vb", kDashPlain, kSetVah, kController, 1},
    {"smsgg", kDashPlain, kSetVah, kController, 0}, {"cdi", kDashPlain, kSetVas, kController, 0},
};

// Ids must match exactly. A missing profile or an unlisted id gives null, which the accessors
// below turn into a null list or a default.
const Composition* composition(const LauncherSystemProfile* p) {
    if (!p || !p->id) return nullptr;
    for (const Composition& c : kCompositions)
        if (std::strcmp(c.profile, p->id) == 0) return &c;
    return nullptr;
}

// What close_auto needs to know about an open region: the key to store its height under and
// whether it has padding.
struct AutoChild {
    ImGuiID id;
    bool border;
};
// Content heights by region, kept between frames. They are stored without the cap, which
// auto_height applies when it reads them.
std::unordered_map<ImGuiID, float> s_auto_heights;
// Open regions, innermost last, so nested ones close in the right order.
std::vector<AutoChild> s_auto_stack;

// A region not measured yet gets the height of two rows. A max_h of 0 means no cap; otherwise 500
// px of content under a cap of 330 gives 330. The floor of 1 matters because BeginChild takes a
// height of 0 as all the remaining space.
float auto_height(ImGuiID id, float max_h) {
    const auto it = s_auto_heights.find(id);
    float h = it == s_auto_heights.end() ? ImGui::GetFrameHeightWithSpacing() * 2.f : it->second;
    if (max_h > 0.f) h = std::min(h, max_h);
    return std::max(h, 1.f);
}

// Measures before EndChild, while the cursor still belongs to the region. The cursor position
// includes scrolled content, so a capped region records its full height. With nothing on the stack
// it does nothing.
void close_auto() {
    if (s_auto_stack.empty()) return;
    const AutoChild c = s_auto_stack.back();
    s_auto_stack.pop_back();
    const ImGuiStyle& st = ImGui::GetStyle();
    // A child without a border has no window padding.
    const float content = ImGui::GetCursorPosY() - st.ItemSpacing.y + (c.border ? st.WindowPadding.y : 0.f);
    s_auto_heights[c.id] = std::max(1.f, content);
    ImGui::EndChild();
}

void spacer_gap(float gap) { ImGui::Dummy(ImVec2(0, gap)); }

// Draws the panels of the right column in order with gap spacers between the drawn ones.
void draw_sequence(LauncherModel* m, const LauncherTheme* theme, const LauncherPanel* const* panels, int n, float gap,
                   bool* drawn_any) {
    for (int i = 0; i < n; ++i) {
        // Panels that are not composed or not available arrive as null and take no gap. The
        // caller's flag is both input and output, so it can tell afterwards whether a gap is
        // needed before further content.
        if (!panels[i]) continue;
        if (*drawn_any) spacer_gap(gap);
        panels[i]->draw(m, theme);
        *drawn_any = true;
    }
}

void start_from_box(LauncherModel* m, const LauncherTheme* theme, float width, float height) {
    bool open;
    if (height > 0.f) {
        // A fixed height bypasses begin_auto_region, so the stack entry is pushed by hand; the
        // region can then be closed like an automatic one.
        s_auto_stack.push_back({ImGui::GetID("start_from"), true});
        open = ImGui::BeginChild("start_from", ImVec2(width, height), true, nav_assist_column_flags("start_from"));
    } else {
        open = begin_auto_child("start_from", width, 330.f, true);
    }
    item_trace("start_from", true);
    // draw_start_from closes the region itself, so it is closed here only when that call is
    // skipped. Closing it in both cases would pop an outer region.
    if (open)
        draw_start_from(m, theme);  // closes the region
    else
        end_auto_child();
}

}  // namespace

namespace {

bool begin_auto_region(const char* id, float width, float max_h, bool border, int flags) {
    // Hashed before BeginChild, so the key belongs to the parent's ID scope and stays the same
    // from frame to frame.
    const ImGuiID gid = ImGui::GetID(id);
    // Pushed whatever BeginChild returns, since ImGui requires EndChild even when the child is
    // clipped and reports false.
    s_auto_stack.push_back({gid, border});
    return ImGui::BeginChild(id, ImVec2(width, auto_height(gid, max_h)), border, flags);
}

}  // namespace

// Call end_auto_child whether this returns true or false; the result only says whether drawing the
// contents is worthwhile.
bool begin_auto_child(const char* id, float width, float max_h, bool border, int flags) {
    // A panel keeps a move up or down inside it while it can, as a column does.
    return begin_auto_region(id, width, max_h, border, flags | nav_assist_column_flags(id));
}

void end_auto_child() { close_auto(); }

bool begin_auto_container(const char* id, float width) {
    // Stays pushed until end_auto_container, so a container closed with end_auto_child would leave
    // a style colour on ImGui's stack.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    // A container is a column of the page: a move up or down stays in it while it can.
    return begin_auto_region(id, width, 0.f, false,
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                 nav_assist_column_flags(id));
}

void end_auto_container() {
    // The child is closed first and the colour popped after, the reverse of the opening order.
    end_auto_child();
    ImGui::PopStyleColor();
}

const LauncherPanel* launcher_panels_all() { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
    if (!id) return nullptr;
    for (const LauncherPanel* r = kPanelRegistry; r->id; ++r)
        if (std::strcmp(r->id, id) == 0) return r;
    return nullptr;
}

// Turns any non-zero callback result into 1; a null row counts as unavailable.
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* model) {
    if (!row) return 0;
    if (!row->available) return 1;
    return row->available(model) ? 1 : 0;
}

// Returns null if the list does not name the panel, the registry lacks it, or it is not available
// now. Callers need only the one null test.
const LauncherPanel* find_composed(const char* const* list, const char* id, const LauncherModel* model) {
    if (!list || !id) return nullptr;
    bool listed = false;
    for (const char* const* e = list; *e && !listed; ++e) listed = std::strcmp(*e, id) == 0;
    if (!listed) return nullptr;
    const LauncherPanel* row = launcher_panel_find(id);
    return row && launcher_panel_available(row, model) ? row : nullptr;
}

const char* const* launcher_profile_dashboard_panels(const LauncherSystemProfile* p) {
    const Composition* c = composition(p);
    return c ? c->dashboard : nullptr;
}
const char* const* launcher_profile_settings_panels(const LauncherSystemProfile* p) {
    const Composition* c = composition(p);
    return c ? c->settings : nullptr;
}
const char* const* launcher_profile_controller_panels(const LauncherSystemProfile* p) {
    const Composition* c = composition(p);
    return c ? c->controller : nullptr;
}
int launcher_profile_save_kind(const LauncherSystemProfile* p) {
    const Composition* c = composition(p);
    // A profile without a composition is treated as kind 1, so its save panel depends on the
    // game's save path.
    return c ? c->save_kind : 1;
}

// Needs a model with a profile; for kind 2 the game is not looked at, so the panel is offered even
// with no game set.
int avail_save(const LauncherModel* m) {
    if (!m || !m->profile) return 0;
    const int kind = launcher_profile_save_kind(m->profile);
    if (kind == 2) return 1;
    if (kind == 1) return m->game && m->game->save_path ? 1 : 0;
    return 0;
}

int avail_identity(const LauncherModel* m) { return m && m->game && m->game->offer_identity ? 1 : 0; }


void panel_identity_draw(LauncherModel* m, const LauncherTheme* theme) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    // Static, because ImGui edits the caller's buffer in place and the text has to survive between
    // frames.
    static char nickname[64];
    if (begin_auto_child("identity", 0.f, 0.f, true)) {
        eyebrow_tracked("ONLINE");
        ImGui::TextUnformatted(launcher_i18n_text("Player name"));
        ImGui::SetNextItemWidth(-1.f);
        ImGui::InputTextWithHint("##identity_name", "console default", nickname, sizeof nickname);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", launcher_i18n_text("The name other players see online (the console nickname). "
                                                       "Leave empty for the default."));
        const char* note = m && m->game ? m->game->identity_text : nullptr;
        if (note && *note) {
            ImGui::Dummy(ImVec2(0, 4));
            // A wrap position of 0 wraps at the right edge of the region, so a long note grows
            // downwards and the automatic height follows in the next frame.
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextColored(th_vec(t.text_dim), "%s", note);
            ImGui::PopTextWrapPos();
        }
    }
    end_auto_child();
}

// A null model is accepted: it has no panel list, no note and no start box, so nothing is drawn.
void draw_dashboard(LauncherModel* m, const LauncherTheme* theme, int width) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    g_game_visible_h = ImGui::GetIO().DisplaySize.y;
    const char* const* list = m ? launcher_profile_dashboard_panels(m->profile) : nullptr;
    const bool start_from = m && launcher_model_start_from_available(m);
    const float gap = t.space_m;
    if (m && m->match_end_note[0]) {
        ImGui::PushTextWrapPos(0.f);
        ImGui::TextColored(th_vec(t.warning), "%s", m->match_end_note);
        ImGui::PopTextWrapPos();
        item_trace("match_end_note", true);
        ImGui::Spacing();
    }
    // Without a composition no panels can be placed; only the start box remains, and only in the
    // narrow layout.
    if (!list) {
        if (width <= 819 && start_from) start_from_box(m, theme, ImGui::GetContentRegionAvail().x, 0.f);
        return;
    }
    const LauncherPanel* game = find_composed(list, "game", m);
    const LauncherPanel* controller = find_composed(list, "controller", m);
    const LauncherPanel* save = find_composed(list, "save", m);
    const LauncherPanel* tpak = find_composed(list, "tpak", m);
    const LauncherPanel* identity = find_composed(list, "identity", m);

    // Up to 819 px everything goes into one column in reading order, with the start box last.
    if (width <= 819) {
        g_game_fill_h = false;
        if (game) game->draw(m, theme);
        if (controller) {
            if (game) ImGui::Spacing();
            controller->draw(m, theme);
        }
        for (const LauncherPanel* p : {tpak, identity, save}) {
            if (!p) continue;
            ImGui::Spacing();
            p->draw(m, theme);
        }
        if (start_from) {
            ImGui::Spacing();
            start_from_box(m, theme, ImGui::GetContentRegionAvail().x, 0.f);
        }
        return;
    }

    // Without a save panel both columns take the full height: the game gets 400 px and the rest
    // goes to the controller and the optional panels.
    if (!save) {
        if (!game) return;
        g_game_fill_h = true;
        begin_container("dash_l", ImVec2(400.f, 0.f), nav_assist_column_flags("dash_l"));
        item_trace("dash_l", true);
        game->draw(m, theme);
        ImGui::EndChild();
        // begin_container leaves a child and a style colour open, so each of its regions ends with
        // this pair of calls.
        ImGui::PopStyleColor();
        g_game_fill_h = false;
        if (!controller) return;
        ImGui::SameLine(0.f, gap);
        begin_container("dash_r", ImVec2(0.f, 0.f), nav_assist_column_flags("dash_r"));
        item_trace("dash_r", true);
        const LauncherPanel* right[] = {controller, tpak, identity};
        bool any = false;
        draw_sequence(m, theme, right, 3, gap, &any);
        ImGui::EndChild();
        ImGui::PopStyleColor();
        return;
    }

    // From here on the save panel exists, so the code below uses it without a test.
    const bool tabbed = launcher_model_dashboard_tabbed(m) != 0;
    g_game_fill_h = false;
    begin_auto_container("dash_l", 400.f);
    item_trace("dash_l", true);
    if (game) game->draw(m, theme);
    // Read before the container closes, while the cursor is still inside it; the start box beside
    // the columns uses it for its height.
    const float left_h = ImGui::GetCursorPosY();
    end_auto_container();

    if (!tabbed) {
        if (!controller) return;
        ImGui::SameLine(0.f, gap);
        // One or two players fit in a column as tall as its content. With more, the column is
        // fixed to the free height and the controller panel gets a region of its own.
        if (launcher_model_visible_player_count(m) <= 2) {
            begin_auto_container("dash_r", ImGui::GetContentRegionAvail().x);
            item_trace("dash_r", true);
            const LauncherPanel* right[] = {controller, tpak, identity, save};
            bool any = false;
            draw_sequence(m, theme, right, 4, gap, &any);
            end_auto_container();
        } else {
            const float free_h = ImGui::GetContentRegionAvail().y;
            begin_container("dash_r", ImVec2(0.f, std::max(free_h, 80.f)),
                            ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse |
                                nav_assist_column_flags("dash_r"));
            item_trace("dash_r", true);
            // Leaves 300 px and a gap for the save panel: of 800 free px with a gap of 12 the
            // controller gets 488, and never less than 100.
            begin_container("dash_ctrl", ImVec2(0.f, std::max(free_h - 300.f - gap, 100.f)));
            item_trace("dash_ctrl", true);
            controller->draw(m, theme);
            ImGui::EndChild();
            ImGui::PopStyleColor();
            for (const LauncherPanel* p : {tpak, identity}) {
                if (!p) continue;
                spacer_gap(gap);
                p->draw(m, theme);
            }
            spacer_gap(gap);
            g_save_fill_h = true;
            save->draw(m, theme);
            g_save_fill_h = false;
            ImGui::EndChild();
            ImGui::PopStyleColor();
        }
        return;
    }

    ImGui::SameLine(0.f, gap);
    const float free_w = ImGui::GetContentRegionAvail().x;
    const float right_w = std::min(free_w, 608.f);
    // A third column needs the full 608 px, a gap and at least 300 px for the box. With a gap of
    // 12 the limit is 920: at 1000 the box gets 380, while at 900 it goes to the bottom of the
    // right column.
    const bool beside = start_from && free_w >= 608.f + gap + 300.f;
    begin_auto_container("dash_r", right_w);
    item_trace("dash_r", true);
    const LauncherPanel* seq[] = {controller, tpak, identity, save};
    bool any = false;
    draw_sequence(m, theme, seq, 4, gap, &any);
    if (start_from && !beside) {
        if (any) spacer_gap(gap);
        start_from_box(m, theme, ImGui::GetContentRegionAvail().x, 0.f);
    }
    const float right_h = ImGui::GetCursorPosY();
    end_auto_container();
    if (beside) {
        ImGui::SameLine(0.f, gap);
        // Makes the box end level with the taller of the two columns.
        const float h = std::max(left_h, right_h);
        start_from_box(m, theme, ImGui::GetContentRegionAvail().x, h);
    }
}
