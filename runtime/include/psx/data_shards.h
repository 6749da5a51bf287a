// Data shards: guest loads and stores noted while g_ds_recording (psx/cpu_hooks.h) is set.
#pragma once

#include <cstdint>

void ds_note_read(uint32_t addr, uint32_t count);
void ds_note_write(uint32_t addr, uint32_t count);
void ds_note_dma_write();
// A guest thread switch is about to happen.
void ds_note_thread_switch();
// The data-shard folder of a title below the code cache.
void ds_init(const char* cache_root, const char* game_id);
// Switches memoised effects on (1) or off (0).
void ds_set_enabled(int on);
// The counters as JSON members without braces, cut at cap bytes.
void ds_stats_json(char* buf, int cap);
