#include "platform/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace platform {

namespace {

std::string kind_refusal(mode_t mode) {
    if (S_ISREG(mode)) return {};
    if (S_ISDIR(mode)) return std::strerror(EISDIR);
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

}  // namespace

std::string input_file_refusal(const std::string& path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return errno == ENOENT ? "does not exist" : std::strerror(errno);
    return kind_refusal(st.st_mode);
}

namespace {

// Opens a regular file for reading, or says why not. Non-blocking, so that opening a FIFO returns
// at once instead of waiting for a writer; reads of a regular file never block, so the flag is
// cleared again.
int open_regular(const std::string& path, struct stat& st, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all; say what it is rather than the system's text.
        const std::string kind = input_file_refusal(path);
        why = !kind.empty() ? kind : std::strerror(err);
        return -1;
    }
    why = fstat(fd, &st) != 0 ? std::strerror(errno) : kind_refusal(st.st_mode);
    if (why.empty() && fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

std::FILE* open_input_file(const std::string& path, std::string* error) {
    struct stat st;
    std::string why;
    const int fd = open_regular(path, st, why);
    std::FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (fd >= 0 && !f) {
        why = std::strerror(errno);
        close(fd);
    }
    if (!f && error) *error = path + ": " + why;
    return f;
}

bool read_input_file(const std::string& path, size_t limit, std::string& out, std::string& error, bool* more) {
    out.clear();
    if (more) *more = false;
    auto refuse = [&](const std::string& reason) {
        out.clear();
        error = path + ": " + reason;
        return false;
    };
    struct stat st;
    std::string why;
    const int fd = open_regular(path, st, why);
    if (fd < 0) return refuse(why);
    if (!more && uint64_t(st.st_size) > limit) {
        close(fd);
        return refuse("is larger than " + std::to_string(limit) + " bytes");
    }
    // The file may still grow while it is read: one byte beyond the limit tells.
    const size_t want = limit + 1;
    out.resize(uint64_t(st.st_size) < want ? size_t(st.st_size) + 1 : want);
    size_t got = 0;
    for (;;) {
        if (got == out.size()) {
            if (got >= want) break;
            out.resize(got + 65536 < want ? got + 65536 : want);
        }
        const ssize_t n = read(fd, out.data() + got, out.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            return refuse(std::strerror(err));
        }
        if (n == 0) break;
        got += size_t(n);
    }
    close(fd);
    out.resize(got);
    if (got > limit) {
        if (!more) return refuse("is larger than " + std::to_string(limit) + " bytes");
        out.resize(limit);
        *more = true;
    }
    return true;
}

}  // namespace platform
