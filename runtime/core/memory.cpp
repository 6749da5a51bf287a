// Guest address map and memory bus.
#include "psx/memory.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/zero_pages.h"
#include "psx/code_guard.h"
#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/debug_hooks.h"
#include "psx/dma_context.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"
#include "psx/mmio.h"
#include "psx/overlay_hooks.h"
#include "psx/render_pass_journal.h"
#include "psx/source_gpu_runtime.h"
#include "psx/state_section.h"
#include "runtime/core/core_internal.h"

// The size is a power of two and the mask is size minus one, so masking an address wraps it into
// RAM. With the 2 MB mask, 0x200010 reaches byte 0x10. psx_ram_apply_size_request changes both
// together.
uint32_t g_psx_ram_size = 0x200000;
uint32_t g_psx_ram_mask = 0x1FFFFF;
decltype(g_host_store_depth) g_host_store_depth;
decltype(g_psx_track_last_store) g_psx_track_last_store;
// All ones means the last tracked store was not a plain word store: while tracking is on, a half,
// byte or lane store puts this value back.
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
uint64_t g_guest_store_count = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;

uint32_t g_core_mem_ctrl[16];
uint32_t g_core_ram_size_reg = 0;
uint32_t g_core_cache_ctrl = 0;

namespace {

// The array has room for the larger RAM size, so changing the size only moves the mask and
// allocates nothing.
constexpr uint32_t kRamBytes = 8u * 1024 * 1024;
constexpr uint32_t kBiosBytes = 512u * 1024;
constexpr uint32_t kCacheCtrlAddr = 0xFFFE0130u;
constexpr uint32_t kModArenaBytes = 1u * 1024 * 1024;

uint8_t ram[kRamBytes];
uint8_t scratchpad[1024];
uint8_t bios_rom[kBiosBytes];
uint8_t mod_memory[kModArenaBytes];
uint8_t mod_gpu_dma_memory[kRamBytes];

bool s_ram_8mb_requested = false;
// A zero status register that g_psx_sr points at until the CPU's own is attached, so stores can
// test the cache isolation bit without a null check.
const uint32_t s_no_sr = 0;
// A second copy of the first 16 RAM bytes. ram_store and memory_low_ram_shadow_refresh copy bytes
// into it, and clearing it on its own lets it differ from RAM until those bytes are stored again.
uint8_t s_low_ram_old[16];
bool s_low_ram_view_old = false;
uint8_t s_low_ram_at_entry[16];
bool s_low_ram_at_entry_valid = false;
uint32_t s_bios_checksum = 0;
// Set while a recorded access is on the bus, so that an access made from inside it is not recorded
// as a second one.
bool s_ls_op_active = false;

// The length is a power of two: the running total masked with 0xFFFF is the write position.
char s_guest_tty_ring[65536];
uint64_t s_guest_tty_total = 0;
char s_guest_tty_line[257];
uint32_t s_guest_tty_line_len = 0;

// Builds the value byte by byte, so the address needs no alignment and the host's byte order does
// not matter. Bytes 78 56 34 12 give 0x12345678 for w = 4 and 0x5678 for w = 2.
inline uint32_t load_le(const uint8_t* p, uint32_t w) {
    uint32_t v = p[0];
    if (w >= 2) v |= static_cast<uint32_t>(p[1]) << 8;
    if (w == 4) v |= static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    return v;
}

inline uint32_t all_ones(uint32_t w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }

// The whole access must lie in the used part. With 0x100 bytes used, a word at 0xFC fits (0x100)
// and one at 0xFD does not (0x101). The first test keeps the used size within the 8 MB array.
bool gpu_dma_arena_covers(uint32_t off, uint32_t w) {
    return g_core_mod_gpu_dma_memory_used <= 0x800000u && off + w <= g_core_mod_gpu_dma_memory_used;
}

// Physical decode of a load (everything but KSEG2 and the lockstep/data-shard hooks).
uint32_t decode_load(uint32_t addr, uint32_t w) {
    // Tests address bits 23 to 28 only, so the low 8 MB match through KUSEG, KSEG0 and KSEG1
    // alike. With 2 MB of RAM, 0x80200010 passes and the mask turns it into offset 0x10.
    if ((addr & 0x1F800000u) == 0) {
        const uint32_t p = addr & g_psx_ram_mask;
        uint32_t v = load_le(&ram[p], w);
        if (w == 4 && g_ram_read_watch_active) g_debug_hooks.trace_ram_read_watch(p, v);
        return v;
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // Addresses below 0x00800000 were taken by the RAM branch, so the subtraction cannot wrap. The
    // branches after this one rely on the same ascending order.
    if (phys < 0x01000000u) {
        const uint32_t off = phys - 0x00800000u;
        return gpu_dma_arena_covers(off, w) ? load_le(&mod_gpu_dma_memory[off], w) : 0;
    }
    if (phys < 0x1F000000u) return 0;
    if (phys < 0x1F800000u) {
        const uint32_t off = phys - 0x1F000000u;
        if (off + w <= g_core_mod_memory_used) return load_le(&mod_memory[off], w);
        // Past the used part the expansion area reads as an open bus, all bits set for the width,
        // or as 0 under the source GPU runtime.
        return source_gpu_runtime_active() ? 0 : all_ones(w);
    }
    if (phys < 0x1F800400u) return load_le(&scratchpad[phys & 0x3FF], w);
    if (phys < 0x1F801000u) return 0;
    if (phys < 0x1F804000u) {
        if (w == 4) return mmio_read32(phys);
        return w == 2 ? mmio_read16(phys) : mmio_read8(phys);
    }
    if (phys < 0x1FA00000u) return 0;
    if (phys < 0x1FC00000u) return mmio_exp3_load(phys, w);
    if (phys < 0x1FC80000u) return load_le(&bios_rom[phys - 0x1FC00000u], w);
    return 0;
}

uint32_t bus_load(uint32_t addr, uint32_t w) {
    // Must come before the KSEG2 test, which would otherwise swallow this address. Only a word
    // access reaches the register; a half or byte load here counts as ignored and gives 0.
    if (w == 4 && addr == kCacheCtrlAddr) return g_core_cache_ctrl;
    if (addr > 0xBFFFFFFFu) {
        g_kseg2_ignored_reads++;
        return 0;
    }
    return decode_load(addr, w);
}

void ram_store(uint32_t p, uint32_t v, uint32_t w) {
    // The filter can end a word store here, before any side effect or byte change. Otherwise the
    // side effects run while RAM still holds the old bytes, and the write follows.
    if (w == 4 && dirty_ram_store_filter_word(p, v)) return;
    dirty_ram_store_side_effects(p, w, v);
    psx_store_le(&ram[p], v, w);
    if (p < 16) {
        // Clips a store that crosses byte 16: a word at 14 would end at 18, so only bytes 14 and
        // 15 are copied. The loop reads RAM back and so has to follow the write.
        const uint32_t end = p + w < 16 ? p + w : 16;
        for (uint32_t i = p; i < end; i++) s_low_ram_old[i] = ram[i];
    }
}

// v is the stored value cut to the width; reg is the whole CPU register, which an I/O register on a
// wider bus takes.
void raw_store(uint32_t addr, uint32_t v, uint32_t w, uint32_t reg) {
    g_guest_store_count++;
    if (g_psx_track_last_store) {
        if (w == 4) {
            g_guest_last_store_addr = addr;
            g_guest_last_store_val = v;
        } else {
            g_guest_last_store_addr = 0xFFFFFFFFu;
        }
    }
    // Bit 16 of the status register isolates the cache: a CPU store then goes to the cache and not
    // to memory or I/O. Host and DMA stores do not pass through the CPU's cache and carry on
    // below.
    if ((*g_psx_sr & 0x10000u) && g_host_store_depth == 0 && g_dma_exec_depth == 0) {
        if (g_ls_mode == 1) g_cpu_hooks.ls_shadow_record_unreplayable();
        psx_icache_isc_store(g_core_cache_ctrl, addr, v);
        // With bit 7 set and bit 0 clear in cache control, the isolated store also lands in the
        // scratchpad, each byte wrapped at 1 KB. A word at 0x3FE fills 0x3FE, 0x3FF, 0x000 and
        // 0x001.
        if ((g_core_cache_ctrl & 0x81u) == 0x80u) {
            for (uint32_t i = 0; i < w; i++) scratchpad[(addr + i) & 0x3FF] = static_cast<uint8_t>(v >> (8 * i));
        }
        return;
    }
    // Comes after the isolation test, so an isolated store to this address leaves the register
    // alone.
    if (w == 4 && addr == kCacheCtrlAddr) {
        g_core_cache_ctrl = v;
        return;
    }
    if (addr > 0xBFFFFFFFu) {
        g_kseg2_ignored_writes++;
        return;
    }
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (phys < 0x00800000u) {
        ram_store(phys & g_psx_ram_mask, v, w);
    } else if (phys < 0x01000000u) {
        const uint32_t off = phys - 0x00800000u;
        if (gpu_dma_arena_covers(off, w)) psx_store_le(&mod_gpu_dma_memory[off], v, w);
    } else if (phys < 0x1F000000u) {
        return;
    } else if (phys < 0x1F800000u) {
        const uint32_t off = phys - 0x1F000000u;
        if (off + w <= g_core_mod_memory_used) psx_store_le(&mod_memory[off], v, w);
    } else if (phys < 0x1F800400u) {
        // The bytes change here without a CPU register behind them, so the precision data kept for
        // this word no longer matches and is dropped.
        if (g_dma_exec_depth > 0 || g_host_store_depth > 0) g_cpu_hooks.pgxp_invalidate_word(phys);
        psx_store_le(&scratchpad[phys & 0x3FF], v, w);
    } else if (phys >= 0x1F801000u && phys < 0x1F804000u) {
        if (w == 4) {
            mmio_write32(phys, v);
        } else if (w == 2) {
            // The full register goes out, not v: a half store of 0x12345678 has v = 0x5678, yet
            // the register handler receives 0x12345678.
            mmio_write16(phys, reg);
        } else {
            mmio_write8(phys, reg);
        }
    } else if (phys >= 0x1FA00000u && phys < 0x1FC00000u) {
        mmio_exp3_store(phys, w == 4 ? v : reg, w);
    }
    // BIOS ROM and the empty ranges ignore stores.
}

inline uint32_t full_load(uint32_t addr, uint32_t w) {
    // In mode 2 the hook supplies the value and the bus is left alone, so a device register is not
    // read here.
    if (g_ls_mode == 2) return g_cpu_hooks.ls_read_hook(addr, w, 0);
    if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) g_cpu_hooks.ds_note_read(addr, w);
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth <= 0) {
        s_ls_op_active = true;
        // The load runs first because the hook needs its value. Loads inside an exception still
        // run but are not passed to the hook.
        const uint32_t v = bus_load(addr, w);
        s_ls_op_active = false;
        if (!psx_get_in_exception()) g_cpu_hooks.ls_read_hook(addr, w, v);
        return v;
    }
    return bus_load(addr, w);
}

