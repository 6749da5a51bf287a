// The code cache on disk: shard file names, the folder scan into the cache index, the start-up
// ABI sweep with its per-folder marker, the search for shards of another configuration and the
// inventory print.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "codegen/overlay_loader.h"
#include "codegen/overlay_loader_paths.h"
#include "codegen/overlay_loader_state.h"
#include "codegen/shard_load_marker.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"

namespace {

// Builds the in-memory index of compiled shards from the cache folders of this build. For each
// folder, file names are parsed and added to g_ovl.cache_idx, then a sweep opens the libraries and
// takes out those whose ABI tag differs from the runtime's. The sweep removes from the index, so
// it has to follow the adding. Once all folders are done the lazy tables are rebuilt, and an empty
// index leads to a search for shards stored under another tag.
constexpr char kResidentMarker[] = "kestrivel bios resident shard v1";

// Reads eight hex digits of either case. A terminator among them fails as a non-digit, so a short
// string is not read past its end. A null out only checks the digits, and out is written on
// success alone.
bool hex8(const char* p, uint32_t* out) {
    uint32_t v = 0;
    for (int i = 0; i < 8; ++i) {
        const char c = p[i];
        int d;
        if (c >= '0' && c <= '9') {
            d = c - '0';
        } else if (c >= 'a' && c <= 'f') {
            d = c - 'a' + 10;
        } else if (c >= 'A' && c <= 'F') {
            d = c - 'A' + 10;
        } else {
            return false;
        }
        v = v << 4 | uint32_t(d);
    }
    if (out) *out = v;
    return true;
}

// The version and both hashes are part of the folder name, so a change in one of them leads to a
// different folder. Version 7 with hashes 0x12 and 0xAB ends in cg7_00000012_gc000000ab_f0.
void tier_folder(const char* tier, char* out, size_t size) {
    std::snprintf(out, size, "%s/%s/%s/%s/cg%d_%08x_gc%08x_f%u", g_ovl.cache_root, g_ovl.game_id, tier,
                  kOverlayArchAbi, int(overlay_loader_codegen_ver()), overlay_loader_codegen_hash(),
                  g_ovl.config_hash, 0u);
}

// Looks for a file beside the shard, with the shard suffix replaced by .resident, and accepts it
// only if the marker text occurs in its first 255 bytes. A missing file means not resident.
bool bios_resident(const char* so_path) {
    std::string marker(so_path);
    const size_t sn = sizeof kOverlayShardSuffix - 1;
    if (marker.size() < sn) return false;
    marker.replace(marker.size() - sn, sn, ".resident");
    FILE* f = platform::open_input_file(marker.c_str());
    if (!f) return false;
    char head[256];
    const size_t n = std::fread(head, 1, 255, f);
    std::fclose(f);
    head[n] = '\0';
    const size_t m = sizeof kResidentMarker - 1;
    // The marker has 32 characters, so a 40-byte file is tried at offsets 0 to 8 and one under 32
    // bytes at none.
    for (size_t i = 0; i + m <= n; ++i)
        if (std::memcmp(head + i, kResidentMarker, m) == 0) return true;
    return false;
}

// Carried through the directory scan's void pointer. Setting full makes add_file skip the folder's
// remaining names, so the warning appears once per folder.
struct FolderScan {
    const char* folder;
    uint32_t segment;
    uint8_t tier;
    bool full;
};

void add_file(const char* name, void* ctx) {
    auto* scan = static_cast<FolderScan*>(ctx);
    uint32_t region, crc;
    if (scan->full || !psx_overlay_cache_name_parse(name, &region, &crc)) return;
    if (g_ovl.cache_n >= kOverlayCacheIdxCap) {
        ovl_msg("*** CACHE INDEX FULL (%d): further DLLs in %s are being IGNORED \u2014 their regions will run "
                "interpreted. Raise CACHE_IDX_CAP.",
                kOverlayCacheIdxCap, scan->folder);
        scan->full = true;
        return;
    }
    char path[kOverlayPathMax];
    // snprintf returns the length it needed, so a result equal to the buffer size already means a
    // cut path; such a file is left out of the index.
    if (std::snprintf(path, sizeof path, "%s/%s", scan->folder, name) >= int(sizeof path)) return;
    // The index is not cleared between scans. A path already listed keeps its entry, with the load
    // state recorded there.
    for (int i = 0; i < g_ovl.cache_n; ++i)
        if (overlay_path_equal(g_ovl.cache_idx[i].path, path)) return;
    OverlayCacheEntry& e = g_ovl.cache_idx[g_ovl.cache_n++];
    // The slot may still hold an entry that remove_entry dropped, so it is reset before filling.
    e = OverlayCacheEntry{};
    e.region = region;
    e.crc = crc;
    e.segment = scan->segment;
    struct stat st;
    // Seconds and nanoseconds in one number: 2 s and 5 ns give 2000000005. If stat fails the field
    // keeps its initial value.
    if (stat(path, &st) == 0) e.write_time = uint64_t(st.st_mtim.tv_sec) * 1000000000ull + uint64_t(st.st_mtim.tv_nsec);
    e.tier = scan->tier;
    e.loaded_stamp = -1;
    e.bios_resident = bios_resident(path) ? 1 : 0;
    std::snprintf(e.path, sizeof e.path, "%s", path);
}

// Fills the gap with the last entry, so order and positions change: removing index 1 of 5 moves
// entry 4 there. A path not in the index changes nothing.
void remove_entry(const char* path) {
    for (int i = 0; i < g_ovl.cache_n; ++i)
        if (overlay_path_equal(g_ovl.cache_idx[i].path, path)) {
            g_ovl.cache_idx[i] = g_ovl.cache_idx[--g_ovl.cache_n];
            return;
        }
}

struct Sweep {
    const char* folder;
    int kept = 0, rejected = 0;
};

void sweep_file(const char* name, void* ctx) {
    auto* sweep = static_cast<Sweep*>(ctx);
    const size_t n = std::strlen(name);
    // 20 characters are two fields of eight, the underscore and a three-character ending; 29 adds
    // another underscore and field. Other names count as neither kept nor rejected.
    if (!((n == 20 && name[8] == '_') || (n == 29 && name[8] == '_' && name[17] == '_'))) return;
    char path[kOverlayPathMax];
    if (std::snprintf(path, sizeof path, "%s/%s", sweep->folder, name) >= int(sizeof path)) return;
    char why[512];
    void* lib = psx_overlay_posix_library_open(path, why, sizeof why);
    if (!lib) platform::log_error("shard set aside: %s: %s", path, why);
    uint32_t value = 0;
    // A library that cannot be opened skips this block: it is rejected, but not counted in
    // abi_rejected.
    if (lib) {
        using AbiFn = uint32_t (*)();
        const auto abi = reinterpret_cast<AbiFn>(psx_overlay_posix_library_symbol(lib, "overlay_abi"));
        // Lives to the end of the block, so it spans both the call into the shard and the close.
        const ShardLoadMarker marker(path);  // the shard's overlay_abi runs
        // A shard without the symbol gets 0, which is compared with the runtime's tag like a
        // reported value.
        value = abi ? abi() : 0;
        psx_overlay_posix_library_close(lib);
        if (value == overlay_loader_abi_tag()) {
            ++sweep->kept;
            return;
        }
        ovl_msg_stale("ABI/flavor mismatch: runtime=0x%X dll=0x%X; ABI tag 0x%X only; without pathname deletion: %s",
                      overlay_loader_abi_tag(), value, overlay_loader_abi_tag(), path);
        ++g_ovl.abi_rejected;
    }
    // Only the index entry goes; the file stays on disk, and a later scan lists it again until the
    // sweep rejects it once more.
    remove_entry(path);
    ++sweep->rejected;
}

// A folder is swept until a marker for the current ABI tag exists. The tag is in the marker's
// name, so a runtime with another tag sweeps again.
void abi_sweep(const char* folder) {
    char marker[kOverlayPathMax + 32];
    std::snprintf(marker, sizeof marker, "%s/.abi_%08x.ok", folder, overlay_loader_abi_tag());
    struct stat st;
    if (stat(marker, &st) == 0) return;
    Sweep sweep{folder};
    if (psx_overlay_posix_scan_cache_dir(folder, sweep_file, &sweep) == 0) return;  // nothing to vouch for
    // One rejected shard is enough to withhold the marker, which makes the next scan repeat the
    // sweep.
    if (sweep.rejected) {
        ovl_msg("abi preflight: rejected %d stale DLL(s), kept %d in %s", sweep.rejected, sweep.kept, folder);
        return;
    }
    std::string error;
    // Only the marker's existence is tested, so it is empty. A failed write is ignored because it
    // costs no more than another sweep.
    platform::atomic_write_file(marker, "", error);
}

void scan_folder(const char* folder, uint32_t segment, uint8_t tier) {
    FolderScan scan{folder, segment, tier, false};
    psx_overlay_posix_scan_cache_dir(folder, add_file, &scan);
    abi_sweep(folder);
}

void warn_on_cgtag_mismatch(const char* tier) {
    char arch[kOverlayPathMax], own[kOverlayPathMax], other[256];
    std::snprintf(arch, sizeof arch, "%s/%s/%s/%s", g_ovl.cache_root, g_ovl.game_id, tier, kOverlayArchAbi);
    tier_folder(tier, own, sizeof own);
    // The last path component is this build's own tag, which the search needs to tell other tags
    // from it.
    const char* own_tag = overlay_path_file_name(own);
    if (!psx_overlay_posix_find_other_cache_tag(arch, own_tag, other, sizeof other)) return;
    ovl_msg_stale("*** OVERLAY CACHE HASH MISMATCH: this build reads %s/%s but shards exist under %s/%s. The "
                  "autocompile is writing to a DIFFERENT codegen/config hash than this runtime reads -> ALL overlays "
                  "run INTERPRETED (slow). Fix overlay_autocompile_cmd's --recompiler/--runtime-include to match THIS "
                  "build's framework.",
                  tier, own_tag, tier, other);
}

}  // namespace

