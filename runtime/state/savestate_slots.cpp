// Save-state slot files: the per-BIOS folder under the save root, the slot names with their disc
// and mod-content scopes, the one-time move of older unscoped files into per-BIOS folders, and
// raw slot reads and writes.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netplay/netplay_session.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "psx/boot_state.h"
#include "psx/rewind.h"
#include "psx/savestate.h"
#include "runtime/state/savestate_internal.h"

namespace {

// The limit counts characters without the terminator, so a kNameMax buffer holds the longest
// accepted name of 599 plus its null.
constexpr size_t kNameMax = 600;  // names of 600 characters or more refuse the operation
// 16 MiB; savestate_read_slot refuses larger files before allocating.
constexpr size_t kMaxSlotRead = 16777216;
const char* const kMarkerName = ".pst_bios_isolated";

SavestateConfig s_cfg{0, 0, 0, 0, 1, 0};
char s_root[512] = {0};
char s_bios_token[32] = {0};
uint32_t s_openbios_wordsum = 0;
char s_dir[512] = {0};
int32_t s_disc_roster[8];
int s_disc_roster_count = 0;
int s_cross_disc_off = 0;
char s_content_token[72] = {0};

void copy_text(char* out, size_t size, const char* text) { std::snprintf(out, size, "%s", text ? text : ""); }

// Stops at one character, so a root of "/" survives.
void strip_trailing_separators(char* path) {
    size_t n = std::strlen(path);
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == '\\')) path[--n] = '\0';
}

// Succeeds for regular files only; a directory with a slot's name counts as absent. Either output
// may be null.
bool file_size(const char* path, int64_t* size, int64_t* mtime) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (size) *size = st.st_size;
    if (mtime) *mtime = int64_t(st.st_mtime);
    return true;
}

