// Shift-JIS text records in guest RAM: reading one, judging whether it looks like Japanese text,
// and turning UTF-8 text into Shift-JIS full-width characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "text/text_xlate_state.h"

constexpr size_t kSjRecordMax = 512;

// A guest address inside the mapped RAM: (a AND 0x1F800000) = 0.
inline bool sj_inside_ram(uint32_t a) { return (a & 0x1F800000u) == 0; }
inline bool sj_lead(uint8_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }
inline bool sj_second(uint8_t b) { return (b >= 0x40 && b <= 0x7E) || (b >= 0x80 && b <= 0xFC); }

bool sj_first_byte_textish(uint8_t b);
// Reads the record at addr (RAM at ram, addressed through mask) into out (kSjRecordMax bytes).
bool sj_read_record(const uint8_t* ram, uint32_t mask, uint32_t addr, uint8_t* out, size_t* out_len, Term* term);
bool sj_capture_worthy(const uint8_t* bytes, size_t len);
// The UTF-8 code point at *i, advancing past it; an undecodable byte is a full-width space (U+3000).
uint32_t sj_next_code_point(const std::string& text, size_t* i);
// The Shift-JIS code of a code point: full-width Latin letters, digits and punctuation (U+FF01 to
// U+FF5E folded to ASCII first); 0x8140 (full-width space) for anything else.
uint16_t sj_full_width_code(uint32_t cp);
// Appends the Shift-JIS form of the UTF-8 text (PSX_XLATE_LE, read once, swaps the byte order).
void sj_transcode(const std::string& text, std::vector<uint8_t>& out);
