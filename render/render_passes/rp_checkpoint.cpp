// The checkpoint a render pass is rolled back to, and the machine-state hash verify mode compares
// before and after a pass.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codegen/overlay_loader.h"
#include "mods/function_hooks.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_dispatch.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/dma_context.h"
#include "psx/exceptions.h"
#include "psx/gpu.h"
#include "psx/gte.h"
#include "psx/icache.h"
#include "psx/interrupts.h"
#include "psx/kernel_bless.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/overlay_hooks.h"
#include "psx/precise_slicing.h"
#include "psx/render_pass_journal.h"
#include "psx/sio.h"
#include "psx/spu.h"
#include "psx/timers.h"
#include "psx/video_timing.h"
#include "render/render_passes/rp_internal.h"

namespace {

// Twelve bytes of halfwords followed by 36 bytes of words leave no padding, which matters because
// state_hash feeds the struct to the hash as raw bytes.
struct Timers {
    uint16_t counts[3], targets[3];
    uint32_t modes[3], toggles[3], fracs[3];
};

// Field order matters from call_unit_depth on: checkpoint_save clears everything from that field
// to the end of the struct with one memset. The large buffers for RAM and DMA live outside, in
// s_ram_copy and s_dma_copy.
struct RenderPassCheckpoint {
    CPUState cpu;
    uint8_t scratchpad[1024];
    // The whole cache line state, not only the tags: a tag put back over data the pass refilled
    // would run the pass's instruction at the restored address.
    uint32_t icache_tags[1024], icache_data[1024];
    uint8_t icache_held[1024];
    uint32_t i_stat, i_mask, cycles_since_vblank;
    Timers timers;
    uint64_t guest_store_count, mmio_access_count;
    uint32_t last_store_pc, current_function;
    int32_t dispatch_depth;
    uint32_t call_bail;
    uint32_t dma_snapshot_size, ram_bytes;
    // First field of the block that checkpoint_save zeroes. A field moved above this one is no
    // longer cleared before it is filled.
    int32_t call_unit_depth, dma_exec_depth, dma_channel, host_store_depth;
    uint32_t dma_madr, dma_bcr, dma_initiator_pc, interp_active, exec_phase, precise_mode, safe_resume_pc;
    uint32_t load_delay[4];
    int32_t native_depth;
    uint32_t native_in_progress;
    void (*flush_hook)();
    ModHookContext mod_entry_context;
    uint32_t host_call_depth;
    GteRenderPose render_pose;
    uint32_t guest_span[2];
};

// There is one checkpoint, so a new save overwrites the last and saves cannot nest.
RenderPassCheckpoint s_ck;
// These buffers grow but never shrink, so their size() can exceed what the last save stored. The
// valid lengths are s_ck.ram_bytes and s_ck.dma_snapshot_size.
std::vector<uint8_t> s_ram_copy, s_dma_copy;

// The multiplier is the 64-bit FNV prime. The hashes are only compared with each other.
constexpr uint64_t kHashStart = 0x14650FB0739D0383ull, kHashPrime = 0x100000001B3ull;

struct Hash {
    uint64_t h = kHashStart;
    void word(uint64_t w) { h = (h ^ w) * kHashPrime; }
    // Takes eight bytes per step in host byte order and the tail one byte per step: 12 bytes make
    // one full word and four single bytes. The result therefore differs from plain bytewise
    // FNV-1a. The memcpy allows data that is not aligned to eight bytes.
    void bytes(const void* data, size_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, p + i, 8);
            word(w);
        }
        for (; i < n; i++) word(p[i]);
    }
    // Four steps, lowest byte first, so the result does not depend on the host's byte order.
    void le32(uint32_t v) {
        for (int i = 0; i < 4; i++) word((v >> (8 * i)) & 0xFF);
    }
};

void timers_save(Timers* t) { timers_get_snapshot(t->counts, t->modes, t->targets, t->toggles, t->fracs); }

// Serialises a device into a temporary buffer and hashes that. A device that reports no bytes or
// more than 64 MiB, or whose buffer cannot be allocated, adds nothing to the hash.
template <typename Size, typename Write>
void hash_device(Hash* h, Size size, Write write) {
    const uint64_t n = uint64_t(size());
    if (n == 0 || n > (64u << 20)) return;
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(n);
    } catch (...) {
        return;
    }
    write(buffer.data());
    h->bytes(buffer.data(), n);
}

}  // namespace

