// Input-route file readers: headers, records merged into run-length steps, and the version-3
// extension walk with every route tag's checks. Each reader answers with the first fault it meets
// and leaves closing the file to its caller.
#include "psx/input_route_file.h"

#include <cstdlib>
#include <cstring>

// Parses recorded controller input into runs of equal frames. Versions 1 and 2 have a fixed
// header; version 3 adds a tagged extension, which the walk checks and turns into metadata,
// markers and checkpoints, leaving the file at the first record. The session readers then match
// the pad kind to a record reader and require the file to end right after the last record. Readers
// return null on success or a fault text. The two tables here are shared by the version-3 session
// readers, so a later read overwrites an earlier one's entries.
InputRouteMarker g_input_route_markers[kInputRouteTableSize];
// Null until input_route_checkpoint_table_alloc succeeds; session_head refuses a version-3 route
// before then.
InputRouteCheckpoint* g_input_route_checkpoints = nullptr;

namespace {

uint32_t le32(const uint8_t* p) { return input_route_le32(p); }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

// A length of zero succeeds without touching the file, which lets callers pass an empty payload.
bool read_exact(FILE* f, void* out, size_t n) { return n == 0 || std::fread(out, 1, n, f) == n; }

// Seeking beyond the end is not an error for fseeko. The walk keeps the skip inside the file by
// checking the length against the extension bytes left.
bool skip(FILE* f, uint32_t n) {
    if (n == 0) return true;
    if (fseeko(f, off_t(n), SEEK_CUR) != 0) return false;
    return true;
}

bool is_hex_lower(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// Rounds up to a multiple of four: 5 gives 8, and 8 stays 8. Values within 3 of the 32-bit limit
// wrap to 0, so the caller has to test the raw length as well.
uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }

}  // namespace

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p.
uint32_t input_route_le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void input_route_put_le32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v), p[1] = uint8_t(v >> 8), p[2] = uint8_t(v >> 16), p[3] = uint8_t(v >> 24);
}

// Repeated calls keep the existing table and its contents. Returns 0 only when the allocation
// fails.
int input_route_checkpoint_table_alloc() {
    if (!g_input_route_checkpoints)
        g_input_route_checkpoints =
            static_cast<InputRouteCheckpoint*>(std::calloc(kInputRouteTableSize, sizeof(InputRouteCheckpoint)));
    return g_input_route_checkpoints ? 1 : 0;
}

uint64_t input_route_le64(const uint8_t* b) { return uint64_t(le32(b)) | uint64_t(le32(b + 4)) << 32; }

// Each 8-byte record holds a frame number counted from 1, a button word and two zero bytes. Equal
// neighbours merge: the words 5, 5, 7 become two steps with counts 2 and 1. The capacity therefore
// limits runs, not frames. On a fault, steps may be partly filled, but count_out is left alone.
const char* input_route_read_records_capacity(FILE* f, uint32_t frames, InputRouteStep* steps, uint32_t* count_out,
                                              uint32_t capacity) {
    uint32_t n = 0;
    for (uint32_t i = 1; i <= frames; ++i) {
        uint8_t r[8];
        if (!read_exact(f, r, 8)) return "short record";
        const uint16_t word = le16(r + 4);
        if (le32(r) != i || le16(r + 6) != 0) return "record sequence/reserved";
        if (n > 0 && steps[n - 1].p1 == word) {
            steps[n - 1].count++;
            continue;
        }
        // Tested only when a new run starts, so a full table can still lengthen its last step.
        if (n >= capacity) return "step capacity";
        steps[n++] = InputRouteStep{1, word, 0};
    }
    if (count_out) *count_out = n;
    return nullptr;
}

