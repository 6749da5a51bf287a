// The note that stops a setup loop: generate succeeded recently, yet the sources the launcher
// looks for are still missing, so sending the player to generate again would go round forever.
#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_codegen.h"
#include "codegen/setup_host_files.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"

namespace {

// Six hours.
constexpr long long kRecentSeconds = 21600;

bool stamp_path(char (&out)[1200]) {
    return g_project_root[0] && join_path(out, g_project_root, ".kestrivel_last_generate");
}

// The length is compared first because size() - n would wrap for a shorter text.
bool ends_with(const std::string& text, const char* tail) {
    const size_t n = std::strlen(tail);
    return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// The "*_dispatch.c" names in the project's generated folder, as many as fit 511 characters.
std::string dispatch_listing() {
    char folder[1200];
    std::vector<std::string> names;
    if (join_path(folder, g_project_root, "generated")) {
        if (DIR* dir = ::opendir(folder)) {
            while (const dirent* e = ::readdir(dir))
                if (ends_with(e->d_name, "_dispatch.c")) names.emplace_back(e->d_name);
            ::closedir(dir);
        }
    }
    // readdir promises no order; sorting keeps the note the same from run to run.
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names) {
        // The 2 is the ", " before each name but the first. With 500 characters listed, a name of
        // 15 would make 517, so the list ends there, even if a later name were shorter.
        const size_t grown = list.size() + (list.empty() ? 0 : 2) + name.size();
        if (grown > 511) break;
        if (!list.empty()) list += ", ";
        list += name;
    }
    return list;
}

}  // namespace

// Returns null when there is nothing to warn of. Otherwise the result points into the global
// g_loop_breaker_note, which the next call clears.
const char* host_loop_breaker_note() {
    g_loop_breaker_note[0] = 0;
    char stamp[1200], line[64];
    if (!stamp_path(stamp) || !read_line_file(stamp, line, sizeof line)) return nullptr;
    char* end = nullptr;
    const long long when = std::strtoll(line, &end, 10);
    const long long now = static_cast<long long>(std::time(nullptr));
    // Refuses a stamp without a leading number and one from the future, as after the clock was set
    // back. An age of exactly 21600 seconds still counts as recent.
    if (end == line || when <= 0 || when > now || now - when > kRecentSeconds) return nullptr;

    const char* dispatch_name = codegen_config_text(g_cfg, CodegenConfigField::game_dispatch);
    char dispatch[1200];
    // A path that cannot be built counts as missing too.
    const bool dispatch_missing = !join_path(dispatch, g_project_root, dispatch_name) || !is_file(dispatch);
    const bool backends_missing = bios_backends_missing() != 0;
    if (!dispatch_missing && !backends_missing) return nullptr;

    const std::string listing = dispatch_listing();
    // With both missing, the text names both, but the advice is the one for the dispatch file; the
    // BIOS advice appears only when the backends alone are missing.
    format_text(g_loop_breaker_note, sizeof g_loop_breaker_note,
                "A Generate completed here recently, yet the launcher still cannot find %s%s%s. generated/ contains: "
                "%s. Running Generate again will very likely loop — %s.",
                dispatch_missing ? dispatch_name : "", dispatch_missing && backends_missing ? " and " : "",
                backends_missing ? "the BIOS backends under kestrivel/generated/" : "",
                listing.empty() ? "no *_dispatch.c at all" : listing.c_str(),
                dispatch_missing
                    ? "please report this to the port maintainer: the project's boot-EXE names disagree"
                    : "Generate produced the game code but no BIOS backend, which normally means it had no retail "
                      "BIOS to work from. Select the PlayStation BIOS dump this port requires (named in the README; it "
                      "must be exactly 512 KB) in the launcher, then run Generate again");
    // Passed as an argument, not as the format, since file names in the note may contain percent
    // signs.
    codegen_note("%s", g_loop_breaker_note);
    return g_loop_breaker_note;
}

// Without the stamp host_loop_breaker_note finds no recent run and stays silent. A stamp that is
// already gone is no error, as the result of remove is ignored.
void host_clear_generate_stamp() {
    char stamp[1200];
    if (stamp_path(stamp)) std::remove(stamp);
}
