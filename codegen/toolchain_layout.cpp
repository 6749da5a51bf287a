// What a pack folder holds, and the list of packs rejected in this process.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/release_text.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_pack.h"

const char* const kTcStepCmakeRuns = "cmake does not run";
const char* const kTcStepClangLinker = "clang or the linker is missing from the pack";
const char* const kTcStepClangRuns = "clang does not run";
const char* const kTcStepProbeWrite = "a test file could not be written to the temporary folder";
const char* const kTcStepProbeBuild = "a one-line test program did not compile and link";

const char* const kToolchainArchiveName = "cmake-clang-v1-linux-x64.zip";

char g_tc_rejected[8][1400];
const char* g_tc_rejected_step[8];
int32_t g_tc_rejected_n = 0;
const char* g_tc_check_step = "";

namespace {

int rejected_index(const char* bin) {
    if (!bin || !*bin) return -1;
    for (int i = 0; i < g_tc_rejected_n && i < 8; ++i)
        if (path_entry_is(g_tc_rejected[i], std::strlen(g_tc_rejected[i]), bin)) return i;
    return -1;
}

// Sub-folder names of a folder that do not begin with a dot, sorted so the choice among
// several packs does not depend on the file system's listing order.
std::vector<std::string> visible_subfolders(const char* folder) {
    std::vector<std::string> names;
    DIR* d = ::opendir(folder);
    if (!d) return names;
    while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] == '.') continue;
        char path[1400];
        if (join_path(path, folder, e->d_name) && is_dir(path)) names.emplace_back(e->d_name);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

bool toolchain_bin_is_rejected(const char* bin) { return rejected_index(bin) >= 0; }

void toolchain_reject_bin(const char* bin, const char* step) {
    if (!bin || !*bin || rejected_index(bin) >= 0 || g_tc_rejected_n >= 8) return;
    copy_text(g_tc_rejected[g_tc_rejected_n], sizeof g_tc_rejected[0], bin);
    g_tc_rejected_step[g_tc_rejected_n] = step;
    ++g_tc_rejected_n;
}

const char* toolchain_rejected_step(const char* bin) {
    const int i = rejected_index(bin);
    return i < 0 ? nullptr : (g_tc_rejected_step[i] ? g_tc_rejected_step[i] : "");
}

int pack_root_has_cmake_direct(const char* folder) {
    char cmake[1400];
    return folder && *folder && join_path(cmake, folder, "bin/cmake") && is_file(cmake);
}

int toolchain_bin_has_cmake(const char* bin, char* out, size_t size) {
    char cmake[1400];
    if (!bin || !*bin || !join_path(cmake, bin, "cmake") || !is_file(cmake)) return 0;
    if (toolchain_bin_is_rejected(bin)) return 0;
    return copy_text(out, size, bin);
}

int resolve_toolchain_bin_under(const char* folder, char* out, size_t size) {
    // Store-installed Python package mirrors do not exist here: a missing folder is just missing.
    if (!is_dir(folder)) return 0;
    char bin[1400];
    if (join_path(bin, folder, "bin") && toolchain_bin_has_cmake(bin, out, size)) return 1;
    for (const std::string& name : visible_subfolders(folder)) {
        char sub[1400];
        if (!join_path(sub, folder, name.c_str()) || !join_path(bin, sub, "bin")) continue;
        if (toolchain_bin_has_cmake(bin, out, size)) return 1;
    }
    return 0;
}

int unwrap_toolchain_pack_root(const char* folder, char (&out)[1400]) {
    out[0] = 0;
    if (pack_root_has_cmake_direct(folder)) return copy_text(out, sizeof out, folder);
    char bin[1400], parent[1400];
    if (!resolve_toolchain_bin_under(folder, bin, sizeof bin)) return 0;
    if (!dirname_copy(parent, sizeof parent, bin) || !pack_root_has_cmake_direct(parent)) return 0;
    return copy_text(out, sizeof out, parent);
}

int python_path_is_store(const char* path) {
    if (!path) return 0;
    std::string lower(path, std::min<size_t>(std::strlen(path), 1099));
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower.find("windowsapps") != std::string::npos || lower.find("pythonsoftwarefoundation") != std::string::npos;
}

int pack_python_interpreter(const char* pack_root, char (&interpreter)[1400], char (&folder)[1400]) {
    interpreter[0] = 0;
    folder[0] = 0;
    char python[1400];
    if (!pack_root || !join_path(python, pack_root, "python") || !is_dir(python)) return 0;
    for (const char* rel : {"bin/python3", "python3"}) {
        char candidate[1400];
        if (!join_path(candidate, python, rel) || !is_file(candidate) || python_path_is_store(candidate)) continue;
        copy_text(interpreter, sizeof interpreter, candidate);
        dirname_copy(folder, sizeof folder, candidate);
        return 1;
    }
    return 0;
}

int read_pack_version_limited(const char* pack_root, size_t limit, char* out, size_t size) {
    if (out && size) out[0] = 0;
    char file[1400];
    if (!pack_root || !join_path(file, pack_root, "vennick-toolchain.json")) return 0;
    FILE* f = std::fopen(file, "rb");
    if (!f) return 0;
    std::string text(limit, '\0');
    const size_t n = std::fread(text.data(), 1, limit, f);
    std::fclose(f);
    return pack_version_from_text(text.data(), n, out, size);
}

int read_pack_version(const char* pack_root, char (&out)[64]) {
    return read_pack_version_limited(pack_root, 4095, out, sizeof out);
}

int pack_root_including_rejected(const char* folder, char (&out)[1400]) {
    out[0] = 0;
    if (pack_root_has_cmake_direct(folder)) return copy_text(out, sizeof out, folder);
    if (!is_dir(folder)) return 0;
    for (const std::string& name : visible_subfolders(folder))
        if (join_path(out, folder, name.c_str()) && pack_root_has_cmake_direct(out)) return 1;
    out[0] = 0;
    return 0;
}
