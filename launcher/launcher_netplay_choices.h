// The launcher's netplay choices, kept for the netplay callbacks that describe the local match, and
// the callback that adds the mod plan to the match capabilities.
#pragma once

#include <cstdint>
#include <string>

struct PsxLobbyMatchCaps;

extern int32_t g_lnch_lobby_input_delay;
extern int32_t g_lnch_lobby_input_prediction;
extern int32_t g_lnch_force_input_relay;
extern int32_t g_lnch_relay_host;
extern int32_t g_lnch_force_turn;
extern int32_t g_lnch_rollback;
extern int32_t g_lnch_multitap_analog;
extern int32_t g_lnch_guest_memcard;

// Fills "mod_plan_fp" and the "mods" array from the launcher's mod selection; 0 on failure, with the
// reason in g_lnch_mod_plan_error (emptied on success). The caps' plan is emptied first.
int zq_np_fill_caps_mod_plan(PsxLobbyMatchCaps* caps);
extern std::string g_lnch_mod_plan_error;
// The mod runtime's filler of the caps' plan: 1 on success, else 0 with the reason.
typedef int (*ZqModPlanFiller)(PsxLobbyMatchCaps* caps, std::string* error);
void zq_np_set_mod_plan_filler(ZqModPlanFiller fill);
