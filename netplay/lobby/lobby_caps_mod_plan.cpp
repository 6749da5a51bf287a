#include "netplay/lobby/lobby_caps_mod_plan.h"

#include <cstring>
#include <string>

#include "netplay/lobby/lobby_match_caps.h"

std::string g_lnch_mod_plan_error;

namespace {
ZqModPlanFiller s_filler = nullptr;
}

void zq_np_set_mod_plan_filler(ZqModPlanFiller fill) { s_filler = fill; }

int zq_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps) {
    if (!caps) return 0;
    g_lnch_mod_plan_error.clear();
    std::memset(caps->mod_plan_fp, 0, sizeof caps->mod_plan_fp);
    caps->mod_count = 0;
    std::memset(caps->mods, 0, sizeof caps->mods);
    if (!s_filler) return 1;
    std::string error;
    if (s_filler(caps, &error)) return 1;
    g_lnch_mod_plan_error = error.empty() ? "the mod plan could not be filled" : error;
    return 0;
}
