/*
 * Draws the launcher's tabs, buttons, labels, images and backdrop by hand on ImGui draw lists,
 * over invisible or unlabelled ImGui items that supply the clicks, hover and focus. Theme colours
 * come from the theme the caller passes or from the shared g_th, as resolved by theme_or_default,
 * and are converted by th_u32 and th_vec. The hand-drawn widgets read the cursor position before
 * they submit their item, because submitting it moves the cursor. Selection and enabled flags
 * arrive as arguments on each call and clicks go back as return values, so the calling page owns
 * that state. Everything here needs a current ImGui frame.
 */
#include "launcher/ui/launcher_widgets.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_services.h"
#include "launcher/ui/imgui_compat.h"

// Borrowed, not owned: the theme it points at must outlive the frames drawn with it. While it is
// null, theme_or_default uses its built-in fallback.
const LauncherTheme* g_th = nullptr;
// Read by row_label_right on each call to choose between its two layouts. It stays in force until
// cleared, so a page that sets it has to reset it before other rows are drawn.
bool g_psx_compact_settings = false;

namespace {

// Resolves a theme in the order argument, g_th, fallback. The fallback is a function static filled
// on the first call, so the returned reference stays valid after the call, and widgets without a
// theme parameter can pass null.
const LauncherTheme& theme_or_default(const LauncherTheme* t) {
    static LauncherTheme fallback{};
    static bool made = false;
    if (!made) {
        launcher_theme_by_name(&fallback, "psx");
        made = true;
    }
    return t ? *t : (g_th ? *g_th : fallback);
}

// Pairs a row's English label with its tooltip. The label is a lookup key compared with strcmp, so
// rewording a row on a page without rewording it here silently drops its tooltip.
struct Tip {
    const char* label;
    const char* tip;
};
const Tip kRowTips[] = {
    {"Volume", "Adjust output volume without changing game speed."},
    {"Sample rate", "Choose the host audio output sample rate; game speed is unchanged."},
    {"High-quality SPU", "Enhanced audio processing where supported; audible differences can be subtle."},
    {"VSync",
     "Synchronize presentation with the display to reduce tearing. This does not increase game simulation speed."},
    {"Renderer", "Choose the graphics backend. OpenGL is needed for external texture replacements."},
    {"Internal resolution", "Choose the resolution used to draw the game; higher settings require more GPU work."},
    {"Dynamic resolution", "Allow internal resolution to decrease when the GPU cannot keep up."},
    {"Lowest resolution", "Lowest resolution permitted by dynamic resolution."},
    {"Antialiasing", "Smooth polygon edges; higher quality can require more GPU work."},
    {"FMV filtering", "Choose how original video frames are scaled. This does not add video detail."},
    {"Language", "Select the launcher interface language. The game's own language may be selected separately."},
};

// A zero id means no texture has been created, and the size checks keep the fitting code below
// from dividing by zero.
bool usable(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

// Centres the text in the rectangle and cuts the position to whole pixels, because text placed on
// a fraction looks blurred. With a left edge of 10, a width of 101 and text 50 wide, 35.5 becomes
// 35. Text wider than the box starts left of it; clip then hides what sticks out.
void centred_text(const ImRect& r, const char* text, ImU32 col, bool clip) {
    const ImVec2 ts = ImGui::CalcTextSize(text);
    const ImVec2 at(static_cast<float>(static_cast<int>(r.Min.x + (r.GetWidth() - ts.x) * 0.5f)),
                    static_cast<float>(static_cast<int>(r.Min.y + (r.GetHeight() - ts.y) * 0.5f)));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (clip) {
        dl->PushClipRect(r.Min, r.Max, true);
        dl->AddText(at, col, text);
        dl->PopClipRect();
    } else {
        dl->AddText(at, col, text);
    }
}

}  // namespace

// The style alpha is left out on purpose: ImGui applies it itself when this colour is passed to
// TextColored, so multiplying it in here would fade the text twice.
ImVec4 th_vec(const LauncherThemeColor& c, float alpha_mul) { return ImVec4(c.r, c.g, c.b, c.a * alpha_mul); }

// GetColorU32 brings in the current style alpha, which draw list calls do not apply themselves.
// That is how hand-drawn shapes fade inside a BeginDisabled block.
ImU32 th_u32(const LauncherThemeColor& c, float alpha_mul) { return ImGui::GetColorU32(th_vec(c, alpha_mul)); }

// The colours are packed with the style alpha of this moment, so build the look in the frame and
// disabled state in which the tabs are drawn rather than keeping it.
DuiPlayerTabsLook dash_tabs_look(const LauncherTheme* theme) {
    const LauncherTheme& t = theme_or_default(theme);
    DuiPlayerTabsLook l{};
    l.tab_bg = th_u32(t.control);
    l.tab_bg_hover = th_u32(t.control_hover);
    l.tab_bg_selected = th_u32(t.panel_hover);
    l.tab_border_selected = th_u32(t.accent, 0.6f);
    l.tab_underline = th_u32(t.accent);
    l.tab_label = th_u32(t.text_dim);
    l.tab_label_selected = th_u32(t.text);
    l.tab_dot_on = th_u32(t.success);
    l.tab_dot_off = th_u32(t.text_dim);
    l.tab_height = 34.f;
    l.tab_rounding = t.rounding;
    l.tab_gap = 6.f;
    return l;
}

// Lays out the tabs in rows and returns the index that should be selected next: the clicked tab,
// or else the current one after step is applied. The caller stores the result, so a click shows as
// selected from the next call on. labels must hold an entry for each tab drawn, while dots may be
// null, which draws each dot hollow.
int dui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const DuiPlayerTabsLook& look, int columns, int step) {
    if (count <= 0) return 0;
    // Tabs past the eighth are not drawn and cannot be returned, and a selection beyond the end
    // falls back to the last tab.
    const int n = std::min(count, 8);
    int sel = std::max(selected, 0);
    if (sel >= n) sel = n - 1;
    // Wraps at both ends. The second addition of n keeps the result positive when step is a large
    // negative number, since % keeps the sign in C++. With 4 tabs, tab 0 and step -1 give tab 3.
    if (step != 0) sel = ((n + sel + step) % n + n) % n;
    float widest = 0.f;
    // The 32 px on top of the text hold the dot with its gap (16 px) and the side padding.
    for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(labels[i]).x + 32.f);
    int cols = std::min(columns, n);
    float w = width;
    if (cols <= 1) {
        cols = 1;
    } else {
        w = (width - float(cols - 1) * look.tab_gap) / float(cols);
        // Falls back from the wanted columns to two and then to one until the widest label fits.
        // With width 600, gap 6 and 4 columns a tab gets 145.5 px; a 160 px label forces 2 columns
        // of 297 px. One column is accepted even if the label is wider, which ends the loop.
        while (widest > w) {
            if (cols == 2) {
                cols = 1;
                w = width;
                break;
            }
            cols = 2;
            w = (width - look.tab_gap) / 2.f;
        }
    }
    const float lh = ImGui::GetTextLineHeight();
    int result = sel;
    ImGui::PushID(id);
    for (int i = 0; i < n; ++i) {
        ImGui::PushID(i);
        if (i > 0) {
            if (i % cols != 0) {
                ImGui::SameLine(0.f, look.tab_gap);
            } else {
                // After a row ImGui has already moved down by ItemSpacing.y; this swaps that for
                // tab_gap, so the gaps between rows and between columns match. With a spacing of 8
                // and a gap of 6 the row moves up by 2.
                ImGui::SetCursorPosY(ImGui::GetCursorPosY() - ImGui::GetStyle().ItemSpacing.y + look.tab_gap);
            }
        }
        const ImVec2 p = ImGui::GetCursorScreenPos();
        if (ImGui::InvisibleButton("##tab", ImVec2(w, look.tab_height))) result = i;
        const bool hovered = ImGui::IsItemHovered();
        ImDrawList* dl = ImGui::GetWindowDrawList();
        const ImVec2 q(p.x + w, p.y + look.tab_height);
        if (i == sel) {
            // Moves keyboard and gamepad focus along with a stepped selection. It reads the last
            // submitted item, so it must stay behind the InvisibleButton and ahead of any other
            // item.
            if (step != 0) ImGui::SetFocusID(GImGui->LastItemData.ID, GImGui->CurrentWindow);
            dl->AddRectFilled(p, q, look.tab_bg_selected, look.tab_rounding);
            dl->AddRect(p, q, look.tab_border_selected, look.tab_rounding);
            dl->AddRectFilled(ImVec2(p.x + look.tab_rounding, q.y - 3.f), ImVec2(q.x - look.tab_rounding, q.y),
                              look.tab_underline, 1.5f);
        } else {
            dl->AddRectFilled(p, q, hovered ? look.tab_bg_hover : look.tab_bg, look.tab_rounding);
        }
        const float tw = ImGui::CalcTextSize(labels[i]).x;
        // Centres dot and text as one block: 10 px of dot, 6 px of gap, then the label.
        const float x0 = p.x + (w - (tw + 16.f)) * 0.5f;
        const ImVec2 c(x0 + 5.f, p.y + look.tab_height * 0.5f);
        if (dots && dots[i])
            dl->AddCircleFilled(c, 5.f, look.tab_dot_on);
        else
            dl->AddCircle(c, 5.f, look.tab_dot_off, 0, 1.5f);
        dl->AddText(ImVec2(x0 + 16.f, p.y + (look.tab_height - lh) * 0.5f),
                    i == sel ? look.tab_label_selected : look.tab_label, labels[i]);
        ImGui::PopID();
    }
    ImGui::PopID();
    return result;
}

