// The start-from list's way into the model when the launcher opens, and the hand-over of the chosen
// entry to start-up when it closes.
#include "launcher/launcher_start_from.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_model.h"
#include "platform/log.h"

namespace {

// The scan fills this buffer and launcher_model_set_start_entries copies it into the model, so
// nothing may keep a pointer into it past the next load. Its 48 places match the scan's two limits
// of 24 states and 24 replays.
LauncherStartEntry s_entries[48];
std::string s_saves_dir, s_states_note;
// Per variable: this code put the value there, so it may take it away again.
bool g_set_by_us[2];

// An empty value means nothing is to be handed over. A variable that came from outside then stays,
// because set_by_us is still false; one staged by an earlier call is removed.
void apply_var(const PsxStartFromVar& v, bool& set_by_us) {
    if (v.value[0]) {
        ::setenv(v.name, v.value, 1);
        set_by_us = true;
        platform::log_notice("%s=%s staged", v.name, v.value);
    } else {
        if (set_by_us) ::unsetenv(v.name);
        set_by_us = false;
    }
}

}  // namespace

void psx_start_from_set_saves_dir(const char* dir) { s_saves_dir = dir ? dir : ""; }

const char* psx_start_from_saves_dir() { return s_saves_dir.c_str(); }

void psx_start_from_set_states_note(const char* note) { s_states_note = note ? note : ""; }

const char* psx_start_from_states_note() { return s_states_note.empty() ? nullptr : s_states_note.c_str(); }

void psx_start_from_load(LauncherModel* model, const char* base_dir, const char* saves_dir) {
    if (!launcher_model_start_from_available(model)) return;
    const std::string base = base_dir ? base_dir : "";
    const std::string saves = saves_dir ? std::string(saves_dir) : base + "/saves";
    LauncherStartScanInfo info{};
    const int count = psx_start_scan(saves.c_str(), base.c_str(), s_entries, 48, &info);
    launcher_model_set_start_entries(model, s_entries, count, &info);
    // The states not listed are those beyond the limit plus those of another game or BIOS folder.
    std::fprintf(stderr, "[launcher] start-from: %d entries in %s (%d states and %d replays not listed)\n", count,
                 saves.c_str(), info.states_dropped + info.other_states, info.replays_dropped);
}

void psx_start_from_vars(const LauncherModel* model, int suppress, PsxStartFromVars* out) {
    if (!out) return;
    *out = PsxStartFromVars{};
    // The names are filled in before the suppress return because apply_var needs them to unset a
    // variable even when its value is empty.
    std::snprintf(out->load_slot.name, sizeof out->load_slot.name, "PSX_LOAD_SLOT");
    std::snprintf(out->replay_file.name, sizeof out->replay_file.name, "PSX_REPLAY_FILE");
    if (suppress) return;
    int slot = -1;
    const char* path = nullptr;
    const int kind = launcher_model_start_handover(model, &slot, &path);
    // The slot is handed over counting from 0, while the label counts from 1: the entry "Slot 3"
    // becomes the value "2".
    if (kind == 1) std::snprintf(out->load_slot.value, sizeof out->load_slot.value, "%d", slot);
    // A cut path would name another file: the game powers on instead.
    if (kind == 2 && path && std::strlen(path) < sizeof out->replay_file.value)
        std::snprintf(out->replay_file.value, sizeof out->replay_file.value, "%s", path);
}

// Both variables are applied on every call, so changing from a state to a replay also clears the
// slot staged before. With suppress both values are empty and whatever was staged is withdrawn.
void psx_start_from_apply(const LauncherModel* model, int suppress) {
    PsxStartFromVars vars;
    psx_start_from_vars(model, suppress, &vars);
    apply_var(vars.load_slot, g_set_by_us[0]);
    apply_var(vars.replay_file, g_set_by_us[1]);
}

void launcher_model_set_start_entries(LauncherModel* model, const LauncherStartEntry* entries, int count,
                                      const LauncherStartScanInfo* info) {
    if (!model) return;
    // Null entries or a count of 0 or less give an empty list, and a count of 60 is cut to the 48
    // places of the model's arrays.
    const int n = entries && count > 0 ? (count < 48 ? count : 48) : 0;
    for (int i = 0; i < n; ++i) {
        model->start_entries[i] = entries[i];
        // The disc choice reads its own copies of the kind and disc number.
        model->start_entry_kind[i] = entries[i].kind;
        model->start_entry_disc[i] = entries[i].disc;
    }
    model->start_count = n;
    // A selection is an index into the previous list and would point at an unrelated entry in the
    // new one.
    model->start_selected = -1;
    model->start_scan_info = info ? *info : LauncherStartScanInfo{};
}

int launcher_model_start_count(const LauncherModel* model) {
    return launcher_model_start_from_available(model) ? model->start_count : 0;
}

const LauncherStartEntry* launcher_model_start_entry(const LauncherModel* model, int i) {
    // The count is 0 while the list is not available, so every index is refused then. The separate
    // test against 48 bounds the array whatever start_count holds.
    if (i < 0 || i >= 48 || i >= launcher_model_start_count(model)) return nullptr;
    return &model->start_entries[i];
}

int launcher_model_start_selected(const LauncherModel* model) {
    if (!model) return -1;
    // The stored index is checked against the current list, so one that no longer names an entry
    // reads as no selection.
    return launcher_model_start_entry(model, model->start_selected) ? model->start_selected : -1;
}

// Returns 0 for nothing, 1 for a state with its slot, 2 for a replay with its path. The outputs
// are reset first, so they are defined on every return. The path points into the model and holds
// only until the entries are replaced.
int launcher_model_start_handover(const LauncherModel* model, int* slot_out, const char** path_out) {
    if (slot_out) *slot_out = -1;
    if (path_out) *path_out = nullptr;
    const LauncherStartEntry* e = launcher_model_start_entry(model, launcher_model_start_selected(model));
    if (!e) return 0;
    if (e->kind == 1) {
        if (slot_out) *slot_out = e->slot;
        return e->slot >= 0 ? 1 : 0;
    }
    if (path_out) *path_out = e->path;
    return e->path[0] ? 2 : 0;
}
