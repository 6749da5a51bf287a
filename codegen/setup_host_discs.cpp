// The discs of the setup: the roster game.toml lists and the launcher's disc check, which also
// reports the disc the recompiler refused in the last generate run.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "codegen/setup_host_bios_disc.h"
#include "codegen/setup_host_hooks.h"
#include "codegen/setup_host_paths.h"
#include "codegen/setup_host_state.h"
#include "codegen/setup_host_text.h"
#include "platform/input_file.h"

char g_wizard_discs[8][1024];
int32_t g_wizard_disc_count = 0;
DravikLauncherCDiscVerifyFn g_inner_disc_verify = nullptr;
DravikLauncherCDisc g_disc_roster[8];
char g_disc_paths[8][1024];
int32_t g_num_discs = 0;

namespace {

const char* skip_blanks(const char* p) {
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

// The [game] table's discs array, read the way the setup host always has: quoted strings taken
// verbatim, comments after '#', the array ended by the first ']' outside a string.
class DiscsArrayReader {
public:
    // Feeds one line (without its line end); false once the array has ended.
    bool line(const char* text) {
        const char* p = text;
        if (!in_array_) {
            p = skip_blanks(p);
            if (!*p || *p == '#') return true;
            if (*p == '[') {
                in_game_ = std::strncmp(p, "[game]", 6) == 0;
                return true;
            }
            if (!in_game_ || std::strncmp(p, "discs", 5) != 0) return true;
            p = skip_blanks(p + 5);
            if (*p != '=') return true;
            in_array_ = true;
            ++p;
        }
        while (*p) {
            if (*p == ']') return false;
            if (*p == '#') return true;
            if (*p == '"') {
                const char* end = std::strchr(p + 1, '"');
                if (!end) return true;  // a string left open at the line's end is dropped
                const size_t len = size_t(end - (p + 1));
                if (paths.size() < 8 && len < 1024) paths.emplace_back(p + 1, len);
                p = end + 1;
                continue;
            }
            ++p;
        }
        return true;
    }

    std::vector<std::string> paths;

private:
    bool in_game_ = false;
    bool in_array_ = false;
};

bool is_rooted(const std::string& path) { return !path.empty() && (path[0] == '/' || path[0] == '\\'); }

bool is_sep(char c) { return c == '/' || c == '\\'; }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Whole paths compared with ASCII letter case ignored and a slash equal to a backslash.
bool same_disc_path(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        if (is_sep(*a) && is_sep(*b)) continue;
        if (ascii_lower(*a) != ascii_lower(*b)) return false;
    }
    return *a == *b;
}

}  // namespace

void load_game_toml_disc_roster() {
    g_num_discs = 0;
    if (!g_game_toml[0] || !platform::input_file_refusal(g_game_toml).empty()) return;
    FILE* f = platform::open_input_file(g_game_toml);
    if (!f) return;
    DiscsArrayReader reader;
    char line[1600];
    while (std::fgets(line, sizeof line, f)) {
        line[std::strcspn(line, "\r\n")] = 0;
        if (!reader.line(line)) break;
    }
    std::fclose(f);
    if (reader.paths.size() < 2) return;
    int32_t n = 0;
    for (const std::string& path : reader.paths) {
        std::string full = path;
        char joined[1024];
        if (!is_rooted(path) && g_project_root[0] && join_path(joined, g_project_root, path.c_str())) full = joined;
        copy_text(g_disc_paths[n], sizeof g_disc_paths[n], full.c_str());
        g_disc_roster[n] = {n + 1, nullptr, g_disc_paths[n]};
        ++n;
    }
    g_num_discs = n;
}

int host_disc_verify(const char* path, DravikLauncherCDiscVerify* record) {
    if (!g_inner_disc_verify) return 0;
    const int result = g_inner_disc_verify(path, record);
    if (!path || !record || !result || !path[0] || !g_refused_disc[0]) return result;
    if (!same_disc_path(path, g_refused_disc)) {
        g_refused_disc[0] = 0;  // the player chose another disc
        return result;
    }
    record->verdict = 3;
    char status[320];
    format_text(status, sizeof status,
                "verdict=refused serial=%.*s expected=%.*s tracks=%d; setup refused the selected disc",
                int(sizeof record->serial), record->serial, int(sizeof record->expected), record->expected,
                record->tracks);
    if (g_setup_host_hooks.note_launcher) g_setup_host_hooks.note_launcher("disc", status);
    return result;
}