// A disabled segment still submits its item, so it keeps its place in the layout, but hover and
// click are dropped. Selected takes priority over disabled in the colours, so the current choice
// stays readable while it is locked.
bool segment_button(const char* id, const char* label, const ImVec2& size, bool selected, bool enabled,
                    const LauncherTheme* theme) {
    const LauncherTheme& t = theme_or_default(theme);
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::InvisibleButton("##segment", size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const ImRect r(p, ImVec2(p.x + size.x, p.y + size.y));
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(r.Min, r.Max, th_u32(selected ? t.accent : hovered ? t.control_hover : t.control), t.rounding);
    dl->AddRect(r.Min, r.Max, th_u32(t.border), t.rounding);
    centred_text(r, launcher_i18n_text(label), th_u32(selected ? t.on_accent : enabled ? t.text : t.text_dim), false);
    ImGui::PopID();
    return clicked && enabled;
}

// Leaves the cursor on the same line, so the next item submitted becomes the row's control.
void row_label(const char* label, const LauncherTheme* theme, float) {
    const LauncherTheme& t = theme_or_default(theme);
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text(label));
    ImGui::SameLine(0.f, t.space_m);
}

// Draws a row's label and leaves the cursor where its control belongs; width is the width that
// control will take. In compact mode the label gets a fixed column and wraps inside it, and width
// and the tooltips are not used.
void row_label_right(const char* label, const LauncherTheme* theme, float width) {
    const LauncherTheme& t = theme_or_default(theme);
    if (g_psx_compact_settings) {
        const ImVec2 start = ImGui::GetCursorPos();
        // The label column takes 48 percent of the space, up to 190 px: 300 px available gives
        // 144, 500 px gives 190.
        const float cw = std::min(0.48f * ImGui::GetContentRegionAvail().x, 190.f);
        ImGui::AlignTextToFramePadding();
        ImGui::PushTextWrapPos(start.x + cw - t.space_s);
        ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text(label));
        ImGui::PopTextWrapPos();
        ImGui::SameLine();
        // Goes back to the starting height, so a label that wrapped onto several lines does not
        // push its control down.
        ImGui::SetCursorPos(ImVec2(start.x + cw, start.y));
        return;
    }
    ImGui::AlignTextToFramePadding();
    ImGui::TextColored(th_vec(t.text_dim), "%s", launcher_i18n_text(label));
    // The lookup uses the untranslated label; both texts are translated just before they are
    // shown, so tooltips work in each language.
    if (ImGui::IsItemHovered())
        for (const Tip& tip : kRowTips)
            if (std::strcmp(tip.label, label) == 0) ImGui::SetTooltip("%s", launcher_i18n_text(tip.tip));
    ImGui::SameLine(0.f, 0.f);
    const float remaining = ImGui::GetContentRegionAvail().x;
    // Pushes the control to the right edge. With 400 px left and a control of 180 the cursor moves
    // by 220; if the control does not fit, the gap is still space_m, so label and control do not
    // touch.
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(t.space_m, remaining - width));
}

