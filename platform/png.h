// PNG files of 8-bit RGB pictures, written with stored (uncompressed) zlib blocks: screenshots
// and debug captures must come out byte-for-byte predictable.
#pragma once

#include <cstdint>
#include <string>

// The whole file for rgb (width × height × 3 bytes, rows top first); empty for a bad size.
std::string psx_png_encode_rgb(const uint8_t* rgb, int width, int height);
