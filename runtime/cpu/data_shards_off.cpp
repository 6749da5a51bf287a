// Data shards are not part of this build: no guest function's effects are memoised.
#include "psx/data_shards.h"

#include <cstdio>

void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write() {}
void ds_note_thread_switch() {}
void ds_init(const char*, const char*) {}
// Nothing can switch them on: the counters stay zero and enabled stays 0.
void ds_set_enabled(int) {}
void ds_stats_json(char* buf, int cap) {
    if (!buf || cap < 1) return;
    std::snprintf(buf, size_t(cap),
                  "\"enabled\":0,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,"
                  "\"captures_poisoned\":0,\"verify_failures\":0,\"shards\":0,\"bytes_replayed\":0,"
                  "\"cycles_credited\":0,\"poison_reasons\":{}");
}
