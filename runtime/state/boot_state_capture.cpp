// Capture side of the machine-state container (see psx/boot_state.h): the header, every section in
// the written order, the sinks (file, growing buffer, raw buffer with in-place payloads) and the
// VRAM mirror that lets frequent raw captures copy only the rows drawn since the last one.
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "mods/mod_snapshot.h"
#include "platform/atomic_file.h"
#include "platform/log.h"
#include "psx/boot_state.h"
#include "psx/cdrom.h"
#include "psx/code_guard.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/cycle_scale.h"
#include "psx/debug_hooks.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/gpu_renderer.h"
#include "psx/gpu_vram_dirty.h"
#include "psx/gte.h"
#include "psx/guest_scheduler.h"
#include "psx/icache.h"
#include "psx/input_route.h"
#include "psx/interrupts.h"
#include "psx/mdec.h"
#include "psx/memory.h"
#include "psx/mmio.h"
#include "psx/mod_arenas.h"
#include "psx/precise_slicing.h"
#include "psx/reference_raster.h"
#include "psx/sio.h"
#include "psx/source_gpu_runtime.h"
#include "psx/spu.h"
#include "psx/switches.h"
#include "psx/timers.h"
#include "psx/video_timing.h"
#include "runtime/state/boot_state_sections.h"

