/*
 * Keeps one player's PS1 keyboard layout as named .ini files in a per-user folder and moves
 * layouts between those files and the keyboard store. Lookups list the folder afresh, so nothing
 * is cached and a file added by hand is found on the next call. A name is checked before a path is
 * built from it, then matched against the folder without regard to ASCII case, and an existing
 * file is opened by its spelling on disk. The dui_ functions count players from 0; the
 * launcher_binds_ ones supply folder and keybinds path and pass player - 1.
 */
#include "launcher/binds/psx_keyboard_profiles.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "launcher/binds/psx_keybinds_store.h"
#include "launcher/launcher_binds.h"

namespace fs = std::filesystem;

namespace {

// Counts the terminator, so the longest path accepted is 1023 characters.
constexpr size_t kPathMax = 1024;
constexpr size_t kMaxProfiles = 128;

// Folds ASCII letters only; bytes of multi-byte characters pass unchanged and the locale plays no
// part.
char fold(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

bool same_name(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return fold(x) == fold(y); });
}

// Orders by folded letters, then length, then raw bytes: "arcade" comes before "Arcade 2". The
// last step separates "Pad" from "pad", which can coexist on a case-sensitive disk, so the order
// does not depend on how the directory is read.
bool kbp_order(const std::string& a, const std::string& b) {
    for (size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return static_cast<unsigned char>(fold(a[i])) < static_cast<unsigned char>(fold(b[i]));
    if (a.size() != b.size()) return a.size() < b.size();
    return a < b;
}

std::vector<std::string> kbp_files(const std::string& folder) {
    std::vector<std::string> names;
    // The shortest profile path adds 6 characters to the folder: a slash, a one-letter name and
    // ".ini". At 1018 characters or more no profile path could fit.
    if (folder.empty() || folder.size() + 6 >= kPathMax) return names;
    std::error_code ec;
    // The error_code forms keep a missing or unreadable folder from throwing; the loop just ends
    // with the names found so far.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code type_ec;
        if (it->is_directory(type_ec)) continue;
        const std::string file = it->path().filename().string();
        if (file.size() <= 4 || !same_name(file.substr(file.size() - 4), ".ini")) continue;
        const std::string name = file.substr(0, file.size() - 4);
        // Drops files whose names could not be typed as a profile, including "Default.ini", which
        // would otherwise appear beside the built-in entry. The limit of 32 also fits the 33-byte
        // records of the list.
        if (name.size() > 32 || dui_psx_kb_profile_check_name(name.c_str()) != 0) continue;
        // The cap applies before sorting, so beyond 128 profiles the directory's own order decides
        // which are kept.
        if (names.size() < kMaxProfiles) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), kbp_order);
    return names;
}

// The listed profile of that name, as spelled on disk; empty when none.
std::string find_profile(const std::string& folder, const std::string& name) {
    for (const std::string& n : kbp_files(folder))
        if (same_name(n, name)) return n;
    return {};
}

// The file of a profile name; empty when the path would be too long.
std::string profile_path(const std::string& folder, const std::string& name) {
    const std::string p = folder + "/" + name + ".ini";
    return p.size() < kPathMax ? p : std::string();
}

// Cuts the text to fit and terminates it; a null buffer or zero capacity is left untouched.
void copy_out(const std::string& s, char* out, size_t capacity) {
    if (!out || capacity == 0) return;
    const size_t n = std::min(s.size(), capacity - 1);
    s.copy(out, n);
    out[n] = '\0';
}

}  // namespace

// The first variable that is set and not empty decides. If its folder is too long for out, the
// result is 0 and an empty string; the next variable is not tried.
int dui_psx_kb_profiles_dir(char* out, size_t capacity) {
    std::string dir;
    const char* env = std::getenv("KESTRIVEL_KEYBOARD_PROFILES_DIR");
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (env && env[0]) dir = env;
    else if (xdg && xdg[0]) dir = std::string(xdg) + "/kestrivel/keyboard-profiles";
    else if (home && home[0]) dir = std::string(home) + "/.config/kestrivel/keyboard-profiles";
    const bool fits = !dir.empty() && dir.size() < capacity;
    copy_out(fits ? dir : std::string(), out, capacity);
    return fits ? 1 : 0;
}

