// ICE over the lobby: signals sent through the server and the queue of received ones, the TURN
// credentials the server hands out, the host ICE agents of the waiting room, and the hand-over of
// connected agents to the netplay driver at launch. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_host_ice.h"

extern "C" {

struct PsxLobbyTurnCredentials {
    int32_t valid;
    char stun_host[128];
    int32_t stun_port;
    char turn_host[128];
    int32_t turn_port;
    char user[192];
    char password[128];  // memory only, never logged
    uint32_t ttl;
    int64_t received_s;  // wall-clock seconds
    int32_t request_sent;
};

struct PsxLobbyIceSeat {
    int32_t slot;
    char player_id[40];
    QNetIceAgent* agent;
};

int psx_lobby_send_signal(int type, int flag, const char* text);
// 1 with the oldest queued signal taken, 0 when none waits.
int psx_lobby_poll_signal(int* type, int* flag, char* text, size_t capacity);

int psx_lobby_request_turn_credentials();
const PsxLobbyTurnCredentials* psx_lobby_turn_credentials();

int psx_lobby_host_ice_status(QNetHostIceStatus* out);

// Hand-over: the seats (host) or the one agent (guest) connected in the waiting room. Taken agents
// belong to the caller, who destroys them with psx_lobby_ice_destroy_agent.
int psx_lobby_ice_take_hub(PsxLobbyIceSeat* seats, int capacity);
QNetIceAgent* psx_lobby_ice_take_guest_agent();
const char* psx_lobby_ice_launch_error();
void psx_lobby_ice_discard();
void psx_lobby_ice_destroy_agent(QNetIceAgent* agent);

}  // extern "C"

struct PsxLobbyMember;

// Inside the lobby client: the pump's host ICE step, a signal to one player, and the received-signal
// queue's append (kept only while accepting).
void lobby_ice_pump();
// The member's PsxLobbyLink: the host holds one link per seated guest, a guest one to the host (shown
// on its own seat).
int lobby_ice_link_of(const PsxLobbyMember& member);
int lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text);
void lobby_ice_queue_signal(int type, int flag, const char* text);
