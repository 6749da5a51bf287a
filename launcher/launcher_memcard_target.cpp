/*
 * Judges whether a blank card may be written at a path and finds a free name to offer for it. An
 * existing target must pass the size and signature test before its extension is looked at, so a
 * card under another extension is refused as well. The cards folder is one process-wide string,
 * set and read through the last two functions; the checks take their paths as arguments.
 */
#include "launcher/launcher_memcard_target.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/input_file.h"

namespace fs = std::filesystem;

namespace {

constexpr long long kCardSize = 131072;

std::string s_cards_folder;

bool card_extension(const fs::path& p) {
    std::string ext = p.extension().string();
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return ext == ".mcd" || ext == ".mcr" || ext == ".mc";
}

}  // namespace

bool launcher_memcard_file_is_card(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != kCardSize) return false;
    std::string head, error;
    bool more = false;
    if (!platform::read_input_file(path, 2, head, error, &more)) return false;
    return head == "MC";
}

std::string launcher_memcard_new_refusal(const std::string& path) {
    const fs::path p(path);
    const std::string name = p.filename().string();
    if (name.empty()) return "Type a file name to save as.";
    struct stat st {};
    // lstat sees a dangling link as present; the card test then follows it, fails and refuses the
    // name.
    if (::lstat(path.c_str(), &st) == 0) {
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            return "\"" + name + "\" is not a file, so no memory card is made there.";
        if (!launcher_memcard_file_is_card(path))
            return "\"" + name + "\" is not a memory card, so it is not replaced. Choose another name.";
    }
    if (!card_extension(p)) return "A memory card's name ends in .mcd, .mcr or .mc: \"" + name + "\" does not.";
    return {};
}

std::string launcher_memcard_proposed_name(const std::string& folder, int slot, const std::string& other_card) {
    std::error_code ec;
    const fs::path other = other_card.empty() ? fs::path() : fs::path(other_card).lexically_normal();
    // Slot 0 starts at card1.mcd, slot 1 at card2.mcd; with card2.mcd taken, slot 1 gets
    // card3.mcd.
    for (int n = (slot == 1 ? 2 : 1); n < 1000; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "card%d.mcd", n);
        const fs::path candidate = (fs::path(folder) / name).lexically_normal();
        // Compared by normalised path text, so the other slot's card is skipped even before it
        // exists on disk.
        if (candidate == other) continue;
        if (!fs::exists(fs::symlink_status(candidate, ec))) return name;
    }
    return {};
}

void launcher_memcard_set_cards_folder(const char* folder) { s_cards_folder = folder ? folder : ""; }

const std::string& launcher_memcard_cards_folder() { return s_cards_folder; }
