/*
 * Replaces or creates whole files by filling a temporary file, flushing it and then moving it to
 * the target name in one step. The overloads of atomic_write_file and atomic_write_private_file
 * all end in atomic_replace_file, while atomic_create_file takes its own path because it must not
 * overwrite. temp_file_name builds the temporary names and temp_owner parses them back, so the two
 * must change together: remove_stale_temp_files deletes on the strength of that parse.
 */
#include "platform/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace psx {

namespace {
// write may take fewer bytes than offered, so the loop goes on from what was accepted: if 6 of 10
// bytes go out, the next call offers 4 from offset 6. Empty input succeeds without a call.
bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            // An interrupted call wrote nothing, so done still holds and the same range is offered
            // again.
            if (errno == EINTR) continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// Removes temp and keeps the errno of the failure.
ReplaceFailure fail(ReplaceFailure failure, const std::filesystem::path& temp) {
    const int saved = errno;
    unlink(temp.c_str());
    errno = saved;
    return failure;
}
}  // namespace

ReplaceFailure atomic_replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                   std::string_view bytes, FileAccess access) {
    // Created fresh: whatever lies at the temporary name (a file left by an earlier process with
    // our id, or a planted link) is removed, never written through.
    constexpr int kCreate = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    const mode_t mode = access == FileAccess::owner_only ? 0600 : 0644;
    int fd = open(temp.c_str(), kCreate, mode);
    // One retry only: if something takes the name again after the unlink, O_EXCL makes the second
    // open fail too and the caller gets ReplaceFailure::open.
    if (fd < 0 && errno == EEXIST && unlink(temp.c_str()) == 0) fd = open(temp.c_str(), kCreate, mode);
    if (fd < 0) return ReplaceFailure::open;
    // A secret's file is its owner's alone; any other keeps the permissions of the file being
    // replaced (a link in its place is replaced, not followed).
    struct stat st;
    if (access == FileAccess::owner_only) {
        // The umask can take bits away from the mode given to open; fchmod is not subject to it
        // and sets exactly 0600. This happens before the first byte is written.
        if (fchmod(fd, 0600) != 0) {
            close(fd);
            return fail(ReplaceFailure::open, temp);
        }
    } else if (lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        // The mask strips the file type from st_mode: 0100640 becomes 0640. A failure here does
        // not stop the write; the file then keeps the mode it was created with.
        fchmod(fd, st.st_mode & 07777);
    }
    // The data must be on disk before the rename, or a crash could leave the target name on a file
    // whose content never arrived.
    const bool written = write_all(fd, bytes) && fsync(fd) == 0;
    // close may overwrite errno, so the value from write or fsync is kept and put back below. If
    // only close failed, its own errno stands.
    const int write_errno = errno;
    const bool closed = close(fd) == 0;
    if (!written || !closed) {
        if (!written) errno = write_errno;
        return fail(ReplaceFailure::write, temp);
    }
    if (rename(temp.c_str(), target.c_str()) != 0) return fail(ReplaceFailure::rename, temp);
    // The rename itself must reach the disk too.
    const std::filesystem::path dir = target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
    const int dfd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The new file is already in place here, so a folder that cannot be opened or flushed does not
    // turn the result into a failure.
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return ReplaceFailure::none;
}

namespace {
bool write_through_temp(const std::filesystem::path& target, std::string_view bytes, std::string* error,
                        FileAccess access) {
    // A path ending in a slash, such as "saves/", has an empty filename and is refused before
    // anything is created.
    if (target.empty() || target.filename().empty()) {
        if (error) *error = "destination has no filename";
        return false;
    }
    const ReplaceFailure failure =
        atomic_replace_file(target, platform::temp_file_name(target.string()), bytes, access);
    // Only a failed rename has its own text; open and write failures share the other one.
    if (failure != ReplaceFailure::none && error)
        *error = failure == ReplaceFailure::rename ? "atomic replace failed" : "temporary write failed";
    return failure == ReplaceFailure::none;
}
}  // namespace

bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes, std::string* error) {
    return write_through_temp(target, bytes, error, FileAccess::keep);
}

