// I/O window decode: device catch-up, then the register owner by address and width.
#include "psx/mmio.h"

#include <cstring>

#include "psx/cpu_hooks.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/debug_hooks.h"
#include "psx/device_table.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/overlay_hooks.h"
#include "render/render_passes.h"
#include "runtime/core/core_internal.h"

uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_mmio_access_count = 0;
uint64_t g_mmio_event_wait_reads = 0;
uint64_t g_mmio_status_wait_reads = 0;
uint64_t g_mmio_inert_reads = 0;
uint64_t g_shadow_mmio_hits = 0;
uint64_t g_vblank_ack_count = 0;
uint32_t g_io_bus_word = 0;

namespace {

// The last load that waits for a device event: its address, width and the word it read.
uint32_t s_wait_read_phys = 0, s_wait_read_width = 0, s_wait_read_value = 0;

ImaskTraceRecord imask_trace[kImaskTraceSize];
uint32_t imask_trace_idx = 0;
uint32_t imask_trace_count = 0;
uint32_t imask_bit7_set_count = 0;
uint32_t imask_bit7_clear_count = 0;

constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;
constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;

// The SPU and the SIO mode/control/baud registers sit on a 16-bit bus: a word access there is two
// halfword accesses, the low half at the address, then the high half at the address + 2.
inline bool sio_half_pair(uint32_t a) { return (a & 8u) != 0; }

// Loads whose value no catch-up short of a device event changes: I_STAT and I_MASK move only at
// events and stores, GPUSTAT too unless it shows a field or queue that moves with device time.
// A DMA channel's control word counts too while the channel can change it only at a DMA event (its
// walk's or block's next step, a delayed completion) or a store.
bool waits_for_device_event(uint32_t a, uint32_t w) {
    if (a >= kIStat && a <= 0x1F801077u) return true;
    if (a >= 0x1F801080u && a <= 0x1F8010EFu && (a & 0xCu) == 8)
        return !g_psx_render_pass_active && g_psx_devices.dma_read_ahead(a & ~3u, nullptr);
    return a == kGp1 && w == 4 && !g_psx_devices.gpu_status_follows_device_time();
}

// Loads of the DMA registers: their values move as the channels run, but reading them changes
// nothing in any device.
bool reads_device_time_only(uint32_t a) { return a >= 0x1F801080u && a <= 0x1F8010FFu; }

// Loads of a root counter's count or target change nothing, unless the reference counters run
// (they update at every load).
bool reads_counter_value(uint32_t a) {
    const uint32_t reg = a & 0xCu;
    return a >= 0x1F801100u && a <= 0x1F80112Fu && (reg == 0 || reg == 8) &&
           !g_psx_devices.timers_source_raster_enabled();
}

// Steps before any register is touched; false when a render pass refused the load.
bool begin_access(uint32_t phys, uint32_t w, bool load) {
    if (load && g_psx_render_pass_active && !render_pass_mmio_read_allowed(phys, w)) return false;
    if (load && waits_for_device_event(phys, w)) {
        psx_devices_mmio_sync_for_read();
        g_mmio_event_wait_reads++;
        if (phys == kGp1) g_mmio_status_wait_reads++;
        s_wait_read_phys = phys;
        s_wait_read_width = w;
    } else if (load && (reads_device_time_only(phys) || reads_counter_value(phys)))
        psx_devices_mmio_sync_for_timed_read();
    else
        psx_devices_mmio_sync();
    // The catch-up may leave the devices the DMA does not feed behind: loads of the DMA's registers
    // and the GPU's read none of them (GPUSTAT's line bit counts the lag itself); every other access
    // brings them up.
    if (phys - 0x1F801080u >= 0x80u && !(load && phys - kGp0 < 8u)) core_others_catch_up();
    g_mmio_access_count++;
    if (load && reads_device_time_only(phys)) g_mmio_inert_reads++;
    g_shadow_mmio_hits += static_cast<uint64_t>(static_cast<int64_t>(g_shadow_mmio_watch));
    return true;
}

// A root counter's count or target, worked out by the counter for now: answered while the devices
// stay behind, as for a load that waits for a device event; false when the load takes the usual
// path. (A DMA control word that only an event changes is such a load itself.)
bool read_ahead(uint32_t a, uint32_t w, uint32_t* out) {
    if (a < 0x1F801100u || a > 0x1F80112Fu || g_psx_render_pass_active) return false;
    // The reference counters update at every load.
    if (g_psx_devices.timers_source_raster_enabled()) return false;
    uint32_t v = 0;
    const uint32_t word = a & ~3u;
    const int64_t behind = psx_devices_mmio_read_ahead_cycles();
    if (behind < 0 || behind > 0xFFFFFFFFll) return false;
    if (!g_psx_devices.timers_read_ahead(w == 1 ? word : a, static_cast<uint32_t>(behind), &v)) return false;
    psx_devices_mmio_read_ahead_taken();
    g_mmio_access_count++;
    g_shadow_mmio_hits += static_cast<uint64_t>(static_cast<int64_t>(g_shadow_mmio_watch));
    *out = w == 1 ? (v >> (8 * (a & 3))) & 0xFFu : v;
    return true;
}

uint32_t open_read() {
    g_io_openbus_reads++;
    return 0;
}

void open_write() { g_io_openbus_writes++; }

uint32_t read_istat() {
    if (!g_psx_render_pass_active) g_psx_devices.sio_tick(0);
    return g_core_i_stat;
}

void istat_ack(uint32_t v, uint32_t mask) {
    const uint32_t before = g_core_i_stat;
    g_core_i_stat = before & ~(~v & mask & 0x7FFu);
    if ((before & 1u) && !(g_core_i_stat & 1u)) g_vblank_ack_count++;
    psx_irq_refresh_cause_ip2();
}

// SCPH-1001 copies a GP0 packet writer into RAM; recover its packet address for packet keys.
uint32_t gp0_source() {
    if (debug_cpu_ptr && g_debug_last_store_pc == 0x80050B1Cu && g_cpu_hooks.bios_active_crc32() == 0x37157331u) {
        uint32_t ram_word = 0, rom_word = 0;
        if (psx_peek_word(0x00050B1Cu, &ram_word) && psx_peek_word(0xBFC38B1Cu, &rom_word) && ram_word == rom_word) {
            const uint32_t src = (debug_cpu_ptr->gpr[4] - 4) & 0x1FFFFFFCu;
            const bool in_arena = g_core_mod_gpu_dma_memory_used <= 0x800000u && src >= 0x00800000u &&
                                  src - 0x00800000u + 4 <= g_core_mod_gpu_dma_memory_used;
            return in_arena ? src : (src & g_psx_ram_mask & 0x7FFFFFu);
        }
    }
    return kGp0;
}

// I_STAT, I_MASK and the root counters drive only the low half of the bus: a word load of them
// takes its upper half from whatever the bus carried last.
bool drives_low_half_only(uint32_t a) {
    return (a >= kIStat && a <= 0x1F801077u) || (a >= 0x1F801100u && a <= 0x1F80112Fu);
}

// What the bus carries when an interpreted load reads. While the load waits the CPU fetches two
// instructions on: when that fetch starts a cache line that misses, the refill drives the bus after
// any store before the load, ending on the line's last word. (Native code and a lockstep replay do
// not know the load's place in its line: they read the last I/O word.)
uint32_t bus_at_read() {
    const uint32_t pc = g_debug_device_load_pc;
    const uint32_t ahead = pc + 8;
    uint32_t last = 0;
    if (pc && !g_ls_replay_active && (ahead & 0xCu) == 0 && psx_icache_refills(ahead) &&
        psx_peek_word(ahead + 12, &last))
        return last;
    return g_io_bus_word;
}

// A load leaves its lanes on the bus: a word load all four, a narrower one the lanes it read.
void note_bus_load(uint32_t a, uint32_t w, uint32_t v) {
    if (w == 4) {
        g_io_bus_word = v;
        return;
    }
    const uint32_t shift = 8 * (a & (w == 2 ? 2u : 3u));
    const uint32_t lanes = (w == 2 ? 0xFFFFu : 0xFFu) << shift;
    g_io_bus_word = (g_io_bus_word & ~lanes) | ((v << shift) & lanes);
}

// Loads of every width. s is the byte shift of the access inside its word.
uint32_t decode_read(uint32_t a, uint32_t w) {
    const uint32_t s = w == 1 ? 8 * (a & 3) : (w == 2 ? 8 * (a & 2) : 0);
    if (a <= 0x1F80103Fu) {
        if (w == 4 && a > 0x1F80103Cu) return open_read();
        const uint32_t reg = g_core_mem_ctrl[(a - 0x1F801000u) / 4];
        return w == 4 ? reg : reg >> s;
    }
    if (a <= 0x1F80105Fu) {
        if (w == 1) {
            // The data and status words are read whole; the other registers are halfwords.
            const uint32_t base = a <= 0x1F801047u ? a & ~3u : a & ~1u;
            return g_psx_devices.sio_read(base) >> (8 * (a - base)) & 0xFFu;
        }
        if (w == 4 && sio_half_pair(a)) return g_psx_devices.sio_read(a) | g_psx_devices.sio_read(a + 2) << 16;
        return g_psx_devices.sio_read(a);
    }
    if (a <= 0x1F80106Fu) {
        if (w == 4) return a == 0x1F801060u ? g_core_ram_size_reg : open_read();
        return a <= 0x1F801063u ? g_core_ram_size_reg >> s : open_read();
    }
    if (a <= 0x1F801073u) {
        if (w == 4) return a == kIStat ? read_istat() : open_read();
        if (w == 2 && a > 0x1F801072u) return open_read();
        return read_istat() >> s;
    }
    if (a <= 0x1F801077u) {
        if (w == 4) return a == kIMask ? g_core_i_mask : open_read();
        if (w == 2 && a > 0x1F801076u) return open_read();
        return g_core_i_mask >> s;
    }
    if (a < 0x1F801080u) return open_read();
    if (a <= 0x1F8010FFu) return w == 4 ? g_psx_devices.dma_read(a) : g_psx_devices.dma_read(a & ~3u) >> s;
    if (a <= 0x1F80112Fu) return w == 1 ? (g_psx_devices.timers_read(a & ~3u) >> s) & 0xFFu : g_psx_devices.timers_read(a);
    if (a < 0x1F801800u) return open_read();
    if (a <= 0x1F80180Fu) {
        // An 8-bit port: a wider load is that many reads of the same register, one per byte lane.
        const uint32_t port = 0x1F801800u | (a & 3);
        uint32_t v = 0;
        for (uint32_t i = 0; i < w; ++i) v |= (g_psx_devices.cdrom_read(port) & 0xFFu) << (8 * i);
        return v;
    }
    if (a == kGp0) return w == 4 ? g_psx_devices.gpu_read_gpuread() : open_read();
    // Narrow loads of GPUSTAT take their lanes of the status word.
    if (a >= kGp1 && a <= kGp1 + 3) return w == 4 ? g_psx_devices.gpu_read_gpustat() : g_psx_devices.gpu_read_gpustat() >> s;
    if (a >= 0x1F801820u && a <= 0x1F801827u) {
        if (w == 4) return (a == 0x1F801820u || a == 0x1F801824u) ? g_psx_devices.mdec_read(a) : open_read();
        return g_psx_devices.mdec_read(a & ~3u) >> s;
    }
    if (a >= 0x1F801C00u && a <= 0x1F801FFFu) {
        if (w == 1) return g_psx_devices.spu_read(a & ~1u) >> (8 * (a & 1)) & 0xFFu;
        return w == 4 ? g_psx_devices.spu_read(a) | uint32_t(g_psx_devices.spu_read(a + 2)) << 16 : g_psx_devices.spu_read(a);
    }
    if (a >= 0x1F802000u && a <= 0x1F802FFFu) {
        // Nothing drives the expansion bus: every byte reads as all ones.
        open_read();
        return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu);
    }
    return open_read();
}

