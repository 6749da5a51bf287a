// The launcher frame, its footer with Play, and what the window loop shares with them.
#pragma once

#include <cstdint>

struct LauncherModel;
struct LauncherTheme;
struct LauncherPad;

// One complete launcher frame; width is the platform's logical width.
void draw_ui(LauncherModel* model, const LauncherTheme* theme, int width);
// The action strip at the cursor, across the available width.
void draw_footer(LauncherModel* model, const LauncherTheme* theme);
// Commits mods and the ROM patch and sets the play outcome; true when the launch goes ahead now or
// a commit job runs, false when the launcher stays open.
bool launch_play_now(LauncherModel* model);

// Up to 8 pads filled by the input poll each frame, and their count.
extern LauncherPad g_pads[8];
extern int g_pad_count;
// Gamepad buttons (SDL game controller numbering) pressed since the previous frame.
extern uint32_t g_pad_pressed_this_frame;

// Why Play is disabled: the number (1..7) of the first matching reason and its text in out
// (reason 6: the media headline, a newline and the media note).
int footer_play_reason(const LauncherModel* model, char* out, int out_size);
// The automatch button's label before emoji conversion: "⚡ Automatch", or "⚡ Queued m:ss" while
// queued (state 1).
void footer_automatch_label(int state, int queued_secs, char* out, int out_size);
