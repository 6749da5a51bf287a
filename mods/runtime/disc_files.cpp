// Files of the disc as the game sees them: the ISO 9660 lookup through the patched view, file
// replacement, file reads for plugins and resident packs with the thread's read session, the
// mounted-disc resolver and the disc request provider.
#include "mods/runtime/disc_files.h"

#include <cstring>
#include <exception>
#include <memory>
#include <system_error>

#include "debug/game_start.h"
#include "mods/function_hooks.h"
#include "mods/mod_netplay.h"
#include "mods/runtime/disc_view.h"
#include "mods/runtime/runtime_mods.h"
#include "psx/checksum.h"
#include "psx/iso_reader.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {
namespace {

constexpr uint32_t kUser = 2048;
constexpr uint32_t kRaw = 2352;
// A raw sector without its 12 sync bytes and 4 header bytes: 2352 - 16 = 2336. Appended extents
// are stored in this form.
constexpr uint32_t kStored = 2336;
// Equals 360000 sectors of 2048 bytes. The cap also keeps rounding a size up to whole sectors
// within 32 bits.
constexpr uint32_t kMaxFileBytes = 737280000;
constexpr uint32_t kProgressStep = 2097152;

const char* (*g_mounted_disc_path)() = nullptr;
int (*g_mounted_disc_index)() = nullptr;
int (*g_disc_request_provider)(int32_t*) = nullptr;
const void* g_disc_request_owner = nullptr;
uint64_t g_image_opens = 0;

// Per-thread state behind ModDiscReadSession. The depth counts nested sessions; the reader, when
// set, is open on exactly the path stored beside it.
struct ModDiscReadSessionState {
    int32_t depth = 0;
    std::string path;
    std::unique_ptr<PS1::ISOReader> reader;
};
thread_local ModDiscReadSessionState t_session;

bool open_counted(PS1::ISOReader& reader, const std::string& path) {
    // Counted before the attempt, so failed opens are included.
    ++g_image_opens;
    return reader.Open(path);
}

// The top byte is widened first because shifting a promoted int by 24 could reach its sign bit.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }
void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
void put_be32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// Changes ASCII letters only, so name matching does not depend on the locale.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return text;
}

// Splits on either slash and drops empty parts, so "\DATA//a.bin" gives "DATA" and "A.BIN". An
// empty path or "/" gives no parts, which the lookup treats as the root directory.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    std::string part;
    for (char c : path) {
        if (c == '/' || c == '\\') {
            if (!part.empty()) out.push_back(upper(part));
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty()) out.push_back(upper(part));
    return out;
}

// Without a resolver the effective disc is used, or the launch disc if there is none. With one, a
// null or empty answer means no disc is mounted. An answer naming the launch disc is redirected to
// the effective disc; if the comparison fails with an error, the answer is used as given.
fs::path mounted_disc_path(const RuntimeMods& rt) {
    if (!g_mounted_disc_path) return !rt.effective_disc_path.empty() ? rt.effective_disc_path : rt.launch_disc_path;
    const char* answer = g_mounted_disc_path();
    if (!answer || !*answer) return {};
    if (!rt.effective_disc_path.empty() && !rt.launch_disc_path.empty()) {
        std::error_code ec;
        if (fs::equivalent(answer, rt.launch_disc_path, ec) && !ec) return rt.effective_disc_path;
    }
    return answer;
}

// Uses the plan's own disc rather than asking the mounted-disc resolver, since replacements are
// laid out against that image.
bool plan_image(const RuntimeMods& rt, PS1::ISOReader& reader) {
    const fs::path& path = !rt.effective_disc_path.empty() ? rt.effective_disc_path : rt.launch_disc_path;
    return !path.empty() && open_counted(reader, path.string());
}

bool netplay_in_the_way(const RuntimeMods& rt) { return rt.netplay_session || psx_mod_netplay_is_active(); }

// A file of the mounted disc: its first sector and size (refusing directories and bad sizes).
bool mounted_file(const char* path, PS1::ISOReader& fallback, PS1::ISOReader*& reader, uint32_t& lba, uint32_t& size) {
    const fs::path image = mounted_disc_path(state());
    if (image.empty()) return false;
    // The returned reader may point at the caller's fallback, so fallback must outlive its use.
    reader = mod_disc_read_reader(image.string(), fallback);
    bool is_dir = false;
    return reader && find_effective_file(*reader, path, lba, size, is_dir) && !is_dir && size != 0 &&
           size <= kMaxFileBytes;
}

}  // namespace

