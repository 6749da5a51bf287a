// The registry of prepared resident packs, their read-only queries, the ring of read events and
// the two reports of the debug server.
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "mods/resident_pack_model.h"

namespace KestrivelV4 {
namespace {

// Event n goes into slot n % 8192, so the ring keeps the newest 8192 events: event 8192 lands in
// slot 0 and replaces event 0.
constexpr uint32_t kEventCapacity = 8192;

// One ring slot. The op text is held as a bare pointer, and the events report follows it long
// after the read was recorded.
struct ResidentEvent {
    uint64_t seq, frame, cycle;
    const char* op;
    int32_t file;
    uint32_t lba, bytes, served;
};

ResidentEvent g_events[kEventCapacity];
// Counts every event recorded so far, not those still held. It is both the next sequence number
// and, modulo the capacity, the next slot to write.
uint64_t g_event_total = 0;
const uint64_t* g_frames = nullptr;
uint64_t (*g_cycles)() = nullptr;

// Appends text as a quoted JSON string. The loop variable is unsigned so that UTF-8 bytes from
// 0x80 up pass through unchanged; as signed values they would compare below 0x20 and be escaped.
void json_string(std::string& out, const std::string& text) {
    out += '"';
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else {
            out += char(c);
        }
    }
    out += '"';
}

// All or nothing: a report of 10 characters needs a cap of at least 11 for the terminator, and a
// smaller buffer is left untouched.
size_t copy_report(const std::string& text, char* buf, size_t cap) {
    if (!buf || text.size() >= cap) return 0;
    std::memcpy(buf, text.c_str(), text.size() + 1);
    return text.size();
}

// Hides the two storage layouts, one buffer per blob or a single region addressed by offset. The
// blob index is not checked here, so it must come from the pack's own records.
const uint8_t* blob_data(const PSXResidentPack& pack, uint32_t blob) {
    return pack.separate_blobs ? pack.blob_buffers[blob].data() : pack.data.data() + pack.blobs[blob].offset;
}

}  // namespace

// The local static is built on first use, so other static initialisers may call this. Records sit
// behind unique_ptr and keep their address when the vector grows.
std::vector<std::unique_ptr<ResidentRecord>>& resident_records() {
    static std::vector<std::unique_ptr<ResidentRecord>> records;
    return records;
}

// Sorts indices, not the files, so the file numbers callers hold stay valid: first sectors 300,
// 100, 200 give the order 1, 2, 0. psx_resident_find_lba searches this order, so it has to be
// rebuilt after files change.
void resident_index_lba(PSXResidentPack& pack) {
    pack.lba_order.resize(pack.files.size());
    for (uint32_t i = 0; i < pack.lba_order.size(); ++i) pack.lba_order[i] = i;
    std::stable_sort(pack.lba_order.begin(), pack.lba_order.end(),
                     [&](uint32_t a, uint32_t b) { return pack.files[a].lba < pack.files[b].lba; });
    pack.modified = uint32_t(std::count_if(pack.files.begin(), pack.files.end(),
                                           [](const PSXResidentPack::FileRec& f) { return f.stock == 0; }));
}

uint64_t resident_data_length(const PSXResidentPack& pack) {
    return pack.separate_blobs ? pack.data_size : pack.data.size();
}

}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" {

uint32_t psx_resident_file_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->files.size()) : 0; }

// A null pack or bad index returns null and leaves the outputs unwritten. The returned pointer
// refers to memory the pack owns.
const uint8_t* psx_resident_file(const PSXResidentPack* pack, uint32_t file, uint32_t* size, uint32_t* bytes) {
    if (!pack || file >= pack->files.size()) return nullptr;
    const PSXResidentPack::FileRec& f = pack->files[file];
    if (size) *size = f.size;
    if (bytes) *bytes = f.bytes;
    return blob_data(*pack, f.blob);
}

// Sector 0 is also the answer for a null pack or bad index, so check the index against the file
// count first.
uint32_t psx_resident_file_lba(const PSXResidentPack* pack, uint32_t file) {
    return pack && file < pack->files.size() ? pack->files[file].lba : 0;
}

uint32_t psx_resident_file_stock(const PSXResidentPack* pack, uint32_t file) {
    return pack && file < pack->files.size() ? pack->files[file].stock : 0;
}

uint32_t psx_resident_modified_files(const PSXResidentPack* pack) { return pack ? pack->modified : 0; }

// Finds the first file starting after lba and steps back one. With files at sectors 100 and 200,
// sector 150 selects the first, at byte offset 50 * 2048 = 102400.
const uint8_t* psx_resident_find_lba(const PSXResidentPack* pack, uint32_t lba, uint32_t length, uint32_t* file) {
    if (!pack || pack->lba_order.empty()) return nullptr;
    const auto after = std::upper_bound(pack->lba_order.begin(), pack->lba_order.end(), lba,
                                        [&](uint32_t value, uint32_t i) { return value < pack->files[i].lba; });
    if (after == pack->lba_order.begin()) return nullptr;
    const uint32_t index = *(after - 1);
    const PSXResidentPack::FileRec& f = pack->files[index];
    // Widened before multiplying, because a large sector distance times 2048 would overflow 32
    // bits.
    const uint64_t offset = uint64_t(lba - f.lba) * 2048;
    // The whole read must lie inside the file. Testing offset first keeps the subtraction from
    // wrapping: with 5000 bytes and offset 4096, 904 remain and a 2048-byte read is refused.
    if (offset > f.bytes || f.bytes - offset < length) return nullptr;
    if (file) *file = index;
    return blob_data(*pack, f.blob) + offset;
}

