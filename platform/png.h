// PNG files of 8-bit RGB or RGBA pictures, written with stored (uncompressed) zlib blocks: screenshots
// and debug captures must come out byte-for-byte predictable.
#pragma once

#include <cstdint>
#include <string>

// The whole file for rgb (width × height × 3 bytes, rows top first); empty for a bad size.
std::string psx_png_encode_rgb(const uint8_t* rgb, int width, int height);
// The same for channels 3 (RGB) or 4 (RGBA) bytes per pixel; empty for a bad size or channel count.
std::string psx_png_encode(const uint8_t* pixels, int width, int height, int channels);
