// The fixed-site patches are not part of this build: VRAM uploads are not looked at.
#include "text/translation.h"

void text_xlate_vram_upload(int, int, int, int) {}
