// The menu model drawn with Dear ImGui into the caller's current frame.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host/menu_ui/launcher_theme.h"
#include "host/menu_ui/runtime_ui.h"
#include "host/menu_ui/runtime_ui_internal.h"

namespace {

// Only the alpha is multiplied, so a faded colour keeps its hue: a theme alpha of 0.8 with
// alpha_mul 0.5 gives 0.4.
ImVec4 col(const LauncherThemeColor& c, float alpha_mul = 1.f) { return ImVec4(c.r, c.g, c.b, c.a * alpha_mul); }

// Pixel sizes for a single frame. They are worked out anew on each draw, so a resized display or a
// changed touch flag takes effect with the next frame.
struct Metrics {
    bool touch;
    float e;  // scale of the metrics (s in the touch layout)
    float space_s, space_m, space_l, rounding, window_rounding, row_height;
    ImVec2 window;
    bool two_panes;
    float font_scale;
};

// The shorter display side sets the scale in both layouts, so turning a display round keeps the
// same row height.
Metrics metrics_for(const DravikRuntimeUi* ui, const LauncherTheme& t, ImVec2 display) {
    Metrics m{};
    m.touch = (ui->desc.flags & 1u) != 0;
    const float h = std::min(display.x, display.y);
    if (m.touch) {
        // Dividing by the theme's row height makes a touch row come out at the clamped pixel
        // height whatever the theme says: a short side of 1200 gives 102 pixels, one of 900 is
        // raised to 92. The theme's row height must not be zero.
        m.e = std::clamp(0.085f * h, 92.f, 124.f) / t.row_height;
        const float margin = std::max(0.025f * h, 20.f);
        m.window = ImVec2(display.x - 2 * margin, display.y - 2 * margin);
        m.two_panes = m.window.x >= 900.f;
    } else {
        // A short side of 1080 gives 1.5, so the window is at most 1170 by 1020 pixels and then
        // shrinks to leave 72 pixels of the display free: 1170 by 1008 at 1920 by 1080.
        m.e = std::clamp(h / 720.f, 1.f, 3.f);
        m.window = ImVec2(std::min(display.x - 48 * m.e, 780 * m.e), std::min(display.y - 48 * m.e, 680 * m.e));
        // The limit scales with e while the touch limit is fixed in pixels. At e = 1.5 two panes
        // need a window 960 pixels wide.
        m.two_panes = m.window.x >= 640 * m.e;
    }
    m.space_s = t.space_s * m.e;
    m.space_m = t.space_m * m.e;
    m.space_l = t.space_l * m.e;
    m.rounding = t.rounding * m.e;
    m.window_rounding = t.window_rounding * m.e;
    m.row_height = t.row_height * m.e;
    return m;
}

// Keeps the selected row in view: when the selection's id changes, the row is scrolled to the centre.
// The key is the list's own, taken outside the rows' id scopes: a key per row would remember each
// row's id for ever, and a selection that comes back to a row (a wrap past the last) stayed unseen.
void keep_in_view(ImGuiID key, ImGuiID id) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    // The storage belongs to the window being drawn, so each list remembers its own selection. The
    // scroll call refers to the last submitted item, so this must run right after the row's
    // Selectable. Without the comparison the list would be pulled back to the selection on every
    // frame and could not be scrolled by hand.
    if (storage->GetInt(key, 0) != static_cast<int>(id)) {
        storage->SetInt(key, static_cast<int>(id));
        ImGui::SetScrollHereY(0.5f);
    }
}

