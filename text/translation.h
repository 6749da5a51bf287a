// Text translation: tables loaded at start-up and the VRAM uploads they watch.
#pragma once

#include <cstdint>

struct CPUState;

// Chooses the language (PSX_LANG, else the default), the tables folder ("translations" in the base
// folder) and capture mode (PSX_XLATE_CAPTURE), then loads the tables.
void text_xlate_init(const char* base_dir, const char* default_language);
// Changes the language (PSX_LANG wins) and reloads the tables when it changed.
void text_xlate_set_language(const char* language);
// A guest function entry: substitutes the text record the function is handed, when translated.
void text_xlate_on_dispatch(CPUState* cpu, uint32_t fn);
// A CPU-to-VRAM transfer was committed: applies the VRAM patches that lie wholly inside it.
void text_xlate_vram_upload(int x, int y, int w, int h);
// The GPU's VRAM pixel access, handed over at GPU start-up (the VRAM patches read and write it).
void text_xlate_set_vram_access(uint16_t (*read)(int x, int y), void (*write)(int x, int y, uint32_t pixel));
// One JSON value for the debug server's sub-command (null: "stats"); the length printing reported,
// 0 without a buffer.
int text_xlate_debug_json(const char* sub, char* buf, int size);
