// Replay slots beside the save-state slots of the running game, the time-stamped names of power-on
// recordings, renaming and exporting. New files are always created exclusively, and a failed
// rename or export deletes what it began, so no half-written replay is left behind.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/input_file.h"
#include "psx/replay.h"
#include "psx/replay_file.h"
#include "psx/replay_host.h"

namespace {

// Slots are numbered 0 to 11 in code, and 01 to 12 in file names.
constexpr int kSlots = 12;
constexpr size_t kPiece = 65536;

bool exists(const char* path) {
    struct stat st {};
    return ::stat(path, &st) == 0;
}

// With O_EXCL the call fails with EEXIST when the name is taken, so checking and creating are one
// step. The file is readable and writable by its owner only.
int create_exclusive(const char* path) { return ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600); }

// Repeats because write may accept only part of the data. A result of zero or less counts as
// failure, which also keeps the loop from spinning without progress.
bool write_all(int fd, const void* data, size_t n) {
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (n) {
        const ssize_t w = ::write(fd, p, n);
        if (w <= 0) return false;
        p += w;
        n -= size_t(w);
    }
    return true;
}

// Copies exactly n bytes from f to fd.
bool copy_bytes(FILE* f, int fd, uint64_t n) {
    std::vector<uint8_t> buf(kPiece);
    while (n) {
        const size_t want = n < kPiece ? size_t(n) : kPiece;
        if (std::fread(buf.data(), 1, want, f) != want || !write_all(fd, buf.data(), want)) return false;
        n -= want;
    }
    return true;
}

bool copy_to_end(FILE* f, int fd) {
    std::vector<uint8_t> buf(kPiece);
    for (;;) {
        const size_t got = std::fread(buf.data(), 1, kPiece, f);
        if (got && !write_all(fd, buf.data(), got)) return false;
        // A short read means either end of file or an error, and ferror tells them apart. A file
        // of exactly 65536 bytes takes a second read that returns 0.
        if (got < kPiece) return !std::ferror(f);
    }
}

uint32_t le32(const uint8_t* p) { return input_route_le32(p); }
void put32(uint8_t* p, uint32_t v) { input_route_put_le32(p, v); }

// The limit counts bytes, not characters. Control characters are refused, while bytes from 0x80 up
// pass, so UTF-8 names are allowed.
bool name_ok(const char* name) {
    if (!name) return false;
    const size_t n = std::strlen(name);
    if (n == 0 || n > kReplayNameMax) return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p)
        if (*p < 0x20 || *p == 0x7F) return false;
    return true;
}

// The export name of a replay title: file-system safe, at most 96 characters.
std::string clean_export_name(const char* name) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p && out.size() < 96;) {
        // C2 B7 is the UTF-8 middle dot; it becomes a hyphen instead of the underscore used for
        // other non-ASCII characters.
        if (p[0] == 0xC2 && p[1] == 0xB7) {
            out += '-';
            p += 2;
        } else if (*p >= 0x80) {
            // The continuation bytes are skipped as well, so a character of several bytes gives
            // one underscore rather than one per byte.
            out += '_';
            ++p;
            while ((*p & 0xC0) == 0x80) ++p;
        } else if (*p < 0x20 || *p == 0x7F || std::strchr("<>:\"/\\|?*", *p)) {
            out += '_';
            ++p;
        } else {
            out += char(*p++);
        }
    }
    while (!out.empty() && (out.back() == ' ' || out.back() == '.')) out.pop_back();
    return out;
}

// Reduces a hint to a file name part of at most 48 characters. Leading dots and separators are
// dropped and runs of other characters become one underscore: "My Game (v1.0)" gives
// "My_Game_v1.0", and "../x" gives "x". A null hint, or one with nothing left, gives "replay".
std::string clean_hint(const char* hint) {
    std::string out;
    for (const char* p = hint ? hint : ""; *p && out.size() < 48; ++p) {
        const char c = *p;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
        if (keep) {
            out += c;
        } else if (c == '.') {
            if (!out.empty()) out += c;
        } else if (!out.empty() && out.back() != '_') {
            out += '_';
        }
    }
    while (!out.empty() && (out.back() == '_' || out.back() == '.')) out.pop_back();
    return out.empty() ? "replay" : out;
}

}  // namespace

int replay_session_slot_path(int slot, char* buffer, size_t size) {
    if (slot < 0 || slot >= kSlots || !buffer || !size) return 0;
    char folder[1024], base[1024];
    if (!g_replay_host.slot_base(folder, sizeof folder, base, sizeof base)) return 0;
    const int n = std::snprintf(buffer, size, "%s/%s_slot%02d.psxrpl", folder, base, slot + 1);
    // A path that was cut off counts as failure, so callers do not open or delete a wrong file.
    // The 1024 limit applies even to larger buffers.
    return n > 0 && size_t(n) < size && n < 1024 ? 1 : 0;
}

int replay_session_slot_exists(int slot) {
    char path[1024];
    if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
    FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    std::fclose(f);
    return 1;
}

