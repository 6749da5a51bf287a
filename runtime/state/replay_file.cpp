// Replay file reader and writer over the version-3 route container. The writer creates its file
// exclusively, reads it back before reporting success and deletes what it could not complete.
#include "psx/replay_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/input_file.h"
#include "psx/checksum.h"

namespace {

uint32_t le32(const uint8_t* p) { return input_route_le32(p); }
void put32(uint8_t* p, uint32_t v) { input_route_put_le32(p, v); }
// Low word first, so 0x0000000100000002 is stored as the word 2 followed by the word 1.
void put64(uint8_t* p, uint64_t v) {
    put32(p, uint32_t(v));
    put32(p + 4, uint32_t(v >> 32));
}
// Rounds up to the next multiple of four: 5 gives 8, while 8 stays 8.
uint32_t padded(uint32_t n) { return (n + 3u) & ~3u; }

// Text entries are printable ASCII plus newline, so tabs, carriage returns, NUL and bytes above
// 0x7E are refused.
bool text_byte_ok(unsigned char c) { return (c >= 0x20 && c <= 0x7E) || c == '\n'; }
// Names may hold bytes from 0x80 up, which lets UTF-8 through, but no newline or other control
// byte.
bool name_byte_ok(unsigned char c) { return c >= 0x20 && c != 0x7F; }

// State of one walk, handed to replay_tag as its context. The seen flags refuse a second entry of
// the same kind, and the reader consults three of them after the walk to check how the replay
// starts.
struct ReplayTags {
    ReplayFileInfo* info;
    uint32_t frames;
    bool seen_anchor, seen_settings, seen_digests, seen_thumb, seen_name, seen_power, seen_cards, seen_product;
};

// A length of zero succeeds without touching the file.
bool read_exact(FILE* f, void* out, size_t n) { return n == 0 || std::fread(out, 1, n, f) == n; }
bool skip(FILE* f, uint64_t n) { return n == 0 || fseeko(f, off_t(n), SEEK_CUR) == 0; }

// A text entry (settings, product, name) into out; the byte rule and length bounds per tag.
int read_text(FILE* f, uint32_t length, uint32_t max, char* out, const char* length_error, const char* short_error,
              const char* byte_error, bool name, const char** error) {
    // This bound is what keeps the read inside out, which needs room for max + 1 bytes because the
    // terminator goes to out[length].
    if (length < 1 || length > max) {
        *error = length_error;
        return -1;
    }
    if (!read_exact(f, out, length)) {
        *error = short_error;
        return -1;
    }
    out[length] = '\0';
    for (uint32_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(out[i]);
        // A byte such as 0xC2 passes in a name and fails in settings; a newline does the reverse.
        if (name ? !name_byte_ok(c) : !text_byte_ok(c)) {
            *error = byte_error;
            return -1;
        }
    }
    return 1;
}

// Callback of the container walk, entered with the file at the entry's first body byte, whose
// position is offset. It returns 1 after consuming exactly length bytes, -1 with *error set, or 0
// for a tag it does not know, in which case nothing has been read. Large bodies are skipped and
// only their place is recorded; short texts are copied into info.
int replay_tag(void* context, FILE* f, uint32_t tag, uint32_t length, int64_t offset, const char** error) {
    ReplayTags& t = *static_cast<ReplayTags*>(context);
    ReplayFileInfo& info = *t.info;
    auto fail = [error](const char* e) {
        *error = e;
        return -1;
    };
    switch (tag) {
    case kReplayTagAnchor:
        if (t.seen_anchor) return fail("duplicate replay anchor");
        if (length < 1) return fail("replay anchor length");
        // The anchor body is not loaded; a consumer finds it through the offset and size stored
        // below.
        if (!skip(f, length)) return fail("short replay anchor");
        t.seen_anchor = true;
        info.anchor_present = 1;
        info.anchor_offset = uint64_t(offset);
        info.anchor_size = length;
        return 1;
    case kReplayTagSettings:
        if (t.seen_settings) return fail("duplicate replay settings");
        t.seen_settings = true;
        if (read_text(f, length, 4096, info.settings, "replay settings length", "short replay settings",
                      "replay settings byte", false, error) < 0)
            return -1;
        info.settings_length = length;
        return 1;
    case kReplayTagDigests: {
        if (t.seen_digests) return fail("duplicate replay digests");
        uint8_t c[4];
        if (length < 4) return fail("replay digests length");
        if (!read_exact(f, c, 4)) return fail("short replay digests");
        // The body is a count followed by 20 bytes per digest, so three digests need a length of
        // 64. A replay of 100 frames may hold at most 101 of them.
        const uint32_t count = le32(c);
        // The sums are done in 64 bits: in 32 bits a count of 214748365 would wrap 20 * count to 4
        // and match a tiny entry.
        if (uint64_t(count) > uint64_t(t.frames) + 1 || uint64_t(length) != 4 + 20ull * count)
            return fail("replay digests length");
        if (!skip(f, length - 4)) return fail("short replay digests");
        t.seen_digests = true;
        info.digest_count = count;
        info.digest_length = length;
        // Points at the count word, not at the first digest, and digest_length includes that word
        // too. The thumbnail and cards offsets differ: they point past their first four bytes.
        info.digest_offset = uint64_t(offset);
        return 1;
    }
    case kReplayTagThumb: {
        if (t.seen_thumb) return fail("duplicate replay thumbnail");
        // Testing for less than 4 first keeps the subtraction from wrapping. The cap allows 65536
        // pixels of four bytes.
        if (length < 4 || length - 4 > 262144) return fail("replay thumbnail length");
        uint8_t wh[4];
        if (!read_exact(f, wh, 4)) return fail("short replay thumbnail");
        // Width and height are 16-bit values, low byte first.
        const uint32_t w = uint32_t(wh[0] | wh[1] << 8), h = uint32_t(wh[2] | wh[3] << 8);
        // Both sides must be nonzero and account for the whole entry; 128 by 96 needs a length of
        // 49156. The 4ull makes the product 64 bits wide.
        if (w == 0 || h == 0 || uint64_t(length) != 4 + 4ull * w * h) return fail("replay thumbnail length");
        if (!skip(f, length - 4)) return fail("short replay thumbnail");
        t.seen_thumb = true;
        info.thumb_width = w;
        info.thumb_height = h;
        info.thumb_offset = uint64_t(offset) + 4;
        return 1;
    }
    case kReplayTagName:
        if (t.seen_name) return fail("duplicate replay name");
        t.seen_name = true;
        // The true selects the name byte rule; info.name must hold kReplayNameMax + 1 bytes.
        return read_text(f, length, kReplayNameMax, info.name, "replay name length", "replay name length",
                         "replay name byte", true, error);
    case kReplayTagPowerOn: {
        if (t.seen_power) return fail("duplicate replay power-on");
        uint8_t v[4];
        if (length != 4 || !read_exact(f, v, 4)) return fail("replay power-on length");
        // The entry carries one word and zero is its only accepted value, which is also what
        // write_body stores.
        if (le32(v) != 0) return fail("replay power-on vblank");
        t.seen_power = true;
        info.power_on = 1;
        return 1;
    }
    case kReplayTagCards: {
        if (t.seen_cards) return fail("duplicate replay cards");
        uint8_t v[4];
        if (length < 4) return fail("replay cards length");
        if (!read_exact(f, v, 4)) return fail("short replay cards");
        // Bits 0 and 1 each stand for one card image in the body. A mask of 2 means a single
        // image, and a mask of 0 is valid with a length of exactly 4.
        const uint32_t mask = le32(v);
        const uint32_t cards = (mask & 1) + ((mask >> 1) & 1);
        if (mask > 3 || length != 4 + kReplayCardBytes * cards) return fail("replay cards length");
        if (!skip(f, length - 4)) return fail("short replay cards");
        t.seen_cards = true;
        // Kept apart from the mask, since an entry with mask 0 is present yet holds no card.
        info.cards_present = 1;
        info.cards_mask = mask;
        info.cards_offset = uint64_t(offset) + 4;
        return 1;
    }
    case kReplayTagProduct:
        if (t.seen_product) return fail("duplicate replay product");
        t.seen_product = true;
        return read_text(f, length, 1024, info.product, "replay product length", "replay product length",
                         "replay product byte", false, error);
    default:
        return 0;
    }
}

}  // namespace

