/*
 * Unpacks a raw DEFLATE stream, without zlib or gzip framing, into a vector whose final size the
 * caller must know beforehand. inflate_deflate reads each block's header and passes the block to
 * the stored path or the Huffman path, the latter with fixed tables or with tables read from the
 * stream. The readers share one DeflateBits, so bits must be taken strictly in stream order. A
 * failure at any depth comes back as false, and out then holds whatever had been decoded.
 */
#include "mods/mod_packages/deflate_decoder.h"

namespace KestrivelV4 {

namespace {

constexpr uint8_t kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
// Index 0 is symbol 257. Symbol 266 has base 13 and one extra bit, so it means a length of 13 or
// 14.
constexpr uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                      31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                      2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,    9,    13,    17,    25,
                                        33,   49,   65,   97,   129,  193,  257,  385,   513,   769,
                                        1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                        6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// New bytes go above the bits already held, so the lowest bit is the next in the stream. Loading
// stops as soon as n bits are there, so fewer than 8 remain after a read; stored_block relies on
// this.
bool need(DeflateBits& bits, int n) {
    while (bits.count < n) {
        if (bits.next == bits.end) return false;
        bits.buffer |= uint64_t(*bits.next++) << bits.count;
        bits.count += 8;
    }
    return true;
}

// n may be 0, which gives 0 without touching the input; symbols without extra bits need that.
bool read_bits(DeflateBits& bits, int n, uint32_t& value) {
    if (!need(bits, n)) return false;
    value = uint32_t(bits.buffer & ((uint64_t(1) << n) - 1));
    bits.buffer >>= n;
    bits.count -= n;
    return true;
}

bool stored_block(DeflateBits& bits, size_t expected_size, std::vector<uint8_t>& out) {
    // At most 7 bits are held here, all from the byte already begun, so clearing them loses no
    // whole byte.
    bits.buffer = 0;  // the rest of the current byte
    bits.count = 0;
    if (bits.end - bits.next < 4) return false;
    const uint32_t len = uint32_t(bits.next[0]) | uint32_t(bits.next[1]) << 8;
    const uint32_t nlen = uint32_t(bits.next[2]) | uint32_t(bits.next[3]) << 8;
    bits.next += 4;
    // The second word is the complement of the first: length 5 comes with 0xFFFA. Room in the
    // output is checked before anything is copied.
    if (len != (~nlen & 0xFFFF) || out.size() + len > expected_size) return false;
    if (size_t(bits.end - bits.next) < len) return false;
    out.insert(out.end(), bits.next, bits.next + len);
    bits.next += len;
    return true;
}

void fixed_codes(DeflateHuffman& literal, DeflateHuffman& distance) {
    std::vector<uint8_t> lengths(288);
    // Symbols 286 and 287 mean nothing but must have lengths, or the codes of the others would
    // shift; coded_block refuses them. The same goes for distances 30 and 31.
    for (int i = 0; i < 288; ++i) lengths[size_t(i)] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    build_huffman(lengths, literal);
    build_huffman(std::vector<uint8_t>(32, 5), distance);
}

bool dynamic_codes(DeflateBits& bits, DeflateHuffman& literal, DeflateHuffman& distance) {
    uint32_t hlit = 0, hdist = 0, hclen = 0;
    if (!read_bits(bits, 5, hlit) || !read_bits(bits, 5, hdist) || !read_bits(bits, 4, hclen)) return false;
    const size_t literals = hlit + 257, distances = hdist + 1;
    std::vector<uint8_t> code_lengths(19, 0);
    for (uint32_t i = 0; i < hclen + 4; ++i) {
        uint32_t v = 0;
        if (!read_bits(bits, 3, v)) return false;
        // Lengths that are not sent stay 0, which marks their symbols as unused.
        code_lengths[kOrder[i]] = uint8_t(v);
    }
    DeflateHuffman length_code;
    if (!build_huffman(code_lengths, length_code)) return false;
    std::vector<uint8_t> lengths;
    lengths.reserve(literals + distances);
    // Literal and distance lengths form one sequence, so a repeat may run from the first set into
    // the second. They are split only after the loop.
    while (lengths.size() < literals + distances) {
        int symbol = 0;
        if (!decode_symbol(bits, length_code, symbol)) return false;
        if (symbol < 16) {
            lengths.push_back(uint8_t(symbol));
            continue;
        }
        uint32_t extra = 0;
        size_t repeat = 0;
        uint8_t value = 0;
        if (symbol == 16) {
            // Symbol 16 repeats the previous length and so cannot come first; extra bits of 2 give
            // 5 copies. Symbols 17 and 18 write runs of zeros, 3 to 10 and 11 to 138 long.
            if (lengths.empty() || !read_bits(bits, 2, extra)) return false;
            value = lengths.back();
            repeat = 3 + extra;
        } else if (symbol == 17) {
            if (!read_bits(bits, 3, extra)) return false;
            repeat = 3 + extra;
        } else {
            if (!read_bits(bits, 7, extra)) return false;
            repeat = 11 + extra;
        }
        if (lengths.size() + repeat > literals + distances) return false;
        lengths.insert(lengths.end(), repeat, value);
    }
    const std::vector<uint8_t> literal_lengths(lengths.begin(), lengths.begin() + std::ptrdiff_t(literals));
    const std::vector<uint8_t> distance_lengths(lengths.begin() + std::ptrdiff_t(literals), lengths.end());
    return build_huffman(literal_lengths, literal) && build_huffman(distance_lengths, distance);
}

bool coded_block(DeflateBits& bits, const DeflateHuffman& literal, const DeflateHuffman& distance, size_t expected_size,
                 std::vector<uint8_t>& out) {
    for (;;) {
        int symbol = 0;
        if (!decode_symbol(bits, literal, symbol)) return false;
        if (symbol < 256) {
            // Checked before each byte, so the output never grows past expected_size, however long
            // the stream is.
            if (out.size() >= expected_size) return false;
            out.push_back(uint8_t(symbol));
            continue;
        }
        if (symbol == 256) return true;
        if (symbol > 285) return false;
        uint32_t extra = 0;
        if (!read_bits(bits, kLengthExtra[symbol - 257], extra)) return false;
        const size_t length = kLengthBase[symbol - 257] + extra;
        int d = 0;
        if (!decode_symbol(bits, distance, d) || d > 29) return false;
        if (!read_bits(bits, kDistanceExtra[d], extra)) return false;
        // Distance symbol 10 has base 33 and 4 extra bits, so it reaches 33 to 48 bytes back.
        const size_t back = kDistanceBase[d] + extra;
        // A match cannot start before the first output byte. A distance of 1 with length 5 is
        // valid and repeats the last byte five times.
        if (back > out.size() || out.size() + length > expected_size) return false;
        // Byte by byte: a match may overlap the bytes it produces.
        for (size_t i = 0; i < length; ++i) out.push_back(out[out.size() - back]);
    }
}

}  // namespace

bool build_huffman(const std::vector<uint8_t>& lengths, DeflateHuffman& code) {
    code = DeflateHuffman{};
    for (const uint8_t l : lengths) {
        if (l > 15) return false;
        ++code.count[l];
    }
    if (code.count[0] == lengths.size()) return false;
    // left counts the codes still free at each length. Three codes of length 1 give 2 - 3 = -1 and
    // are refused; codes left over at the end are accepted.
    int left = 1;
    for (int len = 1; len <= 15; ++len) {
        left = left * 2 - code.count[len];
        if (left < 0) return false;
    }
    // A counting sort by length, then by symbol. Lengths 2, 1, 3, 3 give starting places 0, 1 and
    // 2 for lengths 1 to 3, and the symbols in the order 1, 0, 2, 3.
    uint16_t offset[16] = {};
    for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + code.count[len]);
    code.symbol.assign(lengths.size() - code.count[0], 0);
    for (size_t s = 0; s < lengths.size(); ++s)
        if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = uint16_t(s);
    return true;
}