void draw_sections(DravikRuntimeUi* ui, const Metrics& m, bool two_panes) {
    const ImGuiID view_key = ImGui::GetID("##visible-selection");
    for (size_t s = 0; s < ui->section_count; ++s) {
        ImGui::PushID(static_cast<int>(s));
        // Read before the click is handled, so the row of a newly picked section shows as current,
        // and is scrolled to, from the next frame on.
        const bool current = s == ui->section;
        if (ImGui::Selectable(ui->sections[s], current, 0, ImVec2(0, m.row_height))) {
            if (two_panes)
                ui->section = s;
            else
                dravik_runtime_ui_enter_section(ui, s);
        } else if (ImGui::IsItemHovered() && !current) {
            if (two_panes) {
                ui->section = s;
            } else {
                ui->section = s;
                ui->row = 0;
            }
        }
        if (current) keep_in_view(view_key, ImGui::GetID(ui->sections[s]));
        ImGui::PopID();
    }
}

}  // namespace

// A null out or a size of 0 writes nothing, while a null ui or item leaves an empty string. Text
// that does not fit is cut and still terminated.
void dravik_runtime_ui_imgui_value_text(DravikRuntimeUi* ui, const DravikRuntimeUiItem* item, char* out, size_t size) {
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!ui || !item) return;
    // An action row shows the arrow the drawn menu shows, not a word.
    if (item->kind == 3) {
        std::snprintf(out, size, ">");
        return;
    }
    if (item->kind == 4) {
        char text[128];
        dravik_runtime_ui_current_text(ui, item, text, sizeof text);
        std::snprintf(out, size, "%s", text[0] ? text : "(not set)");
        return;
    }
    int v = 0;
    if (!dravik_runtime_ui_current_value(ui, item, &v)) {
        std::snprintf(out, size, "Unavailable");
        return;
    }
    if (item->kind == 0) {
        std::snprintf(out, size, "%s", v ? "On" : "Off");
        return;
    }
    if (item->kind == 2 && item->choices) {
        // -1 stands for no matching choice. The type is wider than int so that subtracting a
        // negative min from a large value cannot overflow.
        long long index = -1;
        if (item->choice_values) {
            // The search runs on after a match, so with duplicate values the last one wins: for
            // values 1, 2, 2 and v = 2 the index is 2.
            for (size_t i = 0; i < item->choice_count; ++i)
                if (item->choice_values[i] == v) index = static_cast<long long>(i);
        } else if (v >= item->min) {
            // Without a value table the choices are numbered from min: with min 1, a value of 3
            // shows choices[2].
            index = static_cast<long long>(v) - item->min;
        }
        // The sign is tested before the cast, since -1 as size_t would be a huge number. A value
        // past the end is caught too: three choices with min 0 and v = 3 show "Unavailable" and do
        // not read beyond the array.
        if (index < 0 || static_cast<size_t>(index) >= item->choice_count)
            std::snprintf(out, size, "Unavailable");
        else
            std::snprintf(out, size, "%s", item->choices[index]);
        return;
    }
    // This setting is held in hundredths, so 150 reads "1.50x". It is recognised by its key alone;
    // renaming the key would bring back the plain number.
    if (item->key && std::strcmp(item->key, "input.gyro_sensitivity") == 0)
        std::snprintf(out, size, "%.2fx", v / 100.0);
    else
        std::snprintf(out, size, "%d", v);
}

