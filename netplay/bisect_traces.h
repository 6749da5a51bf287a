// The Start-button and CD-ROM bisect traces of netplay sessions.
#pragma once

#include <cstdint>

int psx_netplay_cd_bisect_active();
bool psx_start_bisect_enabled();
void psx_start_bisect_log(const char* stage, uint64_t frame, int a, int b, int c, int d, int e, int f, int g);
bool psx_start_consumer_enabled();
uint64_t psx_start_consumer_offline_frame();
void psx_start_consumer_note(int port, uint64_t frame, uint16_t buttons);
