// The running product as the input-route session sees it: boot serial, disc image, BIOS stem and
// the disc digests, plus the disc roster console events choose from. Kept apart from the replay
// identity so that neither session's disc changes disturb the other.
#include <cstdio>
#include <cstring>

#include "input_route_internal.h"
#include "platform/log.h"
#include "platform/text.h"
#include "psx/disc_digest.h"
#include "psx/input_route.h"
#include "psx/input_route_file.h"
#include "psx/replay_identity.h"

namespace {

// Keeps one description of the running product, copies it into a new route's metadata and reports
// how it differs from a recorded one. Setting a product or a disc replaces the strings and drops
// both digest caches, so the next query that needs a digest reads the image again. The caches are
// filled by the same routine with a different last argument: recording takes the full digest if it
// is already there and the other one if not, while the comparison asks for the full one. The
// roster is separate state that is replaced as a whole, cleared by the reset and left alone when
// the product or disc changes.
char s_product_serial[128] = "";
char s_product_disc[4096] = "";
char s_product_bios_stem[128] = "";
uint8_t s_digest[32];
uint32_t s_digest_kind = 0;
bool s_digest_cached = false;
uint8_t s_replay_digest[32];
uint32_t s_replay_digest_kind = 0;
bool s_replay_digest_cached = false;
char s_disc_roster[8][4096];
uint32_t s_disc_roster_count = 0;

// Null text becomes an empty string, and text that does not fit is cut to size - 1 characters plus
// the terminator.
void copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// These words are stored in the route and later compared exactly, so a changed spelling would no
// longer match routes already recorded. For example hle=1, skip=0 gives "hle-calls" and hle=0,
// skip=1 gives "hle-boot".
const char* boot_mode(int hle, int skip) { return hle ? (skip ? "hle" : "hle-calls") : (skip ? "hle-boot" : "lle"); }

// Returns null on success and the error text on failure. The flag is set only after success, so a
// failed read is tried again on the next call.
const char* full_digest() {
    if (s_digest_cached) return nullptr;
    if (const char* e = disc_digest_of(s_product_disc, &s_digest_kind, s_digest, 0)) return e;
    s_digest_cached = true;
    return nullptr;
}

const char* cache_digest() {
    if (s_replay_digest_cached) return nullptr;
    if (const char* e = disc_digest_of(s_product_disc, &s_replay_digest_kind, s_replay_digest, 1)) return e;
    s_replay_digest_cached = true;
    return nullptr;
}

void row(const char* name, const char* route, const char* product) {
    platform::log_raw("  %-10s route=%s  product=%s\n", name, route, product);
}

const char* or_none(const char* text) { return *text ? text : "(none)"; }

}  // namespace

