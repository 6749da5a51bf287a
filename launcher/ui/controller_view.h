// The Controller view (view 2): player tabs, the source card and the binding card of the chosen
// player, and the keyboard profiles every game shares.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/ui/launcher_panels.h"

struct LauncherModel;
struct LauncherTheme;

// The source combo's items; mode 0 the player's own list, 1 player 1's primary source, 2 the pad
// seat paired with the mouse.
void draw_source_selectables(LauncherModel* model, int player, int mode);
void cfg_card_source(LauncherModel* model, const LauncherTheme& t, int player);
void cfg_card_binds(LauncherModel* model, const LauncherTheme& t, int player);
// The text of a gamepad binding value: 1..99 button, 100..999 axis, 1000+ chord, else "(unbound)".
void settings_pad_label(int value, char* out, size_t size);
const char* settings_pad_button_label(int button);
// A gamepad row of the source list.
struct SourceEntry {
    char guid[40];
    char label[64];
    int32_t id;
    bool connected;
};
// The gamepad rows the player's source list shows (at most cap): on the PS1 the pads input.ini
// knows, the player's own pad and the connected ones; elsewhere the connected pads, same-GUID
// pads numbered. Unnamed pads and "Gamepad" are listed as "Controller".
int collect_pads(const LauncherModel* model, int player, SourceEntry* rows, int cap);
// Pad-type choices: 1 analog ("Auto" on the PS1), 2 "D-Pad", 3 "NeGcon"; at most 8.
struct PadModeOpt {
    int32_t mode;
    const char* label;
};
int pad_mode_options(const LauncherModel* model, PadModeOpt* out);
void pad_mode_combo(LauncherModel* model, int player, float width, bool enabled, bool show_value);
void pad_mode_selector(LauncherModel* model, const LauncherTheme& theme, int player, float width);
// The dashboard's player cards of profiles whose dashboard is tabbed.
void draw_player_tabs(LauncherModel* model, const LauncherTheme& theme);
// The local player's netplay seat (0-based); 0 when nothing is known.
int np_guess_local_seat(const LauncherModel* model);
// The binds fingerprint of a player (0..7): FNV-1a over the primary and alternate key labels.
unsigned kb_binds_fingerprint(const LauncherModel* model, int player);
