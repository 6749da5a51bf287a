// The launcher's own widgets, drawn with the running theme.
#pragma once

#include <imgui.h>

#include <cstddef>
#include <cstdint>

#include "host/menu_ui/launcher_theme.h"
#include "launcher/launcher_platform.h"

// The running launcher's theme, set by the window loop before its first frame.
extern const LauncherTheme* g_th;
// Set by a page while it draws a compact settings section.
extern bool g_psx_compact_settings;

// A theme colour packed for drawing, its alpha multiplied by alpha_mul and the style alpha.
ImU32 th_u32(const LauncherThemeColor& c, float alpha_mul = 1.f);
ImVec4 th_vec(const LauncherThemeColor& c, float alpha_mul = 1.f);

struct DuiPlayerTabsLook {
    ImU32 tab_bg, tab_bg_hover, tab_bg_selected, tab_border_selected, tab_underline, tab_label, tab_label_selected,
        tab_dot_on, tab_dot_off;
    float tab_height, tab_rounding, tab_gap;
};
DuiPlayerTabsLook dash_tabs_look(const LauncherTheme* theme);
int dui_tab_rows(const char* id, int count, int selected, const char* const* labels, const bool* dots, float width,
                 const DuiPlayerTabsLook& look, int columns, int step);
bool segment_button(const char* id, const char* label, const ImVec2& size, bool selected, bool enabled,
                    const LauncherTheme* theme);
void row_label(const char* label, const LauncherTheme* theme, float width);
void row_label_right(const char* label, const LauncherTheme* theme, float width);
void eyebrow_tracked(const char* label);
bool glyph_button(const char* id, const char* glyph, const ImVec2& size);
bool centered_button(const char* id, const char* label, const ImVec2& size);
bool corner_button(const char* id, float side, bool enabled, int icon, const LauncherTheme* theme);
bool neon_cta(const char* id, const char* label, const ImVec2& size, bool enabled, bool play_icon);
void draw_dot(bool on, const LauncherThemeColor& on_colour, const LauncherThemeColor& off_colour);
bool begin_container(const char* id, const ImVec2& size, int child_flags);
bool begin_container(const char* id, const ImVec2& size);
void elide_left(const char* text, float width, char* out, size_t out_size);
void image_fit(const LauncherTexture& texture, float box_w, float box_h);
void image_fit_centered(const LauncherTexture& texture, float box_w, float box_h, float avail_w);
void draw_crt_background(const ImVec2& pos, const ImVec2& size);