// Works like the digital reader with 12-byte records: buttons at 4, four stick bytes at 6, the
// analog flag at 10 and a zero byte at 11. A change in any stick byte starts a new step, so moving
// sticks use up capacity much faster than held buttons.
const char* input_dualshock_route_read_records_capacity(FILE* f, uint32_t frames, InputRouteDualStep* steps,
                                                        uint32_t* count_out, uint32_t capacity) {
    uint32_t n = 0;
    for (uint32_t i = 1; i <= frames; ++i) {
        uint8_t r[12];
        if (!read_exact(f, r, 12)) return "short record";
        if (le32(r) != i || r[10] > 1 || r[11] != 0) return "record sequence/button/reserved";
        InputRouteDualStep s{1, le16(r + 4), {r[6], r[7], r[8], r[9]}, r[10], 0};
        if (n > 0) {
            InputRouteDualStep& last = steps[n - 1];
            if (last.buttons == s.buttons && std::memcmp(last.sticks, s.sticks, 4) == 0 && last.analog == s.analog) {
                last.count++;
                continue;
            }
        }
        if (n >= capacity) return "step capacity";
        steps[n++] = s;
    }
    if (count_out) *count_out = n;
    return nullptr;
}

// Both ports share one run length. If port one holds the word 5 while port two goes from 0 to 1, a
// new step begins even though p1 is unchanged.
const char* input_route_read_two_digital_records_capacity(FILE* f, uint32_t frames, InputRouteStep* steps,
                                                          uint32_t* count_out, uint32_t capacity) {
    uint32_t n = 0;
    for (uint32_t i = 1; i <= frames; ++i) {
        uint8_t r[12];
        if (!read_exact(f, r, 12)) return "short two-port record";
        if (le32(r) != i) return "two-port record sequence";
        if (le16(r + 6) != 0 || le16(r + 10) != 0) return "two-port record reserved";
        const uint16_t a = le16(r + 4), b = le16(r + 8);
        if (n > 0 && steps[n - 1].p1 == a && steps[n - 1].p2 == b) {
            steps[n - 1].count++;
            continue;
        }
        if (n >= capacity) return "step capacity";
        steps[n++] = InputRouteStep{1, a, b};
    }
    if (count_out) *count_out = n;
    return nullptr;
}

// The buffer must hold 128 bytes. Text is limited to 127 so that a terminating zero remains, and
// the buffer is cleared again on every fault, so partial text never stays behind.
const char* input_route_v3_text(FILE* f, uint32_t length, char* buffer) {
    std::memset(buffer, 0, 128);
    if (length > 127 || !read_exact(f, buffer, length)) {
        std::memset(buffer, 0, 128);
        return "short identity text";
    }
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(buffer[i]);
        // Only printable ASCII passes. This also rejects an embedded zero, which would make the
        // string shorter than its declared length.
        if (c < 0x20 || c > 0x7E) {
            std::memset(buffer, 0, 128);
            return "identity text byte";
        }
    }
    return nullptr;
}

const char* input_route_expect_end(FILE* f) {
    // fgetc returns EOF for a read error too, so ferror has to confirm that this is the real end.
    if (std::fgetc(f) != EOF || std::ferror(f)) return "trailing bytes/read error";
    return nullptr;
}