// Reads a whole replay from the current position: header peek, walk over the entries, frame
// records, end of file, then the rules that span several entries. Returns nullptr on success or a
// message. The caller supplies steps for kInputRouteMaxSteps elements; info must not be null, as
// it is cleared before f is even tested.
const char* input_route_v3_read_impl_capacity(FILE* f, InputRouteMeta* meta, InputRouteDualStep* steps,
                                              InputRouteMarker* markers, InputRouteCheckpoint* checkpoints,
                                              ReplayFileInfo* info) {
    std::memset(info, 0, sizeof *info);
    if (!f) return "unseekable route";
    // The frame count is needed by the digest check before the walk has filled the metadata.
    const int64_t at = ftello(f);
    // The frame count sits at byte 16 of the 28-byte header, where write_body puts it.
    uint8_t head[28];
    uint32_t frames = 0;
    // A short header leaves frames at 0 and is not reported at this point.
    if (at >= 0 && read_exact(f, head, 28)) frames = le32(head + 16);
    // The walk reads the header itself, so the position must go back to where it was before the
    // peek.
    if (at < 0 || fseeko(f, off_t(at), SEEK_SET) != 0) return "unseekable route";
    ReplayTags tags{info, frames, false, false, false, false, false, false, false, false};
    InputRouteV3Walk walk{meta, markers, checkpoints, kReplayEndMarker, replay_tag, &tags, 0};
    if (const char* e = input_route_v3_walk(f, &walk)) return e;
    if (meta->record_size == 8) return "digital records not admitted";
    uint32_t n = 0;
    // The records follow the last entry, so this has to run straight after the walk, with the
    // frame count the walk stored in meta.
    if (const char* e = input_dualshock_route_read_records_capacity(f, meta->frame_count, steps, &n, kInputRouteMaxSteps))
        return e;
    if (const char* e = input_route_expect_end(f)) return e;
    meta->step_count = n;
    // A replay starts in exactly one way, from an anchor or from power-on. Having both or neither
    // is refused.
    if (tags.seen_anchor && tags.seen_power) return "replay has an anchor and a power-on start";
    if (!tags.seen_anchor && !tags.seen_power) return "replay anchor missing";
    // A power-on start needs the cards entry even when no card is in it; mask 0 then says so
    // explicitly.
    if (tags.seen_power && !tags.seen_cards) return "replay cards missing";
    if (!meta->identity_present) return "replay identity missing";
    // The last marker has to be the END marker, placed on the final frame. The count is tested
    // first because markers[count - 1] has no valid index when the table is empty.
    if (meta->marker_count == 0 || markers[meta->marker_count - 1].kind != kReplayEndMarker ||
        markers[meta->marker_count - 1].frame != meta->frame_count)
        return "replay END marker missing";
    // The last checkpoint must describe the final frame as well, with the same guard for an empty
    // table.
    if (meta->checkpoint_count == 0 || checkpoints[meta->checkpoint_count - 1].frame != meta->frame_count)
        return "replay END checkpoint missing";
    return nullptr;
}

