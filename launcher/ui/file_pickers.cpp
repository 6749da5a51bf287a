// The picker dispatcher: desktop dialog first, the built-in browser as the fallback.
#include "launcher/ui/file_pickers.h"

#include <SDL.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_file_pickers.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_setup_wizard.h"

// Setting it does not stop ui_pick from trying the desktop dialog again on the next request, and
// nothing here sets it back to false.
bool g_native_picker_failed = false;

namespace {

// One buffer serves all desktop dialogs, and ui_pick hands its address to on_pick. A callback that
// keeps the path must copy it, because the next dialog writes over it. Paths are limited to 511
// characters plus the terminator.
char g_pick_buf[512];

// stat follows symbolic links, so a link to a file counts. An empty path, a missing one and a
// folder all give false.
bool regular_file(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The desktop dialog's save target given the request's extension and check; 0 (as a cancel) after
// a refusal, which the player is told.
int accept_save_target(const PickRequest& request) {
    std::string path = g_pick_buf;
    // Only the last path component is searched for a dot. With ".sav" as the extension,
    // "/my.cards/one" becomes "/my.cards/one.sav", while "/cards/one.old" stays as typed.
    const size_t slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (!request.default_extension.empty() && name.find('.') == std::string::npos) path += request.default_extension;
    // The added extension can push the path past the buffer. It then counts as a cancel, since a
    // shortened path would name a different file.
    if (path.size() >= sizeof g_pick_buf) return 0;
    // The completed path goes back into the shared buffer because that is what ui_pick passes on
    // after a 1. The check below sees the same completed path.
    std::snprintf(g_pick_buf, sizeof g_pick_buf, "%s", path.c_str());
    const std::string why = request.refuse ? request.refuse(path) : std::string();
    if (why.empty()) return 1;
    SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, request.title.empty() ? "Save file" : request.title.c_str(),
                             why.c_str(), nullptr);
    return 0;
}

}  // namespace

// Desktop dialog results are 1 for a pick, 0 for a cancel and anything else for a failure. The
// first two call on_pick before this returns; otherwise the whole request moves to the built-in
// browser, which then owns the callback.
void ui_pick(LauncherModel* model, PickRequest request) {
    if (launcher_native_file_picker_available()) {
        std::vector<const char*> pats;
        // These pointers borrow the strings inside request, so request must stay intact until the
        // dialog has returned. It is moved only at the very end.
        for (const std::string& p : request.patterns) pats.push_back(p.c_str());
        const char* const* pp = pats.empty() ? nullptr : pats.data();
        const int count = int(pats.size());
        const char* title = request.title.empty() ? nullptr : request.title.c_str();
        const char* desc = request.description.empty() ? nullptr : request.description.c_str();
        int result = -1;
        bool served = true;
        switch (request.mode) {
            case 0: result = launcher_try_pick_file(title, pp, count, desc, g_pick_buf, sizeof g_pick_buf); break;
            case 1: {
                std::string start = request.start_path;
                // "/cards" with the name "one.sav" starts at "/cards/one.sav". Without a start
                // folder the proposed name is not used here.
                if (!start.empty() && !request.start_name.empty()) start += "/" + request.start_name;
                result = launcher_try_pick_save_file_at(title, start.empty() ? nullptr : start.c_str(), pp, count, desc,
                                                        g_pick_buf, sizeof g_pick_buf);
                // Only a chosen target is completed and checked; a cancel or failure keeps its
                // code, so a failure still reaches the built-in browser.
                if (result == 1) result = accept_save_target(request);
                break;
            }
            case 2:
                result = launcher_try_pick_folder_in(title,
                                                     request.start_path.empty() ? nullptr : request.start_path.c_str(),
                                                     g_pick_buf, sizeof g_pick_buf);
                break;
            default: served = false; break;
        }
        if (served && (result == 1 || result == 0)) {
            if (request.on_pick) request.on_pick(result == 1 ? g_pick_buf : nullptr);
            return;
        }
        g_native_picker_failed = true;
    }
    open_builtin_picker(model, std::move(request));
}

void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* description,
                  std::function<void(const char*)> on_pick) {
    PickRequest r;
    r.mode = 0;
    // A std::string cannot be built from null, so null becomes empty here, and ui_pick turns empty
    // back into null for the desktop dialog.
    r.title = title ? title : "";
    r.patterns = std::move(patterns);
    r.description = description ? description : "";
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick) {
    PickRequest r;
    r.mode = 2;
    r.title = title ? title : "";
    r.on_pick = std::move(on_pick);
    ui_pick(model, std::move(r));
}

void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard) {
    PickRequest r;
    r.title = title && *title ? title : "Select BIOS file";
    r.patterns = {"*.bin", "*.rom"};
    r.description = "BIOS image (.bin .rom)";
    // The desktop call for opening a file takes no start path, so this one matters only when the
    // built-in browser opens.
    if (model && model->settings.bios_path[0]) r.start_path = model->settings.bios_path;
    r.in_wizard = in_wizard;
    // The lambda holds the bare model pointer and may run after this function has returned, so the
    // model must outlive an open browser.
    r.on_pick = [model](const char* path) {
        if (path) launcher_model_request_bios_path(model, path);
    };
    ui_pick(model, std::move(r));
}

// Leaves on_pick unset, so the caller has to add one before the request goes to ui_pick;
// request_rom_picker does this.
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* description, bool in_wizard) {
    PickRequest r;
    r.title = title && *title ? title : "Select game file";
    if (patterns && count > 0)
        for (int i = 0; i < count; ++i)
            if (patterns[i]) r.patterns.emplace_back(patterns[i]);
    if (description) r.description = description;
    const char* current = model ? model->rom_path : "";
    const char* hint = std::getenv("DRAVIK_DISC_HINT");
    // The current game wins over the environment hint, but only while its file still exists. If it
    // was deleted, the hint is tried, and if that is no regular file either, start_path stays
    // empty.
    if (current && *current && regular_file(current))
        r.start_path = current;
    else if (hint && regular_file(hint))
        r.start_path = hint;
    r.in_wizard = in_wizard;
    return r;
}

void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_wizard) {
    PickRequest r = rom_pick_request(model, title, patterns, count, description, in_wizard);
    r.on_pick = [model](const char* path) {
        if (!path) return;
        launcher_model_pick_rom(model, path);
    };
    ui_pick(model, std::move(r));
}
