// The hotkey editor: the PS1 Hotkeys tab with up to four key chords per action, and the one-chord
// "hotkeys" panel of the other profiles.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;

void draw_hotkeys_controls(LauncherModel* model, const LauncherTheme& theme);
// Bit i: hotkey i is shown for this model.
uint32_t hotkeys_visible_mask(const LauncherModel* model);
// Layout: the PS1 columns for an available width, and a chip's width for a hotkey with n chords
// whose own text is text_width wide.
int hotkeys_psx_columns(float available);
float hotkeys_chip_width(int chords, float text_width);
