// The mod plan of the match capabilities: the mod runtime installs its filler at start-up; without
// one the caps carry no mods.
#pragma once

#include <string>

struct PsxLobbyMatchCaps;

// Fills "mod_plan_fp" and the "mods" array from the launcher's mod selection; 0 on failure, with the
// reason in g_lnch_mod_plan_error (emptied on success). The caps' plan is emptied first.
int zq_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
extern std::string g_lnch_mod_plan_error;
// The mod runtime's filler of the caps' plan: 1 on success, else 0 with the reason.
typedef int (*ZqModPlanFiller)(PsxLobbyMatchCaps* caps, std::string* error);
void zq_np_set_mod_plan_filler(ZqModPlanFiller fill);