// The SPU sits on a 16-bit bus and latches a halfword only when the low-byte strobe fires: a store
// of all four bytes is two halfword transactions; any other store is one, at the halfword holding
// its lowest enabled byte, and a one-byte store to an odd byte strobes only the high byte, which the
// SPU ignores. bus is the word the CPU drives, lanes the bytes it enables.
void spu_store(uint32_t word, uint32_t bus, uint32_t lanes) {
    if (lanes == 0xFu) {
        g_psx_devices.spu_write(word, static_cast<uint16_t>(bus));
        g_psx_devices.spu_write(word + 2, static_cast<uint16_t>(bus >> 16));
        return;
    }
    const uint32_t low = static_cast<uint32_t>(__builtin_ctz(lanes));
    if ((low & 1u) && (lanes & (lanes - 1)) == 0) return;
    const uint32_t half = low & 2u;
    g_psx_devices.spu_write(word + half, static_cast<uint16_t>(bus >> (8 * half)));
}

// The CD-ROM port is 8 bits wide: a wider store is one byte write per enabled lane, lowest first,
// all to the register of the lowest byte's address (so an index a store sets is its last byte's).
void cdrom_store(uint32_t bus, uint32_t lanes) {
    const uint32_t port = 0x1F801800u | (static_cast<uint32_t>(__builtin_ctz(lanes)) & 3u);
    for (uint32_t i = 0; i < 4; ++i)
        if (lanes & (1u << i)) g_psx_devices.cdrom_write(port, (bus >> (8 * i)) & 0xFFu);
}

