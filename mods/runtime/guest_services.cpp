// Guest calls, RAM writes, resident CD reads, SPU and VRAM uploads for plugins (see guest_services.h).
#include "mods/runtime/guest_services.h"

#include <cstring>

#include "mods/function_hooks.h"
#include "mods/runtime/plugin_interface.h"
#include "psx/bios.h"
#include "psx/cdrom.h"
#include "psx/cpu_state.h"
#include "psx/cpu_timing.h"
#include "psx/cycle_clock.h"
#include "psx/dma.h"
#include "psx/gpu.h"
#include "psx/interrupts.h"
#include "psx/memory.h"
#include "psx/spu.h"

namespace {

// Gives plugins their calls into the guest and its devices. Calls that change something start with
// this test and return 0 while a host-output hook of a netplay session runs, because such a hook
// must leave the guest alone. Several device changes go through change_device, which brings the
// devices up to date first and makes the clock look for the next event afterwards. Guest calls
// share guarded_call, and the uncharged ones wrap it in a cycle scope that can give the time back.
bool refused() { return psx_mod_host_output_scope() != 0; }

// A device changed outside a register access: first the devices reach a load that left them
// behind, as a register store would; then the change may have moved a next event, so the clock asks
// again at its next charge instead of trusting the deadline it proved.
template <class Change>
int change_device(Change&& change) {
    psx_devices_sync_deferred_reads();
    const int result = change();
    // Reset whatever the change returned, so a refused change also makes the clock ask again.
    psx_next_service_cycle = 0;
    return result;
}

// count bytes from the guest address lie in main RAM.
bool in_ram(uint32_t address, uint32_t count) {
    // Addresses above this are not mirrors of physical memory, so masking them would give a false
    // match.
    if (address > 0xBFFFFFFFu) return false;
    const uint32_t physical = address & 0x1FFFFFFFu;
    // Written as a subtraction so that address plus count cannot wrap. With 0x200000 bytes of RAM,
    // physical 0x1FFFF0 leaves 0x10 bytes, and a count of 0x20 is refused.
    return physical < g_psx_ram_size && g_psx_ram_size - physical >= count;
}

// Kept plain: a guest escape may unwind through it.
uint32_t guarded_call(CPUState* cpu, uint32_t function, uint32_t return_address, const uint32_t (&args)[4]) {
    uint32_t gpr[32];
    std::memcpy(gpr, cpu->gpr, sizeof gpr);
    const uint32_t pc = cpu->pc, hi = cpu->hi, lo = cpu->lo;
    // Registers 4 to 7 are a0 to a3, and 31 is ra.
    for (int i = 0; i < 4; ++i) cpu->gpr[4 + i] = args[i];
    cpu->gpr[31] = return_address;
    psx_snapshot_host_call_begin();
    psx_dispatch_call(cpu, function, return_address);
    // Taken before the saved registers come back, which overwrite v0 as well.
    const uint32_t v0 = cpu->gpr[2];
    std::memcpy(cpu->gpr, gpr, sizeof gpr);
    cpu->pc = pc;
    cpu->hi = hi;
    cpu->lo = lo;
    psx_snapshot_host_call_end();
    return v0;
}

// The timing fields from the multiply/divide busy cycle to the load-delay state.
constexpr size_t kTimingStart = offsetof(CPUState, muldiv_busy_until);
// Reaches to the end of CPUState, so a field added behind muldiv_busy_until is saved and restored
// too.
constexpr size_t kTimingBytes = sizeof(CPUState) - kTimingStart;

// Calls the guest and gives its time back if it stays within the budget. When the scope does not
// open, as inside another uncharged call, the function still runs at normal cost, and charged and
// counted keep the 0 set here.
uint32_t uncharged_call(CPUState* cpu, uint32_t function, uint32_t return_address, const uint32_t (&args)[4],
                        uint64_t budget, int* charged, uint64_t* counted) {
    if (charged) *charged = 0;
    if (counted) *counted = 0;
    if (refused() || !cpu) return 0;
    uint8_t timing[kTimingBytes];
    std::memcpy(timing, reinterpret_cast<const uint8_t*>(cpu) + kTimingStart, kTimingBytes);
    PsxCycleScopeSave scope{};
    const bool opened = psx_cycle_uncharged_begin(&scope, budget) != 0;
    uint32_t v0 = 0;
    // Tested again once the scope is open; on refusal the guest is not called, v0 is 0 and the
    // scope is still closed below.
    if (!refused()) v0 = guarded_call(cpu, function, return_address, args);
    if (!opened) return v0;
    // Read while the scope is still open, before psx_cycle_uncharged_end closes it.
    if (counted) *counted = psx_cycle_uncharged_counted();
    // The clock goes back on 1, and the timing fields must go back with it: they hold busy times
    // on that clock and would otherwise lie in the future. On an overrun both stay advanced.
    const int end = psx_cycle_uncharged_end(&scope);
    // 1: the guest clock was restored (within budget); otherwise the cycles stay charged.
    if (end == 1)
        std::memcpy(reinterpret_cast<uint8_t*>(cpu) + kTimingStart, timing, kTimingBytes);
    else if (charged)
        *charged = 1;
    return v0;
}

// The arguments of resident_copy, carried through the drive's untyped context pointer.
struct ResidentCopy {
    uint32_t address;
    const uint8_t* data;
    uint32_t bytes;
    int32_t lba;
};

int resident_copy(void* context) {
    if (refused()) return 0;
    const ResidentCopy& c = *static_cast<const ResidentCopy*>(context);
    return dma_host_cdrom_write(c.address, c.data, c.bytes, c.lba);
}

}  // namespace

