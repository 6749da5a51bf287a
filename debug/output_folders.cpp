// Where the debug server may write the files a request names: inside the data folder, the
// working folder or the system temporary folder, judged on the folder with its links resolved,
// and never a file the program keeps for the player (cards, states, settings). The file itself
// is then replaced by rename (psx::atomic_write_file), so a link placed at the name is replaced
// rather than followed.
#include <strings.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "debug/debug_internal.h"
#include "debug/debug_server.h"

namespace fs = std::filesystem;

namespace {

std::mutex s_data_dir_mutex;
std::string s_data_dir;

bool inside(const fs::path& folder, const fs::path& root) {
    if (root.empty()) return false;
    auto f = folder.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++f) {
        if (r->empty()) continue;  // the empty last part of a root written with a trailing "/"
        if (f == folder.end() || *f != *r) return false;
    }
    return true;
}

fs::path resolved(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::canonical(p, ec);
    return ec ? fs::path() : c;
}

std::string escaped(const std::string& text) {
    char out[1100];
    json_escape_string(out, sizeof out, text.c_str());
    return out;
}

// Kinds of file the program keeps for the player: a dump under such a name would destroy one.
bool program_owned_name(const std::string& name) {
    static const char* const kOwned[] = {".mcd", ".mcr", ".pst", ".toml", ".tsv", ".so", ".replay", ".route"};
    for (const char* ext : kOwned) {
        const size_t e = std::strlen(ext);
        if (name.size() >= e && strcasecmp(name.c_str() + name.size() - e, ext) == 0) return true;
    }
    return false;
}

std::string data_dir_now() {
    std::lock_guard<std::mutex> lock(s_data_dir_mutex);
    return s_data_dir;
}

// The allowed root that holds the resolved folder real, or empty.
fs::path allowed_root(const fs::path& real, const fs::path& cwd) {
    std::error_code ec;
    const std::string data_dir = data_dir_now();
    const fs::path roots[] = {data_dir.empty() ? fs::path() : resolved(data_dir), resolved(cwd),
                              resolved(fs::temp_directory_path(ec))};
    for (const fs::path& root : roots)
        if (inside(real, root)) return root;
    return {};
}

std::string outside_text(const fs::path& real) {
    return "path refused (" + escaped(real.string()) +
           " is not inside the data folder, the working folder or the temporary folder)";
}

}  // namespace

void debug_server_set_data_dir(const char* dir) {
    std::lock_guard<std::mutex> lock(s_data_dir_mutex);
    s_data_dir = dir ? dir : "";
}

bool debug_output_target(const char* path, const char* extension, std::string& target, std::string& refusal) {
    if (!debug_output_path_ok(path, extension)) {
        refusal = std::string("path refused (needs a ") + extension + " name without control characters or '..' parts)";
        return false;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    fs::path file(path);
    if (file.is_relative()) file = cwd / file;
    const fs::path folder = file.parent_path();
    const fs::path real = resolved(folder);
    if (real.empty()) {
        refusal = "path refused (its folder " + escaped(folder.string()) + " does not exist)";
        return false;
    }
    if (allowed_root(real, cwd).empty()) {
        refusal = outside_text(real);
        return false;
    }
    if (program_owned_name(file.filename().string())) {
        refusal = "path refused (" + escaped(file.filename().string()) + " is a kind of file the program keeps)";
        return false;
    }
    target = (real / file.filename()).string();
    return true;
}

bool debug_request_file(int id, const char* line, const char* key, const char* extension, const char* fallback,
                        std::string& path, std::string& target, const char* failure) {
    char given[1024];
    if (!json_get_str(line, key, given, sizeof given) || !given[0]) {
        if (!fallback) {
            debug_reply_error(id, (std::string("missing ") + key).c_str());
            return false;
        }
        std::snprintf(given, sizeof given, "%s", fallback);
    }
    path = given;
    std::string refusal;
    if (debug_output_target(given, extension, target, refusal)) return true;
    debug_reply_error(id, failure ? failure : refusal.c_str());
    return false;
}

bool debug_request_paths_allowed(const char* line, std::string& refusal) {
    static const char* const kPathKeys[] = {"path", "dir", "out"};
    for (const char* key : kPathKeys) {
        char given[1024];
        if (!json_get_str(line, key, given, sizeof given) || !given[0]) continue;
        const std::string probe = std::string(given) + "/x.bin";
        if (!debug_output_path_ok(probe.c_str(), ".bin")) {
            refusal = "path refused (needs a name without control characters or '..' parts)";
            return false;
        }
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        fs::path p(given);
        if (p.is_relative()) p = cwd / p;
        // The folder that holds the name, or the nearest one above it that exists: the command
        // may make the rest, but only below an allowed folder.
        fs::path folder = p.lexically_normal().parent_path();
        while (!folder.empty() && folder != folder.root_path() && !fs::exists(folder, ec))
            folder = folder.parent_path();
        const fs::path real = resolved(folder);
        if (real.empty() || allowed_root(real, cwd).empty()) {
            refusal = outside_text(real.empty() ? folder : real);
            return false;
        }
    }
    return true;
}

bool debug_request_folder(int id, const char* line, const char* key, const char* fallback, std::string& folder) {
    char given[1024];
    if (!json_get_str(line, key, given, sizeof given) || !given[0]) std::snprintf(given, sizeof given, "%s", fallback);
    // The folder rule is the file rule applied to a name inside it.
    const std::string probe = std::string(given) + "/x.bin";
    if (!debug_output_path_ok(probe.c_str(), ".bin")) {
        debug_reply_error(id, "path refused (needs a folder name without control characters or '..' parts)");
        return false;
    }
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    fs::path dir(given);
    if (dir.is_relative()) dir = cwd / dir;
    const fs::path parent = dir.lexically_normal().parent_path();
    const fs::path real_parent = resolved(parent);
    if (real_parent.empty()) {
        debug_reply_error(id, ("path refused (its folder " + escaped(parent.string()) + " does not exist)").c_str());
        return false;
    }
    if (allowed_root(real_parent, cwd).empty()) {
        debug_reply_error(id, outside_text(real_parent).c_str());
        return false;
    }
    const fs::path name = dir.lexically_normal().filename();
    const fs::path made = name.empty() ? real_parent : real_parent / name;
    // A folder is made here, never a link followed: an existing entry must be a real folder.
    struct stat st;
    if (lstat(made.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            debug_reply_error(id, ("path refused (" + escaped(made.string()) + " is not a folder)").c_str());
            return false;
        }
    } else if (::mkdir(made.c_str(), 0777) != 0 && errno != EEXIST) {
        debug_reply_error(id, ("cannot create " + escaped(made.string())).c_str());
        return false;
    }
    folder = made.string();
    return true;
}
