// The LAN lobby's text datagrams: player ids, endpoints, the beacon, the JOIN's offer lines and the
// UPDATE texts and parsers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "netplay/lobby/lan_state.h"

struct ZqLanSlotBios {
    int32_t known;
    int32_t prefer_openbios;
    int32_t can_openbios;
    int32_t can_scph1001;
    uint32_t retail_crc;
};

struct ZqLanSlotMemcard {
    int32_t offered;
    int32_t has_card;
    int32_t share;
};

// One discovered room of the lobby list.
struct ZqLanRoom {
    char endpoint[64];
    char room_name[64];
    char game_name[64];
    int32_t members;
    int32_t max_slots;
    int32_t has_password;
    int32_t rtt_ms;
    int32_t input_delay;
    int32_t input_prediction;
    int32_t rollback;
    uint32_t session_id;
    uint32_t last_seen_ms;
    // rtt_ms is the scan's start to the beacon's arrival as the pump saw it (a frame-quantised upper
    // bound that includes the host's own pump delay), not a measured round trip.
    int32_t rtt_estimated;
};

extern ZqLanSlotBios g_lnch_lan_slot_bios[8];
extern ZqLanSlotMemcard g_lnch_lan_slot_memcard[8];
// This player's memory-card offer: set, has card, share.
extern int32_t g_lnch_memcard_offer[3];

// Whether a received datagram starts with the bytes of a message's compared prefix.
bool zq_np_lan_is(const char* data, size_t len, const char* prefix);

std::string zq_np_lan_local_player_id();
// The random id of the given 16 bytes.
std::string zq_np_lan_format_player_id(const uint8_t bytes[16]);
// Host part (1..63 characters) of "host:port"; false when there is none.
bool zq_np_lan_endpoint_host(const std::string& endpoint, std::string* host);
int zq_np_lan_endpoint_port(const std::string& endpoint);

int zq_np_lan_seated_count(const ZqLanLobbyState& s);
void zq_np_lan_format_beacon(const ZqLanLobbyState& s, char* buf, size_t size);
// A beacon after its first line, from the given address text; false when it is dropped.
bool zq_np_lan_parse_beacon(const char* body, const char* from_address, ZqLanRoom* room);

// The bridge's refresh of this player's BIOS offer, run before the LAN lobby reads the offer.
void zq_np_lan_set_bios_offer_refresh(void (*refresh)());
void zq_np_lan_refresh_bios_offer();

// Appends the BIOS, memory-card, version and game lines of a JOIN; drops the groups that do not fit.
void zq_np_append_lan_bios_join(char* buf, size_t size, size_t* len);

// UPDATE texts of the three generations this program sends.
std::string zq_np_lan_format_update(int generation, const ZqLanLobbyState& s);
int zq_np_lan_parse_sarn2_update(char* body, ZqLanLobbyState* s);
int zq_np_lan_parse_sarn3_update(char* body, ZqLanLobbyState* s);

// Splits text at line feeds into at most max lines; complete[i] tells whether line i ended in one.
int zq_np_lan_split(const char* text, std::string* lines, bool* complete, int max);

int zq_np_lan_clamp(int v, int lo, int hi);

// Where beacons and browse requests go, in network byte order: 255.255.255.255, or the IPv4
// address in PSX_NET_LAN_BROADCAST (tests keep them on loopback with it).
uint32_t zq_np_lan_broadcast_addr();
