// The load markers of shards: "<cache>/<title>/.shard-loads/<pid>-<crc of the path>", holding the
// shard's path, written before the load and removed after it.
#include "codegen/shard_load_marker.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "codegen/overlay_loader_state.h"
#include "platform/log.h"
#include "psx/checksum.h"

namespace {

std::mutex s_refused_mutex;
std::vector<std::string> s_refused;  // set aside this run without a rename

// Loads in progress, by marker file: a load inside a load of the same shard (the mapping inside
// the whole load) shares the outer marker, which only the outermost removes.
std::mutex s_open_mutex;
std::map<std::string, int> s_open;

std::string marker_folder() {
    if (!g_ovl.cache_root[0]) return {};
    return std::string(g_ovl.cache_root) + "/" + g_ovl.game_id + "/.shard-loads";
}

// The shard of the outermost load in progress, for a start that dies inside it to name.
char s_loading_path[1100];
std::atomic<bool> s_loading{false};

// Alive unless the system says no such process exists.
bool process_alive(long pid) { return pid > 0 && (kill(pid_t(pid), 0) == 0 || errno != ESRCH); }

}  // namespace

ShardLoadMarker::ShardLoadMarker(const char* shard_path) {
    const std::string folder = marker_folder();
    if (folder.empty() || !shard_path || !*shard_path) return;
    const std::string parent = std::string(g_ovl.cache_root) + "/" + g_ovl.game_id;
    ::mkdir(parent.c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    char name[64];
    std::snprintf(name, sizeof name, "/%ld-%08x", long(getpid()),
                  unsigned(crc32_compute(shard_path, std::strlen(shard_path))));
    const std::string file = folder + name;
    std::lock_guard<std::mutex> lock(s_open_mutex);
    if (s_open[file]++ > 0) {
        file_ = file;
        return;
    }
    s_loading.store(false);
    std::snprintf(s_loading_path, sizeof s_loading_path, "%s", shard_path);
    s_loading.store(true);
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    const size_t n = std::strlen(shard_path);
    const bool whole = fd >= 0 && ::write(fd, shard_path, n) == ssize_t(n);
    if (fd >= 0) ::close(fd);
    if (!whole) {
        ::unlink(file.c_str());
        s_open.erase(file);
        if (s_open.empty()) s_loading.store(false);
        return;
    }
    file_ = file;
}

ShardLoadMarker::~ShardLoadMarker() {
    if (file_.empty()) return;
    std::lock_guard<std::mutex> lock(s_open_mutex);
    if (--s_open[file_] > 0) return;
    s_open.erase(file_);
    ::unlink(file_.c_str());
    if (s_open.empty()) s_loading.store(false);
}

const char* shard_load_in_progress() { return s_loading.load() ? s_loading_path : nullptr; }

int shard_load_markers_settle() {
    const std::string folder = marker_folder();
    DIR* d = folder.empty() ? nullptr : opendir(folder.c_str());
    if (!d) return 0;
    int set_aside = 0;
    while (const dirent* e = readdir(d)) {
        char* end = nullptr;
        const long pid = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '-' || process_alive(pid)) continue;
        const std::string file = folder + "/" + e->d_name;
        char path[1100] = {};
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        const ssize_t got = fd >= 0 ? ::read(fd, path, sizeof path - 1) : -1;
        if (fd >= 0) ::close(fd);
        if (got <= 0) {
            ::unlink(file.c_str());
            continue;
        }
        const std::string shard(path, size_t(got));
        const std::string aside = shard + ".crashed";
        struct stat st;
        if (::lstat(shard.c_str(), &st) != 0) {
            ::unlink(file.c_str());  // gone already: nothing left to keep out
            continue;
        }
        ++set_aside;
        if (std::rename(shard.c_str(), aside.c_str()) == 0) {
            platform::log_error(
                "shard set aside: %s: the last start ended while loading it; kept as %s, its code "
                "runs interpreted",
                shard.c_str(), aside.c_str());
            ::unlink(file.c_str());
        } else {
            // Kept out of this run; the marker stays so that the next start tries again.
            platform::log_error(
                "shard set aside: %s: the last start ended while loading it; it could not be renamed "
                "(%s), so it stays out of this run",
                shard.c_str(), std::strerror(errno));
            std::lock_guard<std::mutex> lock(s_refused_mutex);
            s_refused.push_back(shard);
        }
    }
    closedir(d);
    return set_aside;
}

bool shard_load_refused(const char* shard_path) {
    if (!shard_path) return false;
    std::lock_guard<std::mutex> lock(s_refused_mutex);
    for (const std::string& s : s_refused)
        if (s == shard_path) return true;
    return false;
}

bool shard_load_title_has_set_aside() {
    if (!g_ovl.cache_root[0] || !g_ovl.game_id[0]) return false;
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path title = fs::path(g_ovl.cache_root) / g_ovl.game_id;
    for (fs::recursive_directory_iterator it(title, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.compare(name.size() - 8, 8, ".crashed") == 0) return true;
    }
    return false;
}
