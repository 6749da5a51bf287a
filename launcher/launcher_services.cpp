/*
 * Keeps small pieces of process-wide launcher state behind plain functions. Mod text descriptors
 * sit in one list keyed by provider pointer, package, feature and option, and registration, lookup
 * and removal all search that list. The command-line parser edits argv in place, and its returned
 * choice is what the skip test takes. Nothing here takes a lock, so calls that change the list,
 * the version text or the player message must not overlap with other uses of them.
 */
#include "launcher/launcher_services.h"

#include <SDL.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "host/start_refusal.h"
#include "host/state/startup_state.h"
#include "platform/clock.h"
#include "platform/message_box.h"

namespace {
// The first variable set to a non-empty text decides, so "0" in the first silences the second.
bool timing_enabled() {
    for (const char* name : {"PSX_LAUNCHER_BOOT_TIMING", "LNG_BOOT_TIMING"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v[0] != '0';
    }
    return false;
}

// Zero-filled at start, so the getter returns an empty text until a version is set. The returned
// pointer stays valid, but its text changes with the next set.
char s_game_version[128];

// The key texts are copied into the entry, while the provider is kept as a bare address and
// compared by identity.
struct ModTextPathEntry {
    const DravikLauncherCModProvider* provider;
    std::string package, feature, option;
    DravikLauncherCModTextPath desc;
};
constexpr size_t kMaxModTextPaths = 128;
// A plain vector stands in for the list: order of registration is what the pages show.
std::vector<ModTextPathEntry>& mod_text_paths() {
    static std::vector<ModTextPathEntry> paths;
    return paths;
}

// The scan stops at 96 bytes, so 95 characters pass and 96 are refused, even for a text with no
// terminator nearby. Null passes only where an empty key part is allowed.
bool key_text_ok(const char* text, bool may_be_empty) {
    if (!text) return may_be_empty;
    const size_t n = strnlen(text, 96);
    return n < 96 && (may_be_empty || n > 0);
}

bool desc_ok(const DravikLauncherCModTextPath& d) {
    if (!memchr(d.description, 0, sizeof d.description)) return false;
    if (d.pattern_count < 0 || d.pattern_count > 8) return false;
    // Just the first pattern_count patterns are checked; each must be non-empty and end inside its
    // 64 bytes.
    for (int i = 0; i < d.pattern_count; ++i)
        if (!d.patterns[i][0] || !memchr(d.patterns[i], 0, sizeof d.patterns[i])) return false;
    return true;
}

// A null feature matches an empty one. Package and option must not be null here, which the callers
// make sure of with key_text_ok. The result points into the vector, so adding or erasing an entry
// can invalidate it.
ModTextPathEntry* find_mod_text_path(const DravikLauncherCModProvider* provider, const char* package,
                                     const char* feature, const char* option) {
    for (ModTextPathEntry& e : mod_text_paths())
        if (e.provider == provider && e.package == package && e.feature == (feature ? feature : "") &&
            e.option == option)
            return &e;
    return nullptr;
}
}  // namespace

void launcher_boot_timing_mark(const char* name) {
    // The environment is read at the first mark; later changes to the variables have no effect.
    static const bool enabled = timing_enabled();
    if (!enabled) return;
    static uint64_t first = 0, last = 0;
    const uint64_t now = platform::mono_ns();
    // The first mark sets the origin and prints zero twice. Marks at 5, 12 and 30 ms then print +7
    // total 7 and +18 total 25.
    if (!first) first = last = now;
    std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", double(now - last) / 1e6,
                 double(now - first) / 1e6, name && *name ? name : "?");
    std::fflush(stderr);
    last = now;
}

