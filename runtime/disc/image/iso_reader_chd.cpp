/*
 * Turns a CHD image's track metadata into a list of disc spans and serves sectors from its
 * compressed hunks. OpenChd checks the hunk size, lays out the tracks and then parses the volume
 * descriptor. Later reads go through chd_frame, which maps an LBA to a span and then to a stored
 * frame inside the one cached hunk. read_chd_raw rebuilds a 2352-byte sector from what the track
 * type stores, while read_chd_user picks out 2048 bytes. Both share the state's single hunk
 * buffer, so a frame pointer holds only until a lookup loads another hunk.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "psx/checksum.h"
#include "runtime/disc/chd_reader.h"
#include "runtime/disc/chd_state.h"

namespace PS1 {
namespace {

// A stored frame is 2352 bytes of sector followed by 96 bytes of subchannel.
constexpr uint32_t kFrame = 2448;

bool mode_from_word(const char* word, CHDTrackMode* mode) {
    // The index of a word is cast straight to CHDTrackMode, so this list must keep the order of
    // the enum.
    static const char* const kWords[] = {"MODE1",       "MODE1_RAW",      "MODE2",     "MODE2_FORM1",
                                         "MODE2_FORM2", "MODE2_FORM_MIX", "MODE2_RAW", "AUDIO"};
    for (int i = 0; i < 8; ++i)
        if (std::strcmp(word, kWords[i]) == 0) {
            *mode = CHDTrackMode(i);
            return true;
        }
    return false;
}

}  // namespace

CHDState::CHDState() = default;
CHDState::~CHDState() = default;

bool ISOReader::LayoutChdTracks(CHDState& state) {
    uint64_t x = 0;  // disc LBA
    uint64_t y = 0;  // stored frame
    for (int i = 0; i < 99; ++i) {
        std::string text;
        int track = 0, frames = 0, pregap = 0, postgap = 0;
        char type[64] = {0}, subtype[64] = {0}, pgtype[64] = {0}, pgsub[64] = {0};
        // The CHT2 entry is tried first because it carries the pregap; any failure falls back to
        // the older CHTR entry, which has none.
        chd::Error err = state.chd->metadata(chd::kCht2, uint32_t(i), text);
        if (err == chd::kNone) {
            if (std::sscanf(text.c_str(),
                            "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d PREGAP:%d PGTYPE:%63s PGSUB:%63s POSTGAP:%d",
                            &track, type, subtype, &frames, &pregap, pgtype, pgsub, &postgap) != 8)
                return false;
        } else {
            err = state.chd->metadata(chd::kChtr, uint32_t(i), text);
            // No entry of either kind for this index marks the end of the track list; other errors
            // refuse the image.
            if (err == chd::kMetadataNotFound) break;
            if (err != chd::kNone) return false;
            if (std::sscanf(text.c_str(), "TRACK:%d TYPE:%63s SUBTYPE:%63s FRAMES:%d", &track, type, subtype,
                            &frames) != 4)
                return false;
            pregap = 0;
        }
        CHDTrackMode mode;
        // Tracks must be numbered 1, 2, 3 and so on without gaps, so tracks[i] is track i + 1.
        if (track != i + 1 || frames < 1 || !mode_from_word(type, &mode)) return false;
        // g is the LBA of the first stored frame, s the distance from there to the track's start.
        uint64_t g = x, s = 0;
        // A pregap type starting with V means the pregap is already counted in frames. With x =
        // 1000, pregap 150 and frames 500, the track starts at 1150 and the next one begins at
        // 1500.
        if (pregap >= 1 && (pgtype[0] == 'V' || pgtype[0] == 'v')) {
            s = uint64_t(std::min(pregap, frames));
        } else if (pregap >= 1) {
            // An unstored pregap takes disc addresses but no stored frames, so y stays put. With x
            // = 1000, pregap 150 and frames 500, the data starts at 1150 and the next track begins
            // at 1650.
            state.spans.push_back(CHDSpan{uint32_t(x), uint32_t(pregap), 0, mode, false});
            g = x + uint64_t(pregap);
        }
        state.spans.push_back(CHDSpan{uint32_t(g), uint32_t(frames), y, mode, true});
        tracks.push_back(CDTrack{track, mode == kChdAudio, uint32_t(g + s), uint32_t(x)});
        x = g + uint64_t(frames);
        // Each track's frames are stored padded to a multiple of 4.
        y = (y + uint64_t(frames) + 3) & ~uint64_t(3);
        if (x > 0xFFFFFFFFu) return false;
    }
    if (tracks.empty()) return false;
    state.total_frames = uint32_t(x);
    return true;
}

bool ISOReader::OpenChd(const std::string& path) {
    auto state = std::make_unique<CHDState>();
    if (chd::File::open(path, state->chd) != chd::kNone) return false;
    const chd::Header& h = state->chd->header();
    // Whole frames per hunk mean that no frame straddles two hunks; refusing zero also keeps
    // frames_per_hunk usable as a divisor.
    if (h.hunk_bytes == 0 || h.hunk_bytes % kFrame != 0) return false;
    state->hunk_bytes = h.hunk_bytes;
    state->frames_per_hunk = h.hunk_bytes / kFrame;
    state->hunk.assign(h.hunk_bytes, 0);
    // -1 matches no hunk number, so the first lookup has to read.
    state->cached_hunk = -1;
    // The layout appends to tracks as it goes, so a failure halfway must clear them.
    if (!LayoutChdTracks(*state)) {
        tracks.clear();
        return false;
    }
    bin_path = path;
    chd = std::move(state);
    is_open = true;
    // A disc without a readable volume descriptor still opens; only its volume fields are emptied.
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = 0;
    }
    return true;
}

namespace {

// Finds the stored frame of lba. *frame is null for an unstored pregap, which reads as zeros.
bool chd_frame(CHDState& state, uint32_t lba, const uint8_t** frame, CHDTrackMode* mode) {
    const CHDSpan* span = nullptr;
    for (const CHDSpan& s : state.spans)
        if (lba >= s.lba && lba - s.lba < s.frames) {
            span = &s;
            break;
        }
    if (!span) return false;
    *mode = span->mode;
    *frame = nullptr;
    if (!span->stored) return true;
    const uint64_t f = span->chd_frame + (lba - span->lba);
    const uint64_t h = f / state.frames_per_hunk;
    // The cached hunk number is a signed 32-bit value with -1 reserved, so larger numbers are
    // refused before the cast.
    if (h > 0x7FFFFFFFu) return false;
    const uint64_t r = f % state.frames_per_hunk;
    if (state.hunk.size() < r * kFrame + 2352) return false;
    if (int32_t(h) != state.cached_hunk) {
        if (state.chd->read(uint32_t(h), state.hunk.data()) != chd::kNone) {
            // A failed read may have overwritten part of the buffer, so its old contents no longer
            // count as cached.
            state.cached_hunk = -1;
            return false;
        }
        state.cached_hunk = int32_t(h);
    }
    *frame = state.hunk.data() + r * kFrame;
    return true;
}

uint8_t bcd(uint32_t v) { return uint8_t((v / 10) * 16 + v % 10); }

void put_le32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Sync and a Mode 2 header for lba.
void mode2_head(uint8_t* out, uint32_t lba) {
    static const uint8_t kSync[12] = {0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0};
    std::memcpy(out, kSync, 12);
    // The header time runs 150 frames ahead of the LBA at 75 frames a second: LBA 16 gives 166,
    // which is 00:02:16.
    const uint32_t t = lba + 150;
    out[12] = bcd(t / 4500);
    out[13] = bcd(t / 75 % 60);
    out[14] = bcd(t % 75);
    out[15] = 2;
}

// A Mode 2 sector around user data that the track stores without its subheader.
void mode2_form(uint8_t* out, uint32_t lba, const uint8_t* user, bool form2) {
    std::memset(out, 0, 2352);
    mode2_head(out, lba);
    const uint8_t submode = form2 ? 0x20 : 0x08;
    // The four subheader bytes are stored twice, at 16 and at 20, and the submode is the third
    // byte of each copy.
    out[18] = out[22] = submode;
    if (form2) {
        std::memcpy(out + 24, user, 2324);
        // The EDC covers 8 subheader bytes and 2324 data bytes, 2332 in all, and so lands at 16 +
        // 2332 = 2348.
        put_le32(out + 2348, cd_sector_edc(out + 16, 2332));
    } else {
        std::memcpy(out + 24, user, 2048);
        put_le32(out + 2072, cd_sector_edc(out + 16, 2056));
        // This comes last because the parity also covers the EDC.
        chd::ecc_regenerate(out);
    }
}

}  // namespace

bool read_chd_raw(CHDState& state, uint32_t lba, uint8_t* out, CHDTrackMode* mode) {
    const uint8_t* frame = nullptr;
    CHDTrackMode m = kChdMode1;
    if (!chd_frame(state, lba, &frame, &m)) return false;
    if (mode) *mode = m;
    if (!frame) {
        std::memset(out, 0, 2352);
        return true;
    }
    switch (m) {
        case kChdMode1:
            // 2048 user bytes and nothing of the sector around them, as in a cooked image.
            return false;
        case kChdMode2:
        case kChdMode2FormMix:
            // These types store everything after the header, so 16 rebuilt bytes and 2336 stored
            // ones make up the 2352.
            mode2_head(out, lba);
            std::memcpy(out + 16, frame, 2336);
            return true;
        case kChdMode2Form1: mode2_form(out, lba, frame, false); return true;
        case kChdMode2Form2: mode2_form(out, lba, frame, true); return true;
        default: break;
    }
    std::memcpy(out, frame, 2352);
    // CHD keeps audio samples big-endian, while a raw sector holds them little-endian.
    if (m == kChdAudio)
        for (int i = 0; i < 2352; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}

bool read_chd_user(CHDState& state, uint32_t lba, uint8_t* out) {
    const uint8_t* frame = nullptr;
    CHDTrackMode m = kChdMode1;
    if (!chd_frame(state, lba, &frame, &m)) return false;
    if (!frame) {
        std::memset(out, 0, 2048);
        return true;
    }
    // Where the user data sits in the bytes each type stores.
    std::size_t offset = 24;
    switch (m) {
        case kChdMode1:
        case kChdMode2Form1:
        case kChdMode2Form2: offset = 0; break;
        case kChdMode2:
        case kChdMode2FormMix: offset = 8; break;
        case kChdMode1Raw: offset = 16; break;
        default: break;
    }
    std::memcpy(out, frame + offset, 2048);
    // The audio offset of 24 is even, so these pairs match the ones read_chd_raw swaps.
    if (m == kChdAudio)
        for (int i = 0; i < 2048; i += 2) std::swap(out[i], out[i + 1]);
    return true;
}

}  // namespace PS1
