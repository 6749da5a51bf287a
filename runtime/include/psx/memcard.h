// The two memory-card images, their files and the services around them.
#pragma once

#include <cstdint>

// The 128-byte sector buffers below times kMemcardSectors: 128 * 1024 = 131072. Changing one
// constant means changing the other.
constexpr uint32_t kMemcardSize = 131072;
constexpr uint32_t kMemcardSectors = 1024;

struct MemcardSlotConfig {
    const char* path;  // null or empty: "<dir>/card<N>.mcd"
    int enabled;
};

struct MemcardSummary {
    uint32_t file_opened;
    uint32_t valid_card;
    uint32_t used_blocks;
    uint32_t total_blocks;
    // One entry per data block: a card has 16 blocks of 8 KiB, and the first holds the directory,
    // leaving 15.
    uint8_t used[15];
    int64_t mtime;
    int64_t file_size;
};

typedef int (*MemcardExtensionLoad)(int slot, const uint8_t* image, const uint8_t* ext, uint32_t ext_len);
// The image is const here as in the load callback, so a codec reads the card without changing it;
// capacity bounds what may be written to out.
typedef int (*MemcardExtensionSave)(int slot, const uint8_t* image, uint8_t* out, uint32_t capacity);

void memcard_init_slots(const char* dir, const MemcardSlotConfig config[2]);
void memcard_init(const char* dir);
int memcard_is_present(int slot);
// An array parameter is only a pointer, so the compiler does not enforce the 128: the caller must
// supply room for a whole sector.
int memcard_read_sector(int slot, uint32_t sector, uint8_t buf[128]);
int memcard_write_sector(int slot, uint32_t sector, const uint8_t buf[128]);
void memcard_flush(int slot);
void memcard_flush_all();
int memcard_last_flush_result(int slot);
void memcard_format(uint8_t image[kMemcardSize]);
int memcard_format_file(const char* path);
int memcard_summary_path(const char* path, MemcardSummary* out);
void memcard_set_extension_codec(MemcardExtensionLoad load, MemcardExtensionSave save);
// What the player is shown on screen when card writes start failing and when they work again.
typedef void (*MemcardNotice)(const char* text);
void memcard_set_notice(MemcardNotice notice);
bool memcard_extension_codec_active();
int memcard_debug_info(int slot, const char** path, uint8_t hdr[2], int* present, int* dirty);
uint32_t memcard_debug_read_buffer(int slot, uint32_t offset, uint32_t len, uint8_t* out);
// out needs room for the full 131072 bytes whatever the card holds, since no length is passed.
int memcard_export_raw(int slot, uint8_t out[kMemcardSize]);
int memcard_import_raw(int slot, const uint8_t image[kMemcardSize]);
bool memcard_replay_supported();
int memcard_replay_begin(const uint8_t* images, uint32_t mask);
void memcard_replay_end();
int memcard_rebind_dir(const char* dir);
int memcard_rebind_paths(const char* path1, const char* path2);
int memcard_rebind_path(int slot, const char* path);
int memcard_reload_bound();