namespace {

// One identity tag: its text (or digest) into the metadata.
const char* read_identity(FILE* f, uint32_t tag, uint32_t length, InputRouteMeta* m) {
    if (tag == kRouteTagDiscDigest) {
        // Four bytes of kind, of which only the first may be nonzero, then the 32 digest bytes.
        uint8_t p[36];
        if (length != 36 || !read_exact(f, p, 36)) return "disc digest length";
        if ((p[0] != 1 && p[0] != 2) || p[1] || p[2] || p[3]) return "disc digest kind";
        m->digest_kind = p[0];
        std::memcpy(m->digest, p + 4, 32);
        return nullptr;
    }
    if (length < 1 || length > 127) return "identity text length";
    // The last branch takes whatever tag remains, so this relies on the walk passing only tags
    // from the identity range. The text is stored before its format is checked; metadata from a
    // failed walk must not be used.
    char* out = tag == kRouteTagPin ? m->pin : tag == kRouteTagSerial ? m->serial : tag == kRouteTagBios ? m->bios : m->boot_mode;
    if (const char* e = input_route_v3_text(f, length, out)) return e;
    if (tag == kRouteTagPin) {
        if (length != 40) return "pin length";
        for (uint32_t i = 0; i < 40; ++i)
            if (!is_hex_lower(out[i])) return "pin hex";
    } else if (tag == kRouteTagBootMode) {
        static const char* const kModes[] = {"lle", "hle", "hle-calls", "hle-boot"};
        bool known = false;
        for (const char* mode : kModes) known = known || std::strcmp(out, mode) == 0;
        if (!known) return "boot mode";
    }
    return nullptr;
}

// Tags may come in any order, so these flags catch duplicates during the walk and let the rules
// between tags be checked after it. The first identity tag sets bit 1, the third sets bit 4, and
// all five give 0x1F.
struct WalkState {
    bool layout = false, events = false, discs = false, capacity = false;
    uint32_t identity_seen = 0;  // bit per identity tag 0x101..0x105
};

const char* read_route_tag(FILE* f, uint32_t tag, uint32_t length, InputRouteMeta* m, WalkState& st) {
    switch (tag) {
    case kRouteTagPortLayout: {
        if (st.layout) return "duplicate port layout";
        uint8_t p[6];
        if (length < 5 || length > 6 || !read_exact(f, p, length)) return "port layout length";
        // The length must be four plus the port count, 5 or 6 bytes. This also guarantees that the
        // device bytes read below were filled from the file.
        if (p[0] < 1 || p[0] > 2 || p[1] || p[2] || p[3] || length != uint32_t(p[0]) + 4) return "port layout";
        // Starts with the 4-byte frame number and adds 4 bytes for a device of type 1 or 8 for
        // type 2. Two type-1 pads and a single type-2 pad both give 12, so the record size alone
        // cannot tell them apart.
        uint32_t size = 4;
        for (uint32_t i = 0; i < p[0]; ++i) {
            if (p[4 + i] > 2) return "port device";
            size += p[4 + i] == 1 ? 4 : p[4 + i] == 2 ? 8 : 0;
        }
        if (size != m->record_size) return "port record size";
        st.layout = true;
        m->port_count = p[0];
        for (uint32_t i = 0; i < p[0]; ++i) m->port_devices[i] = p[4 + i];
        return nullptr;
    }
    case kRouteTagConsoleEvents: {
        if (st.events) return "duplicate console events";
        uint8_t c[4];
        if (length < 4 || !read_exact(f, c, 4)) return "console events length";
        const uint32_t count = le32(c);
        // The count is limited before it is multiplied, so 8 * count cannot wrap and match a short
        // length.
        if (count > 256 || length != 4 + 8 * count) return "console events length";
        uint32_t last = 0;
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t e[8];
            if (!read_exact(f, e, 8)) return "short console event";
            const uint32_t frame = le32(e);
            // Several events may share a frame, but the order may not go backwards. Frame 0 is
            // accepted.
            if (frame > m->frame_count || e[6] || e[7] || frame < last) return "console event frame/reserved/order";
            if (e[4] < 1 || e[4] > 4) return "console event kind";
            // Kinds 1 and 2 must carry no disc, kinds 3 and 4 must name one, counted from 1.
            // Whether that disc exists is checked after the walk, because the disc set may come
            // later in the file.
            if ((e[4] <= 2 && e[5] != 0) || (e[4] >= 3 && e[5] == 0)) return "console event disc";
            last = frame;
            m->events[i] = InputRouteEvent{frame, e[4], e[5], {0, 0}};
        }
        m->event_count = count;
        st.events = true;
        return nullptr;
    }
    case kRouteTagDiscSet: {
        if (st.discs) return "duplicate disc set";
        uint8_t c[4];
        if (length < 4 || !read_exact(f, c, 4)) return "disc set length";
        const uint32_t count = le32(c);
        if (count < 1 || count > 8 || length != 4 + 36 * count) return "disc set length";
        for (uint32_t i = 0; i < count; ++i) {
            uint8_t d[36];
            if (!read_exact(f, d, 36)) return "short disc set";
            if ((d[0] != 1 && d[0] != 2) || d[1] || d[2] || d[3]) return "disc set kind/reserved";
            // An entry is stored as 33 bytes, the kind followed by the digest; the three reserved
            // bytes are dropped.
            m->discs[i][0] = d[0];
            std::memcpy(&m->discs[i][1], d + 4, 32);
        }
        m->disc_count = count;
        st.discs = true;
        return nullptr;
    }
    case kRouteTagCapacity: {
        if (st.capacity) return "duplicate capacity admission";
        uint8_t p[8];
        // The payload must repeat this build's own frame limit exactly, so a route admitted under
        // another limit is refused.
        if (length != 8 || !read_exact(f, p, 8) || le32(p) != 1 || le32(p + 4) != kInputRouteMaxFramesAdmitted)
            return "capacity admission";
        st.capacity = true;
        m->capacity_admitted = 1;
        return nullptr;
    }
    default:
        return "unknown";
    }
}

