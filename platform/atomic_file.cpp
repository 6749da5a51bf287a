#include "platform/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace psx {

namespace {
bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

bool fail(std::string* error, const char* text, const std::string& tmp) {
    unlink(tmp.c_str());
    if (error) *error = text;
    return false;
}
}  // namespace

bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    if (target.empty() || target.filename().empty()) {
        if (error) *error = "destination has no filename";
        return false;
    }
    const std::string tmp = target.string() + "." + std::to_string(getpid()) + ".tmp";
    const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return fail(error, "temporary write failed", tmp);
    // Keep the permissions of the file being replaced.
    struct stat st;
    if (stat(target.c_str(), &st) == 0) fchmod(fd, st.st_mode & 07777);
    const bool written = write_all(fd, bytes) && fsync(fd) == 0;
    if (close(fd) != 0 || !written) return fail(error, "temporary write failed", tmp);
    if (rename(tmp.c_str(), target.c_str()) != 0) return fail(error, "atomic replace failed", tmp);
    // The rename itself must reach the disk too.
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return true;
}

}  // namespace psx

namespace platform {

bool atomic_write_file(const std::string& path, std::string_view data, std::string& error) {
    std::string why;
    if (psx::atomic_write_file(path, data, &why)) return true;
    error = path + ": " + why;
    return false;
}

}  // namespace platform
