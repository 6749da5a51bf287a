// The lobby pump's reachability and round-trip steps: the host relay before the connection is
// serviced; the endpoint advertisement, the LAN beacon, the direct probe and the list RTT after.
#pragma once

#include "netplay/qnet/qnet_beacon.h"

void lobby_reach_pump_before_service();
void lobby_reach_pump_after_service();

void lobby_lan_beacon_publish_update();
// 1 while the host relay holds the game port (relay-host caps on the host).
int lobby_host_relay_holds_game_port();
// The LAN beacon listener, opened on the default port when asked and missing; null when it cannot be.
QNetLanBeacon* lobby_lan_listener(int open);

// Round trips (lobby_rtt.cpp).
void lobby_rtt_store_for_peer(const char* player_id, int rtt);
void lobby_rtt_ensure();
void lobby_rtt_direct_close();
void lobby_rtt_direct_pump();
void lobby_list_rtt_start(int full);
int lobby_list_rtt_active();
void lobby_list_rtt_pump();
// The waiting-room ICE round trip (lobby_rtt_ice.cpp): the pump's step, its signal callback and its
// close, which says whether a launch is pending or started.
struct QNetSignal;
void lobby_ice_rtt_step();
void lobby_ice_rtt_emit(const QNetSignal* signal, void* user);
int lobby_ice_rtt_close();
// The dispatcher's call after each list reply: a full run when the player asked for the list.
void lobby_list_rtt_after_reply(int asked);
