/*
 * Works out the program and data folders and resolves, finds and remembers files relative to them.
 * One RunFolders record, built on first use and changed by the two setters, is shared by the path
 * functions. Files shipped with the program are looked up from the program folder, while
 * remembered and player files are anchored on the data folder. write_cached_path and
 * read_cached_path form a pair: one shortens a path against the data folder, the other joins it
 * again.
 */
#include "host/paths.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/state/startup_state.h"
#include "platform/atomic_file.h"
#include "platform/input_file.h"
#include "platform/log.h"
#include "platform/process.h"
#include "platform/run_files.h"
#include "platform/stoppable_wait.h"

namespace fs = std::filesystem;

namespace {

// The running executable; empty when it does not fit in limit - 1 bytes.
fs::path module_file_name(size_t limit) {
    // readlink adds no terminator and cuts a long name without an error. A result that fills the
    // buffer may be cut, so it is refused: with a limit of 1040 the longest accepted name is 1039
    // bytes.
    std::vector<char> buf(limit);
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n <= 0 || size_t(n) >= limit) return {};
    return fs::path(std::string(buf.data(), size_t(n)));
}

fs::path exe_dir_from_argv(const char* argv0) {
    fs::path r;
    const fs::path module = module_file_name(1040);
    if (!module.empty()) {
        // Each later source is tried only when the earlier one is absent. An APPIMAGE value that
        // cannot be made absolute ends at "." and does not go on to argv[0].
        r = module.parent_path();
    } else if (const char* app = std::getenv("APPIMAGE"); app && *app) {
        std::error_code ec;
        const fs::path abs = KestrivelV4::host_absolute(app, ec);
        if (!ec) r = abs.parent_path();
    } else if (argv0 && *argv0) {
        std::error_code ec;
        const fs::path abs = KestrivelV4::host_absolute(argv0, ec);
        if (!ec) r = abs.parent_path();
    }
    if (r.empty()) r = ".";
    return r;
}

// Built on first call, without argv[0], so the record can be read before run_folders_start. C++
// guards the construction against two threads, but not the later changes by the setters.
RunFolders& folders() {
    static RunFolders f = [] {
        RunFolders r;
        r.program = r.data = exe_dir_from_argv(nullptr);
        return r;
    }();
    return f;
}

}  // namespace

void run_folders_start(const char* argv0) {
    RunFolders& f = folders();
    f.program = exe_dir_from_argv(argv0);
    // Respects a data folder named earlier, so this function and run_folders_set_data_dir give the
    // same record in either order.
    f.data = f.user_data.empty() ? f.program : f.user_data;
}

void run_folders_set_data_dir(const fs::path& dir) {
    RunFolders& f = folders();
    f.user_data = dir;
    f.data = dir.empty() ? f.program : dir;
    platform::set_run_files_folder(dir.string());
    // Read back after being set, so the record holds what the platform layer really uses.
    f.run_files = platform::run_files_folder();
}

const RunFolders& run_folders() { return folders(); }

// Gives the file itself and allows a much longer name than the folder lookup. Failure gives an
// empty path, not ".".
fs::path exe_file_from_argv(const char* argv0) {
    const fs::path module = module_file_name(32768);
    if (!module.empty()) return module;
    if (!argv0 || !*argv0) return {};
    std::error_code ec;
    fs::path r = KestrivelV4::host_absolute(argv0, ec);
    return ec ? fs::path() : r;
}

// Gives a player's data folder its first copy of a shipped file. Without a data folder there is
// nothing to do, and a failed copy is silent.
void seed_user_file_from_exe_dir(const char* name) {
    const RunFolders& f = run_folders();
    if (f.user_data.empty() || !name) return;
    std::error_code ec;
    const fs::path target = f.user_data / name;
    const fs::path source = f.program / name;
    // Tests the link itself, so a dangling link also counts as the player's file and nothing is
    // written through it.
    if (fs::exists(fs::symlink_status(target, ec))) return;
    if (!fs::is_regular_file(source, ec)) return;
    fs::copy_file(source, target, fs::copy_options::none, ec);
}

// Returns the folder that holds rel, not the joined path: from /a/b/c with rel "x/y" present at
// /a/x/y the result is /a. Callers must append rel themselves.
fs::path find_upward(fs::path start, const fs::path& rel) {
    std::error_code ec;
    fs::path dir = KestrivelV4::host_absolute(start, ec);
    if (ec) dir = fs::current_path(ec);
    // A start that is a file, or does not exist, begins the search at its parent.
    if (!fs::is_directory(dir, ec)) dir = dir.parent_path();
    for (;;) {
        if (fs::exists(fs::symlink_status(dir / rel, ec))) return dir;
        const fs::path parent = dir.parent_path();
        // The root is its own parent, so this is what ends the loop when nothing matches.
        if (parent.empty() || parent == dir) return {};
        dir = parent;
    }
}

// A relative name is tried beside the program and then up through its parents, never from the
// working folder. Empty means not found.
fs::path resolve_existing_runtime_path(const char* text) {
    if (!text || !*text) return {};
    std::error_code ec;
    const fs::path p(text);
    if (!KestrivelV4::host_path_is_absolute(p)) {
        const fs::path exe_dir = run_folders().program;
        const fs::path candidate = exe_dir / p;
        if (fs::exists(candidate, ec)) return KestrivelV4::host_absolute(candidate, ec);
        const fs::path found = find_upward(exe_dir, p);
        if (found.empty()) return {};
        return KestrivelV4::host_absolute(found / p, ec);
    }
    return fs::exists(p, ec) ? KestrivelV4::host_absolute(p, ec) : fs::path();
}

