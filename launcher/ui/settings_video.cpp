// The "video" settings panel: the launcher's display rows, shown by what the host offers, and the
// rows the PS1 DISPLAY card shares with it.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_desktop_scale.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_model_cards.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_settings_ops.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/imgui_compat.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/settings_ui.h"
#include "launcher/ui/shader_presets.h"

namespace {

// One entry of a fixed pick list: value is what the setting stores and label is the untranslated
// text. Translations are looked up at draw time, so the tables can stay constant.
struct Choice {
    int value;
    const char* label;
};

// The values are the ones settings.fullscreen holds. The PS1 card's kMode table lists the same
// three numbers under other labels, so the two must stay in step.
const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
// row_window_scale finds its preview at index value - 1, so the entries must run from 1 upward
// without gaps.
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// row_run_ahead uses the setting itself as the index, so entry i must hold value i.
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// The order matters more than the values here: VRR is last so that a count of 3 drops it when the
// host does not offer it. The stored numbers do not follow the list order, so an entry's position
// must not be taken for its value.
const Choice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

// Stands in when there is no model or no game, so the rows can read the offer flags without a null
// check. It has static lifetime because game() hands out a reference to it.
const DravikLauncherCGameInfo kNoGame{};
const DravikLauncherCGameInfo& game(const LauncherModel* m) { return m && m->game ? *m->game : kNoGame; }

// Width in pixels of the widest translated label among the first count entries. The second bound
// keeps a count above N inside the array. It measures with the current font, so it has to run
// while the UI is being drawn.
template <size_t N>
float widest(const Choice (&c)[N], size_t count = N) {
    float w = 0.f;
    for (size_t i = 0; i < count && i < N; ++i) w = std::max(w, ImGui::CalcTextSize(launcher_i18n_text(c[i].label)).x);
    return w;
}

// Explains the widget drawn just before it, so the call belongs directly after that widget and
// ahead of the next row.
void tip(const char* text) {
    if (dui_item_hovered_for(0.f)) dui_tooltip(launcher_i18n_text(text));
}

// Returns true only on the draw where the box is clicked. on is a by-value copy that ImGui flips
// and this function then drops, so the caller has to change the model itself, which every caller
// does with a toggle.
bool checkbox_row(const LauncherTheme& t, const char* label, const char* id, bool on) {
    row_label_right(label, &t, ImGui::GetFrameHeight());
    return ImGui::Checkbox(id, &on);
}

// A button that steps to the next value on each click. The label is read before cycle runs, so the
// new value shows on the next draw. Returns whether it was clicked, for callers that care.
bool cycle_row(LauncherModel* m, const LauncherTheme& t, const char* label, const char* id,
               void (*cycle)(LauncherModel*), const char* (*text)(const LauncherModel*)) {
    // Measured over every label the cycle can reach, not just the current one, so the button keeps
    // its width as the value changes.
    const float w = settings_cycle_w(m, label, t, cycle, text);
    row_label_right(label, &t, w);
    // Rows can show equal labels, and ImGui derives a button's id from its label, so the pushed id
    // keeps them apart.
    ImGui::PushID(id);
    const bool clicked = ImGui::Button(launcher_i18n_text(text(m)), ImVec2(w, 30.f));
    ImGui::PopID();
    if (clicked) cycle(m);
    return clicked;
}

void muted_wrapped(const LauncherTheme& t, const char* text) {
    // Null or empty text draws nothing, not even a blank line, so callers can pass an optional
    // note straight through.
    if (!text || !*text) return;
    // A wrap position of 0 means the right edge of the window's content area.
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text(text));
    ImGui::PopTextWrapPos();
}

const char* const kFrameBlendTip =
    "Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
    "explosions) as a CRT would; costs a\nlittle motion ghosting.";