// Marker frames must strictly increase, so one frame carries at most one marker. The pairing with
// checkpoints at the end of the walk depends on this order.
const char* read_marker(FILE* f, uint32_t length, InputRouteV3Walk* w) {
    InputRouteMeta* m = w->meta;
    uint8_t p[8];
    if (length != 8 || !read_exact(f, p, 8)) return "marker length";
    if (p[4] < 1 || p[4] > w->max_marker_kind || p[5] || p[6] || p[7]) return "marker kind";
    const uint32_t frame = le32(p);
    if (frame > m->frame_count) return "marker frame";
    if (m->marker_count > 0) {
        if (frame <= w->markers[m->marker_count - 1].frame) return "marker order";
        if (m->marker_count >= kInputRouteTableSize) return "marker capacity";
    }
    w->markers[m->marker_count++] = InputRouteMarker{frame, p[4]};
    return nullptr;
}

// The fields are a frame, a reserved word, a 64-bit cycle, a 32-byte digest and 512 page values,
// which end at byte 48 + 8 * 512 = 4144.
const char* read_checkpoint(FILE* f, uint32_t length, InputRouteV3Walk* w) {
    InputRouteMeta* m = w->meta;
    if (m->checkpoint_count >= kInputRouteTableSize) return "checkpoint capacity";
    if (length != kInputRouteCheckpointBytes) return "checkpoint length";
    uint8_t* buf = static_cast<uint8_t*>(std::malloc(kInputRouteCheckpointBytes));
    if (!buf) return "checkpoint memory";
    if (!read_exact(f, buf, kInputRouteCheckpointBytes)) {
        std::free(buf);
        return "short checkpoint";
    }
    // The slot is filled before its values are checked, but it counts only once checkpoint_count
    // goes up, so a rejected entry stays outside the valid range.
    InputRouteCheckpoint& c = w->checkpoints[m->checkpoint_count];
    c.frame = le32(buf);
    c.reserved = le32(buf + 4);
    c.cycle = input_route_le64(buf + 8);
    std::memcpy(c.sha256, buf + 16, 32);
    for (int i = 0; i < 512; ++i) c.pages[i] = input_route_le64(buf + 48 + 8 * i);
    std::free(buf);
    if (c.reserved != 0) return "checkpoint reserved";
    if (c.frame > m->frame_count) return "checkpoint frame";
    if (m->checkpoint_count > 0 && c.frame <= w->checkpoints[m->checkpoint_count - 1].frame) return "checkpoint order";
    m->checkpoint_count++;
    return nullptr;
}

}  // namespace

