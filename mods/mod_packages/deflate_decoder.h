// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper) for the entries of mod archives.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace KestrivelV4 {

// The bit reader: bits are taken from the lowest bit of each byte upward.
struct DeflateBits {
    const uint8_t* next = nullptr;
    const uint8_t* end = nullptr;
    uint64_t buffer = 0;
    int count = 0;
};

// A canonical Huffman code: how many symbols have each length, and the symbols sorted by length
// and then by value.
struct DeflateHuffman {
    uint16_t count[16] = {};
    std::vector<uint16_t> symbol;
};

// Refuses lengths above 15, an all-zero set and an over-subscribed set; an incomplete one is
// accepted.
bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code);
bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, int& symbol);
// Decodes a whole stream whose output must come to exactly expected_size bytes; bytes after the
// final block are ignored.
bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out);

}  // namespace KestrivelV4
