// The driver's single state record and what its modules share.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/digests/netplay_digests.h"
#include "netplay/driver/netplay_driver.h"
#include "netplay/qnet/qnet_hash_confirm.h"

struct QNetSession;
struct QNetSessionConfig;
struct QNetSessionCallbacks;
struct QNetSignal;
struct CPUState;

struct NetplayDriverState {
    QNetSession* session;
    PsxNetPad staged_pad;
    int staged_valid;
    PsxNetPad live_pad;
    int live_valid;
    int active;
    int seat_count;
    int local_slot;
    int spectator;
    int host_spectates;
    int input_player;
    int tick_admitted;
    int staged_tick_valid;
    uint32_t staged_tick;
    int barrier_state;
    int barrier_slot;
    int gameplay_open;
    int load_apply_failed;
    int ice_transport;
    int ice_hub;
    int force_input_relay;
    int lobby_host;
    int input_delay;
    int prediction;
    uint32_t session_id;
    int start_count;
    char bind_text[64];
    char peer_text[64];
    char origin[32];
    int rollback_mode;
    uint64_t frames_finished;
    CPUState* cpu;  // survives shutdown
    QNetHashConfirm hash_confirm;
    // coordinated saves, loads and memory cards
    int guest_memcard;
    int card_probe_sent;
    int card_probe_armed;
    int card_upload_sent;
    int save_target_hold;
    int save_write_acked;
    uint32_t save_target_tick;
    // The last save barrier armed (slot and target tick): a late copy of its arm probe, resent before
    // the reply reached the host, must not arm it a second time.
    int save_arm_valid;
    int save_arm_slot;
    uint32_t save_arm_tick;
    // The host's load asked for while a correction replays (its slot + 1): begun once it has ended.
    int load_deferred_slot;
    int load_peer_wait;
    int load_peer_ready;
    int load_applied;
    int load_verify_armed;
    int load_verify_done;
    int load_verify_slot;
    uint32_t load_verify_size;
    uint32_t load_verify_crc;
    int guest_sandbox;
    char saved_state_dir[512];
    char saved_card_path[2][512];
    uint32_t saved_integrity[2];
    int host_card_sandbox;
    int saved_card2_valid;
};

enum NetplayBarrierState : int {
    NP_BARRIER_NONE = 0,
    NP_BARRIER_MC_UPLOAD = 1,
    NP_BARRIER_MC_PROBE = 2,
    NP_BARRIER_MC_XFER = 3,
    NP_BARRIER_SAVE_COORD = 4,
    NP_BARRIER_SAVE_PROBE = 5,
    NP_BARRIER_SAVE_XFER = 6,
    NP_BARRIER_LOAD_PROBE = 7,
    NP_BARRIER_LOAD_XFER = 8,
    NP_BARRIER_LOAD_APPLYING = 9,
    NP_BARRIER_LOAD_READY = 10,
};

// The barrier slot of a resync: the host's game in memory, no slot file on either machine.
constexpr int kNpResyncSlot = 0xFF;

struct NetplayContentAgreement {
    uint32_t words[8];
    uint32_t expected_mask;
    uint32_t agreed_mask;
    uint32_t confirmed_mask;
    uint8_t parts_seen[9];
    uint8_t enabled;
    uint8_t mismatch;
    uint8_t local_slot;
};

struct NetplayStarvationLatch {
    int32_t latched;
    int32_t enter_count;
    int32_t exit_count;
    int32_t recovery_burst;
    int32_t latch_logged;
    int32_t just_cleared;
};

extern NetplayDriverState g_np;
extern NetplayStarvationLatch g_starv;
extern NetplayContentAgreement s_content;
extern uint64_t s_content_send_ms;
extern int g_np_port_of_slot[3];
extern int g_np_port_map_valid;
extern int g_np_host_spectates;
extern uint32_t g_np_peer_seats;
extern char g_np_diag_arch[24];
extern int g_np_diag_configured;
extern int g_np_diag_player_count;
extern int g_np_diag_max_players;

// Netplay on and a session present.
bool np_on();
// ICE: the session's own agent (peer to peer) or the lobby's handed-over agents (the host's hub);
// 0 with the session created and started, else the start's error code. Signals cross the lobby.
int np_start_ice(const QNetSessionConfig* sc, const QNetSessionCallbacks* callbacks, const PsxNetplayConfig* config,
                 QNetSession** out);
int np_start_ice_hub(const QNetSessionConfig* sc, const QNetSessionCallbacks* callbacks,
                     const PsxNetplayConfig* config, QNetSession** out);