// For callers without a CPU register: the value already cut to the width stands in for the whole
// one.
void raw_store(uint32_t addr, uint32_t v, uint32_t w) { raw_store(addr, v, w, v); }

// A store to RAM that nothing watches (no render pass, lockstep, data-shard capture, DMA, isolated
// cache, store tracking or debug watch) into a page the code guard passes: counted and written as
// the raw store would, without the filters and side effects that would all do nothing here (a
// host store's precision invalidation aside).
__attribute__((always_inline)) inline bool plain_ram_store(uint32_t addr, uint32_t v, uint32_t w) {
    // False sends the caller down the full path, so every condition that needs a hook or a filter
    // has to be refused here.
    if ((addr & 0x1F800000u) != 0 || !psx_ram_stores_unwatched()) return false;
    if (!psx_plain_ram_store(addr, v, w)) return false;
    if (g_psx_store_switches & kStoreSwitchHostStore) g_cpu_hooks.pgxp_invalidate_word(addr & g_psx_ram_mask);
    return true;
}

void full_store_hooked(uint32_t addr, uint32_t v, uint32_t w, uint32_t reg) {
    // The order decides who owns the store: a render pass takes it whole, then mode 2 hands it to
    // its hook, and neither reaches raw_store from here.
    if (g_psx_render_pass_active) {
        render_pass_store(addr, v, w);
        return;
    }
    if (g_ls_mode == 2) {
        g_cpu_hooks.ls_write_hook(addr, w, v);
        return;
    }
    if (g_ds_recording) {
        if (g_dma_exec_depth < 1) {
            if (!psx_get_in_exception()) g_cpu_hooks.ds_note_write(addr, w);
            // Outside mode 1 nothing else has to see the store and it ends here. In mode 1 it
            // falls through, so that the recording below sees it too.
            if (g_ls_mode != 1) {
                raw_store(addr, v, w, reg);
                return;
            }
        } else {
            g_cpu_hooks.ds_note_dma_write();
        }
    }
    if (g_ls_mode == 1 && !s_ls_op_active && g_ls_suppress_record == 0 && g_dma_exec_depth < 1) {
        // Unlike the load hook, this one runs before the access, while memory still holds the old
        // contents.
        if (!psx_get_in_exception()) g_cpu_hooks.ls_write_hook(addr, w, v);
        s_ls_op_active = true;
        raw_store(addr, v, w, reg);
        s_ls_op_active = false;
        return;
    }
    raw_store(addr, v, w, reg);
}

