// The netplay session driver as the host sees it: start and end a match, admit each guest frame, put the
// admitted pads on the console ports and finish each tick. Everything runs on the emulation thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_fallbacks.h"

struct CPUState;
struct PsxNetplayConfig;
struct QNetHashConfirm;
struct QNetInputFrame;
struct sockaddr_in;

// ---- the pad record every seat sends once per tick ----
struct PsxNetPad {
    uint16_t buttons;   // active low; 0xFFFF nothing pressed
    uint8_t sticks[4];  // left X, left Y, right X, right Y; 0x80 centre
    uint8_t mode;       // 0 digital, 1 analog, 2 JogCon, 3 neGcon
    uint8_t normalized;
};

void psx_netplay_normalize_pad(PsxNetPad* pad);
void psx_netplay_stage_local(const PsxNetPad* pad);
bool psx_netplay_needs_local_sample();
bool psx_netplay_live_pad_buttons(uint16_t* out);
void host_sample_local(uint32_t tick, QNetInputFrame* out, void* driver);
// While a correction holds live play in rollback: the next live tick whose pad is still to be read,
// ahead of its admission (qnet_session_held_read_next); false when none may be.
bool psx_netplay_held_live_tick(uint32_t* tick);
// Reads `pad` as that tick's: stored for the tick the delay later and sent at once; its admission plays
// it. False when `tick` is not the one psx_netplay_held_live_tick names.
bool psx_netplay_read_held_live_pad(uint32_t tick, const PsxNetPad* pad);
void host_publish(uint32_t tick, const QNetInputFrame* frames, int count, void* driver);
void apply_pad_slot(int seat, const PsxNetPad* pad);
void psx_pad_apply_to_sio(int port, const PsxNetPad* pad);
void psx_pad_update_input(int port, const PsxNetPad* pad);
bool psx_netplay_sim_pad(int seat, PsxNetPad* out);
void psx_netplay_release_pads();
// The split local view: this player's framing of the shared frame, published with the session tick
// (0 when netplay is off, 1 without a session) and read back while it is recent enough.
uint32_t psx_netplay_present_local_view(uint32_t x, uint32_t y, uint32_t w, uint32_t h);
int psx_netplay_local_view(uint32_t frame_w, uint32_t frame_h, uint32_t* x, uint32_t* y, uint32_t* w, uint32_t* h);
void psx_netplay_local_view_clear();
// 1 while this peer is behind and presents the shared frame instead (PSX_NET_LOCAL_VIEW_SHED=0: never).
int psx_netplay_local_view_shed();
// Trace hook for the captured device sample (PSX_RB_PAD_TRACE).
void psx_netplay_pad_trace_dev(int device, int fallback, int sdl_start, uint16_t buttons);
// Turns the multitap off, connects both ports and marks them configuration-capable.
void np_reassert_pad_wiring();

// ---- configuration, state and queries ----
int psx_netplay_is_running();
const char* psx_netplay_transport_name();
int psx_netplay_ice_failed();
// Linking the match over ICE failed with nothing left to try (qnet_session_ice_gave_up's answer).
int psx_netplay_link_gave_up();
int psx_netplay_is_spectator();
int psx_netplay_host_spectates();
int psx_netplay_local_slot();
int psx_netplay_local_port();
int psx_netplay_input_player();
int psx_netplay_seat_count();
int psx_netplay_in_load_barrier();
// A value that changes with every step a save or load barrier takes (its state, a transfer's bytes, a
// probe's answers, the local write, the ready flags, the tick): the same value for a while is a barrier
// that stopped.
uint32_t psx_netplay_barrier_progress();
int psx_netplay_consume_load_apply_failed();
// 1 once the content check found that the players run different content (a different disc, options or
// mods) and the peer had time to learn it: the match ends before it begins.
int psx_netplay_content_mismatch_final();
// 1 once the two games diverged in a way this match cannot repair: lockstep's digests disagree, or the
// rollback host's state resync was refused again and again at the same tick.
int psx_netplay_match_diverged();
uint32_t psx_netplay_peer_seats();
int psx_netplay_peer_disconnected(uint32_t timeout_ms);
// 1 when the peer ended its side of the match with a goodbye (rather than falling silent).
int psx_netplay_peer_said_goodbye();
void psx_netplay_touch_peer_liveness();
uint32_t psx_netplay_running_liveness_timeout_ms();
// The liveness switch as read: 500..60000 kept, anything else 7000.
uint32_t np_liveness_from_text(const char* text);

// ---- exit reasons and refusal texts ----
const char* netplay_exit_reason_text(const char* code);
void netplay_start_failure_text(int code, int netplay_built, const char* bind, const char* peer, int kind,
                                int system_error, const char* system_text, char* buf, size_t size);
