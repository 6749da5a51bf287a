// The replay identity of the running product: what a recording stores and a playback compares.
// The disc digest is computed lazily through the digest cache and forgotten on every change.
#include "psx/replay_identity.h"

#include <cstdio>
#include <cstring>

#include "psx/disc_digest.h"
#include "psx/input_route_file.h"

#ifndef KESTRIVEL_BUILD_PIN
// An empty pin fails the length test in replay_identity_build_pin, which then yields forty '0'
// characters.
#define KESTRIVEL_BUILD_PIN ""
#endif

namespace {

// digest and kind are valid only while known is true, and they then belong to image. Any change of
// image must clear known.
struct Product {
    char serial[128];
    char image[4096];
    char bios_stem[128];
    uint8_t digest[32];
    uint32_t kind;
    bool known;
};
Product s_product{};

// Null text becomes an empty string.
void copy(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

}  // namespace

// Accepts only forty lowercase hex digits. The result is kept in a static buffer, so the check
// runs once; byte 40 stays zero from static initialization when the zeros are filled in.
const char* replay_identity_build_pin() {
    static char pin[41] = "";
    if (!pin[0]) {
        const char* built = KESTRIVEL_BUILD_PIN;
        bool ok = std::strlen(built) == 40;
        for (int i = 0; ok && i < 40; ++i)
            ok = (built[i] >= '0' && built[i] <= '9') || (built[i] >= 'a' && built[i] <= 'f');
        if (ok)
            std::memcpy(pin, built, 41);
        else
            std::memset(pin, '0', 40);
    }
    return pin;
}

// File name without directory or last extension: "bios/a.v2.bin" gives "a.v2". Both slash styles
// separate, a leading dot is no extension, and the stem is cut at 127 bytes.
void bios_file_stem(const char* path, char out[128]) {
    out[0] = '\0';
    if (!path) return;
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    size_t len = std::strlen(name);
    const char* dot = std::strrchr(name, '.');
    if (dot && dot != name) len = size_t(dot - name);
    if (len > 127) len = 127;
    std::memcpy(out, name, len);
    out[len] = '\0';
}

const char* replay_identity_bios_stem() { return s_product.bios_stem; }

void replay_identity_set_product(const char* serial, const char* image_path, const char* bios_path) {
    copy(s_product.serial, sizeof s_product.serial, serial);
    copy(s_product.image, sizeof s_product.image, image_path);
    bios_file_stem(bios_path, s_product.bios_stem);
    s_product.known = false;
}

// Changes the disc but keeps the BIOS stem.
void replay_identity_set_disc(const char* serial, const char* image_path) {
    copy(s_product.serial, sizeof s_product.serial, serial);
    copy(s_product.image, sizeof s_product.image, image_path);
    s_product.known = false;
}

// A non-null result is an error text, not a path.
const char* disc_digest_path(uint32_t* kind, uint8_t digest[32], int use_cache) {
    return disc_digest_of(s_product.image, kind, digest, use_cache);
}

int replay_identity_prefetch_disc_digest() {
    if (s_product.known) return 1;
    uint32_t kind = 0;
    uint8_t d[32];
    // Computed into locals first, so a failure leaves the stored product as it was.
    if (disc_digest_path(&kind, d, 1)) return 0;
    std::memcpy(s_product.digest, d, 32);
    s_product.kind = kind;
    s_product.known = true;
    return 1;
}

// Fills the identity part of r and returns 1. On failure it returns 0 with a message and r is
// unchanged. The digest is computed here if nothing has fetched it since the last change, so the
// first call can take longer.
int replay_identity_identity(InputRouteMeta* r, int hle_enabled, int boot_skip, char* error, size_t error_size) {
    // An empty serial or stem would make an identity that cannot tell products apart.
    if (!s_product.serial[0] || !s_product.bios_stem[0]) {
        copy(error, error_size, "a disc with a boot serial and a BIOS file are required");
        return 0;
    }
    if (!s_product.known) {
        uint32_t kind = 0;
        uint8_t d[32];
        if (const char* e = disc_digest_path(&kind, d, 1)) {
            copy(error, error_size, e);
            return 0;
        }
        std::memcpy(s_product.digest, d, 32);
        s_product.kind = kind;
        s_product.known = true;
    }
    r->identity_present = 1;
    copy(r->pin, sizeof r->pin, replay_identity_build_pin());
    copy(r->serial, sizeof r->serial, s_product.serial);
    copy(r->bios, sizeof r->bios, s_product.bios_stem);
    // With hle_enabled the mode is "hle" when the boot is skipped and "hle-calls" when not;
    // without it, "hle-boot" or "lle".
    copy(r->boot_mode, sizeof r->boot_mode,
         hle_enabled ? (boot_skip ? "hle" : "hle-calls") : (boot_skip ? "hle-boot" : "lle"));
    r->digest_kind = s_product.kind;
    std::memcpy(r->digest, s_product.digest, 32);
    return 1;
}