namespace {

// 1024 pixels by 512 rows at two bytes each gives 1048576 bytes, and one row is 2048 bytes.
constexpr uint32_t kVramBytes = 1024u * 512u * 2u;
constexpr uint32_t kVramRowBytes = 2048;
// Raw buffers grow in steps of this many bytes, because their size is worked out beforehand and
// little slack is needed. Other memory buffers start at kFirstCapacity and double.
constexpr uint64_t kRawGrowth = 65536;
constexpr uint64_t kFirstCapacity = 262144;
// Fixed payload sizes, used both by presize and by the section writers, so the two must change
// together. The 240 raster bytes are split at offset 80 between the interrupt part and the GPU
// part.
constexpr uint32_t kRasterBytes = 240, kServiceBytes = 384, kTimersSourceBytes = 60, kIrqTimingBytes = 64;

// ---- VRAM mirror ----
uint16_t s_vram_mirror[1024 * 512];
// Zero means the mirror can't be trusted as a base, so the next tracked raw capture copies all 512
// rows whatever the dirty mask says.
int s_vram_mirror_valid = 0;
uint32_t s_last_vram_dirty_rows = 512;
int s_last_vram_incremental = 0;

// ---- one-shot boot-state capture ----
char s_capture_path[512] = {0};
// Kept from boot_state_set_capture until the trigger fires, then passed on unchanged as the third
// and fourth words of the header.
uint32_t s_capture_checksum = 0, s_capture_entry_pc = 0;

// ---- sinks ----
uint64_t round_up(uint64_t n, uint64_t unit) { return (n + unit - 1) / unit * unit; }

// Makes room for need bytes in total, not need more bytes. From an empty buffer, a need of 70000
// gives 131072 when raw, while a need of 300000 gives 524288 otherwise (262144 doubled once). On
// failure data and capacity keep their old values, so the owner still has a valid block to free.
bool grow_to(BootStateStream* s, uint64_t need) {
    if (need <= s->capacity) return true;
    uint64_t cap;
    if (s->raw) {
        cap = round_up(need, kRawGrowth);
    } else {
        cap = s->capacity ? s->capacity : kFirstCapacity;
        while (cap < need) {
            // Doubling past half the 64-bit range would wrap to a small number and the loop might
            // never end.
            if (cap > (~uint64_t(0)) / 2) return false;
            cap *= 2;
        }
    }
    // Where size_t is narrower than 64 bits, the cast below would cut the size and realloc would
    // return a block that is too small.
    if (cap > SIZE_MAX) return false;
    // realloc may move the block, so pointers into the old buffer, including payload pointers from
    // bs_raw_payload, are dead after any growth.
    void* p = std::realloc(s->data, size_t(cap));
    if (!p) return false;
    s->data = static_cast<uint8_t*>(p);
    s->capacity = cap;
    return true;
}

// Appends to the file if there is one, otherwise to the memory buffer. size advances only after
// the whole write has succeeded, and in file mode it merely counts bytes, since data isn't used.
bool bs_write(BootStateStream* s, const void* bytes, uint64_t n) {
    if (n == 0) return true;
    if (s->file) {
        if (std::fwrite(bytes, 1, size_t(n), s->file) != size_t(n)) return false;
        s->size += n;
        return true;
    }
    // The first test catches a 64-bit wrap of the new size, which grow_to would otherwise take for
    // a small request that already fits.
    if (s->size + n < s->size || !grow_to(s, s->size + n)) return false;
    std::memcpy(s->data + s->size, bytes, size_t(n));
    s->size += n;
    return true;
}

// A section header is 16 bytes: id, encoding (0 stored, 1 compressed) and the payload length as it
// sits in the output. The length is masked to 40 bits, so the top three bytes of its field are
// zero.
bool write_header(BootStateStream* s, uint32_t id, uint32_t encoding, uint64_t length) {
    uint8_t h[16];
    const uint64_t len40 = length & 0xFFFFFFFFFFull;
    std::memcpy(h, &id, 4);
    std::memcpy(h + 4, &encoding, 4);
    std::memcpy(h + 8, &len40, 8);
    return bs_write(s, h, 16);
}

// Reserves a stored section of n bytes in a memory sink; the payload pointer, or null.
uint8_t* bs_raw_payload(BootStateStream* s, uint32_t id, uint64_t n) {
    // Room for header and payload is made in one go, so write_header can't move the buffer. The
    // returned pointer is good only until the next growth, and the caller has to fill all n bytes
    // because size already counts them.
    if (s->size + 16 + n < s->size || !grow_to(s, s->size + 16 + n)) return nullptr;
    if (!write_header(s, id, 0, n)) return nullptr;
    uint8_t* payload = s->data + s->size;
    s->size += n;
    return payload;
}

// Compresses payloads of 256 bytes or more unless the stream is raw. If the scratch allocation or
// zlib fails, nothing has been written yet, so the section can still go out stored.
bool write_section(BootStateStream* s, uint32_t id, const void* bytes, uint64_t length) {
    if (!s->raw && length >= 256 && length <= 0xFFFFFFFFull) {
        const uLong bound = compressBound(uLong(length));
        uint8_t* packed = static_cast<uint8_t*>(std::malloc(size_t(bound) + 4));
        if (packed) {
            const uint32_t inflated = uint32_t(length);
            // A compressed payload starts with its inflated size in four bytes, followed by the
            // zlib stream. The header length covers both: 1000 compressed bytes are recorded as
            // 1004.
            std::memcpy(packed, &inflated, 4);
            uLongf out = bound;
            // Level 1 is zlib's fastest compressing level. out enters as the room available and
            // comes back as the bytes used.
            if (compress2(packed + 4, &out, static_cast<const Bytef*>(bytes), uLong(length), 1) == Z_OK) {
                // Once the header is out there is no way back to the stored form, so a failed
                // write here fails the section.
                const bool ok = write_header(s, id, 1, uint64_t(out) + 4) && bs_write(s, packed, uint64_t(out) + 4);
                std::free(packed);
                return ok;
            }
            std::free(packed);
        }
    }
    return write_header(s, id, 0, length) && bs_write(s, bytes, length);
}

// A device's section: written in place in a raw memory sink, else through a temporary buffer.
template <class Bytes, class Write>
bool write_module_section(BootStateStream* s, uint32_t id, Bytes bytes_fn, Write write_fn) {
    // The size is asked for once and used for both the reservation and the header, so write_fn
    // must produce exactly that many bytes.
    const uint64_t n = bytes_fn();
    if (s->raw && !s->file) {
        uint8_t* payload = bs_raw_payload(s, id, n);
        if (!payload) return false;
        // If the writer fails here, its header and reserved bytes stay in the buffer. That is
        // harmless only because the failure travels up and the whole capture is reported as
        // failed.
        return write_fn(payload);
    }
    // malloc(0) may return null, which would look like a lack of memory, so an empty section still
    // asks for one byte.
    uint8_t* tmp = static_cast<uint8_t*>(std::malloc(size_t(n ? n : 1)));
    if (!tmp) return false;
    const bool ok = write_fn(tmp) && write_section(s, id, tmp, n);
    std::free(tmp);
    return ok;
}

// ---- the machine's own sections ----
uint32_t fnv1a(const char* text) {
    uint32_t h = 0x811C9DC5u;
    // Each byte is XORed in before the multiply, which is the FNV-1a order. Reading through
    // unsigned char keeps bytes of 0x80 and above from being sign-extended into the upper bits.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) h = (h ^ *p) * 16777619u;
    return h;
}

const char* pad_command_model() {
    const std::string& v = psx_switches().sio.pad_command_model;
    // An unset model becomes null so that the layout cookie skips it altogether, instead of mixing
    // in the hash of an empty text.
    return v.empty() ? nullptr : v.c_str();
}

// Works on a copy, so the pc swapped in for the checkpoint never reaches the running CPU. The GTE
// registers are turned into plain words, and armed records whether a load was still pending.
bool write_cpu(BootStateStream* s, const CPUState* cpu) {
    BootStateCpuRecord r{};
    r.cpu = *cpu;
    r.cpu.pc = dirty_ram_checkpoint_pc(cpu->pc);
    gte_registers_to_words(cpu, r.gte_data, r.gte_ctrl);
    r.armed = cpu->ld_pend_reg ? 1u : 0u;
    uint8_t buf[kBootStateCpuBytes];
    StateSection io = StateSection::writing(buf, sizeof buf);
    boot_state_cpu_fields(io, r);
    // The field list must fill the record exactly. A field added without changing
    // kBootStateCpuBytes stops the capture here instead of shifting what a reader finds.
    if (!io.ok() || io.offset() != kBootStateCpuBytes) return false;
    return write_section(s, BS_SEC_CPU, buf, sizeof buf);
}

// For small records written field by field through a 64-byte stack buffer. The section length is
// whatever offset the fields reached; the largest user is the timers record, counted as 48 bytes
// in presize.
template <class R, class Fields>
bool write_record(BootStateStream* s, uint32_t id, R& r, Fields fields) {
    uint8_t buf[64];
    StateSection io = StateSection::writing(buf, sizeof buf);
    fields(io, r);
    return io.ok() && write_section(s, id, buf, io.offset());
}

bool write_memory(BootStateStream* s, uint32_t id, const uint8_t* bytes, uint64_t n) {
    // A null pointer is an error only when bytes are expected. With n equal to zero an empty
    // section is still written, which keeps the section count right.
    if (!bytes && n) return false;
    if (s->raw && !s->file) {
        uint8_t* payload = bs_raw_payload(s, id, n);
        if (!payload) return false;
        if (n) std::memcpy(payload, bytes, size_t(n));
        return true;
    }
    return write_section(s, id, bytes, n);
}

// Brings the mirror level with VRAM by the cheapest valid route and records how it did so. The
// caller clears the dirty rows afterwards; this function only reads them.
void refresh_mirror() {
    s_last_vram_dirty_rows = uint32_t(gpu_vram_dirty_row_count());
    const uint16_t* vram = gpu_get_vram();
    // Without a directly readable VRAM array the pixels come from the renderer, and the whole
    // image is fetched regardless of the mask.
    if (!vram) {
        gr_vram_transfer_out(0, 0, 1024, 512, s_vram_mirror);
        s_vram_mirror_valid = 1;
        s_last_vram_incremental = 0;
        s_last_vram_dirty_rows = 512;
        return;
    }
    // With all 512 rows dirty, one block copy replaces the row walk. With an invalid mirror the
    // copy is also full, yet the row count keeps its real value, so a count of 3 may come with
    // incremental 0.
    if (!s_vram_mirror_valid || s_last_vram_dirty_rows > 511) {
        std::memcpy(s_vram_mirror, vram, kVramBytes);
        s_vram_mirror_valid = 1;
        s_last_vram_incremental = 0;
    } else if (s_last_vram_dirty_rows == 0) {
        // Nothing was drawn since the last capture, so the mirror is already right and no pixels
        // move.
        s_last_vram_incremental = 1;
    } else {
        const uint64_t* mask = gpu_vram_dirty_mask();
        // One bit per row in 64-bit words: row 70 is bit 6 of word 1, and its pixels start at
        // element 71680 of both arrays.
        for (uint32_t r = 0; r < 512; ++r)
            if (mask[r / 64] & (uint64_t(1) << (r % 64)))
                std::memcpy(s_vram_mirror + r * 1024u, vram + r * 1024u, kVramRowBytes);
        s_last_vram_incremental = 1;
    }
    // Optional cross-check: reads VRAM back through the renderer and compares it with the mirror.
    // On a mismatch the read-back wins and the capture is reported as a full one. If the check
    // buffer can't be allocated, the check is skipped.
    if (gpu_vram_dirty_verify_enabled()) {
        uint16_t* check = static_cast<uint16_t*>(std::malloc(kVramBytes));
        if (check) {
            gr_vram_transfer_out(0, 0, 1024, 512, check);
            if (std::memcmp(check, s_vram_mirror, kVramBytes) != 0) {
                platform::log_raw(
                    "kestrivel: VRAM dirty VERIFY FAIL dirty_rows=%u incr=%d \xE2\x80\x94 forcing full mirror\n",
                    s_last_vram_dirty_rows, s_last_vram_incremental);
                std::memcpy(s_vram_mirror, check, kVramBytes);
                s_last_vram_dirty_rows = 512;
                s_last_vram_incremental = 0;
            }
            std::free(check);
        }
    }
}

bool write_vram(BootStateStream* s) {
    // Only raw captures use the mirror and clear the mask. Other captures leave both alone, so one
    // taken in between can't make a later incremental copy miss rows.
    if (s->raw && gpu_vram_dirty_tracking()) {
        refresh_mirror();
        // Clearing before the write is right even if the write fails: the mirror already holds
        // those rows, and the mask means rows drawn since the mirror was refreshed.
        gpu_vram_dirty_clear();
        return write_memory(s, BS_SEC_VRAM, reinterpret_cast<const uint8_t*>(s_vram_mirror), kVramBytes);
    }
    s_last_vram_incremental = 0;
    s_last_vram_dirty_rows = 512;
    // The renderer writes 16-bit pixels, so the payload has to start at an even offset. The
    // 16-byte header keeps the parity of size; an odd size takes the temporary buffer below.
    if (s->raw && !s->file && (s->size & 1) == 0) {
        uint8_t* payload = bs_raw_payload(s, BS_SEC_VRAM, kVramBytes);
        if (!payload) return false;
        gr_vram_transfer_out(0, 0, 1024, 512, reinterpret_cast<uint16_t*>(payload));
        return true;
    }
    uint16_t* tmp = static_cast<uint16_t*>(std::malloc(kVramBytes));
    if (!tmp) return false;
    gr_vram_transfer_out(0, 0, 1024, 512, tmp);
    const bool ok = write_section(s, BS_SEC_VRAM, tmp, kVramBytes);
    std::free(tmp);
    return ok;
}

bool write_dirty_pages(BootStateStream* s) {
    const uint32_t count = dirty_ram_get_bitmap_word_count();
    auto fill = [count](uint8_t* out) {
        StateSection io = StateSection::writing(out, 4 * count);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t w = dirty_ram_get_bitmap_word(i);
            io.field(w);
            if (!io.ok()) return false;
        }
        return true;
    };
    return write_module_section(
        s, BS_SEC_DIRTY_PAGES, [count] { return uint64_t(4) * count; }, fill);
}

