// Ordering-table hints for one title's intro scene: generated code notes the guest addresses of
// the tables a batch goes to and asks for them later. Only a small window of RAM is accepted.
#include <cstdint>

#include "psx/widescreen_tags.h"

namespace {
uint32_t s_wood_batch_ot = 0, s_wood_batch_ot_code = 0, s_wood_batch_ot_glow = 0, s_wood_batch_ot_box = 0;
uint32_t s_sibling_ot_hint = 0;

bool accepted(uint32_t a) { return (a & 3) == 0 && a + 0x7FF10000u <= 0x7FFFu; }
}  // namespace

void psx_qo_note_wood_batch_ot(uint32_t a) {
    if (accepted(a)) s_wood_batch_ot = a;
}

void psx_qo_note_wood_batch_ot_tagged(uint32_t a, uint32_t label) {
    if (!accepted(a)) return;
    s_wood_batch_ot = a;
    if (label == 0x45444F43u) s_wood_batch_ot_code = a;  // "CODE"
    if (label == 0x574F4C47u) s_wood_batch_ot_glow = a;  // "GLOW"
    if (label == 0x5F584F42u) s_wood_batch_ot_box = a;   // "BOX_"
}

uint32_t psx_qo_wood_batch_ot() {
    if (s_wood_batch_ot_code) return s_wood_batch_ot_code;
    if (s_wood_batch_ot_glow) return s_wood_batch_ot_glow;
    if (s_wood_batch_ot_box) return s_wood_batch_ot_box;
    return s_wood_batch_ot;
}

void psx_qo_note_sibling_ot_hint(uint32_t a) {
    if (accepted(a)) s_sibling_ot_hint = a;
}

uint32_t psx_qo_sibling_ot_hint() { return s_sibling_ot_hint; }
