// The RTT probe: a QNETDJ1 PING stamped with the sender's monotonic milliseconds, answered by a PONG
// echoing the stamp and saying how long the PING waited to be read. Every probe answers the PINGs it
// receives, so one object serves both ends. Both ends time datagrams by their arrival (the kernel's
// stamps), so a round trip is the network's, not the frame pacing of the loops that read them.
#pragma once

#include <netinet/in.h>

#include <cstdint>

#include "netplay/qnet/qnet_os.h"

constexpr uint32_t kQNetRttMaxMs = 60000;

struct QNetRttProbe {
    QNetSocket socket;
    sockaddr_in peer;
    int32_t peer_known;
};

int qnet_rtt_probe_open(QNetRttProbe** out, const char* local_bind);
void qnet_rtt_probe_close(QNetRttProbe** probe);
int qnet_rtt_probe_set_peer(QNetRttProbe* probe, const char* peer_endpoint);
int qnet_rtt_probe_peer_known(const QNetRttProbe* probe);
int qnet_rtt_probe_ping_ts(QNetRttProbe* probe, uint64_t* out_stamp);
int qnet_rtt_probe_ping(QNetRttProbe* probe);
// 1 with a measured round trip, 0 when drained, -1 on a receive error or a bad probe.
int qnet_rtt_probe_pump_ex(QNetRttProbe* probe, uint32_t* out_rtt_ms, uint64_t* out_echoed_stamp);
int qnet_rtt_probe_pump(QNetRttProbe* probe, uint32_t* out_rtt_ms);
int qnet_rtt_probe_once(const char* peer_endpoint, int timeout_ms, uint32_t* out_rtt_ms);
