// What makes a pack healthy and ready, and the minimum pack version.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/setup_host_env.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_process.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "codegen/toolchain_pack.h"
#include "platform/text.h"

namespace {

bool version_runs(const char* program) { return run_quiet_ok({program, "--version"}); }

bool write_probe_source(const char* path) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    static const char kSource[] = "int main(void){return 0;}\n";
    const bool ok = std::fwrite(kSource, 1, sizeof kSource - 1, f) == sizeof kSource - 1;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

bool toolchain_min_check_on() {
    const char* value = env_text("VENNICK_TOOLCHAIN_MIN_VERSION");
    if (!value) return true;
    const std::string lower = platform::text_lower(value);
    return !(lower == "0" || lower == "off" || lower == "none");
}

const char* toolchain_min_version() {
    const char* value = env_text("VENNICK_TOOLCHAIN_MIN_VERSION");
    return value ? value : "1.0.14";
}

int active_toolchain_meets_min() {
    if (!g_toolchain_bin[0] && !resolve_toolchain_bin(g_toolchain_bin, sizeof g_toolchain_bin)) return 0;
    char root[1400];
    if (!dirname_copy(root, sizeof root, g_toolchain_bin)) return 0;
    if (!toolchain_min_check_on()) return 1;
    char version[64];
    if (!read_pack_version(root, version)) return 0;
    return version_cmp(version, toolchain_min_version()) != -1;
}

int toolchain_bin_is_healthy(const char* bin) {
    g_tc_check_step = kTcStepCmakeRuns;
    char cmake[1400], clang[1400], ld_lld[1400], lld[1400];
    if (!bin || !*bin || !join_path(cmake, bin, "cmake") || !is_file(cmake) || !version_runs(cmake)) return 0;
    g_tc_check_step = "";
    if (!join_path(clang, bin, "clang") || !is_file(clang) || !join_path(ld_lld, bin, "ld.lld") ||
        !join_path(lld, bin, "lld") || !(is_file(ld_lld) || is_file(lld))) {
        g_tc_check_step = kTcStepClangLinker;
        return 0;
    }
    if (!version_runs(clang)) {
        g_tc_check_step = kTcStepClangRuns;
        return 0;
    }
    char name[64], source[1400], program[1400];
    const unsigned long pid = static_cast<unsigned long>(::getpid());
    std::snprintf(name, sizeof name, "kestrivel-tc-probe-%lu.c", pid);
    const bool have_source = toolchain_scratch_file(source, name);
    std::snprintf(name, sizeof name, "kestrivel-tc-probe-%lu", pid);
    if (!have_source || !toolchain_scratch_file(program, name) || !write_probe_source(source)) {
        if (have_source) ::unlink(source);
        g_tc_check_step = kTcStepProbeWrite;
        return 0;
    }
    // The compile sees the pack's bin folder first on PATH; this process's PATH is left alone.
    const char* old_path = std::getenv("PATH");
    const std::string path = old_path && *old_path ? std::string(bin) + ":" + old_path : std::string(bin);
    const bool built = run_quiet_ok({clang, source, "-o", program}, {"PATH=" + path});
    ::unlink(source);
    ::unlink(program);
    if (!built) {
        g_tc_check_step = kTcStepProbeBuild;
        return 0;
    }
    return 1;
}

int host_portable_cmake_ready() {
    if (!find_cmake()) return 0;
    // A bare command name means no pack or CMAKE file supplied it; it counts only when it is a
    // file in the current folder.
    if (!is_file(g_cmake) || !version_runs(std::strchr(g_cmake, '/') ? g_cmake : (std::string("./") + g_cmake).c_str()))
        return 0;
    if (!active_toolchain_meets_min()) return 0;
    if (!g_toolchain_bin[0] && !resolve_toolchain_bin(g_toolchain_bin, sizeof g_toolchain_bin)) return 0;
    return toolchain_bin_is_healthy(g_toolchain_bin);
}

int toolchain_scratch_file(char (&out)[1400], const char* name) {
    out[0] = 0;
    if (!name || !*name) return 0;
    char preferred[1400], project_tc[1400];
    if (!toolchain_readonly() && g_project_root[0] && join_path(project_tc, g_project_root, "toolchain") &&
        preferred_toolchain_cache_root(preferred, sizeof preferred) && std::strcmp(preferred, project_tc) == 0 &&
        !is_link(project_tc)) {
        const std::string dotted = std::string(".") + name;
        if (mkdir_p(project_tc) && join_path(out, project_tc, dotted.c_str())) return 1;
    }
    const char* tmp = env_text("TMPDIR");
    std::string folder = tmp ? tmp : "/tmp/";
    if (folder.size() > 511) folder = "/tmp/";
    if (folder.back() != '/') folder += '/';
    const std::string path = folder + name;
    if (path.size() >= 1400) return 0;
    return copy_text(out, sizeof out, path.c_str());
}
