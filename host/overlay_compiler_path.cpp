/*
 * Turns a toolchain's compiler line into the path of the compiler, in one of two ways chosen by
 * whether compiler-store.sha256 exists. Without that file the line is simply resolved, and an
 * unusable one gives an empty path. With it, the line must point into a store named after the
 * digest; the store is locked, its checksum list is compared with the digest, and each listed file
 * is hashed, with a throw at the first mismatch. The lock comes before the hashing and is kept
 * afterwards.
 */
#include "host/overlay_compiler_path.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "platform/path_rules.h"
#include "psx/disc_digest.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kStorePrefix = "overlay-clang-";

// The store's lock, shared, held until the process ends.
int s_guard = -1;
fs::path s_guarded;  // the store s_guard holds

// Upper-case digits are refused because digests are compared as text with the lower-case output of
// sha256_hex.
bool lower_hex(const std::string& text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

std::string sha256_hex(const fs::path& file) {
    uint8_t digest[32];
    // The empty result for an unreadable file can never equal a 64-character digest, so callers
    // see it as a mismatch.
    if (!sha256_file(file.c_str(), digest)) return "";
    char hex[65];
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 64);
}

// A listed path: relative, normal, forward slashes, no "..", no backslash or colon.
bool clean_relative(const std::string& rel) {
    if (rel.empty() || rel.find('\\') != std::string::npos || rel.find(':') != std::string::npos) return false;
    const fs::path p(rel);
    if (p.has_root_name() && p.has_root_directory()) return false;
    if (p.lexically_normal().generic_string() != rel) return false;
    // Normalising keeps a leading "..", so "../x" passes the comparison above and is refused here.
    for (const fs::path& part : p)
        if (part == "..") return false;
    return true;
}

// A relative line is taken from the toolchain folder. Failure gives an empty path instead of a
// throw.
fs::path portable(const fs::path& toolchain, const std::string& line) {
    if (line.empty()) return {};
    fs::path p(line);
    if (!KestrivelV4::host_path_is_absolute(p)) p = toolchain / p;
    std::error_code ec;
    p = fs::absolute(p, ec).lexically_normal();
    if (ec) return {};
    return fs::is_regular_file(p, ec) ? p : fs::path();
}

}  // namespace

// Never returns, so the code after a failed check can rely on that check.
void fail_shared_compiler(const fs::path& path) {
    throw std::runtime_error("shared overlay compiler unavailable or corrupt: " + path.string() +
                             "; re-run the Oskeline with --repair-shared-toolchain, or rebuild as portable");
}

fs::path resolve_overlay_compiler_path(const fs::path& toolchain, const std::string& line) {
    const fs::path digest_file = toolchain / "compiler-store.sha256";
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still selects the strict branch.
    if (!fs::exists(fs::symlink_status(digest_file, ec))) return portable(toolchain, line);

    std::string digest;
    {
        std::ifstream in(digest_file, std::ios::binary);
        const uintmax_t size = fs::file_size(digest_file, ec);
        std::string second;
        // 65 bytes are 64 hex digits and a newline; the second getline must find nothing.
        if (!in || ec || size != 65 || !std::getline(in, digest) || !lower_hex(digest) || std::getline(in, second))
            fail_shared_compiler(digest_file);
    }
    const fs::path result(line);
    if (!KestrivelV4::host_path_is_absolute(result)) fail_shared_compiler(toolchain / "compiler.txt");
    if (result.filename() != "clang" || result.parent_path().filename() != "bin")
        fail_shared_compiler(toolchain / "compiler.txt");
    // Two steps up from bin/clang is the store, whose name must carry the digest.
    const fs::path store = result.parent_path().parent_path();
    if (store.filename() != kStorePrefix + digest) fail_shared_compiler(store);

    // The store in use is held for the rest of the process; another store resolved later is held
    // in its place.
    if (s_guard < 0 || s_guarded != store) {
        fs::path lock = store;
        lock += ".lock";
        // Close-on-exec keeps programs started later from inheriting the descriptor and holding
        // the lock after this process ends.
        const int fd = ::open(lock.c_str(), O_CREAT | O_RDONLY | O_CLOEXEC, 0644);
        if (fd < 0) fail_shared_compiler(lock);
        if (::flock(fd, LOCK_SH) != 0) {
            ::close(fd);
            fail_shared_compiler(lock);
        }
        // The old lock is let go only once the new one is held, so a failed attempt leaves it in
        // place.
        if (s_guard >= 0) ::close(s_guard);
        s_guard = fd;
        s_guarded = store;
    }

    const fs::path sums = store / "SHA256SUMS.txt";
    // The list is checked against the digest before any of its entries are used.
    if (sha256_hex(sums) != digest) fail_shared_compiler(sums);
    std::ifstream in(sums, std::ios::binary);
    if (!in) fail_shared_compiler(sums);
    std::string previous;
    bool has_previous = false, clang_listed = false;
    for (std::string entry; std::getline(in, entry);) {
        if (entry.size() <= 66 || entry[64] != ' ' || entry[65] != ' ' || !lower_hex(entry.substr(0, 64)))
            fail_shared_compiler(sums);
        const std::string rel = entry.substr(66);
        // Names must strictly ascend, which also rules out duplicates.
        if ((has_previous && !(previous < rel)) || !clean_relative(rel)) fail_shared_compiler(sums);
        previous = rel;
        has_previous = true;
        const fs::path file = store / rel;
        if (!fs::is_regular_file(file, ec)) fail_shared_compiler(file);
        if (sha256_hex(file) != entry.substr(0, 64)) fail_shared_compiler(file);
        if (rel == "bin/clang") clang_listed = true;
    }
    // bad() tells a read error from the normal end of the list. The compiler must be listed, or
    // the returned file would not have been hashed.
    if (in.bad() || !clang_listed) fail_shared_compiler(sums);
    return result;
}