__attribute__((always_inline)) inline void full_store(uint32_t addr, uint32_t v, uint32_t w, uint32_t reg) {
    // Native code holds back its cycles; they are added to the clock first, so that a device
    // reached by this store sees it at the right time.
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    // A host store that reaches into the next word may reach into the next page, which the plain
    // check does not look at: the side effects look at both.
    if ((addr & 3) + w > 4 || !plain_ram_store(addr, v, w)) full_store_hooked(addr, v, w, reg);
}

__attribute__((always_inline)) inline void full_store(uint32_t addr, uint32_t v, uint32_t w) {
    full_store(addr, v, w, v);
}

void tty_print_line() {
    // The length can reach 256 here, which is why the buffer has 257 bytes.
    s_guest_tty_line[s_guest_tty_line_len] = '\0';
    std::fprintf(stderr, "tty: %s\n", s_guest_tty_line);
    std::fflush(stderr);
    s_guest_tty_line_len = 0;
}

}  // namespace

bool psx_ram_stores_unwatched() { return (g_psx_store_switches & kStoreSwitchesWatching) == 0; }

uint8_t* g_psx_ram = ram;
const uint32_t* g_psx_sr = &s_no_sr;
uint8_t* g_core_mod_memory = mod_memory;
uint32_t g_core_mod_memory_used = 0;
uint8_t* g_core_mod_gpu_dma_memory = mod_gpu_dma_memory;
uint32_t g_core_mod_gpu_dma_memory_used = 0;

