// Input routes: scripted pad input with its verdicts, as start-up, the host frame and the pads see
// it. The route session keeps a product identity and a disc roster of its own, apart from replays.
#pragma once

#include <cstddef>
#include <cstdint>

struct InputRouteMeta;

// The product a route is compared with, and the discs its console events pick from.
void input_route_session_set_product(const char* serial, const char* image_path, const char* bios_path);
void input_route_session_set_disc(const char* serial, const char* image_path);
bool input_route_session_set_disc_roster(const char* const* paths, uint32_t count);
uint32_t input_route_session_disc_roster_count();
const char* input_route_session_disc_roster_path(uint32_t index);
bool input_route_session_identity(InputRouteMeta* block, int hle_enabled, int boot_skip, char* error,
                                  size_t error_size);
// False (after printing why) when the admitted route was recorded elsewhere.
bool input_route_session_verify_identity(int hle_enabled, int boot_skip);
bool input_route_session_asset_digest(const char* path, uint32_t* kind, uint8_t digest[32]);
bool input_route_session_prefetch_disc_digest();

// Performs one console event: kind (2 tray open, 3 tray close, 4 disc select), roster index, the
// disc path for a disc select; nonzero on success, else a reason in the buffer.
using InputRouteEventExecutor = int (*)(uint32_t kind, uint32_t disc, const char* path, char* reason,
                                        size_t reason_size);
void input_route_session_set_event_executor(InputRouteEventExecutor executor);

// 1 when the route file was admitted for this run.
int input_route_session_admit(const char* path);
// Returns the session, its product identity and disc roster and its observer to their state before
// any admission (nothing armed, no event executor); an admitted route's tables are freed.
void input_route_session_reset();
// The route's verdict at the frame boundary: -1 to go on, else the exit code.
int input_route_session_boundary();
// The pad word the route releases this frame: -1 when none is loaded.
int input_route_session_release_override();
// The exit hook a capture admission registers: names the observer's own exits inside a release.
void release_capture_at_exit();
// Port 2's word of a two-pad route, -1 for other routes.
int input_route_session_release_port2();
bool input_route_session_release_dualshock(int word);
// A route stick byte as the port holds it: rescaled to the port's range unless
// PSX_INPUT_ROUTE_AXIS_MODEL is "octoshock-byte".
uint8_t input_route_port_stick(uint8_t route_byte);
bool input_route_session_owns_ports();
bool input_route_session_armed();
bool input_route_session_preserves_ports_on_refresh();
uint32_t input_route_session_port_count();
bool input_route_session_event_position(uint32_t* frame, uint32_t* event);

struct CdRouteObservation;
// Writes one "disc-events.jsonl" line for the event just performed (full audit only); true when
// written or not wanted.
bool input_route_session_event_receipt(uint32_t kind, uint32_t disc, int result, uint64_t runtime_frame, uint64_t cycle,
                                       const CdRouteObservation* before, const CdRouteObservation* after,
                                       const char* bin_path, int source_available, const char* reason);

// The part of a playing session tools keep beside a machine state.
struct InputRouteSessionCheckpoint {
    uint32_t active;
    uint32_t owns_ports;
    uint32_t route_armed;
    uint32_t frame;
    uint32_t next_marker;
    uint32_t next_event;
    uint32_t all_matched;
    uint32_t exit_after_markers;
};
static_assert(sizeof(InputRouteSessionCheckpoint) == 32, "session checkpoint layout");
bool input_route_session_checkpoint_get(InputRouteSessionCheckpoint* out);
bool input_route_session_checkpoint_validate(const InputRouteSessionCheckpoint* checkpoint);
// Restores the checkpoint; `receipts` (length bytes, one line per event already run) begin a new
// "disc-events.jsonl".
bool input_route_session_checkpoint_restore(const InputRouteSessionCheckpoint* checkpoint, const char* receipts,
                                            size_t length);
bool input_route_session_checkpoint_flush();

// The playing route's position in a save state (the container's input-route section): records
// released so far and the session checkpoint's counters. Present only while a route is loaded for
// release (0 bytes otherwise). A position must match the loaded route's step and record counts;
// with no route loaded it is accepted and ignored. Reading it replays the route to that record
// and resumes a running observer there.
uint32_t input_route_session_position_bytes();
int input_route_session_position_write(uint8_t* out);
int input_route_session_position_validate(const uint8_t* bytes, uint32_t size);
int input_route_session_position_read(const uint8_t* bytes, uint32_t size);
// Records the loaded route has released since admission (0 with none loaded).
uint32_t input_route_session_released();

// This product plays routes and never records them.
bool input_route_session_recording();
bool input_route_session_record_begin(const char* path);
bool input_route_session_request_marker(uint32_t kind);
int input_route_session_record_status(char* buffer, size_t size);