// Slashes and backslashes are not among the allowed characters, so a name cannot point outside the
// folder. "Default" is tested last and has its own code, because load treats it as a real choice.
int dui_psx_kb_profile_check_name(const char* name) {
    if (!name || !name[0] || std::strlen(name) > 32) return KBP_BAD_NAME;
    const std::string n = name;
    for (char c : n)
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(" ()+-._", c)) return KBP_BAD_NAME;
    if (n.front() == ' ' || n.front() == '.' || n.back() == ' ' || n.back() == '.') return KBP_BAD_NAME;
    // Device names count up to the first dot, so "con.old" is refused as well as "con". The
    // four-character test below refuses "lpt1" but lets "com10" through.
    const std::string stem = n.substr(0, n.find('.'));
    for (const char* device : {"con", "prn", "aux", "nul"})
        if (same_name(stem, device)) return KBP_BAD_NAME;
    if (stem.size() == 4 && (same_name(stem.substr(0, 3), "com") || same_name(stem.substr(0, 3), "lpt")) &&
        std::isdigit(static_cast<unsigned char>(stem[3])))
        return KBP_BAD_NAME;
    if (same_name(n, "Default")) return KBP_RESERVED_NAME;
    return KBP_OK;
}

int dui_psx_kb_profiles_list(const char* folder, char (*out)[33], int capacity) {
    if (!out || capacity <= 0) return 0;
    copy_out("Default", out[0], 33);
    int count = 1;
    // A null folder becomes an empty one, which lists no files, so the result is then just
    // "Default".
    for (const std::string& n : kbp_files(folder ? folder : ""))
        if (count < capacity) copy_out(n, out[count++], 33);
    return count;
}

int dui_psx_kb_profile_save_as(const char* folder, const char* name, const char* keybinds, int player, int overwrite) {
    const int check = dui_psx_kb_profile_check_name(name);
    // This must come before find_profile: a null name ends here and is not turned into a
    // std::string.
    if (check != KBP_OK) return check;
    if (!folder || !folder[0]) return KBP_FAILED;
    const std::string existing = find_profile(folder, name);
    if (!existing.empty()) {
        if (!overwrite) return KBP_EXISTS;
        // Overwriting keeps the spelling on disk: saving "ARCADE" over "Arcade.ini" rewrites that
        // file and does not add a second one.
        const std::string path = profile_path(folder, existing);
        return !path.empty() && dui_psx_binds_save_profile(keybinds, player, path.c_str()) ? KBP_OK : KBP_FAILED;
    }
    const std::string path = profile_path(folder, name);
    if (path.empty()) return KBP_FAILED;
    std::error_code ec;
    // The error is not examined here; if the folder could not be made, the save below reports the
    // failure.
    fs::create_directories(folder, ec);
    return dui_psx_binds_save_profile(keybinds, player, path.c_str()) ? KBP_OK : KBP_FAILED;
}

int dui_psx_kb_profile_load(const char* folder, const char* name, const char* keybinds, int player) {
    if (name && same_name(name, "Default")) {
        dui_psx_binds_reset(keybinds, player);
        // The reset returns nothing, so success is judged by comparing the player's keys with the
        // defaults afterwards.
        return dui_psx_binds_is_default(keybinds, player) ? KBP_OK : KBP_FAILED;
    }
    if (dui_psx_kb_profile_check_name(name) != KBP_OK) return KBP_BAD_NAME;
    const std::string existing = find_profile(folder ? folder : "", name);
    // A null folder never reaches profile_path, since the lookup in an empty folder finds nothing.
    const std::string path = existing.empty() ? std::string() : profile_path(folder, existing);
    if (path.empty()) return KBP_NOT_FOUND;
    return dui_psx_binds_load_profile(keybinds, player, path.c_str()) ? KBP_OK : KBP_NOT_A_PROFILE;
}

int dui_psx_kb_profile_rename(const char* folder, const char* old_name, const char* new_name) {
    if (old_name && same_name(old_name, "Default")) return KBP_RESERVED_NAME;
    const int check = dui_psx_kb_profile_check_name(new_name);
    if (check != KBP_OK) return check;
    if (dui_psx_kb_profile_check_name(old_name) != KBP_OK) return KBP_BAD_NAME;
    const std::string existing = find_profile(folder ? folder : "", old_name);
    const std::string from = existing.empty() ? std::string() : profile_path(folder, existing);
    if (from.empty()) return KBP_NOT_FOUND;
    // A change of case alone, "arcade" to "Arcade", skips this test, because the lookup would find
    // the very file being renamed. For other names it matters because fs::rename can replace an
    // existing target.
    if (!same_name(old_name, new_name) && !find_profile(folder, new_name).empty()) return KBP_EXISTS;
    const std::string to = profile_path(folder, new_name);
    if (to.empty()) return KBP_FAILED;
    if (to == from) return KBP_OK;
    std::error_code ec;
    fs::rename(from, to, ec);
    return ec ? KBP_FAILED : KBP_OK;
}