// What the sections add up to, for the one allocation of a raw capture.
bool presize(uint64_t* total, uint32_t blob_size) {
    // Every add here needs the same condition as its section in write_sections. Too small a sum
    // isn't fatal, as grow_to still extends the buffer, but it costs another realloc and possibly
    // a copy of the whole capture.
    uint64_t sum = kBootStateHeaderBytes;
    // Adds one payload with its 16-byte header and reports false if the sum wrapped past 64 bits.
    auto add = [&sum](uint64_t payload) {
        const uint64_t before = sum;
        sum += payload + 16;
        return sum >= before;
    };
    bool ok = add(kBootStateCpuBytes) && add(memory_get_ram_bytes()) && add(kDirtyRamCheckpointBytes) && add(16) &&
              add(memory_control_snapshot_bytes()) && add(1024) && add(12) && add(48) && add(8) &&
              add(gpu_snapshot_bytes()) && add(kVramBytes) && add(uint64_t(spu_snapshot_bytes())) &&
              add(uint64_t(spu_get_ram_bytes())) && add(cdrom_snapshot_bytes()) && add(dma_snapshot_bytes()) &&
              add(sio_snapshot_bytes()) && add(mdec_snapshot_bytes()) && add(psx_icache_snapshot_bytes()) &&
              add(uint64_t(4) * dirty_ram_get_bitmap_word_count()) && add(4) &&
              add(uint64_t(spu_cd_snapshot_bytes())) && add(kIrqTimingBytes) && add(kMmioBusSnapshotBytes) &&
              add(kGpuDrawTimingSnapshotBytes) && add(kDmaTimingSnapshotBytes) && add(kGpuClutCacheSnapshotBytes);
    if (ok && psx_mod_memory_snapshot_bytes()) ok = add(psx_mod_memory_snapshot_bytes());
    if (ok && psx_guest_cycle_scale_config() != 1) ok = add(12);
    if (ok && boot_state_raster_section_active()) ok = add(kRasterBytes);
    if (ok && source_gpu_runtime_active()) ok = add(kServiceBytes);
    if (ok && timers_source_active()) ok = add(kTimersSourceBytes);
    if (ok && dma_src_active()) ok = add(dma_src_wire_bytes());
    if (ok && psx_console_bus_enabled()) ok = add(kPsxConsoleBusSnapshotBytes);
    if (ok && input_route_session_position_bytes()) ok = add(input_route_session_position_bytes());
    if (ok && blob_size) ok = add(blob_size);
    *total = sum;
    return ok;
}

