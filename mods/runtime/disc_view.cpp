// The patched disc view: guarded writes and overlays of the committed plan on every sector read,
// the appended data extent and the appended CD-DA tracks.
#include "mods/runtime/disc_view.h"

#include <cstring>
#include <exception>

#include "mods/disc_layer.h"
#include "mods/runtime/disc_files.h"
#include "mods/runtime/plugin_options.h"
#include "mods/runtime/runtime_mods.h"
#include "platform/log.h"
#include "psx/iso_reader.h"

namespace KestrivelV4 {
namespace {

// Serves disc reads from three sources: the committed plan's patches, a run of appended data
// sectors and a list of appended audio tracks. Plugins append while activation_open is set, and
// those calls record positions and data pointers in the shared RuntimeMods state.
// install_disc_layer hands the layer_ functions to the disc layer; they answer as if nothing were
// patched or appended until mod_runtime_enable_disc_patches has run. A sector to patch goes
// through patch_committed_disc_sector, which compares guards before it applies the plan's writes.
// One failed guard sets disc_patching_suspended, and that stops patching for later sectors as
// well.
constexpr uint32_t kStoredSector = 2336;
// A raw sector is a stored one with 16 bytes of sync and header in front: 16 + 2336 = 2352.
constexpr uint32_t kRawSector = 2352;
constexpr uint32_t kUserSector = 2048;
constexpr uint32_t kAddressLimit = 450000;  // 100:00:00, the first address past the disc
// One below 99, because layer_cdda_track_count reports one track more than the appended list
// holds.
constexpr size_t kMaxCddaTracks = 98;

bool live() { return state().disc_patches_enabled; }

// Valid for 0 to 99, one decimal digit per nibble: 42 becomes 0x42.
uint8_t bcd(uint32_t v) { return uint8_t((v / 10) << 4 | v % 10); }

// The part of [offset, offset + size) inside [begin, end) is copied to buffer + (its start - begin).
void copy_clipped(uint8_t* buffer, uint64_t begin, uint64_t end, uint64_t offset, const uint8_t* bytes, size_t size) {
    // With begin 4096, end 6144, offset 4000 and size 200, from is 4096 and to is 4200, so 104
    // bytes go from bytes + 96 to buffer + 0. Ranges that do not meet give from >= to and copy
    // nothing.
    const uint64_t from = offset > begin ? offset : begin;
    const uint64_t to = offset + size < end ? offset + size : end;
    if (from < to) std::memcpy(buffer + (from - begin), bytes + (from - offset), size_t(to - from));
}

// The guarded writes of one sector: every guard compared first, then the writes in plan order.
// False (after the one message) when a guard fails.
bool apply_writes(RuntimeMods& rt, const std::map<uint32_t, std::vector<uint64_t>>& index, ModPatchTarget target,
                  uint32_t lba, uint8_t* buffer, uint64_t begin, uint64_t end) {
    const auto listed = index.find(lba);
    if (listed == index.end()) return true;
    // A write counts for this pass when it has the pass's target and its expected bytes lie wholly
    // within the buffer. The guard loop and the write loop share this test, so a write that is
    // skipped here is neither compared nor applied.
    auto inside = [&](const ModResolution::Write& w) {
        return w.target == target && w.address >= begin && w.address + w.expected.size() <= end;
    };
    // The comparison needs its own loop: if writes were applied on the way, a later guard could
    // see bytes an earlier write had changed, and a failure could leave the pass half applied.
    for (uint64_t i : listed->second) {
        const ModResolution::Write& w = rt.plan.writes[i];
        if (!inside(w) || std::memcmp(buffer + (w.address - begin), w.expected.data(), w.expected.size()) == 0)
            continue;
        platform::log_raw(
            "kestrivel: disc mod plan %s rejected at LBA %u+%zu (expected-byte guard failed; disc overlay disabled)\n",
            rt.plan.fingerprint.c_str(), lba, size_t(w.address - begin));
        // patch_committed_disc_sector tests this flag on entry, so the message appears once and
        // later sectors stay as they were read.
        rt.disc_patching_suspended = true;
        return false;
    }
    for (uint64_t i : listed->second) {
        const ModResolution::Write& w = rt.plan.writes[i];
        if (!inside(w)) continue;
        uint8_t* at = buffer + (w.address - begin);
        // Without fields the whole replacement is copied; with fields just those pieces change,
        // and the bytes between them keep what the sector holds.
        if (w.fields.empty()) {
            std::memcpy(at, w.replace.data(), w.replace.size());
        } else {
            for (const ModResolution::Write::Field& f : w.fields)
                std::memcpy(at + f.offset, f.bytes.data(), f.bytes.size());
        }
    }
    return true;
}

void apply_overlays(const RuntimeMods& rt, const std::map<uint32_t, std::vector<uint64_t>>& index, uint32_t lba,
                    uint8_t* buffer, uint64_t begin, uint64_t end) {
    const auto listed = index.find(lba);
    if (listed == index.end()) return;
    // Overlays carry no guard and are clipped to the sector, so one payload may span several
    // sectors. Where two overlap, the one later in the index list wins.
    for (uint64_t j : listed->second) {
        const ModResolution::Overlay& o = rt.plan.overlays[j];
        copy_clipped(buffer, begin, end, o.offset, o.payload.data(), o.payload.size());
    }
}

// Patches the 2048 bytes of user data, addressed as lba * 2048. The order decides who wins:
// cooked_disc_writes first, then the plan's guarded writes, then its overlays. The guards
// therefore compare against a buffer that already holds the cooked_disc_writes.
void user_pass(RuntimeMods& rt, uint32_t lba, uint8_t* buffer, uint32_t length) {
    const uint64_t begin = uint64_t(lba) * length, end = begin + length;
    for (const RuntimeMods::CookedDiscWrite& p : rt.cooked_disc_writes)
        copy_clipped(buffer, uint64_t(lba) * kUserSector, uint64_t(lba) * kUserSector + length, p.offset,
                     p.bytes.data(), p.bytes.size());
    if (!apply_writes(rt, rt.sector_index.cooked_writes, ModPatchTarget::disc_user, lba, buffer, begin, end)) return;
    apply_overlays(rt, rt.sector_index.cooked_overlays, lba, buffer, begin, end);
}

// 0 stands for no extent; psx_mod_append_disc_extent refuses a start of 0, so the value is free
// for this.
uint32_t layer_extent_start() {
    const RuntimeMods& rt = state();
    return live() && !rt.appended_extents.empty() ? rt.extent_start_lba : 0;
}

uint32_t layer_sector_count(uint32_t stock) {
    const RuntimeMods& rt = state();
    if (!live() || rt.appended_extents.empty() || rt.extent_start_lba == 0) return stock;
    // Extents are appended back to back, so the end of the last one is the end of them all.
    const RuntimeMods::AppendedExtent& last = rt.appended_extents.back();
    const uint32_t end = last.first_lba + last.sector_count;
    return end > stock ? end : stock;
}

// Returns 1 when an appended extent supplied the sector and 0 when the caller gets nothing from
// here. The buffer must hold a full sector of the requested kind, 2352 bytes raw or 2048 cooked.
int layer_read_extent(uint32_t lba, int raw, uint8_t* buffer, uint32_t size) {
    const RuntimeMods& rt = state();
    if (!buffer || size < (raw ? kRawSector : kUserSector) || !live() || rt.appended_extents.empty() ||
        rt.extent_start_lba == 0)
        return 0;
    for (const RuntimeMods::AppendedExtent& e : rt.appended_extents) {
        // The first test keeps the subtraction from wrapping, and comparing the difference avoids
        // adding the start and the count.
        if (lba < e.first_lba || lba - e.first_lba >= e.sector_count) continue;
        const uint8_t* stored = e.sectors + size_t(lba - e.first_lba) * kStoredSector;
        if (raw) {
            // The stored form lacks the first 16 bytes, so they are built here. Disc addresses run
            // 150 sectors ahead of the LBA, at 75 sectors a second: LBA 300000 gives 300150, which
            // is 66:42:00 and is stored as 0x66 0x42 0x00.
            const uint32_t a = lba + 150;
            buffer[0] = 0;
            std::memset(buffer + 1, 0xFF, 10);
            buffer[11] = 0;
            buffer[12] = bcd(a / 4500);
            buffer[13] = bcd(a / 75 % 60);
            buffer[14] = bcd(a % 75);
            // The mode byte; patch_committed_disc_sector looks for the same value before it
            // patches user data in a raw sector.
            buffer[15] = 2;
            std::memcpy(buffer + 16, stored, kStoredSector);
        } else {
            // The user data follows the 8 subheader bytes of a stored sector.
            std::memcpy(buffer, stored + 8, kUserSector);
        }
        return 1;
    }
    return 0;
}

// Adds the live() gate that patch_committed_disc_sector itself leaves out, so direct callers of
// that function get patched data earlier than the disc layer does.
void layer_patch_sector(uint32_t lba, int raw, uint8_t* sector, uint32_t size) {
    if (live()) patch_committed_disc_sector(lba, raw != 0, sector, size);
}

// Appended tracks are numbered from 2, so the count includes track 1; 0 means that no list was
// appended.
int layer_cdda_track_count() {
    const RuntimeMods& rt = state();
    return live() && !rt.cdda_tracks.empty() ? int(rt.cdda_tracks.size()) + 1 : 0;
}

// Track 0 asks for the end of the last track. Track 1 and unknown numbers give 0, and track 2 is
// the first appended entry.
uint32_t layer_cdda_track_start(int track) {
    const RuntimeMods& rt = state();
    if (!live() || rt.cdda_tracks.empty() || track < 0 || track == 1) return 0;
    if (track == 0) return rt.cdda_tracks.back().first_lba + rt.cdda_tracks.back().sector_count;
    const size_t entry = size_t(track) - 2;
    return entry < rt.cdda_tracks.size() ? rt.cdda_tracks[entry].first_lba : 0;
}

// Returns 1 when the buffer was filled from plugin data, 2 when the sector belongs to a stock
// track and just its LBA was handed out, and 0 when no track covers it. For a track at 1150 with
// stock_lba 20000, LBA 1200 gives 20050 and leaves the buffer untouched.
int layer_read_cdda_sector(uint32_t lba, uint8_t* buffer, uint32_t size, int* stock_lba_out) {
    const RuntimeMods& rt = state();
    if (size < kRawSector || !buffer || !stock_lba_out || !live() || rt.cdda_tracks.empty()) return 0;
    for (const RuntimeMods::CddaTrack& t : rt.cdda_tracks) {
        if (lba < t.first_lba || lba - t.first_lba >= t.sector_count) continue;
        if (t.data) {
            std::memcpy(buffer, t.data + size_t(lba - t.first_lba) * kRawSector, kRawSector);
            return 1;
        }
        *stock_lba_out = int(t.stock_lba + (lba - t.first_lba));
        return 2;
    }
    return 0;
}

// The plan's disc image, opened fresh (the mounted-disc resolver is not asked).
bool open_plan_image(const RuntimeMods& rt, PS1::ISOReader& reader) {
    // The launch path is used just when the effective path is empty; an effective path that fails
    // to open has no second try.
    const std::filesystem::path& path = !rt.effective_disc_path.empty() ? rt.effective_disc_path : rt.launch_disc_path;
    return !path.empty() && reader.Open(path.string());
}

// Appends one track directly behind the last. Null data marks a track that layer_read_cdda_sector
// redirects to stock_lba. start may be set even when the limit check fails, so the caller clears
// its outputs on failure.
bool append_cdda_track(RuntimeMods& rt, uint32_t sectors, uint32_t stock_lba, const uint8_t* data, uint32_t& start) {
    if (rt.cdda_tracks.size() >= kMaxCddaTracks) return false;
    // This list has its own numbering from 150, whatever the length of the disc image: a first
    // track of 1000 sectors puts the second at 1150.
    start = rt.cdda_tracks.empty() ? 150 : rt.cdda_tracks.back().first_lba + rt.cdda_tracks.back().sector_count;
    // Widened to 64 bits so that a huge sector count cannot wrap past the limit.
    if (uint64_t(start) + sectors + 150 > kAddressLimit - 1) return false;
    RuntimeMods::CddaTrack track;
    track.first_lba = start;
    track.sector_count = sectors;
    track.stock_lba = stock_lba;
    track.data = data;
    rt.cdda_tracks.push_back(track);
    return true;
}

// An entry takes one of two forms. Without a resource it names an audio track of the disc image,
// and offset and sectors must be 0; with a resource it names raw 2352-byte sectors in the plugin's
// data, and stock_track must be 0.
bool append_cdda_entry(RuntimeMods& rt, const PSXModCddaTrack& entry, uint32_t& start, uint32_t& count) {
    if (!entry.resource) {
        if (entry.offset != 0 || entry.sectors != 0) return false;
        PS1::ISOReader reader;
        if (!open_plan_image(rt, reader)) return false;
        const int n = reader.TrackCount();
        if (entry.stock_track == 0 || entry.stock_track > uint32_t(n) || !reader.TrackIsAudio(int(entry.stock_track)))
            return false;
        const uint32_t first = reader.TrackStartLBA(int(entry.stock_track));
        // A track ends where the pregap of the next begins, or at the end of the image for the
        // last one: first 20000 and a next pregap at 32000 give 12000 sectors.
        const uint32_t end =
            int(entry.stock_track) < n ? reader.TrackPregapLBA(int(entry.stock_track) + 1) : reader.GetSectorCount();
        if (end <= first) return false;
        count = end - first;
        return append_cdda_track(rt, count, first, nullptr, start);
    }
    if (entry.stock_track != 0 || entry.sectors == 0 || !*entry.resource) return false;
    const uint8_t* bytes = nullptr;
    uint32_t size = 0;
    if (!psx_mod_current_resource_bytes(entry.resource, &bytes, &size)) return false;
    // The offset is checked first so that the subtraction cannot wrap, and the product is 64-bit
    // for the same reason.
    if (entry.offset > size || size - entry.offset < uint64_t(entry.sectors) * kRawSector) return false;
    count = entry.sectors;
    // The pointer is kept and the audio is not copied, so the resource bytes must stay in place as
    // long as the track is listed.
    return append_cdda_track(rt, count, 0, bytes + entry.offset, start);
}

}  // namespace

void patch_committed_disc_sector(uint32_t lba, bool raw, uint8_t* buffer, uint32_t length) {
    RuntimeMods& rt = state();
    if (!rt.initialized || rt.disc_patching_suspended || !buffer || length == 0) return;
    if (!raw) {
        user_pass(rt, lba, buffer, length);
        return;
    }
    const uint64_t begin = uint64_t(lba) * length, end = begin + length;
    // Decided before the raw writes and overlays, which may change these header bytes. It takes
    // mode 2 with the form 2 bit clear, and at least 24 + 2048 = 2072 bytes, the reach of the user
    // data.
    const bool form1 = length >= 2072 && buffer[15] == 2 && !(buffer[18] & 0x20);
    // A failed raw guard ends the work here, so neither the raw overlays nor the user data pass
    // follow.
    if (!apply_writes(rt, rt.sector_index.raw_writes, ModPatchTarget::disc_raw, lba, buffer, begin, end)) return;
    apply_overlays(rt, rt.sector_index.raw_overlays, lba, buffer, begin, end);
    if (form1) user_pass(rt, lba, buffer + 24, kUserSector);
}

void install_disc_layer() {
    g_mod_disc_layer.extent_start = layer_extent_start;
    g_mod_disc_layer.sector_count = layer_sector_count;
    g_mod_disc_layer.read_extent = layer_read_extent;
    g_mod_disc_layer.patch_sector = layer_patch_sector;
    g_mod_disc_layer.cdda_track_count = layer_cdda_track_count;
    g_mod_disc_layer.cdda_track_start = layer_cdda_track_start;
    g_mod_disc_layer.read_cdda_sector = layer_read_cdda_sector;
    g_mod_disc_layer.disc_request = mod_runtime_disc_request_answer;
    mod_runtime_set_mounted_disc_resolver(nullptr, nullptr);
    clear_disc_request_provider();
}

}  // namespace KestrivelV4

