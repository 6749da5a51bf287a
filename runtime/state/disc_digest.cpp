// Disc digests and their cache. Hashing a whole disc image takes seconds, so each digest is kept as
// one appended line keyed by size, modification time and a quick hash of the file's ends; a cancelled
// hash writes no line, so an interrupted prefetch never leaves a wrong entry behind.
#include "psx/disc_digest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/input_file.h"
#include "psx/checksum.h"

namespace {

// Computes SHA-256 digests of disc images and remembers them in a tab-separated text cache. A
// cached request takes the file's size and time, hashes its ends into a short key, scans the
// cache, and on a miss hashes the whole file and appends the result. A cue sheet gets a chained
// digest over the sheet and its tracks, each hashed by the same cached or uncached route. The
// cache path and the cancel flag are shared state; with no path set, the cache is bypassed.
constexpr size_t kChunk = 1048576;
constexpr size_t kQuick = 65536;
constexpr size_t kMaxSheet = 1048576;

char s_cache_path[1024] = "";
std::atomic<int> s_cancel{0};

void hex(const uint8_t* bytes, size_t n, char* out) {
    static const char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < n; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * n] = '\0';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Treats a backslash and a slash as the same character, so "discs\a.bin" finds a line stored as
// "discs/a.bin". Letter case still counts.
bool same_path(const char* a, const char* b) {
    for (;; ++a, ++b) {
        const char x = *a == '\\' ? '/' : *a, y = *b == '\\' ? '/' : *b;
        if (x != y) return false;
        if (!x) return true;
    }
}

// Hashes the first and last 65536 bytes and keeps 8 digest bytes as 16 hex digits. A file of 65536
// bytes or less is hashed whole. At 100000 bytes the tail starts at 34464, so the two pieces
// overlap, which does no harm to a key.
bool quick_key(const char* path, uint64_t size, char key[17]) {
    FILE* f = platform::open_input_file(path);
    if (!f) return false;
    // Not cleared first (here and in sha256_file): only what a read fills is touched.
    const std::unique_ptr<uint8_t[]> buf(new uint8_t[2 * kQuick]);
    size_t n = std::fread(buf.get(), 1, kQuick, f);
    // The read must match the size the caller got from stat; a file that has shrunk since then
    // yields no key.
    bool ok = n == (size < kQuick ? size : kQuick);
    if (ok && size > kQuick) {
        ok = fseeko(f, off_t(size - kQuick), SEEK_SET) == 0 && std::fread(buf.get() + n, 1, kQuick, f) == kQuick;
        n += kQuick;
    }
    std::fclose(f);
    if (!ok) return false;
    uint8_t d[32];
    psx_sha256_compute(buf.get(), n, d);
    hex(d, 8, key);
    return true;
}

// Setting bit 0x20 folds case, and the range test keeps non-letters out: '@' and '`' would
// otherwise compare equal. A NUL never matches, which stops starts_ci at the end of a short
// string.
bool ascii_ieq(char a, char b) { return (a | 0x20) == (b | 0x20) && ((a | 0x20) >= 'a' && (a | 0x20) <= 'z'); }

bool starts_ci(const char* s, const char* word) {
    for (; *word; ++s, ++word)
        if (!ascii_ieq(*s, *word)) return false;
    return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f'; }

}  // namespace

void disc_digest_cache_set_path(const char* path) { std::snprintf(s_cache_path, sizeof s_cache_path, "%s", path ? path : ""); }

// The flag stays raised until this is called with zero. No hash clears it, so sha256_file keeps
// failing while it is set.
void disc_digest_cache_cancel(int flag) { s_cancel.store(flag ? 1 : 0); }
int disc_digest_cache_cancelled() { return s_cancel.load(); }

// The cancel flag is polled before each chunk, and a cancelled hash returns 0 just like a read
// error. The digest is written only on success.
int sha256_file(const char* path, uint8_t digest[32]) {
    FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    const std::unique_ptr<uint8_t[]> buf(new uint8_t[kChunk]);
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    bool ok = true;
    for (;;) {
        if (s_cancel.load()) {
            ok = false;
            break;
        }
        const size_t n = std::fread(buf.get(), 1, kChunk, f);
        if (n) psx_sha256_update(&ctx, buf.get(), n);
        // A short read means the end or an error, and ferror tells them apart. A file that is an
        // exact multiple of the chunk size takes one more read, which returns 0 bytes.
        if (n < kChunk) {
            ok = !std::ferror(f);
            break;
        }
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) return 0;
    psx_sha256_final(&ctx, digest);
    return 1;
}

int disc_digest_full_sha256(const char* path, uint8_t digest[32]) {
    if (!path || !*path) return 0;
    return sha256_file(path, digest);
}

// Reads to the end of the cache instead of stopping at the first match, so the line appended last
// wins.
int cache_lookup(const char* path, uint64_t size, int64_t mtime, const char* key, uint8_t digest[32]) {
    if (!s_cache_path[0]) return 0;
    FILE* f = platform::open_input_file(s_cache_path);
    if (!f) return 0;
    char line[1152];
    int found = 0;
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = '\0';
        unsigned long long s = 0;
        long long t = 0;
        char k[17] = "", d[65] = "";
        int used = 0;
        // sscanf does not count %n in its result, so a full line gives 4, and used is then the
        // offset where the path begins.
        if (std::sscanf(line, "%llu\t%lld\t%16[0-9a-f]\t%64[0-9a-f]\t%n", &s, &t, k, d, &used) < 4 || used == 0) continue;
        if (s != size || t != mtime || std::strcmp(k, key) != 0 || std::strlen(d) != 64) continue;
        if (!same_path(line + used, path)) continue;
        for (int i = 0; i < 32; ++i) digest[i] = uint8_t(hex_value(d[2 * i]) << 4 | hex_value(d[2 * i + 1]));
        found = 1;
    }
    std::fclose(f);
    return found;
}

