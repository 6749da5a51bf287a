// Run-time text replacement and the fixed-site patches are not part of this build: the loaded
// tables are never applied to guest memory or VRAM.
#include "text/translation.h"

void text_xlate_vram_upload(int, int, int, int) {}
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
