#include "codegen/setup_host_paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"

namespace fs = std::filesystem;

namespace {

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Full path of a name (lexical: . and .. folded, links not followed), without trailing
// separators except the root's. Empty when it cannot be formed.
std::string full_path(const char* name) {
    if (!name || !*name) return {};
    std::string text(name);
    for (char& c : text)
        if (c == '\\') c = '/';
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(text), ec);
    if (ec) return {};
    std::string out = p.lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

}  // namespace

int join_path(char* out, size_t size, const char* folder, const char* name) {
    if (!out || size == 0) return 0;
    if (!folder) folder = "";
    if (!name) name = "";
    const size_t fl = std::strlen(folder);
    const bool sep = fl > 0 && !is_sep(folder[fl - 1]);
    const size_t total = fl + (sep ? 1 : 0) + std::strlen(name);
    if (total >= size) {
        out[0] = 0;
        return 0;
    }
    std::string joined(folder);
    if (sep) joined += '/';
    joined += name;
    std::memcpy(out, joined.c_str(), joined.size() + 1);
    return 1;
}

int dirname_copy(char* out, size_t size, const char* path) {
    if (!out || size == 0) return 0;
    const char* p = path ? path : "";
    size_t n = std::strlen(p);
    while (n > 0 && is_sep(p[n - 1])) --n;
    while (n > 0 && !is_sep(p[n - 1])) --n;
    while (n > 0 && is_sep(p[n - 1])) --n;
    std::string result;
    if (n > 0) result.assign(p, n);
    else result = is_sep(p[0]) ? "/" : ".";
    if (result.size() >= size) {
        out[0] = 0;
        return 0;
    }
    std::memcpy(out, result.c_str(), result.size() + 1);
    return 1;
}

int absolutize_existing_file(char (&out)[1100], const char* name) {
    out[0] = 0;
    if (!name || !*name) return 0;
    auto take = [&](const char* candidate) {
        if (!is_file(candidate)) return false;
        const std::string full = full_path(candidate);
        copy_text(out, sizeof out, full.empty() ? candidate : full.c_str());
        return true;
    };
    if (take(name)) return 1;
    if (is_sep(name[0])) return 0;
    char joined[1100];
    if (g_project_root[0] && join_path(joined, g_project_root, name) && take(joined)) return 1;
    char exe_dir[1100];
    if (g_exe_path[0] && dirname_copy(exe_dir, sizeof exe_dir, g_exe_path) && join_path(joined, exe_dir, name) &&
        take(joined))
        return 1;
    out[0] = 0;
    return 0;
}

int mkdir_p(const char* folder) {
    if (!folder || !*folder) return 0;
    const size_t n = std::strlen(folder);
    if (n >= 1400) return 0;
    // Only '/' separates here: a backslash is part of a Linux folder name.
    std::string path(folder);
    size_t i = 0;
    while (i < n && path[i] == '/') ++i;
    for (; i < n; ++i) {
        if (path[i] != '/') continue;
        path[i] = 0;
        ::mkdir(path.c_str(), 0777);  // a failure here shows at the last step
        path[i] = '/';
    }
    if (::mkdir(path.c_str(), 0777) == 0) return 1;
    return is_dir(path.c_str()) ? 1 : 0;
}

int path_is_under_dir(const char* path, const char* folder) {
    const std::string p = full_path(path);
    const std::string f = full_path(folder);
    if (p.empty() || f.empty() || p.size() >= 1400 || f.size() >= 1400) return 0;
    if (p.compare(0, f.size(), f) != 0) return 0;
    if (p.size() == f.size()) return 1;
    return f == "/" || p[f.size()] == '/';
}

int host_paths_same_file(const char* a, const char* b) {
    const std::string pa = full_path(a);
    const std::string pb = full_path(b);
    if (pa.empty() || pb.empty() || pa.size() >= 1100 || pb.size() >= 1100) return 0;
    return pa == pb;
}

int path_entry_is(const char* entry, size_t len, const char* folder) {
    if (!entry || !folder) return 0;
    size_t fl = std::strlen(folder);
    while (len > 1 && is_sep(entry[len - 1])) --len;
    while (fl > 1 && is_sep(folder[fl - 1])) --fl;
    if (len != fl || len == 0) return 0;
    for (size_t i = 0; i < len; ++i) {
        const char a = entry[i], b = folder[i];
        if (a == b || (is_sep(a) && is_sep(b))) continue;
        return 0;
    }
    return 1;
}

bool is_dir(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool is_file(const char* path) {
    struct stat st;
    return path && *path && ::stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool is_link(const char* path) {
    struct stat st;
    return path && *path && ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

bool path_exists_any(const char* path) {
    struct stat st;
    return path && *path && ::lstat(path, &st) == 0;
}

void remove_pointer_only(const char* path) {
    if (is_link(path)) ::unlink(path);
}

void rmtree_path(const char* folder) {
    if (!path_exists_any(folder)) return;
    std::error_code ec;
    fs::remove_all(fs::path(folder), ec);
}

bool copy_tree(const char* from, const char* to) {
    std::error_code ec;
    // A link given as the source stands for the folder it names; links inside stay links.
    const fs::path source = is_link(from) ? fs::canonical(fs::path(from), ec) : fs::path(from);
    if (ec) return false;
    fs::create_directories(fs::path(to), ec);
    ec.clear();
    fs::copy(source, fs::path(to),
             fs::copy_options::recursive | fs::copy_options::copy_symlinks | fs::copy_options::overwrite_existing, ec);
    return !ec;
}

bool move_path(const char* from, const char* to) {
    if (::rename(from, to) == 0) return true;
    if (errno != EXDEV) return false;
    const bool folder = is_dir(from) && !is_link(from);
    std::error_code ec;
    if (folder) {
        if (!copy_tree(from, to)) {
            fs::remove_all(fs::path(to), ec);
            errno = EIO;
            return false;
        }
    } else {
        fs::copy(fs::path(from), fs::path(to), fs::copy_options::copy_symlinks, ec);
        if (ec) {
            fs::remove(fs::path(to), ec);
            errno = EIO;
            return false;
        }
    }
    fs::remove_all(fs::path(from), ec);
    return true;
}
