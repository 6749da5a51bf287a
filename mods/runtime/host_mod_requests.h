// What a plugin asks of the host's disc speed, load acceleration and bezel: the setters check and
// keep each request for the host's start-up to apply.
#pragma once

#include <cstdint>

extern "C" {
// 1..1024: that CD-ROM speed divisor; 0 with a budget of 1..256: instant reads. 1 kept, 0 refused.
int psx_mod_set_disc_speed(uint32_t divisor, uint32_t instant_budget);
// A multiplier up to 1024 (0 uncapped) and up to 60 release frames. 1 kept, 0 refused.
int psx_mod_set_load_acceleration(uint32_t multiplier, uint32_t release_frames);
// A non-empty path: kept and the bezel enabled, 1; else refused, 0.
int psx_mod_set_bezel_artwork(const char* path);

// The kept requests: 1 and the values when one was made since the last reset, else 0.
int psx_mod_disc_speed_request(uint32_t* divisor, uint32_t* instant_budget);
int psx_mod_load_acceleration_request(uint32_t* multiplier, uint32_t* release_frames);
// The artwork path, empty when none was chosen.
const char* psx_mod_bezel_artwork_request();
// Forgets every kept request (before a plan's plugins are activated).
void psx_mod_host_requests_reset();
}
