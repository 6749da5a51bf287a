/*
 * Locates the folder that a config file's relative paths start from, turns absolute paths into
 * short text for settings.toml, and sets one boolean in game.toml. settings_path_text passes its
 * path through relative_to_folder with the install root held by the user settings code, so that
 * root has to be set first if "../" results are wanted. The game.toml edit works on lines of text
 * instead of a parsed tree, which keeps comments, key order and unrelated tables as they were.
 * Nothing is remembered here between calls.
 */
#include "config/project_paths.h"

#include <cstdio>
#include <system_error>
#include <vector>

#include "config/user_settings.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/toml_guard.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

// symlink_status does not follow links, so a link whose target is gone still counts as present.
// Errors go into ec and read as "not there" instead of throwing.
bool exists_quietly(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec)) && !ec;
}

std::string first_component(const fs::path& p) { return p.empty() ? std::string() : p.begin()->string(); }

}  // namespace

// The licence marker is tested only in the file's own folder and wins over the source tree
// markers. After that the walk looks at up to eight folders, the starting one included, and takes
// the nearest with a marker. With no marker found, the result is the config file's own folder.
fs::path find_project_root(const fs::path& config_file) {
    fs::path file = config_file;
    // A bare "game.toml" has an empty parent path, which would leave nothing to climb from, so the
    // path is made absolute first.
    if (!file.is_absolute()) {
        std::error_code ec;
        fs::path abs = fs::absolute(file, ec);
        if (!ec) file = abs;
    }
    const fs::path start = file.parent_path();
    if (exists_quietly(start / "licenses" / "kestrivel-LICENSE")) return start;
    fs::path dir = start;
    for (int level = 0; level < 8; ++level) {
        for (const char* marker : {".gitignore", ".git", "CMakeLists.txt"})
            if (exists_quietly(dir / marker)) return dir;
        const fs::path parent = dir.parent_path();
        // At the filesystem root parent_path returns the same path, so the climb has to stop
        // there.
        if (parent == dir || parent.empty()) break;
        dir = parent;
    }
    return start;
}

fs::path relative_to_folder(const fs::path& path, const fs::path& folder, const fs::path& install_root) {
    if (path.empty() || folder.empty() || !path.is_absolute()) return path;
    std::error_code ec;
    // Both sides are resolved the same way, so links and ".." parts cannot make a file inside the
    // folder look outside it. The weak form also accepts paths whose last parts do not exist yet.
    const fs::path canon_folder = fs::weakly_canonical(folder, ec);
    if (ec) return path;
    const fs::path canon_path = fs::weakly_canonical(path, ec);
    if (ec) return path;
    const fs::path rel = canon_path.lexically_relative(canon_folder);
    // lexically_relative gives an empty path when no relative form exists, such as between two
    // Windows drives.
    if (rel.empty() || rel.is_absolute()) return path;
    // The whole first component is compared, so a file named "..data" inside the folder is not
    // mistaken for a step upwards.
    if (first_component(rel) != "..") return rel;
    if (install_root.empty()) return path;
    const fs::path canon_root = fs::weakly_canonical(install_root, ec);
    if (ec) return path;
    // A "../" form is allowed only when the folder sits directly under the install root, so one
    // step up lands in the root and no further.
    if (canon_folder.parent_path() != canon_root) return path;
    const fs::path in_root = canon_path.lexically_relative(canon_root);
    if (!in_root.empty() && !in_root.is_absolute() && first_component(in_root) != "..") return rel;
    return path;
}

// A settings file given without a folder has an empty parent, and then the path keeps its original
// form apart from the slashes.
std::string settings_path_text(const fs::path& settings_file, const fs::path& path) {
    std::string text = relative_to_folder(path, settings_file.parent_path(), user_settings_install_root()).string();
    for (char& c : text)
        if (c == '\\') c = '/';
    return text;
}

// Only the copied tail is lowered, so the stem keeps its case: "Game.BIN" gives "Game". A name of
// just ".bin" gives an empty string.
std::string derive_out_stem(const std::string& name) {
    if (name.size() >= 4) {
        std::string tail = name.substr(name.size() - 4);
        for (char& c : tail)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
    }
    return name;
}

