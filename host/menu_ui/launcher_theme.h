// The colour and metric record the launcher window and the in-game menus share, one per console
// family.
#pragma once

#include <cstdint>

struct LauncherThemeColor {
    float r, g, b, a;
};

struct LauncherTheme {
    LauncherThemeColor window_bg, surface, panel, panel_hover, control, control_hover, border, accent, accent_active,
        on_accent, highlight, text, text_dim, success, warning, info, shadow;
    float space_xs, space_s, space_m, space_l, rounding, window_rounding, row_height, font_size, control_height,
        font_size_small, stroke_width;
    int32_t style_flag;
};

// Fills out with the theme a name chooses ("psx", "gba", ...; letters in any case; anything else,
// or null, the default theme) and returns it.
LauncherTheme* launcher_theme_by_name(LauncherTheme* out, const char* name);
