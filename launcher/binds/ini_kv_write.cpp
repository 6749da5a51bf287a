/*
 * Sets one key in one section of an ini file and leaves the other lines in place. The file is read
 * whole, split into lines, changed at one spot and written back through atomic_write_file. Section
 * and key names match without regard to case, and a missing file, section or key is created.
 */
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/launcher_binds.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"

namespace {

constexpr size_t kFileLimit = size_t(8) << 20;

size_t skip_blanks(const std::string& s, size_t at = 0) {
    while (at < s.size() && (s[at] == ' ' || s[at] == '\t')) ++at;
    return at;
}

// Compares byte by byte; the cast is needed because tolower is undefined for negative char values.
bool same_text(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
    return true;
}

bool is_header(const std::string& line) {
    const size_t at = skip_blanks(line);
    return at < line.size() && line[at] == '[';
}

// Only for lines that pass is_header: on a blank line the start would lie past the end and substr
// would throw. Without a closing bracket the rest of the line is the name.
std::string header_name(const std::string& line) {
    const size_t at = skip_blanks(line) + 1;
    const size_t close = line.find(']', at);
    return line.substr(at, close == std::string::npos ? std::string::npos : close - at);
}

bool is_blank(const std::string& line) { return skip_blanks(line) == line.size(); }

// Whether line sets key; uncomment takes one leading "#" away first.
bool sets_key(const std::string& line, const std::string& key, bool uncomment) {
    size_t at = skip_blanks(line);
    if (uncomment) {
        if (at >= line.size() || line[at] != '#') return false;
        at = skip_blanks(line, at + 1);
    } else if (at < line.size() && line[at] == '#') {
        return false;
    }
    if (!same_text(line.substr(at, key.size()), key)) return false;
    // Requiring '=' next keeps "Turbo" from matching "TurboToggle = T", whose first five letters
    // are the same.
    at = skip_blanks(line, at + key.size());
    return at < line.size() && line[at] == '=';
}

}  // namespace

void launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
    if (!path || !path[0] || !section || !key) return;
    std::string text, error;
    std::error_code ec;
    // A missing file leaves text empty and is created below. One that exists but cannot be read
    // must stop here, or it would be replaced by a file holding only this entry.
    if (std::filesystem::exists(path, ec) && !platform::read_input_file(path, kFileLimit, text, error)) {
        std::fprintf(stderr, "[launcher] %s; %s not changed\n", error.c_str(), key);
        return;
    }
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        const bool last = end == std::string::npos;
        if (last) end = text.size();
        std::string line = text.substr(at, end - at);
        // The CR of a CRLF ending is dropped, so the file is written back with plain LF endings.
        if (!last && !line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        at = end + 1;
    }
    const std::string entry = (std::string(key) + " = " + (value ? value : "")).substr(0, 767);
    const std::string header = ("[" + std::string(section) + "]").substr(0, 95);

    size_t head = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (is_header(lines[i]) && same_text(header_name(lines[i]), section)) {
            head = i;
            break;
        }
    // Handled apart because lines.back() in the next branch needs at least one line.
    if (lines.empty()) {
        lines = {header, entry};
    } else if (head == lines.size()) {
        if (!lines.back().empty()) lines.push_back("");
        lines.push_back(header);
        lines.push_back(entry);
    } else {
        size_t body_end = head + 1;
        while (body_end < lines.size() && !is_header(lines[body_end])) ++body_end;
        // body_end means "not found". The first pass takes live lines only, the second commented
        // ones, so with "#Turbo = T" above "Turbo = Y" the live line is replaced and the comment
        // stays.
        size_t found = body_end;
        for (int pass = 0; pass < 2 && found == body_end; ++pass)
            for (size_t i = head + 1; i < body_end; ++i)
                if (sets_key(lines[i], key, pass == 1)) {
                    found = i;
                    break;
                }
        if (found < body_end) {
            lines[found] = entry;
        } else {
            // Steps back over blank lines: with the header at 0, an entry at 1, a blank at 2 and
            // the next header at 3, the new line goes in at 2.
            size_t insert = body_end;
            while (insert > head + 1 && is_blank(lines[insert - 1])) --insert;
            lines.insert(lines.begin() + long(insert), entry);
        }
    }
    std::string out;
    for (const std::string& line : lines) out += line + "\n";
    if (!platform::atomic_write_file(path, out, error)) std::fprintf(stderr, "[launcher] %s\n", error.c_str());
}
