// The Settings view: the PS1 tab bar (General, Display, Hotkeys) of cards, or the generic columns
// of the panels a profile lists.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_profiles.h"
#include "launcher/launcher_services.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_pages.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"

namespace {

// Starts at -2 so that a first draw in frame 0 counts as an entry: entered() compares with frames
// -1 and 0, and -1 here would look like the frame before.
int last_settings_frame = -2;
// Kept apart from the outer stamp because this inner bar is drawn just while the outer Display tab
// is open. Coming back from Hotkeys leaves a gap here though the outer bar was drawn without a
// break, so the inner bar starts on its first tab again.
int last_display_tab_frame = -2;

// The tab bar was not drawn in the previous frame (a second draw in the same frame is no entry).
bool entered(int last, int frame) { return last != frame - 1 && last != frame; }

const char* const kPresetTip =
    "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: 4x resolution, "
    "corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit resolution.\nBoth "
    "use 4:3 and keep original game timing and motion. Audio, bindings, cards and game-specific tuning are retained. "
    "Applies next launch; explicit command-line and environment overrides still win.";

// general_tab asks this once and uses the answer for both the column count and the card itself, so
// the two agree within a frame.
bool input_card_offered(const LauncherModel* m) {
    return avail_input(m) != 0;
}

// The end call stands outside the if, so it runs whatever the begin call returned. The other cards
// and columns here follow the same pairing.
void system_card(LauncherModel* m, const LauncherTheme& t) {
    if (begin_auto_child("System", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("SYSTEM"));
        // A game that names its own system file gets the row for that file in place of the general
        // system controls. The wider spacing is popped again before the shared rows below.
        if (m->game && m->game->system_file_name) {
            ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(14, 8));
            draw_named_system_file(m, t);
            ImGui::PopStyleVar();
        } else {
            draw_system_controls(m, t);
        }
        psx_runtime_rows(m, "general", "System", false);
        psx_advanced_section(m, "general", "System");
    }
    end_auto_child();
}

void audio_card(LauncherModel* m, const LauncherTheme& t) {
    if (begin_auto_child("Audio", 0.f, 0.f, true)) {
        draw_audio_controls(m, t);
        psx_runtime_rows(m, "general", "Audio", false);
        psx_package_switch_row(m, "psx.enhancement.enhanced-audio", "Enhanced Audio");
        psx_advanced_section(m, "general", "Audio");
    }
    end_auto_child();
}

void general_tab(LauncherModel* m, const LauncherTheme& t) {
    // A global switch that holds while the cards are drawn and is cleared at the end. An early
    // return added between the two would leave it set for whatever is drawn next.
    g_psx_compact_settings = true;
    const float avail = ImGui::GetContentRegionAvail().x;
    const bool input = input_card_offered(m);
    // At 1180 or more the cards stand in one row, four with the Input card and three without. From
    // 760 there are two columns, below that one. A width of 800 with all four cards gives two rows
    // of two.
    const int columns = avail >= 1180.f ? (input ? 4 : 3) : avail >= 760.f ? 2 : 1;
    char trace[32];
    std::snprintf(trace, sizeof trace, "settings_columns_%d", columns);
    // An item of no height but full width, so that the trace after it has something to record that
    // spans the available width.
    ImGui::Dummy(ImVec2(avail, 0.f));
    item_trace("settings_general_width", true);
    if (ImGui::BeginTable("psx_general_groups", columns, ImGuiTableFlags_SizingStretchSame)) {
        // Stepping past the last column starts a new row, so the cards wrap by themselves and the
        // calls below are the same for one, two, three or four columns.
        ImGui::TableNextColumn();
        system_card(m, t);
        item_trace("settings_card_system", true);
        ImGui::TableNextColumn();
        audio_card(m, t);
        item_trace("settings_card_audio", true);
        ImGui::TableNextColumn();
        psx_feature_card(m, t, "REWIND", "psx.feature.rewind");
        if (input) {
            ImGui::TableNextColumn();
            if (begin_auto_child("Input card", 0.f, 0.f, true)) draw_input_controls(m, t);
            end_auto_child();
        }
        ImGui::EndTable();
    }
    item_trace(trace, true);
    g_psx_compact_settings = false;
}

