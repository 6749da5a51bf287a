// Disc image reader: cue sheets with track files, CHD images and single raw or cooked images,
// addressed by LBA, with just enough ISO 9660 to find and read files.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace PS1 {

struct CDTrack {
    int32_t number = 0;
    bool audio = false;
    uint32_t start_lba = 0;   // INDEX 01
    uint32_t pregap_lba = 0;  // INDEX 00 or start of unstored silence; start_lba without a pregap
};

struct DiscFileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using DiscFile = std::unique_ptr<std::FILE, DiscFileCloser>;

// No stored file of a CD is longer than 100 minutes of raw sectors.
constexpr uint64_t kMaxDiscFileBytes = uint64_t(100) * 60 * 75 * 2352;

// Opens one stored file of an image once and judges the open descriptor (regular file, at most
// kMaxDiscFileBytes), so the file cannot be swapped between the check and the read. Null, with
// why ("<path>: <reason>") when given, otherwise; *size is the file's length.
DiscFile open_disc_file(const std::string& path, uint64_t* size, std::string* why = nullptr);

struct BinSegment {
    std::string path;
    DiscFile file;
    uint32_t sectors = 0;
    bool raw = false;  // 2352-byte sectors, else 2048
};

// One run of consecutive LBAs; segment -1 is a gap that reads as zeros.
struct BinSpan {
    uint32_t lba = 0;
    uint32_t count = 0;
    int32_t segment = -1;
    uint32_t file_sector = 0;
};

enum CHDTrackMode : int {
    kChdMode1 = 0,
    kChdMode1Raw = 1,
    kChdMode2 = 2,
    kChdMode2Form1 = 3,
    kChdMode2Form2 = 4,
    kChdMode2FormMix = 5,
    kChdMode2Raw = 6,
    kChdAudio = 7,
};

struct CHDSpan {
    uint32_t lba = 0;
    uint32_t frames = 0;
    uint64_t chd_frame = 0;  // first frame among the frames stored in the CHD
    CHDTrackMode mode = kChdMode1;
    bool stored = true;  // false: an unstored pregap that reads as zeros
};

struct CHDState;

struct ISOFileEntry {
    std::string name;  // version suffix cut off; "." and ".." for the special records
    uint32_t lba = 0;
    uint32_t size = 0;
    bool is_dir = false;
};

class ISOReader {
public:
    ISOReader();
    ~ISOReader();
    ISOReader(const ISOReader&) = delete;
    ISOReader& operator=(const ISOReader&) = delete;

    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return is_open; }

    bool ReadSector(uint32_t lba, uint8_t* out);                                    // 2048 user bytes
    bool ReadRawSector(uint32_t lba, uint8_t* out);                                 // 2352 bytes
    bool ReadSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised) const;        // 12 bytes
    bool ReadSourceSubChannelQ(uint32_t lba, uint8_t* q, bool* synthesised) const;  // same bytes

    const BinSpan* SpanForLBA(uint32_t lba) const;
    uint32_t GetSectorCount() const;
    int TrackCount() const { return int(tracks.size()); }
    uint32_t TrackStartLBA(int track) const;
    uint32_t TrackPregapLBA(int track) const;
    bool TrackIsAudio(int track) const;
    std::string GetVolumeID() const { return volume_id; }
    std::string GetBinPath() const { return bin_path; }
    const std::vector<CDTrack>& Tracks() const { return tracks; }
    const std::vector<BinSpan>& Spans() const { return spans; }
    const CHDState* Chd() const { return chd.get(); }

    // ISO 9660
    bool ParseVolumeDescriptor();
    // record must hold at least its own length byte's worth of bytes.
    bool ParseDirectoryRecord(const uint8_t* record, ISOFileEntry& entry) const;
    uint32_t Read733(const uint8_t* bytes) const;
    uint64_t GetRootDirectory() const { return root_directory; }  // low 32: LBA, high 32: size
    std::vector<ISOFileEntry> ListFilesByLBA(uint32_t lba, uint32_t size);
    std::vector<ISOFileEntry> ListFiles(const std::string& folder);
    bool FindFile(const std::string& path, ISOFileEntry& entry);
    uint64_t ReadFile(const std::string& path, uint8_t* buffer, uint64_t max_bytes);
    uint32_t GetFileSize(const std::string& path);
    static bool FirstFileIsRaw(const std::string& image_path, bool* raw);

private:
    bool OpenChd(const std::string& path);
    bool LayoutChdTracks(CHDState& state);
    bool ReadQ(uint32_t lba, uint8_t* q, bool* synthesised) const;

    bool is_open = false;
    std::string volume_id;
    std::string bin_path;
    uint64_t root_directory = 0;
    std::vector<CDTrack> tracks;
    std::vector<BinSegment> segments;
    std::vector<BinSpan> spans;
    uint32_t total_sectors = 0;
    std::unique_ptr<CHDState> chd;
};

// Decides raw (2352) or cooked (2048) storage; declared 0 means none was declared (probe the sync).
bool stored_file_is_raw(std::FILE* file, uint64_t size, uint32_t declared, bool* raw);

}  // namespace PS1
