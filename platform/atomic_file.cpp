#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace platform {

bool atomic_write_file(const std::string& path, std::string_view data, std::string& error) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string tmpl = (dir / ("." + target.filename().string() + ".tmpXXXXXX")).string();
    const int fd = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot create temporary file: " + std::strerror(errno);
        return false;
    }
    auto fail = [&](const char* what) {
        error = path + ": " + what + ": " + std::strerror(errno);
        close(fd);
        unlink(tmpl.c_str());
        return false;
    };
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write failed");
        }
        done += size_t(n);
    }
    // Keep the permissions of the file being replaced (mkostemp makes it 0600).
    struct stat st;
    if (stat(path.c_str(), &st) == 0)
        fchmod(fd, st.st_mode & 07777);
    else
        fchmod(fd, 0644);
    if (fsync(fd) != 0) return fail("fsync failed");
    if (close(fd) != 0) {
        error = path + ": close failed: " + std::strerror(errno);
        unlink(tmpl.c_str());
        return false;
    }
    if (rename(tmpl.c_str(), path.c_str()) != 0) {
        error = path + ": rename failed: " + std::strerror(errno);
        unlink(tmpl.c_str());
        return false;
    }
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace platform
