// What the input-route session and its identity module share inside the state library.
#pragma once

#include <cstdint>

struct InputRouteMeta;

// The admitted version-3 route's metadata, or null.
const InputRouteMeta* input_route_session_meta();
// Roster disc `index` (0-based) against a disc-set entry (kind byte, 32-byte digest): 1 equal,
// 0 different, -1 unreadable.
int input_route_roster_disc_check(uint32_t index, const uint8_t entry[33]);
// The 64 lower-case hex digits of a SHA-256 digest; returns out.
const char* input_route_sha256_hex(const uint8_t d[32], char out[65]);