int disc_digest_cache_sha256(const char* path, uint8_t digest[32]) {
    if (!path || !*path) return 0;
    if (!s_cache_path[0]) return sha256_file(path, digest);
    struct stat st {};
    if (::stat(path, &st) != 0) return 0;
    const uint64_t size = uint64_t(st.st_size);
    const int64_t mtime = int64_t(st.st_mtime);
    char key[17];
    if (!quick_key(path, size, key)) return 0;
    if (cache_lookup(path, size, mtime, key, digest)) return 1;
    if (!sha256_file(path, digest)) return 0;
    char d[65];
    hex(digest, 32, d);
    char head[96];
    std::snprintf(head, sizeof head, "%llu\t%lld\t%s\t", static_cast<unsigned long long>(size),
                  static_cast<long long>(mtime), key);
    // The field order must match the sscanf pattern in cache_lookup. The path comes last because
    // it may contain spaces.
    const std::string line = std::string(head) + d + "\t" + path + "\n";
    // One write of the whole line; a short one (a full disk) is cut off again, so that the cache
    // never holds half a line.
    const int fd = ::open(s_cache_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    // The digest is already known here, so a cache that cannot be opened or written costs only a
    // new hash next time; the call still returns 1.
    if (fd >= 0) {
        struct stat before {};
        const bool sized = ::fstat(fd, &before) == 0;
        const ssize_t n = ::write(fd, line.data(), line.size());
        // A cut that fails too leaves a last line the reader skips as unreadable.
        const int cut = n != ssize_t(line.size()) && sized ? ::ftruncate(fd, before.st_size) : 0;
        (void)cut;
        ::close(fd);
    }
    return 1;
}

// Returns null on success, else a fault text. Kind 2 is the digest of the file itself, kind 1 the
// chained digest of a cue sheet; both outputs are written only on success.
const char* disc_digest_of(const char* image, uint32_t* kind, uint8_t digest[32], int use_cache) {
    if (!image || !*image) return "no disc is mounted";
    auto hash = [use_cache](const char* p, uint8_t* d) {
        return use_cache ? disc_digest_cache_sha256(p, d) : disc_digest_full_sha256(p, d);
    };
    uint8_t own[32];
    if (!hash(image, own)) return "cannot read the disc image";
    const size_t len = std::strlen(image);
    const bool cue = len >= 4 && image[len - 4] == '.' && starts_ci(image + len - 3, "cue");
    if (!cue) {
        *kind = 2;
        std::memcpy(digest, own, 32);
        return nullptr;
    }
    FILE* f = platform::open_input_file(image);
    if (!f) return "cannot read the cue sheet";
    std::string sheet;
    bool ok = fseeko(f, 0, SEEK_END) == 0;
    const int64_t size = ok ? ftello(f) : -1;
    ok = ok && size >= 0 && uint64_t(size) <= kMaxSheet && fseeko(f, 0, SEEK_SET) == 0;
    if (ok) {
        sheet.resize(size_t(size));
        ok = std::fread(sheet.data(), 1, sheet.size(), f) == sheet.size();
    }
    std::fclose(f);
    if (!ok) return "cannot read the cue sheet";

    PsxSha256Context chain;
    psx_sha256_init(&chain);
    char text[65];
    hex(own, 32, text);
    // The chain hashes hex text, not raw digests: the sheet's 64 digits, then a newline and 64
    // digits for each track in sheet order. Two tracks make 64 + 65 + 65 = 194 bytes.
    psx_sha256_update(&chain, text, 64);
    // Keeps the trailing separator, so "discs/game.cue" gives "discs/". A bare file name gives an
    // empty folder, and the tracks are then opened relative to the working directory.
    const std::string folder = [&] {
        const std::string p(image);
        const size_t at = p.find_last_of("/\\");
        return at == std::string::npos ? std::string() : p.substr(0, at + 1);
    }();
    // A UTF-8 byte order mark would hide a FILE keyword on the first line.
    size_t pos = sheet.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    int tracks = 0;
    while (pos < sheet.size()) {
        size_t end = sheet.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = sheet.size();
        std::string line = sheet.substr(pos, end - pos);
        // Only one line-end byte is passed over. With CRLF the leftover byte makes an empty line,
        // which the FILE test ignores.
        pos = end + 1;
        const char* s = line.c_str();
        while (is_space(*s)) ++s;
        if (!starts_ci(s, "FILE")) continue;
        // A letter, digit or underscore here means a longer word that merely begins with FILE, so
        // the line is ignored. After this test a malformed FILE line is a fault.
        const char next = s[4];
        if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || (next >= '0' && next <= '9') || next == '_')
            continue;
        const char* bad = "cue FILE line is not a quoted BINARY track";
        s += 4;
        if (!is_space(*s)) return bad;
        while (is_space(*s)) ++s;
        if (*s != '"') return bad;
        const char* name = ++s;
        while (*s && *s != '"') ++s;
        if (*s != '"' || s == name || size_t(s - name) > 4095) return bad;
        const std::string track_name(name, size_t(s - name));
        ++s;
        if (!is_space(*s)) return bad;
        while (is_space(*s)) ++s;
        if (!starts_ci(s, "BINARY")) return bad;
        s += 6;
        while (is_space(*s)) ++s;
        if (*s) return bad;
        const std::string track = folder + track_name;
        if (track.size() >= 4096) return "cue track path too long";
        uint8_t d[32];
        if (!hash(track.c_str(), d)) return "cannot read a cue track";
        hex(d, 32, text);
        psx_sha256_update(&chain, "\n", 1);
        psx_sha256_update(&chain, text, 64);
        ++tracks;
    }
    // Without this, a sheet with no FILE line would get a digest that covers no track data.
    if (tracks == 0) return "cue sheet has no tracks";
    psx_sha256_final(&chain, digest);
    *kind = 1;
    return nullptr;
}
