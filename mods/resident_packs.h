// Resident packs: files of the disc a title plugin keeps in memory (with blobs it derives from
// them) to serve the game's reads, the registry of prepared packs, the read-event ring the plugins
// record into, and the reports the debug server gives of both.
#pragma once

#include <cstddef>
#include <cstdint>

struct PSXResidentPack;
struct PSXResidentSink;

struct PSXResidentFile {
    const char* path;    // ISO 9660 path on the disc
    uint32_t size;       // expected byte size, 0 for any
    const char* sha256;  // expected SHA-256 on an unmodified disc (64 lowercase hex digits), or null
};

struct PSXResidentTag {
    uint32_t words[4];
};

using PSXResidentDeriveFn = int32_t (*)(PSXResidentSink* sink, uint32_t file, const uint8_t* bytes, uint32_t length,
                                        uint32_t stock, void* user);

struct PSXResidentSpec {
    uint32_t struct_size;  // at least sizeof(PSXResidentSpec)
    const char* title;
    const char* format;
    const PSXResidentFile* files;
    uint32_t file_count;
    uint32_t policy;          // 0 keeps a file that differs from its hash, 1 fails the build
    uint32_t max_file_bytes;  // 0: 737,280,000
    PSXResidentDeriveFn derive;
    void* user;
    uint32_t keep;  // older cache files kept; 0: 3
};
static_assert(sizeof(PSXResidentSpec) == 72);

struct PSXResidentRange {
    uint32_t begin, end;
};

extern "C" {
uint32_t psx_resident_file_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t file, uint32_t* size, uint32_t* bytes);
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t file);
uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t file);
uint32_t psx_resident_modified_files(const PSXResidentPack* pack);
// The bytes of a sector inside the one file that starts at or before it, or null.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t length, uint32_t* file);
uint32_t psx_resident_derived_count(const PSXResidentPack* pack);
const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    PSXResidentTag* tag, uint32_t* size);
// Records a read served (or not) from a pack; op must live as long as the process. Answers served.
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served);
}

// Where events take their frame number and guest cycle count from (null: 0).
void psx_resident_set_clock(const uint64_t* frames, uint64_t (*cycles)());

// The packs' status as a JSON array; its length, or 0 when it does not fit in cap.
size_t psx_resident_status_json(char* buf, size_t cap);
// The read events of frames frame_lo..frame_hi (-1: no bound), at most count, as the object
// {"total","capacity","entries"}; its length, or 0 when it does not fit in cap.
size_t psx_resident_events_json(char* buf, size_t cap, long long frame_lo, long long frame_hi, int count);
