// The latest pointers of the cache bases, folders set aside by interrupted installs, the old
// per-user cache, and activating an installed pack.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "codegen/dir_aside.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_install.h"
#include "codegen/toolchain_pack.h"

namespace fs = std::filesystem;

char g_tc_repair_note[320];

namespace {

bool same_target(const char* a, const char* b) {
    std::error_code ec;
    return fs::equivalent(fs::path(a), fs::path(b), ec) && !ec;
}

std::string absolute_text(const char* path) {
    std::error_code ec;
    const fs::path p = fs::absolute(fs::path(path), ec);
    return ec ? std::string(path) : p.lexically_normal().string();
}

// Names of the ".old-" folders of a base (at most limit).
std::vector<std::string> aside_entries(const char* base, size_t limit) {
    std::vector<std::string> names;
    DIR* d = ::opendir(base);
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        if (names.size() >= limit) break;
        char path[1400];
        if (std::strncmp(e->d_name, ".old-", 5) == 0 && join_path(path, base, e->d_name) && is_dir(path))
            names.emplace_back(e->d_name);
    }
    ::closedir(d);
    return names;
}

// Rejected packs count too: a folder holding one is never replaced or removed.
bool holds_pack(const char* folder) {
    char root[1400];
    return pack_root_including_rejected(folder, root);
}

void set_repair_note(const char* step) {
    format_text(g_tc_repair_note, sizeof g_tc_repair_note,
                "The portable toolchain did not pass its check: %s. It was not removed. Download the latest pack to "
                "replace it.",
                step ? step : "");
}

}  // namespace

int junction_dir(const char* link, const char* target) {
    if (!link || !*link || !is_dir(target)) return 0;
    if (path_exists_any(link)) {
        if (holds_pack(link)) return 1;
        if (is_link(link)) remove_pointer_only(link);
        else if (is_dir(link)) rmtree_path(link);
    }
    char parent[1400];
    if (dirname_copy(parent, sizeof parent, link)) mkdir_p(parent);
    if (::symlink(absolute_text(target).c_str(), link) != 0) return 0;
    return is_dir(link);
}

int set_toolchain_latest_pointer(const char* base, const char* pack) {
    char target[1400];
    if (!unwrap_toolchain_pack_root(pack, target)) return 0;
    char latest[1400];
    if (!join_path(latest, base, "latest")) return 0;
    if (pack_root_has_cmake_direct(latest) && same_target(latest, target)) return 1;
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("move the latest pointer", latest);
        return 0;
    }
    char aside[1500] = "";
    if (is_link(latest)) {
        remove_pointer_only(latest);
    } else if (is_dir(latest)) {
        if (!set_dir_aside(latest, aside)) return 0;
    }
    if (!junction_dir(latest, target)) {
        const bool copied = mkdir_p(latest) && copy_tree(target, latest) && pack_root_has_cmake_direct(latest);
        if (!copied) {
            if (aside[0]) {
                if (is_link(latest)) remove_pointer_only(latest);
                else if (!holds_pack(latest)) rmtree_path(latest);
                if (!path_exists_any(latest)) move_path(aside, latest);
            }
            return 0;
        }
    }
    if (aside[0]) rmtree_path(aside);
    return 1;
}

void toolchain_put_back_set_aside() {
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases);
    for (int i = 0; i < n; ++i) {
        for (const std::string& name : aside_entries(bases[i], 16)) {
            char former[1800], entry[1400], cmake[1400];
            if (aside_entry_fate(bases[i], name.c_str(), former) != kAsidePutBack) continue;
            if (!join_path(entry, bases[i], name.c_str()) || !join_path(cmake, entry, "bin/cmake") || !is_file(cmake))
                continue;
            if (toolchain_readonly()) {
                toolchain_readonly_refuse("put back a pack an interrupted install left set aside", entry);
                continue;
            }
            if (!path_exists_any(former) && move_path(entry, former))
                codegen_note("an install was interrupted; the toolchain pack it had set aside is put back: %s", former);
        }
    }
}

