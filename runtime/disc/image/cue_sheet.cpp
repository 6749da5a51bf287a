#include "psx/cue_sheet.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <system_error>

#include "platform/input_file.h"

namespace KestrivelV4 {
namespace fs = std::filesystem;

namespace {

std::string upper_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    return s;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// First whitespace-separated word at or after pos; npos start when there is none.
std::string first_word(const std::string& s, std::size_t pos, std::size_t* start_out) {
    while (pos < s.size() && is_space(s[pos])) ++pos;
    std::size_t end = pos;
    while (end < s.size() && !is_space(s[end])) ++end;
    if (start_out) *start_out = pos < s.size() ? pos : std::string::npos;
    return s.substr(pos < s.size() ? pos : s.size(), end - pos);
}

// No range check, as sheets are written; wrap instead of overflowing on absurd values.
int cue_time(int mm, int ss, int ff) {
    const uint64_t v = (uint64_t(int64_t(mm)) * 60 + uint64_t(int64_t(ss))) * 75 + uint64_t(int64_t(ff));
    return int(uint32_t(v));
}

bool equals_ci(const std::string& a, const char* b) { return upper_ascii(a) == b; }

// A track file is only ever a regular file: a FIFO or a device in its place would block or
// never end.
bool exists_as_file(const fs::path& p) {
    std::error_code ec;
    return fs::status(p, ec).type() == fs::file_type::regular;
}

int declared_sector_size(bool audio, const std::string& mode) {
    if (audio) return 2352;
    const std::size_t slash = mode.find('/');
    if (slash == std::string::npos) return 0;
    const int n = std::atoi(mode.c_str() + slash + 1);
    return (n == 2048 || n == 2336 || n == 2352) ? n : 0;
}

}  // namespace

bool CueSheet::usable() const {
    if (!opened || files.empty()) return false;
    for (const CueFileRef& f : files)
        if (!f.is_binary || !f.exists) return false;
    return true;
}

bool CueSheet::has_non_binary_file() const {
    for (const CueFileRef& f : files)
        if (!f.is_binary) return true;
    return false;
}

std::size_t CueSheet::data_file_index() const {
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

fs::path resolve_cue_relative_file(const fs::path& cue_folder, const std::string& name) {
    std::string n = name;
    for (char& c : n)
        if (c == '\\') c = '/';
    const fs::path named(n);
    const fs::path candidate = named.is_absolute() ? named : cue_folder / named;

    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    if (!ec && fs::status_known(st) && st.type() != fs::file_type::not_found) return candidate;

    // Sheets written on case-insensitive systems often disagree with the file's real case.
    const fs::path parent = candidate.parent_path();
    if (fs::is_directory(parent, ec)) {
        const std::string want = upper_ascii(candidate.filename().string());
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string have = it->path().filename().string();
            if (have.size() == want.size() && upper_ascii(have) == want) return it->path();
        }
    }
    return candidate;
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
    const std::string have = path.extension().string();
    const std::size_t len = std::strlen(ext);
    return have.size() == len && upper_ascii(have) == upper_ascii(std::string(ext, len));
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::string text, error;
    if (!platform::read_input_file(cue_path.string(), kMaxCueSheetBytes, text, error)) return sheet;
    std::istringstream in(text);
    sheet.opened = true;
    const fs::path folder = cue_path.parent_path();

    int current_track = -1;
    int last_track = -1;
    int pending_pregap = 0;
    int pending_index0 = 0;
    bool pending_index0_set = false;
    bool track_audio = false;
    int track_sector_size = 0;

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper_ascii(line);

        const std::size_t file_at = up.find("FILE");
        if (file_at != std::string::npos) {
            const std::size_t p = file_at + 4;
            std::string fname;
            std::string type_text;
            bool ok = false;
            const std::size_t q1 = line.find('"', p);
            if (q1 != std::string::npos) {
                const std::size_t q2 = line.find('"', q1 + 1);
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    fname = line.substr(q1 + 1, q2 - q1 - 1);
                    type_text = line.substr(q2 + 1);
                    ok = true;
                }
            } else {
                std::size_t start = 0;
                fname = first_word(line, p, &start);
                if (!fname.empty()) {
                    const std::size_t at = line.find(fname, p);
                    type_text = line.substr(at + fname.size());
                    ok = true;
                }
            }
            if (ok) {
                CueFileRef ref;
                ref.name = fname;
                ref.path = resolve_cue_relative_file(folder, fname);
                ref.is_binary = equals_ci(first_word(type_text, 0, nullptr), "BINARY");
                ref.exists = exists_as_file(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            current_track = -1;
            last_track = -1;
            pending_pregap = 0;
            pending_index0 = 0;
            pending_index0_set = false;
            continue;
        }

        int number = 0;
        char mode[32] = {0};
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &number, mode) == 2) {
            current_track = number;
            last_track = -1;
            pending_pregap = 0;
            pending_index0 = 0;
            pending_index0_set = false;
            const std::string mode_word(mode);
            track_audio = mode_word.find("AUDIO") != std::string::npos;
            track_sector_size = declared_sector_size(track_audio, mode_word);
            continue;
        }

        int mm = 0, ss = 0, ff = 0;
        if (std::sscanf(up.c_str(), " PREGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            if (current_track > 0) pending_pregap = cue_time(mm, ss, ff);
            continue;
        }
        if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            if (last_track >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == last_track)
                sheet.tracks.back().postgap = cue_time(mm, ss, ff);
            continue;
        }
        int index = 0;
        if (std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &index, &mm, &ss, &ff) == 4 && current_track > 0 &&
            !sheet.files.empty()) {
            if (index == 0) {
                pending_index0 = cue_time(mm, ss, ff);
                pending_index0_set = true;
            } else if (index == 1) {
                CueTrack t;
                t.number = current_track;
                t.audio = track_audio;
                t.sector_size = track_sector_size;
                t.file_index = sheet.files.size() - 1;
                t.index1 = cue_time(mm, ss, ff);
                t.index0 = pending_index0_set ? pending_index0 : 0;
                t.has_index0 = pending_index0_set;
                t.pregap = pending_pregap;
                sheet.tracks.push_back(t);
                last_track = current_track;
                current_track = -1;
            }
        }
    }
    return sheet;
}

}  // namespace KestrivelV4
