/*
 * Resolves a BIOS path that names no existing file by reducing it to a model token and looking for
 * a .bin or .rom file with the same token, first beside it, then in a "bios" subfolder. If nothing
 * matches, the original path comes back, so a result need not exist.
 */
#include "runtime/stubs/config2_needs.h"

#include <cctype>
#include <system_error>

#include "psx/stub.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

fs::path search_folder(const fs::path& folder, const std::string& wanted) {
    std::error_code ec;
    if (wanted.empty() || folder.empty() || !fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, which the loop condition tests, so one unreadable entry is skipped
        // without ending the search.
        std::error_code fec;
        if (!it->is_regular_file(fec)) continue;
        const std::string ext = lower(it->path().extension().string());
        if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == wanted) return it->path();
    }
    return {};
}

}  // namespace

KESTRIVEL_STUB std::string bios_model_token(const fs::path& p) {
    std::string stem = p.stem().string();
    // "scph-1001.bin" gives "1001"; without a dash the whole stem is the token, so "scph1001.bin"
    // gives "SCPH1001" and does not match it.
    const size_t dash = stem.rfind('-');
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

KESTRIVEL_STUB fs::path resolve_bios_rom(const fs::path& p) {
    std::error_code ec;
    if (p.empty() || (fs::exists(p, ec) && !fs::is_directory(p, ec))) return p;
    const std::string wanted = bios_model_token(p);
    fs::path found = search_folder(p.parent_path(), wanted);
    if (found.empty() && !p.parent_path().empty()) found = search_folder(p.parent_path() / "bios", wanted);
    return found.empty() ? p : found;
}

}  // namespace KestrivelV4
