// The launcher's netplay choices, kept for the netplay callbacks that describe the local match.
#pragma once

#include <cstdint>

extern int32_t g_lnch_lobby_input_delay;
extern int32_t g_lnch_lobby_input_prediction;
extern int32_t g_lnch_force_input_relay;
extern int32_t g_lnch_relay_host;
extern int32_t g_lnch_force_turn;
extern int32_t g_lnch_rollback;
extern int32_t g_lnch_multitap_analog;
extern int32_t g_lnch_guest_memcard;
