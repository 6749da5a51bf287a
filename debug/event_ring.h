// The execution event ring: an always-on flight recorder of interrupt gating and delivery, I_STAT
// changes, DMA and device queue events, each with where the guest was and in which mode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr int kEventRingSize = 65536;

enum EventRingMode : uint8_t {
    kEventModeStatic = 1,
    kEventModeNativeOverlay = 2,
    kEventModeInterp = 3,
};

struct EventRingRecord {
    uint64_t sequence;
    uint64_t cycle;
    uint32_t pc;
    uint32_t func;
    uint32_t ovl;
    uint32_t istat;
    uint32_t imask;
    uint32_t aux;
    uint16_t kind;
    uint8_t mode;
    uint8_t detail;
};

// Append one record; both return the mode stored.
int event_ring_record(uint32_t kind, uint32_t detail);
int event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux);
void event_ring_clear();
uint64_t event_ring_total();
// The newest min(total, 65,536) records, oldest first, as a JSON array; the count, or -1 when the
// stream is null or reports an error.
long event_ring_dump_stream(FILE* stream);
// The same into a file (null: "event_ring.json"); -1 when it cannot be opened or closed.
long event_ring_dump_file(const char* path);
// {"total":N,"events":[...]} with the last n records (n < 1: 256), oldest first; the length.
int event_ring_dump_json(char* buf, size_t size, int n);
const char* event_ring_kind_name(uint32_t kind);
const char* event_ring_mode_name(uint32_t mode);
