// The rest of the kernel's services: FlushCache, GetSystemInfo, GetSysSp, the Kanji glyph lookup
// over our ROM's substitute font, the CD-ROM start and stop calls, and the ends of a program
// (exit, SystemError, an unresolved exception).
#include <cstdio>

#include "platform/log.h"
#include "psx/bios_bundled.h"
#include "psx/code_guard.h"
#include "psx/icache.h"
#include "runtime/bios/kernel_internal.h"

namespace kernel {
namespace {

// Index of a Shift-JIS code in the glyph set that starts at code `first`; trail bytes run
// 0x40-0x7E and 0x80-0xFC.
uint32_t glyph_index(uint32_t code, uint32_t first) {
    auto linear = [](uint32_t c) {
        const uint32_t lo = c & 0xFF;
        return ((c >> 8) & 0xFF) * 188 + (lo >= 0x80 ? lo - 0x41 : lo - 0x40);
    };
    return linear(code) - linear(first);
}

bool trail_ok(uint32_t code) {
    const uint32_t lo = code & 0xFF;
    return lo >= 0x40 && lo <= 0xFC && lo != 0x7F;
}

uint32_t glyph_address(uint32_t code) {
    if (!trail_ok(code)) return 0xFFFFFFFFu;
    if (code >= 0x8140 && code <= 0x84BE) return kRomFontSet1 + glyph_index(code, 0x8140) * kRomGlyphBytes;
    if (code >= 0x889F && code <= 0x9872) return kRomFontSet2 + glyph_index(code, 0x889F) * kRomGlyphBytes;
    return 0xFFFFFFFFu;
}
}  // namespace

void flush_cache() {
    psx_icache_reset();
    ++g_dirty_ram_code_gen;
}

uint32_t k_flush_cache(CPUState*) {
    flush_cache();
    return 0;
}

uint32_t k_get_system_info(CPUState* cpu) {
    switch (arg(cpu, 0)) {
        case 0: return kRomDateValue;
        case 1: return 3;
        case 2: return kRomVersionText;  // the text's address
        case 5: return 2048;
        default: return 0;
    }
}

// The stack the console's kernel starts programs on.
uint32_t k_get_sys_sp(CPUState* cpu) { return layout_conf(cpu).stack; }

uint32_t k_krom2_raw_add(CPUState* cpu) { return glyph_address(arg(cpu, 0) & 0xFFFF); }

uint32_t k_krom2_offset(CPUState* cpu) {
    const uint32_t a = glyph_address(arg(cpu, 0) & 0xFFFF);
    return a == 0xFFFFFFFFu ? a : a - kRomFontSet1;
}

// The kernel's own CD-ROM start-up and removal: the drive is served on the host, so there is
// nothing to queue or take away.
uint32_t k_cd_init(CPUState*) { return 0; }

// The console hangs here; ending the run tells a tester the same, with the exit code.
uint32_t k_exit(CPUState* cpu) {
    platform::log_notice("guest program called exit(%d)", int32_t(arg(cpu, 0)));
    set_next_pc(kBundledExitMarker);
    return 0;
}

uint32_t k_system_error(CPUState* cpu) {
    char why[160];
    const uint32_t type = arg(cpu, 0);
    snprintf(why, sizeof why, "stopped the program: SystemError('%c', 0x%X) (the console hangs here)",
             type >= 0x20 && type < 0x7F ? char(type) : '?', arg(cpu, 1));
    stop_call(cpu, 0xA0, 0xA1, why);
}

uint32_t k_unresolved_exception(CPUState* cpu) {
    char why[160];
    snprintf(why, sizeof why,
             "stopped the program on an exception nothing handled, cause %u at EPC=0x%08X BadVaddr=0x%08X (the "
             "console hangs here)",
             (cpu->cop0[COP0_CAUSE] >> 2) & 31, cpu->cop0[COP0_EPC], cpu->cop0[COP0_BADVADDR]);
    stop_call(cpu, 0xA0, 0x40, why);
}

}  // namespace kernel
