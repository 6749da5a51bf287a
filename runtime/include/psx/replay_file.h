// Replay files (".psxrpl"): a version-3 input-route container whose extension area carries the
// replay entries (anchor or power-on start with memory cards, settings and product texts, state
// digests every 60 frames, a thumbnail and a name) and one END checkpoint at the last frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "psx/input_route_file.h"

constexpr uint32_t kReplayTagAnchor = 0x00000301;
constexpr uint32_t kReplayTagSettings = 0x00000302;
constexpr uint32_t kReplayTagDigests = 0x00000303;
constexpr uint32_t kReplayTagThumb = 0x80000304;
constexpr uint32_t kReplayTagName = 0x80000305;
constexpr uint32_t kReplayTagPowerOn = 0x00000306;
constexpr uint32_t kReplayTagCards = 0x00000307;
constexpr uint32_t kReplayTagProduct = 0x80000308;

constexpr uint32_t kReplayMaxAnchor = 8388608;
constexpr uint32_t kReplayMaxDigests = 16668;
constexpr uint32_t kReplayCardBytes = 131072;
constexpr uint32_t kReplayRamBytes = 2097152;
constexpr uint32_t kReplayNameMax = 96;
constexpr uint32_t kReplayEndMarker = 3;

struct ReplayDigestEntry {
    uint32_t frame, core, av, aux, ext;
};

struct ReplayFileInfo {
    uint32_t anchor_present;
    uint64_t anchor_offset;
    uint32_t anchor_size;
    uint32_t settings_length;
    char settings[4097];
    uint32_t digest_count;
    uint32_t digest_length;
    uint64_t digest_offset;  // of the count word
    uint32_t thumb_width, thumb_height;
    uint64_t thumb_offset;  // of the first pixel
    char name[kReplayNameMax + 1];
    uint32_t power_on;
    uint32_t cards_present;
    uint32_t cards_mask;
    uint64_t cards_offset;
    char product[1025];
};

// What the writer stores. `input` holds 6 bytes per frame: the button word, then the stick bytes
// in file order (right Y, right X, left Y, left X).
struct ReplayRecording {
    const InputRouteMeta* identity;
    uint32_t frames;
    const uint8_t* input;
    const uint8_t* last_ram;  // 2 MiB taken at the start of the last boundary
    uint64_t last_cycle;
    const ReplayDigestEntry* digests;
    uint32_t digest_count;
    const uint8_t* anchor;
    uint32_t anchor_size;
    int power_on;
    uint32_t cards_mask;
    const uint8_t* cards;  // slot 1 image, then slot 2
    const char* product;
    const char* settings;
    const uint32_t* thumb;  // 128 x 96, or null
    const char* name;
};

// Writes a new file at path (never replacing one); null on success, else the reason.
const char* replay_file_write(const char* path, const ReplayRecording& recording);
// The replay reader; `steps` holds 65,536 entries, markers and checkpoints 256 each.
const char* input_route_v3_read_impl_capacity(FILE* file, InputRouteMeta* meta, InputRouteDualStep* steps,
                                              InputRouteMarker* markers, InputRouteCheckpoint* checkpoints,
                                              ReplayFileInfo* info);
// Opens and reads a whole replay file with tables of its own; null on success.
const char* replay_file_read_path(const char* path, InputRouteMeta* meta, ReplayFileInfo* info);
int input_route_v3_put_entry(FILE* file, uint32_t tag, const void* bytes, uint32_t length);
// The value of the first "key=value" line of text, or "".
void line_value(const char* text, const char* key, char* out, size_t size);
// The checkpoint of a RAM picture: SHA-256 and the 512 page hashes.
void replay_checkpoint_fill(InputRouteCheckpoint* checkpoint, uint32_t frame, uint64_t cycle, const uint8_t* ram);
uint64_t replay_page_hash(const uint8_t* page);
// The display name: title (or "Replay"), " · m:ss · YYYY-MM-DD HH:MM", cut to 96 bytes on a
// character boundary.
void replay_compose_name(const char* title, uint32_t frames, int frame_rate, time_t started, char out[kReplayNameMax + 1]);
