// Data shards: the recorded effects of calls of listed guest functions, replayed in place of a
// call that meets the same arguments and inputs. Guest loads and stores are noted while
// g_ds_recording (psx/cpu_hooks.h) is set.
#pragma once

#include <cstdint>

struct CPUState;

void ds_note_read(uint32_t addr, uint32_t count);
void ds_note_write(uint32_t addr, uint32_t count);
void ds_note_dma_write();
// A guest thread switch is about to happen.
void ds_note_thread_switch();
// An I/O access: the call being recorded cannot be replayed.
void ds_note_mmio();
// The data-shard folder of a title below the code cache.
void ds_init(const char* cache_root, const char* game_id);
// Switches memoised effects on (1) or off (0).
void ds_set_enabled(int on);
// The counters as JSON members without braces, cut at cap bytes.
void ds_stats_json(char* buf, int cap);

// The entry hook of a listed function (key: its guest address): 1 when a shard was replayed, the
// registers and pc of cpu then hold the call's result and the body must not run.
int psx_datashard_enter(CPUState* cpu, uint32_t key);
// The return hook, just before a listed function returns.
void psx_datashard_ret(CPUState* cpu);
