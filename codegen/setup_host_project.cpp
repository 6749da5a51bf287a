// Finding the project (game.toml beside the recompiler script) and forming its build paths.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_env.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"

namespace {

const char* field(CodegenConfigField f) { return codegen_config_text(g_cfg, f); }

const char* last_component(const char* path, char (&buffer)[1100]) {
    copy_text(buffer, sizeof buffer, path);
    size_t n = std::strlen(buffer);
    while (n > 1 && (buffer[n - 1] == '/' || buffer[n - 1] == '\\')) buffer[--n] = 0;
    const char* slash = std::strrchr(buffer, '/');
    const char* back = std::strrchr(buffer, '\\');
    const char* sep = slash > back ? slash : back;
    return sep ? sep + 1 : buffer;
}

bool equal_nocase(const char* a, const char* b) { return ::strcasecmp(a, b) == 0; }

bool take_root(const char* folder) {
    if (!looks_like_project_root(folder)) return false;
    return copy_text(g_project_root, sizeof g_project_root, folder) != 0;
}

// A name read from the executable-name file is used only as a plain file name.
bool plain_file_name(const char* name) {
    return name[0] && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strchr(name, '/') &&
           !std::strchr(name, '\\');
}

}  // namespace

void product_file_name(const char* folder, char (&out)[256]) {
    copy_text(out, sizeof out, g_exe_basename);
    const char* target = field(CodegenConfigField::cmake_target);
    char leaf[300], name_file[1400], published[256];
    if (target && format_text(leaf, sizeof leaf, "kestrivel_exe_name-%s.txt", target) &&
        join_path(name_file, folder, leaf) && read_line_file(name_file, published, sizeof published) &&
        plain_file_name(published))
        copy_text(out, sizeof out, published);
}

int resolve_cli_path(const char* root, char (&out)[1100]) {
    if (join_path(out, root, field(CodegenConfigField::cli_script)) && is_file(out)) return 1;
    if (join_path(out, root, "kestrivel/kestrivel_cli.py") && is_file(out)) return 1;
    out[0] = 0;
    return 0;
}

int looks_like_project_root(const char* folder) {
    if (!folder || !*folder) return 0;
    char marker[1100], cli[1100];
    if (!join_path(marker, folder, field(CodegenConfigField::root_marker)) || !is_file(marker)) return 0;
    return resolve_cli_path(folder, cli);
}

int walk_up_for_project_root(const char* start) {
    char folder[1024];
    if (!start || !copy_text(folder, sizeof folder, start)) return 0;
    for (int i = 0; i < 10; ++i) {
        if (take_root(folder)) return 1;
        char parent[1024];
        if (!dirname_copy(parent, sizeof parent, folder) || std::strcmp(parent, folder) == 0) return 0;
        std::memcpy(folder, parent, sizeof folder);
    }
    return 0;
}

int try_vennick_src_current(const char* start) {
    char folder[1100];
    if (!start || !copy_text(folder, sizeof folder, start)) return 0;
    for (int round = 0; round < 8; ++round) {
        char parent[1100];
        if (!dirname_copy(parent, sizeof parent, folder)) return 0;
        char name_buffer[1100], parent_buffer[1100], candidate[1100] = "";
        if (equal_nocase(last_component(folder, name_buffer), "releases")) {
            join_path(candidate, parent, "src/current");
        } else if (equal_nocase(last_component(parent, parent_buffer), "releases")) {
            char grandparent[1100];
            if (dirname_copy(grandparent, sizeof grandparent, parent)) join_path(candidate, grandparent, "src/current");
        }
        if (candidate[0] && take_root(candidate)) return 1;
        if (std::strcmp(parent, folder) == 0) return 0;
        std::memcpy(folder, parent, sizeof folder);
    }
    return 0;
}

int own_program_path(char (&out)[1100]) {
    out[0] = 0;
    const ssize_t n = ::readlink("/proc/self/exe", out, sizeof out - 1);
    if (n <= 0 || size_t(n) >= sizeof out - 1) {
        out[0] = 0;
        return 0;
    }
    out[n] = 0;
    return 1;
}

int discover_project_root() {
    g_project_root[0] = 0;
    if (const char* env = env_text(field(CodegenConfigField::project_root_env)); env && take_root(env)) return 1;
    char cwd[1100];
    if (::getcwd(cwd, sizeof cwd) && (walk_up_for_project_root(cwd) || try_vennick_src_current(cwd))) return 1;
    char self[1100], folder[1100];
    if (own_program_path(self) && dirname_copy(folder, sizeof folder, self) &&
        (walk_up_for_project_root(folder) || try_vennick_src_current(folder)))
        return 1;
    g_project_root[0] = 0;
    return 0;
}

int host_preflight_project_root(char* message, size_t size) {
    const char* temp = env_text("TMPDIR");
    if (!temp) temp = "/tmp";
    if (std::strlen(temp) < 260 && path_is_under_dir(g_project_root, temp)) {
        format_text(message, size,
                    "This game is running from a temporary folder (%s), usually because the downloaded ZIP was opened "
                    "without extracting it. Extract the whole ZIP to a normal folder, then run the game from there.",
                    g_project_root);
        return 0;
    }
    char probe[1200];
    FILE* f = join_path(probe, g_project_root, ".kestrivel_write_probe") ? std::fopen(probe, "wb") : nullptr;
    if (!f) {
        format_text(message, size,
                    "The install folder is not writable: %s. Move the game folder somewhere writable (e.g. your user "
                    "folder) or fix its permissions, then retry.",
                    g_project_root);
        return 0;
    }
    std::fclose(f);
    std::remove(probe);
    return 1;
}

int resolve_build_paths() {
    g_exe_path[0] = 0;
    if (const char* env = env_text(field(CodegenConfigField::build_dir_env))) {
        if (!copy_text(g_build_dir, sizeof g_build_dir, env)) return g_build_dir[0] = 0, 0;
    } else {
        if (!g_project_root[0]) return g_build_dir[0] = 0, 0;
        bool found = false;
        for (const char* name : {field(CodegenConfigField::build_dir_lookup), "build-release", "build", "build-ci"}) {
            if (join_path(g_build_dir, g_project_root, name) && is_dir(g_build_dir)) {
                found = true;
                break;
            }
        }
        if (!found && !join_path(g_build_dir, g_project_root, field(CodegenConfigField::build_dir_fallback)))
            return g_build_dir[0] = 0, 0;
    }
    char name[256];
    product_file_name(g_build_dir, name);
    if (join_path(g_exe_path, g_build_dir, name)) return 1;
    g_build_dir[0] = 0;
    return 0;
}