// Draws a heading with an accent bar and 2.2 px of extra space after each letter. It works one
// byte at a time, so the label has to be plain ASCII, and it is drawn as given, without
// translation.
void eyebrow_tracked(const char* label) {
    const LauncherTheme& t = theme_or_default(nullptr);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const float lh = ImGui::GetTextLineHeight();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImU32 col = th_u32(t.highlight);
    dl->AddRectFilled(ImVec2(p.x, p.y + 0.12f * lh), ImVec2(p.x + 3.f, p.y + 0.9f * lh), col, 1.5f);
    float x = p.x + 10.f;
    for (const char* c = label ? label : ""; *c; ++c) {
        const char one[2] = {*c, 0};
        dl->AddText(ImVec2(x, p.y), col, one);
        x += ImGui::CalcTextSize(one).x + 2.2f;
    }
    // Text on the draw list takes no layout space, so this reserves the area that was drawn; the
    // second Dummy adds the gap under the heading.
    ImGui::Dummy(ImVec2(x - p.x, lh));
    ImGui::Dummy(ImVec2(0.f, ImGui::GetStyle().ItemSpacing.y));
}

// The real button has no visible label; the glyph is painted over it, which centres it regardless
// of frame padding. Its colour is forced to full alpha and skips the style alpha, so the glyph
// does not fade with its surroundings.
bool glyph_button(const char* id, const char* glyph, const ImVec2& size) {
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Button("##glyph", size);
    const ImVec4 tc = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    centred_text(ImRect(p, ImVec2(p.x + size.x, p.y + size.y)), glyph,
                 ImGui::ColorConvertFloat4ToU32(ImVec4(tc.x, tc.y, tc.z, 1.f)), false);
    ImGui::PopID();
    return clicked;
}