// Each step writes two digits and a terminator that the next step overwrites; the last terminator
// lands in out[64], hence the 65 bytes.
const char* input_route_sha256_hex(const uint8_t d[32], char out[65]) {
    for (int i = 0; i < 32; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
    return out;
}

void input_route_identity_reset() {
    s_product_serial[0] = s_product_disc[0] = s_product_bios_stem[0] = '\0';
    s_digest_cached = s_replay_digest_cached = false;
    s_digest_kind = s_replay_digest_kind = 0;
    input_route_session_set_disc_roster(nullptr, 0);
}

void input_route_session_set_product(const char* serial, const char* image_path, const char* bios_path) {
    copy(s_product_serial, sizeof s_product_serial, serial);
    copy(s_product_disc, sizeof s_product_disc, image_path);
    bios_file_stem(bios_path, s_product_bios_stem);
    s_digest_cached = s_replay_digest_cached = false;
}

// Leaves the BIOS stem and the roster as they are, but both digests belong to the former image and
// must be dropped.
void input_route_session_set_disc(const char* serial, const char* image_path) {
    copy(s_product_serial, sizeof s_product_serial, serial);
    copy(s_product_disc, sizeof s_product_disc, image_path);
    s_digest_cached = s_replay_digest_cached = false;
}

// The old roster is wiped before the new list is checked, so a rejected list leaves an empty
// roster, not the previous one. For the same reason the paths must not point into the roster
// itself.
bool input_route_session_set_disc_roster(const char* const* paths, uint32_t count) {
    s_disc_roster_count = 0;
    std::memset(s_disc_roster, 0, sizeof s_disc_roster);
    if (count == 0) return true;
    if (!paths || count > 8) return false;
    for (uint32_t i = 0; i < count; ++i) {
        // A path of 4095 characters just fits its row with the terminator; a longer one is refused
        // because a cut path would name another file.
        if (!paths[i] || !*paths[i] || std::strlen(paths[i]) > 4095) {
            std::memset(s_disc_roster, 0, sizeof s_disc_roster);
            return false;
        }
        copy(s_disc_roster[i], sizeof s_disc_roster[i], paths[i]);
    }
    // Set last, so the count never covers rows of a list that was refused halfway.
    s_disc_roster_count = count;
    return true;
}

uint32_t input_route_session_disc_roster_count() { return s_disc_roster_count; }

// The pointer leads into the static table, so its text changes with the next roster.
const char* input_route_session_disc_roster_path(uint32_t index) {
    return index < s_disc_roster_count ? s_disc_roster[index] : nullptr;
}

int input_route_roster_disc_check(uint32_t index, const uint8_t entry[33]) {
    if (index >= s_disc_roster_count) return -1;
    uint32_t kind = 0;
    uint8_t d[32];
    if (disc_digest_of(s_disc_roster[index], &kind, d, 0)) return -1;
    return kind == entry[0] && std::memcmp(d, entry + 1, 32) == 0 ? 1 : 0;
}

bool input_route_session_identity(InputRouteMeta* block, int hle_enabled, int boot_skip, char* error,
                                  size_t error_size) {
    if (!s_product_serial[0] || !s_product_bios_stem[0]) {
        copy(error, error_size, "a disc with a boot serial and a BIOS file are required");
        return false;
    }
    const uint8_t* digest = s_digest;
    uint32_t kind = s_digest_kind;
    // Without a cached full digest the other kind is computed or reused. A failure returns before
    // the block is touched.
    if (!s_digest_cached) {
        if (const char* e = cache_digest()) {
            copy(error, error_size, e);
            return false;
        }
        digest = s_replay_digest;
        kind = s_replay_digest_kind;
    }
    block->identity_present = 1;
    std::memset(block->pin, 0, sizeof block->pin);
    std::memset(block->pin, '0', 40);
    copy(block->serial, sizeof block->serial, s_product_serial);
    copy(block->bios, sizeof block->bios, s_product_bios_stem);
    copy(block->boot_mode, sizeof block->boot_mode, boot_mode(hle_enabled, boot_skip));
    block->digest_kind = kind;
    std::memcpy(block->digest, digest, 32);
    return true;
}

bool input_route_session_verify_identity(int hle_enabled, int boot_skip) {
    const InputRouteMeta* m = input_route_session_meta();
    if (!m || !m->identity_present) return true;
    platform::log_raw("kestrivel: input route refused: it was recorded on a different product\n");
    row("pin", m->pin, "(none: built outside a kestrivel git checkout)");
    if (std::strcmp(m->serial, s_product_serial) != 0) row("disc", m->serial, or_none(s_product_serial));
    // The BIOS stem is compared without regard to case, unlike the serial and the boot mode.
    if (!platform::text_iequal(m->bios, s_product_bios_stem)) row("bios", m->bios, or_none(s_product_bios_stem));
    const char* mode = boot_mode(hle_enabled, boot_skip);
    if (std::strcmp(m->boot_mode, mode) != 0) row("boot", m->boot_mode, mode);
    if (const char* e = full_digest()) {
        row("disc hash", "(recorded)", e);
    } else if (m->digest_kind == s_digest_kind && std::memcmp(m->digest, s_digest, 32) != 0) {
        char a[65], b[65];
        input_route_sha256_hex(m->digest, a);
        input_route_sha256_hex(s_digest, b);
        row("disc hash", a, b);
    } else if (m->digest_kind != s_digest_kind) {
        // Digests of different kinds cannot be compared byte by byte, so the row names the kinds
        // instead.
        char a[16], b[16];
        std::snprintf(a, sizeof a, "%s image", m->digest_kind == 1 ? "cue" : "file");
        std::snprintf(b, sizeof b, "%s image", s_digest_kind == 1 ? "cue" : "file");
        row("disc hash", a, b);
    }
    return false;
}

bool input_route_session_asset_digest(const char* path, uint32_t* kind, uint8_t digest[32]) {
    return path && disc_digest_of(path, kind, digest, 0) == nullptr;
}

// Either cache is enough, because input_route_session_identity accepts both.
bool input_route_session_prefetch_disc_digest() {
    if (s_digest_cached || s_replay_digest_cached) return true;
    return cache_digest() == nullptr;
}
