/*
 * Keeps the folder for a run's files in a fixed static buffer and joins file names to it, either
 * as a string or into a caller's buffer without allocating.
 */
#include "platform/run_files.h"

#include <cstring>

namespace platform {

namespace {
char s_folder[2048];
}  // namespace

void set_run_files_folder(const std::string& folder) {
    // The longest folder stored is 2047 characters plus the zero; a longer one leaves the earlier
    // value in place.
    if (folder.size() >= sizeof s_folder) return;
    std::memcpy(s_folder, folder.c_str(), folder.size() + 1);
}

bool run_file_path_into(const char* name, char* out, size_t size) {
    if (!out || !size) return false;
    out[0] = 0;
    const size_t folder = std::strlen(s_folder), n = name ? std::strlen(name) : 0;
    const bool slash = folder && s_folder[folder - 1] != '/';
    // Counts folder, slash, name and final zero: "out" and "a.txt" need 3 + 1 + 5 + 1 = 10 bytes.
    if (folder + (slash ? 1 : 0) + n + 1 > size) return false;
    std::memcpy(out, s_folder, folder);
    if (slash) out[folder] = '/';
    std::memcpy(out + folder + (slash ? 1 : 0), name ? name : "", n + 1);
    return true;
}

std::string run_file_path(const char* name) {
    std::string out = s_folder;
    if (!out.empty() && out.back() != '/') out += '/';
    return out + (name ? name : "");
}

const char* run_files_folder() { return s_folder; }

}  // namespace platform
