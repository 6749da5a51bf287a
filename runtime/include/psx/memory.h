// Guest address map and memory bus: every guest, DMA, mod and host access to guest memory.
#pragma once

#include <cstdint>

#include "psx/store_switches.h"

// RAM geometry. Always 8 MiB of storage; g_psx_ram_size bytes of it are mapped.
extern uint32_t g_psx_ram_size;  // 0x200000 or 0x800000
extern uint32_t g_psx_ram_mask;  // g_psx_ram_size - 1
extern uint8_t* g_psx_ram;

// Nonzero while the host (mods, interrupt delivery, debug server) makes a store.
extern StoreSwitch<int32_t, kStoreSwitchHostStore, true> g_host_store_depth;

// Store tracking and counters.
extern StoreSwitch<uint32_t, kStoreSwitchTrackLast> g_psx_track_last_store;
extern uint32_t g_guest_last_store_addr;
extern uint32_t g_guest_last_store_val;
extern uint64_t g_guest_store_count;
extern uint64_t g_kseg2_ignored_reads;
extern uint64_t g_kseg2_ignored_writes;

// Full-bus guest loads; half and byte results are in the low bits.
uint32_t psx_read_word(uint32_t addr);
uint32_t psx_read_half(uint32_t addr);
uint32_t psx_read_byte(uint32_t addr);
uint32_t psx_guest_read_word(uint32_t addr);
uint32_t psx_guest_read_half(uint32_t addr);
uint32_t psx_guest_read_byte(uint32_t addr);

// True when no render pass, lockstep, data-shard capture, DMA, store tracking or debug watch sees
// RAM stores now: a store into a page the code guard passes then only writes its bytes (and counts).
bool psx_ram_stores_unwatched();

// Full-bus guest stores (low 32, 16 or 8 bits of the value). The value is the CPU register as the
// store instruction holds it: memory takes its low bytes, an I/O register on a wider bus all of it.
void psx_write_word(uint32_t addr, uint32_t value);
void psx_write_half(uint32_t addr, uint32_t value);
void psx_write_byte(uint32_t addr, uint32_t value);

// A guest SWL or SWR to an I/O register: bus is the shifted register the CPU drives, lanes bit n set
// when byte n is written. False, with nothing done, outside the I/O window or while a render pass,
// lockstep, data-shard capture or cache isolation must see a word store: the caller then merges
// the bytes into the word it reads and stores that.
bool psx_write_word_lanes(uint32_t addr, uint32_t bus, uint32_t lanes);

// Host-initiated stores: ignore cache isolation, count as host stores.
void psx_host_write_word(uint32_t addr, uint32_t value);
void psx_host_write_half(uint32_t addr, uint32_t value);
void psx_host_write_byte(uint32_t addr, uint32_t value);

// Decode and store with all side effects, without the lockstep and data-shard hooks.
void psx_write_word_raw(uint32_t addr, uint32_t value);
void psx_write_half_raw(uint32_t addr, uint32_t value);
void psx_write_byte_raw(uint32_t addr, uint32_t value);

// Word read with full decode (I/O included) but no lockstep or data-shard hooks.
uint32_t psx_peek_word_untraced(uint32_t addr);
// Side-effect-free aligned word read from RAM, scratchpad or BIOS ROM; 1 when readable.
int psx_peek_word(uint32_t addr, uint32_t* out);
// Aligned word from mapped RAM or BIOS ROM; 0 otherwise or for a null out.
int memory_peek_instruction_word(uint32_t addr, uint32_t* out);

// Power-on state and BIOS load; a missing or short BIOS file ends the process with status 1.
void memory_init(const char* bios_path);

uint8_t* memory_get_ram_ptr();
// The 512 KiB BIOS ROM image as loaded.
const uint8_t* memory_get_bios_rom_ptr();
uint8_t* memory_get_scratchpad_ptr();
uint32_t memory_get_ram_bytes();
int psx_ram_8mb_active();
int psx_mod_set_main_ram_8mb(int flag);
void psx_ram_reset_size_request();
uint32_t psx_ram_apply_size_request();

void memory_set_sr_ptr(uint32_t* sr);
// The registered status register, or a zero word while none is.
extern const uint32_t* g_psx_sr;
uint32_t memory_get_sr();

struct MemoryControl {
    uint32_t mem_ctrl[16];
    uint32_t ram_size_reg;
    uint32_t cache_ctrl;
};
void memory_control_get(MemoryControl* out);
void memory_control_set(const MemoryControl* in);

// Save-state section: 72 bytes (16 mem_ctrl words, RAM size at 64, cache control at 68).
uint32_t memory_control_snapshot_bytes();
void memory_control_snapshot_write(uint8_t* buffer);
int memory_control_snapshot_read(const uint8_t* buffer, uint32_t size);

uint32_t memory_get_bios_checksum();
void memory_note_game_entry();
void memory_set_low_ram_view_old(int flag);
const uint8_t* memory_low_ram_view();
// Copies RAM bytes [phys, phys + length) that lie below 16 into the low-RAM shadow.
void memory_low_ram_shadow_refresh(uint32_t phys, uint32_t length);
int memory_low_ram_at_entry(uint8_t out[16]);
void memory_clear_low_boot_scratch();

void psx_guest_tty_putchar(int c);
uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t size, uint64_t* out_total);
void psx_guest_tty_reset();
