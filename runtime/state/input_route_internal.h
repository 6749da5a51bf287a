// What the input-route session and its identity module share inside the state library.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct InputRouteMeta;

// The admitted version-3 route's metadata, or null.
const InputRouteMeta* input_route_session_meta();
// Forgets the product identity, its cached digests and the disc roster.
void input_route_identity_reset();
// Roster disc `index` (0-based) against a disc-set entry (kind byte, 32-byte digest): 1 equal,
// 0 different, -1 unreadable.
int input_route_roster_disc_check(uint32_t index, const uint8_t entry[33]);
// The 64 lower-case hex digits of a SHA-256 digest; returns out.
const char* input_route_sha256_hex(const uint8_t d[32], char out[65]);

// ---- the observer's capture files ----
struct GpuDisplayInfo;

// Prints "input route observation failed: <text>" and ends the process with code 3.
[[noreturn]] void input_route_observer_fail(const char* text);
// Sets the capture directory new files are created in (empty: none).
void input_route_capture_set_dir(const char* dir);
// "<dir>/<name>" created exclusively with owner-only access; a fault ends the process.
FILE* input_route_capture_create(const char* name);
// Closes a capture stream; a failure ends the process with `text`.
void input_route_capture_close(FILE*& f, const char* text);
// Writes a whole line and flushes it; a failure ends the process with `text` (a failed flush with
// `flush_text` when given).
void input_route_capture_line(FILE* f, const std::string& line, const char* text, const char* flush_text = nullptr);
// The screen picture "frame-%06u.png"; its size and whether the display was off.
void input_route_capture_picture(uint32_t frame, uint32_t* width, uint32_t* height, bool* disabled);
// The picture of the display as RGB rows, before it is encoded (1 x 1 black when off).
std::vector<uint8_t> input_route_capture_pixels(const GpuDisplayInfo& info, uint32_t* width, uint32_t* height);
// Checks the memory cards against PSX_INPUT_ROUTE_CARD1/2_SHA256 and writes "initial-cards.json".
void input_route_capture_initial_cards();

// ---- the observer's optional streams (input_route_observer_streams.cpp) ----
void input_route_video_state_line(FILE* f, uint32_t frame, uint64_t runtime);
// Writes the controller-port bytes recorded after the first `*seen` and moves `*seen` on.
void input_route_sio_byte_lines(FILE* f, uint32_t frame, uint32_t* seen);
// The seven CD-ROM exports and the device events, in their order.
void input_route_cd_exports();
