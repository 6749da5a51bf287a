// Input-route files: the three versions of the PSXRTI container, their record layouts, the tagged
// extension area of version 3 and the readers that turn records into run-length steps. Replays
// share the version-3 container and reuse the walker through its extra-tag callback.
#pragma once

#include <cstdint>
#include <cstdio>

constexpr uint32_t kInputRouteMaxFrames = 1000000;
constexpr uint32_t kInputRouteMaxFramesAdmitted = 4000000;
constexpr uint32_t kInputRouteMaxSteps = 65536;
constexpr uint32_t kInputRouteMaxStepsAdmitted = 131072;
constexpr uint32_t kInputRouteMaxExtension = 0x1000000;
constexpr uint32_t kInputRouteTableSize = 256;
constexpr uint32_t kInputRouteCheckpointBytes = 4144;

// Route tags.
constexpr uint32_t kRouteTagPortLayout = 0x00000201;
constexpr uint32_t kRouteTagConsoleEvents = 0x00000202;
constexpr uint32_t kRouteTagDiscSet = 0x00000203;
constexpr uint32_t kRouteTagCapacity = 0x00000204;
constexpr uint32_t kRouteTagPin = 0x80000101;
constexpr uint32_t kRouteTagSerial = 0x80000102;
constexpr uint32_t kRouteTagDiscDigest = 0x80000103;
constexpr uint32_t kRouteTagBios = 0x80000104;
constexpr uint32_t kRouteTagBootMode = 0x80000105;
constexpr uint32_t kRouteTagMarker = 0x80000110;
constexpr uint32_t kRouteTagCheckpoint = 0x80000111;

struct InputRouteStep {
    uint32_t count;
    uint16_t p1;
    uint16_t p2;  // 0 for a one-pad route
};
struct InputRouteDualStep {
    uint32_t count;
    uint16_t buttons;
    uint8_t sticks[4];  // file order: right Y, right X, left Y, left X
    uint8_t analog;
    uint8_t pad;
};
struct InputRouteMarker {
    uint32_t frame;
    uint32_t kind;  // 1 menu, 2 gameplay, 3 the end of a replay
};
// A picture of the first 2 MiB of guest RAM at a marker.
struct InputRouteCheckpoint {
    uint32_t frame;
    uint32_t reserved;
    uint64_t cycle;
    uint8_t sha256[32];
    uint64_t pages[512];  // FNV-1a 64 of each 4 KiB page
};
static_assert(sizeof(InputRouteCheckpoint) == kInputRouteCheckpointBytes, "checkpoint payload layout");

struct InputRouteEvent {
    uint32_t frame;
    uint8_t kind;  // 1 reset, 2 tray open, 3 tray close, 4 disc select
    uint8_t disc;
    uint8_t reserved[2];
};

struct InputRouteMeta {
    uint32_t record_size;
    uint32_t frame_count;
    uint32_t step_count;
    uint32_t identity_present;
    char pin[128];
    char serial[128];
    char bios[128];
    char boot_mode[128];
    uint32_t digest_kind;
    uint8_t digest[32];
    uint32_t marker_count;
    uint32_t checkpoint_count;
    uint32_t capacity_admitted;
    uint8_t port_count;
    uint8_t port_devices[3];
    uint32_t event_count;
    InputRouteEvent events[256];
    uint32_t disc_count;
    uint8_t discs[8][33];  // digest kind, 32-byte digest
};
static_assert(sizeof(InputRouteMeta) == 2900, "route metadata layout");

// Pad kinds a route's records decode to.
enum class InputRoutePadKind { Digital, DualShock, TwoDigital };

// The marker and checkpoint tables the readers refill and the admission keeps; the checkpoint
// table exists once the first version-3 route was admitted (`input_route_checkpoint_table_alloc`).
extern InputRouteMarker g_input_route_markers[kInputRouteTableSize];
extern InputRouteCheckpoint* g_input_route_checkpoints;
// 1 when the table exists afterwards.
int input_route_checkpoint_table_alloc();

const char* input_route_read_records_capacity(FILE* file, uint32_t frame_count, InputRouteStep* steps,
                                              uint32_t* step_count, uint32_t capacity);
const char* input_dualshock_route_read_records_capacity(FILE* file, uint32_t frame_count, InputRouteDualStep* steps,
                                                        uint32_t* step_count, uint32_t capacity);
const char* input_route_read_two_digital_records_capacity(FILE* file, uint32_t frame_count, InputRouteStep* steps,
                                                          uint32_t* step_count, uint32_t capacity);
const char* input_route_v3_text(FILE* file, uint32_t length, char* buffer);
uint32_t input_route_le32(const uint8_t* bytes);
void input_route_put_le32(uint8_t* bytes, uint32_t value);
uint64_t input_route_le64(const uint8_t* bytes);

// Version-3 walk over the header, the extension area and the route checks (everything before the
// records). An extra-tag callback sees every tag the walker does not own first: it answers 1 when
// it consumed exactly `length` payload bytes, 0 when the tag is not its own, -1 with *error set.
struct InputRouteV3Walk {
    InputRouteMeta* meta;
    InputRouteMarker* markers;          // 256 entries
    InputRouteCheckpoint* checkpoints;  // 256 entries
    uint32_t max_marker_kind;           // 2 for routes, 3 for replays
    int (*extra_tag)(void* context, FILE* file, uint32_t tag, uint32_t length, int64_t payload_offset,
                     const char** error);
    void* context;
    int64_t start;  // out: where the file began
};
const char* input_route_v3_walk(FILE* file, InputRouteV3Walk* walk);
// The pad kind of a walked route, or null error; "declared port layout not supported" otherwise.
const char* input_route_v3_pad_kind(const InputRouteMeta& meta, InputRoutePadKind* kind);
// The end-of-file check after the last record.
const char* input_route_expect_end(FILE* file);

// Versions 1 and 2, whole files from the current position.
const char* input_route_read_v1(FILE* file, InputRouteStep* steps, uint32_t* step_count, uint32_t* frame_count);
const char* input_route_read_v2(FILE* file, InputRouteDualStep* steps, uint32_t* step_count, uint32_t* frame_count);

// The debug server's route player: re-read an admitted version-3 route. The step arrays hold
// 131,072 entries of their kind.
const char* input_route_session_read_v3_digital(FILE* file, InputRouteStep* steps, uint32_t* step_count,
                                                uint32_t* frame_count);
const char* input_route_session_read_v3_dualshock(FILE* file, InputRouteDualStep* steps, uint32_t* step_count,
                                                  uint32_t* frame_count);
const char* input_route_session_read_v3_two_digital(FILE* file, InputRouteStep* steps, uint32_t* step_count,
                                                    uint32_t* frame_count);
