// Where the debug server may write the pictures a request names: inside the data folder, the
// working folder or the system temporary folder, judged on the folder with its links resolved.
// The file itself is then replaced by rename (psx::atomic_write_file), so a link placed at the
// name is replaced rather than followed.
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
    std::string data_dir;
    {
        std::lock_guard<std::mutex> lock(s_data_dir_mutex);
        data_dir = s_data_dir;
    }
    const fs::path roots[] = {data_dir.empty() ? fs::path() : resolved(data_dir), resolved(cwd),
                              resolved(fs::temp_directory_path(ec))};
    for (const fs::path& root : roots) {
        if (!inside(real, root)) continue;
        target = (real / file.filename()).string();
        return true;
    }
    refusal = "path refused (" + escaped(real.string()) +
              " is not inside the data folder, the working folder or the temporary folder)";
    return false;
}