// Works like glyph_button but clips the label to the button, so a long translation cannot run over
// its neighbours.
bool centered_button(const char* id, const char* label, const ImVec2& size) {
    ImGui::PushID(id);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const bool clicked = ImGui::Button("##centered", size);
    const ImVec4 tc = ImGui::GetStyleColorVec4(ImGuiCol_Text);
    centred_text(ImRect(p, ImVec2(p.x + size.x, p.y + size.y)), label,
                 ImGui::ColorConvertFloat4ToU32(ImVec4(tc.x, tc.y, tc.z, 1.f)), true);
    ImGui::PopID();
    return clicked;
}

// A square button whose icon is made of lines and rectangles, so it needs no icon font: icon 0 is
// an arrow above a tray, any other value a filled square in a frame. The id is used directly, so
// it must be unique in the current ID scope.
bool corner_button(const char* id, float side, bool enabled, int icon, const LauncherTheme* theme) {
    const LauncherTheme& t = theme_or_default(theme);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    bool clicked = false, hovered = false;
    if (enabled) {
        clicked = ImGui::InvisibleButton(id, ImVec2(side, side));
        hovered = ImGui::IsItemHovered();
    } else {
        ImGui::BeginDisabled();
        ImGui::InvisibleButton(id, ImVec2(side, side));
        ImGui::EndDisabled();
    }
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const ImVec2 q(p.x + side, p.y + side);
    dl->AddRectFilled(p, q, th_u32(hovered ? t.control_hover : t.control), t.rounding);
    dl->AddRect(p, q, th_u32(t.border), t.rounding);
    const ImU32 col = !enabled ? th_u32(t.text_dim, 0.45f) : hovered ? th_u32(t.accent) : th_u32(t.text);
    const ImVec2 c(p.x + side * 0.5f, p.y + side * 0.5f);
    if (icon == 0) {
        dl->AddLine(ImVec2(c.x, c.y - 8), ImVec2(c.x, c.y + 3), col, 2.f);
        dl->AddLine(ImVec2(c.x - 5, c.y - 2), ImVec2(c.x, c.y + 3.5f), col, 2.f);
        dl->AddLine(ImVec2(c.x + 5, c.y - 2), ImVec2(c.x, c.y + 3.5f), col, 2.f);
        dl->AddLine(ImVec2(c.x - 8, c.y + 4), ImVec2(c.x - 8, c.y + 8), col, 2.f);
        dl->AddLine(ImVec2(c.x - 8, c.y + 8), ImVec2(c.x + 8, c.y + 8), col, 2.f);
        dl->AddLine(ImVec2(c.x + 8, c.y + 8), ImVec2(c.x + 8, c.y + 4), col, 2.f);
    } else {
        dl->AddRect(ImVec2(c.x - 8, c.y - 8), ImVec2(c.x + 8, c.y + 8), col, 3.f, 0, 2.f);
        dl->AddRectFilled(ImVec2(c.x - 4, c.y - 4), ImVec2(c.x + 4, c.y + 4), col, 1.f);
    }
    return clicked && enabled;
}