// Returns the lowest slot whose file cannot be opened, or -1 when all twelve can.
int replay_session_next_free_slot() {
    for (int s = 0; s < kSlots; ++s)
        if (!replay_session_slot_exists(s)) return s;
    return -1;
}

int replay_session_delete_slot(int slot) {
    char path[1024];
    return replay_session_slot_path(slot, path, sizeof path) && ::unlink(path) == 0 ? 1 : 0;
}

// Puts "partial" before the extension, so "a/run.psxrpl" becomes "a/run.partial.psxrpl". A path
// without the extension simply gets the whole ending added.
int replay_session_partial_path(const char* path, char* buffer, size_t size) {
    if (!path || !*path || !buffer || !size) return 0;
    size_t len = std::strlen(path);
    if (len > 6 && std::strcmp(path + len - 7, ".psxrpl") == 0) len -= 7;
    const int n = std::snprintf(buffer, size, "%.*s.partial.psxrpl", int(len), path);
    return n > 0 && size_t(n) < size ? 1 : 0;
}

// Builds a path from the folder, the cleaned hint and the given time in UTC. Returns 1 with a name
// that was free when checked; nothing is created here.
int replay_session_boot_path(const char* folder, const char* hint, int64_t when, char* buffer, size_t size) {
    if (!folder || !*folder || !buffer || !size) return 0;
    const std::string name = clean_hint(hint);
    const time_t t = time_t(when);
    struct tm tm {};
    if (!gmtime_r(&t, &tm)) return 0;
    char stamp[32];
    if (!std::strftime(stamp, sizeof stamp, "%Y%m%dT%H%M%SZ", &tm)) return 0;
    // The first try has no suffix and the following ones add "-2" up to "-99". After that the call
    // gives up and returns 0.
    for (int attempt = 1; attempt <= 99; ++attempt) {
        char suffix[8] = "";
        if (attempt > 1) std::snprintf(suffix, sizeof suffix, "-%d", attempt);
        const int n = std::snprintf(buffer, size, "%s/%s-boot-%s%s.psxrpl", folder, name.c_str(), stamp, suffix);
        if (n <= 0 || size_t(n) >= size) return 0;
        char partial[1024];
        // The partial name must be free too, because a power-on recording replaces that file as it
        // runs and would destroy a copy left by an earlier one. A partial path that does not fit
        // also counts as taken.
        const bool partial_taken = !replay_session_partial_path(buffer, partial, sizeof partial) || exists(partial);
        if (!exists(buffer) && !partial_taken) return 1;
    }
    return 0;
}

// Returns 1 when the replay file can be read. The name and pixels outputs are both optional, and a
// missing or unreadable thumbnail leaves pixels unchanged without failing the call.
int replay_session_slot_info(int slot, char* name, size_t name_size, uint32_t* pixels) {
    char path[1024];
    if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
    InputRouteMeta meta;
    std::unique_ptr<ReplayFileInfo> info(new (std::nothrow) ReplayFileInfo);
    if (!info || replay_file_read_path(path, &meta, info.get())) return 0;
    if (name && name_size) std::snprintf(name, name_size, "%s", info->name);
    // Other sizes are skipped, because the loop below writes exactly 128 * 96 = 12288 pixels into
    // the caller's buffer.
    if (pixels && info->thumb_width == 128 && info->thumb_height == 96) {
        if (FILE* f = platform::open_input_file(path)) {
            std::vector<uint8_t> raw(4 * 128 * 96);
            if (fseeko(f, off_t(info->thumb_offset), SEEK_SET) == 0 && std::fread(raw.data(), 1, raw.size(), f) == raw.size())
                for (int i = 0; i < 128 * 96; ++i) pixels[i] = le32(raw.data() + 4 * i);
            std::fclose(f);
        }
    }
    return 1;
}