// Stores of every width. For a narrow store v is the whole CPU register: the CPU drives it onto the
// data bus shifted into the addressed lanes, and a register on a wider bus takes the whole bus.
void decode_write(uint32_t a, uint32_t v, uint32_t w) {
    const uint32_t bus = w == 4 ? v : v << (8 * (a & 3));
    const uint32_t half = (w == 1 ? v << (8 * (a & 1)) : v) & 0xFFFFu;
    const uint32_t word = a & ~3u;
    if (a <= 0x1F80103Fu) {
        if (w == 4 && a > 0x1F80103Cu) return open_write();
        g_core_mem_ctrl[(word - 0x1F801000u) / 4] = bus;
        return;
    }
    if (a <= 0x1F80105Fu) {
        // A word store to a mode register stops there: its upper half reaches no control register.
        if (w == 4 && (a & 0xFu) == 8) return g_psx_devices.sio_write(a, v & 0xFFFFu);
        if (w == 4 && sio_half_pair(a)) {
            g_psx_devices.sio_write(a, v & 0xFFFFu);
            return g_psx_devices.sio_write(a + 2, v >> 16);
        }
        if (w == 4 || a <= 0x1F801047u) return g_psx_devices.sio_write(word, bus);
        return g_psx_devices.sio_write(a & ~1u, half);
    }
    if (a <= 0x1F80106Fu) {
        if (w == 4 ? a != 0x1F801060u : a > 0x1F801063u) return open_write();
        g_core_ram_size_reg = bus;
        return;
    }
    if (a <= 0x1F801073u) {
        if ((w == 4 && a != kIStat) || (w == 2 && a > 0x1F801072u)) return open_write();
        return istat_ack(bus, 0xFFFFFFFFu);
    }
    if (a <= 0x1F801077u) {
        if ((w == 4 && a != kIMask) || (w == 2 && a > 0x1F801076u)) return open_write();
        return interrupt_write_mask_masked(bus, 0xFFFFFFFFu, 8 * w);
    }
    if (a < 0x1F801080u) return open_write();
    if (a <= 0x1F8010FFu) return g_psx_devices.dma_write(word, bus);
    if (a <= 0x1F80112Fu) return g_psx_devices.timers_write(word, bus);
    if (a < 0x1F801800u) return open_write();
    if (a <= 0x1F80180Fu) return cdrom_store(bus, ((1u << w) - 1) << (a & 3));
    if (word == kGp0 || word == kGp1) {
        if (word == kGp1) return g_psx_devices.gpu_write_gp1(bus);
        g_psx_devices.gpu_set_gp0_source(gp0_source());
        return g_psx_devices.gpu_write_gp0(bus);
    }
    if (a >= 0x1F801820u && a <= 0x1F801827u) return g_psx_devices.mdec_write(word, bus);
    if (a >= 0x1F801C00u && a <= 0x1F801FFFu) return spu_store(word, bus, ((1u << w) - 1) << (a & 3));
    if (a >= 0x1F802000u && a <= 0x1F802FFFu) {
        if (w == 2) open_write();
        return;
    }
    open_write();
}

