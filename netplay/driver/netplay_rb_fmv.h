// Full-motion video windows of the rollback controller: while a movie plays rewinds wait and nothing is
// invented; after it a settle and a lockstep window hold until the cores are seen to match again, or a
// desync hold keeps invention off. Emulation thread only.
#pragma once

#include <cstdint>

int psx_netplay_rb_fmv_media_active();
int psx_netplay_rb_fmv_defer_rewind();
int psx_netplay_rb_fmv_settle_active();
int psx_netplay_rb_fmv_desync_hold();
void psx_netplay_rb_clear_fmv_desync_hold(const char* reason);
int psx_netplay_rb_fmv_episode_unsafe(uint32_t tick);
int psx_netplay_rb_fmv_unlock_grace_active();
// Whether episodes may load across media (media keyframes).
bool np_rb_fmv_media_kf();
// Heal steps: the desync hold armed at tick, the lockstep window raised to tick.
void np_rb_fmv_arm_desync_hold(uint32_t tick);
void np_rb_fmv_raise_lockstep_until(uint32_t tick);
// An episode's load landed in movie media: the media range takes in its tick.
void np_rb_fmv_note_episode_load(uint32_t tick);

// The tick lies in the media range or its settle window.
int rb_fmv_tick_unsafe_for_episode(uint32_t tick);
// The begin gate of an episode for a mismatch at tick: true (after its line) when it is refused. A
// keyframe-exempt begin (media keyframes on and a heal or media keyframe episode in force) passes the
// lockstep window.
bool np_rb_fmv_refuses_begin(uint32_t mismatch, bool chain, bool keyframe_exempt);
// The timeline update, run by the queries and at every tick's end.
void rb_fmv_tick_settle();
void np_rb_fmv_reset();

// What the timeline needs of the episode controller.
void np_rb_raise_cooldown(uint32_t until, const char* why);
void np_rb_clear_cooldown(const char* why);
void np_rb_tip_hold_commit();
void np_rb_request_promote_sweep();

// The timeline with its sources given: for tests and for the queries above.
struct RbFmvInputs {
    uint32_t sim;
    bool bound;
    bool depth24, mdec, xa;
    bool mismatch_pending;    // the hash-confirm record holds an unresolved mismatch
    bool confirms_media_end;  // the hash-confirm record confirms through the media end
    uint32_t resolved_through;
};
void rb_fmv_update(const RbFmvInputs& in);
bool rb_fmv_lockstep_window(const RbFmvInputs& in);
bool rb_fmv_defer_window(const RbFmvInputs& in);
struct RbFmvView {
    bool was_in_fmv, released, desync_hold;
    uint32_t media_lo, media_hi, media_end, settle_until, lockstep_until, streak, desync_arm;
};
RbFmvView rb_fmv_view();
