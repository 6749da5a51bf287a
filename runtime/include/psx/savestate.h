// Save states: numbered slot files in a per-BIOS folder, and the requests that take and restore
// them at a safe boundary of the emulation thread. Slots 0..11 are numbered, 12 is the quick slot.
#pragma once

#include <cstddef>
#include <cstdint>

#include "psx/cpu_state.h"

struct CPUState;

constexpr int kSavestateQuickSlot = 12;

// Fills the core's state hook record (psx/state_hooks.h) with the polls and the disc scope.
void savestate_hooks_install();

// ---- configuration and scope ----
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_word, const char* bios_token,
                         uint32_t openbios_wordsum);
const char* savestate_dir();
const char* savestate_root_dir();
const char* savestate_bios_token();
uint32_t savestate_openbios_wordsum();
void savestate_get_integrity(uint32_t* out_bios_checksum, uint32_t* out_entry_word);
// Keeps the save states of different discs apart; 0 for a single-disc title.
void savestate_set_disc_scope(int32_t scope);
int32_t savestate_disc_scope();
void savestate_set_disc_roster(const int32_t* tokens, int count);
void savestate_set_cross_disc(int allowed);
void savestate_note_disc_mounted(int32_t token);
// "" or 64 lower-case hex digits of the mod content digest; returns the new validity.
int savestate_set_content_scope(const char* text);
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked();
// 1 once the session has configured save states (a title with an entry address).
int savestate_configured();

// ---- slot queries (0 unless configured, in scope and slot 0..12) ----
int savestate_slot_path(int slot, char* buffer, size_t size);
int32_t savestate_slot_disc(int slot);
int savestate_slot_exists(int slot);
int savestate_slot_mtime(int slot, int64_t* out_time);
int savestate_slot_compatible(int slot, char* reason, size_t size);
int savestate_read_slot(int slot, uint8_t** out_bytes, size_t* out_size);
int savestate_write_slot(int slot, const uint8_t* bytes, size_t size);

// ---- thumbnails: 128x96 pixels, 0xFFRRGGBB ----
constexpr int kSavestateThumbWidth = 128, kSavestateThumbHeight = 96;
void savestate_render_thumb(uint32_t* pixels);
int savestate_capture_thumb(int slot);
int savestate_read_thumb(int slot, uint32_t* pixels, int width, int height);

// ---- requests (1 when queued) ----
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const uint8_t* bytes, size_t size);
int savestate_request_load_blob_quiet(const uint8_t* bytes, size_t size);
int savestate_request_anchor();
// The netplay host's: the state is taken into memory during a match and the machine plays on from
// where it is, without loading it back; the bytes come from savestate_take_anchor.
int savestate_request_anchor_protocol();
// The anchor result (0 not ready, 1 ready, -1 failed), reset to 0; on 1 the caller owns the bytes.
int savestate_take_anchor(uint8_t** out_bytes, size_t* out_size);
typedef void (*SavestateCheckpointFn)(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word,
                                      uint32_t resume_pc);
int savestate_request_checkpoint(SavestateCheckpointFn callback);

// ---- results and status ----
int savestate_pending();
int savestate_take_load_completed();
int savestate_take_load_failed();
int savestate_take_save_failed();
uint32_t savestate_last_save_pc();
struct SavestateStatus {
    uint32_t generation;
    int pending;
    int last_ok;
    int last_op_load;
    int last_slot;
};
void savestate_get_status(SavestateStatus* out);
// The status as JSON members without braces.
int savestate_status_json(char* buffer, size_t size);
void cancel_pending_states();

// ---- the poll ----
// Serves pending save and load requests at a poll point once a safe resume PC exists.
void savestate_poll(CPUState* cpu, uint32_t hint);
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);
int savestate_resume_pc_ok(uint32_t pc);
