// Media keyframes and the post-movie heal of the rollback controller. Episodes near a movie may take
// their load state from the host seat (a media keyframe) instead of each seat's own snapshot; a heal
// keyframe episode re-synchronises cores that forked silently after a movie, and when they keep forking
// the host streams heal keyframes and finally accepts the platform's fork. Emulation thread only.
#pragma once

#include <cstddef>
#include <cstdint>

// PSX_NET_FMV_MEDIA_KF: on unless set and beginning with "0".
bool rb_media_kf_switch_on(const char* value);
// The switch, read once per process.
bool np_rb_media_kf_enabled();

// ---- heal ----
int psx_netplay_rb_post_fmv_heal_eligible();
int psx_netplay_rb_post_fmv_heal_sticky();
// The driver's hash confirmation keeps reporting a fork without a pad misprediction.
void psx_netplay_rb_request_post_fmv_heal_kf();
// The tick is the accepted platform fork (non-zero).
int psx_netplay_rb_platform_fork_accepted(uint32_t tick);
bool rb_post_fmv_heal_eligible();
// Whether an episode for mismatch M loading L should carry a heal keyframe.
bool rb_want_heal_kf(uint32_t mismatch, uint32_t load);
void rb_post_fmv_platform_accept(uint32_t through, uint32_t fork, const char* reason);
void rb_post_fmv_platform_nondet_enter(uint32_t tip, uint32_t fork, uint32_t live, const char* reason);
// 1 while the heal sticky window holds invention at tick t.
int rb_post_fmv_heal_sticky_invent_hold(uint32_t tick);
// Clears the platform-nondeterministic state (with its line) when set.
void np_rb_platform_nondet_clear(const char* reason);
// The keyframe stream step of the pump.
void np_rb_platform_kf_stream_step();

// What the episode controller reads and sets of the heal.
struct RbHealState {
    bool heal_kf;       // the running episode is a post-FMV heal keyframe episode
    bool request;       // the next rewind should be one
    uint32_t fork_tick, sticky_until;
    uint32_t loop_count, loop_fork;
    bool platform_nondet;
    uint32_t keep_tick;
    uint32_t kf_next_sim, kf_stream_count;
    uint32_t accepted_fork;
    uint32_t accepted_refusal_logged;  // the mismatch whose refusal at the accepted fork was logged
};
RbHealState& np_rb_heal();
void np_rb_heal_reset();
// The heal sticky window ends once the cores rematched past its fork (the FMV timeline asks).
void np_rb_heal_sticky_on_rematch(uint32_t sim, uint32_t streak);

// ---- media keyframe exchange ----
int psx_netplay_rb_media_kf_busy();
int psx_netplay_rb_media_kf_probe_match(uint32_t size, uint32_t checksum);
int psx_netplay_rb_media_kf_on_ready(const uint8_t* bytes, size_t size);
int rb_install_media_kf_bytes(uint32_t tick, const uint8_t* bytes, size_t size);
int rb_media_kf_seal_local(uint32_t tick);
// Marks the episode just opened as a media keyframe episode or not (ready, armed and sending cleared).
void np_rb_media_kf_mark(bool media_episode);
bool np_rb_media_kf_episode();
bool np_rb_media_kf_ready();
// The host step of the pump: probe, transfer or seal the keyframe of the load tick.
void np_rb_media_kf_host_step();
// A snapshot taken while media plays: (tick, size, checksum) into the media ring.
void np_rb_media_crc_note(uint32_t tick, uint32_t size, uint32_t checksum);
bool np_rb_media_crc_has(uint32_t tick);
uint32_t np_rb_media_crc_peer_match_through();
void np_rb_media_kf_reset();

// What the media keyframe and heal steps need of the episode controller.
bool np_rb_episode_running();
uint32_t np_rb_episode_load();
uint32_t np_rb_last_begin_mismatch();
void np_rb_abort_episode(const char* reason);
// Replaces the pin by a copy of bytes for tick; 0 when memory runs out.
int np_rb_pin_replace(uint32_t tick, const uint8_t* bytes, size_t size);
