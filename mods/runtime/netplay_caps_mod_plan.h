// The mod plan a host offers in its match capabilities, from the player's mod selection or the title
// netplay profile; the launcher reaches it through the filler the provider installs.
#pragma once

#include <string>

struct PsxLobbyMatchCaps;

// Empties the caps' plan, then fills "mod_plan_fp" and "mods"; 1 on success, else 0 with the reason.
int mod_runtime_fill_caps_mod_plan(PsxLobbyMatchCaps* caps, std::string* error);
