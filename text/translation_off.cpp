// Text translation is not part of this build: no table is loaded and uploads are not looked at.
#include "text/translation.h"

void text_xlate_init(const char*, const char*) {}
void text_xlate_vram_upload(int, int, int, int) {}
void text_xlate_on_dispatch(CPUState*, uint32_t) {}