// The sentence that says why the start in progress failed, shown after the code's own sentence;
// null or empty clears it.
void np_start_cause_set(const char* sentence);
// A match's fall-back notices start with what it is made of, and end with it (every note is forgotten).
void np_fallback_notices_arm(const NetplayFallbackMatch& match);
void np_fallback_notices_end();
int np_fallback_notice_count();
const char* np_fallback_notice(int index);
void drain_lobby_signals();
void host_on_signal(const QNetSignal* signal, void* user);
// Test seam: the address the ICE start takes as this machine's first interface (null: the real one).
void np_ice_test_first_address(const char* address);
// The entries this driver gives the session hook record.
void np_pump();
void np_admit_wait_info(char* buf, size_t size, uint32_t* out_sim, int32_t* out_lead);
// Content agreement. The identity of a content hash (empty or 64 hex digits): 1 and 64 lowercase hex
// digits, 0 for a malformed hash.
int np_content_identity(const char* content_hash, char out[65]);
// Zeroes the agreement and arms it for a non-empty identity: 0, or -1 for a malformed identity or mask.
int np_content_arm(const char* identity, uint32_t occupied_mask, int local_slot);
bool np_content_complete();
// "content_mismatch", "content_agreement", or null when nothing waits on the agreement.
const char* np_content_stall_tag();
// Takes received content messages and sends the local ones; true once the agreement is complete.
bool np_content_pump();
// Every orderly end of the process (the debug server's quit, the exit timer, a route's verdict) tells
// the peers goodbye when the match has not ended already, so they do not wait out the liveness limit.
void np_bye_at_exit();
// Coordinated saves, loads and the memory-card agreement (run by the pump after the content agreement).
void np_barrier_pump();
void np_maybe_stage_target_save();
void np_commit_load_sync();
int np_mc_blob_crc(uint32_t* size_out, uint32_t* crc_out);
void np_enter_guest_sandbox();
void np_enter_host_card_sandbox();
// Puts back the player's own save-state folder and cards after a match.
void np_leave_sandboxes();
// Test seam: PSX_NET_TEST_FAIL_LOAD_APPLY=1 makes every coordinated load apply fail.
int np_test_fail_load_apply();
// Frame commits and divergence detection.
void np_emit_frame_commit(uint32_t tick);
// The core digest the tick's commit carried, while it is in the ring of the last 128.
bool np_frame_commit_core(uint32_t tick, uint32_t* core);
// The core digest parts of a finished tick. The tick's time is flushed first (pending cycles folded in,
// devices brought up to now), as a capture does, so that the digest and a snapshot taken right after
// it describe one machine.
void np_tick_digest_parts(const CPUState* cpu, NetplayCoreDigestParts* out);
void np_drain_peer_frame_commits();
void np_check_core_diverge();
// Clears the commit history a new match starts from.
void np_frame_commits_reset();
// A difference this match cannot repair: said once, and the match ends.
void np_note_unrepairable(const char* why, uint32_t tick);
// A load set this side back to tick: the digests it committed after it are of a timeline cut off.
void np_frame_commits_cut_after(uint32_t tick);
// An episode loads tick load to correct the game from tick mismatch on: a difference it repairs is said;
// true when one stands.
bool np_frame_commits_repair(uint32_t load, uint32_t mismatch);
// The peer's correction tells of a difference from tick mismatch on: said here too, seen or not.
void np_frame_commits_told(uint32_t mismatch);
// The session's games_differ entry.
int np_games_differ(uint32_t* tick);
// The divergence recovery's persistence clock: restarted at the current sim tick, or forgotten.
void psx_netplay_hc_fork_recovery_restart();
void psx_netplay_hc_fork_recovery_clear();
// Clears the simulated-pad cache.
void np_sim_pad_cache_clear();
// Whether the admission goes to a correction or a realign (its load, its replay), which admits no live tick.
bool np_correction_admits();
// The live ticks whose pads were read while a correction held live play, since the last call.
uint32_t np_take_held_live_reads();
// A freeze at the end of prediction ended with tick `tick` admitted: with PSX_NETPLAY_TIMING, the
// live ticks whose pads were read while it held live play.
void np_note_freeze_end(uint32_t tick);
// The CD bisect's per-tick crumb (PSX_RB_CD_BISECT), at the end of every finished tick.
void np_cd_bisect_init();
void np_cd_bisect_tick(uint32_t tick);
// The committed title netplay profile's checks on a start: 0 with the configuration to use in out (a
// profile that forbids rollback makes it delay-sync), -1 refused (not committed, or the roster differs).
struct PsxNetplayConfig;
int np_profile_gate(const PsxNetplayConfig* config, PsxNetplayConfig* out);
// The split local view's record and its rules, on a given session tick.
struct NetplayLocalView {
    uint32_t x, y, w, h;
    uint32_t tick;
    uint8_t valid;
};
// Stores a rectangle inside 1024 x 512 (else nothing changes); the tick it is kept for.
uint32_t np_local_view_publish(NetplayLocalView* view, uint32_t sim, uint32_t x, uint32_t y, uint32_t w, uint32_t h);
// Whether the record is usable at sim for a frame of that size (at most 8 ticks old, at most 64 ahead).
bool np_local_view_read(const NetplayLocalView* view, uint32_t sim, uint32_t frame_w, uint32_t frame_h);
// One shedding check with the remote lead and the input delay; true while shedding.
bool np_local_view_shed_step(uint32_t sim, int32_t lead, int32_t delay);
