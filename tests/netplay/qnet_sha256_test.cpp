/*
 * Checks SHA-256 and HMAC-SHA-256 against known hex digests. The hash test runs messages through
 * the one-shot call and then through init, update and final with the input cut into pieces, and
 * both routes must give the same text. Message lengths sit around the 64-byte block, where the
 * padding changes shape. The HMAC test passes key and message as C strings, so its inputs hold no
 * zero byte.
 */
#include "netplay/qnet/qnet_sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex_of(const void* data, size_t length) {
    // 32 digest bytes become 64 hex digits; the 65th char is the terminator that the conversion to
    // std::string relies on.
    uint8_t digest[32];
    qnet_sha256_compute(data, length, digest);
    char hex[65];
    qnet_sha256_hex(digest, hex);
    return hex;
}

std::vector<uint8_t> message(size_t length) {
    std::vector<uint8_t> m(length);
    for (size_t i = 0; i < length; ++i) {
        // Values stay within 1 to 127: i = 18 gives 127, i = 19 wraps to 6, and i = 73 would give
        // 512 & 0x7f = 0, which becomes 1.
        const uint8_t b = uint8_t((i * 7 + 1) & 0x7f);
        m[i] = b ? b : 1;
    }
    return m;
}

std::string repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST(QnetSha256, FipsExamplesAndPaddingLengthsAgreeWithAnyPieceSplit) {
    EXPECT_EQ(hex_of("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(hex_of("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // With 55 bytes, the 0x80 marker and the 8-byte length fill one block exactly; 56 bytes push
    // the length into a second block. These digests depend on the byte pattern of message(), so
    // the two must change together.
    struct Case {
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "febdbdd66dffc2b88df50af716cd4883246f478938b30acb2538201ae1904d55"},
        {56, "ee2a59108a4a65c8a3f955a907bde986cce7e47b60962a345ce75ae199a38955"},
        {63, "122e4f3a0c5c9e44ddd310bc18960275e30003a2ea0250dbe6853e1ed785b261"},
        {64, "e2ab1441aa1308af2f13bce7cf3292d01b35ecd5243f37ed55c40601a67cf3d6"},
        {65, "a29a6989c0dca477fb1e78dbd9ae30be52e18a07368fa58bd3923a4f988fa188"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        const std::vector<uint8_t> m = message(c.length);
        EXPECT_EQ(hex_of(m.data(), m.size()), c.digest);
        // The last piece may be shorter: 55 bytes in pieces of 10 make five full updates and one
        // of 5.
        for (size_t piece = 1; piece <= c.length; ++piece) {
            QnetSha256Context ctx;
            qnet_sha256_init(&ctx);
            for (size_t at = 0; at < m.size(); at += piece)
                qnet_sha256_update(&ctx, m.data() + at, std::min(piece, m.size() - at));
            uint8_t digest[32];
            qnet_sha256_final(&ctx, digest);
            char hex[65];
            qnet_sha256_hex(digest, hex);
            ASSERT_STREQ(hex, c.digest) << "pieces of " << piece;
        }
    }
}

TEST(QnetSha256, HmacMatchesRfc4231AndBlockSizedKeys) {
    std::string key4;
    // Bytes 0x01 to 0x19; a zero byte here would cut the key short at c_str().
    for (char c = 1; c <= 25; ++c) key4 += c;
    struct Case {
        std::string key, message;
        const char* mac;
    } cases[] = {
        {repeat('\x0b', 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {repeat('\xaa', 20), repeat('\xdd', 50), "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {key4, repeat('\xcd', 50), "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {repeat('\xaa', 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {repeat('\xaa', 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        // Exactly one block: used as it is; one byte more: replaced by its digest.
        {"!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\!\"#$", "nonce",
         "3da7fc78766bfdaad04468c277cb9b9c735882191e1b89c500749ac4032f05fc"},
        {"!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\!\"#$%", "nonce",
         "f542ab33cf6463c62873f50bb2cdfab94c2a3740a4b6836f91871625f13386e5"},
    };
    // The indices name the last two rows, so a row inserted above them trips these checks, as does
    // a miscounted escape in the literals.
    ASSERT_EQ(cases[6].key.size(), 64u);
    ASSERT_EQ(cases[7].key.size(), 65u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mac);
        char out[65];
        hmac_sha256_hex(c.key.c_str(), c.message.c_str(), out);
        EXPECT_STREQ(out, c.mac);
    }
}
