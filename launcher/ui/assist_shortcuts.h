// The title's host shortcuts (fast-forward, save states and the like, or its Assist Tools
// controls): the Controller view's card with the fast-forward speed, and the Assist Tools view's
// binding table.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// True when the title has shortcuts (the card was drawn).
bool cfg_card_assist(LauncherModel* model, const LauncherTheme& theme, int player);
void draw_controller_assist_shortcuts(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_binding_editor(LauncherModel* model, const LauncherTheme& theme);
void draw_assist_pad_chord_hint(const LauncherModel* model, const LauncherTheme& theme);
bool assist_pad_column_available(const LauncherModel* model);
// Stores a typed or slid fast-forward speed (times normal) clamped to the title's range.
void assist_set_ff_speed(LauncherModel* model, double speed);