extern "C" {

uint32_t psx_mod_call_guest(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0, uint32_t a1,
                            uint32_t a2, uint32_t a3) {
    if (refused() || !cpu) return 0;
    return guarded_call(cpu, function, return_address, {a0, a1, a2, a3});
}

uint32_t psx_mod_call_guest_uncharged(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                      uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged) {
    return uncharged_call(cpu, function, return_address, {a0, a1, a2, a3}, budget, charged, nullptr);
}

uint32_t psx_mod_call_guest_uncharged_counted(CPUState* cpu, uint32_t function, uint32_t return_address, uint32_t a0,
                                              uint32_t a1, uint32_t a2, uint32_t a3, uint64_t budget, int* charged,
                                              uint64_t* counted) {
    return uncharged_call(cpu, function, return_address, {a0, a1, a2, a3}, budget, charged, counted);
}

int psx_mod_dma_write_ram(uint32_t address, const uint8_t* data, uint32_t length, int32_t history_tag) {
    if (refused()) return 0;
    return dma_host_cdrom_write(address, data, length, history_tag) ? 1 : 0;
}

// Stores single bytes up to a word boundary, then whole words, then the rest. Nine bytes at
// 0x80010002 become two bytes, one word at 0x80010004 and three bytes. A length of 0 succeeds,
// even with null data, if the address lies in RAM.
int psx_mod_host_write_ram(uint32_t address, const uint8_t* data, uint32_t length) {
    if (refused() || (!data && length) || !in_ram(address, length)) return 0;
    uint32_t i = 0;
    for (; i < length && ((address + i) & 3) != 0; ++i) psx_host_write_byte(address + i, data[i]);
    for (; length - i >= 4; i += 4) {
        // Assembled in the guest's little-endian order; the cast keeps the top byte out of the
        // sign bit of int.
        const uint32_t word = data[i] | data[i + 1] << 8 | data[i + 2] << 16 | uint32_t(data[i + 3]) << 24;
        psx_host_write_word(address + i, word);
    }
    for (; i < length; ++i) psx_host_write_byte(address + i, data[i]);
    return 1;
}

int psx_mod_resident_cd_read(uint32_t address, const uint8_t* data, int32_t lba, int32_t count) {
    // The highest count, 0x1FFFFF, times 2048 is 0xFFFFF800 and still fits 32 bits; one more would
    // wrap to 0.
    if (refused() || count <= 0 || count > 0x1FFFFF || !data || (address & 3) != 0) return 0;
    const uint32_t bytes = uint32_t(count) * 2048u;
    // Lives on this stack frame, so resident_copy may run just within the call below.
    ResidentCopy copy{address, data, bytes, lba};
    return change_device(
        [&] { return cdrom_resident_complete_read(lba, count, data + bytes - 2048, resident_copy, &copy) ? 1 : 0; });
}

int psx_mod_resident_cd_sector(int32_t lba, const uint8_t* data) {
    return refused() ? 0 : change_device([&] { return cdrom_resident_feed_sector(lba, data); });
}

int psx_mod_spu_sample_bank(uint32_t bank, const void* data, uint32_t size) {
    return refused() ? 0 : spu_register_sample_bank(bank, data, size);
}

uint32_t psx_mod_spu_sample_bank_epoch() { return spu_sample_bank_epoch(); }

int psx_mod_spu_bind_voice_bank(uint32_t voice, uint32_t bank) {
    return refused() ? 0 : spu_bind_next_voice_bank(voice, bank);
}

int psx_mod_spu_private_voice_play(uint32_t voice, uint32_t bank, const int16_t* parameters, uint32_t loop_mode) {
    return refused() ? 0 : change_device([&] { return spu_private_voice_play(voice, bank, parameters, loop_mode); });
}

void psx_mod_spu_private_voice_stop(uint32_t voice_mask) {
    if (refused()) return;
    // change_device passes on an int result, so the lambda returns a 0 that nobody reads.
    change_device([&] {
        spu_private_voice_stop(voice_mask);
        return 0;
    });
}

int psx_mod_spu_private_voice_volume(uint32_t voice, int16_t left, int16_t right) {
    return refused() ? 0 : spu_private_voice_volume(voice, left, right);
}

uint32_t psx_mod_spu_private_voice_active() { return spu_private_voice_active(); }

int psx_mod_spu_upload(uint32_t spu_address, uint32_t source, uint32_t count, int stop_afterwards) {
    // The address must be a multiple of 8 because the SPU register takes it divided by 8, and
    // source and count must be multiples of 4 because the data moves in words.
    if (refused() || (source & 3) || (count & 3) || (spu_address & 7) || spu_address > 0x7FFFF || count > 0x80000 ||
        !in_ram(source, count))
        return 0;
    return change_device([&] {
        // Address 0x1010 is written as 0x202. It must be set before the data, which carries no
        // address of its own.
        spu_write(0x1F801DA6u, static_cast<uint16_t>(spu_address / 8));
        const uint16_t control = spu_read(0x1F801DAAu);
        // Clears the two transfer mode bits and selects DMA write, leaving the other control bits
        // alone. Without stop_afterwards the SPU stays in this mode.
        spu_write(0x1F801DAAu, static_cast<uint16_t>((control & 0xFFCFu) | 0x20u));
        for (uint32_t i = 0; i < count; i += 4) spu_dma_write(psx_mod_read_word(source + i));
        if (stop_afterwards) spu_write(0x1F801DAAu, static_cast<uint16_t>(control & 0xFFCFu));
        return 1;
    });
}

int psx_mod_psyq_load_image(uint32_t x, uint32_t y, uint32_t w, uint32_t h, uint32_t source) {
    if (refused() || w < 1 || w > 1024 || h < 1 || h > 512 || x > 1023 || y > 511 || (source & 3)) return 0;
    // Two pixels to a word, rounded up: a 3 x 3 image has 9 pixels and takes 5 words, so 20 bytes
    // must lie in RAM.
    const uint32_t words = (w * h + 1) / 2;
    if (!in_ram(source, words * 4)) return 0;
    return change_device([&] {
        gpu_set_gp0_source(source);
        gpu_write_gp1(0x04000000u);
        gpu_write_gp0(0x01000000u);
        // GP0 command 0xA0 expects the position, the size and then the pixels, so the order of
        // these writes is fixed.
        gpu_write_gp0(0xA0000000u);
        gpu_write_gp0(x | y << 16);
        gpu_write_gp0(w | h << 16);
        for (uint32_t i = 0; i < words; ++i) {
            // Set anew before each word, so the GPU is told the guest address that word came from.
            gpu_set_gp0_source(source + 4 * i);
            gpu_write_gp0(psx_mod_read_word(source + 4 * i));
        }
        if (words > 15) gpu_write_gp1(0x04000002u);
        return 1;
    });
}
}
