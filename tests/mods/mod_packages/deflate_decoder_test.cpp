// Our DEFLATE decoder against hand-made streams, and against zlib as the oracle for streams it makes.
#include "mods/mod_packages/deflate_decoder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>

namespace KestrivelV4 {
namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool inflate_hex(const std::string& hex, size_t expected, std::vector<uint8_t>& out) {
    const std::vector<uint8_t> in = from_hex(hex);
    return inflate_deflate(in.data(), in.size(), expected, out);
}

TEST(DeflateDecoder, HandMadeStreams) {
    std::vector<uint8_t> out;
    EXPECT_TRUE(inflate_hex("010000ffff", 0, out));  // empty stored final block
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(inflate_hex("010000feff", 0, out));  // NLEN is not ~LEN
    EXPECT_FALSE(inflate_hex("05009200", 0, out));    // three code lengths of 1
    EXPECT_FALSE(inflate_hex("0520022001", 0, out));  // repeat 16 with nothing to repeat
    EXPECT_FALSE(inflate_hex("4b043e00", 3, out));    // distance symbol 30
    EXPECT_FALSE(inflate_hex("4b1c0300", 2, out));    // length symbol 286
    // A code-length code of one symbol of length 1 is incomplete, which this decoder accepts.
    ASSERT_TRUE(
        inflate_hex("0d600000080000000000000000000000000000000000000000000000000000000000000000080600", 1, out));
    EXPECT_EQ(out, std::vector<uint8_t>{'A'});
    ASSERT_TRUE(inflate_hex("4b1c0500", 259, out));  // "a", then distance 1 length 258
    EXPECT_EQ(out, std::vector<uint8_t>(259, 'a'));
    EXPECT_TRUE(inflate_hex("4b4c4a0600", 3, out));
    EXPECT_EQ(std::string(out.begin(), out.end()), "abc");
    EXPECT_FALSE(inflate_hex("4b4c4a0600", 4, out));     // one byte short
    EXPECT_FALSE(inflate_hex("4b4c4a0600", 2, out));     // one byte too many
    EXPECT_TRUE(inflate_hex("4b4c4a0600ffff", 3, out));  // bytes after the final block are ignored
    EXPECT_FALSE(inflate_hex("4b4c4a", 3, out));         // input ends inside the block
    EXPECT_FALSE(inflate_hex("07", 0, out));             // block type 3
}

TEST(DeflateDecoder, HuffmanCodes) {
    DeflateHuffman code;
    EXPECT_FALSE(build_huffman({0, 0, 0}, code));
    EXPECT_FALSE(build_huffman({16}, code));
    EXPECT_FALSE(build_huffman({1, 1, 1}, code));
    ASSERT_TRUE(build_huffman({2, 1, 3, 3}, code));
    EXPECT_EQ(code.symbol, (std::vector<uint16_t>{1, 0, 2, 3}));
    const uint8_t bits[] = {0b0110};  // codes 0 (symbol 1), then 10 (symbol 0) read lowest bit first
    DeflateBits reader{bits, bits + 1, 0, 0};
    int symbol = -1;
    ASSERT_TRUE(decode_symbol(reader, code, symbol));
    EXPECT_EQ(symbol, 1);
    ASSERT_TRUE(decode_symbol(reader, code, symbol));
    EXPECT_EQ(symbol, 2);
}

std::vector<uint8_t> zlib_raw(const std::vector<uint8_t>& data, int level, int strategy) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, -15, 8, strategy), Z_OK);
    std::vector<uint8_t> out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

TEST(DeflateDecoder, ByteExactOnZlibStreams) {
    std::mt19937 random(7);
    std::vector<std::vector<uint8_t>> inputs;
    inputs.push_back({});
    std::vector<uint8_t> text;
    for (int i = 0; i < 20000; ++i) text.push_back(uint8_t("the quick brown fox jumps "[random() % 26]));
    inputs.push_back(text);
    std::vector<uint8_t> noise(70000);
    for (uint8_t& b : noise) b = uint8_t(random());
    inputs.push_back(noise);
    inputs.push_back(std::vector<uint8_t>(100000, 0x5A));
    for (const int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED})
        for (int level = 0; level <= 9; ++level)
            for (const auto& input : inputs) {
                const std::vector<uint8_t> packed = zlib_raw(input, level, strategy);
                std::vector<uint8_t> out;
                ASSERT_TRUE(inflate_deflate(packed.data(), packed.size(), input.size(), out))
                    << "level " << level << " strategy " << strategy << " size " << input.size();
                EXPECT_EQ(out, input);
            }
}

}  // namespace
}  // namespace KestrivelV4
