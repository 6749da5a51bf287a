// Installing a pack from a ZIP archive into the preferred cache root.
#include <dirent.h>

#include <cstdio>
#include <cstring>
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
#include "platform/text.h"

namespace {

void report(ToolchainProgressFn progress, void* context, float fraction, const char* text) {
    if (progress) progress(context, fraction, text);
}

std::vector<std::string> entries_of(const char* folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder);
    if (!d) return names;
    while (const dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// The folder name a pack installs under: its version with every character outside
// A-Z a-z 0-9 - . _ made '_', at most 79 characters; "offline" without a usable version.
void install_name(const char* pack_root, char (&out)[80]) {
    char version[64];
    if (!read_pack_version_limited(pack_root, 2047, version, sizeof version)) {
        copy_text(out, sizeof out, "offline");
        return;
    }
    size_t n = 0;
    for (const char* p = version; *p && n < sizeof out - 1; ++p) {
        const char c = *p;
        const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '.' || c == '_';
        out[n++] = keep ? c : '_';
    }
    out[n] = 0;
    // "." and ".." would name the cache root or its parent, and dot-led names are the cache's own
    // (staging, downloads, set-aside folders), which searches pass over.
    if (!out[0] || std::strcmp(out, "latest") == 0 || out[0] == '.') copy_text(out, sizeof out, "offline");
}

// Removes older installs (other packs and pointers) from the cache root, keeping the new pack,
// latest, dot-led entries and set-aside folders whose owner still runs.
void prune_older_installs(const char* root, const char* dest) {
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("prune older toolchain installs", root);
        return;
    }
    toolchain_put_back_set_aside();
    // Stale set-aside folders first: their fate depends on the older installs removed below.
    const std::vector<std::string> names = entries_of(root);
    for (const std::string& name : names) {
        char entry[1400], former[1800];
        if (name.compare(0, 5, ".old-") == 0 && join_path(entry, root, name.c_str()) &&
            aside_entry_fate(root, name.c_str(), former) == kAsideStale)
            rmtree_path(entry);
    }
    for (const std::string& name : names) {
        char entry[1400];
        if (!join_path(entry, root, name.c_str())) continue;
        if (name[0] == '.' || platform::text_iequal(name, "latest")) continue;
        if (path_is_under_dir(dest, entry) || path_is_under_dir(entry, dest)) continue;
        if (is_link(entry)) {
            remove_pointer_only(entry);
        } else if (char pack[1400]; is_dir(entry) && pack_root_including_rejected(entry, pack)) {
            // Only packs are older installs; anything else a user keeps here stays.
            char aside[1500];
            if (set_dir_aside(entry, aside)) rmtree_path(aside);
            else codegen_note("older toolchain is in use by another program; kept: %s", entry);
        }
    }
}

}  // namespace

