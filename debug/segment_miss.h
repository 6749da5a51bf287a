// Two always-on recorders that guest dispatch feeds: misses whose code exists at another segment
// alias of the same physical address, and the resume points the runtime publishes.
#pragma once

#include <cstdint>

struct SegmentMissRecord {
    uint64_t sequence;
    uint32_t pc;
    uint32_t home;
    uint32_t ra;
    uint32_t sp;
    uint32_t frame;
    uint32_t kind;  // 0 game, 1 BIOS
};

struct SegmentMissEntry {
    uint32_t pc;  // 0 = empty slot
    uint32_t home;
    uint32_t kind;
    uint64_t count;
};

// Whether code exists at the address.
using SegmentCodeProbe = int (*)(uint32_t addr);

constexpr int kSegmentMissRing = 4096;
constexpr int kSegmentMissUnique = 1024;

// The first segment alias of addr (KUSEG, KSEG0, KSEG1 order) other than addr where fn finds code; 0
// when fn is null or none does.
uint32_t psx_segment_miss_home(uint32_t addr, SegmentCodeProbe fn);
// 0 when fn is null or finds code at addr. Otherwise records a game miss at the first alias with code
// and returns that alias (0 when none has code).
uint32_t psx_segment_miss_note(uint32_t addr, SegmentCodeProbe fn, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame);
void psx_segment_miss_record_kind(uint32_t pc, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame, uint32_t kind);
uint64_t psx_segment_miss_total();
int psx_segment_miss_unique();
// The record in slot seq mod 4096, whatever it holds.
void psx_segment_miss_get(SegmentMissRecord* out, uint64_t seq);
const char* psx_segment_miss_kind_name(uint32_t kind);
// Up to max unique entries, count descending then pc ascending; any array may be null.
int psx_segment_miss_summary(uint32_t* pcs, uint32_t* homes, uint64_t* counts, uint32_t* kinds, int max);
void psx_segment_miss_reset();

enum PublishSite : uint32_t {
    kPublishUnknown = 0,
    kPublishEpcReal = 1,
    kPublishEpcSentinel = 2,
    kPublishEpcDelaySlot = 3,
    kPublishCop0Swi = 4,
    kPublishSchedResumeAt = 5,
    kPublishSchedTcb = 6,
    kPublishRfe = 7,
    kPublishDeferredSwitch = 8,
    kPublishPreciseExit = 9,
    kPublishInterpExit = 10,
};

struct PublishRecord {
    uint64_t sequence;
    uint64_t cycle;
    uint32_t frame;
    uint32_t site;
    uint32_t pc;
    uint32_t extra;
    uint32_t dispatchable;
};

constexpr int kPublishRing = 1024;

void psx_publish_note(uint32_t site, uint32_t pc, uint32_t extra);
uint64_t psx_publish_seq();
// True with the record while seq is held (below the counter, at most 1,024 behind).
bool psx_publish_get(uint64_t seq, PublishRecord* out);
// The newest held record whose physical pc equals pc's.
bool psx_publish_last_for(uint32_t pc, PublishRecord* out);
const char* psx_publish_site_name(uint32_t site);
