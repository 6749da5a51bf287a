/*
 * Works out which disc of a multi-disc title a path means and which serial that disc should carry.
 * disc_roster_index turns a path into a zero-based index, and disc_roster_expected_serial uses
 * that index to look up the serial list. The program's own positions are one-based, so the two are
 * shifted by one wherever they meet. The functions work on the lists passed to them and do not
 * touch the globals defined here.
 */
#include "host/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

std::vector<fs::path> g_disc_metadata_roster;
std::vector<std::string> g_disc_serials;
std::vector<std::string> g_disc_netplay_fps;
std::vector<int32_t> g_program_discs;

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Same file written differently (case, separators, dot segments, extension) gives the same key.
std::string match_key(const fs::path& p) {
    std::error_code ec;
    fs::path a = fs::absolute(p, ec);
    if (ec) a = p;
    a = a.lexically_normal();
    a.replace_extension();
    return upper(a.generic_string());
}

}  // namespace

namespace KestrivelV4 {

int32_t disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
    if (path.empty()) return -1;
    const std::string key = match_key(path);
    for (size_t i = 0; i < roster.size(); ++i)
        if (match_key(roster[i]) == key) return int32_t(i);
    // Second pass: the bare stem as passed, only when exactly one roster disc shares it.
    const std::string stem = upper(path.stem().string());
    int32_t found = -1;
    for (size_t i = 0; i < roster.size(); ++i) {
        if (upper(roster[i].stem().string()) != stem) continue;
        if (found >= 0) return -1;
        found = int32_t(i);
    }
    return found;
}

std::string disc_roster_serial_key(const std::string& serial) {
    std::string compact;
    for (unsigned char c : serial)
        if (std::isalnum(c)) compact += char(std::toupper(c));
    if (compact.size() >= 5) {
        // The key takes four letters and five digits: "slus_012.34" compacts to slus01234 and
        // gives SLUS-01234. When the fifth character is also a letter, the digits start one later
        // and that letter is left out of the key.
        const size_t l = std::isalpha(static_cast<unsigned char>(compact[4])) ? 5 : 4;
        bool shape = compact.size() >= l + 5;
        for (size_t i = 0; shape && i < l; ++i) shape = std::isalpha(static_cast<unsigned char>(compact[i]));
        for (size_t i = l; shape && i < l + 5; ++i) shape = compact[i] >= '0' && compact[i] <= '9';
        if (shape) return compact.substr(0, 4) + "-" + compact.substr(l, 5);
    }
    return upper(serial);
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
    std::string out;
    for (const std::string& s : serials) {
        if (s.empty()) continue;
        const std::string key = disc_roster_serial_key(s);
        if (!out.empty()) out += ", ";
        // A key of the regular shape is ten characters long with the dash at index 4; any other
        // serial is listed as it was written.
        out += key.size() == 10 && key[4] == '-' ? key : s;
    }
    return out;
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int32_t>& positions) {
    if (positions.empty()) return roster;
    std::vector<fs::path> out;
    // Positions out of range are dropped, and the result follows the order of positions: {3, 1}
    // gives the third disc, then the first.
    for (int32_t p : positions)
        if (p >= 1 && size_t(p) <= roster.size()) out.push_back(roster[size_t(p) - 1]);
    return out;
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& positions, const fs::path& path,
                                        const std::string& fallback) {
    if (serials.empty()) return fallback;
    const int32_t i = disc_roster_index(roster, path);
    if (i >= 0 && !positions.empty() && std::find(positions.begin(), positions.end(), i + 1) == positions.end())
        return fallback;
    if (i >= 0 && size_t(i) < serials.size() && !serials[size_t(i)].empty()) return serials[size_t(i)];
    // Empty means that no single serial is expected, which lets validate_disc_image and
    // zq_disc_verify judge the disc against the whole list instead.
    return {};
}

}  // namespace KestrivelV4