namespace {

// false when a folder was entered and drawing stops for this frame.
bool draw_items(DravikRuntimeUi* ui, const LauncherTheme& t, const Metrics& m) {
    std::vector<RuntimeUiEntry> entries;
    runtime_ui_page_entries(ui, &entries);
    // With two panes the page is drawn even while the section list has the focus; then no row is
    // highlighted, though ui->row keeps its number.
    const bool on_page = ui->in_section != 0;
    const ImGuiID view_key = ImGui::GetID("##visible-selection");
    for (size_t j = 0; j < entries.size(); ++j) {
        ImGui::PushID(static_cast<int>(j));
        const bool selected = on_page && j == ui->row;
        const DravikRuntimeUiItem* item = entries[j].item;
        if (!item) {
            char label[224];
            std::snprintf(label, sizeof label, "%s  >", entries[j].folder.c_str());
            if (ImGui::Selectable(label, selected, 0, ImVec2(0, m.row_height))) {
                ui->row = j;
                ui->in_section = 1;
                if (dravik_runtime_ui_enter_folder(ui, j)) {
                    // Entering the folder changed the page, so the remaining entries describe the
                    // one just left and must not be drawn or clicked. The row's id is popped here
                    // because the return skips the pop below.
                    ImGui::PopID();
                    return false;
                }
            } else if (ImGui::IsItemHovered()) {
                ui->row = j;
            }
            // The id mixes the row number with the folder name, so the same row number on another
            // page counts as a new selection when the name differs.
            if (selected) keep_in_view(view_key, ImGui::GetID(entries[j].folder.c_str()));
            ImGui::PopID();
            continue;
        }
        // Read once for the whole row. A click below may change what the owner answers, and
        // BeginDisabled and EndDisabled must still pair up.
        const bool enabled = dravik_runtime_ui_item_enabled(ui, item) != 0;
        char value[128];
        dravik_runtime_ui_imgui_value_text(ui, item, value, sizeof value);
        const float width = ImGui::GetContentRegionAvail().x;
        const bool stepper = item->kind == 1 && enabled;
        float stepper_w = 0.f, button_w = 38 * m.e, button_h = ImGui::GetFrameHeight(), gap = 6 * m.e;
        if (m.touch) {
            button_w = std::max(76.f, 0.9f * m.row_height);
            button_h = std::max(0.72f * m.row_height, ImGui::GetFrameHeight());
            gap = 12.f;
        }
        // Room kept free at the right for both buttons. In the desktop layout at e = 1.5 that is 2
        // * 57 + 9 = 123 pixels plus the small space; other rows keep 0 and their value moves to
        // the edge.
        if (stepper) stepper_w = 2 * button_w + gap + m.space_s;
        // The help text keeps clear of the -/+ buttons, which stand on the label's line.
        const float wrap = std::max(1.f, width - 2 * m.space_m - stepper_w);
        const bool has_help = item->help && item->help[0];
        const float line = ImGui::GetTextLineHeight();
        float help_h = 0.f;
        // Measured with the same wrap width that draws the text further down, so the row is as
        // tall as its help. The width is kept at 1 or more because Dear ImGui takes zero or less
        // as no wrapping.
        if (has_help) help_h = ImGui::CalcTextSize(item->help, nullptr, false, wrap).y;
        // The base height already counts one line of help, so only further lines add to it. With a
        // row of 48, a small space of 8, a line of 16 and three lines of help the row is 48 + 8 +
        // 32 = 88 pixels high.
        const float row_h = std::max(m.row_height + (has_help ? m.space_s + std::max(0.f, help_h - line) : 0.f),
                                     stepper ? button_h + m.space_s : 0.f);
        // Kept before the Selectable moves the cursor; the label, value, help, buttons and edit
        // field are all placed from it.
        const ImVec2 pos = ImGui::GetCursorScreenPos();
        if (!enabled) ImGui::BeginDisabled();
        // The Selectable spans the whole row and is submitted first. Without this flag it would
        // take the mouse from the -/+ buttons or the edit field lying on top of it.
        const ImGuiSelectableFlags flags =
            (item->kind == 1 || item->kind == 4) ? ImGuiSelectableFlags_AllowItemOverlap : 0;
        if (ImGui::Selectable("##setting", selected, flags, ImVec2(0, row_h))) {
            // dravik_runtime_ui_adjust_current takes no item, so the row and in_section have to
            // name this one before the call. The two buttons below do the same.
            ui->row = j;
            ui->in_section = 1;
            // A click on a range row only selects it; its value moves by the buttons, so choosing
            // a row cannot change the number by accident.
            if (item->kind != 1) dravik_runtime_ui_adjust_current(ui, +1, 1, 0);
        } else if (ImGui::IsItemHovered()) {
            ui->row = j;
        }
        if (selected) keep_in_view(view_key, ImGui::GetID(item->key ? item->key : ""));
        // The position below the row, put back at the end because the buttons and the edit field
        // move the cursor into the row again.
        const ImVec2 after = ImGui::GetCursorScreenPos();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImU32 label_col =
            ImGui::GetColorU32(enabled ? col(t.text) : col(t.text_dim, 0.65f));
        // Text put straight into the draw list takes no layout space and no input, so the
        // Selectable stays the one item that sizes the row.
        dl->AddText(ImVec2(pos.x + m.space_m, pos.y + m.space_s), label_col, item->label ? item->label : "");
        const ImVec2 vs = ImGui::CalcTextSize(value);
        const ImU32 value_col = ImGui::GetColorU32(selected && enabled ? col(t.highlight) : col(t.text_dim));
        const bool editing = selected && ui->editing && item->kind == 4;
        if (!editing)
            dl->AddText(ImVec2(pos.x + width - m.space_m - stepper_w - vs.x, pos.y + m.space_s), value_col, value);
        if (has_help) {
            ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_dim));
            // A null font and a size of 0 select the current font at its current size, so the help
            // follows the window's font scale.
            dl->AddText(nullptr, 0.f, ImVec2(pos.x + m.space_m, pos.y + m.space_s + line + 2 * m.e),
                        ImGui::GetColorU32(col(t.text_dim)), item->help, nullptr, wrap);
            ImGui::PopStyleColor();
        }
        if (stepper) {
            // Centred in the base row height and not in the full row, so long help does not push
            // the buttons down: a base of 48 with a button of 24 puts them 12 pixels below the
            // top.
            const float by = pos.y + std::max(0.f, (m.row_height - button_h) * 0.5f);
            const float bx = pos.x + width - m.space_m - 2 * button_w - gap;
            ImGui::SetCursorScreenPos(ImVec2(bx, by));
            if (ImGui::Button("-", ImVec2(button_w, button_h))) {
                ui->row = j;
                ui->in_section = 1;
                dravik_runtime_ui_adjust_current(ui, -1, 1, 0);
            }
            ImGui::SetCursorScreenPos(ImVec2(bx + button_w + gap, by));
            if (ImGui::Button("+", ImVec2(button_w, button_h))) {
                ui->row = j;
                ui->in_section = 1;
                dravik_runtime_ui_adjust_current(ui, +1, 1, 0);
            }
        }
        if (editing) {
            const float field_w = m.touch ? std::clamp(0.42f * width, 240.f, 520.f) : 200 * m.e;
            ImGui::SetCursorScreenPos(ImVec2(pos.x + width - m.space_m - field_w, pos.y + m.space_s * 0.5f));
            ImGui::SetNextItemWidth(field_w);
            // This focuses the next submitted widget, so it must come before InputText. It is
            // asked for only while nothing is active, so a press on another control is not taken
            // away from it.
            if (!ImGui::IsAnyItemActive()) ImGui::SetKeyboardFocusHere();
            if (ImGui::InputText("##edit", ui->edit_text, sizeof ui->edit_text,
                                 ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue)) {
                // Editing ends whatever the commit returns; a refused text does not keep the field
                // open.
                dravik_runtime_ui_commit_text(ui, item, ui->edit_text);
                ui->editing = 0;
            } else if (ImGui::IsItemActive() && ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape))) {
                ui->editing = 0;
            } else if (ImGui::IsAnyItemActive() && !ImGui::IsItemActive()) {
                // Another control was pressed, so the edit is dropped and the typed text is not
                // committed.
                ui->editing = 0;
            }
        }
        if (!enabled) ImGui::EndDisabled();
        ImGui::SetCursorScreenPos(after);
        // Submits an empty item at the restored position, so that the cursor move is followed by
        // an item before the window or the next row goes on.
        ImGui::Dummy(ImVec2(0, 0));
        ImGui::PopID();
    }
    return true;
}

