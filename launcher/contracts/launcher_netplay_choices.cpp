// The choices start as the launcher's netplay pages show them before the player changes anything.
#include "launcher/contracts/launcher_netplay_choices.h"

int32_t g_lnch_lobby_input_delay = 6;
int32_t g_lnch_lobby_input_prediction = 10;
int32_t g_lnch_force_input_relay = 0;
int32_t g_lnch_relay_host = 1;
int32_t g_lnch_force_turn = 0;
int32_t g_lnch_rollback = 1;
int32_t g_lnch_multitap_analog = 1;
int32_t g_lnch_guest_memcard = 1;