// Everything that can fail comes first: growing the two buffers, then the GPU's own save. s_ck is
// written only after those succeed, so an early return leaves its old contents in place.
const char* checkpoint_save(const CPUState* cpu) {
    const uint32_t ram_bytes = memory_get_ram_bytes();
    if (s_ram_copy.size() < ram_bytes) {
        try {
            s_ram_copy.resize(ram_bytes);
        } catch (...) {
            return "checkpoint_ram";
        }
    }
    const uint32_t dma_bytes = dma_snapshot_bytes();
    if (s_dma_copy.size() < dma_bytes) {
        try {
            s_dma_copy.resize(dma_bytes);
        } catch (...) {
            return "checkpoint_dma";
        }
    }
    if (!gpu_pass_checkpoint_save()) return "checkpoint_gpu";
    s_ck.cpu = *cpu;
    s_ck.ram_bytes = ram_bytes;
    std::memcpy(s_ram_copy.data(), memory_get_ram_ptr(), ram_bytes);
    std::memcpy(s_ck.scratchpad, memory_get_scratchpad_ptr(), sizeof s_ck.scratchpad);
    std::memcpy(s_ck.icache_tags, g_psx_icache_tv, sizeof s_ck.icache_tags);
    std::memcpy(s_ck.icache_data, g_psx_icache_data, sizeof s_ck.icache_data);
    std::memcpy(s_ck.icache_held, g_psx_icache_held, sizeof s_ck.icache_held);
    s_ck.i_stat = interrupts_get_i_stat();
    s_ck.i_mask = interrupts_get_i_mask();
    s_ck.cycles_since_vblank = interrupts_get_cycles_since_vblank();
    timers_save(&s_ck.timers);
    // The size is kept with the checkpoint because checkpoint_restore must pass the length of this
    // snapshot, not that of the possibly larger buffer.
    s_ck.dma_snapshot_size = dma_bytes;
    dma_snapshot_write(s_dma_copy.data());
    s_ck.guest_store_count = g_guest_store_count;
    s_ck.mmio_access_count = g_mmio_access_count;
    s_ck.last_store_pc = g_debug_last_store_pc;
    s_ck.current_function = g_debug_current_func_addr;
    s_ck.dispatch_depth = g_psx_dispatch_depth;
    s_ck.call_bail = g_psx_call_bail;
    // The length is the struct's size minus the offset of call_unit_depth, so padding and any
    // field not set below start as zero. It must run before the assignments that follow, or it
    // would wipe them.
    std::memset(&s_ck.call_unit_depth, 0,
                sizeof s_ck - (reinterpret_cast<uint8_t*>(&s_ck.call_unit_depth) - reinterpret_cast<uint8_t*>(&s_ck)));
    s_ck.call_unit_depth = g_call_unit_depth;
    s_ck.dma_exec_depth = g_dma_exec_depth;
    s_ck.dma_channel = g_dma_cur_ch;
    s_ck.host_store_depth = g_host_store_depth;
    s_ck.dma_madr = g_dma_cur_madr;
    s_ck.dma_bcr = g_dma_cur_bcr;
    s_ck.dma_initiator_pc = g_dma_initiator_pc;
    s_ck.interp_active = g_dirty_interp_active;
    s_ck.exec_phase = g_exec_phase;
    s_ck.precise_mode = g_precise_mode;
    s_ck.safe_resume_pc = g_dirty_safe_resume_pc;
    dirty_ram_ld_delay_save(s_ck.load_delay);
    overlay_loader_native_nesting(&s_ck.native_depth, &s_ck.native_in_progress);
    s_ck.flush_hook = g_overlay_flush_pending_cycles;
    mod_runtime_function_entry_context_save(&s_ck.mod_entry_context);
    s_ck.host_call_depth = psx_snapshot_host_call_depth();
    gte_render_pose_get(&s_ck.render_pose);
    dirty_ram_span_get(&s_ck.guest_span[0], &s_ck.guest_span[1]);
    // Opens the precision state's own checkpoint. The last call of checkpoint_restore rolls it
    // back.
    gte_precision_checkpoint_begin();
    return nullptr;
}

