/*
 * Turns a configured BIOS path into a file that exists. resolve_bios_rom keeps a path that already
 * names a file, and otherwise has the folder scan compare model tokens, first beside the path and
 * then one folder down, so another dump of the same model can stand in.
 */
#include "config/bios_rom.h"

#include <cctype>
#include <system_error>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace KestrivelV4 {

namespace {

fs::path scan_for_token(const fs::path& folder, const std::string& wanted) {
    std::error_code ec;
    if (wanted.empty() || folder.empty() || !fs::is_directory(folder, ec)) return {};
    fs::directory_iterator it(folder, ec), end;
    // A folder that fails midway ends the loop and an unreadable entry is skipped, both without a
    // throw, because each call takes an error_code.
    for (; !ec && it != end; it.increment(ec)) {
        std::error_code sec;
        if (!it->is_regular_file(sec)) continue;
        const std::string ext = platform::text_lower(it->path().extension().string());
        if ((ext == ".bin" || ext == ".rom") && bios_model_token(it->path()) == wanted) return it->path();
    }
    return {};
}

}  // namespace

std::string bios_model_token(const fs::path& p) {
    std::string stem = p.stem().string();
    const size_t dash = stem.rfind('-');
    // With no dash the whole stem is the token, so "scph1001.bin" also gives SCPH1001.
    if (dash != std::string::npos) stem = stem.substr(dash + 1);
    for (char& c : stem) c = char(std::toupper(static_cast<unsigned char>(c)));
    return stem;
}

fs::path resolve_bios_rom(const fs::path& p) {
    std::error_code ec;
    if (p.empty()) return p;
    if (fs::exists(p, ec) && !fs::is_directory(p, ec)) return p;
    const std::string wanted = bios_model_token(p);
    const fs::path parent = p.parent_path();
    fs::path found = scan_for_token(parent, wanted);
    if (found.empty() && !parent.empty()) found = scan_for_token(parent / "bios", wanted);
    return found.empty() ? p : found;
}

}  // namespace KestrivelV4