uint64_t mod_disc_file_image_opens() { return g_image_opens; }

ModDiscReadSession::ModDiscReadSession() { ++t_session.depth; }

ModDiscReadSession::~ModDiscReadSession() {
    // Only the end of the outermost session closes the shared image; inner ones just lower the
    // depth.
    if (--t_session.depth == 0) {
        t_session.reader.reset();
        t_session.path.clear();
    }
}

// Outside a session each call opens the fallback anew. Inside one, the reader is reused while the
// path string stays the same. Asking for another path destroys the old reader, so pointers from
// earlier calls then dangle. The new reader is stored only after it opens, so a failure leaves the
// session empty and the next call tries again.
PS1::ISOReader* mod_disc_read_reader(const std::string& path, PS1::ISOReader& fallback) {
    if (t_session.depth == 0) return open_counted(fallback, path) ? &fallback : nullptr;
    if (t_session.reader && t_session.path == path) return t_session.reader.get();
    t_session.reader.reset();
    t_session.path.clear();
    auto reader = std::make_unique<PS1::ISOReader>();
    if (!open_counted(*reader, path)) return nullptr;
    t_session.reader = std::move(reader);
    t_session.path = path;
    return t_session.reader.get();
}

// Appended extents are searched first, then the image is read, with committed patches applied in
// either case. The result is false while patching is suspended, even though the bytes have been
// written to out.
bool read_effective_user_sector(PS1::ISOReader& reader, uint32_t lba, uint8_t* out) {
    RuntimeMods& rt = state();
    for (const RuntimeMods::AppendedExtent& e : rt.appended_extents) {
        if (lba < e.first_lba || lba - e.first_lba >= e.sector_count) continue;
        // Skips the 8 subheader bytes of the stored form. For an extent starting at 1000, sector
        // 1002 is read from 2 * 2336 + 8 = 4680.
        std::memcpy(out, e.sectors + size_t(lba - e.first_lba) * kStored + 8, kUser);
        patch_committed_disc_sector(lba, false, out, kUser);
        return !rt.disc_patching_suspended;
    }
    uint8_t raw[kRaw];
    if (reader.ReadRawSector(lba, raw)) {
        // Byte 15 is the sector mode. Mode 1 user data starts at 16, and mode 2 data at 24, after
        // the subheader. Raw patches must go in before the copy or they would not reach out; mode
        // 1 then also takes the patches addressed to user data.
        if (raw[15] == 1) {
            patch_committed_disc_sector(lba, true, raw, kRaw);
            std::memcpy(out, raw + 16, kUser);
            patch_committed_disc_sector(lba, false, out, kUser);
        } else if (raw[15] == 2 && !(raw[18] & 0x20)) {
            // Bit 0x20 of the submode byte marks form 2, whose payload is not 2048 bytes, so such
            // sectors are refused along with other modes.
            patch_committed_disc_sector(lba, true, raw, kRaw);
            std::memcpy(out, raw + 24, kUser);
        } else {
            return false;
        }
        return !rt.disc_patching_suspended;
    }
    // Reached when the raw read fails: only the 2048 user bytes are available, so only user-data
    // patches apply.
    if (!reader.ReadSector(lba, out)) return false;
    patch_committed_disc_sector(lba, false, out, kUser);
    return !rt.disc_patching_suspended;
}

