/*
 * Puts a handle interface over PS1::ISOReader and lays the mod layer's changes on top of the
 * image. Data reads ask the mod layer's extent first, fall back to the image and are then patched,
 * and an active extent also appears as one more track after the image's last. The cdda queries use
 * the mod layer's own track table whenever it reports tracks, and otherwise answer from the plain
 * disc view. The mod layer is asked afresh on each call, so answers about one handle can change
 * between calls.
 */
#include <cstring>
#include <new>
#include <string>

#include "mods/disc_layer.h"
#include "psx/debug_hooks.h"
#include "psx/iso_handle.h"
#include "psx/iso_reader.h"
#include "psx/switches.h"
#include "runtime/disc/subq.h"

namespace {

constexpr int kSpanDiscRead = 16;

// The mod layer is asked at every call: enabling it or committing a plan changes an open handle's view.
bool in_extent(IsoHandle h, uint32_t lba) {
    const uint32_t e = mod_runtime_disc_extent_start();
    // A start of 0 means there is no extent; the end is the sector count as the mod layer reports
    // it, not the image's own.
    return e != 0 && lba >= e && lba < uint32_t(iso_sector_count(h));
}

void extent_subq(IsoHandle h, uint32_t lba, uint8_t* q) {
    const uint32_t e = mod_runtime_disc_extent_start();
    // Control 0x41 marks a data track, numbered one past the image's last. The relative time
    // counts from the extent's start: 75 sectors in gives 00:01:00.
    disc_detail::make_subq(q, 0x41, uint32_t(h->TrackCount() + 1), 1, lba - e, lba);
}

int read_data(IsoHandle h, uint32_t lba, uint8_t* dst, uint32_t size, bool raw) {
    const uint32_t need = raw ? 2352 : 2048;
    if (!dst || size < need || !h) return 0;
    // The span is closed before the result is tested, so a failed read is measured too.
    const uint64_t span = g_debug_hooks.host_span_begin();
    bool ok = mod_runtime_read_disc_extent(lba, raw ? 1 : 0, dst, size) != 0;
    if (!ok) ok = raw ? h->ReadRawSector(lba, dst) : h->ReadSector(lba, dst);
    g_debug_hooks.host_span_end(kSpanDiscRead, span, int(lba));
    if (!ok) return 0;
    // Patches go over whichever source supplied the sector, and only over the bytes the sector
    // occupies, even if size is larger.
    mod_runtime_patch_disc_sector(lba, raw ? 1 : 0, dst, need);
    return 1;
}

}  // namespace

// The caller owns the returned handle and gives it back through iso_close; a failed open frees the
// reader here.
IsoHandle iso_open(const char* image_path) {
    if (!image_path) return nullptr;
    PS1::ISOReader* reader = new (std::nothrow) PS1::ISOReader();
    if (!reader) return nullptr;
    if (!reader->Open(image_path)) {
        delete reader;
        return nullptr;
    }
    return reader;
}

void iso_close(IsoHandle handle) {
    if (!handle) return;
    handle->Close();
    delete handle;
}

int iso_source_bin_path(IsoHandle handle, char* buffer, uint32_t buffer_size) {
    if (!handle || !buffer || buffer_size == 0) return 0;
    const std::string path = handle->GetBinPath();
    // A path of exactly buffer_size characters is refused as well, since the terminating NUL would
    // not fit; nothing is ever cut short.
    if (path.empty() || path.size() >= buffer_size) return 0;
    std::memcpy(buffer, path.c_str(), path.size() + 1);
    return 1;
}

int iso_read_sector(IsoHandle h, uint32_t lba, uint8_t* dst, uint32_t size) {
    return read_data(h, lba, dst, size, false);
}

int iso_read_raw_sector(IsoHandle h, uint32_t lba, uint8_t* dst, uint32_t size) {
    return read_data(h, lba, dst, size, true);
}

int iso_read_subq(IsoHandle h, uint32_t lba, uint8_t* q, uint32_t q_size, int* synthesised) {
    if (!h || !q || q_size < 12 || !synthesised) return 0;
    // The switch is read once, at the first call that passes the checks above, and holds for the
    // rest of the run.
    static const bool tape = !psx_switches().cdrom.source_clock_tape.empty();
    if (tape) {
        bool flag = false;
        // The source is read even for a sector in the extent, whose Q then replaces the result, so
        // a failed source read fails the call either way.
        if (!h->ReadSourceSubChannelQ(lba, q, &flag)) return 0;
        if (in_extent(h, lba)) extent_subq(h, lba, q);
    } else if (in_extent(h, lba)) {
        extent_subq(h, lba, q);
    } else {
        bool flag = false;
        if (!h->ReadSubChannelQ(lba, q, &flag)) return 0;
    }
    *synthesised = 1;
    return 1;
}