// Accepts two hex fields, or three, before the shard suffix: 8001a000_1234abcd gives region
// 0x8001A000 and crc 0x1234ABCD. The third field is checked but not returned. Either output may be
// null, and both stay untouched when the name is refused.
int psx_overlay_cache_name_parse(const char* name, uint32_t* region, uint32_t* crc) {
    if (!name) return 0;
    const size_t n = std::strlen(name);
    const size_t sn = sizeof kOverlayShardSuffix - 1;
    if (n != 17 + sn && n != 26 + sn) return 0;
    if (std::strcmp(name + n - sn, kOverlayShardSuffix) != 0) return 0;
    uint32_t r, c;
    if (!hex8(name, &r) || name[8] != '_' || !hex8(name + 9, &c)) return 0;
    if (n == 26 + sn && (name[17] != '_' || !hex8(name + 18, nullptr))) return 0;
    if (region) *region = r;
    if (crc) *crc = c;
    return 1;
}

void ovl_scan_cache() {
    static const struct {
        const char* name;
        uint8_t tier;
    } kTiers[] = {{"gcc", 2}, {"tcc", 1}};
    // gcc folders come first, so their shards take index slots before tcc ones if the index fills
    // up.
    for (const auto& t : kTiers) {
        char folder[kOverlayPathMax], sub[kOverlayPathMax + 16];
        tier_folder(t.name, folder, sizeof folder);
        // The tier folder itself holds the KSEG0 shards; the other two segments have subfolders,
        // and the segment base is stored with each entry.
        scan_folder(folder, 0x80000000u, t.tier);
        if (std::snprintf(sub, sizeof sub, "%s/seg-kuseg", folder) < int(sizeof sub)) scan_folder(sub, 0x00000000u, t.tier);
        if (std::snprintf(sub, sizeof sub, "%s/seg-kseg1", folder) < int(sizeof sub)) scan_folder(sub, 0xA0000000u, t.tier);
    }
    // Repeated for the whole index because add_file returns early for known paths and would miss a
    // .resident file that came or went since.
    for (int i = 0; i < g_ovl.cache_n; ++i) g_ovl.cache_idx[i].bios_resident = bios_resident(g_ovl.cache_idx[i].path);
    ovl_lazy_rebuild();
    if (g_ovl.cache_n == 0) {
        warn_on_cgtag_mismatch("gcc");
        warn_on_cgtag_mismatch("tcc");
    }
    if (ovl_env_on("PSX_OVERLAY_CACHE_INVENTORY")) {
        platform::log_raw("overlay cache scan: %d shared library file(s) indexed [arch=%s]\n", g_ovl.cache_n,
                          kOverlayArchAbi);
        for (int i = 0; i < g_ovl.cache_n; ++i) {
            const OverlayCacheEntry& e = g_ovl.cache_idx[i];
            platform::log_raw("  [%d] %s (region=0x%08X, functions=%d%s)\n", i, overlay_path_file_name(e.path),
                              e.region, e.indexed_funcs, e.bios_resident ? ", BIOS-resident" : "");
        }
    }
}