// Stops at the first failure and leaves a partial stream, which the callers discard or report as
// size zero. The conditions on optional sections must match the count made in boot_state_save_to,
// or the header would promise a different number of sections.
bool write_sections(BootStateStream* s, const CPUState* cpu, const uint8_t* blob, uint32_t blob_size) {
    if (!write_cpu(s, cpu)) return false;
    if (!write_memory(s, BS_SEC_RAM, memory_get_ram_ptr(), memory_get_ram_bytes())) return false;
    if (!write_module_section(
            s, BS_SEC_INTERP_CHECKPOINT, [] { return uint64_t(kDirtyRamCheckpointBytes); },
            [](uint8_t* d) {
                // The writer moves the cursor itself. Ending anywhere but exactly at the fixed
                // size means the checkpoint layout and its constant disagree.
                uint8_t* cursor = d;
                dirty_ram_checkpoint_write(&cursor);
                return cursor == d + kDirtyRamCheckpointBytes;
            }))
        return false;
    if (!write_module_section(
            s, BS_SEC_SCHEDULER, [] { return uint64_t(16); },
            [](uint8_t* d) { return psx_scheduler_snapshot_write(d, 16) != 0; }))
        return false;
    if (!write_module_section(
            s, BS_SEC_MEMORY_CONTROL, [] { return uint64_t(memory_control_snapshot_bytes()); },
            [](uint8_t* d) {
                memory_control_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_memory(s, BS_SEC_SCRATCHPAD, memory_get_scratchpad_ptr(), 1024)) return false;
    if (psx_mod_memory_snapshot_bytes() &&
        !write_module_section(
            s, BS_SEC_MOD_MEMORY, [] { return uint64_t(psx_mod_memory_snapshot_bytes()); },
            [](uint8_t* d) {
                psx_mod_memory_snapshot_write(d);
                return true;
            }))
        return false;
    BootStateIrqRecord irq{interrupts_get_i_stat(), interrupts_get_i_mask(), interrupts_get_cycles_since_vblank()};
    if (!write_record(s, BS_SEC_IRQ, irq,
                      [](StateSection& io, BootStateIrqRecord& r) { boot_state_irq_fields(io, r); }))
        return false;
    BootStateTimersRecord timers{};
    timers_get_snapshot(timers.counts, timers.modes, timers.targets, timers.accumulators, timers.secondary);
    if (!write_record(s, BS_SEC_TIMERS, timers,
                      [](StateSection& io, BootStateTimersRecord& r) { boot_state_timer_fields(io, r); }))
        return false;
    // Device writes above may have charged cycles; the stored count includes them.
    psx_cycles_fold_pending();
    uint64_t cycles = psx_cycle_count;
    if (!write_record(s, BS_SEC_CYCLES, cycles, [](StateSection& io, uint64_t& c) { io.field(c); })) return false;
    if (!write_module_section(
            s, BS_SEC_GPU, [] { return uint64_t(gpu_snapshot_bytes()); },
            [](uint8_t* d) {
                gpu_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_vram(s)) return false;
    if (!write_module_section(
            s, BS_SEC_SPU, [] { return uint64_t(spu_snapshot_bytes()); },
            [](uint8_t* d) {
                spu_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_memory(s, BS_SEC_SPU_RAM, spu_get_ram(), uint64_t(spu_get_ram_bytes()))) return false;
    if (!write_module_section(
            s, BS_SEC_CDROM, [] { return uint64_t(cdrom_snapshot_bytes()); },
            [](uint8_t* d) { return cdrom_snapshot_write(d) != 0; }))
        return false;
    if (!write_module_section(
            s, BS_SEC_DMA, [] { return uint64_t(dma_snapshot_bytes()); },
            [](uint8_t* d) {
                dma_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_module_section(
            s, BS_SEC_SIO, [] { return uint64_t(sio_snapshot_bytes()); },
            [](uint8_t* d) {
                sio_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_module_section(
            s, BS_SEC_MDEC, [] { return mdec_snapshot_bytes(); },
            [](uint8_t* d) { return mdec_snapshot_write(d) == mdec_snapshot_bytes(); }))
        return false;
    if (!write_module_section(
            s, BS_SEC_ICACHE, [] { return uint64_t(psx_icache_snapshot_bytes()); },
            [](uint8_t* d) {
                psx_icache_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_dirty_pages(s)) return false;
    uint32_t started = g_debug_hooks.fntrace_is_game_started() ? 1u : 0u;
    if (!write_record(s, BS_SEC_GAME_STARTED, started, [](StateSection& io, uint32_t& v) { io.field(v); }))
        return false;
    if (!write_module_section(
            s, BS_SEC_SPU_CD, [] { return uint64_t(spu_cd_snapshot_bytes()); },
            [](uint8_t* d) {
                spu_cd_snapshot_write(d);
                return true;
            }))
        return false;
    // A scale of 1 is the default case and gets no section, so its absence stands for that value.
    if (psx_guest_cycle_scale_config() != 1) {
        uint8_t record[12];
        psx_guest_cycle_scale_snapshot(record);
        if (!write_section(s, BS_SEC_CYCLE_SCALE, record, sizeof record)) return false;
    }
    if (boot_state_raster_section_active() && !write_module_section(
                                                  s, BS_SEC_RASTER, [] { return uint64_t(kRasterBytes); },
                                                  [](uint8_t* d) {
                                                      // The payload is fresh heap memory, so it is zeroed
                                                      // first; bytes that neither writer touches then come
                                                      // out the same in every capture.
                                                      std::memset(d, 0, kRasterBytes);
                                                      return interrupts_raster_wire_write(d) &&
                                                             source_gpu_raster_wire_write(d + 80);
                                                  }))
        return false;
    if (source_gpu_runtime_active() && !write_module_section(
                                           s, BS_SEC_GPU_SERVICE, [] { return uint64_t(kServiceBytes); },
                                           [](uint8_t* d) { return source_gpu_service_wire_write(d) != nullptr; }))
        return false;
    if (timers_source_active() && !write_module_section(
                                      s, BS_SEC_TIMERS_SOURCE, [] { return uint64_t(kTimersSourceBytes); },
                                      [](uint8_t* d) {
                                          timers_source_wire_write(d);
                                          return true;
                                      }))
        return false;
    if (dma_src_active()) {
        // A record above 512 bytes fails the whole capture; it is neither cut short nor left out.
        if (dma_src_wire_bytes() > 512) return false;
        if (!write_module_section(
                s, BS_SEC_DMA_SOURCE, [] { return uint64_t(dma_src_wire_bytes()); },
                [](uint8_t* d) {
                    dma_src_wire_write(d);
                    return true;
                }))
            return false;
    }
    if (!write_module_section(
            s, BS_SEC_IRQ_TIMING, [] { return uint64_t(kIrqTimingBytes); },
            [](uint8_t* d) { return interrupts_timing_wire_write(d) != nullptr; }))
        return false;
    if (!write_module_section(
            s, BS_SEC_IO_LANES, [] { return uint64_t(kMmioBusSnapshotBytes); },
            [](uint8_t* d) {
                mmio_bus_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_module_section(
            s, BS_SEC_DRAW_TIMING, [] { return uint64_t(kGpuDrawTimingSnapshotBytes); },
            [](uint8_t* d) {
                gpu_draw_timing_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_module_section(
            s, BS_SEC_DMA_TIMING, [] { return uint64_t(kDmaTimingSnapshotBytes); },
            [](uint8_t* d) {
                dma_timing_snapshot_write(d);
                return true;
            }))
        return false;
    if (!write_module_section(
            s, BS_SEC_CLUT_CACHE, [] { return uint64_t(kGpuClutCacheSnapshotBytes); },
            [](uint8_t* d) {
                gpu_clut_cache_snapshot_write(d);
                return true;
            }))
        return false;
    if (psx_console_bus_enabled() &&
        !write_module_section(
            s, BS_SEC_CONSOLE_BUS, [] { return uint64_t(kPsxConsoleBusSnapshotBytes); },
            [](uint8_t* d) {
                psx_console_bus_snapshot_write(d);
                return true;
            }))
        return false;
    if (input_route_session_position_bytes() &&
        !write_module_section(
            s, BS_SEC_INPUT_ROUTE, [] { return uint64_t(input_route_session_position_bytes()); },
            [](uint8_t* d) { return input_route_session_position_write(d) != 0; }))
        return false;
    // The mod blob comes last, and its presence is also what raises the version to 18.
    if (blob_size && !write_section(s, BS_SEC_MOD_SNAPSHOT, blob, blob_size)) return false;
    return true;
}

}  // namespace

// Folds the settings that change the layout into one word, the last of the header. XOR makes the
// order irrelevant. With 8 MB RAM active, both mod cookies zero and no pad model, the result is
// 0x384D4252 ^ 0x6517172C = 0x5D5A557E.
uint32_t boot_state_layout_cookie() {
    uint32_t cookie = psx_ram_8mb_active() ? 0x384D4252u : 0u;
    cookie ^= psx_mod_snapshot_layout_cookie();
    cookie ^= psx_mod_memory_layout_cookie();
    cookie ^= 0x6517172Cu;
    if (const char* model = pad_command_model()) cookie ^= fnv1a(model);
    return cookie;
}

int boot_state_raster_section_active() {
    // An active source GPU runtime therefore adds two sections, this one and the GPU service one,
    // and both are counted.
    return interrupts_raster_comparison_active() || source_gpu_runtime_active() ? 1 : 0;
}

int boot_state_save_to(BootStateStream* stream, const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word) {
    // Refused before any device is touched or byte written, so an early call costs nothing and
    // leaves the stream as it was.
    if (!stream || !cpu || !psx_mod_snapshot_ready()) return 0;
    // Pending cycles are folded in first so that the devices are then brought up to the full
    // current time. Sections read before this would show devices lagging behind the CPU.
    psx_cycles_fold_pending();
    psx_devices_service_to_now();
    spu_catch_up();

    uint8_t* blob = nullptr;
    uint32_t blob_size = 0;
    // The blob belongs to this function from here on. There is no return between this point and
    // the free near the end, so it is released on failure too.
    if (!psx_mod_snapshot_capture(&blob, &blob_size)) return 0;
    // Counts the eight optional sections with the tests write_sections uses. A new optional
    // section needs its condition here, in presize and in write_sections.
    const uint32_t optional = (psx_mod_memory_snapshot_bytes() ? 1u : 0u) + (psx_guest_cycle_scale_config() != 1) +
                              uint32_t(boot_state_raster_section_active()) + (source_gpu_runtime_active() ? 1u : 0u) +
                              (timers_source_active() ? 1u : 0u) + (dma_src_active() ? 1u : 0u) +
                              (psx_console_bus_enabled() ? 1u : 0u) + (input_route_session_position_bytes() ? 1u : 0u);
    const uint32_t version = blob_size ? 18u : 17u;
    // 26 sections are unconditional, plus one for a mod blob. Source GPU runtime and console bus
    // active without a blob give 26 + 3 = 29.
    const uint32_t count = (blob_size ? 27u : 26u) + optional;

    bool ok = true;
    // Reserves the whole raw capture before the first byte, so large payloads aren't copied again
    // by later growth. A total of 3000000 is rounded up to 46 steps, 3014656 bytes. A reused
    // buffer that is already large enough is left as it is.
    if (stream->raw && !stream->file) {
        uint64_t total = 0;
        ok = presize(&total, blob_size);
        if (ok && stream->capacity < total) {
            const uint64_t want = round_up(total, kRawGrowth);
            void* p = want <= SIZE_MAX ? std::realloc(stream->data, size_t(want)) : nullptr;
            if (p) {
                stream->data = static_cast<uint8_t*>(p);
                stream->capacity = want;
            } else {
                ok = false;
            }
        }
    }
    if (ok) {
        // Nine 32-bit words in host byte order, 36 bytes, directly followed by the first section.
        const uint32_t header[9] = {kBootStateMagic,
                                    version,
                                    bios_checksum,
                                    entry_word,
                                    kBootStateCodegenHash,
                                    kBootStateAbiTag,
                                    kBootStateCodegenVersion,
                                    count & 0xFFu,
                                    boot_state_layout_cookie()};
        ok = bs_write(stream, header, sizeof header) && write_sections(stream, cpu, blob, blob_size);
    }
    std::free(blob);
    return ok ? 1 : 0;
}

int boot_state_save_buffer(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, uint8_t** out_bytes,
                           size_t* out_size) {
    if (!out_bytes || !out_size) return 0;
    *out_bytes = nullptr;
    *out_size = 0;
    BootStateStream s;
    // Starts at 2 MiB and doubles when needed. On success the caller owns the block and must
    // release it with free; on failure it is freed here and the outputs stay null and zero.
    s.data = static_cast<uint8_t*>(std::malloc(2097152));
    if (!s.data) return 0;
    s.capacity = 2097152;
    if (!boot_state_save_to(&s, cpu, bios_checksum, entry_word)) {
        std::free(s.data);
        return 0;
    }
    *out_bytes = s.data;
    *out_size = size_t(s.size);
    return 1;
}

int boot_state_save_buffer_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, uint8_t** out_bytes,
                               size_t* out_size) {
    if (!out_bytes || !out_size) return 0;
    *out_bytes = nullptr;
    *out_size = 0;
    BootStateStream s;
    // Raw turns compression off and lets the devices write straight into the buffer, trading size
    // for speed. No starting block is needed because the capture reserves its full size itself.
    s.raw = 1;
    if (!boot_state_save_to(&s, cpu, bios_checksum, entry_word)) {
        std::free(s.data);
        return 0;
    }
    *out_bytes = s.data;
    *out_size = size_t(s.size);
    return 1;
}

int boot_state_capture_raw(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, uint8_t** io_buffer,
                           size_t* io_capacity, size_t* out_size) {
    if (out_size) *out_size = 0;
    if (!io_buffer || !io_capacity || !out_size) return 0;
    // Pointer and capacity must both be empty or both be set. A capacity without a block would
    // make grow_to report room that doesn't exist.
    if ((*io_buffer == nullptr) != (*io_capacity == 0)) return 0;
    BootStateStream s;
    s.raw = 1;
    s.data = *io_buffer;
    s.capacity = *io_capacity;
    // The pointer and capacity are handed back whatever the result, because the capture may have
    // moved the block with realloc before failing. The caller's old pointer must not be used after
    // this call.
    const int ok = boot_state_save_to(&s, cpu, bios_checksum, entry_word);
    *io_buffer = s.data;
    *io_capacity = size_t(s.capacity);
    if (ok) *out_size = size_t(s.size);
    return ok;
}

// Writes to a temporary file and puts it in place of path only after everything succeeded, so a
// failed save leaves an earlier state at path as it was.
int boot_state_save(const CPUState* cpu, uint32_t bios_checksum, uint32_t entry_word, const char* path) {
    if (!path) return 0;
    const std::string tmp = platform::temp_file_name(path);
    if (tmp.size() >= 1024) return 0;
    FILE* f = std::fopen(tmp.c_str(), "wb");
    if (!f) {
        // Copied before logging, since the log call may itself change errno.
        const int err = errno;
        platform::log_raw("boot_state: cannot write %s: %s\n", tmp.c_str(), std::strerror(err));
        errno = err;
        return 0;
    }
    BootStateStream s;
    s.file = f;
    // Cleared so that a failure without a system error, such as a refused mod snapshot, doesn't
    // report a stale reason.
    errno = 0;
    bool ok = boot_state_save_to(&s, cpu, bios_checksum, entry_word) != 0;
    // The call stands before ok so that it runs even after a failed save; the file has to be
    // closed in every case. Buffered bytes can fail to reach a full disk as late as here or in
    // fclose, so both results count.
    ok = std::fflush(f) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    ok = ok && boot_state_replace_file(tmp.c_str(), path);
    if (!ok) {
        // The caller tells the player why (a full disk most often): errno survives the clean-up.
        const int err = errno;
        platform::log_raw("boot_state: state not written to %s\n", path);
        std::remove(tmp.c_str());
        errno = err;
    }
    return ok ? 1 : 0;
}

// Meant to be read together with the incremental flag: 512 with flag 0 is a full copy, 0 with flag
// 1 is a capture where nothing had been drawn.
uint32_t boot_state_last_vram_dirty_rows() { return s_last_vram_dirty_rows; }
int boot_state_last_vram_incremental() { return s_last_vram_incremental; }

void boot_state_vram_mirror_reset() {
    // The dirty mask isn't touched here. The next tracked raw capture copies every row because of
    // this flag and clears the mask itself.
    s_vram_mirror_valid = 0;
    s_last_vram_dirty_rows = 512;
    s_last_vram_incremental = 0;
}

// After a restore, image is taken as the new content of VRAM, so it must be a full 1048576-byte
// picture that VRAM really matches. The mirror then starts level with it and the next raw capture
// can be incremental.
void boot_state_mirror_note_restore(const uint16_t* image) {
    if (gpu_vram_dirty_tracking() && image) {
        std::memcpy(s_vram_mirror, image, kVramBytes);
        s_vram_mirror_valid = 1;
        gpu_vram_dirty_clear();
    } else {
        // Without tracking or an image the mirror may no longer match VRAM, so the next tracked
        // capture has to start from a full copy.
        s_vram_mirror_valid = 0;
    }
}

void boot_state_set_capture(const char* path, uint32_t bios_checksum, uint32_t entry_word) {
    // Emptying the path first disarms any earlier request, so passing a null path cancels the
    // capture.
    s_capture_path[0] = '\0';
    if (path) {
        // strncpy adds no terminator when the source fills the space, hence the explicit zero on
        // the last byte. At most 511 characters are kept.
        std::strncpy(s_capture_path, path, sizeof s_capture_path - 1);
        s_capture_path[sizeof s_capture_path - 1] = '\0';
    }
    s_capture_checksum = bios_checksum;
    s_capture_entry_pc = entry_word;
}

void boot_state_trigger_capture(const CPUState* cpu) {
    // An empty path means nothing is armed, which makes this cheap to call repeatedly.
    if (!s_capture_path[0]) return;
    boot_state_save(cpu, s_capture_checksum, s_capture_entry_pc, s_capture_path);
    // Disarmed whether or not the save worked, so a failing path is tried once and not on every
    // later trigger.
    s_capture_path[0] = '\0';
}
