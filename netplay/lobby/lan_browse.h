// Finding LAN rooms: a broadcast scan of a range of ports collecting beacon answers into a table of 16
// rooms that age out after 8 seconds, plus the room of the shared file on this machine.
#pragma once

#include <cstdint>

#include "netplay/lobby/lan_proto.h"

extern ZqLanRoom g_lnch_lan_discovered[16];
extern int32_t g_lnch_lan_discovered_n;
extern int g_lan_browse_sock;
extern uint32_t g_lan_browse_t0;
extern uint32_t g_lan_browse_deadline;
extern int32_t g_lan_browse_file_pending;
extern int32_t g_lnch_lan_latency_ms;

// The ports a scan asks, first..last: 7777..7808 unless the player chose others. A range that is
// empty, leaves 1..65535 or spans more than kLanScanMaxPorts is refused (-1) and the last one kept.
constexpr int kLanScanFirstPort = 7777, kLanScanLastPort = 7808, kLanScanMaxPorts = 256;
int zq_np_lan_scan_ports_set(int first, int last);
void zq_np_lan_scan_ports(int* first, int* last);

void zq_np_lan_room_upsert(const ZqLanRoom& room);
void zq_np_lan_prune(uint32_t now);
void zq_np_lan_browse_start(uint32_t duration_ms);
void zq_np_lan_browse_pump();
void zq_np_lan_rescan();
void zq_np_lan_file_promote_without_rtt();
// The discovered room of that endpoint, or null.
const ZqLanRoom* zq_np_lan_find_room(const char* endpoint);