int host_install_toolchain_from_zip(const char* archive, ToolchainProgressFn progress, void* context, char* message,
                                    size_t size) {
    auto fail = [&](const char* text) {
        copy_text(message, size, text);
        return 0;
    };
    char root[1400];
    if (!preferred_toolchain_cache_root(root, sizeof root)) return fail("Cannot resolve the toolchain folder.");
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("install a toolchain pack", root);
        return fail("The toolchain is read-only for this start (KESTRIVEL_TOOLCHAIN_READONLY). Nothing was installed.");
    }
    remove_pointer_only(root);
    mkdir_p(root);
    char staging[1400];
    if (!join_path(staging, root, ".staging-host")) return fail("Staging path too long.");

    report(progress, context, 0.45f, "Extracting portable cmake/clang…");
    if (!archive || !is_file(archive)) {
        format_text(message, size, "Toolchain zip not found: %s", archive ? archive : "");
        return 0;
    }
    char staging_parent[1400];
    if (!dirname_copy(staging_parent, sizeof staging_parent, staging)) return fail("Bad extract destination.");
    rmtree_path(staging);
    mkdir_p(staging);
    int unzip_exit = 1;
    if (!run_cmdline_wait({"unzip", "-q", "-o", archive, "-d", staging}, &unzip_exit)) unzip_exit = 1;
    if (unzip_exit != 0) {
        format_text(message, size, "Failed to extract toolchain zip (tar exit %lu).", static_cast<unsigned long>(unzip_exit));
        return 0;
    }

    char staged[1400];
    if (!unwrap_toolchain_pack_root(staging, staged)) {
        bool deeper = false;
        for (const std::string& name : entries_of(staging)) {
            char sub[1400], found[1400];
            if (join_path(sub, staging, name.c_str()) && is_dir(sub) && unwrap_toolchain_pack_root(sub, found))
                deeper = true;
        }
        if (!deeper) return fail("Toolchain zip missing bin/cmake.exe.");
        rmtree_path(staging);
        return fail("Extracted toolchain but cmake was not found.");
    }
    char staged_bin[1400];
    if (!join_path(staged_bin, staged, "bin") || !toolchain_bin_is_healthy(staged_bin)) {
        format_text(message, size, "The new toolchain pack did not pass its check: %s. The installed toolchain was not changed.",
                    g_tc_check_step);
        rmtree_path(staging);
        return 0;
    }

    char name[80], dest[1400];
    install_name(staged, name);
    if (!join_path(dest, root, name)) {
        rmtree_path(staging);
        return fail("Install path too long.");
    }

    report(progress, context, 0.70f, "Installing into the toolchain folder…");
    char aside[1500] = "";
    if (is_link(dest)) {
        remove_pointer_only(dest);
    } else if (is_dir(dest) && !set_dir_aside(dest, aside)) {
        aside_failure_message(g_tc_aside_error, message, size);
        rmtree_path(staging);
        return 0;
    }
    const bool staged_is_sub = std::strcmp(staged, staging) != 0;
    if (!move_path(staged, dest)) {
        mkdir_p(dest);
        if (copy_tree(staged, dest)) rmtree_path(staged);
    }
    if (staged_is_sub) rmtree_path(staging);

    char installed[1400];
    if (!unwrap_toolchain_pack_root(dest, installed)) {
        rmtree_path(dest);
        if (aside[0] && !path_exists_any(dest)) move_path(aside, dest);
        rmtree_path(staging);
        return fail("Installed toolchain missing bin/cmake.");
    }

    g_tc_rejected_n = 0;
    set_toolchain_latest_pointer(root, dest);
    report(progress, context, 0.85f, "Activating toolchain…");

    char new_bin[1400];
    join_path(new_bin, installed, "bin");
    if (toolchain_readonly()) {
        toolchain_readonly_refuse("link the pack into the project", g_project_root);
    } else if (g_project_root[0]) {
        char project_tc[1400], project_pack[1400];
        if (join_path(project_tc, g_project_root, "toolchain") && !unwrap_toolchain_pack_root(project_tc, project_pack))
            junction_dir(project_tc, dest);
        write_project_toolchain_stamp(new_bin);
    }

    char latest[1400];
    join_path(latest, root, "latest");
    if (!activate_installed_pack_root(dest) && !activate_installed_pack_root(latest)) {
        const char* cmake_missing =
            "Extracted toolchain but cmake.exe is missing or will not run (bin\\cmake.exe --version failed).";
        if (aside[0]) {
            const char* step = g_tc_check_step;
            rmtree_path(dest);
            if (path_exists_any(dest) || !move_path(aside, dest)) return fail(cmake_missing);
            set_toolchain_latest_pointer(root, dest);
            g_tc_check_step = step;
        }
        if (g_tc_check_step && g_tc_check_step[0]) {
            format_text(message, size,
                        "The new toolchain pack did not pass its check: %s. The installed toolchain was not changed.",
                        g_tc_check_step);
            return 0;
        }
        return fail(cmake_missing);
    }

    if (aside[0]) rmtree_path(aside);
    report(progress, context, 0.92f, "Removing older toolchain installs…");
    if (is_dir(root) && (path_is_under_dir(dest, root) || host_paths_same_file(dest, root))) prune_older_installs(root, dest);
    return 1;
}