// Checks a file completely but hands back only meta and info; steps, markers and checkpoints are
// freed on return. When opening or allocation fails, neither output has been written, so the
// result must be tested before they are used.
const char* replay_file_read_path(const char* path, InputRouteMeta* meta, ReplayFileInfo* info) {
    FILE* f = path ? platform::open_input_file(path) : nullptr;
    if (!f) return "cannot open the file";
    std::unique_ptr<InputRouteDualStep[]> steps(new (std::nothrow) InputRouteDualStep[kInputRouteMaxSteps]);
    std::unique_ptr<InputRouteMarker[]> markers(new (std::nothrow) InputRouteMarker[kInputRouteTableSize]);
    std::unique_ptr<InputRouteCheckpoint[]> checkpoints(new (std::nothrow) InputRouteCheckpoint[kInputRouteTableSize]);
    // Stands as the result unless all three allocations succeeded; the file is closed either way.
    const char* e = "out of memory";
    if (steps && markers && checkpoints)
        e = input_route_v3_read_impl_capacity(f, meta, steps.get(), markers.get(), checkpoints.get(), info);
    std::fclose(f);
    return e;
}

// Writes one entry as tag, length, body and zero padding to a multiple of four. The length field
// holds the unpadded size: a body of 5 bytes stores 5 and takes 16 bytes in the file. Returns 1,
// or 0 once any part fails. With length 0, bytes is not used.
int input_route_v3_put_entry(FILE* f, uint32_t tag, const void* bytes, uint32_t length) {
    uint8_t h[8];
    put32(h, tag);
    put32(h + 4, length);
    static const uint8_t kZero[3] = {0, 0, 0};
    const uint32_t pad = padded(length) - length;
    return std::fwrite(h, 1, 8, f) == 8 && (length == 0 || std::fwrite(bytes, 1, length, f) == length) &&
                   (pad == 0 || std::fwrite(kZero, 1, pad, f) == pad)
               ? 1
               : 0;
}

