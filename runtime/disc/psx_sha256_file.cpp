/*
 * Computes the SHA-256 of a regular file, first through the Linux kernel's AF_ALG sockets and, if
 * those are unavailable or fail, again from the start with the built-in code. stream_file feeds
 * the pieces to either hash through a sink, so both passes read in the same way and share one
 * buffer. A failure to read the file ends the call without a second try. The two atomics, shared
 * by all threads, hold the switch that turns the kernel route off and the route that last
 * succeeded.
 */
#include <errno.h>
#include <fcntl.h>
#include <linux/if_alg.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <vector>

#include "psx/checksum.h"
#include "psx/sha256_file.h"

namespace {

constexpr std::size_t kPiece = 1024 * 1024;

std::atomic<bool> g_force_builtin{false};
std::atomic<bool> g_last_native{false};

// The kernel crypto API's "sha256" hash: a bound algorithm socket (the provider) and an
// accepted operation socket (the hash object). Closed object first, provider second.
struct NativeHash {
    int provider = -1;
    int object = -1;

    // A failure at any step may leave one or both sockets open; the destructor closes whatever was
    // reached.
    bool open() {
        if (g_force_builtin.load()) return false;
        provider = socket(AF_ALG, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
        if (provider < 0) return false;
        sockaddr_alg sa{};
        sa.salg_family = AF_ALG;
        std::strcpy(reinterpret_cast<char*>(sa.salg_type), "hash");
        std::strcpy(reinterpret_cast<char*>(sa.salg_name), "sha256");
        if (bind(provider, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return false;
        object = accept4(provider, nullptr, nullptr, SOCK_CLOEXEC);
        return object >= 0;
    }
    bool update(const uint8_t* data, std::size_t n) {
        while (n > 0) {
            // MSG_MORE tells the kernel that the message goes on, so the hash is not finished yet.
            // A send may take fewer bytes than offered, hence the loop.
            const ssize_t w = send(object, data, n, MSG_MORE);
            if (w < 0) {
                if (errno == EINTR) continue;
                return false;
            }
            data += w;
            n -= std::size_t(w);
        }
        return true;
    }
    bool finish(uint8_t out[32]) {
        // An empty send without MSG_MORE ends the message; for an empty file it is the only send.
        if (send(object, nullptr, 0, 0) < 0) return false;
        std::size_t got = 0;
        while (got < 32) {
            const ssize_t r = read(object, out + got, 32 - got);
            if (r < 0 && errno == EINTR) continue;
            // An end of data before all 32 bytes have arrived counts as a failure, not as a short
            // digest.
            if (r <= 0) return false;
            got += std::size_t(r);
        }
        return true;
    }
    ~NativeHash() {
        if (object >= 0) close(object);
        if (provider >= 0) close(provider);
    }
};

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

enum class ReadEnd { kEof, kError };

// Feeds the whole file from offset 0 into sink in 1 MiB pieces; kError on a hard read error
// or when the sink refuses a piece (*sink_failed tells which).
template <typename Sink>
ReadEnd stream_file(int fd, std::vector<uint8_t>& buf, Sink&& sink, bool* sink_failed) {
    *sink_failed = false;
    for (;;) {
        const ssize_t r = read(fd, buf.data(), buf.size());
        if (r < 0) {
            if (errno == EINTR) continue;
            return ReadEnd::kError;
        }
        if (r == 0) return ReadEnd::kEof;
        if (!sink(buf.data(), std::size_t(r))) {
            *sink_failed = true;
            return ReadEnd::kError;
        }
    }
}

}  // namespace

// The switch is looked at only when a kernel hash is opened, so a hash already under way is not
// affected.
void psx_sha256_file_force_builtin(bool force) { g_force_builtin.store(force); }
bool psx_sha256_file_last_used_native() { return g_last_native.load(); }

PsxFileHashResult psx_sha256_file(const std::string& path, uint8_t digest[32]) {
    Fd file;
    // Non-blocking so that a FIFO cannot hold the open; only a regular file is hashed (a folder
    // opens on this platform, and a device never ends).
    file.fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (file.fd < 0) return kPsxFileHashOpenFailed;
    struct stat st;
    // Checking the open descriptor instead of the path ensures that the file examined is the file
    // read.
    if (fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode)) return kPsxFileHashOpenFailed;

    std::vector<uint8_t> buf(kPiece);
    {
        // This block ends the kernel hash's lifetime, so its sockets are closed before the
        // built-in pass starts.
        NativeHash native;
        if (native.open()) {
            bool sink_failed = false;
            const ReadEnd end = stream_file(
                file.fd, buf, [&](const uint8_t* p, std::size_t n) { return native.update(p, n); }, &sink_failed);
            if (end == ReadEnd::kEof) {
                // The result goes to a local buffer first, so a failed finish leaves digest
                // untouched.
                uint8_t out[32];
                if (native.finish(out)) {
                    std::memcpy(digest, out, 32);
                    g_last_native.store(true);
                    return kPsxFileHashOk;
                }
            } else if (!sink_failed) {
                // The file itself could not be read. A refused piece or a failed finish instead
                // falls through to the built-in pass.
                return kPsxFileHashReadFailed;
            }
        }
    }

    // The kernel pass may have moved the file offset; without the rewind the built-in hash would
    // miss those bytes.
    if (lseek(file.fd, 0, SEEK_SET) != 0) return kPsxFileHashReadFailed;
    PsxSha256Context ctx;
    psx_sha256_init(&ctx);
    bool sink_failed = false;
    const ReadEnd end = stream_file(
        file.fd, buf,
        [&](const uint8_t* p, std::size_t n) {
            psx_sha256_update(&ctx, p, n);
            return true;
        },
        &sink_failed);
    if (end != ReadEnd::kEof) return kPsxFileHashReadFailed;
    psx_sha256_final(&ctx, digest);
    // Both routes record themselves only on success, so a failed call leaves the earlier answer in
    // place.
    g_last_native.store(false);
    return kPsxFileHashOk;
}
