/*
 * Reads a file that maps each disc image of a recorded roster to a local path, and accepts it
 * whole or not at all. load checks a four-line header, then takes one tab-separated line per disc
 * in roster order: number, digest, recorded path, local path. The result reaches the caller's
 * vector only after the last check has passed.
 */
#include "host/disc_relocation.h"

#include <set>
#include <sstream>

#include "platform/input_file.h"

namespace psx_tas_disc_relocation {

namespace {

bool hex64(const std::string& s) {
    if (s.size() != 64) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Read back exactly as std::to_string writes it: no sign, no leading zero.
bool decimal_is(const std::string& s, size_t value) { return s == std::to_string(value); }

bool path_field(const std::string& s) {
    return !s.empty() && s.size() <= 4095 && s.find('\r') == std::string::npos && s.find('\n') == std::string::npos;
}

// Going through u8string reads the bytes as UTF-8 whatever the locale. The normalising is purely
// textual: a/./b/../c becomes a/c without touching the disk.
std::filesystem::path normal(const std::string& utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end())).lexically_normal();
}

// The four tab-separated fields of a disc line, or false.
bool split4(const std::string& line, std::string f[4]) {
    if (line.find('\0') != std::string::npos) return false;
    size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        const size_t tab = line.find('\t', start);
        if (tab == std::string::npos) return false;
        f[i] = line.substr(start, tab - start);
        start = tab + 1;
    }
    f[3] = line.substr(start);
    return f[3].find('\t') == std::string::npos;
}

}  // namespace

bool load(const std::filesystem::path& file, const std::string& first_identity, const std::string& second_identity,
          const std::vector<std::filesystem::path>& roster, const std::filesystem::path& selected,
          const std::function<std::string(const std::filesystem::path&)>& digest,
          std::vector<std::filesystem::path>* out) {
    std::string text, error;
    if (!platform::read_input_file(file.string(), kMaxFileBytes, text, error)) return false;
    if (roster.empty() || roster.size() > 8 || !hex64(first_identity) || !hex64(second_identity) || selected.empty())
        return false;
    std::istringstream in(text);
    std::string line;
    // The last entry is a filler: the fourth line holds the disc count and is checked by
    // decimal_is instead.
    const std::string header[4] = {"PSX-ROSTER-RELOCATION-1", first_identity, second_identity, ""};
    for (int i = 0; i < 4; ++i) {
        if (!std::getline(in, line)) return false;
        if (i < 3 ? line != header[i] : !decimal_is(line, roster.size())) return false;
    }
    std::set<std::filesystem::path> recorded_seen, local_seen;
    std::vector<std::filesystem::path> locals;
    for (size_t n = 0; n < roster.size(); ++n) {
        std::string f[4];
        if (!std::getline(in, line) || !split4(line, f)) return false;
        if (!decimal_is(f[0], n + 1) || !hex64(f[1]) || !path_field(f[2]) || !path_field(f[3])) return false;
        const std::filesystem::path recorded = normal(f[2]), local = normal(f[3]);
        if (recorded != roster[n].lexically_normal()) return false;
        if (!local.is_absolute()) return false;
        // insert reports false for a path already present, so no two discs may share a recorded or
        // a local path.
        if (!recorded_seen.insert(recorded).second || !local_seen.insert(local).second) return false;
        // Comes after the text checks, so digest is not called for a line they refuse. An empty
        // result fails too, as f[1] has 64 characters.
        if (digest(local) != f[1]) return false;
        locals.push_back(local);
    }
    // Even one blank line after the last disc refuses the file, while a single final newline is
    // accepted.
    if (std::getline(in, line)) return false;
    if (locals.front() != selected.lexically_normal()) return false;
    *out = std::move(locals);
    return true;
}

}  // namespace psx_tas_disc_relocation
