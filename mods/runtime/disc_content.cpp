/*
 * Decides whether a disc image may be used, by a layout check and then a digest check. The layout
 * check opens the mountable image, confirms an ISO 9660 volume descriptor and looks up its
 * table-of-contents fingerprint. The digest check hashes the data and looks up the hex string. An
 * empty list switches its check off; when both lists are filled, both checks must pass. The
 * accepted lists live in two mutable function-local statics, but the check works on the lists
 * passed to it.
 */
#include "mods/runtime/disc_content.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/text.h"
#include "psx/checksum.h"
#include "psx/disc_identity.h"
#include "psx/disc_path.h"
#include "psx/iso_reader.h"
#include "psx/sha256_file.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {
std::string upper(std::string s) {
    // The cast matters: toupper on a negative char is undefined behaviour.
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// Built on first call, so it can be filled during static initialisation; the reference stays valid
// until program exit.
std::vector<std::string>& required_disc_sha256() {
    static std::vector<std::string> list;
    return list;
}

std::vector<std::string>& required_disc_fps() {
    static std::vector<std::string> list;
    return list;
}

bool disc_content_sha256(const fs::path& path, std::string& digest, std::string* error) {
    digest.clear();
    if (path.empty()) return true;
    const DiscPathResolution r = resolve_disc_path(path);
    uint8_t d[32];
    // A CHD is a compressed container, so its file bytes depend on how it was packed. Hashing
    // decoded sectors in order ties the digest to the disc's data instead.
    if (upper(r.mount_path.extension().string()) == ".CHD") {
        PS1::ISOReader reader;
        if (!reader.Open(r.mount_path.string())) {
            if (error) *error = "cannot decode image fingerprint: " + r.mount_path.string();
            return false;
        }
        PsxSha256Context ctx;
        psx_sha256_init(&ctx);
        uint8_t sector[2352];
        for (uint32_t lba = 0; lba < reader.GetSectorCount(); ++lba) {
            // A MODE1 track keeps user data only: its sectors count as the cooked image's.
            std::size_t bytes = sizeof sector;
            if (!reader.ReadRawSector(lba, sector)) {
                bytes = 2048;
                if (!reader.ReadSector(lba, sector)) {
                    if (error) *error = "cannot finish decoding image fingerprint: " + r.mount_path.string();
                    return false;
                }
            }
            psx_sha256_update(&ctx, sector, bytes);
        }
        psx_sha256_final(&ctx, d);
    } else {
        const PsxFileHashResult res = psx_sha256_file(r.data_path.string(), d);
        if (res != kPsxFileHashOk) {
            if (error)
                *error = std::string(res == kPsxFileHashOpenFailed ? "cannot fingerprint image: "
                                                                   : "cannot finish fingerprinting image: ") +
                         r.data_path.string();
            return false;
        }
    }
    digest = platform::text_hex(d, sizeof d);
    return true;
}

bool required_disc_content_matches(const fs::path& path, const std::vector<std::string>& hashes, std::string* error,
                                   const std::vector<std::string>& fingerprints) {
    if (hashes.empty() && fingerprints.empty()) return true;
    auto fail = [error](const std::string& text) {
        if (error) *error = text;
        return false;
    };
    // Runs before the digest check, so a wrong layout is refused without hashing the whole image.
    if (!fingerprints.empty()) {
        const char* kLayout =
            "Cannot verify the required original disc layout. Select the original supported disc image.";
        if (path.empty()) return fail(kLayout);
        PS1::ISOReader reader;
        uint8_t pvd[2048];
        // Sector 16 holds the primary volume descriptor: type 1, the identifier "CD001", then
        // version 1.
        if (!reader.Open(resolve_disc_path(path).mount_path.string()) || !reader.ReadSector(16, pvd) || pvd[0] != 1 ||
            std::memcmp(pvd + 1, "CD001", 5) != 0 || pvd[6] != 1)
            return fail(kLayout);
        const std::string fp = disc_toc_fingerprint(reader);
        if (std::find(fingerprints.begin(), fingerprints.end(), fp) == fingerprints.end())
            return fail("Unsupported disc layout. Use the original disc and track layout; apply changes through Mods.");
        if (hashes.empty()) return true;
    }
    const std::string lead = "Cannot verify the required original disc. ";
    if (path.empty()) return fail(lead + "Select the original supported disc image.");
    std::string digest, err;
    if (!disc_content_sha256(path, digest, &err))
        return fail(lead + (err.empty() ? "Select the original supported disc image." : err));
    // The comparison is exact, so accepted digests must be listed in lowercase hex.
    if (std::find(hashes.begin(), hashes.end(), digest) == hashes.end())
        return fail(
            "Unsupported disc image. Use the verified original disc; apply changes through Mods. Disc SHA-256: " +
            digest);
    return true;
}

}  // namespace KestrivelV4