// Checks everything before the records and leaves the file at the first one. The metadata is
// cleared up front, so even an early fault leaves no values from a previous route. The route may
// begin at any offset in the file; positions are measured from start.
const char* input_route_v3_walk(FILE* f, InputRouteV3Walk* w) {
    InputRouteMeta* m = w->meta;
    std::memset(m, 0, sizeof *m);
    if (!f) return "unseekable route";
    const int64_t start = ftello(f);
    if (start < 0) return "unseekable route";
    w->start = start;
    uint8_t h[28];
    if (!read_exact(f, h, 28)) return "short header";
    if (std::memcmp(h, "PSXRTI3\0", 8) != 0 || le32(h + 8) != 3) return "header identity";
    const uint32_t record_size = le32(h + 12), frames = le32(h + 16), flags = le32(h + 20), ext = le32(h + 24);
    if (frames < 1 || frames > kInputRouteMaxFramesAdmitted) return "frame count";
    if (flags != 0) return "flags";
    if (ext % 4 != 0 || ext > kInputRouteMaxExtension) return "extension size";
    if (fseeko(f, 0, SEEK_END) != 0) return "unseekable route";
    const int64_t end = ftello(f);
    if (end < 0 || fseeko(f, off_t(start + 28), SEEK_SET) != 0) return "unseekable route";
    // The size must match exactly, before any tag is read. An extension of 16 bytes and 100
    // records of 8 need 28 + 16 + 800 = 844. The 64-bit arithmetic keeps the product from
    // wrapping.
    if (uint64_t(end - start) != 28ull + ext + uint64_t(frames) * record_size) return "file size";
    m->record_size = record_size;
    m->frame_count = frames;

    WalkState st;
    uint32_t left = ext;
    while (left > 0) {
        uint8_t eh[8];
        if (left < 8 || !read_exact(f, eh, 8)) return "short extension entry";
        left -= 8;
        const uint32_t tag = le32(eh), length = le32(eh + 4);
        // The raw length is tested first because padded wraps near the 32-bit limit: 0xFFFFFFFF
        // would round to 0 and pass the second test.
        if (length > left || padded(length) > left) return "extension length";
        const int64_t payload_at = ftello(f);
        const char* e = nullptr;
        if (tag >= kRouteTagPortLayout && tag <= kRouteTagCapacity) {
            e = read_route_tag(f, tag, length, m, st);
        } else if (tag >= kRouteTagPin && tag <= kRouteTagBootMode) {
            const uint32_t bit = 1u << (tag - kRouteTagPin);
            if (st.identity_seen & bit) return "duplicate identity tag";
            st.identity_seen |= bit;
            e = read_identity(f, tag, length, m);
        } else if (tag == kRouteTagMarker) {
            e = read_marker(f, length, w);
        } else if (tag == kRouteTagCheckpoint) {
            e = read_checkpoint(f, length, w);
        } else {
            int handled = 0;
            // A nonzero answer means the hook has read the whole payload, since the walk goes on
            // from the current file position. A hook that answers 0 must leave the position where
            // it was, or the skip below ends in the wrong place.
            if (w->extra_tag) handled = w->extra_tag(w->context, f, tag, length, payload_at - start, &e);
            if (handled == 0) {
                // For tags nobody claims, the top bit marks an optional one that may be skipped.
                // The 0x800001xx group is the exception: it is refused although its top bit is
                // set.
                if ((tag & 0xFFFFFF00u) == 0x80000100u) return "unsupported identity/marker tag";
                if (!(tag & 0x80000000u)) return "unsupported mandatory extension tag";
                if (!skip(f, length)) return "short extension payload";
            }
        }
        if (e) return e;
        // Each entry uses 8 header bytes, its payload and its padding. A length of 5 takes 8 + 5 +
        // 3 = 16 bytes, which keeps the next entry on a multiple of four.
        left -= length;
        const uint32_t pad = padded(length) - length;
        if (pad) {
            uint8_t z[3] = {1, 1, 1};
            if (!read_exact(f, z, pad)) return "extension padding";
            for (uint32_t i = 0; i < pad; ++i)
                if (z[i]) return "extension padding";
            left -= pad;
        }
    }
    if (frames > kInputRouteMaxFrames && !st.capacity) return "long route lacks capacity admission";
    // A declared layout has already fixed the record size, but the combination must also have a
    // reader: two type-2 pads pass the tag check with 20-byte records and are refused here.
    if (st.layout) {
        InputRoutePadKind kind;
        if (const char* e = input_route_v3_pad_kind(*m, &kind)) return e;
    } else if (record_size != 8 && record_size != 12) {
        return "record size";
    }
    if (st.events) {
        if (!st.discs) return "console events require disc set";
        for (uint32_t i = 0; i < m->event_count; ++i)
            if (m->events[i].disc > m->disc_count) return "console event disc index";
    }
    // Identity is all or nothing: either none of the five tags or all of them.
    if (st.identity_seen != 0 && st.identity_seen != 0x1F) return "partial identity";
    m->identity_present = st.identity_seen == 0x1F ? 1 : 0;
    // Markers and checkpoints are both strictly increasing: one pass pairs them.
    uint32_t mi = 0;
    // Every checkpoint needs a marker on its own frame, while a marker may stand alone. With
    // markers at 10, 20, 30 and checkpoints at 20, 30, mi moves to 1 and then to 2.
    for (uint32_t ci = 0; ci < m->checkpoint_count; ++ci) {
        const uint32_t frame = w->checkpoints[ci].frame;
        while (mi < m->marker_count && w->markers[mi].frame < frame) ++mi;
        if (mi >= m->marker_count || w->markers[mi].frame != frame) return "checkpoint without marker";
    }
    return nullptr;
}

