// What the mod runtime asks the mod netplay layer: whether a session runs and under which options.
#pragma once

// Whether a netplay session with mods runs now.
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_active();
// The identity of the session's mod options (empty when none).
void psx_mod_netplay_set_options_identity(const char* identity);
// 1 when the title has a netplay profile selected for the session.
int psx_mod_netplay_has_profile();