// Finds the first "key=value" line and copies its value, cut to fit size. A missing key, null text
// or null key leaves out empty, so an absent key and an empty value look alike to the caller.
void line_value(const char* text, const char* key, char* out, size_t size) {
    if (size) out[0] = '\0';
    if (!text || !key || !size) return;
    const size_t klen = std::strlen(key);
    for (const char* line = text; *line;) {
        const char* end = std::strchr(line, '\n');
        const size_t len = end ? size_t(end - line) : std::strlen(line);
        // Requiring len > klen keeps line[klen] inside this line, and the '=' test stops "rate"
        // from matching "rates=1".
        if (len > klen && std::strncmp(line, key, klen) == 0 && line[klen] == '=') {
            // The value ends at a newline, not a NUL, so its length is passed along. For
            // "mode=pal" with key "mode" that is 8 - 4 - 1 = 3.
            std::snprintf(out, size, "%.*s", int(len - klen - 1), line + klen + 1);
            return;
        }
        if (!end) break;
        line = end + 1;
    }
}

// 64-bit FNV-1a over one 4096-byte page. The xor comes before the multiply; swapping them gives
// other hashes, which would no longer match those in stored checkpoints.
uint64_t replay_page_hash(const uint8_t* page) {
    uint64_t h = 0xCBF29CE484222325ull;
    for (int i = 0; i < 4096; ++i) {
        h ^= page[i];
        h *= 0x100000001B3ull;
    }
    return h;
}

// Describes RAM at one frame by a SHA-256 and one hash per page. The loop reads 512 * 4096 bytes,
// so ram must cover 2 MiB; pages[i] belongs to the page at offset 4096 * i.
void replay_checkpoint_fill(InputRouteCheckpoint* c, uint32_t frame, uint64_t cycle, const uint8_t* ram) {
    std::memset(c, 0, sizeof *c);
    c->frame = frame;
    c->cycle = cycle;
    psx_sha256_compute(ram, kReplayRamBytes, c->sha256);
    for (int i = 0; i < 512; ++i) c->pages[i] = replay_page_hash(ram + 4096 * size_t(i));
}