// The large call-to-action button. When disabled, the whole drawing stays between BeginDisabled
// and EndDisabled, so th_u32 picks up the faded alpha, and the item remains hoverable for callers
// that test with AllowWhenDisabled.
bool neon_cta(const char* id, const char* label, const ImVec2& size, bool enabled, bool play_icon) {
    const LauncherTheme& t = theme_or_default(nullptr);
    const ImVec2 p = ImGui::GetCursorScreenPos();
    const ImRect r(p, ImVec2(p.x + size.x, p.y + size.y));
    const float rr = t.rounding;
    if (!enabled) ImGui::BeginDisabled();
    const bool clicked = ImGui::InvisibleButton(id, size);
    const bool hovered = enabled && ImGui::IsItemHovered();
    const bool focused = ImGui::IsItemFocused() && dui_nav_cursor_visible();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (enabled) {
        const float k_t = hovered ? 0.16f : 0.10f;
        // Builds the glow from six stacked rectangles, the largest and faintest first. Without
        // hover the outermost reaches 12 px out at about 0.017 alpha and the innermost 2 px at
        // 0.10; because they overlap, the glow grows denser towards the button.
        for (int k = 6; k >= 1; --k) {
            const float g = 2.f * float(k);
            dl->AddRectFilled(ImVec2(r.Min.x - g, r.Min.y - g), ImVec2(r.Max.x + g, r.Max.y + g),
                              th_u32(t.accent, float(7 - k) * k_t / 6.f), rr + g);
        }
    }
    const ImU32 top = th_u32(enabled ? t.accent : t.panel_hover);
    const ImU32 bottom = th_u32(enabled ? t.accent_active : t.panel);
    dl->AddRectFilled(r.Min, r.Max, bottom, rr);
    dl->PushClipRect(r.Min, r.Max, true);
    dl->AddRectFilledMultiColor(r.Min, r.Max, top, top, bottom, bottom);
    dl->PopClipRect();
    dl->AddRect(r.Min, r.Max, enabled ? th_u32(t.accent, hovered ? 0.9f : 0.5f) : th_u32(t.border), rr, 0, 1.f);
    if (focused)
        dl->AddRect(ImVec2(r.Min.x - 2, r.Min.y - 2), ImVec2(r.Max.x + 2, r.Max.y + 2), th_u32(t.info), rr + 2.f, 0,
                    t.stroke_width);
    const ImU32 tc = th_u32(enabled ? t.on_accent : t.text_dim);
    const float lh = ImGui::GetTextLineHeight();
    const float tw = ImGui::CalcTextSize(label).x;
    // The play icon takes 21 px, an 11 px triangle and a 10 px gap, and is counted in the
    // centring, so icon and label sit in the middle as a pair.
    const float iw = play_icon ? 21.f : 0.f;
    const float x0 = r.Min.x + (size.x - (tw + iw)) * 0.5f;
    const float cy = r.Min.y + size.y * 0.5f;
    if (play_icon) dl->AddTriangleFilled(ImVec2(x0, cy - 6.05f), ImVec2(x0, cy + 6.05f), ImVec2(x0 + 11.f, cy), tc);
    dl->AddText(ImVec2(x0 + iw, cy - lh * 0.5f), tc, label);
    if (!enabled) ImGui::EndDisabled();
    return clicked && enabled;
}

void draw_dot(bool on, const LauncherThemeColor& on_colour, const LauncherThemeColor& off_colour) {
    const float lh = ImGui::GetTextLineHeight();
    const ImVec2 p = ImGui::GetCursorScreenPos();
    // On a line that began with a framed control the text beside the dot sits lower by the
    // line's text offset; the dot follows it.
    const ImVec2 c(p.x + 5.f, p.y + GImGui->CurrentWindow->DC.CurrLineTextBaseOffset + lh * 0.5f);
    ImDrawList* dl = ImGui::GetWindowDrawList();
    if (on)
        dl->AddCircleFilled(c, 5.f, th_u32(on_colour));
    else
        dl->AddCircle(c, 5.f, th_u32(off_colour), 0, 1.5f);
    ImGui::Dummy(ImVec2(10.f, lh));
    ImGui::SameLine(0.f, 8.f);
}

