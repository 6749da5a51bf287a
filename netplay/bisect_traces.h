// The Start-button and CD-ROM bisect traces of netplay sessions: developer lines on standard error for
// comparing the input path and the disc timing of the two machines of a match. Every switch is read
// once per process; the traces are off unless their variable asks for them.
#pragma once

#include <cstdint>

// Reads every bisect switch now (a match start), so each one that is on says so at once.
void psx_bisect_switches_load();
// PSX_START_BISECT exactly "1".
bool psx_start_bisect_enabled();
// The single-stage switches of the admission loop (each exactly "1").
bool psx_start_bisect_no_gc_update_in_admit();
bool psx_start_bisect_no_tiphold_capture();
bool psx_start_bisect_no_catchup();
bool psx_start_bisect_no_replay_produce();
bool psx_start_bisect_spin_log();
// One observation of the Start bit at a stage of the input path; a negative observation prints "na".
void psx_start_bisect_log(const char* stage, uint64_t tick, int sdl, int cap, int deb, int sio, int latch,
                          int tip_hold, int resim);
// PSX_START_CONSUMER exactly "1".
bool psx_start_consumer_enabled();
// Counts an offline frame while the consumer trace is on (0 when it is off).
uint64_t psx_start_consumer_offline_frame();
// The pad a seat's port received for a tick (seats 0 to 2).
void psx_start_consumer_note(int seat, uint64_t tick, uint16_t buttons);

// Opens the arm window [tick, tick + span) after a movie's media resume; a span of 0 takes the configured one.
void psx_netplay_cd_bisect_arm(uint32_t tick, uint32_t span);
// Whether the CD-ROM controller logs its command crumbs now.
int psx_netplay_cd_bisect_active();
// Whether the CD bisect is on, and whether a finished tick gets a crumb line.
bool psx_netplay_cd_bisect_on();
bool psx_netplay_cd_bisect_wants_tick(uint32_t tick);

// The rule of the "exactly 1" switches: the value is the single character '1'.
bool bisect_switch_value_on(const char* value);

// The parsed CD bisect switches (tests read them through these).
struct CdBisectConfig {
    bool on;
    uint32_t first, last;  // the tick window
    uint32_t arm_span;
};
CdBisectConfig cd_bisect_parse(const char* window, const char* arm);