// Puts devices back first, then memory, the instruction cache, the CPU and finally the counters
// and host nesting values. Nothing here clears the checkpoint, as the later eyes of a stereo pair
// go back to the one the first eye took.
void checkpoint_restore(CPUState* cpu) {
    gpu_pass_checkpoint_restore();
    dma_snapshot_read(s_dma_copy.data(), s_ck.dma_snapshot_size);
    const Timers& t = s_ck.timers;
    timers_set_snapshot(t.counts, t.modes, t.targets, t.toggles, t.fracs);
    interrupts_set_cycles_since_vblank(s_ck.cycles_since_vblank);
    interrupts_set_i_stat_mask(s_ck.i_stat, s_ck.i_mask);
    std::memcpy(memory_get_ram_ptr(), s_ram_copy.data(), s_ck.ram_bytes);
    // The memcpy above bypasses the normal store path, so the code that tracks changes to RAM has
    // to be told about the rewrite explicitly, here and in the next call.
    psx_kernel_bless_note_range(0, s_ck.ram_bytes);
    dirty_ram_note_ram_rewritten();
    std::memcpy(memory_get_scratchpad_ptr(), s_ck.scratchpad, sizeof s_ck.scratchpad);
    std::memcpy(g_psx_icache_tv, s_ck.icache_tags, sizeof s_ck.icache_tags);
    // The tags were replaced by a plain copy. Advancing the generation marks them as changed for
    // whoever compares it, and it is moved forward rather than put back to an earlier value.
    ++g_psx_icache_tag_gen;
    std::memcpy(g_psx_icache_data, s_ck.icache_data, sizeof s_ck.icache_data);
    std::memcpy(g_psx_icache_held, s_ck.icache_held, sizeof s_ck.icache_held);
    *cpu = s_ck.cpu;
    // Has to follow both the interrupt registers and the CPU copy: the assignment above overwrites
    // the whole CPU state, including whatever an earlier refresh had put there.
    psx_irq_refresh_cause_ip2();
    // The counters are assigned after the device and memory calls, so anything those calls added
    // to them does not remain.
    g_guest_store_count = s_ck.guest_store_count;
    g_mmio_access_count = s_ck.mmio_access_count;
    g_debug_last_store_pc = s_ck.last_store_pc;
    g_debug_current_func_addr = s_ck.current_function;
    g_psx_dispatch_depth = s_ck.dispatch_depth;
    g_psx_call_bail = s_ck.call_bail;
    g_call_unit_depth = s_ck.call_unit_depth;
    g_dma_exec_depth = s_ck.dma_exec_depth;
    g_host_store_depth = s_ck.host_store_depth;
    g_dma_cur_ch = s_ck.dma_channel;
    g_dma_cur_madr = s_ck.dma_madr;
    g_dma_cur_bcr = s_ck.dma_bcr;
    g_dma_initiator_pc = s_ck.dma_initiator_pc;
    g_dirty_interp_active = s_ck.interp_active;
    g_exec_phase = s_ck.exec_phase;
    g_precise_mode = s_ck.precise_mode;
    g_dirty_safe_resume_pc = s_ck.safe_resume_pc;
    dirty_ram_ld_delay_restore(s_ck.load_delay);
    overlay_loader_set_native_nesting(s_ck.native_depth, s_ck.native_in_progress);
    g_overlay_flush_pending_cycles = s_ck.flush_hook;
    mod_runtime_function_entry_context_restore(&s_ck.mod_entry_context);
    psx_snapshot_host_call_restore(s_ck.host_call_depth);
    gte_render_pose_set(&s_ck.render_pose);
    dirty_ram_span_set(s_ck.guest_span[0], s_ck.guest_span[1]);
    render_pass_mod_arenas_rollback();
    gte_precision_checkpoint_rollback();
}

// Both sides of a comparison must feed the same items in the same order, since each step depends
// on the one before. Host nesting depths are not part of the hash; checkpoint_nesting_diff
// compares those.
uint64_t state_hash(const CPUState* cpu) {
    Hash h;
    h.bytes(cpu->gpr, sizeof cpu->gpr);
    h.bytes(&cpu->hi, 4);
    h.bytes(&cpu->lo, 4);
    h.bytes(cpu->cop0, sizeof cpu->cop0);
    // The GTE registers are hashed as the 32 data and 32 control words the conversion yields, not
    // as CPUState stores them.
    uint32_t gte_data[32], gte_ctrl[32];
    gte_registers_to_words(cpu, gte_data, gte_ctrl);
    h.bytes(gte_data, sizeof gte_data);
    h.bytes(gte_ctrl, sizeof gte_ctrl);
    h.bytes(memory_get_ram_ptr(), memory_get_ram_bytes());
    h.bytes(memory_get_scratchpad_ptr(), 1024);
    h.word(render_pass_mod_arenas_hash());
    h.bytes(g_psx_icache_tv, sizeof g_psx_icache_tv);
    h.le32(interrupts_get_i_stat());
    h.le32(interrupts_get_i_mask());
    h.le32(interrupts_get_cycles_since_vblank());
    h.word(psx_cycle_count);
    uint8_t scale[12];
    psx_guest_cycle_scale_snapshot(scale);
    h.bytes(scale, sizeof scale);
    Timers t{};
    timers_save(&t);
    h.bytes(&t, sizeof t);
    // The DMA state joins the hash only once a save has sized the copy buffer, so two hashes are
    // comparable only if both were taken after a first save.
    if (!s_dma_copy.empty()) hash_device(&h, dma_snapshot_bytes, dma_snapshot_write);
    h.word(gpu_pass_state_hash());
    hash_device(&h, cdrom_snapshot_bytes, cdrom_snapshot_write);
    hash_device(&h, spu_snapshot_bytes, spu_snapshot_write);
    hash_device(&h, sio_snapshot_bytes, sio_snapshot_write);
    hash_device(&h, mdec_snapshot_bytes, mdec_snapshot_write);
    return h.h;
}

