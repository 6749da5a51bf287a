/*
 * Parses a cue sheet into a list of files and a list of tracks, noting problems by line and
 * carrying on. The parser keeps the pending state of the track being read, such as its mode,
 * pregap and INDEX 00; the track joins the list when its INDEX 01 arrives, and belongs to the last
 * FILE. File names are resolved against the sheet's folder, with a fallback that ignores letter
 * case. The finished sheet then answers whether it can be used and what went wrong first; these
 * are judged apart, so a usable sheet may still carry problems.
 */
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

// Changes ASCII letters only and keeps the length, so a position found in the upper-cased line is
// valid in the original too. Bytes of UTF-8 names stay as they are.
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
    // 75 frames make a second, so 00:02:00 is 150. The sum is done in unsigned arithmetic, where
    // wrapping is defined.
    const uint64_t v = (uint64_t(int64_t(mm)) * 60 + uint64_t(int64_t(ss))) * 75 + uint64_t(int64_t(ff));
    return int(uint32_t(v));
}

// Only a is upper-cased; b must already be in capitals.
bool equals_ci(const std::string& a, const char* b) { return upper_ascii(a) == b; }

// A track file is only ever a regular file: a FIFO or a device in its place would block or
// never end.
bool exists_as_file(const fs::path& p) {
    std::error_code ec;
    return fs::status(p, ec).type() == fs::file_type::regular;
}

// Returns 0 when the mode gives no size or one outside the three listed: MODE1/2048 gives 2048,
// while CDG and MODE2/2324 give 0.
int declared_sector_size(bool audio, const std::string& mode) {
    if (audio) return 2352;
    const std::size_t slash = mode.find('/');
    if (slash == std::string::npos) return 0;
    const int n = std::atoi(mode.c_str() + slash + 1);
    return (n == 2048 || n == 2336 || n == 2352) ? n : 0;
}

// Mode words a CD track can have; anything else is a typing error or another format.
bool known_mode(const std::string& mode) {
    static const char* const kModes[] = {"AUDIO",      "CDG",        "MODE1/2048", "MODE1/2352", "MODE2/2048",
                                         "MODE2/2324", "MODE2/2336", "MODE2/2352", "CDI/2336",   "CDI/2352"};
    for (const char* m : kModes)
        if (mode == m) return true;
    return false;
}

bool valid_time(int mm, int ss, int ff) { return mm >= 0 && mm <= 99 && ss >= 0 && ss <= 59 && ff >= 0 && ff <= 74; }

// The keyword a line starts with (after blanks), upper-cased.
std::string keyword(const std::string& up) { return first_word(up, 0, nullptr); }

}  // namespace

std::string CueSheet::first_problem() const {
    if (problems.empty()) return {};
    const CueProblem& p = problems.front();
    return p.line > 0 ? "line " + std::to_string(p.line) + ": " + p.reason : p.reason;
}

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

// Falls back to 0 when no data track is found, even if files is empty, so check that before
// indexing with it.
std::size_t CueSheet::data_file_index() const {
    for (const CueTrack& t : tracks)
        if (!t.audio && t.file_index < files.size()) return t.file_index;
    return 0;
}

fs::path resolve_cue_relative_file(const fs::path& cue_folder, const std::string& name) {
    std::string n = name;
    // Sheets may use backslashes, which are not separators on POSIX systems.
    for (char& c : n)
        if (c == '\\') c = '/';
    const fs::path named(n);
    const fs::path candidate = named.is_absolute() ? named : cue_folder / named;

    std::error_code ec;
    const fs::file_status st = fs::status(candidate, ec);
    // Whatever exists under the exact name wins, even a folder or a device; exists_as_file() sorts
    // those out later.
    if (!ec && fs::status_known(st) && st.type() != fs::file_type::not_found) return candidate;

    // Sheets written on case-insensitive systems often disagree with the file's real case.
    const fs::path parent = candidate.parent_path();
    // Only the last part of the path is matched without regard to case; the folders before it must
    // exist as written.
    if (fs::is_directory(parent, ec)) {
        const std::string want = upper_ascii(candidate.filename().string());
        fs::directory_iterator it(parent, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string have = it->path().filename().string();
            if (have.size() == want.size() && upper_ascii(have) == want) return it->path();
        }
    }
    // Returns the unmatched path, so the caller still has a name to show and marks it as not
    // existing.
    return candidate;
}

