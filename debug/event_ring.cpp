// The execution event ring and its two JSON renderings.
#include "debug/event_ring.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <cstring>

#include "codegen/overlay_loader.h"
#include "platform/atomic_file.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/interrupts.h"

namespace {

// Records events in a fixed ring that overwrites its oldest entry, and renders the held ones as
// JSON. s_seq is both the number of the next record and the source of its slot, so the writers and
// the dumps agree on the order without a separate head index. A stream dump gives a bare array of
// everything held, while the buffer dump gives the newest few with the running total.
EventRingRecord s_ring[kEventRingSize];
uint64_t s_seq = 0;

// Indexed by event kind. The bound of 11 in event_ring_kind_name is the length of this table, so a
// new kind changes both.
const char* const kKinds[] = {"NONE",     "IRQ_DELIVER", "IRQ_GATE",  "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                              "DMA_DONE", "MODE",        "DMA_SCHED", "ENQ",         "DEQ"};

int format_record(char* out, size_t size, const EventRingRecord& r) {
    return std::snprintf(out, size,
                         "{\"seq\":%" PRIu64 ",\"cycle\":%" PRIu64
                         ",\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"ovl\":\"0x%08X\","
                         "\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                         r.sequence, r.cycle, event_ring_kind_name(r.kind), event_ring_mode_name(r.mode), r.pc,
                         r.func, r.ovl, r.istat, r.imask, unsigned(r.detail), r.aux);
}

// The number of valid records: the total until the ring has filled, then its full size.
uint64_t held() { return s_seq < kEventRingSize ? s_seq : kEventRingSize; }

}  // namespace

int event_ring_record_aux(uint32_t kind, uint32_t detail, uint32_t aux) {
    const uint64_t seq = s_seq++;
    // The mask works as a modulo only because the ring size is a power of two: sequence 65537
    // lands in slot 1.
    EventRingRecord& r = s_ring[seq & (kEventRingSize - 1)];
    const uint32_t ovl = overlay_loader_get_inprogress();
    // An overlay in progress takes precedence over an active interpreter.
    const uint8_t mode = ovl ? kEventModeNativeOverlay : dirty_ram_interp_is_active() ? kEventModeInterp : kEventModeStatic;
    r.sequence = seq;
    r.cycle = psx_get_cycle_count();
    // This is the address of the last recorded store, so it can lag behind the instruction being
    // run.
    r.pc = g_debug_last_store_pc;
    r.func = g_debug_current_func_addr;
    r.ovl = ovl;
    r.istat = interrupts_get_i_stat();
    r.imask = interrupts_get_i_mask();
    r.aux = aux;
    r.kind = static_cast<uint16_t>(kind);
    r.mode = mode;
    // Only the low 8 bits of detail are kept: 0x1FF is stored as 255.
    r.detail = static_cast<uint8_t>(detail);
    return mode;
}

int event_ring_record(uint32_t kind, uint32_t detail) { return event_ring_record_aux(kind, detail, 0); }

void event_ring_clear() {
    s_seq = 0;
    std::memset(s_ring, 0, sizeof s_ring);
}

uint64_t event_ring_total() { return s_seq; }

const char* event_ring_kind_name(uint32_t kind) { return kind < 11 ? kKinds[kind] : "NONE"; }

const char* event_ring_mode_name(uint32_t mode) {
    switch (mode) {
        case kEventModeStatic: return "STATIC";
        case kEventModeNativeOverlay: return "NATIVE_OVERLAY";
        case kEventModeInterp: return "INTERP";
        default: return "UNKNOWN";
    }
}

long event_ring_dump_stream(FILE* stream) {
    if (!stream) return -1;
    const uint64_t n = held();
    std::fputs("[", stream);
    char rec[512];
    for (uint64_t i = 0; i < n; ++i) {
        // With 70,000 recorded, n is 65,536 and the walk starts at sequence 4,464, the oldest one
        // still held.
        format_record(rec, sizeof rec, s_ring[(s_seq - n + i) & (kEventRingSize - 1)]);
        if (i) std::fputs(",\n", stream);
        std::fputs(rec, stream);
    }
    std::fputs("]\n", stream);
    // A stream's error flag stays set, so one test at the end covers the earlier writes.
    return std::ferror(stream) ? -1 : long(n);
}

long event_ring_dump_file(const char* path) {
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    if (!f) return -1;
    long n = event_ring_dump_stream(f);
    // The memory stream's text and size are final only after the close, so this precedes the file
    // write.
    if (std::fclose(f) != 0) n = -1;
    // Written whole by rename, so a link at the name is replaced rather than followed.
    if (n >= 0 && !psx::atomic_write_file(path ? path : "event_ring.json", std::string_view(text, size), nullptr)) n = -1;
    std::free(text);
    return n;
}

int event_ring_dump_json(char* buf, size_t size, int n) {
    if (!buf || size < 16) return 0;
    if (n <= 0) n = 256;
    const uint64_t count = uint64_t(n) < held() ? uint64_t(n) : held();
    size_t pos = 0;
    auto add = [&](const char* text) {
        const size_t len = std::strlen(text);
        // A piece that does not fit is dropped whole, never cut in the middle.
        if (pos + len >= size) return;
        std::memcpy(buf + pos, text, len);
        pos += len;
        buf[pos] = '\0';
    };
    char rec[512];
    std::snprintf(rec, sizeof rec, "{\"total\":%" PRIu64 ",\"events\":[", s_seq);
    add(rec);
    for (uint64_t i = 0; i < count; ++i) {
        // The margin covers a record of up to 511 characters, its comma and the closing text. A
        // buffer under 600 bytes therefore gets no events at all.
        if (size < 600 || pos >= size - 600) break;
        format_record(rec, sizeof rec, s_ring[(s_seq - count + i) & (kEventRingSize - 1)]);
        if (i) add(",");
        add(rec);
    }
    // The closing brackets always fit: records stop 600 characters before the end.
    if (pos + 3 > size) pos = size - 3;
    // Three bytes are copied, terminator included, but the returned length leaves the terminator
    // out.
    std::memcpy(buf + pos, "]}", 3);
    return int(pos + 2);
}
