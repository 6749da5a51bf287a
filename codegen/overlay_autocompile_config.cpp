// Overlay autocompile's configuration and the checks made before any run: the command's
// interpreter and paths, the toolchain's code-generation hash, gcc on PATH. What they find wrong
// is kept as one degraded reason (the first one found) for the debug server and crash reports.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "codegen/overlay_autocompile_internal.h"
#include "platform/input_file.h"
#include "platform/log.h"

AutocompileState& g_ac = *new AutocompileState;

namespace {

constexpr size_t kTokenMax = 259;
constexpr size_t kReasonMax = 599;

// One word of a /bin/sh command line from `at`: quoted pieces ('...', "..." with its backslash
// escapes) and backslash escapes joined until unquoted white space; at most 259 characters.
std::string shell_word(const std::string& s, size_t at) {
    std::string out;
    size_t i = at;
    // Pieces join without a break until unquoted white space: "/opt/my tools"/py -x gives /opt/my
    // tools/py.
    while (i < s.size() && s[i] != ' ' && s[i] != '\t') {
        const char c = s[i++];
        if (c == '\'') {
            while (i < s.size() && s[i] != '\'') out += s[i++];
            // Steps over the closing quote. When it is missing, i ends one past the size, which
            // the outer loop's test still stops on.
            ++i;
        } else if (c == '"') {
            while (i < s.size() && s[i] != '"') {
                // Inside double quotes a backslash disappears only before a quote, backslash,
                // dollar sign or backtick: "a\$b" gives a$b, while "a\nb" keeps its backslash.
                if (s[i] == '\\' && i + 1 < s.size() && std::strchr("\"\\$`", s[i + 1])) ++i;
                out += s[i++];
            }
            ++i;
        } else if (c == '\\' && i < s.size()) {
            out += s[i++];
        } else {
            out += c;
        }
    }
    if (out.size() > kTokenMax) out.resize(kTokenMax);
    return out;
}

// The regular-file test is needed because access with X_OK also succeeds on a folder that may be
// searched. stat follows symbolic links, so a link to a program counts.
bool is_executable_file(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

bool exists(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Only a relative value with a known folder changes: tools/x against /game gives /game/tools/x.
// Without a folder it stays relative to this process's own current folder.
std::string joined(const std::string& folder, const std::string& value) {
    if (value.empty() || value[0] == '/' || folder.empty()) return value;
    return folder + "/" + value;
}

// The program a command word names: a path as it stands (against the working folder), or the
// first executable file of that name in a PATH folder. Empty when none.
std::string resolve_program(const std::string& word) {
    // As in the shell, a word containing a slash is not looked up on PATH.
    if (word.find('/') != std::string::npos) {
        const std::string path = joined(g_ac.working_folder, word);
        return is_executable_file(path) ? path : "";
    }
    const char* path_env = std::getenv("PATH");
    const std::string path = path_env ? path_env : "";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        if (!folder.empty()) {
            const std::string candidate = folder + "/" + word;
            if (is_executable_file(candidate)) return candidate;
        }
        // For "/bin:/usr/bin" start goes 0, 5, 14; 14 is past the size of 13 and ends the loop.
        start = end + 1;
    }
    return "";
}

// Looks at the command's first word and only reports. The command stays configured when nothing is
// found, so runs can still be requested.
void check_interpreter() {
    const std::string word = shell_word(g_ac.command, 0);
    if (word.empty()) return;
    const std::string found = resolve_program(word);
    // A resolved path of more than 259 characters is reported like one that was not found.
    if (found.empty() || found.size() > kTokenMax) {
        char reason[kReasonMax + 1];
        std::snprintf(reason, sizeof reason,
                      "overlay autocompile interpreter \"%s\" does not resolve on PATH; every compile run will fail "
                      "and overlay execution will stay in the interpreter.",
                      word.c_str());
        autocompile_degrade(reason);
        platform::log_notice("overlay autocompile interpreter '%s' does not resolve on PATH \xE2\x80\x94 every compile "
                             "run will fail.",
                             word.c_str());
        return;
    }
    platform::log_notice("overlay autocompile interpreter: %s", found.c_str());
}

// Finds the flag by plain text search, first occurrence only, and takes the shell word after it,
// so "--recompiler x" and "--recompiler=x" read alike. An absent flag or an empty value passes
// without a report.
void check_path(const char* flag) {
    const std::string& cmd = g_ac.command;
    const size_t at = cmd.find(flag);
    if (at == std::string::npos) return;
    size_t v = at + std::strlen(flag);
    while (v < cmd.size() && (cmd[v] == ' ' || cmd[v] == '=')) ++v;
    const std::string value = shell_word(cmd, v);
    if (value.empty()) return;
    // A relative path is tried against the child's working folder, because that is where the
    // command will look it up.
    const std::string resolved = joined(g_ac.working_folder, value);
    if (exists(resolved)) return;
    char reason[kReasonMax + 1];
    std::snprintf(reason, sizeof reason,
                  "overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile will "
                  "fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                  "overlay_autocompile_cmd, or build the recompiler where it points.",
                  flag, value.c_str(), resolved.c_str());
    autocompile_degrade(reason);
    platform::log_raw_stdout(
        "kestrivel: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n"
        "  Every overlay compile will fail and execution will stay in the interpreter.\n"
        "  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n",
        flag, value.c_str(), resolved.c_str());
}

}  // namespace

// Because the first reason stays, the order of calls decides which one is shown: in
// autocompile_configure an interpreter that does not resolve hides a missing --recompiler path.
// Text beyond 599 characters is cut.
void autocompile_degrade(const char* reason) {
    if (!g_ac.degraded.empty() || !reason || !*reason) return;
    g_ac.degraded = reason;
    if (g_ac.degraded.size() > kReasonMax) g_ac.degraded.resize(kReasonMax);
}

// The pointer leads into the shared string, which autocompile_degrade leaves alone once it holds a
// reason.
const char* autocompile_degraded_reason() { return g_ac.degraded.empty() ? nullptr : g_ac.degraded.c_str(); }

void autocompile_configure(const char* command, const char* working_folder) {
    const size_t n = command ? std::strlen(command) : 0;
    if (n > kAcCommandMax) {
        platform::log_error(
            "overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. Shorten the "
            "command (an @file for long --force-interior lists) instead of relying on truncation.",
            n, kAcCommandMax);
        // Refused as a whole, since a shortened command line could still run with arguments
        // missing. The empty command makes autocompile_configured answer 0.
        g_ac.command.clear();
        g_ac.working_folder = working_folder ? working_folder : "";
        return;
    }
    g_ac.command = command ? command : "";
    g_ac.working_folder = working_folder ? working_folder : "";
    // Set ahead of the return for an empty command, so it is true even when there is nothing to
    // run.
    g_ac.lock_created = true;
    if (g_ac.command.empty()) return;
    // The checks read the command and the working folder from g_ac, so both have to be assigned by
    // now.
    check_interpreter();
    check_path("--recompiler");
    check_path("--runtime-include");
}

void autocompile_set_cache_paths(const char* cache_folder, const char* capture_file) {
    g_ac.cache_folder = cache_folder ? cache_folder : "";
    g_ac.capture_file = capture_file ? capture_file : "";
}

// Gives 0 only for a number that was read and differs. A missing folder or file, an absent name,
// no digit after the name, or a runtime hash of 0 all give 1, because none of them shows a
// mismatch.
int autocompile_check_toolchain_hash(const char* include_folder, uint32_t runtime_hash) {
    if (!include_folder || !*include_folder || runtime_hash == 0) return 1;
    const std::string file = std::string(include_folder) + "/overlay_codegen_hash.h";
    FILE* f = platform::open_input_file(file.c_str());
    if (!f) return 1;
    char text[1024];
    // Only the first 1023 bytes are looked at, so the name and its number must lie within them;
    // the last byte is kept for the terminator strstr needs.
    const size_t n = std::fread(text, 1, sizeof text - 1, f);
    std::fclose(f);
    text[n] = '\0';
    const char* name = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
    if (!name) return 1;
    const char* number = name + std::strlen("PSX_OVERLAY_CODEGEN_HASH");
    while (*number == ' ' || *number == '\t') ++number;
    // strtoul would also accept a sign or a line break before the number; this test insists on a
    // digit right after the blanks.
    if (*number < '0' || *number > '9') return 1;
    char* end = nullptr;
    // Base 0 reads the number as C writes it: 0x1F and 31 are equal, and a leading 0 means octal.
    // A suffix such as u just ends it.
    const unsigned long named = std::strtoul(number, &end, 0);
    if (end == number || named == runtime_hash) return 1;
    char reason[kReasonMax + 1];
    std::snprintf(reason, sizeof reason,
                  "stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
                  "compiled shards would land in a cache directory the runtime never reads and every overlay would "
                  "stay interpreted. Restage overlay_toolchain/ from the framework this runtime was built against "
                  "(kestrivel_cli.py rebuild, or tools/release_stage.py).",
                  file.c_str(), named, runtime_hash);
    autocompile_degrade(reason);
    return 0;
}

int autocompile_toolchain_available() {
    // Below zero means not looked for yet. Both answers are kept, so a later change to PATH goes
    // unnoticed by this process.
    if (g_ac.toolchain_available >= 0) return g_ac.toolchain_available;
    const char* path_env = std::getenv("PATH");
    const std::string path = path_env ? path_env : "";
    int found = 0;
    size_t start = 0;
    while (!found && start < path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        const std::string folder = path.substr(start, end - start);
        if (!folder.empty() && folder.size() < 480) {
            for (const char* compiler : {"gcc", "cc", "clang"}) {
                if (is_executable_file(folder + "/" + compiler)) found = 1;
            }
        }
        start = end + 1;
    }
    g_ac.toolchain_available = found;
    return found;
}

// Depends on the command alone; a degraded reason does not turn autocompile off.
int autocompile_configured() { return g_ac.command.empty() ? 0 : 1; }
