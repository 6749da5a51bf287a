// The start-from list: the save-state slots and replays of the game played last, found in the
// folder the run writes them to, and the hand-over of the chosen one to start-up through
// PSX_LOAD_SLOT or PSX_REPLAY_FILE. UI thread only.
#pragma once

#include <cstdint>

struct LauncherModel;

struct LauncherStartEntry {
    int32_t kind;      // 1 save state, 2 replay
    int32_t slot;      // 0..11; -1 for a free replay
    int32_t disc;      // from the file name, 0 when it carries none
    int32_t codegen;   // 0 no verdict, 1 made by this build, 2 by another
    int32_t power_on;  // replays: records from power-on
    int32_t partial;   // replays: the name ends in ".partial.psxrpl"
    int32_t frames;    // replays: 60 a second
    int64_t mtime;     // seconds since 1970
    char label[96];
    char path[512];
    char thumb_path[512];  // empty without a usable thumbnail
    int32_t thumb_offset;  // RGBA rows, top first, at this offset of thumb_path
    int32_t thumb_w, thumb_h;
};

struct LauncherStartScanInfo {
    int32_t codegen_known;
    int32_t other_states;  // of the other BIOS folder or another game
    int32_t states_dropped;
    int32_t replays_dropped;
};

struct PsxStartFromVar {
    char name[32];
    char value[512];
};

struct PsxStartFromVars {
    PsxStartFromVar load_slot;    // "PSX_LOAD_SLOT"
    PsxStartFromVar replay_file;  // "PSX_REPLAY_FILE"
};

// The entries of saves_dir, newest first: the newest game's states (at most 24), then its slot
// replays and the free replays (at most 24). out_info may be null.
int psx_start_scan(const char* saves_dir, const char* base_dir, LauncherStartEntry* out_entries, int max,
                   LauncherStartScanInfo* out_info);
// The build's code-generation hash from dir/overlay_codegen_hash.h; 1 when found.
int psx_start_codegen_hash(const char* dir, uint32_t* out_hash);

// The folder the run writes its states to; the launcher scans it in place of the program folder's
// "saves" (null or empty: back to that).
void psx_start_from_set_saves_dir(const char* dir);
const char* psx_start_from_saves_dir();
// Why the game makes no save states, shown in place of how to make one (null or empty: it makes them).
void psx_start_from_set_states_note(const char* note);
const char* psx_start_from_states_note();  // null when none
// Scans into the model when the start-from list applies; saves_dir null: base_dir/"saves".
void psx_start_from_load(LauncherModel* model, const char* base_dir, const char* saves_dir);
// The values hand-over would set; both empty with suppress or nothing to hand over.
void psx_start_from_vars(const LauncherModel* model, int suppress, PsxStartFromVars* out);
// Puts the values into the environment; removes a variable only when this code set it.
void psx_start_from_apply(const LauncherModel* model, int suppress);
