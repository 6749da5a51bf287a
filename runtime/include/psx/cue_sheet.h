// Cue sheets: the FILE/TRACK/INDEX description of a disc image and its track files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace KestrivelV4 {

struct CueFileRef {
    std::string name;            // as written in the sheet (quotes removed, case kept)
    std::filesystem::path path;  // resolved against the sheet's folder
    bool is_binary = false;
    bool exists = false;  // a regular file is there (links followed)
};

// Positions and lengths in 1/75 s sectors, relative to the track's own file.
struct CueTrack {
    int number = 0;
    bool audio = false;
    std::size_t file_index = 0;
    int index1 = 0;
    int index0 = 0;
    bool has_index0 = false;
    int pregap = 0;
    int postgap = 0;
    int sector_size = 0;  // 2352, 2048, 2336, or 0 when not declared
};

// A line the parser passes over although no disc could mean it (a time past 59 seconds, an
// unknown mode, a quote left open...). Line 0 stands for the sheet as a whole.
struct CueProblem {
    int line = 0;
    std::string reason;
};

struct CueSheet {
    bool opened = false;
    std::vector<CueFileRef> files;
    std::vector<CueTrack> tracks;
    // In the order found; a sheet with any is broken and is refused rather than mounted.
    std::vector<CueProblem> problems;

    bool usable() const;
    bool has_non_binary_file() const;
    std::size_t data_file_index() const;
    // "line N: <reason>" (or the reason alone for line 0) of the first problem; empty without one.
    std::string first_problem() const;
};

// Far beyond a sheet of 99 tracks (a few KiB); a longer file is not read.
constexpr std::size_t kMaxCueSheetBytes = 64 * 1024;

// A sheet that is not a regular file or is longer than kMaxCueSheetBytes is not opened.
CueSheet parse_cue_sheet(const std::filesystem::path& cue_path);
std::filesystem::path resolve_cue_relative_file(const std::filesystem::path& cue_folder, const std::string& name);
// ext includes its dot (".cue"); compared ignoring ASCII case.
bool path_has_extension_ci(const std::filesystem::path& path, const char* ext);

}  // namespace KestrivelV4