using namespace KestrivelV4;

extern "C" {

// Appending does not wait for this: extents and tracks recorded earlier become visible to the disc
// layer at this point.
void mod_runtime_enable_disc_patches() { state().disc_patches_enabled = true; }

// Appends sectors of 2336 bytes from the calling plugin's resource and reports their first LBA. On
// failure the result is 0, and out_lba, when given, holds 0.
int psx_mod_append_disc_extent(const char* resource_id, uint64_t offset, uint32_t sectors, uint32_t* out_lba) {
    if (!out_lba) return 0;
    *out_lba = 0;
    try {
        RuntimeMods& rt = state();
        if (!rt.activation_open || sectors == 0 || !resource_id || !*resource_id) return 0;
        const uint8_t* bytes = nullptr;
        uint32_t size = 0;
        if (!psx_mod_current_resource_bytes(resource_id, &bytes, &size)) return 0;
        if (offset > size || size - offset < uint64_t(sectors) * kStoredSector) return 0;
        uint32_t start = 0;
        // The first extent starts at the image's sector count, so this is the one case that opens
        // the image; later extents follow the previous one without a gap.
        if (rt.appended_extents.empty()) {
            PS1::ISOReader reader;
            if (!open_plan_image(rt, reader) || reader.TrackCount() > int(kMaxCddaTracks)) return 0;
            start = reader.GetSectorCount();
            if (start == 0) return 0;
        } else {
            start = rt.appended_extents.back().first_lba + rt.appended_extents.back().sector_count;
        }
        // From start 300000 up to 149850 sectors fit, since 300000 + 149850 + 150 = 450000 is
        // still accepted.
        if (uint64_t(start) + sectors + 150 > kAddressLimit) return 0;
        const uint8_t* data = bytes + offset;
        // A stored sector opens with its 4 subheader bytes written twice; data that fails this in
        // one sector is refused before anything is recorded.
        for (uint32_t s = 0; s < sectors; ++s)
            if (std::memcmp(data + size_t(s) * kStoredSector, data + size_t(s) * kStoredSector + 4, 4) != 0) return 0;
        RuntimeMods::AppendedExtent extent;
        extent.first_lba = start;
        extent.sector_count = sectors;
        // Points into the resource without a copy, so those bytes must outlive the extent.
        extent.sectors = data;
        rt.appended_extents.push_back(extent);
        if (rt.appended_extents.size() == 1) rt.extent_start_lba = start;
        *out_lba = start;
        return 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// Appends the whole list or nothing. The count is checked before the output arrays are cleared,
// because it is also their length.
int psx_mod_append_cdda_tracks(const PSXModCddaTrack* tracks, uint32_t count, uint32_t* out_starts,
                               uint32_t* out_counts) {
    if (count < 1 || count > kMaxCddaTracks || !out_starts || !out_counts) return 0;
    std::memset(out_starts, 0, count * sizeof *out_starts);
    std::memset(out_counts, 0, count * sizeof *out_counts);
    RuntimeMods& rt = state();
    if (!rt.activation_open || !tracks || rt.cdda_tracks.size() + count > kMaxCddaTracks) return 0;
    const size_t before = rt.cdda_tracks.size();
    bool ok = true;
    try {
        for (uint32_t i = 0; i < count && ok; ++i) ok = append_cdda_entry(rt, tracks[i], out_starts[i], out_counts[i]);
    } catch (const std::exception&) {
        ok = false;
    }
    if (ok) return 1;
    // If the third of three entries fails, the two already appended go too, and the starts and
    // counts they reported are cleared again.
    rt.cdda_tracks.resize(before);
    std::memset(out_starts, 0, count * sizeof *out_starts);
    std::memset(out_counts, 0, count * sizeof *out_counts);
    return 0;
}

}  // extern "C"
