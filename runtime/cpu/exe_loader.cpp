// The PS-X EXE loader (see psx/exe_loader.h).
#include "psx/exe_loader.h"

#include <cstdio>

#include "psx/code_guard.h"
#include "psx/memory.h"

namespace {
// The mask drops the segment bits, so a KUSEG, KSEG0 or KSEG1 address is judged by its physical
// place. The sum is made in 64 bits, since a huge length could wrap a 32-bit one. With 2 MiB of
// RAM, 0x801FF000 + 0x1000 ends exactly at the limit and passes.
bool in_ram(uint32_t address, uint32_t length) {
    const uint32_t phys = address & 0x1FFFFFFFu;
    return address < 0xC0000000u && uint64_t(phys) + length <= g_psx_ram_size;
}

std::string range_text(const char* what, uint32_t address, uint32_t length) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%s 0x%08X+0x%X does not fit in guest RAM", what, address, length);
    return buf;
}
}  // namespace

// Both ranges are checked before the first write, so a refused program leaves guest memory and
// *entry as they were.
bool psx_exe_load(const Kestrivel::PS1Executable& exe, uint32_t default_sp, PsxExeEntry* entry, std::string& error) {
    const Kestrivel::PS1ExeHeader& h = exe.header;
    const uint32_t load = h.load_address(), size = uint32_t(exe.program.size());
    if ((load & 3) || !in_ram(load, size)) {
        error = range_text("load range", load, size);
        return false;
    }
    if (h.bss_size() && !in_ram(h.bss_start(), h.bss_size())) {
        error = range_text("BSS range", h.bss_start(), h.bss_size());
        return false;
    }
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        const uint8_t* p = &exe.program[i];
        psx_host_write_word(load + i,
                            uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    }
    // The one to three bytes after the last whole word: a size of 10 gives words at 0 and 4, then
    // bytes 8 and 9.
    for (uint32_t i = size & ~3u; i < size; ++i) psx_host_write_byte(load + i, exe.program[i]);
    // The BSS is cleared a word at a time where it is aligned: a store costs the same at any width.
    const uint32_t bss = h.bss_start(), bss_end = bss + h.bss_size();
    uint32_t at = bss;
    // This loop also stops at bss_end, which keeps the unsigned subtraction below from wrapping.
    for (; at < bss_end && (at & 3); ++at) psx_host_write_byte(at, 0);
    for (; bss_end - at >= 4; at += 4) psx_host_write_word(at, 0);
    for (; at < bss_end; ++at) psx_host_write_byte(at, 0);
    const uint32_t phys = load & 0x1FFFFFFFu;
    g_text_image_lo = phys;
    // Rounded up to a 4 KiB page: 0x10000 + 0x1234 gives 0x12000. The floor is only ever raised
    // here.
    const uint32_t text_end = (phys + size + 0xFFF) & ~0xFFFu;
    if (text_end > g_overlay_region_floor) g_overlay_region_floor = text_end;
    dirty_ram_register_text_image(phys, exe.program.data(), size);
    dirty_ram_clear_image_baseline();
    entry->pc = h.entry_pc();
    entry->gp = h.initial_gp();
    // A zero stack base selects default_sp, and the header's offset is then ignored.
    entry->sp = h.stack_base() ? h.stack_base() + h.stack_offset() : default_sp;
    return true;
}
