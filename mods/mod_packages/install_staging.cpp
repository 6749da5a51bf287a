// The staging folders of archive installs: each is held through a lock beside it while its install
// runs, and a start removes those no install holds (an install killed midway leaves its folder,
// which would otherwise refuse every later install of the same archive).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <set>
#include <system_error>
#include <vector>

#include "mods/mod_packages/mod_packages.h"
#include "mods/mod_packages/package_routines.h"

namespace KestrivelV4 {

namespace fs = std::filesystem;

namespace {

// "install-" and decimal digits: the names install_archive gives its staging folders.
bool staging_name(const std::string& name) {
    constexpr size_t kPrefix = 8;
    if (name.size() <= kPrefix || name.compare(0, kPrefix, "install-") != 0) return false;
    for (size_t i = kPrefix; i < name.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

InstallStagingLock::InstallStagingLock(const fs::path& folder) : file_(folder.string() + ".lock") {
    // The file locked must still be the one at the name: a holder that has just finished unlinks it.
    for (int attempt = 0; attempt < 3 && fd_ < 0; ++attempt) {
        const int fd = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return;
        struct stat locked, named;
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd);
            return;
        }
        if (::fstat(fd, &locked) == 0 && ::stat(file_.c_str(), &named) == 0 && locked.st_dev == named.st_dev &&
            locked.st_ino == named.st_ino)
            fd_ = fd;
        else
            ::close(fd);
    }
}

InstallStagingLock::~InstallStagingLock() {
    if (fd_ < 0) return;
    ::unlink(file_.c_str());
    ::close(fd_);
}

bool ModPackageManager::sweep_install_staging(std::vector<fs::path>& swept, std::string* error) const {
    // Installs stage in the player's folder; one an older run left beside the program goes too.
    std::vector<fs::path> roots = {state_dir() / ".staging"};
    if (roots[0] != root / ".staging") roots.push_back(root / ".staging");
    std::set<fs::path> names;
    for (const fs::path& staging_root : roots) {
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(staging_root, ec))) continue;
        for (fs::directory_iterator it(staging_root, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            const bool lock = name.size() > 5 && name.compare(name.size() - 5, 5, ".lock") == 0;
            if (lock) name.resize(name.size() - 5);
            if (!staging_name(name)) continue;
            // A folder of that name, or a lock left without its folder.
            if (lock || fs::is_directory(it->symlink_status(ec))) names.insert(staging_root / name);
        }
        if (ec) {
            if (error) *error = "cannot list " + mod_path_text(staging_root) + ": " + ec.message();
            return false;
        }
    }
    for (const fs::path& folder : names) {
        const InstallStagingLock lock(folder);
        if (!lock.held()) continue;  // an install that is running now, or a folder we cannot write
        std::error_code step;
        if (!fs::is_directory(fs::symlink_status(folder, step))) continue;
        if (fs::remove_all(folder, step) != static_cast<std::uintmax_t>(-1) && !step) swept.push_back(folder);
    }
    return true;
}

}  // namespace KestrivelV4