bool decode_symbol(DeflateBits& bits, const DeflateHuffman& code, int& symbol) {
    // first is the lowest code of the current length and index the place of its symbol. With the
    // lengths 2, 1, 3, 3 and the bits 1, 1, 0, the values 1 and 3 lie past their lengths' codes;
    // at length 3 value and first are both 6 and index is 2, giving symbol 2.
    int value = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        uint32_t bit = 0;
        if (!read_bits(bits, 1, bit)) return false;
        value |= int(bit);
        const int count = code.count[len];
        if (value - first < count) {
            const size_t at = size_t(index + value - first);
            if (at >= code.symbol.size()) return false;
            symbol = code.symbol[at];
            return true;
        }
        index += count;
        first = (first + count) * 2;
        value *= 2;
    }
    return false;
}

bool inflate_deflate(const uint8_t* data, size_t size, size_t expected_size, std::vector<uint8_t>& out) {
    out.clear();
    out.reserve(expected_size);
    DeflateBits bits;
    bits.next = data;
    bits.end = data + size;
    for (;;) {
        uint32_t final_block = 0, type = 0;
        if (!read_bits(bits, 1, final_block) || !read_bits(bits, 2, type)) return false;
        if (type == 0) {
            if (!stored_block(bits, expected_size, out)) return false;
        } else if (type == 1 || type == 2) {
            DeflateHuffman literal, distance;
            if (type == 1)
                fixed_codes(literal, distance);
            else if (!dynamic_codes(bits, literal, distance))
                return false;
            if (!coded_block(bits, literal, distance, expected_size, out)) return false;
        } else {
            return false;
        }
        // A stream that ends short of the expected size fails even though each block was valid.
        if (final_block) return out.size() == expected_size;
    }
}

}  // namespace KestrivelV4