int dravik_launcher_parse_cli_args(int* argc, char** argv) {
    if (!argc || !argv || *argc <= 0) return 0;
    // Null entries are looked for before anything moves, so a refused vector is left as it was.
    for (int i = 1; i < *argc; ++i)
        if (!argv[i]) return 0;
    int choice = 0, out = 1, i = 1;
    for (; i < *argc; ++i) {
        // i stays on the "--", so the copy loop below keeps it and what follows: game --launcher a
        // -- --launcher becomes game a -- --launcher, with choice 1.
        if (std::strcmp(argv[i], "--") == 0) break;
        if (std::strcmp(argv[i], "--launcher") == 0) {
            choice = 1;
        } else if (std::strcmp(argv[i], "--no-launcher") == 0 || std::strcmp(argv[i], "--skip-launcher") == 0) {
            choice = 2;
        } else {
            argv[out++] = argv[i];
        }
    }
    for (; i < *argc; ++i) argv[out++] = argv[i];
    // out is at most the old count, so this writes no further than argv[argc], the slot that holds
    // main's closing null.
    argv[out] = nullptr;
    *argc = out;
    return choice;
}

int dravik_launcher_cli_should_skip(int choice, int skip_by_default) {
    return choice == 2 || (skip_by_default && choice != 1) ? 1 : 0;
}

void dravik_launcher_set_game_version(const char* version) {
    s_game_version[0] = 0;
    if (!version) return;
    const size_t n = strnlen(version, sizeof s_game_version - 1);
    std::memcpy(s_game_version, version, n);
    s_game_version[n] = 0;
}

const char* dravik_launcher_get_game_version() { return s_game_version; }

int dravik_launcher_register_mod_text_path_v1(const DravikLauncherCModProvider* provider, const char* package,
                                              const char* feature, const char* option,
                                              const DravikLauncherCModTextPath* desc) {
    if (!key_text_ok(package, false) || !key_text_ok(feature, true) || !key_text_ok(option, false)) return 0;
    std::vector<ModTextPathEntry>& paths = mod_text_paths();
    ModTextPathEntry* existing = find_mod_text_path(provider, package, feature, option);
    if (!desc) {
        // Removing an option that was not registered also counts as success.
        if (existing) paths.erase(paths.begin() + (existing - paths.data()));
        return 1;
    }
    if (!desc_ok(*desc)) return 0;
    // Replacing keeps the entry's place in the list and works even when the list is full.
    if (existing) {
        existing->desc = *desc;
        return 1;
    }
    if (paths.size() >= kMaxModTextPaths) return 0;
    paths.push_back({provider, package, feature ? feature : "", option, *desc});
    return 1;
}

int dravik_launcher_get_mod_text_path_v1(const DravikLauncherCModProvider* provider, const char* package,
                                         const char* feature, const char* option, DravikLauncherCModTextPath* out) {
    // Cleared before the key check, so a failed lookup leaves zeros. A null out merely asks
    // whether a descriptor exists.
    if (out) std::memset(out, 0, sizeof *out);
    if (!key_text_ok(package, false) || !key_text_ok(feature, true) || !key_text_ok(option, false)) return 0;
    const ModTextPathEntry* e = find_mod_text_path(provider, package, feature, option);
    if (!e) return 0;
    if (out) *out = e->desc;
    return 1;
}

// A provider that goes away needs this call, or a later one at the same address would inherit its
// entries.
void dravik_launcher_unregister_mod_text_paths(const DravikLauncherCModProvider* provider) {
    std::vector<ModTextPathEntry>& paths = mod_text_paths();
    std::erase_if(paths, [provider](const ModTextPathEntry& e) { return e.provider == provider; });
}

const char* launcher_i18n_language() { return "en"; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }

void launcher_warning(const char* title, const char* text) {
    // The message is recorded before the window test, so headless runs keep it too.
    ++s_player_message_seq;
    s_player_message_title = title ? title : "";
    s_player_message_text = text ? text : "";
    std::fprintf(stderr, "%s: %s\n", s_player_message_title.c_str(), s_player_message_text.c_str());
    if (!g_headless && !g_hidden_window)
        platform::message_box_show(SDL_MESSAGEBOX_WARNING, s_player_message_title.c_str(),
                                   s_player_message_text.c_str());
}