uint32_t psx_resident_derived_count(const PSXResidentPack* pack) { return pack ? uint32_t(pack->derived.size()) : 0; }

const uint8_t* psx_resident_derived(const PSXResidentPack* pack, uint32_t index, uint32_t* file, uint32_t* kind,
                                    PSXResidentTag* tag, uint32_t* size) {
    if (!pack || index >= pack->derived.size()) return nullptr;
    const PSXResidentPack::DerivedRec& d = pack->derived[index];
    if (file) *file = d.file;
    if (kind) *kind = d.kind;
    if (tag) *tag = d.tag;
    if (size) *size = pack->blobs[d.blob].size;
    return blob_data(*pack, d.blob);
}

// Stores served as 0 or 1 but returns the caller's value unchanged, so a call can wrap a return
// expression.
uint32_t psx_resident_record(const char* op, int32_t file, uint32_t lba, uint32_t bytes, uint32_t served) {
    const uint64_t n = g_event_total++;
    ResidentEvent& e = g_events[n % kEventCapacity];
    e.seq = n;
    e.frame = g_frames ? *g_frames : 0;
    e.cycle = g_cycles ? g_cycles() : 0;
    e.op = op && *op ? op : "?";
    e.file = file;
    e.lba = lba;
    e.bytes = bytes;
    e.served = served ? 1 : 0;
    return served;
}

}  // extern "C"

// The frame counter is read through its pointer at each recorded event, so it must outlive the
// recording.
void psx_resident_set_clock(const uint64_t* frames, uint64_t (*cycles)()) {
    g_frames = frames;
    g_cycles = cycles;
}

size_t psx_resident_status_json(char* buf, size_t cap) {
    std::string out = "[";
    bool first = true;
    for (const auto& r : resident_records()) {
        if (!first) out += ',';
        first = false;
        // A record without a pack is still listed, with zero counts beside its state and error.
        const PSXResidentPack* p = r->pack.get();
        out += "{\"title\":";
        json_string(out, r->title);
        out += ",\"format\":";
        json_string(out, r->format);
        out += ",\"state\":";
        json_string(out, r->state);
        out += ",\"error\":";
        json_string(out, r->error);
        out += ",\"path\":";
        json_string(out, r->path);
        char numbers[256];
        std::snprintf(numbers, sizeof numbers,
                      ",\"files\":%u,\"modified\":%u,\"derived\":%u,\"blobs\":%u,\"bytes\":%" PRIu64 ",\"ms\":%.1f}",
                      p ? unsigned(p->files.size()) : 0u, p ? p->modified : 0u, p ? unsigned(p->derived.size()) : 0u,
                      p ? unsigned(p->blobs.size()) : 0u, p ? resident_data_length(*p) : uint64_t(0), r->ms);
        out += numbers;
    }
    out += ']';
    return copy_report(out, buf, cap);
}

// Walks from the newest event back, so count keeps the latest matches, then prints them oldest
// first. With 10000 events, count 2 and no bounds, it picks 9999 and 9998 and prints 9998 first.
size_t psx_resident_events_json(char* buf, size_t cap, long long frame_lo, long long frame_hi, int count) {
    std::vector<const ResidentEvent*> chosen;
    const uint64_t kept = g_event_total < kEventCapacity ? g_event_total : kEventCapacity;
    for (uint64_t k = 0; k < kept && count > 0 && chosen.size() < size_t(count); ++k) {
        // With 10000 events recorded, the newest is number 9999, in slot 9999 % 8192 = 1807.
        const ResidentEvent& e = g_events[(g_event_total - 1 - k) % kEventCapacity];
        // The sign is tested before the cast, since -1 converted to unsigned would become the
        // largest frame number and reject nearly everything.
        if (frame_lo >= 0 && e.frame < uint64_t(frame_lo)) continue;
        if (frame_hi >= 0 && e.frame > uint64_t(frame_hi)) continue;
        chosen.push_back(&e);
    }
    std::string out = "{\"total\":" + std::to_string(g_event_total) +
                      ",\"capacity\":" + std::to_string(kEventCapacity) + ",\"entries\":[";
    for (auto it = chosen.rbegin(); it != chosen.rend(); ++it) {
        const ResidentEvent& e = **it;
        if (it != chosen.rbegin()) out += ',';
        char head[128];
        std::snprintf(head, sizeof head,
                      "{\"seq\":%" PRIu64 ",\"frame\":%" PRIu64 ",\"cycle\":%" PRIu64 ",\"op\":", e.seq, e.frame,
                      e.cycle);
        out += head;
        json_string(out, e.op);
        char tail[128];
        std::snprintf(tail, sizeof tail, ",\"file\":%d,\"lba\":%u,\"bytes\":%u,\"served\":%u}", e.file, e.lba, e.bytes,
                      e.served);
        out += tail;
    }
    out += "]}";
    return copy_report(out, buf, cap);
}