// Rewrites the file with a new name entry: header, the other extension entries, the new name, then
// the rest unchanged. It is allowed only while no session is active, and it works on a copy beside
// the original.
int replay_session_rename_slot(int slot, const char* name) {
    if (replay_session_state() != 0 || !name_ok(name)) return 0;
    char path[1024];
    if (!replay_session_slot_path(slot, path, sizeof path)) return 0;
    InputRouteMeta meta;
    std::unique_ptr<ReplayFileInfo> info(new (std::nothrow) ReplayFileInfo);
    if (!info || replay_file_read_path(path, &meta, info.get())) return 0;
    const std::string target = std::string(path) + ".rename";
    ::unlink(target.c_str());
    const int fd = create_exclusive(target.c_str());
    if (fd < 0) return 0;
    FILE* f = platform::open_input_file(path);
    bool ok = f != nullptr;
    uint8_t head[28];
    ok = ok && std::fread(head, 1, 28, f) == 28;
    // The last word of the 28-byte head is the length of the extension area that follows it; the
    // walk below stays within that length.
    const uint32_t ext = ok ? le32(head + 24) : 0;
    const uint32_t name_len = uint32_t(std::strlen(name));
    // Entries are walked once to size the new area, then copied without their name entries.
    uint64_t new_ext = ext;
    struct Entry {
        uint32_t tag, length;
        long at;
    };
    std::vector<Entry> entries;
    for (uint32_t left = ext; ok && left >= 8;) {
        uint8_t eh[8];
        const long at = std::ftell(f);
        ok = std::fread(eh, 1, 8, f) == 8;
        if (!ok) break;
        // Payloads are padded to a multiple of four, so a length of 5 takes 8 bytes after the
        // 8-byte entry header.
        const uint32_t tag = le32(eh), length = le32(eh + 4), padded = (length + 3u) & ~3u;
        entries.push_back(Entry{tag, length, at});
        if (tag == kReplayTagName) new_ext -= 8 + padded;
        ok = fseeko(f, off_t(padded), SEEK_CUR) == 0;
        left -= 8 + padded;
    }
    // Adds the new name entry, header and padding included. An area of 40 bytes with an old
    // 12-byte name loses 8 + 12 and leaves 20; a new 5-byte name adds 8 + 8, giving 36.
    new_ext += 8 + ((name_len + 3u) & ~3u);
    ok = ok && new_ext <= kInputRouteMaxExtension;
    if (ok) {
        put32(head + 24, uint32_t(new_ext));
        ok = write_all(fd, head, 28);
    }
    for (const Entry& e : entries) {
        if (!ok) break;
        if (e.tag == kReplayTagName) continue;
        ok = fseeko(f, off_t(e.at), SEEK_SET) == 0 && copy_bytes(f, fd, 8 + ((uint64_t(e.length) + 3) & ~uint64_t(3)));
    }
    if (ok) {
        // The buffer starts as zeros, so the padding after the name is zero. The length stored in
        // the entry is the real one, without padding.
        std::vector<uint8_t> entry(8 + ((name_len + 3u) & ~3u), 0);
        put32(entry.data(), kReplayTagName);
        put32(entry.data() + 4, name_len);
        std::memcpy(entry.data() + 8, name, name_len);
        ok = write_all(fd, entry.data(), entry.size());
    }
    ok = ok && fseeko(f, off_t(28) + off_t(ext), SEEK_SET) == 0 && copy_to_end(f, fd);
    if (f) std::fclose(f);
    // A write error may show up only at close, so a failed close makes the whole rename fail.
    if (::close(fd) != 0) ok = false;
    if (ok) {
        InputRouteMeta m2;
        std::unique_ptr<ReplayFileInfo> check(new (std::nothrow) ReplayFileInfo);
        // The new file is read back and its name compared before the original is touched, so a
        // copy that does not parse is discarded while the old replay still exists.
        ok = check && !replay_file_read_path(target.c_str(), &m2, check.get()) && std::strcmp(check->name, name) == 0;
    }
    ok = ok && ::unlink(path) == 0 && ::rename(target.c_str(), path) == 0;
    if (!ok) ::unlink(target.c_str());
    return ok ? 1 : 0;
}

// Copies a slot's replay into the export folder under its cleaned title, or under disc serial and
// local time when the title is missing or cleans to nothing. Writes the chosen path to the buffer.
int replay_session_export_slot(int slot, char* buffer, size_t size) {
    char path[1024];
    std::string cleaned;
    {
        char name[kReplayNameMax + 1] = "";
        if (replay_session_slot_info(slot, name, sizeof name, nullptr)) cleaned = clean_export_name(name);
    }
    if (slot < 0 || slot >= kSlots || !replay_session_slot_path(slot, path, sizeof path)) return 0;
    const char* dir = g_replay_host.export_dir();
    if (!dir || !*dir || !buffer || !size) return 0;
    ::mkdir(dir, 0755);
    const time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &tm);
    const char* serial = g_replay_host.disc_serial();
    // Tries the plain name first, then "-1" to "-99". Creating the file exclusively at each try
    // means an earlier export is not overwritten.
    for (int attempt = 0; attempt < 100; ++attempt) {
        char target[1024];
        int n;
        if (!cleaned.empty())
            n = attempt ? std::snprintf(target, sizeof target, "%s/%s-%d.psxrpl", dir, cleaned.c_str(), attempt)
                        : std::snprintf(target, sizeof target, "%s/%s.psxrpl", dir, cleaned.c_str());
        else
            n = attempt ? std::snprintf(target, sizeof target, "%s/%s-%s-%d.psxrpl", dir, serial, stamp, attempt)
                        : std::snprintf(target, sizeof target, "%s/%s-%s.psxrpl", dir, serial, stamp);
        if (n <= 0 || size_t(n) >= sizeof target) return 0;
        const int fd = create_exclusive(target);
        if (fd < 0) {
            // Only a taken name leads to another try. Any other error, such as a folder that
            // cannot be written to, would repeat for each name and ends the export.
            if (errno == EEXIST) continue;
            return 0;
        }
        FILE* f = platform::open_input_file(path);
        bool ok = f && copy_to_end(f, fd);
        if (f) std::fclose(f);
        if (::close(fd) != 0) ok = false;
        if (!ok) {
            ::unlink(target);
            return 0;
        }
        std::snprintf(buffer, size, "%s", target);
        return 1;
    }
    return 0;
}