NewFileResult atomic_create_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                 std::string_view bytes) {
    // An occupied temporary name is left alone and reported as temp_failed, unlike in
    // atomic_replace_file, which clears it and tries again.
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return NewFileResult::temp_failed;
    const bool written = write_all(fd, bytes) && fsync(fd) == 0;
    // close stands first in the condition so that it runs even when the write failed; the other
    // order would leak the descriptor.
    if (close(fd) != 0 || !written) {
        unlink(temp.c_str());
        return NewFileResult::write_failed;
    }
    NewFileResult result = NewFileResult::written;
    // RENAME_NOREPLACE makes the existence check and the move a single step, so a file created by
    // another process in between cannot be overwritten.
    if (renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) {
            result = NewFileResult::exists;
        } else if (errno == EINVAL || errno == ENOSYS) {
            // File systems without the flag (overlayfs): a hard link fails just the same on an
            // existing target.
            if (link(temp.c_str(), target.c_str()) != 0)
                result = errno == EEXIST ? NewFileResult::exists : NewFileResult::publish_failed;
        } else {
            result = NewFileResult::publish_failed;
        }
    }
    // After a successful rename this name is already gone and the unlink does nothing. After a
    // hard link it removes the second name of the published file, and after a failure it discards
    // the bytes.
    unlink(temp.c_str());
    return result;
}

}  // namespace psx

namespace platform {

namespace {

constexpr char kTempMark[] = ".kestrivel-";

// The process id in a temporary name of ours (temp_file_name); 0 for any other name.
long temp_owner(const std::string& name) {
    // The last mark counts, since the target's own name may contain one. In
    // "a.sav.kestrivel-42-3.tmp" mark is 5 and from is 16 (sizeof counts the terminating zero,
    // hence the - 1), middle is "42-3" and the result is 42.
    const size_t mark = name.rfind(kTempMark);
    const size_t from = mark + sizeof kTempMark - 1;
    // A name must have something before the mark and at least one character plus ".tmp" after it.
    // from is meaningless when no mark was found, so npos is tested first.
    if (mark == std::string::npos || mark == 0 || name.size() < from + 5) return 0;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return 0;
    const std::string middle = name.substr(from, name.size() - 4 - from);  // "<pid>" or "<pid>-<n>"
    const size_t dash = middle.find('-');
    auto digits = [](const std::string& t) {
        // Nine digits at most keep std::stol within even a 32-bit long, so it cannot throw.
        return !t.empty() && t.size() <= 9 && t.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string pid = middle.substr(0, dash);
    if (!digits(pid) || (dash != std::string::npos && !digits(middle.substr(dash + 1)))) return 0;
    const long value = std::stol(pid);
    return value > 0 ? value : 0;
}

}  // namespace

std::string temp_file_name(const std::string& target, long n) {
    std::string name = target + kTempMark + std::to_string(getpid());
    if (n >= 0) name += "-" + std::to_string(n);
    return name + ".tmp";
}

std::string write_failure_reason(int err) {
    // An exhausted quota is reported like a full disk.
    if (err == ENOSPC || err == EDQUOT) return "the disk is full";
    if (err == EROFS) return "the disk is read-only";
    if (err == EACCES || err == EPERM) return "permission denied";
    return std::strerror(err);
}

int remove_stale_temp_files(const std::string& folder) {
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return 0;
    int removed = 0;
    // This descriptor belongs to dir and is closed by closedir, so it must not be closed
    // separately.
    const int dfd = dirfd(dir);
    while (const dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        const long pid = temp_owner(name);
        // Zero means the name is not one of ours. Files with our own id are skipped because this
        // process may still be writing them.
        if (pid <= 0 || pid == long(getpid())) continue;
        // A live process may be writing it (or a new one reuses the id): leave it.
        if (kill(pid_t(pid), 0) == 0 || errno != ESRCH) continue;
        struct stat st;
        // The entry itself is examined, not what a link points to, and relative to the open
        // folder, so the check and the unlinkat below use the same directory.
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid())
            continue;
        if (unlinkat(dfd, e->d_name, 0) == 0) ++removed;
    }
    closedir(dir);
    return removed;
}

namespace {
bool write_naming_path(const std::string& path, std::string_view data, std::string& error, psx::FileAccess access) {
    std::string why;
    // error is written only on failure, for example "a.sav: atomic replace failed".
    if (psx::write_through_temp(path, data, &why, access)) return true;
    error = path + ": " + why;
    return false;
}
}  // namespace

bool atomic_write_file(const std::string& path, std::string_view data, std::string& error) {
    return write_naming_path(path, data, error, psx::FileAccess::keep);
}

bool atomic_write_private_file(const std::string& path, std::string_view data, std::string& error) {
    return write_naming_path(path, data, error, psx::FileAccess::owner_only);
}

}  // namespace platform