void draw_page(DravikRuntimeUi* ui, const LauncherTheme& t, const Metrics& m, bool back_leaves_section) {
    // At the top of a section the button appears only when the caller asks for it: with two panes
    // the section list is already in view beside the page.
    if (ui->folder[0] || back_leaves_section) {
        if (ImGui::SmallButton("< Back")) {
            // One press goes up a single level: the section is left only when there was no folder
            // to leave. The page has changed by then, so nothing more of it is drawn in this
            // frame.
            if (!dravik_runtime_ui_leave_folder(ui)) dravik_runtime_ui_leave_section(ui);
            return;
        }
    }
    char title[224];
    dravik_runtime_ui_page_title(ui, title, sizeof title);
    ImGui::TextColored(col(t.highlight), "%s", title);
    ImGui::Separator();
    draw_items(ui, t, m);
}

// Needs its own window, as it is also shown while the menu is closed. Its style pushes are popped
// here, so it looks the same either way.
void draw_toast(DravikRuntimeUi* ui, const LauncherTheme& t, const Metrics& m) {
    if (!dravik_runtime_ui_toast_visible(ui)) return;
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    // The pivot of 0.5, 0 puts the middle of the top edge at this point, which keeps the toast
    // centred whatever width its text gives it.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, m.space_l), ImGuiCond_Always, ImVec2(0.5f, 0.f));
    // Replaces the background colour's own alpha: a menu opacity of 0.5 gives 0.46. The text and
    // border do not fade with it.
    ImGui::SetNextWindowBgAlpha(0.92f * ui->menu_opacity);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.space_l, m.space_m));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.panel));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.highlight, 0.85f));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                                   ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoInputs |
                                   ImGuiWindowFlags_NoFocusOnAppearing | ImGuiWindowFlags_NoNav |
                                   ImGuiWindowFlags_AlwaysAutoResize;
    if (ImGui::Begin("##dravik-runtime-ui-toast", nullptr, flags)) {
        const bool title = ui->toast_title[0] != 0, body = ui->toast_body[0] != 0;
        if (title) ImGui::TextColored(col(t.highlight), "%s", ui->toast_title);
        if (title && body) ImGui::Separator();
        if (body) ImGui::TextUnformatted(ui->toast_body);
    }
    ImGui::End();
    ImGui::PopStyleColor(3);
    ImGui::PopStyleVar(3);
}

}  // namespace

