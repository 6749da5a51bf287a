/*
 * Checks the CRC-32 and SHA-256 code against fixed digests, against zlib and against itself. The
 * CRC tests run from known values, through inputs cut in two, to long inputs at shifted start
 * addresses. The SHA tests compare digests as lower-case hex text, then compare one-call hashing
 * with three updates, and last the two block functions directly on raw state words. Random data
 * comes from generators with fixed seeds, so a failure repeats with the same bytes.
 */
#include "psx/checksum.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "runtime/checksum/sha256_blocks.h"

namespace {

// High nibble first, so byte 0xE3 becomes "e3", the spelling used in the digest table.
std::string hex(const uint8_t* d, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

std::string sha(const std::string& s) {
    uint8_t d[32];
    psx_sha256_compute(s.data(), s.size(), d);
    return hex(d, 32);
}

TEST(Crc32, KnownValuesAndEmptyInput) {
    EXPECT_EQ(crc32_compute("abc", 3), 0x352441C2u);
    EXPECT_EQ(crc32_compute("123456789", 9), 0xCBF43926u);
    EXPECT_EQ(crc32_compute("", 0), 0u);
    // The update form works on the raw register, without the final inversion, so zero bytes must
    // hand the register back unchanged.
    EXPECT_EQ(crc32_update(0xFFFFFFFFu, "x", 0), 0xFFFFFFFFu);
}

TEST(Crc32, MatchesZlibAndAnySplit) {
    std::mt19937 rng(1234);
    std::vector<uint8_t> data(1031);
    for (auto& b : data) b = uint8_t(rng());
    const uint32_t whole = crc32_compute(data.data(), data.size());
    EXPECT_EQ(whole, uint32_t(::crc32(0, data.data(), uInt(data.size()))));
    for (size_t split = 0; split <= 40; ++split) {
        // The running register starts as all ones and passes uninverted from one call to the next;
        // only the end result is inverted to equal the one-call value.
        uint32_t c = crc32_update(0xFFFFFFFFu, data.data(), split);
        c = crc32_update(c, data.data() + split, data.size() - split);
        EXPECT_EQ(~c, whole) << "split at " << split;
    }
}

// Inputs of 64 bytes and more are folded 16 bytes at a time, and from 256 bytes 64 at a time where
// the processor can; the lengths and offsets sit around the fold's steps (one lane, four lanes,
// sixteen lanes, a remainder of whole blocks, a byte tail).
TEST(Crc32, LongInputsMatchZlibAtEveryLengthAndOffset) {
    std::mt19937 rng(77);
    // The 64 spare bytes keep the longest length, 2097152, inside the buffer even at offset 13.
    std::vector<uint8_t> data(2 * 1024 * 1024 + 64);
    for (auto& b : data) b = uint8_t(rng());
    const size_t lengths[] = {63,  64,  65,  79,  80,  95,  127, 128, 129, 143, 191,  192,  255,
                              256, 257, 271, 319, 320, 511, 512, 527, 575, 767, 4096, 4111, 2097152};
    for (size_t length : lengths) {
        for (size_t offset : {0u, 1u, 7u, 13u}) {
            const uint8_t* p = data.data() + offset;
            EXPECT_EQ(crc32_compute(p, length), uint32_t(::crc32(0, p, uInt(length))))
                << "length " << length << " offset " << offset;
            // A register carried in from earlier bytes enters the fold too.
            const uint32_t seed = 0x12345678u;
            // zlib takes and returns finished CRCs, while crc32_update takes and returns the raw
            // register, hence the inversion on both sides.
            EXPECT_EQ(~crc32_update(~seed, p, length), uint32_t(::crc32(seed, p, uInt(length)))) << "length " << length;
        }
    }
}

TEST(Sha256, Fips180Vectors) {
    struct Case {
        std::string input, digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqr"
         "stu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        // Padding boundaries: 55 bytes fit one final block, 56 and 64 need two.
        {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) EXPECT_EQ(sha(c.input), c.digest) << "length " << c.input.size();
    // No bytes may come as a null pointer, as from an empty vector.
    uint8_t d[32];
    psx_sha256_compute(nullptr, 0, d);
    // Compares with the first table entry, so the entry for empty input has to stay first.
    EXPECT_EQ(hex(d, 32), cases[0].digest);
}

TEST(Sha256, SplitUpdatesMatchOneCall) {
    std::mt19937 rng(99);
    std::string data(300, '\0');
    for (auto& ch : data) ch = char(rng());
    const std::string whole = sha(data);
    for (size_t a : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 129u}) {
        for (size_t b : {0u, 7u, 64u, 100u}) {
            // The remaining length below is unsigned and would wrap if a + b passed the end. The
            // largest pair, 129 + 100 = 229, leaves 71 of the 300 bytes for the third update.
            if (a + b > data.size()) continue;
            PsxSha256Context ctx;
            psx_sha256_init(&ctx);
            psx_sha256_update(&ctx, data.data(), a);
            // This call meets a partly filled block: with a = 63 and b = 7 it has to complete the
            // first 64 bytes and carry 6 over.
            psx_sha256_update(&ctx, data.data() + a, b);
            psx_sha256_update(&ctx, data.data() + a + b, data.size() - a - b);
            uint8_t d[32];
            psx_sha256_final(&ctx, d);
            EXPECT_EQ(hex(d, 32), whole) << a << "/" << b;
        }
    }
}

// Both block functions chain state across calls; the x86 form keeps it in a different lane order.
TEST(Sha256, HardwareBlocksMatchThePortableOnes) {
    // Must come before any call to the hardware function, whose instructions the processor may
    // lack.
    if (!sha256_blocks::hardware_available()) GTEST_SKIP() << "this processor has no SHA extensions";
    std::mt19937 rng(7);
    // Nine blocks cover the largest pair, 3 + 6.
    std::vector<uint8_t> data(64 * 9);
    for (auto& b : data) b = uint8_t(rng());
    // A first count of 0 also covers a call with no blocks ahead of the real one.
    for (size_t first : {0u, 1u, 3u}) {
        for (size_t second : {1u, 2u, 6u}) {
            uint32_t a[8], h[8];
            // Both functions start from the same random state words, and no padding is involved,
            // so a mismatch points at the block functions alone.
            for (int i = 0; i < 8; ++i) a[i] = h[i] = uint32_t(rng());
            sha256_blocks::portable(a, data.data(), first);
            sha256_blocks::portable(a, data.data() + 64 * first, second);
            sha256_blocks::hardware(h, data.data(), first);
            sha256_blocks::hardware(h, data.data() + 64 * first, second);
            EXPECT_TRUE(std::equal(a, a + 8, h)) << first << "+" << second;
        }
    }
}

}  // namespace
