// The LAN room's one UDP socket, the seat tables beside the room record, the chat ring, the seat
// swap record and the per-frame pump with the host's and the network guest's datagram handlers.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <string>

#include "netplay/lobby/lan_proto.h"
#include "netplay/lobby/lan_state.h"

struct ZqLanSwap {
    uint8_t incoming;
    char asker_id[48];
    char asker_name[64];
    int32_t asker_slot;
    int32_t outgoing;  // 0 none, 1 pending, 2 accepted, -1 refused
};

struct ZqLanChatLine {
    char player_id[48];
    char name[64];
    char text[256];
    int32_t system;
};

extern int g_lnch_lan_udp;
extern sockaddr_in g_lnch_lan_peers[8];
extern uint8_t g_lnch_lan_peer_ok[8];
extern ZqLanSwap g_lnch_lan_swap;
extern ZqLanChatLine g_lnch_lan_chat[64];
extern int32_t g_lnch_lan_chat_head;
extern int32_t g_lnch_lan_chat_count;
extern int32_t g_lnch_lan_chat_seq;
extern int32_t g_lnch_lan_chat_seq_base;
extern uint32_t g_lnch_lan_beacon_announce_ms;
extern uint32_t g_lnch_lan_join_pulse_ms;
extern int32_t g_lnch_lan_guest_memcard_allow;
extern int32_t g_lnch_lan_guest_memcard_active;

bool zq_np_lan_trace();
bool zq_np_lan_udp_ensure(bool bind_port, int port);
void zq_np_lan_udp_close();
void zq_np_lan_udp_sendto(const sockaddr_in& to, const char* text);
bool zq_np_lan_send_to_host(const char* text);
// IPv4 address of "host:port"; false when the host part is missing, too long or not an address.
bool zq_np_lan_endpoint_addr(const std::string& endpoint, sockaddr_in* addr);

int zq_np_lan_find_slot_by_id(const ZqLanLobbyState& room, const std::string& id);
int zq_np_lan_find_guest_slot_by_name(const ZqLanLobbyState& room, const std::string& name);
std::string zq_np_lan_unique_display_name(const ZqLanLobbyState& room, const char* name, int exclude_seat);
int zq_np_lan_seat_guest(ZqLanLobbyState& room, const std::string& id, const char* name);
bool zq_np_lan_swap_seats(int a, int b);
bool zq_np_lan_host_seat_answer(const char* answerer_id, const char* asker_id, bool accept);
void zq_np_lan_send_update_to_peers(const ZqLanLobbyState& room);

void zq_np_lan_clear_slot_bios(int seat);
void zq_np_lan_store_slot_bios(int seat, int prefer_openbios, int can_openbios, int can_scph1001, uint32_t crc);
void zq_np_lan_sync_local_slot_bios();
void zq_np_lan_sync_local_slot_memcard();

void zq_np_lan_chat_push(const char* player_id, const char* name, const char* text, int system);
void zq_np_lan_chat_announce(const char* name, const char* msg);
void zq_np_lan_chat_clear();

// The identity check of a JOIN's lines after the password; answers the refusal itself.
bool zq_np_lan_join_identity_ok(const char* tail, const sockaddr_in& from);

void zq_np_lan_send_memcard_offer_to_host();
// A network guest leaves its room: flags cleared, endpoint emptied, socket closed.
void zq_np_lan_guest_drop(bool reset_mirror);

void zq_np_lan_udp_pump();
