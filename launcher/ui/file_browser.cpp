// The launcher's own file and folder browser, listed afresh every frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_bios_flow.h"
#include "launcher/launcher_media_select.h"
#include "launcher/launcher_media_verify.h"
#include "launcher/launcher_model.h"
#include "launcher/launcher_services.h"
#include "launcher/launcher_setup_wizard.h"
#include "launcher/ui/dialog_cancel.h"
#include "launcher/ui/file_pickers.h"
#include "launcher/ui/item_trace.h"
#include "launcher/ui/launcher_widgets.h"
#include "launcher/ui/nav_assist.h"

namespace fs = std::filesystem;

// The one picker's whole state. Opening and finishing both replace it entirely, so nothing carries
// over from one picker to the next.
PickerState g_picker;

namespace {

// The array's size is deduced, so a text that is too long is cut to N - 1 characters and always
// terminated. It takes only real arrays, not pointers.
template <size_t N>
void put(char (&dst)[N], const std::string& s) {
    std::snprintf(dst, N, "%s", s.c_str());
}

// Lowers A to Z only. Bytes of UTF-8 characters pass unchanged, so names that differ in the case
// of an accented letter stay different.
std::string folded(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The error-code overload makes a missing or unreadable path a plain false instead of an
// exception. is_file works the same way.
bool is_dir(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_directory(p, ec);
}

bool is_file(const std::string& p) {
    std::error_code ec;
    return !p.empty() && fs::is_regular_file(p, ec);
}

// The popup is closed before the callback runs, while it is still the current one; the callback
// may open something else. A null path means the picker was cancelled.
void finish_from_draw(bool in_popup, const char* path) {
    if (in_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(path);
}

}  // namespace

void open_builtin_picker(LauncherModel* model, PickRequest request) {
    // The patterns must be in g_picker before the start folder is chosen below, because
    // builtin_picker_matches reads them from there.
    g_picker = PickerState{};
    g_picker.open = true;
    g_picker.mode = request.mode;
    g_picker.in_wizard = request.in_wizard;
    g_picker.in_card_manager = request.in_card_manager;
    g_picker.patterns = std::move(request.patterns);
    g_picker.description = std::move(request.description);
    g_picker.default_extension = std::move(request.default_extension);
    g_picker.refuse = std::move(request.refuse);
    g_picker.on_pick = std::move(request.on_pick);
    if (!request.title.empty())
        put(g_picker.title, request.title);
    else
        put(g_picker.title, request.mode == 2 ? "Select folder" : request.mode == 1 ? "Save file" : "Select file");
    // The first start that works is taken: the requested path, its folder, the model's ROM, the
    // folder that ROM was in, the folder of DRAVIK_APPIMAGE_PATH, HOME, and last the current
    // directory. A request for /saves/new.sav, where the file does not exist yet, starts in /saves
    // if that folder does.
    std::string start;
    const char* appimage = std::getenv("DRAVIK_APPIMAGE_PATH");
    const char* home = std::getenv("HOME");
    std::error_code ec;
    // The game's disc is the start only of a picker that takes it; another picker's file is
    // never offered as its name.
    const bool start_file_fits = !is_file(request.start_path) || builtin_picker_matches(request.start_path.c_str());
    if (is_dir(request.start_path) || (is_file(request.start_path) && start_file_fits))
        start = request.start_path;
    else if (!request.start_path.empty() && is_dir(fs::path(request.start_path).parent_path().string()))
        start = fs::path(request.start_path).parent_path().string();  // its folder, also for a file not made yet
    else if (model && model->rom_path[0] && is_file(model->rom_path) && builtin_picker_matches(model->rom_path))
        start = model->rom_path;
    else if (model && model->rom_path[0] && builtin_picker_matches(model->rom_path) &&
             is_dir(fs::path(model->rom_path).parent_path().string()))
        start = fs::path(model->rom_path).parent_path().string();  // where a moved disc was
    else if (appimage && is_dir(fs::path(appimage).parent_path().string()))
        start = fs::path(appimage).parent_path().string();
    else if (home)
        start = home;
    else
        start = fs::current_path(ec).string();
    // A start that is a file is split: its full path goes into the name field, except when picking
    // a folder, and its folder is what gets listed.
    if (is_file(start)) {
        if (g_picker.mode != 2) put(g_picker.name, start);
        start = fs::path(start).parent_path().string();
    } else if (g_picker.mode == 1 && !request.start_name.empty() && start == request.start_path) {
        // The suggested name is used only when the requested folder itself became the start, not
        // when the search fell back to another place.
        put(g_picker.name, request.start_name);
    }
    // The start may still be empty or not a folder, such as a HOME that does not exist; the
    // current directory then takes its place.
    put(g_picker.folder, !start.empty() && is_dir(start) ? start : fs::current_path(ec).string());
    g_picker.focus_name = true;
}

// Compares the file name alone, without regard to ASCII case, and one matching pattern is enough.
// No patterns at all accept everything, and a null path is treated as an empty name.
bool builtin_picker_matches(const char* path) {
    if (g_picker.patterns.empty()) return true;
    const std::string name = folded(fs::path(path ? path : "").filename().string());
    for (const std::string& raw : g_picker.patterns) {
        const std::string p = folded(raw);
        // *.* accepts names without a dot too. Returning for an empty pattern here is also what
        // makes p[0] valid below.
        if (p.empty() || p == "*" || p == "*.*") return true;
        // Only a leading * is a wildcard; the rest must be the end of the name. *.ISO leaves .iso,
        // which matches the last four characters of Game.iso. A pattern without a leading * must
        // equal the whole name.
        if (p[0] == '*') {
            const std::string rest = p.substr(1);
            if (name.size() >= rest.size() && name.compare(name.size() - rest.size(), rest.size(), rest) == 0)
                return true;
        } else if (name == p) {
            return true;
        }
    }
    return false;
}

void builtin_picker_finish(const char* path) {
    // The callback is moved out and the state reset before it is called, so a callback that opens
    // another picker does not have the new state wiped afterwards. For the same reason path must
    // not point into g_picker, whose buffers are cleared by then.
    std::function<void(const char*)> cb = std::move(g_picker.on_pick);
    g_picker = PickerState{};
    if (cb) cb(path);
}

std::vector<PickerEntry> builtin_picker_list(const char* folder, int mode, bool* opened) {
    std::vector<PickerEntry> out;
    std::error_code ec;
    fs::directory_iterator it(folder ? folder : "", fs::directory_options::skip_permission_denied, ec);
    // Tells a folder that could not be opened from one that has nothing to list, since both return
    // an empty vector.
    if (opened) *opened = !ec;
    if (ec) return out;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        const fs::directory_entry& e = *it;
        std::error_code sec;
        fs::file_type type = e.symlink_status(sec).type();
        if (sec) continue;
        // Links are followed, so a link to a folder is listed as a folder. An entry whose type
        // cannot be read is left out and the listing goes on.
        if (type == fs::file_type::symlink || type == fs::file_type::unknown || type == fs::file_type::none) {
            type = fs::status(e.path(), sec).type();
            if (sec) continue;
        }
        const bool dir = type == fs::file_type::directory;
        // Folders are listed whatever the patterns say, since they must stay open to browsing; the
        // patterns filter the rest.
        if (mode == 2 && !dir) continue;
        if (!dir && !builtin_picker_matches(e.path().string().c_str())) continue;
        out.push_back({e.path().string(), dir});
    }
    // Folders come first, then names in folded order, so a folder Zeta stands above alpha.iso.
    // Comparing as unsigned char puts bytes from 0x80 up after the ASCII letters on every
    // platform, also where char is signed.
    std::sort(out.begin(), out.end(), [](const PickerEntry& a, const PickerEntry& b) {
        if (a.is_dir != b.is_dir) return a.is_dir;
        const std::string fa = folded(fs::path(a.path).filename().string());
        const std::string fb = folded(fs::path(b.path).filename().string());
        return std::lexicographical_compare(fa.begin(), fa.end(), fb.begin(), fb.end(), [](char x, char y) {
            return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
        });
    });
    return out;
}

namespace {
// builtin_picker_action leaves its result in these two instead of finishing the picker, because
// only the drawing code knows whether a popup has to be closed first.
std::string s_finish_path;
bool s_finish = false;
}  // namespace

void builtin_picker_folder_entered() {
    if (is_dir(g_picker.folder))
        g_picker.message[0] = 0;
    else
        put(g_picker.message, "That folder does not exist or cannot be opened.");
}

// Acts by mode: 2 takes the open folder, 1 a name to save as, and anything else an existing file.
// It either sets s_finish and s_finish_path or leaves a message that says what is needed.
void builtin_picker_action() {
    std::error_code ec;
    s_finish = false;
    if (g_picker.mode == 2) {
        if (is_dir(g_picker.folder)) {
            s_finish_path = g_picker.folder;
            s_finish = true;
        } else {
            put(g_picker.message, "Open an existing folder first.");
        }
        return;
    }
    if (g_picker.mode == 1) {
        const fs::path typed(g_picker.name);
        // A text that ends in a separator, such as saves/, has an empty file name and is turned
        // away like an empty field.
        if (g_picker.name[0] == 0 || typed.filename().empty()) {
            put(g_picker.message, "Type a file name to save as.");
            return;
        }
        // A relative name is placed in the shown folder and an absolute one is kept. The default
        // extension is added only when the name has none: in /games, save with .dat becomes
        // /games/save.dat, while save.bak stays as typed.
        fs::path target = typed.is_absolute() ? typed : fs::path(g_picker.folder) / typed;
        if (!g_picker.default_extension.empty() && target.extension().empty()) target += g_picker.default_extension;
        fs::path parent = target.parent_path();
        if (parent.empty()) parent = g_picker.folder;
        if (!is_dir(parent.string())) {
            put(g_picker.message, "That folder does not exist.");
            return;
        }
        // Asked before the overwrite question, with the final path. A reason that is not empty
        // blocks the save and withdraws an earlier overwrite prompt, so a later press has to ask
        // again.
        if (g_picker.refuse) {
            const std::string why = g_picker.refuse(target.string());
            if (!why.empty()) {
                g_picker.overwrite_armed = false;
                put(g_picker.message, why);
                return;
            }
        }
        // Replacing a file takes two presses: the first sets overwrite_armed and asks, the second
        // finds it set and finishes.
        const bool exists = fs::exists(target, ec);
        if (!exists || ec || g_picker.overwrite_armed) {
            s_finish_path = target.string();
            s_finish = true;
            return;
        }
        g_picker.overwrite_armed = true;
        put(g_picker.message, "That file already exists. Press Overwrite to replace it.");
        return;
    }
    // A listed row writes its whole path into the name, so the name is tested as it stands. The
    // patterns are checked again because the field can also be typed in.
    if (is_file(g_picker.name) && builtin_picker_matches(g_picker.name)) {
        s_finish_path = g_picker.name;
        s_finish = true;
        return;
    }
    if (!g_picker.description.empty())
        put(g_picker.message, "Select an existing file matching: " + g_picker.description);
    else
        put(g_picker.message, "Select an existing file of the right type.");
}

// Draws one frame of the picker, inside a popup or a window of the caller's. The folder field and
// the buttons change g_picker first, the listing then shows the result, and the action comes last.
// Without a theme the global one is used.
void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme* theme, bool in_popup) {
    const LauncherTheme& t = theme ? *theme : *g_th;
    ImGui::TextColored(th_vec(t.accent), "%s", g_picker.title);
    ImGui::TextColored(th_vec(t.text_dim), "Built-in browser (no desktop file-picker service required)");
    if (!g_picker.description.empty())
        ImGui::TextColored(th_vec(t.text_dim), "Showing: %s", g_picker.description.c_str());
    ImGui::Dummy(ImVec2(0, 6));
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(launcher_i18n_text("Folder"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(500.f);
    if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                         ImGuiInputTextFlags_EnterReturnsTrue))
        builtin_picker_folder_entered();
    item_trace("picker_folder", true);
    if (ImGui::Button("Up", ImVec2(82, 30))) {
        const std::string parent = fs::path(g_picker.folder).parent_path().string();
        // A single relative name such as games has an empty parent, and the folder then stays as
        // it is.
        if (!parent.empty()) {
            put(g_picker.folder, parent);
            g_picker.name[0] = g_picker.message[0] = 0;
        }
    }
    ImGui::SameLine();
    if (ImGui::Button("Home", ImVec2(82, 30))) {
        if (const char* home = std::getenv("HOME")) {
            put(g_picker.folder, home);
            g_picker.name[0] = g_picker.message[0] = 0;
        }
    }
    // Read after the Up and Home buttons, so a press on one of them shows the new folder in the
    // same frame. The general message does not replace a more exact one that is already set.
    bool opened = false;
    const std::vector<PickerEntry> entries = builtin_picker_list(g_picker.folder, g_picker.mode, &opened);
    if (!opened && !g_picker.message[0]) put(g_picker.message, "Unable to open this folder.");
    // The listing is a column: the keys and the d-pad walk its rows, then leave it.
    if (ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true,
                          nav_assist_column_flags("##builtin_picker_entries"))) {
        int row = 0;
        // Opening a folder changes g_picker.folder while this loop runs, but entries is a list of
        // its own; the new folder's rows appear on the next frame.
        for (const PickerEntry& e : entries) {
            const std::string file = fs::path(e.path).filename().string();
            // The path after ## is not shown but counts for the ID, so rows that read alike stay
            // separate.
            const std::string label = (e.is_dir ? "[Folder] " + file : file) + "##" + e.path;
            const bool selected = !e.is_dir && e.path == g_picker.name;
            if (ImGui::Selectable(label.c_str(), selected, ImGuiSelectableFlags_AllowDoubleClick)) {
                if (e.is_dir) {
                    put(g_picker.folder, e.path);
                    g_picker.name[0] = 0;
                } else {
                    put(g_picker.name, e.path);
                }
                g_picker.message[0] = 0;
            }
            char trace[32];
            std::snprintf(trace, sizeof trace, "picker_row%d", row++);
            item_trace(trace, true);
        }
    }
    // ImGui wants EndChild whatever BeginChild returned, so it stands outside the if.
    ImGui::EndChild();
    bool enter = false;
    if (g_picker.mode != 2) {
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(g_picker.mode == 1 ? "Save as" : "File");
        ImGui::SameLine();
        // The focus request goes to the next widget, so it must come right before the field. It is
        // cleared at once, or the field would take the keys back on every frame.
        if (g_picker.focus_name) {
            ImGui::SetKeyboardFocusHere();
            g_picker.focus_name = false;
        }
        ImGui::SetNextItemWidth(-1.f);
        // With EnterReturnsTrue the field returns true for Enter and not for each edit, so typing
        // is noticed by comparing with this copy; InputText changes the buffer in place.
        const std::string before = g_picker.name;
        // Enter in the field presses the action button, as a dialog's default button does.
        enter = ImGui::InputText("##builtin_picker_selected", g_picker.name, sizeof g_picker.name,
                                 ImGuiInputTextFlags_EnterReturnsTrue);
        if (before != g_picker.name) g_picker.overwrite_armed = false;
        item_trace("picker_name", true);
    }
    if (g_picker.message[0]) {
        ImGui::TextColored(th_vec(t.warning), "%s", g_picker.message);
        item_trace("picker_message", true);
    }
    ImGui::Dummy(ImVec2(0, 6));
    const char* action = g_picker.mode == 2   ? "Use this folder"
                         : g_picker.mode == 1 ? (g_picker.overwrite_armed ? "Overwrite" : "Save here")
                                              : "Use selected file";
    char action_id[64];
    std::snprintf(action_id, sizeof action_id, "%s##picker_action", action);
    if (ImGui::Button(action_id, ImVec2(180, 34)) || enter) {
        builtin_picker_action();
        if (s_finish) {
            // The flag is cleared and the path copied before finishing, since the callback may
            // start another picker. The function returns right after, because g_picker no longer
            // describes the dialog drawn so far.
            s_finish = false;
            const std::string path = s_finish_path;
            finish_from_draw(in_popup, path.c_str());
            return;
        }
        // The field keeps the keys, so a second Enter confirms what the message asks.
        if (enter) g_picker.focus_name = true;
    }
    item_trace("picker_action", true);
    ImGui::SameLine();
    // Answers the button as well as Escape or a pad's cancel, and hands the callback a null path.
    if (dialog_cancel_button(launcher_i18n_text("Cancel"), ImVec2(110, 34))) {
        finish_from_draw(in_popup, nullptr);
        return;
    }
    item_trace("picker_cancel", true);
}
