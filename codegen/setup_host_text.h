// Text helpers of the setup host: fixed-size copies that are cut, never overrun, and the
// pack-version comparison.
#pragma once

#include <cstddef>

// Copies src into out (size bytes with the terminator); a text that does not fit is cut and
// never left ending in half a UTF-8 character. Returns 1 when it fitted whole.
int copy_text(char* out, size_t size, const char* src);
// printf into out with the same cut; returns 1 when it fitted whole.
int format_text(char* out, size_t size, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

// Compares two versions: one leading v or V before a digit is skipped on each side, then the
// dot-separated decimal numbers from the left, up to the first character that is neither a digit
// nor a dot. The side that still has a number where the other has run out is greater, so "1.0"
// is greater than "1". A null text counts as empty. Returns -1, 0 or 1.
int version_cmp(const char* a, const char* b);

// Cuts a text that ends in a UTF-8 lead byte followed by fewer continuation bytes than it
// announces before that lead byte.
void psx_text_drop_cut_character(char* text);