namespace {

size_t first_non_blank(const std::string& line) {
    size_t i = 0;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    return i;
}

bool is_header_line(const std::string& line) {
    const size_t i = first_non_blank(line);
    return i < line.size() && line[i] == '[';
}

// "[controller]" exactly between the first "[" and the first "]"; a comment may follow.
bool is_controller_header(const std::string& line) {
    if (!is_header_line(line)) return false;
    const size_t open = line.find('[');
    // The closing bracket is searched from the opening one, so "[controller.x]" yields
    // "controller.x" and "[[controller]]" yields "[controller", and neither matches.
    const size_t close = line.find(']', open);
    return close != std::string::npos && line.compare(open + 1, close - open - 1, "controller") == 0;
}

// The whitespace-insensitive form: "[ controller ]" is the same table to a TOML reader.
bool is_loose_controller_header(const std::string& line) {
    if (!is_header_line(line)) return false;
    const size_t open = line.find('[');
    if (open + 1 < line.size() && line[open + 1] == '[') return false;  // array of tables
    const size_t close = line.find(']', open);
    if (close == std::string::npos) return false;
    std::string inner = line.substr(open + 1, close - open - 1);
    const size_t b = inner.find_first_not_of(" \t");
    const size_t e = inner.find_last_not_of(" \t");
    return b != std::string::npos && inner.substr(b, e - b + 1) == "controller";
}

// Key text of a "key = value" line, up to the first "=", blanks trimmed; empty when none.
std::string line_key(const std::string& line) {
    const size_t i = first_non_blank(line);
    if (i >= line.size() || line[i] == '#' || line[i] == '[') return {};
    const size_t eq = line.find('=', i);
    if (eq == std::string::npos) return {};
    std::string key = line.substr(i, eq - i);
    while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.pop_back();
    return key;
}

}  // namespace

// Creates the file when it is missing, otherwise replaces the key's line or adds one inside
// [controller]. The file is written even if the value was already the same.
bool upsert_game_toml_controller_bool(const fs::path& game_toml, const char* key, bool value) {
    if (key == nullptr || *key == '\0') return false;
    std::string text;
    std::error_code ec;
    if (fs::symlink_status(game_toml, ec).type() != fs::file_type::not_found) {
        // A file that cannot be read whole is left alone rather than rewritten from a part of it.
        std::string error;
        if (!platform::read_input_file(game_toml.string(), platform::kGameTomlMaxBytes, text, error)) return false;
    }
    const std::string k(key);
    const std::string new_line = k + " = " + (value ? "true" : "false");

    std::vector<std::string> lines;
    {
        size_t start = 0;
        while (start <= text.size()) {
            size_t lf = text.find('\n', start);
            if (lf == std::string::npos) {
                // Text after the last line feed is kept only if there is some, so a file ending in
                // a line feed gains no empty last line. ended_with_lf remembers that ending for
                // the rejoin.
                if (start < text.size()) lines.push_back(text.substr(start));
                break;
            }
            lines.push_back(text.substr(start, lf - start));
            start = lf + 1;
        }
        for (std::string& l : lines)
            if (!l.empty() && l.back() == '\r') l.pop_back();
    }
    const bool ended_with_lf = !text.empty() && text.back() == '\n';

    // lines.size() stands for "not found" and also ends both searches at the first match. The
    // exact spelling is tried over the whole file before the loose one.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size() && header == lines.size(); ++i)
        if (is_controller_header(lines[i])) header = i;
    // A header with spaces inside its brackets still names the same table: edit it rather
    // than appending a second [controller] that no reader would accept.
    for (size_t i = 0; i < lines.size() && header == lines.size(); ++i)
        if (is_loose_controller_header(lines[i])) header = i;

    std::string out;
    if (header == lines.size()) {
        // Unsplit text keeps its line ends except that CR LF becomes LF.
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || ended_with_lf) out += '\n';
        }
        if (!out.empty() && out.back() != '\n') out += '\n';
        out += "\n[controller]\n" + new_line + "\n";
    } else {
        size_t body_end = header + 1;
        while (body_end < lines.size() && !is_header_line(lines[body_end])) ++body_end;
        size_t match = body_end;
        for (size_t i = header + 1; i < body_end && match == body_end; ++i) {
            const size_t nb = first_non_blank(lines[i]);
            // Skipping blank lines also keeps nb inside the string, which compare needs to avoid
            // throwing.
            if (nb >= lines[i].size() || lines[i][nb] == '#') continue;
            // The "=" is part of the compared text, so "multitap" does not match a
            // "multitap_analog" line.
            if (lines[i].compare(nb, k.size() + 2, k + " =") == 0 || lines[i].compare(nb, k.size() + 1, k + "=") == 0)
                match = i;
        }
        // Other spacing before "=" still sets the key; never add a second entry for it.
        for (size_t i = header + 1; i < body_end && match == body_end; ++i)
            if (line_key(lines[i]) == k) match = i;
        if (match != body_end) {
            lines[match] = new_line;
        } else {
            // The new line goes after the last line with content, comments included, so blank
            // lines before the next table stay below it. With the header at 3, a key at 4, a blank
            // at 5 and a header at 6, it is inserted at 5.
            size_t insert_at = header + 1;
            for (size_t i = header + 1; i < body_end; ++i)
                if (first_non_blank(lines[i]) < lines[i].size()) insert_at = i + 1;
            lines.insert(lines.begin() + std::ptrdiff_t(insert_at), new_line);
        }
        for (size_t i = 0; i < lines.size(); ++i) {
            out += lines[i];
            if (i + 1 < lines.size() || ended_with_lf) out += '\n';
        }
    }

    return psx::atomic_write_file(game_toml, out, nullptr);
}

}  // namespace KestrivelV4