uint32_t psx_read_word(uint32_t addr) { return full_load(addr, 4); }
uint32_t psx_read_half(uint32_t addr) { return full_load(addr, 2); }
uint32_t psx_read_byte(uint32_t addr) { return full_load(addr, 1); }
uint32_t psx_guest_read_word(uint32_t addr) { return full_load(addr, 4); }
uint32_t psx_guest_read_half(uint32_t addr) { return full_load(addr, 2); }
uint32_t psx_guest_read_byte(uint32_t addr) { return full_load(addr, 1); }

void psx_write_word(uint32_t addr, uint32_t value) { full_store(addr, value, 4); }
// Both forms are passed on: the cut value for memory and the whole register for I/O.
void psx_write_half(uint32_t addr, uint32_t value) { full_store(addr, value & 0xFFFFu, 2, value); }
void psx_write_byte(uint32_t addr, uint32_t value) { full_store(addr, value & 0xFFu, 1, value); }

// Stores to the scratchpad without calling a hook or touching the last-store record. False means
// nothing was written, and the caller has to take another path.
bool psx_quiet_store_scratchpad(uint32_t addr, uint32_t value, uint32_t width) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // The unsigned subtraction checks both ends at once: an address below 0x1F800000 wraps to a
    // huge number and fails like one past the 1 KB.
    if (addr > 0xBFFFFFFFu || phys - 0x1F800000u >= 0x400u || (*g_psx_sr & 0x10000u)) return false;
    g_guest_store_count++;
    psx_store_le(&scratchpad[phys & 0x3FF], value, width);
    return true;
}

