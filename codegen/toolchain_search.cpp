// Where packs are looked for, and which bin folder is used.
#include <cstring>
#include <initializer_list>

#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_pack.h"

namespace {

const char* const kCacheTail = "toolchains/cmake-clang-v1";

}  // namespace

int user_data_home(char (&out)[1400]) {
    out[0] = 0;
    if (const char* xdg = env_text("XDG_DATA_HOME")) return copy_text(out, sizeof out, xdg);
    if (const char* home = env_text("HOME")) return join_path(out, home, ".local/share");
    return 0;
}

int collect_toolchain_cache_bases(char (&out)[12][1400]) {
    int n = 0;
    auto add = [&](const char* path) {
        if (n >= 12 || !path || !*path) return;
        for (int i = 0; i < n; ++i)
            if (std::strcmp(out[i], path) == 0) return;
        copy_text(out[n++], sizeof out[0], path);
    };
    auto add_joined = [&](const char* folder, const char* name) {
        char joined[1400];
        if (folder && *folder && join_path(joined, folder, name)) add(joined);
    };
    add(env_text("VENNICK_TOOLCHAIN_CACHE"));
    add_joined(env_text("VENNICK_DATA_HOME"), kCacheTail);
    add_joined(g_project_root, "toolchain");
    // There is no per-user application folder besides these: the XDG data folder and the one
    // under HOME stand for it.
    if (const char* xdg = env_text("XDG_DATA_HOME")) {
        add_joined(xdg, "vennick/toolchains/cmake-clang-v1");
        add_joined(xdg, "kestrivel/toolchains/cmake-clang-v1");
    }
    if (const char* home = env_text("HOME")) {
        add_joined(home, ".local/share/vennick/toolchains/cmake-clang-v1");
        add_joined(home, ".local/share/kestrivel/toolchains/cmake-clang-v1");
    }
    return n;
}

int preferred_toolchain_cache_root(char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (const char* cache = env_text("VENNICK_TOOLCHAIN_CACHE")) return copy_text(out, size, cache);
    char joined[1400];
    if (const char* data = env_text("VENNICK_DATA_HOME"))
        return join_path(joined, data, kCacheTail) && copy_text(out, size, joined);
    if (g_project_root[0]) return join_path(joined, g_project_root, "toolchain") && copy_text(out, size, joined);
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases);
    if (n == 0) return 0;
    for (int i = 0; i < n; ++i)
        if (std::strstr(bases[i], "vennick")) return copy_text(out, size, bases[i]);
    return copy_text(out, size, bases[0]);
}

int resolve_shared_toolchain_cache(char* out, size_t size) {
    char bases[12][1400];
    const int n = collect_toolchain_cache_bases(bases);
    for (int i = 0; i < n; ++i) {
        char place[1400];
        for (const char* pointer : {"latest", "offline"})
            if (join_path(place, bases[i], pointer) && resolve_toolchain_bin_under(place, out, size)) return 1;
        if (resolve_toolchain_bin_under(bases[i], out, size)) return 1;
    }
    if (out && size) out[0] = 0;
    return 0;
}

int resolve_toolchain_bin(char* out, size_t size) {
    if (out && size) out[0] = 0;
    if (g_cli_toolchain_bin[0] && is_dir(g_cli_toolchain_bin) && toolchain_bin_has_cmake(g_cli_toolchain_bin, out, size))
        return 1;
    for (const char* name : {"VENNICK_TOOLCHAIN_DIR", "KESTRIVEL_TOOLCHAIN_DIR", "TOOLCHAIN_DIR", "JUX_TOOLCHAIN_DIR"}) {
        const char* value = env_text(name);
        if (value && resolve_toolchain_bin_under(value, out, size)) return 1;
    }
    char stamp[1400], bin[1400];
    if (g_project_root[0] && project_toolchain_stamp_path(stamp) && read_line_file(stamp, bin, sizeof bin)) {
        // A stamp naming a folder that is gone, or a pack that was rejected, leaves the choice
        // to the shared caches.
        if (is_dir(bin) && toolchain_bin_has_cmake(bin, out, size)) return 1;
    }
    return resolve_shared_toolchain_cache(out, size);
}