int dui_psx_kb_profile_delete(const char* folder, const char* name) {
    if (name && same_name(name, "Default")) return KBP_RESERVED_NAME;
    if (dui_psx_kb_profile_check_name(name) != KBP_OK) return KBP_BAD_NAME;
    const std::string existing = find_profile(folder ? folder : "", name);
    const std::string path = existing.empty() ? std::string() : profile_path(folder, existing);
    if (path.empty()) return KBP_NOT_FOUND;
    std::error_code ec;
    // fs::remove returns false without an error when the file is already gone, and that also
    // counts as failed.
    return fs::remove(path, ec) && !ec ? KBP_OK : KBP_FAILED;
}

// Compares keys and keeps no record of what was loaded, so editing one key can end the match. If
// several profiles hold the same keys, the first in list order is named.
int dui_psx_kb_profile_in_use(const char* folder, const char* keybinds, int player, char* out, size_t capacity) {
    copy_out({}, out, capacity);
    if (dui_psx_binds_is_default(keybinds, player)) {
        copy_out("Default", out, capacity);
        return 1;
    }
    for (const std::string& n : kbp_files(folder ? folder : "")) {
        const std::string path = profile_path(folder, n);
        if (!path.empty() && dui_psx_binds_matches_profile(keybinds, player, path.c_str())) {
            copy_out(n, out, capacity);
            return 1;
        }
    }
    return 0;
}

const char* launcher_binds_psx_kb_profiles_dir() {
    // One static buffer, refilled by every call: the pointer stays valid, but its text follows the
    // environment. It is empty when no folder is available.
    static char dir[kPathMax];
    dui_psx_kb_profiles_dir(dir, sizeof dir);
    return dir;
}

int launcher_binds_psx_kb_profile_list(const LauncherModel* model, char (*out)[33], int capacity) {
    if (!launcher_binds_is_psx(model)) return 0;
    return dui_psx_kb_profiles_list(launcher_binds_psx_kb_profiles_dir(), out, capacity);
}

int launcher_binds_psx_kb_profile_in_use(const LauncherModel* model, int player, char* out, size_t capacity) {
    copy_out({}, out, capacity);
    if (!launcher_binds_is_psx(model)) return 0;
    return dui_psx_kb_profile_in_use(launcher_binds_psx_kb_profiles_dir(), launcher_binds_keybinds_path(), player - 1,
                                     out, capacity);
}

int launcher_binds_psx_kb_profile_save_as(const LauncherModel* model, int player, const char* name, int overwrite) {
    if (!launcher_binds_is_psx(model)) return KBP_FAILED;
    return dui_psx_kb_profile_save_as(launcher_binds_psx_kb_profiles_dir(), name, launcher_binds_keybinds_path(),
                                      player - 1, overwrite);
}

int launcher_binds_psx_kb_profile_load(LauncherModel* model, int player, const char* name) {
    if (!launcher_binds_is_psx(model)) return KBP_FAILED;
    const int status =
        dui_psx_kb_profile_load(launcher_binds_psx_kb_profiles_dir(), name, launcher_binds_keybinds_path(), player - 1);
    // Refreshes the model whatever the status, so the rows shown follow the store.
    launcher_binds_refresh(model);
    return status;
}

int launcher_binds_psx_kb_profile_rename(const LauncherModel* model, const char* old_name, const char* new_name) {
    if (!launcher_binds_is_psx(model)) return KBP_FAILED;
    return dui_psx_kb_profile_rename(launcher_binds_psx_kb_profiles_dir(), old_name, new_name);
}

int launcher_binds_psx_kb_profile_delete(const LauncherModel* model, const char* name) {
    if (!launcher_binds_is_psx(model)) return KBP_FAILED;
    return dui_psx_kb_profile_delete(launcher_binds_psx_kb_profiles_dir(), name);
}

int launcher_binds_load_psx_keyboard(LauncherModel* model, int player, const char* path) {
    if (!launcher_binds_is_psx(model)) return 0;
    const int replaced = dui_psx_binds_load_profile(launcher_binds_keybinds_path(), player - 1, path);
    launcher_binds_refresh(model);
    return replaced;
}

// The player is only checked for range; the save writes the store for all players.
void launcher_binds_save_psx_keyboard(LauncherModel* model, int player) {
    if (!launcher_binds_is_psx(model) || player < 1 || player > 8) return;
    dui_psx_binds_save(launcher_binds_keybinds_path());
    launcher_binds_refresh(model);
}
