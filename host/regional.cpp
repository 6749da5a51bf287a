/*
 * Picks which backend program of the package runs a given disc, and starts it when that is not
 * this program. load() finds the catalog near the executable and fills the profile list;
 * identify() matches a disc against it; spawn() starts the other backend and remember() records
 * the choice. startup() does this from the command line and answers -1 when this process should
 * carry on, otherwise 0 or 1 as the outcome. picked() and handoff() split the same route in two
 * steps. Without a catalog the list stays empty and startup() steps aside.
 */
#include "host/regional.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <toml.hpp>

#include "config/toml_readers.h"
#include "host/paths.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "platform/process.h"
#include "psx/disc_identity.h"
#include "psx/disc_path.h"
#include "psx/sha256_file.h"

namespace fs = std::filesystem;

namespace KestrivelV4::regional {

namespace {

constexpr const char* kCatalog = "regional-launch.toml";
constexpr const char* kSelection = "europe-selection.toml";

fs::path s_self;
fs::path s_root;
std::vector<Profile> s_profiles;
bool s_disc_selection_locked = false;
// Points into s_profiles, so load() must not replace that list between picked() and handoff().
const Profile* s_pending = nullptr;
std::string s_pending_disc;
std::string s_selected_disc;
std::vector<std::string> s_launch_flags;

// Equal paths count as the same file even when nothing exists there; beyond that, an error from
// the file system counts as different.
bool same_file(const fs::path& a, const fs::path& b) {
    if (a == b) return true;
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

bool is_self(const Profile& p) { return same_file(p.backend, s_self); }

std::string normal_absolute(const std::string& text) {
    return fs::absolute(fs::path(text)).lexically_normal().string();
}

// Gives lower-case digits, so byte 0xA5 becomes a5. identify() compares the result as text, and a
// catalog hash written in capitals does not match.
std::string hex(const uint8_t digest[32]) {
    static const char kDigits[] = "0123456789abcdef";
    std::string s(64, '0');
    for (int i = 0; i < 32; ++i) {
        s[i * 2] = kDigits[digest[i] >> 4];
        s[i * 2 + 1] = kDigits[digest[i] & 15];
    }
    return s;
}

// The disc named by the selection record, or "" when there is none or it cannot be read.
std::string recorded_disc() {
    std::error_code ec;
    const fs::path record = s_root / kSelection;
    if (!fs::exists(fs::symlink_status(record, ec))) return {};
    try {
        const toml::value doc = parse_toml_file(record);
        return toml::find<std::string>(doc, "disc");
    } catch (const std::exception&) {
        ::dprintf(2, "Ignoring unreadable European selection record\n");
        return {};
    }
}

}  // namespace

void load(const char* argv0) {
    std::error_code ec;
    s_self = fs::weakly_canonical(fs::absolute(fs::path(argv0 ? argv0 : "")), ec);
    char buffer[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (n > 0) {
        buffer[n] = 0;
        s_self = fs::weakly_canonical(fs::path(buffer), ec);
    }
    fs::path folder = s_self.parent_path();
    fs::path catalog;
    // Looks in the executable's own folder and up to three above it; at the file system root the
    // parent equals the folder, which ends the walk early.
    for (int i = 0; i < 4 && !folder.empty(); ++i) {
        if (fs::is_regular_file(folder / kCatalog, ec)) {
            catalog = folder / kCatalog;
            break;
        }
        const fs::path parent = folder.parent_path();
        if (parent == folder) break;
        folder = parent;
    }
    if (catalog.empty()) return;
    s_root = fs::weakly_canonical(catalog.parent_path(), ec);
    const toml::value doc = parse_toml_file(catalog);
    const auto& table = doc.as_table();
    const auto locked = table.find("disc_selection_locked");
    s_disc_selection_locked = locked != table.end() && locked->second.is_boolean() && locked->second.as_boolean();
    const toml::array& entries = toml::find(doc, "profile").as_array();
    std::vector<Profile> profiles;
    for (const toml::value& entry : entries) {
        Profile p;
        // Called for its check alone: it throws when the entry is not a table.
        entry.as_table();
        p.id = toml::find<std::string>(entry, "id");
        p.sha256 = toml::find<std::string>(entry, "sha256");
        p.size = toml::find<int64_t>(entry, "size");
        std::string relative = toml::find<std::string>(entry, "backend");
        // On Linux a backslash is an ordinary file name character, so bin\eu\game would be a
        // single name; it becomes bin/eu/game.
        for (char& c : relative)
            if (c == '\\') c = '/';
        const fs::path backend(relative);
        if (relative.empty() || backend.is_absolute()) throw std::runtime_error("Profile backend must be relative");
        p.backend = fs::weakly_canonical(s_root / backend, ec);
        // Tested after links and dots are resolved: with /pkg as the root, a backend of ../x
        // resolves to /x, whose path relative to the root starts with two dots and is refused.
        const fs::path inside = p.backend.lexically_relative(s_root);
        if (inside.empty() || *inside.begin() == "..") throw std::runtime_error("Profile backend escapes package");
        if (p.id.empty() || p.sha256.size() != 64 || p.size == 0)
            throw std::runtime_error("Invalid regional identity");
        for (const Profile& earlier : profiles)
            if (earlier.id == p.id || same_file(earlier.backend, p.backend))
                throw std::runtime_error("Duplicate regional profile");
        profiles.push_back(std::move(p));
    }
    // The running program has to be in the list, or is_self() would never hold and a matched disc
    // would always be sent to another process.
    bool listed = false;
    for (const Profile& p : profiles) listed = listed || is_self(p);
    if (!listed) throw std::runtime_error("Executable not declared in regional catalog");
    // Replaced only after the checks above, so a throw leaves the former list; s_root and the lock
    // flag are already set by then.
    s_profiles = std::move(profiles);
}

// The result points into s_profiles, or is null when the image cannot be opened, sized or hashed,
// resolves through a cue fallback, or matches no profile. Id and size are compared first because
// hashing reads the disc data; the digest is computed for the first profile that passes both and
// then reused.
const Profile* identify(const std::string& disc, bool require_backend) {
    const DiscPathResolution resolution = resolve_disc_path(fs::path(disc));
    const DiscIdentity identity = identify_disc(fs::path(disc), "", 0, false, false, nullptr);
    if (!identity.image_opened || !identity.iso_found || resolution.cue_fallback) return nullptr;
    std::error_code ec;
    const uintmax_t size = fs::file_size(resolution.data_path, ec);
    if (ec) return nullptr;
    std::string digest;
    for (const Profile& p : s_profiles) {
        if (p.id != identity.boot_serial || p.size < 0 || uintmax_t(p.size) != size) continue;
        if (digest.empty()) {
            uint8_t d[32];
            if (psx_sha256_file(resolution.data_path.string(), d) != kPsxFileHashOk) return nullptr;
            digest = hex(d);
        }
        if (p.sha256 != digest) continue;
        if (require_backend && !fs::is_regular_file(p.backend, ec)) continue;
        return &p;
    }
    return nullptr;
}

// Straight to the descriptors: start-up sets the streams' buffers only after this runs.
int startup(int argc, char** argv) {
    try {
        load(argc > 0 ? argv[0] : nullptr);
        if (s_profiles.empty()) return -1;
        std::string disc;
        bool from_option = false, probe = false, select_only = false, exec_probe = false, ui_route = false;
        bool disc_check = false;
        for (int i = 1; i < argc; ++i) {
            const std::string a = argv[i];
            const bool value = i + 1 < argc;
            if (a == "--disc" && value) {
                disc = argv[++i];
                from_option = true;
            } else if (a == "--game" && value) {
                ++i;
            } else if (a == "--regional-probe") {
                probe = true;
            } else if (a == "--regional-select-only") {
                select_only = true;
            } else if (a == "--regional-exec-probe") {
                exec_probe = true;
                s_launch_flags.push_back(a);
            } else if (a == "--regional-ui-route-probe") {
                ui_route = exec_probe = true;
                // Passed on as the exec probe, so the started backend reports its entry and ends
                // instead of routing again.
                s_launch_flags.push_back("--regional-exec-probe");
            } else {
                // The launcher's disc check answers here, for the disc as given.
                if (a == "--launcher-disc-check") disc_check = true;
                s_launch_flags.push_back(a);
            }
        }
        if (disc.empty()) disc = recorded_disc();
        if (disc.empty()) return select_only || probe ? 1 : -1;
        disc = normal_absolute(disc);
        const Profile* profile = identify(disc, true);
        if (!profile) {
            ::dprintf(2, "Unsupported European disc or missing backend\n");
            // A disc named with --disc, a probe or a select-only run fails with 1; a recorded disc
            // that no longer matches just lets this process carry on.
            return select_only || probe || from_option ? 1 : -1;
        }
        if (select_only || probe) {
            if (select_only) remember(*profile, disc);
            ::dprintf(1, "regional profile=%s backend=%s\n", profile->id.c_str(),
                        profile->backend.filename().string().c_str());
            return 0;
        }
        if (is_self(*profile)) {
            if (exec_probe) {
                ::dprintf(1, "regional entered=%s\n", profile->id.c_str());
                return 0;
            }
            s_selected_disc = disc;
            // A disc check leaves the stored choice as it was.
            if (!disc_check) remember(*profile, disc);
            return -1;
        }
        if (disc_check) return -1;
        if (ui_route) return picked(disc) == 1 ? handoff() : 1;
        return spawn(*profile, disc);
    } catch (const std::exception& e) {
        ::dprintf(2, "regional launcher: %s\n", e.what());
        return 1;
    }
}

// Answers 0 when this process can run the disc or no profiles are loaded, 1 when another backend
// waits for handoff(), and -1 for an unmatched disc or an error. The record is written at once for
// this program's own disc, but for another backend only in spawn().
int picked(const std::string& text) {
    try {
        if (s_profiles.empty()) return 0;
        const std::string disc = normal_absolute(text);
        const Profile* profile = identify(disc, true);
        if (!profile) return -1;
        if (is_self(*profile)) {
            remember(*profile, disc);
            return 0;
        }
        s_pending = profile;
        s_pending_disc = disc;
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional selection: %s\n", e.what());
        return -1;
    }
}

int spawn(const Profile& profile, const std::string& disc) {
    std::vector<std::string> args = {profile.backend.string(), "--disc", disc};
    args.insert(args.end(), s_launch_flags.begin(), s_launch_flags.end());
    std::fflush(stdout);
    std::fflush(stderr);
    std::string error;
    if (!platform::start_process(args, {}, error)) return 1;
    // Recorded after the start succeeded, so a backend that could not be started does not become
    // the choice for the next launch.
    remember(profile, disc);
    return 0;
}

void remember(const Profile& profile, const std::string& disc) {
    // recorded_disc() reads back only the disc; the profile is worked out anew from it at the next
    // start.
    toml::value table(toml::table{{"profile", profile.id}, {"disc", disc}});
    const std::string text = toml::format(table, 0);
    // Written as every file of ours: a failed commit leaves no temporary file behind.
    const fs::path target = s_root / kSelection;
    const psx::ReplaceFailure failure =
        psx::atomic_replace_file(target, platform::temp_file_name(target.string()), text);
    if (failure == psx::ReplaceFailure::rename) throw std::runtime_error("Cannot commit regional selection");
    if (failure != psx::ReplaceFailure::none) throw std::runtime_error("Cannot save regional selection");
}

int handoff() {
    // s_pending stays set after a failure, so the handoff can be tried again.
    if (!s_pending) return 1;
    try {
        return spawn(*s_pending, s_pending_disc);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "regional handoff: %s\n", e.what());
        return 1;
    }
}

const std::string& selected_disc() { return s_selected_disc; }
const fs::path& self() { return s_self; }
const fs::path& root() { return s_root; }
const std::vector<Profile>& profiles() { return s_profiles; }
bool disc_selection_locked() { return s_disc_selection_locked; }

}  // namespace KestrivelV4::regional