// A store of some of a word's bytes (SWL, SWR). On-die registers latch the whole bus word whatever
// the lanes; the SIO's halfword registers take it as the halfword or byte it covers.
void decode_write_lanes(uint32_t word, uint32_t bus, uint32_t lanes) {
    if (lanes == 0xFu) return decode_write(word, bus, 4);
    if (word >= 0x1F801800u && word <= 0x1F80180Fu) return cdrom_store(bus, lanes);
    if (word >= 0x1F801C00u && word <= 0x1F801FFFu) return spu_store(word, bus, lanes);
    if (word >= 0x1F801040u && word <= 0x1F80105Fu) {
        const uint32_t low = static_cast<uint32_t>(__builtin_ctz(lanes));
        if ((lanes & (lanes - 1)) == 0) return decode_write(word + low, bus >> (8 * low), 1);
        return decode_write(word + (low & 2u), bus >> (8 * (low & 2u)), 2);
    }
    decode_write(word, bus, 4);
}

uint32_t read_access(uint32_t phys, uint32_t w) {
    uint32_t v = 0;
    // One compare keeps the other registers' loads off the look-ahead (the root counters).
    if (phys - 0x1F801100u >= 0x30u || !read_ahead(phys, w, &v)) {
        const uint64_t waits = g_mmio_event_wait_reads;
        if (!begin_access(phys, w, true)) return 0;
        v = decode_read(phys, w);
        if (g_mmio_event_wait_reads != waits) s_wait_read_value = v;
    }
    if (w == 4 && drives_low_half_only(phys)) v = (v & 0xFFFFu) | (bus_at_read() & 0xFFFF0000u);
    note_bus_load(phys, w, v);
    g_debug_hooks.trace_mmio_read(phys, v, 8 * w);
    return v;
}

