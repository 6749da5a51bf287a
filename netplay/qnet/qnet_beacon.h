// The LAN room beacon: a host announces its game socket's private endpoint under the lobby's
// identifier by UDP broadcast; guests on the same network remember the announcements for 5 s.
#pragma once

#include <cstddef>
#include <cstdint>

#include "netplay/qnet/qnet_os.h"

constexpr uint16_t kQNetLanBeaconPort = 48777;
constexpr int kQNetLanBeaconRooms = 32;
constexpr uint64_t kQNetLanBeaconFreshMs = 5000;

struct QNetLanRoom {
    char room_name[40];
    char host_endpoint[64];
    char game[64];
    char extra1[32];
    char extra2[64];
    int32_t password;
    int32_t players;
    int32_t max_players;
    int32_t started;
};

struct QNetLanBeaconEntry {
    QNetLanRoom room;
    uint64_t heard_ms;  // an empty room name marks a free entry
};

struct QNetLanBeacon {
    QNetSocket socket;
    uint16_t port;
    int32_t publisher;
    QNetLanRoom announced;
    uint64_t next_send_ms;
    QNetLanBeaconEntry entries[kQNetLanBeaconRooms];
    int32_t used;
};

// 1 for "a.b.c.d:port" with a private address (10/8, 172.16/12, 192.168/16) and port 1..65535.
int qnet_lan_endpoint_valid(const char* endpoint);

int qnet_lan_beacon_publish_open(QNetLanBeacon** out, uint16_t port);
int qnet_lan_beacon_publish_set(QNetLanBeacon* b, const char* room_name, const char* host_endpoint, const char* game);
int qnet_lan_beacon_publish_set_room(QNetLanBeacon* b, const QNetLanRoom* room);
int qnet_lan_beacon_publish_tick(QNetLanBeacon* b);
int qnet_lan_beacon_format_announce(const QNetLanRoom* room, char* buf, size_t size);
int qnet_lan_beacon_listen_open(QNetLanBeacon** out, uint16_t port);
int qnet_lan_beacon_listen_pump(QNetLanBeacon* b);
int qnet_lan_beacon_listen_inject(QNetLanBeacon* b, const void* data, size_t length);
int qnet_lan_beacon_lookup(const QNetLanBeacon* b, const char* room_name, char* out_endpoint, size_t size);
int qnet_lan_beacon_count(const QNetLanBeacon* b);
int qnet_lan_beacon_get(const QNetLanBeacon* b, int index, QNetLanRoom* out);
void qnet_lan_beacon_close(QNetLanBeacon** b);