int heal_broken_toolchain_pointers() {
    toolchain_put_back_set_aside();
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases);
    const char* broken_step = nullptr;
    for (int i = 0; i < n; ++i) {
        char latest[1400], root[1400], bin[1400];
        if (!join_path(latest, bases[i], "latest") || !path_exists_any(latest)) continue;
        if (pack_root_including_rejected(latest, root)) {
            if (!join_path(bin, root, "bin")) continue;
            if (const char* step = toolchain_rejected_step(bin)) {
                broken_step = *step ? step : g_tc_check_step;
                continue;
            }
            if (toolchain_bin_is_healthy(bin)) continue;
            toolchain_reject_bin(bin, g_tc_check_step);
            broken_step = g_tc_check_step;
        } else if (is_link(latest)) {
            // A pointer that points at nothing.
            if (toolchain_readonly()) toolchain_readonly_refuse("remove a latest pointer that points at nothing", latest);
            else remove_pointer_only(latest);
        }
    }
    if (!broken_step) return 0;
    clear_project_toolchain_stamp();
    g_toolchain_bin[0] = 0;
    g_cli_toolchain_bin[0] = 0;
    g_cmake[0] = 0;
    set_repair_note(broken_step);
    return 1;
}

int migrate_legacy_kestrivel_toolchain() {
    char home[1400], legacy[1400], legacy_root[1400];
    if (!user_data_home(home) || !join_path(legacy, home, "kestrivel/toolchains/cmake-clang-v1/latest")) return 0;
    if (!unwrap_toolchain_pack_root(legacy, legacy_root)) return 0;
    char preferred[1400], dest[1400];
    if (!preferred_toolchain_cache_root(preferred, sizeof preferred) || !join_path(dest, preferred, "latest")) return 0;
    if (holds_pack(dest)) return 0;
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("promote the legacy toolchain cache", dest);
        return 0;
    }
    mkdir_p(preferred);
    if (junction_dir(dest, legacy)) return 1;
    return mkdir_p(dest) && copy_tree(legacy, dest);
}

int harvest_store_python_toolchain(int /*promote*/) {
    // Store-installed Python and its per-package mirror of the user's folders do not exist on
    // this system, so no pack can lie there.
    return 0;
}

int activate_installed_pack_root(const char* folder) {
    char root[1400];
    if (!unwrap_toolchain_pack_root(folder, root)) return 0;
    char bin[1400];
    if (!join_path(bin, root, "bin")) return 0;
    copy_text(g_cli_toolchain_bin, sizeof g_cli_toolchain_bin, bin);
    ::setenv("VENNICK_TOOLCHAIN_DIR", root, 1);
    ::setenv("KESTRIVEL_TOOLCHAIN_DIR", root, 1);
    if (g_project_root[0]) write_project_toolchain_stamp(bin);
    toolchain_reresolve_and_activate();
    if (!find_cmake() || !is_file(g_cmake) || !run_quiet_ok({g_cmake, "--version"})) return 0;
    return toolchain_bin_is_healthy(bin);
}

int host_toolchain_is_ready() {
    if (!g_project_root[0]) return 0;
    g_tc_repair_note[0] = 0;
    migrate_legacy_kestrivel_toolchain();
    heal_broken_toolchain_pointers();
    for (int attempt = 0; attempt < 3; ++attempt) {
        toolchain_reresolve_and_activate();
        if (host_portable_cmake_ready()) return 1;
        if (!g_toolchain_bin[0]) break;
        if (toolchain_bin_is_healthy(g_toolchain_bin)) continue;
        toolchain_reject_bin(g_toolchain_bin, g_tc_check_step);
        const char* step = g_tc_check_step;
        clear_project_toolchain_stamp();
        g_toolchain_bin[0] = 0;
        g_cli_toolchain_bin[0] = 0;
        g_cmake[0] = 0;
        if (!g_tc_repair_note[0]) set_repair_note(step);
    }
    // A pack in a store Python's package folder would be tried here; there are none.
    if (!harvest_store_python_toolchain(0)) return 0;
    return host_portable_cmake_ready();
}

const char* host_toolchain_repair_note() { return g_tc_repair_note[0] ? g_tc_repair_note : nullptr; }