bool psx_write_word_lanes(uint32_t addr, uint32_t bus, uint32_t lanes) {
    const uint32_t phys = addr & 0x1FFFFFFFu;
    if (addr > 0xBFFFFFFFu || phys - 0x1F801000u >= 0x3000u) return false;
    // A render pass, lockstep, a data-shard recording and an isolated cache each need the ordinary
    // store path, so the lane write is refused before anything is counted or written.
    if (g_psx_render_pass_active || g_ls_mode || g_ds_recording || (*g_psx_sr & 0x10000u)) return false;
    if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
    g_guest_store_count++;
    if (g_psx_track_last_store) g_guest_last_store_addr = 0xFFFFFFFFu;
    mmio_write_lanes(phys, bus, lanes);
    return true;
}

void psx_host_write_word(uint32_t addr, uint32_t value) {
    // While the depth is above zero, raw_store ignores cache isolation and drops precision data
    // for the scratchpad. It is a counter, so host stores can nest; each increment needs its
    // decrement.
    g_host_store_depth++;
    full_store(addr, value, 4);
    g_host_store_depth--;
}
void psx_host_write_half(uint32_t addr, uint32_t value) {
    g_host_store_depth++;
    full_store(addr, value & 0xFFFFu, 2);
    g_host_store_depth--;
}
void psx_host_write_byte(uint32_t addr, uint32_t value) {
    g_host_store_depth++;
    full_store(addr, value & 0xFFu, 1);
    g_host_store_depth--;
}

// The raw stores skip the cycle flush, render pass, lockstep and data-shard hooks, but still
// count, obey cache isolation and run the RAM side effects.
void psx_write_word_raw(uint32_t addr, uint32_t value) { raw_store(addr, value, 4); }
void psx_write_half_raw(uint32_t addr, uint32_t value) { raw_store(addr, value & 0xFFFFu, 2); }
void psx_write_byte_raw(uint32_t addr, uint32_t value) { raw_store(addr, value & 0xFFu, 1); }

// Skips the lockstep and data-shard hooks, but still decodes the full map: an I/O address goes to
// mmio_read32 like a guest load.
uint32_t psx_peek_word_untraced(uint32_t addr) { return bus_load(addr, 4); }

// Reads only RAM, scratchpad and BIOS, so no device is disturbed. Any other or misaligned address
// returns 0 and leaves the output alone; a null output just tests the address.
int psx_peek_word(uint32_t addr, uint32_t* out) {
    if ((addr & 3) || addr > 0xBFFFFFFFu) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    const uint8_t* src = nullptr;
    if (phys < 0x00800000u) {
        const uint32_t p = phys & g_psx_ram_mask;
        if (p + 4 > g_psx_ram_size) return 0;
        src = &ram[p];
    } else if (phys >= 0x1F800000u && phys < 0x1F800400u) {
        src = &scratchpad[phys & 0x3FF];
    } else if (phys >= 0x1FC00000u && phys < 0x1FC80000u) {
        src = &bios_rom[phys - 0x1FC00000u];
    } else {
        return 0;
    }
    if (out) *out = load_le(src, 4);
    return 1;
}

int memory_peek_instruction_word(uint32_t addr, uint32_t* out) {
    if (!out || (addr & 3)) return 0;
    const uint32_t phys = addr & 0x1FFFFFFFu;
    // RAM mirrors are not followed: with 2 MB, 0x80200000 fails here, while psx_peek_word wraps it
    // to offset 0.
    if (phys < memory_get_ram_bytes()) {
        *out = load_le(&ram[phys], 4);
        return 1;
    }
    if (phys >= 0x1FC00000u && phys < 0x1FC80000u) {
        *out = load_le(&bios_rom[phys - 0x1FC00000u], 4);
        return 1;
    }
    return 0;
}