// Draws the preset line and its two buttons above a second tab bar whose tabs each hold a pair of
// cards. The presets stay visible whichever inner tab is open.
void display_tab(LauncherModel* m, const LauncherTheme& t) {
    const int frame = ImGui::GetFrameCount();
    const bool available = psx_preset_available(m);
    const int preset = psx_current_preset(m);
    ImGui::TextUnformatted(launcher_i18n_text("Picture preset"));
    ImGui::SameLine();
    // The English name is kept here and translated just for display, so the trace reads
    // preset_Best in any language. Values other than 0, 1 and 2 show as Custom.
    const char* shown = preset == 0 ? "Faithful" : preset == 1 ? "Best" : preset == 2 ? "Default" : "Custom";
    ImGui::TextDisabled("%s", launcher_i18n_text(shown));
    char trace[32];
    std::snprintf(trace, sizeof trace, "preset_%s", shown);
    item_trace(trace, true);
    // Begin and end of the disabled state both test the value read at the top. A click in between
    // may change the model, and a fresh question at the end could unbalance ImGui's disabled
    // stack. The click handlers do ask again, since the Faithful button may have acted before Best
    // is drawn.
    if (!available) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_i18n_text("Faithful")) && psx_preset_available(m)) psx_apply_preset(m, false);
    item_trace("preset_faithful", available);
    ImGui::SameLine();
    if (ImGui::Button(launcher_i18n_text("Best")) && psx_preset_available(m)) psx_apply_preset(m, true);
    item_trace("preset_best", available);
    if (!available) ImGui::EndDisabled();
    if (dui_item_hovered_for(0.f)) dui_tooltip(launcher_i18n_text(kPresetTip), 360.f);
    ImGui::Spacing();
    g_psx_compact_settings = true;
    if (ImGui::BeginTabBar("PSX display tabs")) {
        // The select flag is passed just on entry; given in every frame it would undo the user's
        // click on another tab. With the last draw in frame 10, frame 11 passes no flag and frame
        // 20 does.
        const ImGuiTabItemFlags first = entered(last_display_tab_frame, frame) ? ImGuiTabItemFlags_SetSelected : 0;
        // Stored after entered() has read the old value. The other order would make the test
        // compare the frame with itself and find no entry.
        last_display_tab_frame = frame;
        if (ImGui::BeginTabItem(launcher_i18n_text("Display"), nullptr, first)) {
            const float w = ImGui::GetContentRegionAvail().x;
            // This width test just picks the trace name; psx_card_row is what places the two
            // cards.
            item_trace(w >= 760.f ? "display_cards_side" : "display_cards_stacked", true);
            psx_card_row("psxdisp", m, t, psx_display_card, psx_image_quality_card);
            ImGui::EndTabItem();
        }
        // The result is kept in a variable so that the trace directly follows the tab item, open
        // or not. EndTabItem may run just when BeginTabItem returned true.
        const bool pgxp = ImGui::BeginTabItem(launcher_i18n_text("PGXP"));
        item_trace("display_tab_pgxp", true);
        if (pgxp) {
            psx_card_row("psxpgxp", m, t, psx_pgxp_card, psx_pgxp_cpu_card);
            ImGui::EndTabItem();
        }
        const bool presentation = ImGui::BeginTabItem(launcher_i18n_text("Presentation"));
        item_trace("display_tab_presentation", true);
        if (presentation) {
            psx_card_row("psxpres", m, t, psx_presentation_card, psx_crt_card);
            ImGui::EndTabItem();
        }
        ImGui::EndTabBar();
    }
    g_psx_compact_settings = false;
}

void psx_settings(LauncherModel* m, const LauncherTheme& t) {
    const int frame = ImGui::GetFrameCount();
    // ImGui wants EndTabBar just after a successful begin, hence the plain return. The stamp is
    // then left as it was, so the next frame that does draw the bar counts as an entry.
    if (!ImGui::BeginTabBar("Settings tabs")) return;
    const ImGuiTabItemFlags first = entered(last_settings_frame, frame) ? ImGuiTabItemFlags_SetSelected : 0;
    last_settings_frame = frame;
    const bool general = ImGui::BeginTabItem(launcher_i18n_text("General"), nullptr, first);
    item_trace(general ? "settings_tab_general_open" : "settings_tab_general", true);
    if (general) {
        general_tab(m, t);
        ImGui::EndTabItem();
    }
    const bool display = ImGui::BeginTabItem(launcher_i18n_text("Display"));
    item_trace(display ? "settings_tab_display_open" : "settings_tab_display", true);
    if (display) {
        display_tab(m, t);
        ImGui::EndTabItem();
    }
    const bool hotkeys = ImGui::BeginTabItem(launcher_i18n_text("Hotkeys"));
    item_trace(hotkeys ? "settings_tab_hotkeys_open" : "settings_tab_hotkeys", true);
    if (hotkeys) {
        panel_hotkeys_draw(m, &t);
        ImGui::EndTabItem();
    }
    ImGui::EndTabBar();
}

