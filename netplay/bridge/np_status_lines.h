// The launcher's one-line texts about how an online match's traffic flows: over ICE between host
// and guests, or through the host's UDP port with the lobby server's relay for guests who cannot
// reach it.
#pragma once

#include <cstddef>

struct ZqIceSeatStatus {
    int seat;            // 0-based
    int state;           // 4 connected, 5 failed, anything else connecting
    const char* detail;  // for example the chosen path; may be empty
};

// Guest (role 2) or host ICE line; false when the buffer is unusable.
bool zq_np_ice_status_line(int role, const ZqIceSeatStatus* seats, int count, int connected, char* buffer, size_t size);
// A guest's relay line: still probing or no path yet, reaching the host directly, or relayed.
bool zq_np_relay_guest_line(bool probing, const char* host_address, const char* path, char* buffer, size_t size);
// A host's relay line from its port state and the guests that reach it.
bool zq_np_relay_host_line(bool port_open, unsigned port, const char* detail, const char* public_endpoint,
                           const char* mode, const char* summary, int reachable, int guests, char* buffer, size_t size);
// The online lobby's guests (seated members other than the host) and how many of them reach the
// host's port directly by a fresh path.
void zq_np_relay_count_guests(int* guests, int* reachable);
// The waiting room's ICE seats; on the host a guest whose own fresh report is "fail" counts as failed.
// The count of entries (at most 8); connected gets the completed count.
int zq_np_ice_seats(ZqIceSeatStatus* seats, int* connected, int* role);
// Once per pump: a seat whose ICE pair newly failed becomes the room's status sentence.
void zq_np_ice_failure_notice();
// The sentence for seats that failed: on the host the first such seat (1-based) and its player's name.
void zq_np_ice_failure_sentence(int role, int seat, const char* name, char* buffer, size_t size);
