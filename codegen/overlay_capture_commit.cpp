// Committing a written capture: a copy in the content-addressed store, the capture file replaced
// when the snapshot is not older than the one it holds, then the history.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "codegen/overlay_capture_internal.h"
#include "platform/atomic_file.h"
#include "platform/log.h"

namespace {

// Commits a finished temporary capture: its content signature names a copy in the store, made
// unless an identical one is there, and the temporary file is then renamed over the capture file.
// A snapshot older than the latest committed one still reaches the store but leaves the capture
// file alone. Both steps run under the commit lock; the history is appended after its release and
// is given the store copy, because the temporary file is gone by then.
constexpr size_t kBlock = 65536;

// Gives a name that can be opened as a directory: "a.json" yields ".", "/a.json" yields "/" and
// "/x/a.json" yields "/x".
std::string folder_of(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// 1 identical, 0 different, -1 unreadable.
int same_bytes(const std::string& a, const std::string& b) {
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
    int result = fa && fb ? 1 : -1;
    // On the heap, not thread-local: static TLS is cleared for every thread the program starts.
    const std::unique_ptr<char[]> ba(new char[kBlock]), bb(new char[kBlock]);
    while (result == 1) {
        const size_t na = std::fread(ba.get(), 1, kBlock, fa);
        const size_t nb = std::fread(bb.get(), 1, kBlock, fb);
        // fread comes up short only at the end or on an error, so unequal counts mean unequal
        // lengths.
        if (na != nb || std::memcmp(ba.get(), bb.get(), na) != 0) result = 0;
        // Comes after the comparison because a failed read can look like a difference.
        if (std::ferror(fa) || std::ferror(fb)) result = -1;
        if (na == 0) break;
    }
    if (fa) std::fclose(fa);
    if (fb) std::fclose(fb);
    return result;
}

}  // namespace

std::string capture_step_text(const char* step) {
    // Saved before any other call can change errno; callers must likewise come here straight after
    // the failing step.
    const int e = errno;
    char text[200];
    std::snprintf(text, sizeof text, "%s: errno %d (%s)", step, e, std::strerror(e));
    return text;
}

// Returns 0 or a nonzero errno value. Syncing the folder makes the new name itself last through a
// crash; a failure there is not reported, as the rename has already taken effect.
int capture_rename_durably(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return errno ? errno : EIO;
    const int dir = open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
    return 0;
}

// Returns an empty string on success, else the first failure as text. dst appears only by renaming
// a complete, synced temp file, so a reader never meets half a copy. temp must be on the same file
// system as dst.
std::string capture_copy_file_durably(const std::string& src, const std::string& dst, const std::string& temp) {
    FILE* in = std::fopen(src.c_str(), "rb");
    if (!in) return capture_step_text("open the snapshot to copy it");
    std::string failure;
    FILE* out = std::fopen(temp.c_str(), "wb");
    const bool created = out != nullptr;
    if (!out) failure = capture_step_text("create the history temp file");
    const std::unique_ptr<char[]> block(new char[kBlock]);
    while (failure.empty()) {
        const size_t n = std::fread(block.get(), 1, kBlock, in);
        if (n == 0) {
            if (std::ferror(in)) failure = capture_step_text("read the snapshot to copy it");
            break;
        }
        if (std::fwrite(block.get(), 1, n, out) != n) failure = capture_step_text("write the history temp file");
    }
    std::fclose(in);
    if (out) {
        // fflush must come first: fsync covers only what has left the stdio buffer.
        if (failure.empty() && (std::fflush(out) != 0 || fsync(fileno(out)) != 0))
            failure = capture_step_text("flush the history temp file");
        if (std::fclose(out) != 0 && failure.empty()) failure = capture_step_text("close the history temp file");
    }
    if (failure.empty()) {
        if (const int e = capture_rename_durably(temp, dst)) {
            // capture_step_text reads errno, so the returned code is put back there.
            errno = e;
            failure = capture_step_text("rename the history temp file into place");
        }
    }
    if (!failure.empty() && created) std::remove(temp.c_str());
    return failure;
}

// Takes over temp, which is renamed or removed on each return path. The result tells whether the
// store has the snapshot: a failed replacement of the capture file is logged but still returns the
// signature.
uint64_t capture_commit_temp(const std::string& temp, const char* reason, uint64_t sequence) {
    const uint64_t signature = capture_file_signature(temp.c_str());
    if (signature == 0) {
        std::remove(temp.c_str());
        return 0;
    }
    char sig[17];
    std::snprintf(sig, sizeof sig, "%016" PRIX64, signature);
    const long temp_number = long(sequence);
    bool stored = false;
    std::string store_name;
    {
        std::lock_guard<std::mutex> lock(*g_capture.commit_lock);
        const std::string store = g_capture.path + ".d";
        // The result is ignored because the folder usually exists; a real failure shows up when
        // the copy is made.
        mkdir(store.c_str(), 0777);
        // Equal signatures do not prove equal contents. If the plain name holds other or
        // unreadable bytes, "-1" is tried, then "-2", until a name is free or its file matches.
        for (unsigned n = 0;; ++n) {
            store_name = store + "/" + sig + (n ? "-" + std::to_string(n) : "") + ".json";
            if (!exists(store_name)) break;
            if (same_bytes(store_name, temp) == 1) {
                stored = true;
                break;
            }
        }
        if (!stored) {
            const std::string failure = capture_copy_file_durably(temp, store_name, platform::temp_file_name(store_name, temp_number));
            if (failure.empty()) {
                stored = true;
            } else {
                platform::log_error("ERROR: additive capture history write failed: %s [%s]", store_name.c_str(),
                                    failure.c_str());
            }
        }
        // With 7 committed, a late 6 is dropped here, while its store copy remains.
        if (sequence < g_capture.latest_committed) {
            std::remove(temp.c_str());
        } else if (const int e = capture_rename_durably(temp, g_capture.path)) {
            errno = e;
            const std::string step = capture_step_text("replace the latest file");
            std::remove(temp.c_str());
            platform::log_error("ERROR: latest capture write failed: %s [%s]", g_capture.path.c_str(), step.c_str());
        } else {
            g_capture.latest_committed = sequence;
        }
    }
    if (!stored) return 0;
    if (capture_history_enabled()) capture_history_append(store_name, reason, signature);
    return signature;
}