void netplay_start_failure_report_text(int code, int netplay_built, const char* bind, const char* peer, int kind,
                                       int system_error, const char* system_text, char* buf, size_t size);
int netplay_seat_refusal(int device_kind, int port, char* buf, size_t size);
int netplay_boot_mismatch_final(uint32_t since_ms, uint32_t now_ms, uint32_t hold_ms);
// How a console boots: the BIOS served by the host (HLE), its intro kept, the shell skipped.
struct NetplayBootModes {
    int hle;
    int keep_intro;
    int fast_boot;
};
// A match boots every console the host's way: the host's flags are copied into local (as 0 or 1);
// 1 when any of them differed as a truth value.
int netplay_boot_mode_settle(const NetplayBootModes* host, NetplayBootModes* local);

// ---- fall-back notices ----
// What a match is made of that decides whether a fall-back changes what its players get.
struct NetplayFallbackMatch {
    int server_relay;      // the inputs go through the lobby server's relay
    int guests_dial_host;  // the guests dial the host's advertised address (host relay over UDP)
};
// The sentence a fall-back shows the player in such a match, in buf; null when it changes nothing there.
const char* netplay_fallback_sentence(QNetFallback kind, int value, const NetplayFallbackMatch& match, char* buf,
                                      size_t size);
// The next fall-back that changes what this match's players get, as the sentence they are shown; 0 when
// none is left (or no match runs). Each one is kept, in order, for the debug server's list.
int psx_netplay_take_fallback_notice(char* out, size_t size);

// ---- start and shutdown ----
int psx_netplay_start(const PsxNetplayConfig* config);
int psx_transport_decide(int transport, int host_relay_ice, int host_relay, int force_input_relay, int lobby,
                         int has_peer, int ice_built);
int psx_ice_hub_map_seats(const int* port_of_slot, int port_map_valid, int seats, int host_spectates,
                          const int* lobby_seats, int n, int* out_slots, int* out_error);
const char* psx_ice_hub_map_error_text(int code);
// The agents the lobby connected in the waiting room, taken over at a launch that relays over ICE.
int psx_netplay_ice_stash_from_lobby();
int psx_netplay_ice_stash_held();
void psx_netplay_ice_stash_discard();
int netplay_hostport_addr(const char* text, sockaddr_in* out);
// Prints the failure line and returns the user sentence (kept until the next call).
const char* netplay_start_failure(int code, const PsxNetplayConfig& config);
const char* netplay_start_failure_report();
void psx_netplay_shutdown();
void psx_netplay_cold_reset();
void np_pump_session();

// ---- admission and end of tick ----
int psx_netplay_poll_admit();
int np_try_admit_gameplay();
// True while a delay-sync guest, its save written, waits for the host's hash probe before it plays on.
bool np_guest_save_holds();
int psx_netplay_wait_recv(int ms);
// Until the session can read a datagram or `deadline_ns` (monotonic) passes: 1 for a datagram.
int psx_netplay_wait_recv_until(uint64_t deadline_ns);
int psx_netplay_catchup_budget();
int psx_netplay_catchup_consume_frame();
int psx_netplay_remote_lead();
int psx_netplay_input_delay();
// The host proposes a new input delay to every seat (applied at an agreed tick); 0 when not running.
int psx_netplay_request_delay(int delay);
bool np_delay_sync_diag_enabled();
// A whole decimal number 0..64, else the fallback.
int np_env_small_number(const char* text, int fallback);
void psx_netplay_finish_frame();

// ---- diagnostics ----
// PSX_NET_DIAG: the JSON-lines file saves/netplay/net_diag.jsonl, written every PSX_NET_DIAG_HZ interval.
void psx_netplay_diag_tick();
void psx_netplay_link_diag(char* buf, size_t size);
const char* np_diag_ice_nat(const char* path);
// The interval of a PSX_NET_DIAG_HZ text in milliseconds.
uint32_t np_diag_interval_ms(const char* text);
void np_diag_close();
void psx_netplay_bind_cpu(CPUState* cpu);
// Coordinated save states (behind psx_netplay_request_save and _load): 0 when netplay does not handle
// the request, else 1 (also when ignored).
int np_request_save(int slot);
int np_request_load(int slot);
// Called right after a successful start: guests play in a sandbox folder, a host taking the guest's
// card binds port 2 to it.
void psx_netplay_bind_guest_saves();
int psx_netplay_content_note(uint32_t tag, uint32_t word0, uint32_t word1, uint32_t sender_agreed_mask, int seat,
                             int kind, int part);

// A gate for input promotion: the record confirms digests through the tick.
struct NetplayPromoteGate {
    const QNetHashConfirm* record;
    uint32_t tick;
};
bool np_hash_confirm_promote_gate(const NetplayPromoteGate* gate);

// Fills the session hook record of the layers below with this driver's answers.
void psx_netplay_driver_install();
