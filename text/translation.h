// Text translation: tables loaded at start-up and the VRAM uploads they watch.
#pragma once

#include <cstdint>

struct CPUState;

void text_xlate_init(const char* config_dir, const char* default_language);
// A guest function entry: substitutes the text record the function is handed, when translated.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t fn);
void text_xlate_vram_upload(int x, int y, int w, int h);
