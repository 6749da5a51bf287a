// What the host does when the player switches to another disc of the roster: the replay and
// input-route identities follow it, settings.toml remembers it and the screen says so.
#pragma once

#include <string>

// Per session: where the selected disc number and the session's disc live, and the settings file.
// Installs the disc tray's host hook.
void disc_change_session_install(int* selected_disc, std::string* session_disc_text, const std::string& settings_path);
// The hook itself: (context, disc number, image path, flags).
void disc_change_host_hook(void* context, int disc, const char* path, int flags);
