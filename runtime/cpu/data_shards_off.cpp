// Data shards are not part of this build: no guest function's effects are memoised.
#include "psx/data_shards.h"

void ds_note_read(uint32_t, uint32_t) {}
void ds_note_write(uint32_t, uint32_t) {}
void ds_note_dma_write() {}
void ds_note_thread_switch() {}
void ds_init(const char*, const char*) {}