// Starts a child window with a transparent background. The pushed ChildBg colour is still on the
// stack on return, so the caller must call EndChild, whatever the return value, and then
// PopStyleColor, in that order.
bool begin_container(const char* id, const ImVec2& size, int child_flags) {
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    return ImGui::BeginChild(id, size, false, child_flags);
}

bool begin_container(const char* id, const ImVec2& size) {
    // 1.86 has no auto-height child flag: the child takes the size it is given.
    return begin_container(id, size, 0);
}

// Shortens a text from the left, so the end of a path, its file name, stays visible. It drops one
// more leading byte per try until the rest fits behind an ellipsis. If nothing fits, out gets the
// ellipsis alone; a null text counts as empty.
void elide_left(const char* text, float width, char* out, size_t out_size) {
    if (!out || out_size == 0) return;
    const char* s = text ? text : "";
    if (ImGui::CalcTextSize(s).x <= width) {
        std::snprintf(out, out_size, "%s", s);
        return;
    }
    const size_t n = std::strlen(s);
    // Sized for the 3 bytes of the UTF-8 ellipsis, up to 316 bytes of text and the terminator: 320
    // in total.
    char candidate[320];
    for (size_t k = 1; k < n; ++k) {
        std::snprintf(candidate, sizeof candidate, "\xE2\x80\xA6%.316s", s + k);
        if (ImGui::CalcTextSize(candidate).x <= width) {
            std::snprintf(out, out_size, "%s", candidate);
            return;
        }
    }
    std::snprintf(out, out_size, "\xE2\x80\xA6");
}

// Scales by the smaller ratio so the picture keeps its shape: 400x200 in a 100x100 box gives a
// scale of 0.25 and a 100x50 image. The layout then moves by the drawn size, not the box; a
// missing texture reserves the full box.
void image_fit(const LauncherTexture& texture, float box_w, float box_h) {
    if (!usable(texture)) {
        ImGui::Dummy(ImVec2(box_w, box_h));
        return;
    }
    const float s = std::min(box_w / float(texture.width), box_h / float(texture.height));
    ImGui::Image(reinterpret_cast<ImTextureID>(static_cast<intptr_t>(texture.id)),
                 ImVec2(float(texture.width) * s, float(texture.height) * s), ImVec2(0, 0), ImVec2(1, 1));
}

// Works out the drawn width the same way as image_fit, so the two formulas must change together,
// or the picture sits off centre. When it is wider than avail_w it starts at the cursor without a
// shift.
void image_fit_centered(const LauncherTexture& texture, float box_w, float box_h, float avail_w) {
    const float dw = usable(texture)
                         ? std::min(box_w / float(texture.width), box_h / float(texture.height)) * float(texture.width)
                         : box_w;
    const float pad = (avail_w - dw) * 0.5f;
    if (pad > 0.f) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pad);
    image_fit(texture, box_w, box_h);
}

// Paints behind all windows on the background draw list: two gradients that meet at 42 percent of
// the height, and a faint accent glow over the top 90 px.
void draw_crt_background(const ImVec2& pos, const ImVec2& size) {
    const LauncherTheme& t = theme_or_default(nullptr);
    ImDrawList* dl = ImGui::GetBackgroundDrawList();
    const float h = size.y;
    const ImU32 bg = th_u32(t.window_bg), mid = th_u32(t.surface);
    const float split = pos.y + 0.42f * h;
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, split), bg, bg, mid, mid);
    dl->AddRectFilledMultiColor(ImVec2(pos.x, split), ImVec2(pos.x + size.x, pos.y + h), mid, mid, bg, bg);
    const ImU32 glow = th_u32(t.accent, 0.1f), clear = th_u32(t.accent, 0.f);
    dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + size.x, pos.y + 90.f), glow, glow, clear, clear);
    // The scanlines go on the foreground list, so they lie over the windows as well, one line each
    // 3 px; a height of 720 gives 240 lines.
    if (t.style_flag) {
        ImDrawList* fg = ImGui::GetForegroundDrawList();
        for (float y = pos.y; y < pos.y + h; y += 3.f)
            fg->AddLine(ImVec2(pos.x, y), ImVec2(pos.x + size.x, y), th_u32(t.shadow), 1.f);
    }
}