// Without a declared layout the record size decides, and 12 bytes then means DualShock. Two
// digital pads are therefore recognised only when the layout tag is present. The walk has already
// limited undeclared sizes to 8 and 12.
const char* input_route_v3_pad_kind(const InputRouteMeta& m, InputRoutePadKind* kind) {
    if (m.port_count == 0) {
        *kind = m.record_size == 8 ? InputRoutePadKind::Digital : InputRoutePadKind::DualShock;
        return nullptr;
    }
    if (m.port_count == 1 && m.port_devices[0] == 1) {
        *kind = InputRoutePadKind::Digital;
    } else if (m.port_count == 1 && m.port_devices[0] == 2) {
        *kind = InputRoutePadKind::DualShock;
    } else if (m.port_count == 2 && m.port_devices[0] == 1 && m.port_devices[1] == 1) {
        *kind = InputRoutePadKind::TwoDigital;
    } else {
        return "declared port layout not supported";
    }
    return nullptr;
}

namespace {

// Versions 1 and 2 share the 24-byte header.
const char* read_v12_header(FILE* f, int version, uint32_t* frames) {
    uint8_t h[24];
    if (!f || !read_exact(f, h, 24)) return "short header";
    // The literals have seven characters, so comparing eight bytes includes their terminating
    // zero.
    const char* magic = version == 1 ? "PSXRTI1" : "PSXRTI2";
    if (std::memcmp(h, magic, 8) != 0 || le32(h + 8) != uint32_t(version) || le32(h + 12) != (version == 1 ? 8u : 12u))
        return "header identity";
    *frames = le32(h + 16);
    if (le32(h + 20) != 0 || *frames < 1 || *frames > kInputRouteMaxFrames)
        return version == 1 ? "frame count" : "frame count/reserved";
    return nullptr;
}

struct SessionRead {
    InputRouteMeta meta;
    InputRoutePadKind kind;
    uint32_t capacity;
};

// Runs the walk into the shared tables and picks the step capacity; on success the file stands at
// the first record. The larger capacity applies only when the route carries the capacity tag.
const char* session_head(FILE* f, SessionRead& r) {
    if (!g_input_route_checkpoints) return "PSXRTI3 route was not admitted";
    if (!f) return "unseekable route";
    // Marker kinds above 2 are refused, and with no hook set, unknown optional tags are skipped.
    InputRouteV3Walk w{&r.meta, g_input_route_markers, g_input_route_checkpoints, 2, nullptr, nullptr, 0};
    if (const char* e = input_route_v3_walk(f, &w)) return e;
    if (const char* e = input_route_v3_pad_kind(r.meta, &r.kind)) return e;
    r.capacity = r.meta.capacity_admitted ? kInputRouteMaxStepsAdmitted : kInputRouteMaxSteps;
    return nullptr;
}

// Called before anything can fail, so a caller who gets a fault sees zero counts. Either pointer
// may be null.
void clear_out(uint32_t* a, uint32_t* b) {
    if (a) *a = 0;
    if (b) *b = 0;
}

// The records through `read`, then the end-of-file check; the outputs only on success.
template <typename Read>
const char* records_then_end(FILE* f, uint32_t frames, uint32_t* step_count, uint32_t* frame_count, Read read) {
    // The count stays local until the end check passes, so trailing bytes leave the outputs at
    // zero even though steps was filled.
    uint32_t n = 0;
    if (const char* e = read(&n)) return e;
    if (const char* e = input_route_expect_end(f)) return e;
    if (step_count) *step_count = n;
    if (frame_count) *frame_count = frames;
    return nullptr;
}

}  // namespace

