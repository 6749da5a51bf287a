// Every file or folder the launcher asks for goes through one request: the desktop's dialog first,
// the launcher's own browser when the desktop has none or it failed. UI thread only.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct LauncherModel;
struct LauncherTheme;

struct PickRequest {
    int mode = 0;  // 0 open, 1 name a file to save, 2 choose a folder
    std::string title;
    std::vector<std::string> patterns;  // empty: every file
    std::string description;
    std::string start_path;
    // Save mode: the name proposed in the start folder, the extension given to a typed name that
    // has none, and a check of the chosen target (empty: accepted; else the sentence shown).
    std::string start_name;
    std::string default_extension;
    std::function<std::string(const std::string&)> refuse;
    bool in_wizard = false;
    bool in_card_manager = false;  // drawn inside the memory-card manager's window
    // Called at most once: the chosen path (valid during the call), or null after a cancel.
    std::function<void(const char*)> on_pick;
};

// The desktop dialog could not be used at least once this run.
extern bool g_native_picker_failed;

void ui_pick(LauncherModel* model, PickRequest request);
void ui_pick_file(LauncherModel* model, const char* title, std::vector<std::string> patterns, const char* description,
                  std::function<void(const char*)> on_pick);
void ui_pick_folder(LauncherModel* model, const char* title, std::function<void(const char*)> on_pick);
void request_bios_picker(LauncherModel* model, const char* title, bool in_wizard);
PickRequest rom_pick_request(LauncherModel* model, const char* title, const char* const* patterns, int count,
                             const char* description, bool in_wizard);
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* description, bool in_wizard);

// The built-in browser.
struct PickerState {
    bool open = false, in_wizard = false, in_card_manager = false, focus_name = false;
    int mode = 0;
    char title[96] = "Select file";
    char folder[1024] = "";
    char name[1024] = "";
    char message[256] = "";
    bool overwrite_armed = false;
    std::vector<std::string> patterns;
    std::string description;
    std::string default_extension;
    std::function<std::string(const std::string&)> refuse;
    std::function<void(const char*)> on_pick;
};
extern PickerState g_picker;

void open_builtin_picker(LauncherModel* model, PickRequest request);
void draw_builtin_rom_picker_contents(LauncherModel* model, const LauncherTheme* theme, bool in_popup);
bool builtin_picker_matches(const char* path);
void builtin_picker_finish(const char* path);
// The listing of the shown folder as the browser draws it: folders first, then by folded name.
struct PickerEntry {
    std::string path;
    bool is_dir;
};
std::vector<PickerEntry> builtin_picker_list(const char* folder, int mode, bool* opened);
// The browser's action button, as pressed: finishes or sets the message.
void builtin_picker_action();
// Enter in the folder field: clears the message for an existing folder, else says it cannot open.
void builtin_picker_folder_entered();
