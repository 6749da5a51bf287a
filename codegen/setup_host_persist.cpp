// The setup choices remembered in bios.cfg and disc.cfg, and the project's files handed to a
// freshly built product.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/input_file.h"

namespace {

// Writes a path file at the four places the setup host and the product read it from: the
// project root, the current folder, the product's folder and beside <build folder>/<base name>.
void write_at_four_places(const char* name, const char* text) {
    char path[1200];
    if (g_project_root[0] && join_path(path, g_project_root, name)) write_path_file(path, text);
    write_path_file(name, text);
    if (g_exe_path[0]) write_sidecar_near_exe(g_exe_path, name, text);
    char build_exe[1200];
    if (g_build_dir[0] && join_path(build_exe, g_build_dir, g_exe_basename))
        write_sidecar_near_exe(build_exe, name, text);
}

// The project file name and its copy's path in the product's folder; false without a project
// root or when a path does not fit.
bool project_and_product_file(const char* exe_path, const char* name, char (&source)[1200], char (&dest)[1200]) {
    char folder[1100];
    return g_project_root[0] && exe_path && *exe_path && join_path(source, g_project_root, name) &&
           dirname_copy(folder, sizeof folder, exe_path) && join_path(dest, folder, name);
}

}  // namespace

int host_persist_setup(void*, const char* disc, const char* bios) {
    if (bios) {
        g_wizard_bios_explicit = 1;
        char found[1100];
        if (bios[0] && absolutize_existing_file(found, bios))
            copy_text(g_wizard_bios, sizeof g_wizard_bios, found);
        else
            g_wizard_bios[0] = 0;
    }
    // A call that hands over no BIOS leaves the remembered one alone.
    if (bios || g_wizard_bios[0]) write_at_four_places("bios.cfg", g_wizard_bios);
    if (g_wizard_bios[0]) shared_bios_store();
    if (disc && disc[0]) write_at_four_places("disc.cfg", disc);
    return 0;
}

int host_persist_setup_discs(void* context, const char* const* discs, int count, const char* bios) {
    host_persist_setup(context, nullptr, bios);
    if (!discs || count <= 0) return 0;
    const int n = count < 8 ? count : 8;
    g_wizard_disc_count = 0;
    std::string joined;
    for (int i = 0; i < 8; ++i) {
        const char* disc = i < n && discs[i] ? discs[i] : "";
        copy_text(g_wizard_discs[i], sizeof g_wizard_discs[i], disc);
        if (i >= n) continue;
        if (disc[0]) g_wizard_disc_count = i + 1;
        if (i) joined += '\n';
        joined += disc;
    }
    if (joined.size() > 8239 || g_wizard_disc_count == 0) return 0;
    write_at_four_places("disc.cfg", joined.c_str());
    return 0;
}

void sync_project_settings_to_product(const char* exe_path) {
    char source[1200], dest[1200];
    if (!project_and_product_file(exe_path, "settings.toml", source, dest)) return;
    if (host_paths_same_file(source, dest) || path_exists_any(dest)) return;
    if (!platform::input_file_refusal(source).empty()) return;
    FILE* in = std::fopen(source, "rb");
    if (!in) return;
    const std::string temp = std::string(dest) + ".setup.tmp";
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::fclose(in);
        return;
    }
    std::vector<char> block(16384);
    bool ok = true;
    size_t n;
    while (ok && (n = std::fread(block.data(), 1, block.size(), in)) > 0) {
        for (size_t done = 0; ok && done < n;) {
            const ssize_t w = ::write(fd, block.data() + done, n - done);
            ok = w > 0;
            if (ok) done += size_t(w);
        }
    }
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = ::fsync(fd) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // A hard link puts the copy in place without ever replacing a file that appeared meanwhile.
    if (ok) ::link(temp.c_str(), dest);
    ::unlink(temp.c_str());
}

void sync_project_disc_cfg_to_product(const char* exe_path) {
    char source[1200], dest[1200];
    if (!project_and_product_file(exe_path, "disc.cfg", source, dest)) return;
    if (host_paths_same_file(source, dest)) return;
    std::string existing, error;
    bool more = false;
    if (path_exists_any(dest) && platform::read_input_file(dest, 1, existing, error, &more) && !existing.empty() &&
        existing[0] != '\n' && existing[0] != '\r')
        return;
    if (path_exists_any(dest) && !error.empty()) return;  // something that is not a file is in the way
    std::string text;
    if (!platform::read_input_file(source, 8239, text, error, &more)) return;
    while (!text.empty() && std::strchr("\t\n\r ", text.back())) text.pop_back();
    if (text.empty()) return;
    write_path_file(dest, text.c_str());
}
