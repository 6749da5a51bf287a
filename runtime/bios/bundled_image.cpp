// The bytes of the bundled BIOS image. Nothing here is ever executed: every marker word is a BREAK
// whose code names the marker, so a stray interpretation stops loudly.
#include <cstring>

#include "psx/bios_bundled.h"

namespace {
void put_word(uint8_t* out, uint32_t addr, uint32_t w) {
    const uint32_t off = addr & (kBundledBiosSize - 1);
    for (int i = 0; i < 4; ++i) out[off + uint32_t(i)] = uint8_t(w >> (8 * i));
}
uint32_t break_word(uint32_t code) { return (code << 6) | 0x0D; }
}  // namespace

void psx_bundled_bios_build(uint8_t* out) {
    memset(out, 0, kBundledBiosSize);
    put_word(out, kBundledBootPc, break_word(0xB0071));
    put_word(out, kBundledBevVector, break_word(0xB0180));
    put_word(out, kBundledExceptionHandler, break_word(0xB0E0C));
    put_word(out, kBundledExitMarker, break_word(0xB0E17));
    put_word(out, kBundledThreadExitMarker, break_word(0xB07E7));
    put_word(out, kBundledDeliverEventRet, break_word(0xB0DE5));
    put_word(out, kBundledShellEntry, break_word(0xB05E1));
    static const char kBanner[] = "Kestrivel bundled HLE kernel image v1 - no BIOS code; served by the host";
    memcpy(out + 0x100, kBanner, sizeof kBanner);
}