// A zero-length file counts as no state, so a slot holding one is treated as empty.
bool non_empty_file(const char* path, int64_t* mtime) {
    int64_t size = 0;
    return file_size(path, &size, mtime) && size > 0;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// "state_" + 1..8 hex digits + "_slot" + two digits + ".pst", nothing else.
bool legacy_name(const char* name) {
    if (std::strncmp(name, "state_", 6) != 0) return false;
    const char* p = name + 6;
    int digits = 0;
    while (is_hex(*p) && digits < 9) ++p, ++digits;
    if (digits < 1 || digits > 8) return false;
    if (std::strncmp(p, "_slot", 5) != 0) return false;
    p += 5;
    if (!(p[0] >= '0' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9')) return false;
    return std::strcmp(p + 2, ".pst") == 0;
}

// Moves from to to unless to exists.
bool move_no_replace(const std::string& from, const std::string& to) {
#ifdef SYS_renameat2
    // Renames in one step and fails if the target exists. Errors other than EEXIST, such as a
    // filesystem without this flag, fall through to link.
    if (::syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
#endif
    // link also refuses an existing target, so a state there is never overwritten. If the unlink
    // then fails, both names remain and the move counts as skipped.
    if (::link(from.c_str(), to.c_str()) != 0) return false;
    return ::unlink(from.c_str()) == 0;
}

void write_marker(int moved, int skipped) {
    char text[96];
    std::snprintf(text, sizeof text, "kestrivel-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
    std::string error;
    if (!platform::atomic_write_file(std::string(s_root) + "/" + kMarkerName, text, error))
        platform::log_raw("savestate: cannot write the migration marker: %s\n", error.c_str());
}

void migrate_legacy_pst_by_bios(uint32_t openbios_wordsum) {
    if (!s_root[0]) return;
    const std::string root = s_root;
    // The marker alone decides whether the move has run. Deleting it makes the next configure with
    // a BIOS token scan the root again.
    if (::access((root + "/" + kMarkerName).c_str(), F_OK) == 0) return;
    savestate_ensure_dir(s_root);
    DIR* dir = ::opendir(s_root);
    // No marker is written when the folder can't be opened, so a later configure tries again.
    if (!dir) return;
    int listed = 0, moved = 0, skipped = 0;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        const size_t len = std::strlen(name);
        // Ten is the combined length of "state_" and ".pst", which keeps the prefix and the
        // extension from overlapping.
        if (std::strncmp(name, "state_", 6) != 0 || len < 10 || std::strcmp(name + len - 4, ".pst") != 0) continue;
        ++listed;
        const std::string from = root + "/" + name;
        struct stat st {};
        // Files rejected here stay in place and count as neither moved nor skipped, though they
        // were listed.
        if (::stat(from.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || !legacy_name(name)) continue;
        uint32_t head[3] = {0, 0, 0};
        size_t got = 0;
        if (FILE* f = platform::open_input_file(from.c_str())) {
            got = std::fread(head, 1, sizeof head, f);
            std::fclose(f);
        }
        // Needs all 12 bytes, the magic, one of two accepted second words, and a third word equal
        // to a nonzero OpenBIOS sum. Anything else, including an unreadable or short file, goes to
        // the scph1001 folder.
        const bool openbios = got == 12 && head[0] == kBootStateMagic && (head[1] == 17 || head[1] == 18) &&
                              openbios_wordsum != 0 && head[2] == openbios_wordsum;
        const std::string folder = root + "/" + (openbios ? "openbios" : "scph1001");
        savestate_ensure_dir(folder.c_str());
        if (move_no_replace(from, folder + "/" + name))
            ++moved;
        else
            ++skipped;
    }
    ::closedir(dir);
    if (listed == 0) {
        write_marker(0, 0);
        return;
    }
    // Written even when files were skipped, so a name clash is not retried at every start.
    write_marker(moved, skipped);
    if (moved || skipped)
        platform::log_raw_stdout(
            "kestrivel: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s\n", moved,
            skipped, s_root);
}

// Only counts and logs; no file is changed. A name counts as scoped when "_disc" is followed by a
// digit.
void note_unscoped_legacy_states() {
    DIR* dir = ::opendir(s_dir);
    if (!dir) return;
    int count = 0;
    while (dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        const size_t len = std::strlen(name);
        if (std::strncmp(name, "state_", 6) != 0 || len < 10 || std::strcmp(name + len - 4, ".pst") != 0) continue;
        const char* disc = std::strstr(name, "_disc");
        if (disc && disc[5] >= '0' && disc[5] <= '9') continue;
        ++count;
    }
    ::closedir(dir);
    if (count > 0)
        platform::log_raw_stdout(
            "kestrivel: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which "
            "disc they were taken on, so rename with the disc token to use one.\n",
            count, s_dir);
}

// The disc whose file of the slot is to be used: the mounted disc's when it exists, else the
// newest of the roster's other discs when cross-disc states are allowed; -1 when none.
int32_t resolve_disc(int slot, int64_t* out_mtime) {
    char path[kNameMax];
    const int32_t mounted = s_cfg.disc_number;
    if (mounted <= 0) {
        if (savestate_slot_file(slot, 0, "pst", path, sizeof path) && non_empty_file(path, out_mtime)) return 0;
        return -1;
    }
    if (savestate_slot_file(slot, mounted, "pst", path, sizeof path) && non_empty_file(path, out_mtime)) return mounted;
    // Netplay turns the fallback off, so during a match only the mounted disc's own file is
    // considered.
    if (s_cross_disc_off || psx_netplay_active() || s_disc_roster_count == 0) return -1;
    int32_t best = -1;
    int64_t best_time = 0;
    for (int i = 0; i < s_disc_roster_count; ++i) {
        const int32_t disc = s_disc_roster[i];
        if (disc == mounted) continue;
        int64_t t = 0;
        if (!savestate_slot_file(slot, disc, "pst", path, sizeof path) || !non_empty_file(path, &t)) continue;
        // With disc 1 mounted and no file for it, times of 100 for disc 2 and 250 for disc 3 pick
        // disc 3. On equal times the earlier roster entry stays. The best < 0 test takes the first
        // file found whatever its time.
        if (best < 0 || t > best_time) {
            best = disc;
            best_time = t;
        }
    }
    if (best >= 0 && out_mtime) *out_mtime = best_time;
    return best;
}

}  // namespace

const SavestateConfig& savestate_config() { return s_cfg; }

// Returns the number of bytes read, which is 0 both for a file that can't be opened and for an
// empty one.
size_t savestate_read_head(const char* path, uint8_t* out, size_t size) {
    size_t got = 0;
    if (FILE* f = platform::open_input_file(path)) {
        got = std::fread(out, 1, size, f);
        std::fclose(f);
    }
    return got;
}

// Creates each parent in turn by cutting the copied path at its separators. mkdir results are
// ignored, as most parents normally exist already; a real failure shows up when a file is opened
// later.
void savestate_ensure_dir(const char* path) {
    if (!path || !*path) return;
    char copy[512];
    copy_text(copy, sizeof copy, path);
    strip_trailing_separators(copy);
    // Starts past the first character, so an absolute path doesn't try to create an empty name.
    for (char* p = copy + 1; *p; ++p) {
        if (*p != '/' && *p != '\\') continue;
        const char keep = *p;
        *p = '\0';
        ::mkdir(copy, 0777);
        *p = keep;
    }
    ::mkdir(copy, 0777);
}

int savestate_configured() { return s_cfg.configured ? 1 : 0; }

// The gate for slot names. Once the content scope is invalid, savestate_slot_file builds no path,
// so reads and writes stop as well as queued requests.
int savestate_slot_usable(int slot) {
    return s_cfg.configured && s_cfg.content_scope_valid && slot >= 0 && slot <= kSavestateQuickSlot ? 1 : 0;
}

// Entry word 80010000, disc 2, no content token and slot 3 give "state_80010000_disc2_slot03.pst"
// under s_dir; the quick slot ends in "_quick.pst". A disc of 0 leaves out the disc part. On
// failure the buffer holds an empty string, unless it was null or had no size.
int savestate_slot_file(int slot, int32_t disc, const char* ext, char* buffer, size_t size) {
    if (!buffer || size == 0) return 0;
    buffer[0] = '\0';
    if (!savestate_slot_usable(slot) || !ext) return 0;
    char disc_part[24] = {0};
    if (disc > 0) std::snprintf(disc_part, sizeof disc_part, "_disc%d", int(disc));
    char name[kNameMax + 8];
    const char* sep = s_dir[0] ? "/" : "";
    int n;
    if (slot == kSavestateQuickSlot)
        n = std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_quick.%s", s_dir, sep, s_cfg.entry_pc, disc_part,
                          s_content_token, ext);
    else
        n = std::snprintf(name, sizeof name, "%s%sstate_%08X%s%s_slot%02d.%s", s_dir, sep, s_cfg.entry_pc, disc_part,
                          s_content_token, slot, ext);
    // A name that doesn't fit is refused whole, since a shortened one could point at a different
    // file.
    if (n < 0 || size_t(n) >= kNameMax || size_t(n) >= size) return 0;
    std::memcpy(buffer, name, size_t(n) + 1);
    return 1;
}

void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_word, const char* bios_token,
                         uint32_t openbios_wordsum) {
    s_cfg.configured = 1;
    s_cfg.bios_checksum = bios_checksum;
    s_cfg.entry_pc = entry_word;
    // Without a root the states still count as configured, and slot names become relative to the
    // working directory.
    if (!root || !*root) {
        s_dir[0] = '\0';
        return;
    }
    if (bios_token && *bios_token) {
        // s_root must be filled before the migration, which scans it and returns at once when it
        // is empty.
        copy_text(s_root, sizeof s_root, root);
        strip_trailing_separators(s_root);
        copy_text(s_bios_token, sizeof s_bios_token, bios_token);
        s_openbios_wordsum = openbios_wordsum;
        migrate_legacy_pst_by_bios(openbios_wordsum);
        const int n = std::snprintf(s_dir, sizeof s_dir, "%s/%s", s_root, s_bios_token);
        // When root and token together don't fit, the root itself serves as the state folder.
        if (n < 0 || size_t(n) >= sizeof s_dir) copy_text(s_dir, sizeof s_dir, s_root);
        savestate_ensure_dir(s_dir);
        // The disc scope has to be set before configure for this notice to appear.
        if (s_cfg.disc_number > 0) note_unscoped_legacy_states();
        return;
    }
    copy_text(s_dir, sizeof s_dir, root);
    if (s_dir[0]) savestate_ensure_dir(s_dir);
}

const char* savestate_dir() { return s_dir; }
const char* savestate_root_dir() { return s_root; }
const char* savestate_bios_token() { return s_bios_token; }
uint32_t savestate_openbios_wordsum() { return s_openbios_wordsum; }

void savestate_get_integrity(uint32_t* out_bios_checksum, uint32_t* out_entry_word) {
    if (out_bios_checksum) *out_bios_checksum = s_cfg.bios_checksum;
    if (out_entry_word) *out_entry_word = s_cfg.entry_pc;
}

// A scope of 0 means names without a disc part; negative values are folded into it.
void savestate_set_disc_scope(int32_t scope) { s_cfg.disc_number = scope < 0 ? 0 : scope; }
int32_t savestate_disc_scope() { return s_cfg.disc_number; }

// Replaces the earlier roster and keeps the first eight positive tokens. Null or an empty list
// clears it, which ends the cross-disc fallback.
void savestate_set_disc_roster(const int32_t* tokens, int count) {
    s_disc_roster_count = 0;
    if (!tokens || count <= 0) return;
    for (int i = 0; i < count && s_disc_roster_count < 8; ++i)
        if (tokens[i] > 0) s_disc_roster[s_disc_roster_count++] = tokens[i];
}

void savestate_set_cross_disc(int allowed) { s_cross_disc_off = allowed ? 0 : 1; }

// A disc swap changes the scope only if one was already in use, so titles running with scope 0
// keep their unsuffixed names. Rewind history is dropped in either case.
void savestate_note_disc_mounted(int32_t token) {
    if (s_cfg.disc_number > 0 && token > 0) s_cfg.disc_number = token;
    psx_rewind_discard_history();
}

// Null or empty text is valid and gives names without a content part. Otherwise exactly 64
// lowercase hex digits are required; uppercase is refused. The token is then 6 + 64 = 70
// characters and fits its 72-byte array.
int savestate_set_content_scope(const char* text) {
    int valid = 1;
    char token[72] = {0};
    if (text && *text) {
        const size_t n = std::strlen(text);
        bool ok = n == 64;
        for (size_t i = 0; ok && i < n; ++i)
            ok = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        if (ok)
            std::snprintf(token, sizeof token, "_mods_%s", text);
        else
            valid = 0;
    }
    const bool changed = valid != s_cfg.content_scope_valid || std::strcmp(token, s_content_token) != 0;
    s_cfg.content_scope_valid = valid;
    std::memcpy(s_content_token, token, sizeof token);
    // A request queued under the old scope would be served with names from the new one, so it is
    // cancelled. Setting the same scope again leaves the queue alone.
    if (changed) cancel_pending_states();
    return valid;
}

void savestate_set_title_blocked(int blocked) {
    s_cfg.title_blocked = blocked ? 1 : 0;
    // Blocking also drops work accepted earlier, because the blocked test in common_checks runs
    // only at queueing time.
    if (blocked) cancel_pending_states();
}
int savestate_title_blocked() { return s_cfg.title_blocked; }

// Names the mounted disc's file with no cross-disc search. The compatibility check, read and write
// below build on it, while the disc, exists and mtime queries go through resolve_disc.
int savestate_slot_path(int slot, char* buffer, size_t size) {
    return savestate_slot_file(slot, s_cfg.disc_number, "pst", buffer, size);
}

// Returns 0 both when no file was found and when no disc scope is in use; savestate_slot_exists
// tells these apart.
int32_t savestate_slot_disc(int slot) {
    if (!savestate_slot_usable(slot) || s_cfg.disc_number <= 0) return 0;
    const int32_t disc = resolve_disc(slot, nullptr);
    return disc > 0 ? disc : 0;
}

int savestate_slot_exists(int slot) {
    if (!savestate_slot_usable(slot)) return 0;
    return resolve_disc(slot, nullptr) >= 0 ? 1 : 0;
}

int savestate_slot_mtime(int slot, int64_t* out_time) {
    if (out_time) *out_time = 0;
    if (!savestate_slot_usable(slot)) return 0;
    // A local time is used so that the caller's value stays 0 on failure.
    int64_t t = 0;
    if (resolve_disc(slot, &t) < 0) return 0;
    if (out_time) *out_time = t;
    return 1;
}

// Checks only the first 256 bytes against the configured BIOS checksum and entry word, so menus
// can call it without loading the state. An empty file is reported as "missing", like an absent
// one.
int savestate_slot_compatible(int slot, char* reason, size_t size) {
    if (reason && size) reason[0] = '\0';
    char path[kNameMax];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        if (reason && size) copy_text(reason, size, "not_configured");
        return 0;
    }
    uint8_t head[256];
    const size_t got = savestate_read_head(path, head, sizeof head);
    if (got == 0) {
        if (reason && size) copy_text(reason, size, "missing");
        return 0;
    }
    return boot_state_check_buffer(head, got, s_cfg.bios_checksum, s_cfg.entry_pc, reason, size);
}

// On success the caller owns the buffer and must release it with free. On failure the outputs are
// null and 0, provided both pointers were given.
int savestate_read_slot(int slot, uint8_t** out_bytes, size_t* out_size) {
    if (!out_bytes || !out_size) return 0;
    *out_bytes = nullptr;
    *out_size = 0;
    char path[kNameMax];
    if (!savestate_slot_path(slot, path, sizeof path)) return 0;
    int64_t size = 0;
    if (!file_size(path, &size, nullptr) || size < 1 || uint64_t(size) > kMaxSlotRead) return 0;
    FILE* f = platform::open_input_file(path);
    if (!f) return 0;
    uint8_t* bytes = static_cast<uint8_t*>(std::malloc(size_t(size)));
    // A short read, as when the file shrank after its size was taken, fails the call rather than
    // returning a partial state.
    const bool ok = bytes && std::fread(bytes, 1, size_t(size), f) == size_t(size);
    std::fclose(f);
    if (!ok) {
        std::free(bytes);
        return 0;
    }
    *out_bytes = bytes;
    *out_size = size_t(size);
    return 1;
}

int savestate_write_slot(int slot, const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0) return 0;
    char path[kNameMax];
    if (!savestate_slot_path(slot, path, sizeof path)) {
        platform::log_raw("savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d\n", slot,
                          s_dir, s_cfg.configured);
        return 0;
    }
    if (s_dir[0]) savestate_ensure_dir(s_dir);
    // The data goes to a temporary file first, so the slot's existing state stays untouched if any
    // write step fails.
    const std::string tmp = platform::temp_file_name(path);
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        platform::log_raw("savestate: write_slot fopen('%s') failed: %s\n", tmp.c_str(), std::strerror(errno));
        return 0;
    }
    const size_t written = std::fwrite(bytes, 1, size, f);
    if (written != size) {
        platform::log_raw("savestate: write_slot fwrite('%s') %zu/%zu failed: %s\n", tmp.c_str(), written, size,
                          std::strerror(errno));
        std::fclose(f);
        std::remove(tmp.c_str());
        return 0;
    }
    // Flushing separately brings out errors for data still in the stdio buffer. fclose stands
    // first in the next test so that the file is closed even when the flush failed.
    const bool flushed = std::fflush(f) == 0;
    if (std::fclose(f) != 0 || !flushed) {
        platform::log_raw("savestate: write_slot flush/close('%s') failed: %s\n", tmp.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
        return 0;
    }
    // Runs only after a successful close, so the slot's name never receives a file whose writes
    // reported an error.
    if (!boot_state_replace_file(tmp.c_str(), path)) {
        platform::log_raw("savestate: write_slot flush/close('%s') failed: %s\n", tmp.c_str(), std::strerror(errno));
        std::remove(tmp.c_str());
        return 0;
    }
    return 1;
}