int iso_sector_count(IsoHandle h) {
    if (!h) return 0;
    return int(mod_runtime_disc_sector_count(h->GetSectorCount()));
}

int iso_track_count(IsoHandle h) {
    // Without a handle the answer is one track, where the other track queries answer 0.
    if (!h) return 1;
    return h->TrackCount() + (mod_runtime_disc_extent_start() != 0 ? 1 : 0);
}

int iso_track_start_lba(IsoHandle h, int track) {
    if (!h) return 0;
    const uint32_t e = mod_runtime_disc_extent_start();
    if (e != 0 && track == h->TrackCount() + 1) return int(e);
    return int(h->TrackStartLBA(track));
}

int iso_track_pregap_lba(IsoHandle h, int track) {
    if (!h) return 0;
    const uint32_t e = mod_runtime_disc_extent_start();
    // The extent's track has no pregap: this is the same address that iso_track_start_lba gives.
    if (e != 0 && track == h->TrackCount() + 1) return int(e);
    return int(h->TrackPregapLBA(track));
}

int iso_track_is_audio(IsoHandle h, int track) {
    if (!h) return 0;
    return h->TrackIsAudio(track) ? 1 : 0;
}

int iso_cdda_track_count(IsoHandle h) {
    // The mod table is asked before the handle is looked at, so while it has tracks this answers
    // for a null handle too.
    const int c = mod_runtime_cdda_track_count();
    return c != 0 ? c : iso_track_count(h);
}

int iso_cdda_track_start_lba(IsoHandle h, int track) {
    if (mod_runtime_cdda_track_count() != 0) return int(mod_runtime_cdda_track_start(track));
    return iso_track_start_lba(h, track);
}

int iso_cdda_track_pregap_lba(IsoHandle h, int track) {
    if (mod_runtime_cdda_track_count() != 0) return int(mod_runtime_cdda_track_start(track));
    return iso_track_pregap_lba(h, track);
}

int iso_cdda_track_is_audio(IsoHandle h, int track) {
    const int c = mod_runtime_cdda_track_count();
    // Track 1 of the mod table counts as data and the rest as audio: with c = 3, tracks 2 and 3
    // are audio.
    if (c != 0) return track >= 2 && track <= c ? 1 : 0;
    return iso_track_is_audio(h, track);
}

int iso_cdda_sector_count(IsoHandle h) {
    // Entry 0 of the mod table serves as the sector count rather than as the start of a track.
    if (mod_runtime_cdda_track_count() != 0) return int(mod_runtime_cdda_track_start(0));
    return iso_sector_count(h);
}

int iso_read_cdda_sector(IsoHandle h, uint32_t lba, uint8_t* dst, uint32_t size) {
    if (!dst || size < 2352 || !h) return 0;
    if (mod_runtime_cdda_track_count() == 0) return iso_read_raw_sector(h, lba, dst, size);
    int stock_lba = 0;
    // Result 1 means dst is already filled. Result 2 names an image sector in stock_lba, read
    // straight from the reader without the extent or the patches.
    switch (mod_runtime_read_cdda_sector(lba, dst, size, &stock_lba)) {
        case 1: return 1;
        case 2: return h->ReadRawSector(uint32_t(stock_lba), dst) ? 1 : 0;
        default: return 0;
    }
}

int iso_read_cdda_subq(IsoHandle h, uint32_t lba, uint8_t* q, uint32_t q_size, int* synthesised) {
    if (!h || !q || q_size < 12 || !synthesised) return 0;
    bool flag = false;
    if (!h->ReadSourceSubChannelQ(lba, q, &flag)) return 0;
    const int c = mod_runtime_cdda_track_count();
    if (c != 0) {
        // Starting from 1 gives an lba ahead of every track to track 1; otherwise the last track
        // starting at or before lba wins, which relies on ascending starts.
        int g = 1;
        for (int i = 1; i <= c; ++i) {
            if (mod_runtime_cdda_track_start(i) > lba) break;
            g = i;
        }
        const uint32_t s = mod_runtime_cdda_track_start(g);
        const uint8_t control = (g >= 2 && g <= c) ? 0x01 : 0x41;
        // Ahead of the start the index is 0 and the time counts down: with s = 1000, LBA 998 gives
        // index 0 and 2 frames, LBA 1003 index 1 and 3 frames.
        const uint32_t rel = lba >= s ? lba - s : s - lba;
        disc_detail::make_subq(q, control, uint32_t(g), lba >= s ? 1 : 0, rel, lba);
    } else if (in_extent(h, lba)) {
        extent_subq(h, lba, q);
    }
    *synthesised = 1;
    return 1;
}
