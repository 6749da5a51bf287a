/*
 * Presents a disc image as one run of sectors numbered from LBA 0, whether it is a CHD, a bare
 * image or the files of a cue sheet. Open turns each file into a segment and lays spans over them;
 * a span maps a range of LBAs to file sectors or, with segment -1, to a gap of zeros. Sector reads
 * find the span for an LBA and work out a file offset, while a CHD goes to its own functions.
 * ReadQ builds position data from the track table. Nothing can be read until Open succeeds.
 */
#include "psx/iso_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <system_error>

#include "platform/input_file.h"
#include "psx/cue_sheet.h"
#include "runtime/disc/chd_state.h"
#include "runtime/disc/subq.h"

namespace PS1 {
namespace fs = std::filesystem;

namespace {

constexpr uint8_t kSync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
constexpr uint32_t kRawSize = 2352;
constexpr uint32_t kCookedSize = 2048;
// 100 minutes of sectors, more than any CD.
constexpr uint64_t kMaxGapSectors = 100 * 60 * 75;

// Declared sector size of one file: the common non-zero size of its tracks, 0xFFFFFFFF on disagreement.
uint32_t declared_size_for(const std::vector<KestrivelV4::CueTrack>& tracks, std::size_t file_index) {
    // Stays 0 when no track gives a size, as for a bare image, which makes stored_file_is_raw look
    // at the file itself.
    uint32_t declared = 0;
    for (const auto& t : tracks) {
        if (t.file_index != file_index || t.sector_size == 0) continue;
        if (declared == 0)
            declared = uint32_t(t.sector_size);
        else if (declared != uint32_t(t.sector_size))
            return 0xFFFFFFFFu;
    }
    return declared;
}

int64_t first_position(const KestrivelV4::CueTrack& t) { return t.has_index0 ? t.index0 : t.index1; }

bool read_at(std::FILE* file, uint64_t offset, void* out, std::size_t n) {
    return fseeko(file, off_t(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file) == n;
}

}  // namespace

// The size pointer must not be null, and *size is set only on success.
DiscFile open_disc_file(const std::string& path, uint64_t* size, std::string* why) {
    DiscFile f(platform::open_input_file(path, why));
    if (!f) return f;
    struct stat st;
    if (fstat(fileno(f.get()), &st) != 0) {
        if (why) *why = path + ": " + std::strerror(errno);
        return nullptr;
    }
    if (uint64_t(st.st_size) > kMaxDiscFileBytes) {
        if (why) *why = path + ": is larger than " + std::to_string(kMaxDiscFileBytes) + " bytes, more than a CD holds";
        return nullptr;
    }
    *size = uint64_t(st.st_size);
    return f;
}

// False means the layout cannot be served, not that the file is cooked; that answer is in *raw.
// With no declared size the first 12 bytes decide, and a file too short for them is judged by
// whether its length is a multiple of 2352. Sectors of 2336 bytes and tracks that disagree are
// refused.
bool stored_file_is_raw(std::FILE* file, uint64_t size, uint32_t declared, bool* raw) {
    if (declared == 0) {
        uint8_t head[12];
        *raw = read_at(file, 0, head, sizeof head) ? std::memcmp(head, kSync, 12) == 0 : size % kRawSize == 0;
        return true;
    }
    if (declared == 2336 || declared == 0xFFFFFFFFu) return false;
    *raw = declared == kRawSize;
    return true;
}

ISOReader::ISOReader() = default;
ISOReader::~ISOReader() { Close(); }

// Open also runs this first and when a later step fails, so a reused reader keeps nothing of the
// previous disc.
void ISOReader::Close() {
    is_open = false;
    volume_id.clear();
    bin_path.clear();
    root_directory = 0;
    tracks.clear();
    segments.clear();
    spans.clear();
    total_sectors = 0;
    chd.reset();
}

bool ISOReader::Open(const std::string& path) {
    Close();
    std::error_code ec;
    // Only regular files are opened: a FIFO or a device would block or never end.
    if (fs::status(path, ec).type() != fs::file_type::regular) return false;

    if (KestrivelV4::path_has_extension_ci(path, ".chd")) return OpenChd(path);

    KestrivelV4::CueSheet sheet;
    std::vector<std::string> files;
    if (KestrivelV4::path_has_extension_ci(path, ".cue")) {
        sheet = KestrivelV4::parse_cue_sheet(path);
        if (!sheet.opened || sheet.files.empty() || sheet.has_non_binary_file()) return false;
        for (const auto& f : sheet.files) files.push_back(f.path.string());
    } else {
        files.push_back(path);
    }

    for (std::size_t i = 0; i < files.size(); ++i) {
        BinSegment seg;
        seg.path = files[i];
        uint64_t end = 0;
        seg.file = open_disc_file(seg.path, &end);
        if (!seg.file || end < 1) {
            Close();
            return false;
        }
        bool raw = false;
        if (!stored_file_is_raw(seg.file.get(), end, declared_size_for(sheet.tracks, i), &raw)) {
            Close();
            return false;
        }
        // The division drops a partial sector at the end: a raw file of 23525 bytes counts as 10
        // sectors.
        const uint64_t sectors = end / (raw ? kRawSize : kCookedSize);
        seg.sectors = uint32_t(std::min<uint64_t>(sectors, 0xFFFFFFFFu));
        seg.raw = raw;
        segments.push_back(std::move(seg));
    }

    // Lay the files out one after another with the gaps the sheet declares. Sums run in 64 bits so a
    // hostile sheet cannot wrap the LBA space; a map that does not fit 32 bits is refused.
    uint64_t sum = 0, gaps = 0;
    // Each span starts where the last one ended, so together they cover the LBAs from 0 without
    // holes. The casts may cut a sum that has grown too large, but the check after each file
    // refuses such a map before it is used.
    auto add_span = [&](uint64_t count, int32_t segment, uint64_t file_sector) {
        spans.push_back(BinSpan{uint32_t(sum), uint32_t(count), segment, uint32_t(file_sector)});
        sum += count;
        if (segment < 0) gaps += count;
    };
    // Here w is the file's length and t the next file sector not yet laid out. Take 1000 sectors,
    // track 1 at 0, and track 2 with INDEX 00 at 500 and INDEX 01 at 650: two spans of 500 result,
    // and track 2 gets pregap_lba 500 and start_lba 650.
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const int64_t w = segments[i].sectors;
        int64_t t = 0;
        std::vector<const KestrivelV4::CueTrack*> own;
        for (const auto& ct : sheet.tracks)
            if (ct.file_index == i) own.push_back(&ct);
        for (std::size_t k = 0; k < own.size(); ++k) {
            const KestrivelV4::CueTrack& ct = *own[k];
            // The clamp keeps a track from reaching back over sectors already laid out or past the
            // end of the file, so indexes out of order cannot give a negative count.
            const int64_t m = std::min(w, std::max(first_position(ct), t));
            if (t < m) add_span(uint64_t(m - t), int32_t(i), uint64_t(t));
            CDTrack track;
            track.number = ct.number;
            track.audio = ct.audio;
            track.pregap_lba = uint32_t(sum);
            // A declared pregap is not in the file and shifts all that follows. With 150 sectors
            // of it and INDEX 01 at 500 in the first file, pregap_lba is 500 and start_lba 650,
            // where file sector 500 now sits.
            if (ct.pregap > 0) add_span(uint64_t(ct.pregap), -1, 0);
            track.start_lba = uint32_t(ct.index1 > m ? sum + uint64_t(ct.index1 - m) : sum);
            tracks.push_back(track);
            // A postgap follows the track's own sectors, so those up to the next track must be
            // laid out first. Without one they are left to the next round or to the tail span.
            if (ct.postgap > 0) {
                int64_t n = w;
                if (k + 1 < own.size()) n = std::min(w, std::max(first_position(*own[k + 1]), m));
                if (m < n) add_span(uint64_t(n - m), int32_t(i), uint64_t(m));
                add_span(uint64_t(ct.postgap), -1, 0);
                t = n;
            } else {
                t = m;
            }
            if (sum > 0xFFFFFFFFu) break;
        }
        if (t < w) add_span(uint64_t(w - t), int32_t(i), uint64_t(t));
        // Gaps are sectors no file holds: more of them than a whole CD has is a broken sheet, and
        // would let a few bytes of text stand for hours of zero sectors to read.
        if (sum > 0xFFFFFFFFu || gaps > kMaxGapSectors) {
            Close();
            return false;
        }
    }
    total_sectors = uint32_t(sum);
    if (tracks.empty()) tracks.push_back(CDTrack{1, false, 0, 0});

