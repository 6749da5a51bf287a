// Fixture discs for tests: ISO 9660 trees as cooked images, raw Mode 2 Form 1 track files,
// CD-DA tracks and cue sheets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mkdisc {

struct IsoFile {
    std::string path;  // "NAME.EXT" or "DIR/NAME.EXT" (any depth)
    std::vector<uint8_t> data;
};

struct IsoOptions {
    std::string volume_id = "KESTRIVEL";  // padded with spaces to 32 bytes
    uint32_t min_sectors = 0;             // pad the image to at least this many sectors
};

// The 2048-byte sectors of an ISO 9660 image holding files; names are stored upper-cased with ";1".
std::vector<uint8_t> build_iso(const std::vector<IsoFile>& files, const IsoOptions& options);

// Wraps cooked 2048-byte sectors as raw Mode 2 Form 1 sectors (sync, BCD header of lba + 150,
// subheader, EDC; ECC left zero); the first sector sits at first_lba.
std::vector<uint8_t> to_mode2_form1(const std::vector<uint8_t>& cooked, uint32_t first_lba);

// CD-DA: 16-bit little-endian stereo PCM padded with silence to whole 2352-byte sectors.
std::vector<uint8_t> pcm_track(const std::vector<uint8_t>& pcm);
// A recognisable test pattern of n audio sectors; seed tells tracks apart.
std::vector<uint8_t> pattern_pcm(uint32_t sectors, uint32_t seed);

struct AudioTrack {
    std::vector<uint8_t> pcm;
    uint32_t index0 = 0;   // stored pregap sectors before INDEX 01 (INDEX 00)
    uint32_t pregap = 0;   // PREGAP sectors, not stored
    uint32_t postgap = 0;  // POSTGAP sectors, not stored
};

struct DiscSpec {
    std::vector<IsoFile> files;
    IsoOptions iso;
    std::vector<AudioTrack> audio;
    uint32_t data_postgap = 0;
    bool split = false;  // one FILE per track, "STEM (Track NN).bin"
};

// Writes out_path: ".iso" a cooked image (no audio), ".bin" a raw single image (no audio, no cue),
// ".cue" the sheet plus its raw track file(s) beside it. False with error naming the file on failure.
bool write_disc(const DiscSpec& spec, const std::string& out_path, std::string& error);

// A CD-ROM random tape: "PSX-CD-RNG1" and 5 zero bytes, the u32 word count, the words (all
// little-endian). The count is not checked, so that refused tapes can be built too.
std::vector<uint8_t> cd_random_tape(const std::vector<uint32_t>& words);
// count words of a fixed pseudo-random sequence; seed tells tapes apart.
std::vector<uint32_t> pattern_words(uint32_t count, uint32_t seed);
bool write_cd_random_tape(const std::vector<uint32_t>& words, const std::string& out_path, std::string& error);

}  // namespace mkdisc
