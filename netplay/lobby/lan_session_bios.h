// The session BIOS every console of the next match boots: its token and retail CRC.
#pragma once

#include <cstdint>

extern char g_lnch_session_bios[16];  // "openbios", "scph1001" or empty
extern uint32_t g_lnch_session_bios_crc;

void zq_np_set_session_bios_token(const char* token, uint32_t crc);
// Logs the settled BIOS; where is "LAN" or "lobby".
void zq_np_log_settled_bios(const char* where);