// Walks the path from the root, one directory per component. Sectors come through the patched
// view, so entries redirected by psx_mod_replace_disc_file resolve to their new extent. An empty
// path succeeds with the root itself and leaves record_pos unwritten.
bool find_effective_file(PS1::ISOReader& reader, const std::string& disc_path, uint32_t& lba, uint32_t& size,
                         bool& is_dir, uint64_t* record_pos) {
    uint8_t sector[kUser];
    if (!read_effective_user_sector(reader, 16, sector) || sector[0] != 1 || std::memcmp(sector + 1, "CD001", 5) != 0)
        return false;
    // The root directory record sits at byte 156 of the descriptor; its little-endian extent is at
    // +2 and its size at +10.
    lba = le32(sector + 158);
    size = le32(sector + 166);
    is_dir = true;
    for (const std::string& name : components(disc_path)) {
        // A path cannot continue through a file. The upper bound keeps size + 2047 from wrapping:
        // 0xFFFFF800 + 0x7FF is exactly 0xFFFFFFFF.
        if (!is_dir || size == 0 || size > 0xFFFFF800u) return false;
        const uint32_t dir_lba = lba, sectors = (size + kUser - 1) / kUser;
        bool found = false;
        for (uint32_t s = 0; s < sectors && !found; ++s) {
            if (!read_effective_user_sector(reader, dir_lba + s, sector)) return false;
            for (uint32_t at = 0; at < kUser && !found;) {
                const uint32_t length = sector[at];
                // Records do not cross sectors, so a zero length means padding up to the end of
                // this one; the search goes on in the next sector.
                if (length == 0) break;
                const uint32_t id_length = at + 32 < kUser ? sector[at + 32] : 0;
                // Rejects records that leave no room for a name, run past the sector or claim a
                // name longer than themselves. This keeps the reads below in bounds and makes sure
                // the position advances.
                if (length <= 33 || at + length > kUser || id_length > length - 33) return false;
                const uint8_t* id = sector + at + 33;
                // One-byte names 0 and 1 are the directory itself and its parent, not real
                // entries.
                const bool dot = id_length == 1 && (id[0] == 0 || id[0] == 1);
                std::string entry(reinterpret_cast<const char*>(id), id_length);
                // Drops the version suffix, so "FILE.BIN;1" matches a request for "file.bin".
                entry = upper(entry.substr(0, entry.find(';')));
                if (!dot && !entry.empty() && entry == name) {
                    lba = le32(sector + at + 2);
                    size = le32(sector + at + 10);
                    is_dir = (sector[at + 25] & 2) != 0;
                    // Counts user bytes only, 2048 per sector: a record at byte 96 of sector 22
                    // gives 22 * 2048 + 96 = 45152. The last component matched leaves its position
                    // here.
                    if (record_pos) *record_pos = (uint64_t(dir_lba) + s) * kUser + at;
                    found = true;
                }
                at += length;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool mod_runtime_read_disc_file_sectors(const std::string& disc_path, uint32_t cap, std::vector<uint8_t>& out,
                                        uint32_t& lba, uint32_t& size, std::string* error) {
    out.clear();
    lba = size = 0;
    // Empties out so no partial file is left behind; lba and size may still hold what the lookup
    // reached.
    auto fail = [&](const std::string& reason) {
        out.clear();
        if (error) *error = disc_path + ": " + reason;
        return false;
    };
    try {
        const fs::path image = mounted_disc_path(state());
        if (image.empty()) return fail("no disc mounted");
        PS1::ISOReader fallback;
        PS1::ISOReader* reader = mod_disc_read_reader(image.string(), fallback);
        if (!reader) return fail("cannot open disc");
        bool is_dir = false;
        if (!find_effective_file(*reader, disc_path, lba, size, is_dir) || is_dir) return fail("not found on the disc");
        if (size == 0 || size > kMaxFileBytes || (cap != 0 && size > cap))
            return fail("unsupported size " + std::to_string(size));
        // Whole sectors are returned, so out can be longer than size: 5000 bytes take 3 sectors,
        // or 6144 bytes. Callers need size to find the real end.
        const uint32_t sectors = (size + kUser - 1) / kUser;
        out.resize(size_t(sectors) * kUser);
        for (uint32_t s = 0; s < sectors; ++s)
            if (!read_effective_user_sector(*reader, lba + s, out.data() + size_t(s) * kUser))
                return fail("unreadable sector " + std::to_string(lba + s));
        return true;
    } catch (const std::exception& e) {
        return fail(e.what());
    }
}

int mod_runtime_disc_request_answer(int* flag) {
    if (!flag) return 0;
    *flag = 0;
    RuntimeMods& rt = state();
    if (!g_disc_request_provider || !rt.initialized || !rt.plan.ok || netplay_in_the_way(rt) ||
        !fntrace_is_game_started())
        return 0;
    // The provider runs as the plugin that registered it, with no current CPU. The previous
    // context is restored on the normal path and before rethrowing, so the interrupted code gets
    // its own context back.
    ModHookContext saved;
    mod_runtime_function_entry_context_save(&saved);
    rt.current_plugin = static_cast<const ModResolution::Plugin*>(g_disc_request_owner);
    rt.current_cpu = nullptr;
    // Collected in a local, so the caller's flag stays 0 if the provider throws.
    int32_t value = 0;
    int answer = 0;
    try {
        answer = g_disc_request_provider(&value);
    } catch (...) {
        mod_runtime_function_entry_context_restore(&saved);
        throw;
    }
    mod_runtime_function_entry_context_restore(&saved);
    *flag = value;
    return answer;
}

void clear_disc_request_provider() {
    g_disc_request_provider = nullptr;
    g_disc_request_owner = nullptr;
}

}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" {

void mod_runtime_set_mounted_disc_resolver(const char* (*path)(), int (*number)()) {
    g_mounted_disc_path = path;
    g_mounted_disc_index = number;
}

// Roster numbers start at 1, so 0 serves as the answer when no resolver is set.
int psx_mod_mounted_disc() { return g_mounted_disc_index ? g_mounted_disc_index() : 0; }

void psx_mod_set_disc_request_provider(int (*provider)(int32_t* flag)) {
    // Clearing is allowed at any time, whereas registering needs an open activation with a current
    // plugin and no netplay. A refused registration leaves the earlier provider in place; an
    // accepted one replaces it.
    if (!provider) {
        clear_disc_request_provider();
        return;
    }
    RuntimeMods& rt = state();
    if (!rt.initialized || !rt.plan.ok || !rt.activation_open || !rt.current_plugin || netplay_in_the_way(rt)) return;
    g_disc_request_provider = provider;
    g_disc_request_owner = rt.current_plugin;
}

// Places the new content after the end of the image and redirects the file's directory record to
// it, leaving the old sectors alone. The image file itself is not written. Works only while a
// plugin is being activated, and the path must name an existing file.
int psx_mod_replace_disc_file(const char* path, const uint8_t* content, uint32_t size, uint32_t* out_lba) {
    if (out_lba) *out_lba = 0;
    try {
        RuntimeMods& rt = state();
        if (!rt.activation_open || !rt.current_plugin || !path || !*path || size < 1 || size > kMaxFileBytes ||
            !content || !out_lba)
            return 0;
        PS1::ISOReader reader;
        if (!plan_image(rt, reader)) return 0;
        uint32_t old_lba = 0, old_size = 0;
        bool is_dir = false;
        uint64_t record = 0;
        if (!find_effective_file(reader, path, old_lba, old_size, is_dir, &record) || is_dir) return 0;
        uint32_t start = 0, extent_start = 0;
        // Extents are packed back to back from the image's sector count. With 200000 sectors, a
        // 5000-byte file takes 200000 to 200002 and the next starts at 200003.
        if (rt.appended_extents.empty()) {
            start = extent_start = reader.GetSectorCount();
        } else {
            start = rt.appended_extents.back().first_lba + rt.appended_extents.back().sector_count;
            extent_start = rt.extent_start_lba;
        }
        if (extent_start == 0) return 0;
        const uint32_t n = (size + kUser - 1) / kUser;
        // Widened to 64 bits so the sum cannot wrap; start + n may be at most 449850.
        if (uint64_t(start) + n + 150 > 450000) return 0;
        // Skips the record's two length bytes to reach 16 adjacent bytes: extent and size, each
        // stored in both byte orders.
        const uint64_t patch_at = record + 2;
        RuntimeMods::CookedDiscWrite* same = nullptr;
        for (RuntimeMods::CookedDiscWrite& p : rt.cooked_disc_writes) {
            // A write covering exactly these 16 bytes, as left by an earlier replacement of the
            // same file, is reused. One that overlaps them only partly is refused, since the two
            // would compete for the same bytes.
            const bool overlaps = p.offset < patch_at + 16 && p.offset + p.bytes.size() > patch_at;
            if (!overlaps) continue;
            if (p.offset != patch_at || p.bytes.size() != 16) return 0;
            same = &p;
        }
        // Zero-filled, so the tail of the last sector after the content reads as zeros.
        std::vector<uint8_t> sectors(size_t(n) * kStored, 0);
        for (uint32_t s = 0; s < n; ++s) {
            uint8_t* sector = sectors.data() + size_t(s) * kStored;
            // Builds a mode 2 form 1 sector: both subheader copies carry the data bit, with the
            // form 2 bit clear. The checksum covers the 8 subheader bytes and 2048 user bytes and
            // is stored right after them.
            sector[2] = sector[6] = 0x08;
            const size_t from = size_t(s) * kUser;
            std::memcpy(sector + 8, content + from, size - from < kUser ? size - from : kUser);
            put_le32(sector + 2056, cd_sector_edc(sector, 2056));
        }
        std::vector<uint8_t> patch(16);
        // Both byte orders must agree. For 200000 the extent bytes are 40 0D 03 00, then 00 03 0D
        // 40.
        put_le32(patch.data(), start);
        put_be32(patch.data() + 4, start);
        put_le32(patch.data() + 8, size);
        put_be32(patch.data() + 12, size);
        // Room is reserved before anything is added, so running out of memory here leaves no
        // half-registered replacement. The write list grows only when no entry is reused, which
        // also keeps the pointer in same valid.
        rt.extent_buffers.reserve(rt.extent_buffers.size() + 1);
        rt.appended_extents.reserve(rt.appended_extents.size() + 1);
        if (!same) rt.cooked_disc_writes.reserve(rt.cooked_disc_writes.size() + 1);
        rt.extent_buffers.push_back(std::move(sectors));
        RuntimeMods::AppendedExtent extent;
        extent.first_lba = start;
        extent.sector_count = n;
        // The extent only borrows this pointer; extent_buffers owns the bytes and must keep them
        // as long as the extent is listed.
        extent.sectors = rt.extent_buffers.back().data();
        rt.appended_extents.push_back(extent);
        if (same) {
            same->bytes = std::move(patch);
        } else {
            RuntimeMods::CookedDiscWrite write;
            write.offset = patch_at;
            write.bytes = std::move(patch);
            rt.cooked_disc_writes.push_back(std::move(write));
        }
        rt.extent_start_lba = extent_start;
        *out_lba = start;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int psx_mod_read_disc_file(const char* path, uint8_t* buffer, uint32_t capacity, uint32_t* out_size) {
    if (!out_size) return 0;
    *out_size = 0;
    try {
        if (!path || !*path || (!buffer && capacity != 0)) return 0;
        PS1::ISOReader fallback;
        PS1::ISOReader* reader = nullptr;
        uint32_t lba = 0, size = 0;
        if (!mounted_file(path, fallback, reader, lba, size)) return 0;
        // A null buffer with capacity 0 asks for the size alone, letting a caller allocate before
        // reading.
        if (!buffer) {
            *out_size = size;
            return 1;
        }
        if (capacity < size) return 0;
        uint8_t sector[kUser];
        // Each sector goes through a local buffer so that nothing is written past size: 5000 bytes
        // are copied as 2048, 2048 and 904. The progress tick runs at the start and then every
        // 1024 sectors. If a sector fails, earlier bytes remain in buffer but out_size stays 0.
        for (uint32_t done = 0; done < size; done += kUser) {
            if (done % kProgressStep == 0) mod_runtime_progress_tick();
            if (!read_effective_user_sector(*reader, lba + done / kUser, sector)) return 0;
            std::memcpy(buffer + done, sector, size - done < kUser ? size - done : kUser);
        }
        mod_runtime_progress_tick();
        *out_size = size;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

int psx_mod_disc_file_extent(const char* path, uint32_t* out_lba, uint32_t* out_size) {
    if (out_lba) *out_lba = 0;
    if (out_size) *out_size = 0;
    if (!path || !*path || !out_lba || !out_size) return 0;
    // Exceptions are turned into a 0 result here so they do not cross the C interface.
    try {
        PS1::ISOReader fallback;
        PS1::ISOReader* reader = nullptr;
        uint32_t lba = 0, size = 0;
        // Gives the extent through the patched view, so a replaced file reports its appended
        // sectors and new size.
        if (!mounted_file(path, fallback, reader, lba, size)) return 0;
        *out_lba = lba;
        *out_size = size;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

}  // extern "C"
