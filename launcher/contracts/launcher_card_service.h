// The memory-card service a runtime may hand to the launcher: a table of entry points that edits
// the two cards as drafts. The launcher's memory-card manager is its only caller.
#pragma once

#include <cstddef>
#include <cstdint>

enum DravikCardOp : int32_t {
    DRAVIK_CARD_OP_OPEN = 0,
    DRAVIK_CARD_OP_DISCARD = 1,
    DRAVIK_CARD_OP_COPY_SAVE = 2,
    DRAVIK_CARD_OP_DELETE_SAVE = 3,
    DRAVIK_CARD_OP_IMPORT_SAVE = 4,
    DRAVIK_CARD_OP_EXPORT_SAVE = 5,
    DRAVIK_CARD_OP_SAVE = 6,
    DRAVIK_CARD_OP_SAVE_AS = 7,
    DRAVIK_CARD_OP_SET_PRIMARY_BACKUP = 8,
    DRAVIK_CARD_OP_SET_SECONDARY_BACKUP = 9,
};

struct DravikCardRequest {
    int32_t op;
    int32_t slot;
    int32_t target_slot;
    int32_t confirmed;
    uint64_t save_index;
    uint64_t revision;
    const char* path;  // never null; "" when the operation uses none
};

struct DravikCardSave {
    const char* file_name;
    const char* title;
    const char* region;
    const char* game_id;
    const char* raw_title;  // Shift-JIS as stored on the card
    uint64_t size_bytes;
    uint32_t block_count;
    uint32_t icon_frame_count;     // 0..3
    uint8_t icon_frames[3][1024];  // 16x16, one RGBA word per pixel (red in the low byte)
};

struct DravikCardView {
    const char* path;
    const char* unavailable;
    const char* note;
    int32_t loaded;
    int32_t valid;
    int32_t structure_ok;
    int32_t writable;
    int32_t dirty;
    int32_t free_blocks;
    uint16_t used_blocks;  // bit k: block k + 1 in use; bit 15 ignored
    uint64_t revision;
    uint64_t save_count;
    const DravikCardSave* saves;
};

struct DravikCardServiceApi {
    int32_t version;  // 1
    void* (*create)();
    void (*destroy)(void* handle);
    // Valid until the next call into the service; null: nothing to report for the slot.
    const DravikCardView* (*view)(void* handle, int32_t slot);
    // Nonzero when carried out; else error holds a sentence for the player.
    int32_t (*command)(void* handle, const DravikCardRequest* request, char* error, size_t error_size);
    const char* (*backup_label)(void* handle, int32_t index);
};