uint32_t psx_ram_apply_size_request() {
    g_psx_ram_size = s_ram_8mb_requested ? 0x800000u : 0x200000u;
    g_psx_ram_mask = g_psx_ram_size - 1;
    // An address may now reach other bytes.
    dirty_ram_note_ram_rewritten();
    return g_psx_ram_mask;
}

void memory_init(const char* bios_path) {
    // The size has to be settled first, because the instruction cache is attached with it below.
    psx_ram_apply_size_request();
    platform::zero_pages(ram, sizeof ram);
    psx_icache_attach_ram(ram, g_psx_ram_size);
    s_low_ram_at_entry_valid = false;
    std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
    std::memset(scratchpad, 0, sizeof scratchpad);
    std::memset(g_core_mem_ctrl, 0, sizeof g_core_mem_ctrl);
    g_core_ram_size_reg = 0;
    g_core_i_stat = 0;
    g_core_i_mask = 0;
    mmio_reset_bus();
    dirty_ram_reset_for_boot();
    psx_kernel_bless_reset_for_boot();

    FILE* f = std::fopen(bios_path, "rb");
    if (!f) {
        std::fprintf(stderr, "FATAL: cannot open BIOS file: %s\n", bios_path);
        std::fflush(stderr);
        std::exit(1);
    }
    const size_t got = std::fread(bios_rom, 1, kBiosBytes, f);
    std::fclose(f);
    // A short or missing BIOS ends the process. Of a longer file only the first 512 KB are used.
    if (got < kBiosBytes) {
        std::fprintf(stderr, "FATAL: BIOS file %s is %zu bytes (expected %d)\n", bios_path, got,
                     static_cast<int>(kBiosBytes));
        std::fflush(stderr);
        std::exit(1);
    }
    // The checksum is the sum of the ROM's little-endian words, wrapping at 32 bits.
    uint32_t sum = 0;
    for (uint32_t i = 0; i < kBiosBytes; i += 4) sum += load_le(&bios_rom[i], 4);
    s_bios_checksum = sum;
}

uint8_t* memory_get_ram_ptr() { return ram; }
const uint8_t* memory_get_bios_rom_ptr() { return bios_rom; }
uint8_t* memory_get_scratchpad_ptr() { return scratchpad; }
uint32_t memory_get_ram_bytes() { return g_psx_ram_size; }
int psx_ram_8mb_active() { return g_psx_ram_size > 0x200000u ? 1 : 0; }
int psx_mod_set_main_ram_8mb(int flag) {
    // Only notes the wish: size and mask stay as they are until psx_ram_apply_size_request runs,
    // which memory_init does first.
    s_ram_8mb_requested = flag != 0;
    return 1;
}
void psx_ram_reset_size_request() { s_ram_8mb_requested = false; }

// The pointer is kept, so the register must outlive its use here. Null goes back to the zero
// register, with the cache not isolated.
void memory_set_sr_ptr(uint32_t* sr) { g_psx_sr = sr ? sr : &s_no_sr; }
uint32_t memory_get_sr() { return *g_psx_sr; }

void memory_control_get(MemoryControl* out) {
    if (!out) return;
    std::memcpy(out->mem_ctrl, g_core_mem_ctrl, sizeof g_core_mem_ctrl);
    out->ram_size_reg = g_core_ram_size_reg;
    out->cache_ctrl = g_core_cache_ctrl;
}

void memory_control_set(const MemoryControl* in) {
    if (!in) return;
    std::memcpy(g_core_mem_ctrl, in->mem_ctrl, sizeof g_core_mem_ctrl);
    g_core_ram_size_reg = in->ram_size_reg;
    g_core_cache_ctrl = in->cache_ctrl;
}

