// The host side of a netplay match: starting it before the guest runs, the admission barrier before
// every guest frame, and the soft exit that ends a match.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "netplay/driver/netplay_driver.h"

struct PsxNetplayConfig;

// Fills the netplay hook record (driver answers and the soft exit); called once at start-up.
void netplay_glue_install();
// Checks the disc and the bind address and starts the match: -1 to go on, else the exit code.
int host_netplay_start(PsxNetplayConfig& config, const std::filesystem::path& disc);
// The mod commit of a session that is to be a match: the title netplay profile's plan when one is in
// force, else the player's own; false with the reason in error.
bool netplay_commit_mods(const std::filesystem::path& disc, std::string* error);
// A display aspect as a session aspect code: 2 for 21:9, 1 for 16:9, 0 otherwise or for a side of 0.
int netplay_aspect_code(int64_t num, int64_t den);
// Points the widescreen viewport at this player's port and fixes the display aspect, when the local
// viewport is the vertical split with an aspect mode; else switches it off.
void apply_netplay_local_viewport_aspect(bool enable);
// Waits for the peer's START and admits tick 0, then arms lockstep.
void host_netplay_enter();
// Returns when the current tick is admitted or a return to the lobby is requested; without a
// lobby the process ends inside on a soft exit.
void netplay_barrier_admit(int pad_word);
// The sentence of the last soft exit that returned to the lobby (null when none), taken once.
const char* netplay_take_exit_reason_text();
// The netplay movie divider: true when this 24-bit movie frame is not presented.
bool netplay_depth24_present_skip();
// Keeps native code out for the match: every machine interprets the same instructions
// (PSX_NETPLAY_NO_OVERLAY_PIN=1 leaves it to the loader). Held once; released when the match ends.
void netplay_overlay_pin();
void netplay_overlay_unpin();
// Presents the last picture again while the barrier or a replay holds the guest, once the next
// picture, `next_ns` away, would come more than a frame period after the last one.
void netplay_hold_last_present_tick(uint64_t next_ns);
// A live tick played behind its schedule, whose next tick follows at once, leaves its picture unshown
// when that tick's picture still comes within a period of the last: catching up, the window keeps its
// rate instead of showing every tick.
bool netplay_catchup_present_skip();
// In the pacer's wait, `left_ns` before the tick's release: a release later than a period after the
// last picture shows that picture again exactly a period after it.
void netplay_hold_on_period(uint64_t left_ns);
// Ends the admitted tick (psx_netplay_finish_frame) and keeps the window at its rate around it: the
// replay's last tick ends with the work at its tip, which shows the last picture again first when
// that work would leave the window a period without one; a correction begun at the tick's end shows
// it again before its replay when the tick's own picture was not shown (PSX_NETPLAY_TIMING prints
// how long before the replay a new picture reached the window).
void netplay_finish_tick();
// How far the next picture is from a wait: the tick's expected work and a poll of the wait.
uint64_t netplay_hold_next_tick_ns();
// The same for the wait in progress: a replay's; live play's 0.
uint64_t netplay_hold_wait_next_ns();
// The tick the barrier admitted last ends its work: a live tick at its VBlank (`at_admission` false),
// a replayed one at the next admission (true); the other call does nothing.
void netplay_tick_work_end(bool at_admission);
// The scripted test pad of PSX_NET_TEST_INPUT_SEED for a tick.
PsxNetPad netplay_test_input_pad(uint32_t seed, uint32_t from_tick, bool hold, uint32_t tick);
// PSX_NET_ADMIT_STALL_MS as read: 2000..600000 kept, else 20000.
uint32_t netplay_admit_stall_limit_from_text(const char* text);
