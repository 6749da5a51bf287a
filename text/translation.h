// Text translation: tables loaded at start-up and the VRAM uploads they watch.
#pragma once

void text_xlate_init(const char* config_dir, const char* default_language);
void text_xlate_vram_upload(int x, int y, int w, int h);