// Draws nothing unless the host offers a renderer choice. The combo is sized to the widest
// non-empty name, and the model's note about the renderer follows as muted text.
void renderer_row(LauncherModel* m, const LauncherTheme& t) {
    if (!launcher_model_renderer_offered(m)) return;
    const int n = launcher_model_renderer_count(m);
    float w = 0.f;
    for (int i = 0; i < n; ++i) {
        const char* l = launcher_model_renderer_label_at(m, i);
        if (l && *l) w = std::max(w, ImGui::CalcTextSize(launcher_i18n_text(l)).x);
    }
    const float cw = settings_fit_w("Renderer", t, w, true);
    row_label_right("Renderer", &t, cw);
    ImGui::SetNextItemWidth(cw);
    if (ImGui::BeginCombo("##renderer", launcher_i18n_text(launcher_model_renderer_label(m)))) {
        for (int i = 0; i < n; ++i) {
            const char* l = launcher_model_renderer_label_at(m, i);
            // Unnamed renderers are left out of the list, but i still counts them. With names "A",
            // "" and "C", picking C stores index 2, not 1.
            if (!l || !*l) continue;
            const bool sel = m->settings.renderer_index == i;
            if (ImGui::Selectable(launcher_i18n_text(l), sel)) launcher_model_set_renderer(m, i);
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // A combo clips its preview to its own width, so the full name is given on hover.
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", launcher_i18n_text(launcher_model_renderer_label(m)));
    muted_wrapped(t, launcher_model_renderer_note(m));
}

// The VSync list with every mode, used by the full display list and the PS1 card. Each caller
// passes its own id and tooltip. Both call it only after draw_vsync_overridden_row has returned
// false.
void vsync_combo(LauncherModel* m, const LauncherTheme& t, const char* id, const char* tooltip) {
    // Takes the first three entries, or all four with VRR. The same count sizes the combo, so an
    // unoffered VRR label does not widen it.
    const size_t count = m->offer_vrr ? 4 : 3;
    const float w = settings_fit_w("VSync", t, widest(kVsyncChoices, count), true);
    row_label_right("VSync", &t, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo(id, launcher_i18n_text(launcher_model_vsync_label(m)))) {
        for (size_t i = 0; i < count; ++i) {
            const bool sel = m->settings.vsync == kVsyncChoices[i].value;
            if (ImGui::Selectable(launcher_i18n_text(kVsyncChoices[i].label), sel))
                launcher_model_set_vsync(m, kVsyncChoices[i].value);
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    tip(tooltip);
}

// Frame interpolation and its target rate, on the renderers that have it.
void frame_interpolation_rows(LauncherModel* m, const LauncherTheme& t) {
    // Renderer index 0 hides both rows even when the host offers interpolation. The stored setting
    // is left alone, so it applies again once another renderer is picked.
    if (!m->offer_frame_interpolation || m->settings.renderer_index == 0) return;
    if (checkbox_row(t, "Frame interpolation", "##fi", m->settings.frame_interp != 0))
        launcher_model_toggle_frame_interp(m);
    // Read again after the toggle above, so the target rate row depends on the state after a
    // click, not before it.
    if (m->settings.frame_interp)
        cycle_row(m, t, "Presentation target", "interp_fps", launcher_model_cycle_interp_fps,
                  launcher_model_interp_fps_label);
}

// The full list's HD pack row: the folder's last component only, the whole path on hover.
void hd_textures_row(LauncherModel* m, const LauncherTheme& t) {
    bool on = m->settings.hdpack_enabled != 0;
    if (ImGui::Checkbox(launcher_i18n_text("HD textures"), &on)) launcher_model_toggle_hdpack(m);
    item_trace("settings_hdpack", true);
    ImGui::SameLine(0.f, 14.f);
    const char* path = m->settings.hdpack_dir;
    // Ends up just past the last slash of either kind: "C:\packs\hires" gives "hires". A path
    // without a slash is shown whole.
    const char* last = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') last = c + 1;
    char text[512];
    // The fallback text depends on the whole path being empty. The text is then shortened to the
    // width left beside the checkbox.
    elide_left(*path ? last : launcher_i18n_text("(none selected)"), ImGui::GetContentRegionAvail().x, text,
               sizeof text);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", text);
    // The hover needs a path to show, so the "(none selected)" text has no tooltip.
    if (*path && ImGui::IsItemHovered()) dui_tooltip(path, 0.f);
}

}  // namespace

// True when the host offers anything beyond the basic window rows; panel_video_draw then lets the
// card grow. This test is wider than the one that picks the full list in draw_display_controls: a
// host offering only VSync counts as rich here but still gets the short list. A new optional row
// should be added here too.
bool settings_video_rich(const LauncherModel* m) {
    if (!m) return false;
    const DravikLauncherCGameInfo& g = game(m);
    return m->offer_window_size || launcher_model_renderer_offered(m) || g.offer_supersampling ||
           g.offer_automatic_quality || g.offer_antialiasing || m->offer_texture_filter || m->offer_screen_kind ||
           g.offer_scanlines || m->offer_fmv_filter || m->offer_frame_interpolation || g.offer_skip_fmv ||
           g.offer_rewind || m->aspect_label_count > 0 || m->aspect_mask || g.offer_shader || m->offer_scaling_filter ||
           g.offer_affine_smoothing || m->offer_frame_blend || m->offer_vsync || m->offer_run_ahead ||
           m->display_layout_count > 0 || g.offer_integer_scale || g.offer_hd_pack;
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& t) {
    const float w = settings_fit_w("Fullscreen", t, widest(kFullscreenChoices), true);
    row_label_right("Fullscreen", &t, w);
    ImGui::SetNextItemWidth(w);
    if (ImGui::BeginCombo("##fullscreen", launcher_i18n_text(launcher_model_fullscreen_label(m)))) {
        for (const Choice& c : kFullscreenChoices) {
            // A stored value outside 0 to 2 highlights no entry. The model is written only when an
            // entry is picked.
            const bool sel = m->settings.fullscreen == c.value;
            if (ImGui::Selectable(launcher_i18n_text(c.label), sel)) launcher_model_set_fullscreen(m, c.value);
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
}

void row_window_scale(LauncherModel* m, const LauncherTheme& t) {
    // The scale sizes the window, so the row is greyed out in both fullscreen modes. The answer is
    // kept in a local so that BeginDisabled and EndDisabled stay paired.
    const bool disabled = m->settings.fullscreen != 0;
    if (disabled) ImGui::BeginDisabled();
    const float w = settings_fit_w("Window scale", t, widest(kScaleChoices), true);
    row_label_right("Window scale", &t, w);
    ImGui::SetNextItemWidth(w);
    int value = m->settings.window_scale <= 0 ? 1 : m->settings.window_scale;
    // The clamp only protects the table index. A stored 8 shows "6x", while value stays 8 and is
    // what gets passed on below.
    const char* preview = kScaleChoices[std::clamp(value, 1, 6) - 1].label;
    if (ImGui::BeginCombo("##window_scale", preview)) {
        for (const Choice& c : kScaleChoices) {
            const bool sel = value == c.value;
            if (ImGui::Selectable(c.label, sel)) value = c.value;
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    // Runs on every draw, not just after a pick, so a stored scale of 0 or less is handed to the
    // model as 1.
    launcher_model_set_scale(m, value);
    if (disabled) ImGui::EndDisabled();
}

// The list comes from launcher_ui_scale_choices, so its entries are measured and matched by value
// and no position is assumed. A stored percentage missing from the list still shows in the
// preview, with no entry highlighted.
void row_ui_scale(LauncherModel* m, const LauncherTheme& t) {
    int n = 0;
    const int* choices = launcher_ui_scale_choices(&n);
    // Shared by the width measurement, the preview and the list, so all three agree. A value of 0
    // or less is the entry that follows the desktop, shown with the current scale rounded to a
    // whole percent: a scale of 1.25 gives "Desktop (125%)".
    auto label = [](int percent, char* out, size_t size) {
        if (percent > 0)
            std::snprintf(out, size, "%d%%", percent);
        else
            std::snprintf(out, size, "%s (%d%%)", launcher_i18n_text("Desktop"),
                          int(launcher_desktop_scale() * 100.f + 0.5f));
    };
    float widest_label = 0.f;
    char text[48];
    for (int i = 0; i < n; ++i) {
        label(choices[i], text, sizeof text);
        widest_label = std::max(widest_label, ImGui::CalcTextSize(text).x);
    }
    // Sized for the longest text, which may be the Desktop entry since it carries both a word and
    // a percentage.
    const float w = settings_fit_w("UI scale", t, widest_label, true);
    row_label_right("UI scale", &t, w);
    ImGui::SetNextItemWidth(w);
    int value = m->settings.ui_scale;
    label(value, text, sizeof text);
    if (ImGui::BeginCombo("##ui_scale", text)) {
        for (int i = 0; i < n; ++i) {
            char item[48];
            label(choices[i], item, sizeof item);
            const bool sel = value == choices[i];
            if (ImGui::Selectable(item, sel)) value = choices[i];
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    item_trace("ui_scale", true);
    tip("The size of the launcher's text and controls. Desktop follows the desktop's scale (Xft.dpi).");
    // Called on every draw with either the stored value or the one just picked.
    launcher_model_set_ui_scale(m, value);
}

void row_run_ahead(LauncherModel* m, const LauncherTheme& t) {
    const float w = settings_fit_w("Run-ahead", t, widest(kRunAheadChoices), true);
    row_label_right("Run-ahead", &t, w);
    ImGui::SetNextItemWidth(w);
    // Keeps the table index below in range. The clamped value is also what the setter receives at
    // the end, so a stored 7 shows "4 frames" and is passed on as 4.
    int value = std::clamp(m->settings.run_ahead, 0, 4);
    if (ImGui::BeginCombo("##run_ahead", launcher_i18n_text(kRunAheadChoices[value].label))) {
        for (const Choice& c : kRunAheadChoices) {
            const bool sel = value == c.value;
            if (ImGui::Selectable(launcher_i18n_text(c.label), sel)) value = c.value;
            if (sel) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
        "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\n"
        "where a peer's input cannot be predicted.");
    launcher_model_set_run_ahead(m, value);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& t) {
    const DravikLauncherCGameInfo& g = game(m);
    // Either a list of aspect labels or a mask is enough to show the row; with neither there is
    // nothing to cycle through.
    if (m->aspect_label_count <= 0 && !m->aspect_mask) return;
    // The game may name the row itself; a null or empty name falls back to the plain one.
    const char* label = g.aspect_row_label && *g.aspect_row_label ? g.aspect_row_label : "Aspect ratio";
    float wide = 0.f;
    // Steps a scratch copy through the aspects, with settings_measure_label keeping the largest
    // width in wide. The real model is not changed by the measuring.
    launcher_model_each_cycle_label(m, launcher_model_cycle_aspect, launcher_model_aspect_label, settings_measure_label,
                                    &wide);
    // No room is asked for an arrow, because this control is a plain button and not a combo.
    const float w = settings_fit_w(label, t, wide, false);
    const float extra = g.aspect_experimental ? ImGui::CalcTextSize("EXPERIMENTAL").x + 8.f : 0.f;
    // The button and the badge are placed as one right-aligned block, so the button moves left
    // when the badge is present. The button itself is still w wide.
    row_label_right(label, &t, w + extra);
    ImGui::PushID("aspect_ratio");
    // The same id whatever the label, so the focus stays on the button a key or the pad pressed.
    const std::string shown = std::string(launcher_i18n_text(launcher_model_aspect_label(m))) + "###cycle";
    if (ImGui::Button(shown.c_str(), ImVec2(w, 30.f))) launcher_model_cycle_aspect(m);
    item_trace("aspect_ratio", true);
    if (g.aspect_row_tooltip && *g.aspect_row_tooltip && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", launcher_i18n_text(g.aspect_row_tooltip));
    if (g.aspect_experimental) {
        ImGui::SameLine(0.f, 8.f);
        ImGui::AlignTextToFramePadding();
        ImGui::TextColored(th_vec(t.warning), "%s", launcher_i18n_text("EXPERIMENTAL"));
    }
    ImGui::PopID();
}

namespace {

// The view the game shows: the aspects it offers, then adaptive where it offers that.
void draw_view_mode_row(LauncherModel* m, const LauncherTheme& t) {
    // Any one of the four offers shows the row. draw_aspect_row looks only at the first two, so a
    // game that offers just a widescreen or adaptive view gets this row but not that one.
    if (m->aspect_label_count <= 0 && !m->aspect_mask && !game(m).offer_widescreen && !m->offer_adaptive_view) return;
    float wide = 0.f;
    launcher_model_each_cycle_label(m, launcher_model_cycle_view_mode, launcher_model_view_mode_label,
                                    settings_measure_label, &wide);
    const float w = settings_fit_w("View mode", t, wide, false);
    row_label_right("View mode", &t, w);
    ImGui::PushID("view_mode");
    // The same id whatever the label, so the focus stays on the button a key or the pad pressed.
    const std::string shown = std::string(launcher_i18n_text(launcher_model_view_mode_label(m))) + "###cycle";
    if (ImGui::Button(shown.c_str(), ImVec2(w, 30.f))) launcher_model_cycle_view_mode(m);
    item_trace("view_mode", true);
    tip("What the picture fills: the console's own 4:3, or a wider view of the scene.");
    ImGui::PopID();
}

}  // namespace

// Draws a locked "Off" row, with the mod's name, while a mod holds VSync off. Returns true if it
// drew, so callers write "offered && !draw_vsync_overridden_row" and get exactly one VSync row.
// They must test the offer first, because this call draws as part of the condition.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& t) {
    const char* mod = launcher_model_vsync_forced_off_by(m);
    if (!mod) return false;
    const size_t count = m->offer_vrr ? 4 : 3;
    // Same width as vsync_combo, so the control does not change size when a mod takes over.
    const float w = settings_fit_w("VSync", t, widest(kVsyncChoices, count), true);
    row_label_right("VSync", &t, w);
    ImGui::SetNextItemWidth(w);
    ImGui::BeginDisabled();
    // Drawn only for its look: a disabled combo cannot be opened by a click. EndCombo still has to
    // follow if BeginCombo returns true.
    if (ImGui::BeginCombo("##vsync_overridden", launcher_i18n_text("Off"))) ImGui::EndCombo();
    ImGui::EndDisabled();
    item_trace("vsync_overridden", false);
    ImGui::PushTextWrapPos(0.f);
    ImGui::TextColored(th_vec(t.text_dim), "%s %s", launcher_i18n_text("Off while this mod is on:"), mod);
    ImGui::PopTextWrapPos();
    return true;
}

// Three switches that share one dependency: the last two need the first. They are written straight
// into the settings.
void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme& t) {
    if (!launcher_model_render_pipeline_offered(m)) return;
    if (checkbox_row(t, "Render thread", "##render_thread", m->settings.render_thread != 0))
        m->settings.render_thread = m->settings.render_thread ? 0 : 1;
    tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
        "glitches. Applies at next launch.");
    // Asked after the Render thread checkbox has been handled, so a click there already counts for
    // the two rows below in the same draw.
    const bool children = launcher_model_render_pipeline_children_enabled(m) != 0;
    // The dependent rows are greyed out, not cleared. Their stored choices survive while Render
    // thread is off and come back with it.
    if (!children) ImGui::BeginDisabled();
    if (checkbox_row(t, "Present thread", "##present_thread", m->settings.present_thread != 0))
        m->settings.present_thread = m->settings.present_thread ? 0 : 1;
    tip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
        "thread. Applies at next launch.");
    if (checkbox_row(t, "Smooth motion", "##frame_generation", m->settings.frame_generation != 0))
        m->settings.frame_generation = m->settings.frame_generation ? 0 : 1;
    tip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame "
        "of delay. Needs Render thread. Applies at next launch.");
    if (!children) ImGui::EndDisabled();
}

// Draws one of two lists. Hosts that offer none of the richer features get a short list, which
// ends at the early return; the rest get the full one. Several rows appear in both, so a change to
// such a row has to be made twice. In conditions of the form "offer && checkbox_row(...)" the
// offer must come first, because checkbox_row draws the row.
void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
    const DravikLauncherCGameInfo& g = game(m);
    eyebrow_tracked(launcher_i18n_text("DISPLAY"));
    // One offer from this group is enough for the full list. Every flag here is also in
    // settings_video_rich, so the full list always gets a growing card; a flag added here belongs
    // there as well.
    const bool full = m->offer_window_size || launcher_model_renderer_offered(m) || g.offer_supersampling ||
                      g.offer_automatic_quality || g.offer_antialiasing || m->offer_texture_filter ||
                      m->offer_screen_kind || g.offer_scanlines || m->offer_fmv_filter || m->offer_frame_interpolation ||
                      g.offer_skip_fmv || g.offer_rewind;
    auto layout_row = [&] {
        if (m->display_layout_count > 0)
            cycle_row(m, t, "Screen layout", "screen_layout", launcher_model_cycle_display_layout,
                      launcher_model_display_layout_label);
    };
    // Draws at most one filter row, in order of preference. A host that offers both the scaling
    // and the texture filter gets only "Scaling filter". The linear checkbox is the last resort,
    // and the game can hide it.
    auto linear_or_scaling = [&](bool texture_filter) {
        if (m->offer_scaling_filter)
            cycle_row(m, t, "Scaling filter", "scaling_filter", launcher_model_cycle_scaling_filter,
                      launcher_model_scaling_filter_label);
        else if (texture_filter && m->offer_texture_filter)
            cycle_row(m, t, "Texture filtering", "texture_filter", launcher_model_toggle_texture_filter,
                      launcher_model_texture_filter_label);
        else if (!g.hide_linear_filter && checkbox_row(t, "Linear filtering", "##filter", m->settings.linear_filtering != 0))
            launcher_model_toggle_filter(m);
    };
    if (!full) {
        row_window_scale(m, t);
        draw_render_pipeline_controls(m, t);
        row_fullscreen(m, t);
        layout_row();
        draw_aspect_row(m, t);
        if (g.offer_integer_scale && checkbox_row(t, "Integer scaling", "##intscale", m->settings.integer_scale != 0))
            m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
        linear_or_scaling(false);
        if (g.offer_affine_smoothing &&
            checkbox_row(t, "Affine background smoothing", "##affine_filter", m->settings.affine_filter != 0))
            launcher_model_toggle_affine_filter(m);
        if (m->offer_frame_blend) {
            if (checkbox_row(t, "Frame blending", "##frame_blend", m->settings.frame_blend != 0))
                launcher_model_toggle_frame_blend(m);
            tip(kFrameBlendTip);
        }
        if (m->offer_run_ahead) row_run_ahead(m, t);
        // The offer is checked first so that a host without VSync does not get the locked row
        // either.
        if (m->offer_vsync && !draw_vsync_overridden_row(m, t)) {
            // A single checkbox stands for all modes here: only 2 is off, so a stored Adaptive (3)
            // or VRR (4) shows as ticked.
            if (checkbox_row(t, "VSync", "##vsync", m->settings.vsync != 2)) launcher_model_toggle_vsync(m);
            tip("On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display latency, may "
                "tear.\n\nThe runtime still paces frames to the console's own rate either way, so Off does not run "
                "the game fast.");
        }
        draw_shader_row(m, t);
        if (g.offer_hd_pack) {
            bool on = m->settings.hdpack_enabled != 0;
            if (ImGui::Checkbox(launcher_i18n_text("HD texture pack"), &on)) launcher_model_toggle_hdpack(m);
            item_trace("settings_hdpack", true);
            ImGui::SameLine(0.f, 14.f);
            // The short list lets the user choose the folder on the spot. The full list's
            // hd_textures_row only shows its name.
            settings_folder_browse(m, t, "hdpack_dir", m->settings.hdpack_dir,
                                   "Select HD pack folder (contains hires.txt)", launcher_model_set_hdpack_dir);
        }
        return;
    }
    // The two rows are alternatives: a host with its own window sizes does not get the
    // whole-number scale.
    if (m->offer_window_size)
        cycle_row(m, t, "Window size", "window_size", launcher_model_cycle_window_size, launcher_model_window_size_label);
    else
        row_window_scale(m, t);
    if (g.offer_integer_scale && checkbox_row(t, "Integer scaling", "##intscale", m->settings.integer_scale != 0))
        m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
    renderer_row(m, t);
    draw_render_pipeline_controls(m, t);
    if (g.offer_automatic_quality) {
        if (checkbox_row(t, "Automatic quality", "##automatic_quality", m->settings.automatic_quality != 0))
            launcher_model_toggle_automatic_quality(m);
        muted_wrapped(t, "When enabled, resolution and SSAA are targets. The game may lower them to keep up. Gameplay "
                         "Graphics settings show the current quality.");
    }
    if (g.offer_supersampling) {
        cycle_row(m, t, "Supersampling", "supersampling", launcher_model_cycle_supersampling,
                  launcher_model_supersampling_label);
        tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality "
            "via GPU FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
    }
    row_fullscreen(m, t);
    layout_row();
    draw_aspect_row(m, t);
    linear_or_scaling(true);
    if (m->offer_frame_blend) {
        if (checkbox_row(t, "Frame blending", "##frame_blend", m->settings.frame_blend != 0))
            launcher_model_toggle_frame_blend(m);
        tip(kFrameBlendTip);
    }
    if (g.offer_antialiasing) cycle_row(m, t, "Antialiasing", "antialiasing", launcher_model_cycle_aa, launcher_model_aa_label);
    if (m->offer_fmv_filter) {
        // Without antialiasing the video is drawn with hard pixels whatever filter is stored. An
        // msaa of 0 or 1 counts as off, while 2 or more gives the normal row. If the game does not
        // offer antialiasing, msaa is not considered at all.
        const bool forced = g.offer_antialiasing && m->settings.msaa <= 1;
        if (forced) {
            // Sized from the real filter labels, though only "Nearest" is shown, so the control
            // keeps its width when antialiasing is switched.
            const float w = settings_cycle_w(m, "FMV filtering", t, launcher_model_cycle_fmv_filter,
                                             launcher_model_fmv_filter_label);
            row_label_right("FMV filtering", &t, w);
            ImGui::BeginDisabled();
            ImGui::PushID("fmv_filter");
            // A fixed label on a disabled button. The stored filter is not touched, so the user's
            // choice returns with antialiasing.
            ImGui::Button(launcher_i18n_text("Nearest"), ImVec2(w, 30.f));
            ImGui::PopID();
            ImGui::EndDisabled();
            tip("Antialiasing is off, so video is presented with hard pixels.");
        } else {
            cycle_row(m, t, "FMV filtering", "fmv_filter", launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label);
        }
    }
    if (g.offer_affine_smoothing &&
        checkbox_row(t, "Affine background smoothing", "##affine_filter", m->settings.affine_filter != 0))
        launcher_model_toggle_affine_filter(m);
    draw_shader_row(m, t);
    if (m->offer_screen_kind)
        cycle_row(m, t, "Screen model", "screen_kind", launcher_model_cycle_screen_kind, launcher_model_screen_kind_label);
    if (g.offer_scanlines) {
        row_label("Scanlines", &t, ImGui::GetFrameHeight());
        bool on = m->settings.scanlines != 0;
        if (ImGui::Checkbox("##scanlines", &on)) launcher_model_toggle_scanlines(m);
        tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
            "cleanest when the\nwindow is at least twice the console's line count tall.");
        // Checked after the toggle, so the slider goes by the new state. Hiding it leaves the
        // stored strength alone.
        if (m->settings.scanlines) {
            row_label("Scanline strength", &t, 150.f);
            ImGui::PushID("scanline_strength");
            // The slider edits a fresh copy of the percentage and writes it back only on a change.
            // The range starts at 1 because turning scanlines off is the checkbox's job.
            int v = launcher_model_scanline_strength_pct(m);
            ImGui::SetNextItemWidth(150.f);
            if (ImGui::SliderInt("##scanline_strength", &v, 1, 100, "%d%%"))
                launcher_model_set_scanline_strength_pct(m, v);
            ImGui::PopID();
        }
    }
    frame_interpolation_rows(m, t);
    if (m->offer_vsync && !draw_vsync_overridden_row(m, t))
        vsync_combo(m, t, "##vsync_mode",
                    "VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel "
                    "— no tearing.\nOff: swap immediately — lowest display latency, may tear.\nAdaptive: vsync while "
                    "the game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still paces "
                    "frames to the console's own rate either way, so Off does not run the game fast.");
    if (g.offer_skip_fmv && checkbox_row(t, "Skip FMVs", "##skipfmv", m->settings.skip_fmv != 0))
        launcher_model_toggle_skip_fmv(m);
    if (g.offer_rewind) {
        if (checkbox_row(t, "Rewind", "##rewind_enabled", m->settings.rewind_enabled != 0))
            launcher_model_toggle_rewind_enabled(m);
        tip("Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
            "history.");
        // Taken after the checkbox, then held for the whole block so that the disabled pair
        // matches. The buffer and interval rows stay visible but greyed while rewind is off.
        const bool off = !m->settings.rewind_enabled;
        if (off) ImGui::BeginDisabled();
        cycle_row(m, t, "Rewind buffer", "rewind_depth", launcher_model_cycle_rewind_depth,
                  launcher_model_rewind_depth_label);
        tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more "
            "memory.\nTakes effect on the next launch.");
        cycle_row(m, t, "Rewind interval", "rewind_interval", launcher_model_cycle_rewind_interval,
                  launcher_model_rewind_interval_label);
        tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
            "choosing a moment.\nTakes effect on the next launch.");
        if (off) ImGui::EndDisabled();
    }
    if (m->offer_run_ahead) row_run_ahead(m, t);
    if (g.offer_hd_pack) hd_textures_row(m, t);
}

// Draws the panel in a child window of its own. Without a model nothing is drawn; a null theme
// falls back to g_th, which must then be set.
void panel_video_draw(LauncherModel* m, const LauncherTheme* theme) {
    if (!m) return;
    const LauncherTheme& t = theme ? *theme : *g_th;
    // The card takes its height from its rows when there are many of them or when the layout is a
    // single column. Only a plain list in a two-column layout fills the remaining space, without
    // scrolling.
    const bool grow = settings_video_rich(m) || !g_settings_two_col;
    bool open;
    if (grow)
        open = begin_auto_child("disp", 0.f, 0.f, true);
    else
        open = ImGui::BeginChild("disp", ImVec2(0, 0), true, ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    // The child may report that nothing in it is visible, and then the rows are skipped. The
    // matching end call below must run all the same, since ImGui requires EndChild whatever
    // BeginChild returned.
    if (open) draw_display_controls(m, t);
    if (grow)
        end_auto_child();
    else
        ImGui::EndChild();
}

// The PS1 page's own display card. It reuses the renderer, VSync and interpolation rows but words
// the fullscreen choice as a display mode and tucks the rarer rows under Advanced.
void psx_display_card(LauncherModel* m, const LauncherTheme& t) {
    if (begin_auto_child("Display", 0.f, 0.f, true)) {
        eyebrow_tracked(launcher_i18n_text("DISPLAY"));
        renderer_row(m, t);
        {
            static const Choice kMode[] = {{2, "Exclusive"}, {1, "Borderless"}, {0, "Windowed"}};
            ImGui::PushID("psx_display_mode");
            const float w = settings_fit_w("Display Mode", t, widest(kMode), true);
            row_label_right("Display Mode", &t, w);
            ImGui::SetNextItemWidth(w);
            const int fs = m->settings.fullscreen;
            // Any stored value other than 1 or 2 counts as Windowed. The selection test in the
            // loop uses the same mapping, so the preview and the highlighted entry agree.
            const char* preview = fs == 2 ? "Exclusive" : fs == 1 ? "Borderless" : "Windowed";
            if (ImGui::BeginCombo("##mode", launcher_i18n_text(preview))) {
                for (const Choice& c : kMode) {
                    const bool sel = (fs == 2 ? 2 : fs == 1 ? 1 : 0) == c.value;
                    if (ImGui::Selectable(launcher_i18n_text(c.label), sel)) launcher_model_set_fullscreen(m, c.value);
                    if (sel) ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }
            tip("How the game fills your screen.\nExclusive: a dedicated full-screen mode, lowest latency.\nBorderless: "
                "full-screen in a borderless window, fast to alt-tab.\nWindowed: a resizable window at the size you "
                "choose.");
            ImGui::PopID();
        }
        draw_view_mode_row(m, t);
        if (m->offer_window_size) {
            const float w = settings_cycle_w(m, "Window size", t, launcher_model_cycle_window_size,
                                             launcher_model_window_size_label);
            row_label_right("Window size", &t, w);
            // Read again after the Display Mode combo above, so a mode picked in this draw counts
            // here. The local copy keeps the disabled pair matched.
            const bool fs = m->settings.fullscreen != 0;
            if (fs) ImGui::BeginDisabled();
            ImGui::PushID("window_size");
            // ImGui builds the id only from the part starting at "###", so the button keeps its
            // id, and with it the keyboard or pad focus, when the size shown changes.
            const std::string size = std::string(launcher_i18n_text(launcher_model_window_size_label(m))) + "###cycle";
            if (ImGui::Button(size.c_str(), ImVec2(w, 30.f))) launcher_model_cycle_window_size(m);
            // The size shown, for tests: "window_size_640x480".
            int shown_w = 0, shown_h = 0;
            // Reads the numbers back from the untranslated label, whose separator is the UTF-8
            // multiplication sign and not the letter x. A label that does not start with a number
            // leaves both at 0 and is traced as "window_size_0x0".
            std::sscanf(launcher_model_window_size_label(m), "%d \xC3\x97 %d", &shown_w, &shown_h);
            item_trace(("window_size_" + std::to_string(shown_w) + "x" + std::to_string(shown_h)).c_str(), !fs);
            ImGui::PopID();
            if (fs) ImGui::EndDisabled();
            // The hint explains why the button is greyed, so it is left out in Windowed mode.
            if (fs) tip("Only used in Windowed mode.");
        }
        psx_internal_resolution_row(m, t);
        if (m->offer_vsync && !draw_vsync_overridden_row(m, t)) {
            ImGui::PushID("psx_vsync");
            vsync_combo(m, t, "##vsync",
                        "On: the swap waits for the panel — no tearing.\nOff: swap immediately — lowest display "
                        "latency, may tear.\nAdaptive: vsync while the game keeps up, immediate when it drops.\nVRR: "
                        "hand pacing to a variable-refresh display.");
            ImGui::PopID();
        }
        // The rows inside are drawn only while the header is open, and closing it changes no
        // setting. The header is drawn even when the game offers neither of them.
        if (ImGui::CollapsingHeader(launcher_i18n_text("Advanced"))) {
            frame_interpolation_rows(m, t);
            if (game(m).offer_skip_fmv && checkbox_row(t, "Skip FMVs", "##skipfmv", m->settings.skip_fmv != 0))
                launcher_model_toggle_skip_fmv(m);
        }
    }
    // Outside the if, because the child has to be ended even when its contents were skipped.
    end_auto_child();
}