void dravik_runtime_ui_status_tick(DravikRuntimeUi* ui, float delta_seconds) {
    if (!ui || ui->status_frames == 0) return;
    // The carried fraction keeps the time right at any frame rate. At 144 Hz a call adds about
    // 0.42 frames, so the first two take nothing off, and the third reaches 1.25, takes off 1 and
    // carries 0.25. A negative delta counts as zero.
    const float frames = 60.f * std::max(0.f, delta_seconds) + ui->status_fraction;
    if (frames >= static_cast<float>(ui->status_frames)) {
        ui->status_frames = 0;
        ui->status_fraction = 0.f;
        return;
    }
    const uint32_t whole = static_cast<uint32_t>(frames);
    // The test above leaves whole below status_frames, so this unsigned subtraction cannot wrap
    // round.
    ui->status_frames -= whole;
    ui->status_fraction = frames - static_cast<float>(whole);
}

// Must run between the caller's NewFrame and Render. A closed menu draws its toast and nothing
// else; an open one dims the game, draws its window and then the toast.
void dravik_runtime_ui_render_imgui(DravikRuntimeUi* ui) {
    if (!ui || !ImGui::GetCurrentContext()) return;
    LauncherTheme t;
    launcher_theme_by_name(&t, ui->desc.theme);
    const ImVec2 display = ImGui::GetIO().DisplaySize;
    if (display.x <= 0.f || display.y <= 0.f) return;
    const Metrics m = metrics_for(ui, t, display);
    if (!ui->open) {
        draw_toast(ui, t, m);
        return;
    }
    // The background list lies behind every ImGui window, so the game is darkened and the menu is
    // not. The clamp keeps the alpha within a byte: a dim of 0.5 gives 128.
    ImGui::GetBackgroundDrawList()->AddRectFilled(
        ImVec2(0, 0), display,
        IM_COL32(0, 0, 0, static_cast<int>(std::lround(255.f * std::clamp(ui->backdrop_dim, 0.f, 1.f)))));

    // A reference to the live style, so the scaled sizes have to be worked out before the pushes
    // below change it.
    const ImGuiStyle& base = ImGui::GetStyle();
    const float h = std::min(display.x, display.y);
    const float scroll = m.touch ? std::max(1.5f * m.space_l, 30.f) : base.ScrollbarSize * m.e;
    const float grab = m.touch ? std::max(1.5f * m.space_l, 30.f) : base.GrabMinSize * m.e;
    const ImVec2 frame_pad = m.touch ? base.FramePadding : ImVec2(base.FramePadding.x * m.e, base.FramePadding.y * m.e);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, m.window_rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, m.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, m.rounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(m.space_l, m.space_l));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(m.space_s, m.space_s));
    ImGui::PushStyleVar(ImGuiStyleVar_ScrollbarSize, scroll);
    ImGui::PushStyleVar(ImGuiStyleVar_GrabMinSize, grab);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, frame_pad);
    // Applied to the window and panel backgrounds only; text, borders and buttons stay readable on
    // a see-through menu.
    const float opacity = std::clamp(ui->menu_opacity, 0.f, 1.f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, col(t.window_bg, 0.98f * opacity));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, col(t.panel, 0.96f * opacity));
    ImGui::PushStyleColor(ImGuiCol_Border, col(t.border));
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, col(t.text_dim));
    ImGui::PushStyleColor(ImGuiCol_Header, col(t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, col(t.panel_hover));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, col(t.accent_active));
    ImGui::PushStyleColor(ImGuiCol_Button, col(t.control));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, col(t.control_hover));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, col(t.accent_active));

    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
    ImGui::SetNextWindowSize(m.window, ImGuiCond_Always);
    ImGuiWindowFlags flags = ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                             ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoCollapse |
                             ImGuiWindowFlags_NoSavedSettings;
    // The model keeps its own selection in section and row, so Dear ImGui's keyboard and pad
    // navigation is off outside text editing and cannot move a second focus beside it.
    if (!ui->editing) flags |= ImGuiWindowFlags_NoNav;
    if (ImGui::Begin("##dravik-runtime-ui", nullptr, flags)) {
        float font_scale;
        if (m.touch) {
            // Aims at a text height in pixels: a short side of 1200 wants 43.2, so an 18 pixel
            // font is scaled by 2.4.
            const float want = std::clamp(0.036f * h, 34.f, 48.f);
            font_scale = std::clamp(want / std::max(1.f, ImGui::GetFontSize()), 1.f, 4.f);
        } else {
            // Divides out a global scale the owner has already set, so the text is not enlarged
            // twice: e = 2 with a global scale of 2 leaves 1.
            font_scale = std::max(1.f, m.e / std::max(0.01f, ImGui::GetIO().FontGlobalScale));
        }
        ImGui::SetWindowFontScale(font_scale);

        // Header.
        ImGui::TextColored(col(t.highlight), "%s", ui->desc.title ? ui->desc.title : "Settings");
        const char* sub = ui->desc.subtitle;
        if (sub && sub[0]) {
            const float w = ImGui::CalcTextSize(sub).x;
            // Right-aligns the subtitle. If it is wider than the content the offset becomes 0,
            // which SameLine takes as directly after the title.
            ImGui::SameLine(std::max(0.f, ImGui::GetWindowContentRegionMax().x - w));
            ImGui::TextDisabled("%s", sub);
        }
        ImGui::Separator();

        // Footer sizing.
        const float avail_w = ImGui::GetContentRegionAvail().x;
        float resume_w = 2 * m.space_l + ImGui::CalcTextSize("Resume").x;
        if (m.touch) resume_w = std::max(resume_w, 320.f);
        // The cap comes last and beats the touch minimum, so the hint keeps at least about 60% of
        // the line: with 700 pixels available the button gets 280, not 320.
        resume_w = std::min(0.4f * avail_w, resume_w);
        char hint[192];
        if (m.touch)
            std::snprintf(hint, sizeof hint, "Tap a section or setting");
        else
            std::snprintf(hint, sizeof hint, "%s  Select    %s  Back    D-pad / Arrows  Navigate",
                          ui->desc.accept_label ? ui->desc.accept_label : "Select",
                          ui->desc.back_label ? ui->desc.back_label : "Back");
        const float hint_w = std::max(1.f, avail_w - resume_w - m.space_s);
        // The footer is measured before the content is drawn, because the content gets the height
        // that is left. A showing status line therefore makes the lists one line shorter.
        float footer_h = ImGui::CalcTextSize(hint, nullptr, false, hint_w).y;
        if (ui->status_frames) footer_h += ImGui::GetTextLineHeight() + m.space_s;
        float min_h = ImGui::GetFrameHeight();
        if (m.touch) min_h = std::max(0.82f * m.row_height, min_h);
        footer_h = std::max(footer_h, min_h);
        // Kept at 1 or more since BeginChild takes a height of zero or less as a request to fill
        // the remaining space, which would cover the footer.
        const float content_h =
            std::max(1.f, ImGui::GetContentRegionAvail().y - footer_h - 2 * m.space_s - 1.f);

        // Content.
        if (m.two_panes) {
            const float col_w = m.touch ? std::clamp(0.2f * m.window.x, 280.f, 520.f) : 190 * m.e;
            if (ImGui::BeginChild("##sections", ImVec2(col_w, content_h), true)) draw_sections(ui, m, true);
            // EndChild is due even when BeginChild returned false, so it stays outside the
            // condition; the same holds for End below.
            ImGui::EndChild();
            ImGui::SameLine();
            if (ImGui::BeginChild("##items", ImVec2(0, content_h), true)) draw_page(ui, t, m, false);
            ImGui::EndChild();
        } else {
            if (ImGui::BeginChild("##content", ImVec2(0, content_h), true)) {
                // One pane shows either the section list or the page, and in_section decides
                // which. Its Back button is the way to return to the list with a pointer.
                if (ui->in_section)
                    draw_page(ui, t, m, true);
                else
                    draw_sections(ui, m, false);
            }
            ImGui::EndChild();
        }

        // Footer.
        ImGui::Separator();
        if (ImGui::BeginChild("##footer", ImVec2(hint_w, footer_h), false,
                              ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse)) {
            // Wraps at the child's right edge. A child without a border has no padding, so this is
            // the hint_w used to measure the footer height.
            ImGui::PushTextWrapPos(0.f);
            ImGui::TextDisabled("%s", hint);
            ImGui::PopTextWrapPos();
            if (ui->status_frames) ImGui::TextColored(col(t.highlight), "%s", ui->status);
        }
        ImGui::EndChild();
        // Counted down after the footer is sized and drawn, so both saw the same state and a
        // status with one frame left is still shown. While the menu is closed this call is not
        // reached.
        dravik_runtime_ui_status_tick(ui, ImGui::GetIO().DeltaTime);
        ImGui::SameLine();
        // A height of 0 lets Dear ImGui derive it from the font and the frame padding.
        const float button_h = m.touch ? std::max(0.82f * m.row_height, ImGui::GetFrameHeight()) : 0.f;
        // Closing in mid-frame is fine for the ImGui stacks: this frame is finished as usual, and
        // the next one finds open cleared.
        if (ImGui::Button("Resume", ImVec2(resume_w, button_h))) dravik_runtime_ui_close(ui);
    }
    ImGui::End();
    // The counts must equal the pushes above, 11 colours and 8 variables, or the styling leaks
    // into whatever the caller draws next. Change them together.
    ImGui::PopStyleColor(11);
    ImGui::PopStyleVar(8);
    draw_toast(ui, t, m);
}
