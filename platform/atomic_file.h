// Whole-file writes that never leave a half-written target behind.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Writes data to a temporary file beside path, flushes it to disk, renames it over path
// and flushes the folder. On failure the old file is untouched, the temporary is removed,
// and error names the file and the reason.
bool atomic_write_file(const std::string& path, std::string_view data, std::string& error);

}  // namespace platform