void write_access(uint32_t phys, uint32_t v, uint32_t w) {
    begin_access(phys, w, false);
    g_debug_hooks.trace_mmio_write(phys, w == 4 ? v : v & ((1u << (8 * w)) - 1), 8 * w);
    g_io_bus_word = w == 4 ? v : v << (8 * (phys & 3));
    decode_write(phys, v, w);
}

}  // namespace

// Expansion region 3 is a 16-bit bus with nothing on it: a load reads back what the last transfer
// left on the data lines. The low byte lane holds it; the high byte lane drifts up to ones once
// undriven, except in the first halfword of a word load, which comes right behind. A halfword load
// finds all eight high lines risen after a byte store, the lower seven after a wider transfer.
namespace {
// The halfword left on the lines; above it, a flag for a byte store having left it.
uint32_t s_exp3_half = 0;
constexpr uint32_t kExp3ByteStore = 0x10000u;
}  // namespace

uint32_t mmio_exp3_load(uint32_t phys, uint32_t w) {
    const uint32_t held = s_exp3_half & 0xFFFFu;
    const uint32_t drifted = 0xFF00u | (held & 0xFFu);
    uint32_t v;
    if (w == 4)
        v = drifted << 16 | held;
    else if (w == 2)
        v = (s_exp3_half & kExp3ByteStore) ? drifted : held | 0x7F00u;
    else
        v = (phys & 1) ? 0xFFu : s_exp3_half & 0xFFu;
    s_exp3_half = drifted;
    note_bus_load(phys, w, v);
    return v;
}

