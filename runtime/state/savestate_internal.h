// What the save-state requests and thumbnails share with the slot files: the configuration and
// scope they check and the names of a slot's files for a given disc.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/savestate.h"

struct SavestateConfig {
    int configured;
    uint32_t bios_checksum;
    uint32_t entry_pc;
    int32_t disc_number;
    int content_scope_valid;
    int title_blocked;
};
const SavestateConfig& savestate_config();

// 1 when configured, the content scope is valid and the slot is 0..12.
int savestate_slot_usable(int slot);
// The slot's file with extension ext ("pst", "thumb", "hdres") for disc token `disc` (0 or less:
// no disc part). 1 when usable and the name fits.
int savestate_slot_file(int slot, int32_t disc, const char* ext, char* buffer, size_t size);
// Up to size bytes from the start of the file (the header a compatibility check reads); 0 when
// it cannot be read.
size_t savestate_read_head(const char* path, uint8_t* out, size_t size);
// Creates the folder and its ancestors; errors are left to the next file operation.
void savestate_ensure_dir(const char* path);

// The queued requests and their results; the requests fill it, the poll serves it. Slots are
// 0..12, -1 = none; the load of a blob queues slot 0.
struct SavestateRequests {
    int save_pending = -1;
    int load_pending = -1;
    uint8_t* load_blob = nullptr;
    size_t load_blob_len = 0;
    int quiet_load = 0;
    int save_defer_slot = -1;
    double save_defer_t0 = 0;
    uint32_t last_save_pc = 0;
    int save_failed = 0, load_failed = 0, load_completed = 0;
    int anchor_pending = 0, anchor_wait_load = 0, anchor_result = 0;
    // A netplay host's anchor: taken during the match, and the machine plays on without loading it.
    int anchor_capture = 0;
    uint8_t* anchor_blob = nullptr;
    size_t anchor_len = 0;
    SavestateCheckpointFn checkpoint_fn = nullptr;
    int checkpoint_deferred_logged = 0;
    // status
    uint32_t generation = 0;
    int last_ok = 0;
    int last_op_load = 0;
    int last_slot = -1;
    uint32_t polls = 0;
    const char* wait = "";
};
SavestateRequests& savestate_requests();
// Refusal: "savestate: <message>" on stderr (or the row's own line) and the front end told.
void savestate_refuse(int is_load, int slot, const char* message);
// A request finished: generation + 1, the pending flag follows the queues, the result kept.
void savestate_finish(int ok);
// Raises or clears the core's pending flag from the queues.
void savestate_update_pending();
// The milliseconds clock of the save deferral; tests may replace it.
extern double (*g_savestate_clock_ms)();
