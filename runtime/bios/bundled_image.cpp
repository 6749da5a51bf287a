// The bytes of the bundled BIOS image. Nothing here is ever executed: every marker and kernel trap
// word is a BREAK whose code names it, so a stray interpretation stops loudly. Programs that read
// the ROM find a date, version texts and a substitute font for the Kanji glyph lookup.
#include <cstring>

#include "psx/bios_bundled.h"
#include "runtime/bios/kernel_internal.h"

namespace {
void put_word(uint8_t* out, uint32_t addr, uint32_t w) {
    const uint32_t off = addr & (kBundledBiosSize - 1);
    for (int i = 0; i < 4; ++i) out[off + uint32_t(i)] = uint8_t(w >> (8 * i));
}
void put_text(uint8_t* out, uint32_t addr, const char* text) {
    memcpy(out + (addr & (kBundledBiosSize - 1)), text, strlen(text) + 1);
}
uint32_t break_word(uint32_t code) { return (code << 6) | 0x0D; }

// Every glyph is the same outlined box: the console's font is not ours to ship, and a box shows
// that a character is there where garbage would not.
void substitute_font(uint8_t* out) {
    uint8_t glyph[kernel::kRomGlyphBytes] = {};
    for (uint32_t row = 1; row < 14; ++row) {
        const bool edge = row == 1 || row == 13;
        glyph[2 * row] = edge ? 0x7F : 0x40;
        glyph[2 * row + 1] = edge ? 0xFE : 0x02;
    }
    for (uint32_t a = kernel::kRomFontSet1; a + kernel::kRomGlyphBytes <= kernel::kRomFontEnd;
         a += kernel::kRomGlyphBytes)
        memcpy(out + (a & (kBundledBiosSize - 1)), glyph, sizeof glyph);
}
}  // namespace

void psx_bundled_bios_build(uint8_t* out) {
    memset(out, 0, kBundledBiosSize);
    put_word(out, kBundledBootPc, break_word(0xB0071));
    put_word(out, kBundledBevVector, break_word(0xB0180));
    put_word(out, kBundledExitMarker, break_word(0xB0E17));
    put_word(out, kBundledThreadExitMarker, break_word(0xB07E7));
    put_word(out, kBundledDeliverEventRet, break_word(0xB0DE5));
    put_word(out, kBundledShellEntry, break_word(0xB05E1));
    for (uint32_t a = kernel::kTrapBase; a < kernel::kTrapEnd; a += 4)
        put_word(out, a, break_word(0x40000 | ((a - kernel::kTrapBase) >> 2)));
    put_word(out, kernel::kRomDate, kernel::kRomDateValue);
    put_word(out, kernel::kRomConsoleType, 3);
    put_text(out, kernel::kRomVersionText, "CEX-3000/1001/1002 by K.S.");
    put_text(out, kernel::kRomGuiVersion, "System ROM Version 2.2 12/04/95 A");
    static const char kBanner[] = "Kestrivel bundled HLE kernel image v2 - no BIOS code; served by the host";
    memcpy(out + 0x200, kBanner, sizeof kBanner);
    substitute_font(out);
}
