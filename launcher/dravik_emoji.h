// Colour emoji for launcher text: finds emoji sequences in UTF-8 text and renders one sequence
// into a straight-alpha RGBA picture. Country flags come from the bundled flag sheet when it has
// the country; everything else from the system colour emoji font (FreeType with Noto Color Emoji),
// else from the monochrome emoji font.
// UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>

struct DravikEmojiImage {
    int32_t width, height;
    uint8_t* pixels;  // width x height x 4, straight RGBA, rows top first; freed by dravik_emoji_free
};

// 1 with the byte range of the first emoji sequence at or after from; 0 when there is none or a
// pointer is null.
int dravik_emoji_scan(const char* text, size_t length, size_t from, size_t* start, size_t* seq_length);
// 1 with a picture px pixels high; 0 with the image cleared.
int dravik_emoji_render(const char* sequence, size_t length, int px, DravikEmojiImage* image);
void dravik_emoji_free(DravikEmojiImage* image);
// Probed once per process by rendering U+1F600 at 16 pixels.
int dravik_emoji_backend_available();
// "freetype" when the colour font renders, "freetype monochrome" when only the monochrome emoji
// font does, else "none".
const char* dravik_emoji_backend_name();

// The FreeType renderer over the colour font; the name is "freetype" once the font opened.
int dravik_emoji_render_freetype(const char* sequence, size_t length, int px, DravikEmojiImage* image);
const char* dravik_emoji_freetype_name();
// The colour font file; takes effect only before the first render or probe. The Debian path of
// fonts-noto-color-emoji when never set.
void dravik_emoji_freetype_set_font(const char* path);
// The monochrome emoji font, drawn white where the colour font has no picture or is missing; an
// empty path or null switches it off. A new path takes effect at the next render.
void dravik_emoji_monochrome_set_font(const char* path);
int dravik_emoji_monochrome_available();
int dravik_emoji_render_monochrome(const char* sequence, size_t length, int px, DravikEmojiImage* image);

// The flag sheet: a PNG whose sides are multiples of 26, cell (r, c) the flag of letters r, c.
int dravik_emoji_flags_load(const char* path);
int dravik_emoji_flags_available();
int dravik_emoji_flags_has(char first, char second);
// 1 and the two uppercase letters when the bytes are exactly two regional-indicator symbols.
int dravik_emoji_flags_code(const char* bytes, size_t length, char* first, char* second);
int dravik_emoji_flags_render(char first, char second, int px, DravikEmojiImage* image);

// Scales straight RGBA src (w x h) to out_w x out_h by area: colour is the alpha-weighted mean of
// the covered source pixels, alpha their mean. The result is malloc'ed; null on bad sizes.
uint8_t* dravik_emoji_scale_rgba(const uint8_t* src, int w, int h, int stride_px, int out_w, int out_h);