    bin_path = segments.front().path;
    // This must be set before ParseVolumeDescriptor, since ReadSector refuses while the reader is
    // closed. A disc without an ISO volume still opens; its root stays 0, so its file lists come
    // out empty.
    is_open = true;
    if (!ParseVolumeDescriptor()) {
        volume_id.clear();
        root_directory = 0;
    }
    return true;
}

// Subtracting first avoids the 32-bit wrap that s.lba + s.count could suffer near the top of the
// range. Null means the LBA is in no span.
const BinSpan* ISOReader::SpanForLBA(uint32_t lba) const {
    for (const BinSpan& s : spans)
        if (lba >= s.lba && lba - s.lba < s.count) return &s;
    return nullptr;
}

uint32_t ISOReader::GetSectorCount() const {
    if (!is_open) return 0;
    if (chd) return chd->total_frames;
    return total_sectors;
}

uint32_t ISOReader::TrackStartLBA(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return t.start_lba;
    return 0;
}

uint32_t ISOReader::TrackPregapLBA(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return t.pregap_lba;
    return 0;
}

bool ISOReader::TrackIsAudio(int track) const {
    for (const CDTrack& t : tracks)
        if (t.number == track) return t.audio;
    return false;
}

bool ISOReader::ReadSector(uint32_t lba, uint8_t* out) {
    if (!is_open || !out) return false;
    if (chd) return read_chd_user(*chd, lba, out);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(out, 0, kCookedSize);
        return true;
    }
    BinSegment& seg = segments[std::size_t(span->segment)];
    // File sector 2 is read from byte 4728 of a raw file (2 * 2352 + 24) but from byte 4096 of a
    // cooked one.
    const uint64_t e = uint64_t(lba - span->lba) + span->file_sector;
    // Raw files always give user data from byte 24 (the Mode 2 Form 1 position), whatever the mode byte says.
    const uint64_t offset = seg.raw ? e * kRawSize + 24 : e * kCookedSize;
    return read_at(seg.file.get(), offset, out, kCookedSize);
}