bool path_has_extension_ci(const fs::path& path, const char* ext) {
    const std::string have = path.extension().string();
    const std::size_t len = std::strlen(ext);
    // ext must include its dot, because extension() returns one, as in ".cue".
    return have.size() == len && upper_ascii(have) == upper_ascii(std::string(ext, len));
}

CueSheet parse_cue_sheet(const fs::path& cue_path) {
    CueSheet sheet;
    std::string text, error;
    if (!platform::read_input_file(cue_path.string(), kMaxCueSheetBytes, text, error)) {
        // A sheet that is there but cannot be read as one (too long, a FIFO...) says why.
        const std::string why = platform::input_file_refusal(cue_path.string());
        if (why != "does not exist") {
            // Drops as many characters from the front of the message as the path has, plus two, to
            // leave the reason alone. A message no longer than that is kept whole. A sheet that
            // does not exist gets no problem entry, only opened left false.
            const std::size_t cut = cue_path.string().size() + 2;
            sheet.problems.push_back({0, error.size() > cut ? error.substr(cut) : error});
        }
        return sheet;
    }
    std::istringstream in(text);
    sheet.opened = true;
    // A sheet reached through a link names its tracks beside the sheet itself, as its writer saw them.
    std::error_code real_ec;
    const fs::path real = fs::is_symlink(cue_path, real_ec) ? fs::canonical(cue_path, real_ec) : fs::path();
    // If the link cannot be resolved, the folder of the given path serves instead.
    const fs::path folder = real_ec || real.empty() ? cue_path.parent_path() : real.parent_path();
    auto problem = [&](int at, std::string reason) { sheet.problems.push_back({at, std::move(reason)}); };
    // A byte order mark of either byte order. The casts matter, since char may be signed and would
    // then never equal 0xFF.
    const bool utf16 = text.size() >= 2 && ((uint8_t(text[0]) == 0xFF && uint8_t(text[1]) == 0xFE) ||
                                            (uint8_t(text[0]) == 0xFE && uint8_t(text[1]) == 0xFF));
    if (utf16 || text.find('\0') != std::string::npos)
        problem(1, utf16 ? "the sheet is UTF-16 text; save it as plain (UTF-8 or ASCII) text"
                         : "the sheet holds NUL bytes; it is not a text file");
    // open_track_line is also the flag for a track still without INDEX 01; 0 means there is none.
    int line_number = 0, track_lines = 0, open_track_line = 0, open_track = 0;
    bool too_many_reported = false;
    // A TRACK still waiting for its INDEX 01 when the next TRACK, FILE or the end comes.
    auto close_track = [&] {
        if (open_track_line) problem(open_track_line, "TRACK " + std::to_string(open_track) + " has no INDEX 01");
        open_track_line = 0;
    };

    // current_track is the track waiting for its INDEX 01, last_track the one just added, which
    // POSTGAP may still change. -1 means none.
    int current_track = -1;
    int last_track = -1;
    int pending_pregap = 0;
    int pending_index0 = 0;
    bool pending_index0_set = false;
    bool track_audio = false;
    int track_sector_size = 0;

    std::string line;
    while (std::getline(in, line)) {
        ++line_number;
        // getline() leaves the carriage return of CRLF line ends in place.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::string up = upper_ascii(line);
        const std::string word = keyword(up);

        // FILE is found anywhere in the line, but problems are reported only when it is the first
        // word.
        const std::size_t file_at = up.find("FILE");
        if (file_at != std::string::npos) {
            const std::size_t p = file_at + 4;
            std::string fname;
            std::string type_text;
            bool ok = false;
            const std::size_t q1 = line.find('"', p);
            if (q1 != std::string::npos) {
                const std::size_t q2 = line.find('"', q1 + 1);
                if (word == "FILE" && q2 == std::string::npos)
                    problem(line_number, "FILE has an opening quote without a closing one");
                else if (word == "FILE" && q2 == q1 + 1)
                    problem(line_number, "FILE names no file");
                if (q2 != std::string::npos && q2 > q1 + 1) {
                    // The name comes from the original line, so its case and spaces survive: FILE
                    // "My Disc.bin" BINARY gives My Disc.bin, with BINARY left as the type.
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
            if (!ok && word == "FILE" && q1 == std::string::npos) problem(line_number, "FILE names no file");
            if (word == "FILE") close_track();
            if (ok) {
                CueFileRef ref;
                ref.name = fname;
                ref.path = resolve_cue_relative_file(folder, fname);
                ref.is_binary = equals_ci(first_word(type_text, 0, nullptr), "BINARY");
                ref.exists = exists_as_file(ref.path);
                sheet.files.push_back(std::move(ref));
            }
            // A new FILE drops the pending track, so an INDEX after it needs its own TRACK line
            // first.
            current_track = -1;
            last_track = -1;
            pending_pregap = 0;
            pending_index0 = 0;
            pending_index0_set = false;
            continue;
        }

        int number = 0;
        char mode[32] = {0};
        // The width 31 leaves room for the terminator in mode. A line lacking the number or the
        // mode falls through to the keyword checks below.
        if (std::sscanf(up.c_str(), " TRACK %d %31s", &number, mode) == 2) {
            close_track();
            ++track_lines;
            if (sheet.files.empty()) problem(line_number, "TRACK before any FILE");
            if (number < 1 || number > 99)
                problem(line_number, "TRACK number " + std::to_string(number) + " is outside 1..99");
            if (!known_mode(mode)) problem(line_number, "unknown TRACK mode " + std::string(mode));
            // Reported once, at the 100th TRACK line, however many follow.
            if (track_lines > 99 && !too_many_reported) {
                problem(line_number, "more than 99 tracks");
                too_many_reported = true;
            }
            open_track_line = line_number;
            open_track = number;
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
            // Counts only between TRACK and INDEX 01; once the track is stored, current_track is
            // -1 and the line has no effect.
            if (current_track > 0) pending_pregap = cue_time(mm, ss, ff);
            continue;
        }
        if (std::sscanf(up.c_str(), " POSTGAP %d:%d:%d", &mm, &ss, &ff) == 3) {
            // POSTGAP works the other way round: it follows INDEX 01 and changes the track already
            // in the list.
            if (last_track >= 0 && !sheet.tracks.empty() && sheet.tracks.back().number == last_track)
                sheet.tracks.back().postgap = cue_time(mm, ss, ff);
            continue;
        }
        int index = 0;
        const bool index_line = std::sscanf(up.c_str(), " INDEX %d %d:%d:%d", &index, &mm, &ss, &ff) == 4;
        if (index_line) {
            if (index < 0 || index > 99)
                problem(line_number, "INDEX number " + std::to_string(index) + " is outside 0..99");
            else if (!valid_time(mm, ss, ff))
                problem(line_number, "INDEX time " + std::to_string(mm) + ":" + std::to_string(ss) + ":" +
                                         std::to_string(ff) +
                                         " is not a disc position (minutes 0-99, seconds 0-59, frames 0-74)");
            // Clears the wait even when the time was refused, so one bad INDEX 01 is not reported
            // a second time as missing.
            if (index == 1) open_track_line = 0;
        } else if (word == "TRACK") {
            problem(line_number, "TRACK needs a number and a mode");
        } else if (word == "INDEX") {
            problem(line_number, "INDEX needs a number and a time mm:ss:ff");
        }
        // Problems noted above do not keep a track out of the list; only a missing TRACK or FILE
        // does. The test on files also protects the size() - 1 below.
        if (index_line && current_track > 0 && !sheet.files.empty()) {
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
                // Tells an INDEX 00 at 00:00:00 from none at all, as index0 is 0 in both cases.
                t.has_index0 = pending_index0_set;
                t.pregap = pending_pregap;
                sheet.tracks.push_back(t);
                last_track = current_track;
                // Ends the wait, so INDEX 02 and higher, or a second INDEX 01, add nothing.
                current_track = -1;
            }
        }
    }
    // The last track has no following TRACK or FILE line to close it.
    close_track();
    // A sheet without any FILE is answered by the disc path rules (a same-stem image, or "names no FILE").
    if (sheet.problems.empty() && track_lines == 0 && !sheet.files.empty()) problem(0, "the sheet has no TRACK line");
    return sheet;
}

}  // namespace KestrivelV4