// The header must be read first: it supplies the frame count and leaves the file at the first
// record for the record reader.
const char* input_route_read_v1(FILE* f, InputRouteStep* steps, uint32_t* step_count, uint32_t* frame_count) {
    clear_out(step_count, frame_count);
    uint32_t frames = 0;
    if (const char* e = read_v12_header(f, 1, &frames)) return e;
    return records_then_end(f, frames, step_count, frame_count, [&](uint32_t* n) {
        return input_route_read_records_capacity(f, frames, steps, n, kInputRouteMaxSteps);
    });
}

const char* input_route_read_v2(FILE* f, InputRouteDualStep* steps, uint32_t* step_count, uint32_t* frame_count) {
    clear_out(step_count, frame_count);
    uint32_t frames = 0;
    if (const char* e = read_v12_header(f, 2, &frames)) return e;
    return records_then_end(f, frames, step_count, frame_count, [&](uint32_t* n) {
        return input_dualshock_route_read_records_capacity(f, frames, steps, n, kInputRouteMaxSteps);
    });
}

const char* input_route_session_read_v3_digital(FILE* f, InputRouteStep* steps, uint32_t* step_count,
                                                uint32_t* frame_count) {
    clear_out(step_count, frame_count);
    SessionRead r{};
    if (const char* e = session_head(f, r)) return e;
    // Tested ahead of the pad kind to give the more exact text. A route with two digital pads also
    // stops here, since its records are 12 bytes long.
    if (r.meta.record_size == 12) return "DualShock records not admitted";
    if (!steps || r.kind != InputRoutePadKind::Digital) return "digital records not admitted";
    return records_then_end(f, r.meta.frame_count, step_count, frame_count, [&](uint32_t* n) {
        return input_route_read_records_capacity(f, r.meta.frame_count, steps, n, r.capacity);
    });
}

const char* input_route_session_read_v3_dualshock(FILE* f, InputRouteDualStep* steps, uint32_t* step_count,
                                                  uint32_t* frame_count) {
    clear_out(step_count, frame_count);
    SessionRead r{};
    if (const char* e = session_head(f, r)) return e;
    if (r.meta.record_size == 8) return "digital records not admitted";
    // The size test above lets two digital pads through, because their records have the same 12
    // bytes; only the kind keeps them from being read as stick data.
    if (!steps || r.kind != InputRoutePadKind::DualShock) return "DualShock records not admitted";
    return records_then_end(f, r.meta.frame_count, step_count, frame_count, [&](uint32_t* n) {
        return input_dualshock_route_read_records_capacity(f, r.meta.frame_count, steps, n, r.capacity);
    });
}

const char* input_route_session_read_v3_two_digital(FILE* f, InputRouteStep* steps, uint32_t* step_count,
                                                    uint32_t* frame_count) {
    clear_out(step_count, frame_count);
    SessionRead r{};
    if (const char* e = session_head(f, r)) return e;
    // The kind decides whether the route is accepted; the record size merely selects which text
    // describes the mismatch.
    if (r.kind != InputRoutePadKind::TwoDigital)
        return r.meta.record_size == 12 ? "DualShock records not admitted" : "digital records not admitted";
    if (!steps) return "declared port layout not supported";
    return records_then_end(f, r.meta.frame_count, step_count, frame_count, [&](uint32_t* n) {
        return input_route_read_two_digital_records_capacity(f, r.meta.frame_count, steps, n, r.capacity);
    });
}
