// Whole-file writes that never leave a half-written target behind.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace psx {

// Writes bytes to platform::temp_file_name(target), flushes it to disk, renames it over target and
// flushes the folder. The new file keeps the permission bits of the regular file it replaces; a
// symbolic link at the target is replaced by the file, never followed. On failure the old
// target is untouched, the temporary file is removed and *error (when given) is one of
// "destination has no filename", "temporary write failed", "atomic replace failed". On
// success *error is left alone.
bool atomic_write_file(const std::filesystem::path& target, std::string_view bytes, std::string* error);

enum class ReplaceFailure { none, open, write, rename };

// Who may read the new file: as the replaced file allowed (0644 for a new one), or its owner only
// (0600 from its creation on, for files that hold a secret).
enum class FileAccess { keep, owner_only };

// The same write through a temporary name of the caller's: temp is created fresh (whatever lies
// there, a link included, is removed, never written through), flushed, renamed over target, and
// the folder flushed. On failure temp is gone, target untouched and errno holds the reason.
ReplaceFailure atomic_replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                   std::string_view bytes, FileAccess access = FileAccess::keep);

enum class NewFileResult { written, exists, temp_failed, write_failed, publish_failed };

// Writes bytes to a file that must not exist yet: into temp (created exclusively, never opened
// when something is there), flushed, then moved to target without replacing anything. A target
// that appears meanwhile gives `exists`, the bytes unpublished. temp is gone afterwards.
NewFileResult atomic_create_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                                 std::string_view bytes);

}  // namespace psx

namespace platform {

// The name of a temporary file of this process for target, beside it:
// "<target>.kestrivel-<pid>.tmp", or "<target>.kestrivel-<pid>-<n>.tmp" with a sequence number
// n >= 0. Every file the program writes by rename is first written under such a name, and only
// such names are ever swept, so a file of the player's that merely ends in ".tmp" is never touched.
std::string temp_file_name(const std::string& target, long n = -1);

// The same write, with error set to "<path>: <reason>" for messages shown to the player.
bool atomic_write_file(const std::string& path, std::string_view data, std::string& error);
// The same, readable by its owner only whatever the file it replaces allowed.
bool atomic_write_private_file(const std::string& path, std::string_view data, std::string& error);

// Why a write failed, in the player's words: "the disk is full", "the disk is read-only",
// "permission denied", else the system's text for err.
std::string write_failure_reason(int err);

// Removes the temporary files a killed process of ours left in folder (temp_file_name names):
// regular files owned by this user whose process no longer runs. Returns how many were removed.
int remove_stale_temp_files(const std::string& folder);

}  // namespace platform