// The base is the data folder, which equals the program folder only when no data folder is set.
fs::path anchor_on_exe_dir(const fs::path& p) {
    if (p.empty()) return p;
    const fs::path base = run_folders().data;
    const fs::path joined = KestrivelV4::host_path_is_absolute(p) ? p : base / p;
    if (KestrivelV4::host_path_is_absolute(joined)) return joined;
    // Reached when the base itself is relative, as with the "." fallback; the working folder then
    // completes the path.
    return fs::absolute(joined);
}

// Only relative paths are normalised: "cards/../a.mcd" becomes a.mcd in the data folder, while an
// absolute path is returned exactly as given.
fs::path anchor_card_path(const fs::path& p) {
    if (p.empty() || KestrivelV4::host_path_is_absolute(p)) return p;
    return anchor_on_exe_dir(p).lexically_normal();
}

fs::path sidecar_cfg_path(const char* name) { return run_folders().data / name; }

fs::path exe_specific_game_config(const char* argv0) {
    std::string stem;
    const fs::path module = module_file_name(1040);
    if (!module.empty()) stem = module.stem().string();
    if (stem.empty() && argv0 && *argv0) {
        const fs::path a(argv0);
        // Only ".exe" is dropped from argv[0], so "run.exe" looks for run.game.toml and "run-1.2"
        // keeps its full name.
        stem = a.extension() == ".exe" ? a.stem().string() : a.filename().string();
    }
    if (stem.empty()) return {};
    const fs::path candidate = run_folders().program / (stem + ".game.toml");
    std::error_code ec;
    return fs::is_regular_file(candidate, ec) ? candidate : fs::path();
}

// out is written only on success; a cancelled or failed dialog leaves the caller's value alone.
bool pick_runtime_file(const char* title, const char* filter, fs::path& out, const char* option) {
    // Without a player or without a desktop file chooser, say how to give the file instead.
    const char* display = std::getenv("DISPLAY");
    if (g_hidden_window || g_headless || !display || !*display || access("/usr/bin/zenity", X_OK) != 0) {
        platform::log_error(
            "headless \xE2\x80\x94 cannot prompt for '%s'.\n  Supply it on the command line:  %s "
            "<path>   (or set it in game.toml).",
            title ? title : "", option ? option : "");
        return false;
    }
    std::vector<std::string> argv = {"/usr/bin/zenity", "--file-selection",
                                     std::string("--title=") + (title ? title : "")};
    // Walks the pairs by their terminators: "Disc", "*.cue;*.bin" and an empty string give the
    // argument --file-filter=Disc | *.cue *.bin. A description with no pattern after it ends the
    // walk.
    for (const char* f = filter; f && *f;) {
        const std::string description = f;
        f += description.size() + 1;
        if (!*f) break;
        std::string patterns = f;
        f += patterns.size() + 1;
        for (char& c : patterns)
            if (c == ';') c = ' ';
        argv.push_back("--file-filter=" + description + " | " + patterns);
    }
    platform::ProcessOptions options;
    platform::ProcessResult r;
    // The lambda fills r by reference, so r has to outlive the call and is read only after it.
    platform::run_stoppable([&] { r = platform::run_process(argv, options); });
    if (!r.started || r.exit_code != 0) return false;
    std::string chosen = r.output;
    while (!chosen.empty() && (chosen.back() == '\n' || chosen.back() == '\r')) chosen.pop_back();
    if (chosen.empty()) return false;
    out = chosen;
    return true;
}

fs::path read_cached_path(const char* name) {
    const fs::path folder = run_folders().data;
    // Only the first line counts; a FIFO or device in the file's place reads as no file.
    std::string line, error;
    bool more = false;
    if (!platform::read_input_file((folder / name).string(), 65536, line, error, &more)) return {};
    // With no newline find returns npos and min keeps the full size. For "a", newline, "b" the
    // sizes are 3 and 1, which leaves "a".
    line.resize(std::min(line.size(), line.find('\n')));
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.pop_back();
    if (line.empty()) return {};
    return anchor_on_exe_dir(fs::path(line));
}

namespace {
// The path relative to the folder when it lies inside it (no dot-dot step), else unchanged.
fs::path relative_inside(const fs::path& p, const fs::path& folder) {
    if (!KestrivelV4::host_path_is_absolute(p)) return p;
    std::error_code ec1, ec2;
    // Both sides are resolved first, so a folder reached through a symbolic link still counts as
    // the same folder.
    const fs::path cp = fs::weakly_canonical(p, ec1);
    const fs::path cf = fs::weakly_canonical(folder, ec2);
    if (ec1 || ec2) return p;
    const fs::path rel = cp.lexically_relative(cf);
    // Within /d, /d/games/a.cue becomes games/a.cue. /e/a.cue would become ../e/a.cue, so the
    // original path is returned instead.
    if (rel.empty() || *rel.begin() == "..") return p;
    return rel;
}
}  // namespace

// A path inside the data folder is stored relative, so it still works after the whole folder is
// moved. An empty path writes a blank line, which read_cached_path returns as empty.
void write_cached_path(const char* name, const fs::path& p) {
    const fs::path folder = run_folders().data;
    std::string text = p.empty() ? std::string() : relative_inside(p, folder).string();
    for (char& c : text)
        if (c == '\\') c = '/';
    // Replaced whole: a run ended in the middle never leaves the remembered path cut short.
    psx::atomic_write_file(folder / name, text + '\n', nullptr);
}