namespace {
// The sixteen delay and size registers, RAM size, cache control.
void control_fields(StateSection& io) {
    // Sizing, writing and reading all run through this one list, so its order is the snapshot's
    // layout and a field added here changes all three.
    io.field(g_core_mem_ctrl);
    io.field(g_core_ram_size_reg);
    io.field(g_core_cache_ctrl);
}
}  // namespace

uint32_t memory_control_snapshot_bytes() {
    StateSection io = StateSection::sizing();
    control_fields(io);
    return io.offset();
}

void memory_control_snapshot_write(uint8_t* buffer) {
    if (!buffer) return;
    StateSection io = StateSection::writing(buffer, memory_control_snapshot_bytes());
    control_fields(io);
}

int memory_control_snapshot_read(const uint8_t* buffer, uint32_t size) {
    // A block of another size is refused before any register changes.
    if (!buffer || size != memory_control_snapshot_bytes()) return 0;
    StateSection io = StateSection::reading(buffer, size);
    control_fields(io);
    return 1;
}

uint32_t memory_get_bios_checksum() { return s_bios_checksum; }

void memory_note_game_entry() {
    std::memcpy(s_low_ram_at_entry, ram, 16);
    s_low_ram_at_entry_valid = true;
    // From here the copy shows only what is stored after the game's entry; the bytes as they were
    // at entry stay in s_low_ram_at_entry.
    if (!source_gpu_runtime_active()) std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
}

void memory_set_low_ram_view_old(int flag) { s_low_ram_view_old = flag != 0; }
// Returns live memory, not a snapshot, and only the first 16 bytes are valid in both views.
const uint8_t* memory_low_ram_view() { return s_low_ram_view_old ? s_low_ram_old : ram; }

int memory_low_ram_at_entry(uint8_t out[16]) {
    if (!s_low_ram_at_entry_valid || !out) return 0;
    std::memcpy(out, s_low_ram_at_entry, 16);
    return 1;
}

void memory_clear_low_boot_scratch() {
    std::memset(ram, 0, 16);
    // The clear above bypasses ram_store, so the code tracking has to be told separately that RAM
    // changed.
    dirty_ram_note_ram_rewritten();
    std::memset(s_low_ram_old, 0, sizeof s_low_ram_old);
    psx_kernel_bless_note_low_scratch_cleared();
}

void memory_low_ram_shadow_refresh(uint32_t phys, uint32_t length) {
    // Comparing i - phys with the length avoids the overflow of phys + length: phys 12 with length
    // 0xFFFFFFFF still copies bytes 12 to 15. From 16 up nothing is copied.
    for (uint32_t i = phys; i < 16 && i - phys < length; ++i) s_low_ram_old[i] = ram[i];
}

void psx_guest_tty_putchar(int c) {
    s_guest_tty_ring[s_guest_tty_total & 0xFFFF] = static_cast<char>(c);
    s_guest_tty_total++;
    if (c == '\n') {
        tty_print_line();
        return;
    }
    // A line of 256 characters is printed in pieces to make room. Carriage returns stay out of the
    // line but are kept in the ring.
    if (s_guest_tty_line_len >= 256) tty_print_line();
    if (c != '\r') s_guest_tty_line[s_guest_tty_line_len++] = static_cast<char>(c);
}

uint32_t psx_guest_tty_snapshot(char* buffer, uint32_t size, uint64_t* out_total) {
    uint64_t n = size;
    if (n > 65536) n = 65536;
    if (n > s_guest_tty_total) n = s_guest_tty_total;
    if (out_total) *out_total = s_guest_tty_total;
    if (buffer) {
        // Copies the newest n bytes, oldest first and without a terminator. With a total of 70000
        // and n = 100, start is 69900, which is ring position 4364. A null buffer just gets the
        // count.
        const uint64_t start = s_guest_tty_total - n;
        for (uint64_t i = 0; i < n; i++) buffer[i] = s_guest_tty_ring[(start + i) & 0xFFFF];
    }
    return static_cast<uint32_t>(n);
}

void psx_guest_tty_reset() {
    // The old bytes stay in the ring, but a total of zero puts them out of a snapshot's reach.
    s_guest_tty_total = 0;
    s_guest_tty_line_len = 0;
}