// Builds title, play time and local start time, separated by UTF-8 middle dots. An overlong title
// is shortened while the suffix is kept.
void replay_compose_name(const char* title, uint32_t frames, int rate, time_t started, char out[kReplayNameMax + 1]) {
    if (rate <= 0) rate = 60;
    // Whole seconds: 7530 frames at 60 are 125 seconds, shown as 2:05. Minutes are not carried
    // into hours, so an hour reads 60:00.
    const uint32_t seconds = frames / uint32_t(rate);
    struct tm tm {};
    localtime_r(&started, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M", &tm);
    char suffix[80];
    std::snprintf(suffix, sizeof suffix, " \xC2\xB7 %u:%02u \xC2\xB7 %s", seconds / 60, seconds % 60, when);
    const char* t = title && *title ? title : "Replay";
    size_t tlen = std::strlen(t);
    const size_t slen = std::strlen(suffix);
    if (tlen + slen > kReplayNameMax) {
        // Cuts the title to the room left by the suffix, then backs up while the first dropped
        // byte is a UTF-8 continuation byte, so no character is split. If only one byte of a
        // two-byte character fits, the length falls to 0.
        tlen = slen < kReplayNameMax ? kReplayNameMax - slen : 0;
        while (tlen > 0 && (static_cast<unsigned char>(t[tlen]) & 0xC0) == 0x80) --tlen;
    }
    std::snprintf(out, kReplayNameMax + 1, "%.*s%s", int(tlen), t, suffix);
}

namespace {

// Remembers the first failure of a series of writes. Later successes cannot clear it, so
// write_body can chain its writes and return error once at the end.
struct WriteCheck {
    const char* error = nullptr;
    bool ok(bool written, const char* what) {
        if (!written && !error) error = what;
        return written && !error;
    }
};

// Refuses unusable recordings and computes the extension size, which the header needs before any
// entry is written. The entries counted here must match those in write_body one for one; a change
// to either needs the same change in the other.
const char* validate(const ReplayRecording& r, const InputRouteCheckpoint& end, uint32_t* ext_size) {
    if (r.frames < 1 || r.frames > kInputRouteMaxFrames) return "frame count";
    if (!r.input) return "record layout";
    // Only the combination is refused here; a recording with neither start is caught when the file
    // is read back.
    if (r.anchor_size && r.power_on) return "replay anchor and power-on";
    // The mask matters only for a power-on start, and a nonzero one needs the card data.
    if (r.power_on && (r.cards_mask > 3 || (r.cards_mask && !r.cards))) return "replay cards";
    if (r.product)
        for (const char* p = r.product; *p; ++p)
            if (!text_byte_ok(static_cast<unsigned char>(*p))) return "replay product byte";
    if (r.name)
        for (const char* p = r.name; *p; ++p)
            if (!name_byte_ok(static_cast<unsigned char>(*p))) return "replay name";
    (void)end;
    uint64_t size = 0;
    // Each entry costs an 8-byte head plus its padded body: length 5 adds 16.
    auto entry = [&size](uint64_t length) { size += 8 + ((length + 3) & ~uint64_t(3)); };
    const InputRouteMeta& id = *r.identity;
    if (id.identity_present) {
        for (const char* t : {id.pin, id.serial, id.bios, id.boot_mode}) entry(std::strlen(t));
        entry(36);
    }
    if (r.anchor_size) entry(r.anchor_size);
    if (r.power_on) {
        entry(4);
        entry(4 + uint64_t(kReplayCardBytes) * ((r.cards_mask & 1) + ((r.cards_mask >> 1) & 1)));
    }
    // Empty texts are left out altogether, since the reader refuses a text of length 0.
    if (r.product && *r.product) entry(std::strlen(r.product));
    if (r.settings && *r.settings) entry(std::strlen(r.settings));
    if (r.digest_count) entry(4 + 20ull * r.digest_count);
    if (r.thumb) entry(4 + 4ull * 128 * 96);
    if (r.name && *r.name) entry(std::strlen(r.name));
    // The END marker and END checkpoint are counted without a condition because the reader demands
    // both.
    entry(8);
    entry(kInputRouteCheckpointBytes);
    // Tested on the 64-bit sum, before it is narrowed to 32 bits.
    if (size > kInputRouteMaxExtension) return "extension size";
    *ext_size = uint32_t(size);
    return nullptr;
}

// Writes the header, the entries and then one record per frame. It expects validate to have passed
// and ext to be the size it computed.
const char* write_body(FILE* f, const ReplayRecording& r, const InputRouteCheckpoint& end, uint32_t ext) {
    WriteCheck w;
    uint8_t h[28];
    std::memcpy(h, "PSXRTI3\0", 8);
    put32(h + 8, 3);
    // Size in bytes of each frame record written at the end of this function.
    put32(h + 12, 12);
    put32(h + 16, r.frames);
    put32(h + 20, 0);
    put32(h + 24, ext);
    w.ok(std::fwrite(h, 1, 28, f) == 28, "write header");
    const InputRouteMeta& id = *r.identity;
    if (id.identity_present) {
        const std::pair<uint32_t, const char*> texts[] = {
            {kRouteTagPin, id.pin}, {kRouteTagSerial, id.serial}, {kRouteTagBios, id.bios}, {kRouteTagBootMode, id.boot_mode}};
        for (const auto& t : texts) w.ok(input_route_v3_put_entry(f, t.first, t.second, uint32_t(std::strlen(t.second))), "write identity");
        // One byte of digest kind and three zeros, then the 32 digest bytes from offset 4.
        uint8_t d[36] = {uint8_t(id.digest_kind), 0, 0, 0};
        std::memcpy(d + 4, id.digest, 32);
        w.ok(input_route_v3_put_entry(f, kRouteTagDiscDigest, d, 36), "write identity");
    }
    if (r.anchor_size) w.ok(input_route_v3_put_entry(f, kReplayTagAnchor, r.anchor, r.anchor_size), "write replay anchor");
    if (r.power_on) {
        const uint8_t zero[4] = {0, 0, 0, 0};
        w.ok(input_route_v3_put_entry(f, kReplayTagPowerOn, zero, 4), "write replay power-on");
        std::vector<uint8_t> cards(4);
        put32(cards.data(), r.cards_mask);
        // r.cards is indexed by slot but the file is packed: with mask 2 the second slot's image
        // directly follows the mask word.
        for (int s = 0; s < 2; ++s)
            if (r.cards_mask & (1u << s))
                cards.insert(cards.end(), r.cards + size_t(s) * kReplayCardBytes, r.cards + size_t(s + 1) * kReplayCardBytes);
        w.ok(input_route_v3_put_entry(f, kReplayTagCards, cards.data(), uint32_t(cards.size())), "write replay cards");
    }
    if (r.product && *r.product)
        w.ok(input_route_v3_put_entry(f, kReplayTagProduct, r.product, uint32_t(std::strlen(r.product))), "write replay product");
    if (r.settings && *r.settings)
        w.ok(input_route_v3_put_entry(f, kReplayTagSettings, r.settings, uint32_t(std::strlen(r.settings))),
             "write replay settings");
    if (r.digest_count) {
        std::vector<uint8_t> d(4 + 20 * size_t(r.digest_count));
        put32(d.data(), r.digest_count);
        for (uint32_t i = 0; i < r.digest_count; ++i) {
            const ReplayDigestEntry& e = r.digests[i];
            const uint32_t v[5] = {e.frame, e.core, e.av, e.aux, e.ext};
            // Five words per digest after the count, so digest i starts at byte 4 + 20 * i.
            for (int k = 0; k < 5; ++k) put32(d.data() + 4 + 20 * i + 4 * k, v[k]);
        }
        w.ok(input_route_v3_put_entry(f, kReplayTagDigests, d.data(), uint32_t(d.size())), "write replay digests");
    }
    if (r.thumb) {
        std::vector<uint8_t> t(4 + 4 * 128 * 96);
        t[0] = 128, t[1] = 0, t[2] = 96, t[3] = 0;
        for (int i = 0; i < 128 * 96; ++i) put32(t.data() + 4 + 4 * i, r.thumb[i]);
        w.ok(input_route_v3_put_entry(f, kReplayTagThumb, t.data(), uint32_t(t.size())), "write replay thumbnail");
    }
    if (r.name && *r.name)
        w.ok(input_route_v3_put_entry(f, kReplayTagName, r.name, uint32_t(std::strlen(r.name))), "write replay name");
    // Frame number in the first word, marker kind in byte 4.
    uint8_t marker[8] = {0, 0, 0, 0, kReplayEndMarker, 0, 0, 0};
    put32(marker, r.frames);
    w.ok(input_route_v3_put_entry(f, kRouteTagMarker, marker, 8), "write marker");
    std::vector<uint8_t> cp(kInputRouteCheckpointBytes);
    // Layout: frame at 0, a zero word at 4, cycle at 8, SHA-256 at 16 and 512 page hashes from 48,
    // 4144 bytes in all.
    put32(cp.data(), end.frame);
    put32(cp.data() + 4, 0);
    put64(cp.data() + 8, end.cycle);
    std::memcpy(cp.data() + 16, end.sha256, 32);
    for (int i = 0; i < 512; ++i) put64(cp.data() + 48 + 8 * i, end.pages[i]);
    w.ok(input_route_v3_put_entry(f, kRouteTagCheckpoint, cp.data(), kInputRouteCheckpointBytes), "write checkpoint");
    // Records are numbered from 1 while the input starts at 0: frame 3 takes bytes 12 to 17 of
    // r.input. The loop stops at the first failed write.
    for (uint32_t n = 1; n <= r.frames && !w.error; ++n) {
        uint8_t rec[12];
        put32(rec, n);
        std::memcpy(rec + 4, r.input + 6 * size_t(n - 1), 6);
        rec[10] = rec[11] = 0;
        w.ok(std::fwrite(rec, 1, 12, f) == 12, "write record");
    }
    return w.error;
}

}  // namespace

// Creates, writes, closes and rereads a replay. Returns nullptr only if the reread succeeded and
// the compared fields match; on a later failure the new file is deleted.
const char* replay_file_write(const char* path, const ReplayRecording& r) {
    std::unique_ptr<InputRouteCheckpoint> end(new (std::nothrow) InputRouteCheckpoint);
    if (!end || !r.identity) return "out of memory";
    if (r.last_ram) replay_checkpoint_fill(end.get(), r.frames, r.last_cycle, r.last_ram);
    // O_EXCL makes the open fail if the path exists, so an earlier replay is not overwritten. Mode
    // 0600 limits access to the owner.
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    FILE* f = fd >= 0 ? ::fdopen(fd, "wb") : nullptr;
    if (!f) {
        // Unlink only when open succeeded: otherwise the path may name a file that was there
        // before this call.
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path);
        }
        return "the file already exists or cannot be created";
    }
    uint32_t ext = 0;
    // Without the final RAM no END checkpoint was filled in, so *end must not be written.
    const char* e = r.last_ram ? validate(r, *end, &ext) : "record layout";
    if (!e) e = write_body(f, r, *end, ext);
    // Buffered bytes may fail only when flushed, so this has to be checked before success is
    // assumed.
    if (!e && (std::fflush(f) != 0 || std::ferror(f))) e = "write error";
    // The close runs after an error too, but its own failure does not replace an earlier message.
    if (std::fclose(f) != 0 && !e) e = "close error";
    if (!e) {
        InputRouteMeta meta;
        std::unique_ptr<ReplayFileInfo> info(new (std::nothrow) ReplayFileInfo);
        if (!info) {
            e = "cannot reopen the replay";
        } else if (const char* re = replay_file_read_path(path, &meta, info.get())) {
            // Failures to open or allocate say nothing about the file's content, so they get a
            // separate message; other reader errors pass through.
            e = std::strcmp(re, "cannot open the file") == 0 || std::strcmp(re, "out of memory") == 0
                    ? "cannot reopen the replay"
                    : re;
        } else if (meta.frame_count != r.frames || info->anchor_size != r.anchor_size ||
                   info->digest_count != r.digest_count || int(info->power_on) != (r.power_on ? 1 : 0) ||
                   info->cards_mask != (r.power_on ? r.cards_mask : 0)) {
            e = "the replay does not read back identically";
        }
    }
    // Reached only after this call created the file, so no older file is removed.
    if (e) ::unlink(path);
    return e;
}