// The buffer must hold 2352 bytes. A file of 2048-byte sectors lacks the bytes around the user
// data, so this fails there, while gaps still read as zeros.
bool ISOReader::ReadRawSector(uint32_t lba, uint8_t* out) {
    if (!is_open || !out) return false;
    if (chd) return read_chd_raw(*chd, lba, out, nullptr);
    const BinSpan* span = SpanForLBA(lba);
    if (!span) return false;
    if (span->segment < 0) {
        std::memset(out, 0, kRawSize);
        return true;
    }
    BinSegment& seg = segments[std::size_t(span->segment)];
    if (!seg.raw) return false;
    const uint64_t e = uint64_t(lba - span->lba) + span->file_sector;
    return read_at(seg.file.get(), e * kRawSize, out, kRawSize);
}

// The track table must be in ascending order, because the search stops at the first track that
// begins after lba. An LBA past the end of the disc therefore counts towards the last track.
bool ISOReader::ReadQ(uint32_t lba, uint8_t* q, bool* synthesised) const {
    if (!q || !synthesised || !is_open) return false;
    int current = 1;
    for (const CDTrack& t : tracks) {
        if (t.pregap_lba > lba) break;
        current = t.number;
    }
    const CDTrack* entry = nullptr;
    for (const CDTrack& t : tracks)
        if (t.number == current) {
            entry = &t;
            break;
        }
    uint8_t index = 1;
    uint32_t relative = lba;
    if (entry) {
        if (lba >= entry->start_lba) {
            relative = lba - entry->start_lba;
        } else {
            // Inside the pregap the index is 0 and the relative position counts down to the
            // track's start: LBA 600 with a start of 650 gives 50.
            index = 0;
            relative = entry->start_lba - lba;
        }
    }
    const uint8_t control = (entry && entry->audio) ? 0x01 : 0x41;
    disc_detail::make_subq(q, control, uint32_t(current), index, relative, lba);
    *synthesised = true;
    return true;
}

bool ISOReader::ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised) const {
    return ReadQ(lba, q, synthesised);
}

bool ISOReader::ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised) const {
    return ReadQ(lba, q, synthesised);
}

}  // namespace PS1