// Places video on the left, audio on the right, further panels with column 1 under audio, and
// hotkeys last across the full width. In a narrow window the same panels stack in one column.
void generic_settings(LauncherModel* m, const LauncherTheme& t) {
    const char* const* list = launcher_profile_settings_panels(m->profile);
    if (!list) return;
    const float gap = t.space_m;
    const float avail = ImGui::GetContentRegionAvail().x;
    const float half = (avail - gap) * 0.5f;
    // The room a column needs: a long label in the current font, 150 for its control, and three
    // gaps. With a label of 190 and a gap of 16 that is 388, so two columns start at an available
    // width of 792.
    const float need = ImGui::CalcTextSize("Affine background smoothing").x + 150.f + 3.f * gap;
    // Has to be set before column() runs, which reads this global to choose between a fixed and a
    // fitted height.
    g_settings_two_col = half >= need;
    const float col_w = g_settings_two_col ? half : avail;
    const LauncherPanel* video = find_composed(list, "video", m);
    const LauncherPanel* audio = find_composed(list, "audio", m);
    const LauncherPanel* hotkeys = find_composed(list, "hotkeys", m);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    const ImVec2 origin = ImGui::GetCursorPos();
    float left_bottom = origin.y, right_bottom = origin.y, right_x = origin.x;
    // Plain panels side by side get the same fixed height of 240, which lines up their lower
    // edges. Rich panels, and all of them in a single column, grow with their content.
    auto column = [&](const char* id, const LauncherPanel* panel, bool rich) {
        if (g_settings_two_col && !rich) {
            if (ImGui::BeginChild(id, ImVec2(col_w, 240.f), false)) panel->draw(m, &t);
            ImGui::EndChild();
        } else {
            if (begin_auto_child(id, col_w, 0.f, false)) panel->draw(m, &t);
            end_auto_child();
        }
    };
    if (video) {
        column("set_l", video, settings_video_rich(m));
        // GetItemRectMax is in screen coordinates while SetCursorPos takes window ones that
        // include scrolling. An item ending at 700 in a window at 100 scrolled by 50 gives 650.
        // Without the scroll term the panels below would shift as the user scrolls.
        left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
    }
    bool audio_column = false;
    if (audio) {
        if (g_settings_two_col && video)
            ImGui::SameLine(0.f, gap);
        else
            ImGui::SetCursorPos(ImVec2(origin.x, video ? left_bottom + gap : origin.y));
        // Remembered for the extra panels, which are set at this x under the audio panel.
        right_x = ImGui::GetCursorPosX();
        const float top = ImGui::GetCursorPosY();
        column("set_r", audio, settings_audio_rich(m));
        right_bottom = std::max(top, ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY());
        audio_column = true;
    }
    bool extra = false;
    for (const char* const* e = list; *e; ++e) {
        // These three have fixed places of their own and would otherwise be drawn twice.
        if (!std::strcmp(*e, "video") || !std::strcmp(*e, "audio") || !std::strcmp(*e, "hotkeys")) continue;
        const LauncherPanel* panel = find_composed(list, *e, m);
        if (!panel || panel->column != 1) continue;
        extra = true;
        if (audio_column) {
            ImGui::SetCursorPos(ImVec2(right_x, right_bottom + gap));
            char id[64];
            // The panel name goes into the child id so that several extra panels do not share one
            // ImGui child.
            std::snprintf(id, sizeof id, "set_r_%s", *e);
            if (begin_auto_child(id, col_w, 0.f, false)) panel->draw(m, &t);
            end_auto_child();
            right_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
        } else {
            panel->draw(m, &t);
        }
    }
    // The cursor is still under the right column here. Moving it to the left edge below the longer
    // column keeps hotkeys from overlapping either: with bottoms at 600 and 450 and a gap of 16 it
    // starts at 616.
    if (extra && audio_column) ImGui::SetCursorPos(ImVec2(origin.x, std::max(left_bottom, right_bottom) + gap));
    // Popped before hotkeys, so that panel gets the normal child background.
    ImGui::PopStyleColor();
    if (hotkeys) hotkeys->draw(m, &t);
}

}  // namespace

// Does nothing without a model, and falls back to the global theme when none is passed. A missing
// profile or profile id leads to the generic layout, which then depends on the panel list it is
// given.
void draw_settings(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    if (m->profile && m->profile->id && std::strcmp(m->profile->id, "psx") == 0) {
        psx_settings(m, t);
        return;
    }
    generic_settings(m, t);
}