namespace {

// Builds the item list in a buffer the caller owns. The caller must have put a terminator in
// out[0]; used counts the text without its terminator.
struct Detail {
    char* out;
    unsigned size;
    unsigned used = 0;
    void add(const char* item) {
        const unsigned sep = used ? 2 : 0;
        const unsigned n = unsigned(std::strlen(item));
        // An item that does not fit whole is dropped and the list stays terminated. With "call
        // unit +1" present, adding "DMA depth -1" needs 12 + 2 + 12 + 1 = 27 bytes; with 26 it is
        // left out, though a shorter later item may still fit.
        if (used + sep + n + 1 > size) return;
        if (sep) std::memcpy(out + used, ", ", 2);
        std::memcpy(out + used + sep, item, n + 1);
        used += sep + n;
    }
};

}  // namespace

void checkpoint_nesting_diff(char* out, unsigned size, int32_t saved_defer, int verify) {
    if (!out || size == 0) return;
    out[0] = 0;
    Detail d{out, size};
    char item[64];
    // The sign shows the direction: a live depth of 3 against a saved 1 gives "+2", a level
    // entered and not left.
    auto diff = [&](const char* name, int64_t live, int64_t saved) {
        if (live == saved) return;
        std::snprintf(item, sizeof item, "%s %+lld", name, static_cast<long long>(live - saved));
        d.add(item);
    };
    // The deferral is compared with the caller's value, not with s_ck, and whatever verify is. A
    // caller that wants it ignored passes the live value, as checkpoint_nesting_balanced does.
    diff("cycle deferral", g_psx_cyc_bb_defer, saved_defer);
    diff("call unit", g_call_unit_depth, s_ck.call_unit_depth);
    int32_t depth = 0;
    uint32_t in_progress = 0;
    overlay_loader_native_nesting(&depth, &in_progress);
    diff("shard stack", depth, s_ck.native_depth);
    if (g_overlay_flush_pending_cycles != s_ck.flush_hook) d.add("shard cycle hook");
    diff("DMA depth", g_dma_exec_depth, s_ck.dma_exec_depth);
    diff("host store depth", g_host_store_depth, s_ck.host_store_depth);
    if (g_dirty_interp_active != s_ck.interp_active) d.add("interpreter flag");
    if (g_precise_mode != s_ck.precise_mode) d.add("precise flag");
    if (g_exec_phase != s_ck.exec_phase) {
        std::snprintf(item, sizeof item, "exec phase %u->%u", g_exec_phase, s_ck.exec_phase);
        d.add(item);
    }
    uint32_t load[4];
    dirty_ram_ld_delay_save(load);
    // Only the last of the four words decides whether this is reported.
    if (!verify && load[3] != s_ck.load_delay[3]) d.add("pending load");
    ModHookContext mod{};
    mod_runtime_function_entry_context_save(&mod);
    diff("mod entries", mod.function_entry_depth, s_ck.mod_entry_context.function_entry_depth);
    if (mod.plugin != s_ck.mod_entry_context.plugin) d.add("mod owner");
    if (mod.cpu != s_ck.mod_entry_context.cpu || mod.finish_requested != s_ck.mod_entry_context.finish_requested)
        d.add("mod completion context");
    const uint32_t host_depth = psx_snapshot_host_call_depth();
    if (host_depth != s_ck.host_call_depth) {
        std::snprintf(item, sizeof item, "host adapter depth %u->%u", s_ck.host_call_depth, host_depth);
        d.add(item);
    }
    uint32_t lo = 0, hi = 0;
    dirty_ram_span_get(&lo, &hi);
    // The end of the span is compared in both modes, its start only with verify.
    if (hi != s_ck.guest_span[1] || (verify && lo != s_ck.guest_span[0])) d.add("guest span");
}

// The items are all shorter than the buffer, so the first difference always fits and an empty
// string means that nothing differed.
int checkpoint_nesting_balanced() {
    char detail[256];
    checkpoint_nesting_diff(detail, sizeof detail, g_psx_cyc_bb_defer, 1);
    return detail[0] == 0;
}
