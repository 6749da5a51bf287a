// What the Controller view's files share: the profile test, the modal placement, the keyboard
// profile row and the binding tables. Only launcher/ui/controller_*.cpp include it.
#pragma once

struct LauncherModel;
struct LauncherTheme;

// Whether the active console profile's id is `id`.
bool controller_profile_is(const LauncherModel* model, const char* id);
// Places the next modal at the centre of the main viewport.
void controller_centre_next_modal();
// The PS1 keyboard table's profile row (combo, Load, Save as, Rename, Delete) and its modals.
void kb_profiles_row(LauncherModel* model, const LauncherTheme& t, int player);
// The last profile action's note while it is fresh.
void kb_profiles_note_line(const LauncherTheme& t);
// The binding table of the player's source on the active console.
void controller_bind_table(LauncherModel* model, const LauncherTheme& t, int player);