void mmio_reset_bus() {
    g_io_bus_word = 0;
    s_exp3_half = 0;
}

void mmio_bus_snapshot_write(uint8_t* out) {
    std::memcpy(out, &g_io_bus_word, 4);
    std::memcpy(out + 4, &s_exp3_half, 4);
}

void mmio_bus_snapshot_read(const uint8_t* in) {
    std::memcpy(&g_io_bus_word, in, 4);
    std::memcpy(&s_exp3_half, in + 4, 4);
}

// reg is the whole CPU register; a word store is two halfword transfers, the upper one last.
void mmio_exp3_store(uint32_t phys, uint32_t reg, uint32_t w) {
    const uint32_t bus = w == 4 ? reg : reg << (8 * (phys & 3));
    g_io_bus_word = bus;
    s_exp3_half = ((w == 4 || (phys & 2)) ? bus >> 16 : bus & 0xFFFFu) | (w == 1 ? kExp3ByteStore : 0u);
}

void mmio_write_lanes(uint32_t phys, uint32_t bus, uint32_t lanes) {
    begin_access(phys, 4, false);
    g_debug_hooks.trace_mmio_write(phys, bus, 32);
    g_io_bus_word = bus;
    decode_write_lanes(phys & ~3u, bus, lanes);
}

uint32_t mmio_read32(uint32_t phys) { return read_access(phys, 4); }
uint32_t mmio_read16(uint32_t phys) { return read_access(phys, 2); }
uint32_t mmio_read8(uint32_t phys) { return read_access(phys, 1); }
void mmio_write32(uint32_t phys, uint32_t value) { write_access(phys, value, 4); }
void mmio_write16(uint32_t phys, uint32_t value) { write_access(phys, value, 2); }
void mmio_write8(uint32_t phys, uint32_t value) { write_access(phys, value, 1); }

void interrupt_write_mask_masked(uint32_t value, uint32_t mask, uint32_t width_bits) {
    const uint32_t old = g_core_i_mask;
    const uint32_t now = (old ^ ((old ^ value) & mask)) & 0x7FFu;
    g_core_i_mask = now;
    ImaskTraceRecord& r = imask_trace[imask_trace_idx];
    r.old_mask = old;
    r.new_mask = now;
    r.func_addr = g_debug_current_func_addr;
    r.store_pc = g_debug_last_store_pc;
    r.width_bits = static_cast<uint8_t>(width_bits);
    r.bit7_on = (now & 0x80u) && !(old & 0x80u);
    r.bit7_off = (old & 0x80u) && !(now & 0x80u);
    r.in_exception = psx_get_in_exception() ? 1 : 0;
    imask_bit7_set_count += r.bit7_on;
    imask_bit7_clear_count += r.bit7_off;
    imask_trace_count++;
    imask_trace_idx = (imask_trace_idx + 1) % kImaskTraceSize;
    g_psx_devices.sio_card_handoff_on_imask(old, now);
    psx_irq_refresh_cause_ip2();
}

const ImaskTraceRecord* memory_get_imask_trace(uint32_t* out_index, uint32_t* out_total) {
    if (out_index) *out_index = imask_trace_idx;
    if (out_total) *out_total = imask_trace_count;
    return imask_trace;
}

uint32_t memory_get_imask_bit7_set_count() { return imask_bit7_set_count; }
uint32_t memory_get_imask_bit7_clear_count() { return imask_bit7_clear_count; }

bool mmio_wait_read_reads_the_same() {
    const uint32_t a = s_wait_read_phys;
    // The word itself is compared: the events since the load may have ended the transfer.
    return s_wait_read_width == 4 && a >= 0x1F801080u && a <= 0x1F8010EFu && (a & 0xCu) == 8 &&
           g_psx_devices.dma_read_ahead(a, nullptr) && g_psx_devices.dma_control_word(a) == s_wait_read_value;
}

uint32_t mmio_wait_read_value() { return s_wait_read_value; }
