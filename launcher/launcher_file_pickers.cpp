/*
 * Runs zenity as a child process and turns its output and exit status into the pickers' result
 * codes. The public functions are thin wrappers over pick_file and pick_folder, which both go
 * through run_dialog; they differ in title, patterns, starting place and whether the filter is
 * enforced. The try functions pass the code through, and the plain ones reduce it to chosen or
 * not. No state is kept between calls, and PATH is searched anew for each dialog.
 */
#include "launcher/launcher_file_pickers.h"

#include <SDL.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/process.h"

namespace {

// Selects the switches run_dialog adds; open adds none, being what zenity's file selection does by
// default.
enum class Dialog { open, save, folder };

const char kRefusedText[] =
    "That file type is not allowed for this picker.\nPlease choose a file matching the filter (for PlayStation "
    "discs, select the .cue sheet).";

bool zenity_on_path() {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::string dirs = path;
    size_t start = 0;
    // With <= an empty entry at the very end of PATH is visited too; start then equals the size,
    // and the next step passes it and ends the loop.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = dirs.substr(start, end - start);
        // An empty PATH entry stands for the current directory.
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/zenity";
        if (access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

void clear(char* out, size_t size) {
    if (out && size) out[0] = 0;
}

// Copies at most size - 1 bytes, so the terminator always fits; with size 1 the result is "".
void copy_out(const std::string& path, char* out, size_t size) {
    if (!out || !size) return;
    const size_t n = path.size() < size - 1 ? path.size() : size - 1;
    std::memcpy(out, path.data(), n);
    out[n] = 0;
}

// The dialog's answer; empty when the player cancelled or no dialog could run (*failed set then:
// zenity reports a cancel with exit status 1, anything else but 0 is a failure).
std::string run_dialog(Dialog kind, const char* title, const char* start, const char* const* patterns, int count,
                       const char* description, bool* failed) {
    *failed = false;
    if (!zenity_on_path()) {
        *failed = true;
        return {};
    }
    std::vector<std::string> argv = {"zenity", "--file-selection", std::string("--title=") + title};
    if (kind == Dialog::folder) argv.push_back("--directory");
    if (kind == Dialog::save) {
        argv.push_back("--save");
        argv.push_back("--confirm-overwrite");
    }
    if (start && *start) argv.push_back(std::string("--filename=") + start);
    if (count > 0 && patterns) {
        // Description "Discs" with "*.cue" and "*.chd" gives "Discs | *.cue *.chd". Without a
        // description the bar is left out and the patterns stand alone.
        std::string filter = description && *description ? std::string(description) + " |" : std::string();
        for (int i = 0; i < count; ++i)
            if (patterns[i] && *patterns[i]) filter += std::string(" ") + patterns[i];
        argv.push_back("--file-filter=" + filter);
    }
    platform::ProcessOptions options;
    // The output is taken as the path, so zenity's diagnostics must not be mixed into it.
    options.capture_stderr = false;
    const platform::ProcessResult r = platform::run_process(argv, options);
    if (!r.started || r.exit_code != 0) {
        *failed = !r.started || r.exit_code != 1;
        return {};
    }
    // zenity ends the path with a newline. It has to go before the filter check, where ".cue" and
    // a newline would not match "*.cue".
    std::string path = r.output;
    while (!path.empty() && (path.back() == '\n' || path.back() == '\r')) path.pop_back();
    return path;
}

// Folds only A to Z, so the result does not depend on the locale.
bool ascii_iequal(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    // True only when both texts ended together: ".cue" and ".cue2" agree for four letters but are
    // not equal.
    return *a == *b;
}

// -1 bad buffer, -2 the dialog could not run, 0 cancelled or refused, 1 chosen. start: a folder
// ending in "/" or a proposed file, may be null.
int pick_file(Dialog kind, const char* title, const char* fallback_title, const char* const* patterns, int count,
              const char* description, bool enforce, char* out, size_t size, const char* start = nullptr) {
    if (!out || !size) return -1;
    clear(out, size);
    if (count < 0) count = 0;
    // Only a null title is replaced here; an empty one reaches zenity as it is, while the warning
    // box below replaces both.
    const char* shown = title ? title : fallback_title;
    bool failed = false;
    const std::string path = run_dialog(kind, shown, start, patterns, count, description, &failed);
    if (failed) return -2;
    if (path.empty()) return 0;
    // The answer itself is checked, whatever the dialog let through. A refused path leaves out
    // empty and returns 0 like a cancel, so the message box is the only sign of the difference.
    // Without patterns nothing is refused.
    if (enforce && count > 0 && patterns && !launcher_file_filter_accepts(path.c_str(), patterns, count)) {
        SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title && *title ? title : "Select file", kRefusedText,
                                 nullptr);
        return 0;
    }
    copy_out(path, out, size);
    return 1;
}

int pick_folder(const char* title, const char* start, char* out, size_t size) {
    if (!out || !size) return -1;
    clear(out, size);
    bool failed = false;
    // The joined start folder is a temporary that lives to the end of this whole statement, so its
    // c_str() stays valid while run_dialog uses it. The added slash marks it as a folder to open
    // in, not a file to preselect.
    const std::string path =
        run_dialog(Dialog::folder, title ? title : "Select folder",
                   start && *start ? (std::string(start) + "/").c_str() : nullptr, nullptr, 0, nullptr, &failed);
    if (failed) return -2;
    if (path.empty()) return 0;
    copy_out(path, out, size);
    return 1;
}

}  // namespace

int launcher_native_file_picker_available() { return zenity_on_path() ? 1 : 0; }

int launcher_file_filter_accepts(const char* path, const char* const* patterns, int count) {
    if (!path) return 0;
    const char* name = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') name = c + 1;
    // Searched in the file name only, so a dot in a folder's name does not count: "/games.v1/disc"
    // has no extension and passes only "*" or "*.*".
    const char* ext = std::strrchr(name, '.');
    for (int i = 0; i < count; ++i) {
        const char* pattern = patterns[i];
        if (!pattern || !*pattern) continue;
        if (std::strcmp(pattern, "*") == 0 || std::strcmp(pattern, "*.*") == 0) return 1;
        // pattern + 1 keeps the dot, as ext does: "*.cue" accepts "Disc.CUE". ext starts at the
        // last dot, so "*.tar.gz" never matches "a.tar.gz", whose ext is ".gz".
        if (pattern[0] == '*' && pattern[1] == '.' && pattern[2] && ext && ascii_iequal(pattern + 1, ext)) return 1;
    }
    return 0;
}

int launcher_pick_rom(char* out, size_t size) {
    return pick_file(Dialog::open, "Select game file", "Select game file", nullptr, 0, nullptr, false, out, size) == 1;
}

int launcher_try_pick_folder(const char* title, char* out, size_t size) {
    return pick_folder(title, nullptr, out, size);
}

int launcher_try_pick_folder_in(const char* title, const char* start_folder, char* out, size_t size) {
    return pick_folder(title, start_folder ? start_folder : "", out, size);
}

// Comparing with 1 folds -2, -1 and 0 into 0. Callers that must tell a cancel from a dialog that
// could not run need the try form.
int launcher_pick_folder(const char* title, char* out, size_t size) {
    return pick_folder(title, nullptr, out, size) == 1;
}

int launcher_try_pick_file(const char* title, const char* const* patterns, int count, const char* description,
                           char* out, size_t size) {
    return pick_file(Dialog::open, title, "Select file", patterns, count, description, true, out, size);
}

int launcher_pick_file(const char* title, const char* const* patterns, int count, const char* description, char* out,
                       size_t size) {
    return pick_file(Dialog::open, title, "Select file", patterns, count, description, true, out, size) == 1;
}

int launcher_try_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                                char* out, size_t size) {
    // Not enforced for saving: the patterns only shape the dialog's filter, and a name typed with
    // another extension is returned as it is.
    return pick_file(Dialog::save, title, "Save file", patterns, count, description, false, out, size);
}

int launcher_try_pick_save_file_at(const char* title, const char* start_file, const char* const* patterns, int count,
                                   const char* description, char* out, size_t size) {
    return pick_file(Dialog::save, title, "Save file", patterns, count, description, false, out, size, start_file);
}

int launcher_pick_save_file(const char* title, const char* const* patterns, int count, const char* description,
                            char* out, size_t size) {
    return pick_file(Dialog::save, title, "Save file", patterns, count, description, false, out, size) == 1;
}

int launcher_file_picker_selftest() {
    const char* v = std::getenv("DRAVIK_UI_PICKER_SELFTEST");
    if (!v || !*v || std::strcmp(v, "0") == 0 || std::strcmp(v, "false") == 0) return 0;
    std::printf("[picker-selftest] native_available=%d\n", launcher_native_file_picker_available());
    char path[4096];
    // Blocks until the dialog is answered, so the run needs someone at the desktop when zenity is
    // present.
    const int chosen = launcher_pick_rom(path, sizeof path);
    std::printf("[picker-selftest] result=%d path=[%s]\n", chosen, chosen ? path : "");
    std::printf("[picker-selftest] builtin_fallback=%s\n", "no");
    std::fflush(stdout);
    return 1;
}
